/*
 * Turns each table of a manager's implementation record into a line or block of text and keeps the
 * texts in a map under the table's name. The free functions render the single records (usage
 * lists, LAB records, pairs, counter regions), and the state's static builder calls them and puts
 * keyed tables into ascending key order before joining them. Equality then compares plain strings,
 * and the difference report prints both texts of each section that does not match. Clocks appear
 * as the pointers the tables hold, so two states are comparable only within one process and for
 * managers working on the same netlist objects.
 */
#pragma once
// A full snapshot of a hipi manager's state as text, one section per table
// (placements, outside and PR entries, P-mux records and index, destinations,
// pairs, LAB records, clock records, the counter's regions), so that "the call
// changed nothing" and "two managers are in the same state" are one comparison
// that names the tables that differ. The per-gid facts cache is a memo and is
// left out. Header-only.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "counter_test_access.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_manager_state.h"

// Keeps the list's own order, so the same usages in another order give a different text. A clock P
// used inverted with count 2 prints as "P~x2"; an empty list prints as "[ ]".
inline std::string hipi_text(const LCHIP_HIPI_USAGE_LIST& list) {
    std::ostringstream out;
    out << "[";
    for (const LCHIP_HIPI_SIGNAL_USAGE& u : list) out << " " << u.oterm << (u.inverted ? "~" : "") << "x" << u.count;
    out << " ]";
    return out.str();
}

inline std::string hipi_text(const LCHIP_HIPI_LABCLK_RESOURCE& lab) {
    std::ostringstream out;
    out << "signals " << hipi_text(lab.signals) << " slots";
    // Slots carry no number; their position in the text identifies them, which is why empty ones
    // are printed too.
    for (const LCHIP_HIPI_USAGE_LIST& slot : lab.half_ale_signals) out << " " << hipi_text(slot);
    out << " bits";
    for (bool bit : lab.half_ale_bits.elements()) out << bit;
    out << " gids " << lab.clka_gid << " " << lab.clkb_gid << " preserved " << lab.clka_signal.first
        << lab.clka_signal.second << " " << lab.clkb_signal.first << lab.clkb_signal.second << " both "
        << lab.same_signal_on_both << " allocation " << int(lab.labclk_allocation) << " labclk-fed "
        << hipi_text(lab.labclk_fed_signals);
    return out.str();
}

// Both fanin gids and both per-fanin lists are printed in index order, so a pair with its fanins
// swapped counts as different.
inline std::string hipi_text(const LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair) {
    std::ostringstream out;
    out << "(" << pair.fanin_gids[0] << ", " << pair.fanin_gids[1] << ") signals " << hipi_text(pair.signals)
        << " fanin0 " << hipi_text(pair.fanin_signals[0]) << " fanin1 " << hipi_text(pair.fanin_signals[1])
        << " shared " << pair.shared_count;
    return out.str();
}

inline std::string hipi_text(const LCHIP_REGION_STATE& region) {
    std::ostringstream out;
    out << "count " << region.count << " capacity " << region.capacity << " all";
    for (const auto& [one, two] : region.all_usage) out << " " << one << "/" << two;
    out << " locked";
    for (const auto& [one, two] : region.locked_usage) out << " " << one << "/" << two;
    return out.str();
}

struct HIPI_MANAGER_STATE {
    std::map<std::string, std::string> sections;

    bool operator==(const HIPI_MANAGER_STATE&) const = default;

    // The sections in which the two states differ, each with both texts.
    std::string describe_difference(const HIPI_MANAGER_STATE& other) const {
        std::ostringstream out;
        // Walking this side's names is enough for states made by of(), which writes the same
        // section names for every manager. Equal states give an empty string.
        for (const auto& [name, text] : sections) {
            const auto it = other.sections.find(name);
            const std::string theirs = it == other.sections.end() ? "(none)" : it->second;
            if (theirs != text) out << "\n" << name << ":\n  " << text << "\n  " << theirs;
        }
        return out.str();
    }

    static HIPI_MANAGER_STATE of(const LCHIP_HIPI_MANAGER::IMPL& impl) {
        HIPI_MANAGER_STATE state;
        auto& s = state.sections;
        // Going through an ordered map makes the text independent of the order in which the source
        // table iterates. The entries within one gid's list keep their order.
        std::map<unsigned, std::string> sorted;
        for (const auto& [gid, list] : impl.placements) {
            std::ostringstream out;
            for (const auto& [clock, inverted] : list) out << " " << clock << (inverted ? "~" : "");
            sorted[gid] = out.str();
        }
        s["placements"] = join(sorted);
        s["outside"] = join(as_text(impl.outside_region_placements));
        s["pr_restricted"] = join(as_text(impl.pr_restricted_placements));
        s["pmux_index"] = join(as_text(impl.pmux_index));
        s["pair_index"] = join(as_text(impl.pmux_pair_index));
        std::ostringstream records, pairs, labs;
        for (const LCHIP_HIPI_PMUX_RESOURCE& r : impl.pmux_resources)
            records << " {" << hipi_text(r.signals) << " cap " << r.capacity << "}";
        s["pmux_resources"] = records.str();
        for (const LCHIP_HIPI_PMUX_PAIR_RESOURCE& p : impl.pmux_pair_resources) pairs << " {" << hipi_text(p) << "}";
        s["pairs"] = pairs.str();
        // The map still holds the placements here; without clearing it, their gids would show up
        // among the destinations.
        sorted.clear();
        for (const auto& [gid, list] : impl.gid_signal_usages) sorted[gid] = hipi_text(list);
        s["destinations"] = join(sorted);
        // The grid is indexed (x, y), so its row count bounds x and its column count bounds y.
        for (int x = 0; x < impl.labclk_resources.num_rows(); ++x)
            for (int y = 0; y < impl.labclk_resources.num_cols(); ++y)
                labs << "\n(" << x << "," << y << ") " << hipi_text(impl.labclk_resources(x, y));
        s["labs"] = labs.str();
        std::map<const CDB_ATOM_OTERM*, std::string> clocks;
        for (const auto& [clock, record] : impl.clock_resources) {
            std::ostringstream out;
            // Sclks, sels and rowclocks enter by number only, while boxes enter with their
            // corners: one from (0, 0) to (3, 1) adds " 0,0-3,1".
            out << " sclks " << record.reachable_sclks.size() << " boxes";
            for (const LCHIP_HIPI_BOX& b : record.routed_region_boxes)
                out << " " << b.m_min_point[0] << "," << b.m_min_point[1] << "-" << b.m_max_point[0] << ","
                    << b.m_max_point[1];
            out << " sels " << record.pmux_and_local_sel_gids.size() << " rowclocks " << record.rowclock_per_region.size();
            clocks[clock] = out.str();
        }
        std::ostringstream clock_text;
        for (const auto& [clock, text] : clocks) clock_text << "\n" << clock << text;
        s["clock_resources"] = clock_text.str();
        s["preserved_hipi_muxes"] = std::to_string(impl.preserved_hipi_mux_gids.size());
        const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter = impl.device.m_counter;
        std::ostringstream regions;
        for (const auto& record : LCHIP_CRC_TEST_ACCESS::regions(counter))
            regions << "\n" << hipi_text(LCHIP_REGION_STATE::of(record));
        regions << "\noutside " << hipi_text(LCHIP_REGION_STATE::of(LCHIP_CRC_TEST_ACCESS::outside(counter)));
        s["counter"] = regions.str();
        return state;
    }

private:
    template <class MAP>
    static std::map<unsigned, std::string> as_text(const MAP& map) {
        // Keys become unsigned and values are written with the stream operator, so this suits only
        // tables whose values can be streamed.
        std::map<unsigned, std::string> sorted;
        for (const auto& [key, value] : map) {
            std::ostringstream out;
            out << value;
            sorted[key] = out.str();
        }
        return sorted;
    }
    // Entries follow in ascending key order, each with a leading space: {3: "5", 8: "1"} becomes "
    // 3:5 8:1", and an empty map an empty string.
    static std::string join(const std::map<unsigned, std::string>& sorted) {
        std::ostringstream out;
        for (const auto& [key, text] : sorted) out << " " << key << ":" << text;
        return out.str();
    }
};

// gtest prints a state as its sections.
inline void PrintTo(const HIPI_MANAGER_STATE& state, std::ostream* os) {
    for (const auto& [name, text] : state.sections) *os << "\n" << name << ":" << text;
}

inline HIPI_MANAGER_STATE hipi_state_of(const LCHIP_HIPI_MANAGER& manager) {
    return HIPI_MANAGER_STATE::of(LCHIP_HIPI_MANAGER_ACCESS::impl(manager));
}

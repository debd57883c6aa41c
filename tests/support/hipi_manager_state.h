#pragma once
// Full snapshots for "a refused call changes nothing" and "a second pass changes
// nothing" around the hipi manager: every table of its implementation record
// (clock records, P-mux, pair and one-signal usage lists, placements and their
// outside / PR entries, preserved hipi muxes, LAB records, rowclock delays, flags,
// whether it holds an incremental context) with its counter's region records; the
// netlist's connectivity, locations, modifiability and A2C mappings and "PMUX"
// metadata; and the routing exactly (its dump and its log of ended transactions).
// Header-only; the tests that use it link the library's private headers.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cdb_re_routing.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_manager_state.h"

using HIPI_USAGE_STATE = std::vector<std::tuple<const CDB_ATOM_OTERM*, bool, int>>;

inline HIPI_USAGE_STATE hipi_usage_state(const LCHIP_HIPI_USAGE_LIST& list) {
    HIPI_USAGE_STATE state;
    for (const LCHIP_HIPI_SIGNAL_USAGE& u : list) state.emplace_back(u.oterm, u.inverted, u.count);
    return state;
}

struct HIPI_MANAGER_STATE {
    using BOX = std::tuple<int, int, int, int>;
    struct CLOCK_RECORD {
        std::vector<unsigned> reachable_sclks;
        std::set<unsigned> pmux_and_local_sel_gids;
        std::vector<BOX> routed_region_boxes;
        BOX routed_region_bbox;
        std::map<short, int> rowclock_per_region;
        bool operator==(const CLOCK_RECORD&) const = default;
    };
    struct PAIR_RECORD {
        HIPI_USAGE_STATE fanin_signals[2];
        HIPI_USAGE_STATE signals;
        unsigned fanin_gids[2];
        std::uint64_t shared_count;
        bool operator==(const PAIR_RECORD&) const = default;
    };
    struct LAB_RECORD {
        HIPI_USAGE_STATE signals;
        std::vector<HIPI_USAGE_STATE> half_ale_signals;
        std::vector<bool> half_ale_bits;
        int clka_gid, clkb_gid;
        LCHIP_HIPI_SIGNAL clka_signal, clkb_signal;
        std::uint64_t same_signal_on_both;
        int labclk_allocation;
        bool operator==(const LAB_RECORD&) const = default;
    };

    std::map<const CDB_ATOM_OTERM*, CLOCK_RECORD> clock_resources;
    std::map<unsigned, unsigned> pmux_index;
    std::vector<std::pair<HIPI_USAGE_STATE, std::uint64_t>> pmux_resources;
    std::map<unsigned, HIPI_USAGE_STATE> gid_signal_usages;
    std::map<unsigned, unsigned> pmux_pair_index;
    std::vector<PAIR_RECORD> pmux_pair_resources;
    std::map<unsigned, const CDB_ATOM_OTERM*> outside_region_placements, pr_restricted_placements;
    std::map<unsigned, std::vector<std::pair<CDB_ATOM_OTERM*, bool>>> placements;
    std::set<unsigned> preserved_hipi_mux_gids;
    std::vector<LAB_RECORD> labclk_resources;  // row-major, x outer
    int lab_rows = 0, lab_cols = 0;
    bool has_router = false;
    std::vector<bool> flags;
    std::map<unsigned, int> rowclock_delays;
    std::vector<LCHIP_REGION_STATE> regions;
    LCHIP_REGION_STATE outside;
    bool operator==(const HIPI_MANAGER_STATE&) const = default;

    static BOX box_of(const LCHIP_HIPI_BOX& box) {
        return {box.m_min_point[0], box.m_min_point[1], box.m_max_point[0], box.m_max_point[1]};
    }

    static HIPI_MANAGER_STATE of(const LCHIP_HIPI_MANAGER::IMPL& impl) {
        HIPI_MANAGER_STATE s;
        for (const auto& [clock, record] : impl.clock_resources) {
            CLOCK_RECORD& r = s.clock_resources[clock];
            r.reachable_sclks = record.reachable_sclks;
            r.pmux_and_local_sel_gids.insert(record.pmux_and_local_sel_gids.begin(), record.pmux_and_local_sel_gids.end());
            for (const LCHIP_HIPI_BOX& box : record.routed_region_boxes) r.routed_region_boxes.push_back(box_of(box));
            r.routed_region_bbox = box_of(record.routed_region_bbox);
            r.rowclock_per_region.insert(record.rowclock_per_region.begin(), record.rowclock_per_region.end());
        }
        s.pmux_index.insert(impl.pmux_index.begin(), impl.pmux_index.end());
        for (const LCHIP_HIPI_PMUX_RESOURCE& r : impl.pmux_resources)
            s.pmux_resources.emplace_back(hipi_usage_state(r.signals), r.capacity);
        for (const auto& [gid, list] : impl.gid_signal_usages) s.gid_signal_usages[gid] = hipi_usage_state(list);
        s.pmux_pair_index.insert(impl.pmux_pair_index.begin(), impl.pmux_pair_index.end());
        for (const LCHIP_HIPI_PMUX_PAIR_RESOURCE& p : impl.pmux_pair_resources)
            s.pmux_pair_resources.push_back({{hipi_usage_state(p.fanin_signals[0]), hipi_usage_state(p.fanin_signals[1])},
                                             hipi_usage_state(p.signals),
                                             {p.fanin_gids[0], p.fanin_gids[1]},
                                             p.shared_count});
        s.outside_region_placements.insert(impl.outside_region_placements.begin(), impl.outside_region_placements.end());
        s.pr_restricted_placements.insert(impl.pr_restricted_placements.begin(), impl.pr_restricted_placements.end());
        for (const auto& [gid, list] : impl.placements) s.placements[gid].assign(list.begin(), list.end());
        s.preserved_hipi_mux_gids.insert(impl.preserved_hipi_mux_gids.begin(), impl.preserved_hipi_mux_gids.end());
        s.lab_rows = impl.labclk_resources.num_rows();
        s.lab_cols = impl.labclk_resources.num_cols();
        for (const LCHIP_HIPI_LABCLK_RESOURCE& lab : impl.labclk_resources.elements()) {
            LAB_RECORD r{hipi_usage_state(lab.signals), {}, {}, lab.clka_gid, lab.clkb_gid, lab.clka_signal,
                         lab.clkb_signal, lab.same_signal_on_both, int(lab.labclk_allocation)};
            for (const LCHIP_HIPI_USAGE_LIST& slot : lab.half_ale_signals) r.half_ale_signals.push_back(hipi_usage_state(slot));
            r.half_ale_bits.assign(lab.half_ale_bits.elements().begin(), lab.half_ale_bits.elements().end());
            s.labclk_resources.push_back(std::move(r));
        }
        s.has_router = impl.router != nullptr;
        s.flags = {impl.has_pr_partition, impl.has_unmodifiable_partition, impl.allow_cross_sector_gate_retiming,
                   impl.use_local_clock_source};
        s.rowclock_delays.insert(impl.rowclock_delays.begin(), impl.rowclock_delays.end());
        for (const auto& record : LCHIP_CRC_TEST_ACCESS::regions(impl.device.m_counter))
            s.regions.push_back(LCHIP_REGION_STATE::of(record));
        s.outside = LCHIP_REGION_STATE::of(LCHIP_CRC_TEST_ACCESS::outside(impl.device.m_counter));
        return s;
    }

    // The same state without the LAB records (which a full routing pass rebuilds).
    HIPI_MANAGER_STATE without_lab_records() const {
        HIPI_MANAGER_STATE s = *this;
        s.labclk_resources.clear();
        return s;
    }

    // The usage lists the placements fill: P-mux records, pair records and one-signal
    // destinations (records and index entries stay when their lists are empty).
    bool placement_usage_lists_empty() const {
        for (const auto& [list, capacity] : pmux_resources)
            if (!list.empty()) return false;
        for (const auto& [gid, list] : gid_signal_usages)
            if (!list.empty()) return false;
        for (const PAIR_RECORD& p : pmux_pair_resources)
            if (!p.signals.empty() || !p.fanin_signals[0].empty() || !p.fanin_signals[1].empty() || p.shared_count != 0)
                return false;
        return true;
    }

    // The tables in which two states differ, for failure messages.
    friend std::string describe_difference(const HIPI_MANAGER_STATE& a, const HIPI_MANAGER_STATE& b) {
        std::ostringstream out;
        auto note = [&](bool same, const char* what) {
            if (!same) out << what << "; ";
        };
        note(a.clock_resources == b.clock_resources, "clock_resources");
        note(a.pmux_index == b.pmux_index, "pmux_index");
        note(a.pmux_resources == b.pmux_resources, "pmux_resources");
        note(a.gid_signal_usages == b.gid_signal_usages, "gid_signal_usages");
        note(a.pmux_pair_index == b.pmux_pair_index, "pmux_pair_index");
        note(a.pmux_pair_resources == b.pmux_pair_resources, "pmux_pair_resources");
        note(a.outside_region_placements == b.outside_region_placements, "outside_region_placements");
        note(a.pr_restricted_placements == b.pr_restricted_placements, "pr_restricted_placements");
        note(a.placements == b.placements, "placements");
        note(a.preserved_hipi_mux_gids == b.preserved_hipi_mux_gids, "preserved_hipi_mux_gids");
        note(a.labclk_resources == b.labclk_resources && a.lab_rows == b.lab_rows && a.lab_cols == b.lab_cols,
             "labclk_resources");
        note(a.has_router == b.has_router, "router");
        note(a.flags == b.flags, "flags");
        note(a.rowclock_delays == b.rowclock_delays, "rowclock_delays");
        note(a.regions == b.regions && a.outside == b.outside, "counter regions");
        return out.str();
    }
};

// The netlist as far as a hipi pass may change it: per leaf atom its location and
// modifiability, per input its source, global and inversion flags and A2C mapping, and
// the atom's "PMUX" metadata.
struct HIPI_NETLIST_STATE {
    struct INPUT {
        const CDB_ATOM_OTERM* source;
        bool global, inverted;
        std::vector<std::string> mapping;
        bool operator==(const INPUT&) const = default;
    };
    struct ATOM {
        unsigned location;
        bool modifiable;
        std::string pmux;
        std::vector<INPUT> inputs;
        bool operator==(const ATOM&) const = default;
    };
    std::map<unsigned, ATOM> atoms;
    bool operator==(const HIPI_NETLIST_STATE&) const = default;

    static HIPI_NETLIST_STATE of(CDB_ATOM_NETLIST& netlist) {
        HIPI_NETLIST_STATE s;
        const A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
        for (const CDB_ATOM_NODE* node : netlist.nodes(CDB_TRAVERSE_LEAVES)) {
            ATOM& atom = s.atoms[node->get_id()];
            atom.location = node->get_location_index();
            atom.modifiable = node->is_modifiable();
            const ZSYM pmux = a2c->get_atom_metadata(node, ZSYM("PMUX"));
            atom.pmux = pmux.is_null() ? "" : pmux.str();
            for (const CDB_ATOM_ITERM* iterm : node->iterms()) {
                INPUT in{iterm->get_source(CDB_TRAVERSE_FLAT), iterm->is_global(), iterm->is_inverted(), {}};
                for (ZSYM port : a2c->get_atom_mapping(iterm)) in.mapping.push_back(port.is_null() ? "" : port.str());
                atom.inputs.push_back(std::move(in));
            }
        }
        return s;
    }
};

// The routing exactly: its dump (node ids included) and its ended transactions.
struct HIPI_ROUTING_STATE {
    std::string dump;
    std::vector<CDB_RE_TRANSACTION_RECORD> transactions;
    bool operator==(const HIPI_ROUTING_STATE&) const = default;

    static HIPI_ROUTING_STATE of(const CDB_RE_ROUTING& routing) {
        std::ostringstream os;
        routing.debug_dump(os);
        return {os.str(), routing.m_ended_transactions};
    }
};

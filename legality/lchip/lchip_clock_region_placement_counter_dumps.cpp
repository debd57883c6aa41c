// Dumps and prints of the clock-region placement counter: the placement and
// atom-netlist dump files, and the debug prints of settings, regions and signals.
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cdb_atom_netlist.h"
#include "cut_dump_atom_netlist.h"
#include "gen_profiler.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_clock_region_placement_counter_internal.h"
#include "lchip_dump_stream.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"
#include "ztl_hash_lite_sys.h"

// Reports the counter's state in two forms: the dump functions write text files, and the print
// functions send lines through lchip_debug. The member functions are const and read shared state:
// the region records, the global oterm list and the netlist pointer. A clock number is an index
// into m_global_oterms, so the name table at the top of the placement dump is the key to the
// clock:count pairs below it. The per-atom reports do not use the region records; they walk the
// netlist leaves and ask calculate_clock_ids_for_atom for each atom's data and dedicated ids.
// Those reports accept a null netlist.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_clock_region_placement_counter";

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

namespace {

constexpr int PROFILER_LEVEL = 0x7ffffeff;

// Sorts both lists in place, so that the text made from them does not depend on the order in which
// the ids were collected. Duplicates stay in the lists.
void sort_clock_ids(COUNTER::DATA_CLOCK_IDS& data, COUNTER::DEDICATED_CLOCK_IDS& dedicated) {
    std::sort(data.begin(), data.end());
    std::sort(dedicated.begin(), dedicated.end());
}

// Each pair brings its own leading space, so pairs (3,1) and (5,0) give " 3 - 1 5 - 0". An empty
// list gives an empty string, which the callers' braces turn into "{ }".
std::string dedicated_pairs_text(const COUNTER::DEDICATED_CLOCK_IDS& dedicated) {
    std::string text;
    for (const auto& [clock, partition] : dedicated) text += " " + std::to_string(clock) + " - " + std::to_string(partition);
    return text;
}

// The LUT-or-LAB-cell test comes before the FF test, the same precedence as in the atom histogram
// below. Other atoms fall back to their kind name, so the verbose print shows that name twice for
// them.
const char* basic_type_name(const CDB_ATOM_NODE* atom) {
    if (lchip_crc_is_lut_or_lab_cell(atom)) return "LCELL";
    if (atom->is_lab_ff()) return "FF";
    return cut_atom_kind_name(atom->get_kind());
}

}  // namespace

void COUNTER::dump_placement_to_file(const std::string& path, bool all_regions) const {
    GEN_PROFILER profiler("LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::dump_placement_to_file", "LCHIP", PROFILER_LEVEL);
    lchip_debug("LCHIP_CRC::dump_placement_to_file(%s)", path.c_str());
    lchip_std::dunmere_fstream os;
    os.open(path);
    // A path that cannot be opened is raised as an internal error, not silently skipped.
    if (!os.is_open()) LCHIP_INTERNAL_ERROR("os.is_open()");
    os << "(Clock #): (Oterm Name) Compressed Map\n";
    for (size_t i = 0; i < m_global_oterms.size(); ++i) os << i << ": " << lchip_crc_oterm_name(m_global_oterms[i]) << "\n";
    os << "\n\n";
    os << "(Rowclock Region #): bbox(xmin,ymin)(xmax,ymax): (count) out of (capacity)\n";
    os << " Edge LAB: (x,y) ...\n";
    os << " (Clock #1):(Count) (Clock #2):(Count) ...\n\n";
    const int capacity_below = l_lchip_crc_ini.lchip_dump_rowclock_region_capacity_below;
    for (size_t j = 0; j < m_clock_region_data.size(); ++j) {
        const CLOCK_REGION_PLACEMENT_COUNT& region = m_clock_region_data[j];
        // A region is written if it uses rowclocks, has a capacity below the setting, or
        // everything is asked for by all_regions or a negative setting. With a setting of 6, an
        // unused region of capacity 4 is written and one of capacity 6 is not.
        if (!(region.count > 0 || region.capacity < capacity_below || capacity_below < 0 || all_regions)) continue;
        int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
        m_location_to_clock_region.get_clock_region_size(static_cast<short>(j), &xmin, &ymin, &xmax, &ymax);
        os << j << ": bbox(" << xmin << "," << ymin << ")(" << xmax << "," << ymax << "): " << region.count
           << " out of " << region.capacity << "\n";
        os << " Edge LAB:";
        // The box bounds are inclusive, so a region with xmin equal to xmax still has one column
        // scanned.
        for (int x = xmin; x <= xmax; ++x)
            for (int y = ymin; y <= ymax; ++y)
                if (edge_lab_flag(x, y)) os << " (" << x << "," << y << ")";
        os << "\n";
        for (size_t l = 0; l < region.all_usage.clock_ids_rowclk_usage.size(); ++l) {
            const int need = region.all_usage.get_rowclk_count_of_clock(static_cast<int>(l));
            // The position in the usage vector is the clock number. Zero needs are left out to
            // keep the line short; a negative value would still show here, whereas the debug print
            // drops it.
            if (need != 0) os << " " << l << ":" << need;
        }
        os << "\n\n";
    }
    os << "\n\n";
    os.flush();
    os.close();
    // Runs after the stream is closed, so its output is separate from what was written through os.
    m_location_to_clock_region.dump_clock_region_info();
}

void COUNTER::dump_atom_netlist_to_file(const std::string& path) const {
    GEN_PROFILER profiler("LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::dump_atom_netlist_to_file", "LCHIP", PROFILER_LEVEL);
    lchip_debug("LCHIP_CRC::dump_atom_netlist_to_file(%s)", path.c_str());
    lchip_std::dunmere_fstream os;
    os.open(path);
    if (!os.is_open()) LCHIP_INTERNAL_ERROR("os.is_open()");
    // A missing netlist still leaves a file behind, holding just this one line.
    if (m_netlist == nullptr) {
        os << "No atom netlist\n";
    } else {
        os << "Atom (Atom ID): (Atom Name)\n";
        os << " GLOBAL DATA SIGNALS: { ... }\n";
        os << " GLOBAL DEDICATED SIGNALS: { ... }\n";
        os << "\n";
        for (const CDB_ATOM_NODE* atom : static_cast<const CDB_ATOM_NETLIST*>(m_netlist)->nodes(CDB_TRAVERSE_LEAVES)) {
            // Declared inside the loop so that each atom starts with empty lists and no ids carry
            // over from the previous one.
            DATA_CLOCK_IDS data;
            DEDICATED_CLOCK_IDS dedicated;
            calculate_clock_ids_for_atom(data, dedicated, atom, false);
            sort_clock_ids(data, dedicated);
            os << "Atom " << atom->get_id() << ": " << atom->get_hierarchical_name() << "\n";
            os << " GLOBAL DATA SIGNALS: {" << lchip_crc_data_list_text(data) << " }\n";
            os << " GLOBAL DEDICATED SIGNALS: {" << dedicated_pairs_text(dedicated) << " }\n";
            os << "\n";
        }
    }
    os.flush();
    os.close();
}

void COUNTER::print_settings() const {
    lchip_debug("LCHIP_CRC::print_settings()");
    lchip_debug("    Veskar-Style Clocking: %s", m_veskar_style_clocking ? "true" : "false");
    // With no rule the name prints as empty text, and the null pointer is not dereferenced.
    lchip_debug("    LCHIP_CRC Rule Name: %s", m_rule == nullptr ? "" : m_rule->get_name().c_str());
    for (const LCHIP_CRC_SETTING_ROW& row : lchip_crc_settings_rows())
        lchip_debug("    %s (%s): %s", row.name.c_str(), row.description.c_str(), row.value.c_str());
}

// The box and edge LABs come from region_id while the counts come from record, and nothing here
// checks that they match. Callers must pass the id that belongs to the record.
void COUNTER::print_clock_region_placement(const CLOCK_REGION_PLACEMENT_COUNT& record, int region_id) const {
    if (region_id < 0 || region_id >= static_cast<int>(m_clock_region_data.size()))
        LCHIP_INTERNAL_ERROR("region_id < m_clock_region_data.size()");
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    m_location_to_clock_region.get_clock_region_size(static_cast<short>(region_id), &xmin, &ymin, &xmax, &ymax);
    lchip_debug("LCHIP_CRC::print   region_id=%d, bbox=(%d,%d)(%d,%d)", region_id, xmin, ymin, xmax, ymax);
    for (int x = xmin; x <= xmax; ++x)
        for (int y = ymin; y <= ymax; ++y)
            if (edge_lab_flag(x, y)) lchip_debug("LCHIP_CRC::print   edge LAB at (%d,%d)", x, y);
    lchip_debug("LCHIP_CRC::print   count=%d, capacity=%d", record.count, record.capacity);
    // Stops at the shorter of the two sizes, so the usage vector is not read past its end: with 5
    // global signals and 3 usage entries, only clocks 0 to 2 are visited.
    const int clocks = std::min(get_num_global_signals(), static_cast<int>(record.all_usage.clock_ids_rowclk_usage.size()));
    for (int j = 0; j < clocks; ++j) {
        const int need = record.all_usage.get_rowclk_count_of_clock(j);
        if (need <= 0) continue;
        const CLOCK_ID_COUNT_INFO& info = record.all_usage.clock_ids_rowclk_usage[j];
        lchip_debug("LCHIP_CRC::print   CLOCK_ID %d, global oterm=\"%s\", rowclk_count=%d", j,
                    lchip_crc_oterm_name(m_global_oterms[j]).c_str(), need);
        lchip_debug("LCHIP_CRC::CLOCK_ID_COUNT_INFO::   num_usage_of_1_rowclk=%d, num_usage_of_2_rowclk=%d",
                    static_cast<int>(info.num_usage_of_1_rowclk), static_cast<int>(info.num_usage_of_2_rowclk));
    }
}

void COUNTER::print_clock_region_placement(int region_id) const {
    lchip_debug("LCHIP_CRC::print_clock_region_placement(%d)", region_id);
    print_clock_region_placement(region_record(region_id), region_id);
}

// Record and id are both derived from the same coordinates, which keeps the counts and the printed
// box in agreement.
void COUNTER::print_clock_region_placement(int x, int y) const {
    lchip_debug("LCHIP_CRC::print_clock_region_placement(%d,%d)", x, y);
    print_clock_region_placement(get_clock_region(x, y), region_id_of(x, y));
}

void COUNTER::print_clock_region_usage_summary() const {
    std::map<int, int> regions_by_count;
    // A count seen for the first time starts at zero in the map. Regions with counts 0, 0 and 3
    // give two lines in ascending order, 0 with 2 regions and 3 with 1; counts that no region has
    // get no line.
    for (const CLOCK_REGION_PLACEMENT_COUNT& region : m_clock_region_data) ++regions_by_count[region.count];
    lchip_debug("LCHIP_CRC::print_clock_region_usage_summary()");
    for (const auto& [count, regions] : regions_by_count)
        lchip_debug("    Num Regions using %d rowclocks: %d", count, regions);
}

void COUNTER::print_global_signal_summary() const {
    lchip_debug("LCHIP_CRC::print_global_signal_summary(): %d Global Signals", get_num_global_signals());
    for (size_t i = 0; i < m_global_oterms.size(); ++i)
        lchip_debug("    CLOCK_ID %d: %s", static_cast<int>(i), lchip_crc_oterm_name(m_global_oterms[i]).c_str());
}

// Groups LUT and FF atoms by how many global signals they use; other atoms are skipped. Everything
// is tallied before the first line is printed, so an exception during the walk leaves no partial
// report.
void COUNTER::print_global_signal_summary_over_atom_distribution() const {
    if (m_netlist == nullptr) return;
    // (data ids, dedicated pairs) -> atoms; the chained table's order is the order the lines come in.
    using HISTOGRAM = ZTL_HASH_LITE<std::pair<int, int>, size_t>;
    // Nine slots, one for each input count from 0 to 8.
    std::vector<HISTOGRAM> luts(9);
    HISTOGRAM registers;
    std::vector<int> lut_atoms(9, 0);
    int register_atoms = 0;
    for (const CDB_ATOM_NODE* atom : static_cast<const CDB_ATOM_NETLIST*>(m_netlist)->nodes(CDB_TRAVERSE_LEAVES)) {
        const bool is_lut = lchip_crc_is_lut_or_lab_cell(atom);
        if (!is_lut && !atom->is_lab_ff()) continue;
        DATA_CLOCK_IDS data;
        DEDICATED_CLOCK_IDS dedicated;
        calculate_clock_ids_for_atom(data, dedicated, atom, false);
        // Only the list sizes form the key, so no sorting is needed. An atom with two data ids and
        // one dedicated pair falls under (2,1), whichever signals they are.
        const std::pair<int, int> key{static_cast<int>(data.size()), static_cast<int>(dedicated.size())};
        if (is_lut) {
            const int inputs = atom->traits().num_lut_inputs;
            // Must precede the indexing below, because vector's operator[] does no range check of
            // its own.
            if (inputs < 0 || inputs > 8) throw std::out_of_range("invalid vector subscript");
            ++luts[inputs][key];
            ++lut_atoms[inputs];
        } else {
            ++registers[key];
            ++register_atoms;
        }
    }
    lchip_debug("LCHIP_CRC::print_global_signal_summary_over_atom_distribution()");
    for (int i = 0; i <= 8; ++i) {
        // The total is printed even when it is zero; such an input count then has no breakdown
        // lines under it.
        lchip_debug("    %d-input LUT: %d", i, lut_atoms[i]);
        for (const auto& [key, atoms] : luts[i])
            lchip_debug("        %d with %d global data and %d global clock", static_cast<int>(atoms), key.first,
                        key.second);
    }
    lchip_debug("    FF: %d", register_atoms);
    for (const auto& [key, atoms] : registers)
        lchip_debug("        %d with %d global data and %d global clock", static_cast<int>(atoms), key.first,
                    key.second);
}

// The opening and END lines are printed even without a netlist, so the block is always delimited
// in the log.
void COUNTER::print_atom_netlist_verbose() const {
    lchip_debug("LCHIP_CRC::print_atom_netlist_verbose");
    if (m_netlist != nullptr) {
        for (const CDB_ATOM_NODE* atom : static_cast<const CDB_ATOM_NETLIST*>(m_netlist)->nodes(CDB_TRAVERSE_LEAVES)) {
            lchip_debug(" ");
            lchip_debug("Atom %d %s: [%s] (%s)", static_cast<int>(atom->get_id()), atom->get_hierarchical_name().c_str(),
                        cut_atom_kind_name(atom->get_kind()), basic_type_name(atom));
            DATA_CLOCK_IDS data;
            DEDICATED_CLOCK_IDS dedicated;
            // Passes true as the last argument, where the file dump and the histogram pass false.
            calculate_clock_ids_for_atom(data, dedicated, atom, true);
            sort_clock_ids(data, dedicated);
            lchip_debug("GLOBAL DATA SIGNALS: {%s }", lchip_crc_data_list_text(data).c_str());
            lchip_debug("GLOBAL DEDICATED SIGNALS: {%s }", dedicated_pairs_text(dedicated).c_str());
        }
    }
    lchip_debug(" ");
    lchip_debug("LCHIP_CRC::print_atom_netlist_verbose END");
}

// Clock-region placement counter: settings, family rules, region set-up, commit,
// uncommit, legality questions and queries. Numbering of global signals and the
// dumps live further down in this file.
#include "lchip_clock_region_placement_counter.h"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>

#include "a2c.h"
#include "cdb_atom_netlist.h"
#include "cfg.h"
#include "cut_atom_util.h"
#include "cut_dump_atom_netlist.h"
#include "dsym.h"
#include "dygr_device_graph.h"
#include "gen_profiler.h"
#include "lchip_clock_region_placement_counter_data_input.h"
#include "lchip_clock_region_util.h"
#include "lchip_dump_stream.h"
#include "lchip_host_lookups.h"
#include "lchip_internal_error.h"
#include "lchip_module.h"
#include "lchip_msg.h"
#include "lblk_lab.h"
#include "zhd_partition.h"
#include "ztl_hash_lite_sys.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_clock_region_placement_counter";

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

LCHIP_CRC_INI l_lchip_crc_ini;

namespace {
// Set in lchip_crc_load_ini() after the range checks, so it stands only for settings that passed
// them.
bool s_ini_loaded = false;
std::vector<LCHIP_CRC_SETTING_ROW> s_settings_rows;
std::optional<bool> s_kw_aggressive_rowclock_counting;
// Shared by the counters of the process, so that successive freezes write files with different
// numbers.
int s_init_dump_number = 0;

LCHIP_CRC_SETTING_ROW bool_row(const char* name, bool value) { return {name, "", value ? "true" : "false"}; }
LCHIP_CRC_SETTING_ROW int_row(const char* name, int value) { return {name, "", std::to_string(value)}; }
}  // namespace

// Fills l_lchip_crc_ini from the configuration on the first call and does nothing afterwards, so a
// setting changed later has no effect until lchip_crc_reset_process_state_for_tests(). init()
// calls it first, since the counting rules read these values for each LAB.
void lchip_crc_load_ini() {
    if (s_ini_loaded) return;
    LCHIP_CRC_INI& ini = l_lchip_crc_ini;
    ini.lchip_disable_rowclk_count_for_hipi_pmux_splitting =
        cfg_is_on("lchip_disable_rowclk_count_for_hipi_pmux_splitting", false);
    ini.lchip_support_for_bbic = cfg_is_on("lchip_support_for_bbic", true);
    ini.lchip_rowclock_counter_debug = cfg_is_on("lchip_rowclock_counter_debug") || cfg_is_on("zhd_bbic_debug");
    ini.lchip_dump_rowclock_connectivity = cfg_is_on("lchip_dump_rowclock_connectivity");
    // Used by dump_placement_to_file(): an empty region is written when its capacity is under this
    // number, and a negative number lets every region through.
    ini.lchip_dump_rowclock_region_capacity_below = cfg_get_int_value("lchip_dump_rowclock_region_capacity_below", 6);
    ini.lchip_print_global_signal_summary_over_atom_distribution =
        cfg_is_on("lchip_print_global_signal_summary_over_atom_distribution", false);
    ini.lchip_crc_print_atom_netlist_verbose = cfg_is_on("lchip_crc_print_atom_netlist_verbose", false);
    ini.lchip_dump_rowclock_files_on_init = cfg_is_on("lchip_dump_rowclock_files_on_init", false);
    ini.lchip_treat_6lut_as_fanout_one = cfg_is_on("lchip_treat_6lut_as_fanout_one");
    ini.lchip_allow_two_lab_lines_for_edge_labs = cfg_is_on("lchip_allow_two_lab_lines_for_edge_labs");
    ini.lchip_rowclock_region_max_capacity = cfg_get_int_value("lchip_rowclock_region_max_capacity", 100);
    ini.lchip_max_leim_fanout_per_lab_line = cfg_get_int_value("lchip_max_leim_fanout_per_lab_line", 5);
    if (ini.lchip_rowclock_region_max_capacity < 1)
        LCHIP_INTERNAL_ERROR("::l_lchip_crc_ini.lchip_rowclock_region_max_capacity > 0");
    // vk_need() divides by this value, so zero must be stopped here.
    if (ini.lchip_max_leim_fanout_per_lab_line < 1)
        LCHIP_INTERNAL_ERROR("::l_lchip_crc_ini.lchip_max_leim_fanout_per_lab_line > 0");
    s_ini_loaded = true;
    s_settings_rows = {
        bool_row("lchip_disable_rowclk_count_for_hipi_pmux_splitting",
                 ini.lchip_disable_rowclk_count_for_hipi_pmux_splitting),
        bool_row("lchip_support_for_bbic", ini.lchip_support_for_bbic),
        bool_row("lchip_dump_rowclock_connectivity", ini.lchip_dump_rowclock_connectivity),
        int_row("lchip_dump_rowclock_region_capacity_below", ini.lchip_dump_rowclock_region_capacity_below),
        bool_row("lchip_print_global_signal_summary_over_atom_distribution",
                 ini.lchip_print_global_signal_summary_over_atom_distribution),
        bool_row("lchip_crc_print_atom_netlist_verbose", ini.lchip_crc_print_atom_netlist_verbose),
        bool_row("lchip_dump_rowclock_files_on_init", ini.lchip_dump_rowclock_files_on_init),
        bool_row("lchip_treat_6lut_as_fanout_one", ini.lchip_treat_6lut_as_fanout_one),
        bool_row("lchip_allow_two_lab_lines_for_edge_labs", ini.lchip_allow_two_lab_lines_for_edge_labs),
        int_row("lchip_rowclock_region_max_capacity", ini.lchip_rowclock_region_max_capacity),
        int_row("lchip_max_leim_fanout_per_lab_line", ini.lchip_max_leim_fanout_per_lab_line),
    };
}

const std::vector<LCHIP_CRC_SETTING_ROW>& lchip_crc_settings_rows() { return s_settings_rows; }

// Makes the next init() read the configuration again. Counters with committed LABs should not live
// across it, because uncommit() works out rowclock needs afresh from the settings of the moment.
void lchip_crc_reset_process_state_for_tests() {
    s_ini_loaded = false;
    l_lchip_crc_ini = LCHIP_CRC_INI();
    s_settings_rows.clear();
    s_kw_aggressive_rowclock_counting.reset();
    s_init_dump_number = 0;
}

// ---------------------------------------------------------------------------
// Usage tables and their sparse overlay
// ---------------------------------------------------------------------------

void COUNTER::USAGE_DELTA::size_for(int num_clocks) {
    // The arrays only grow, so one overlay can serve tables of different sizes; new stamps are 0,
    // which is never a running epoch, so added clocks read as unchanged.
    if (static_cast<int>(m_stamp.size()) < num_clocks) {
        m_stamp.resize(num_clocks, 0);
        m_usage_of_1.resize(num_clocks, 0);
        m_usage_of_2.resize(num_clocks, 0);
        m_touched.reserve(num_clocks);
    }
    if (m_partitions.capacity() < 64) m_partitions.reserve(64);
    if (m_uses.capacity() < 64) m_uses.reserve(64);
}

// Starts an empty overlay on base without copying it. Only clocks stamped with the current epoch
// have values of their own; the rest are read from base, which must stay alive and unchanged until
// the overlay has been read. Raising the epoch drops all earlier values at once.
void COUNTER::USAGE_DELTA::begin(const CLOCK_IDS_USAGE& base) {
    m_base = &base;
    m_num_clocks = static_cast<int>(base.clock_ids_rowclk_usage.size());
    size_for(m_num_clocks);
    // When the epoch wraps to 0, old stamps could match new epochs again; they are all set to 0
    // and the epoch restarts at 1.
    if (++m_epoch == 0) {
        std::fill(m_stamp.begin(), m_stamp.end(), 0);
        m_epoch = 1;
    }
    m_touched.clear();
    m_partitions.clear();
}

int COUNTER::USAGE_DELTA::usage_of_1(int clock) const {
    return m_stamp[clock] == m_epoch ? m_usage_of_1[clock] : m_base->clock_ids_rowclk_usage[clock].num_usage_of_1_rowclk;
}

int COUNTER::USAGE_DELTA::usage_of_2(int clock) const {
    return m_stamp[clock] == m_epoch ? m_usage_of_2[clock] : m_base->clock_ids_rowclk_usage[clock].num_usage_of_2_rowclk;
}

void COUNTER::USAGE_DELTA::set_usage(int clock, int usage_of_1, int usage_of_2) {
    // A clock enters m_touched only on its first change in the epoch, so count_change() counts it
    // once however often it is set.
    if (m_stamp[clock] != m_epoch) {
        m_stamp[clock] = m_epoch;
        m_touched.push_back(clock);
    }
    m_usage_of_1[clock] = usage_of_1;
    m_usage_of_2[clock] = usage_of_2;
}

// A linear search of the changed pairs, then the base table. The result is -1 when the pair has no
// entry at all, which the callers treat like 0.
int COUNTER::USAGE_DELTA::partition_value(int clock, int partition) const {
    for (const PARTITION_ENTRY& entry : m_partitions) {
        if (entry.clock == clock && entry.partition == partition) return entry.now;
    }
    const auto& counts = m_base->partition_counts[clock];
    auto it = counts.find(partition);
    return it == counts.end() ? -1 : it->second;
}

// The base value is kept as before on the first change of a pair; later changes overwrite only
// now, so an entry compares the start of the overlay with its end.
void COUNTER::USAGE_DELTA::set_partition_value(int clock, int partition, int value) {
    for (PARTITION_ENTRY& entry : m_partitions) {
        if (entry.clock == clock && entry.partition == partition) {
            entry.now = value;
            return;
        }
    }
    const auto& counts = m_base->partition_counts[clock];
    auto it = counts.find(partition);
    m_partitions.push_back({clock, partition, it == counts.end() ? -1 : it->second, value});
}

// The rowclocks the overlay adds to the region, negative when it frees some. A clock contributes
// its rowclk_need() after minus before; a partition entry contributes only when it crosses zero:
// -1 to 1 gives +1, 1 to 3 gives 0, 1 to 0 gives -1. It reads the base table, so it must run
// before apply_to() writes to that same table, or the clock differences would come out as 0.
int COUNTER::USAGE_DELTA::count_change() const {
    int change = 0;
    for (int clock : m_touched) {
        const CLOCK_ID_COUNT_INFO& old_info = m_base->clock_ids_rowclk_usage[clock];
        change += CLOCK_IDS_USAGE::rowclk_need(m_usage_of_1[clock], m_usage_of_2[clock]) -
                  CLOCK_IDS_USAGE::rowclk_need(old_info.num_usage_of_1_rowclk, old_info.num_usage_of_2_rowclk);
    }
    for (const PARTITION_ENTRY& entry : m_partitions) change += (entry.now > 0 ? 1 : 0) - (entry.before > 0 ? 1 : 0);
    return change;
}

// Writes the changed values into table. The narrowing to 16 bits loses nothing, because
// raise_usage() refuses to pass 32767 and lower_usage() to go under 0.
void COUNTER::USAGE_DELTA::apply_to(CLOCK_IDS_USAGE& table) const {
    for (int clock : m_touched) {
        table.clock_ids_rowclk_usage[clock].num_usage_of_1_rowclk = static_cast<int16_t>(m_usage_of_1[clock]);
        table.clock_ids_rowclk_usage[clock].num_usage_of_2_rowclk = static_cast<int16_t>(m_usage_of_2[clock]);
    }
    for (const PARTITION_ENTRY& entry : m_partitions) table.partition_counts[entry.clock][entry.partition] = entry.now;
}

// ---------------------------------------------------------------------------
// Family rules
// ---------------------------------------------------------------------------

namespace {

using CLOCK_USE = COUNTER::USAGE_DELTA::CLOCK_USE;

// The rules' view of a table changed in place (the rules' own interface).
class DIRECT_TABLE {
public:
    // Offers the rule templates the same calls as USAGE_DELTA, so one body of each rule serves
    // both. Writes go straight to the table: when a rule refuses or raises an error midway, the
    // changes made until then remain.
    explicit DIRECT_TABLE(COUNTER::CLOCK_IDS_USAGE& table) : m_table(table) {}
    int num_clocks() const { return static_cast<int>(m_table.clock_ids_rowclk_usage.size()); }
    bool track_partitions() const { return m_table.track_partitions; }
    int usage_of_1(int clock) const { return m_table.clock_ids_rowclk_usage[clock].num_usage_of_1_rowclk; }
    int usage_of_2(int clock) const { return m_table.clock_ids_rowclk_usage[clock].num_usage_of_2_rowclk; }
    void set_usage(int clock, int usage_of_1, int usage_of_2) {
        m_table.clock_ids_rowclk_usage[clock].num_usage_of_1_rowclk = static_cast<int16_t>(usage_of_1);
        m_table.clock_ids_rowclk_usage[clock].num_usage_of_2_rowclk = static_cast<int16_t>(usage_of_2);
    }
    int partition_value(int clock, int partition) const {
        const auto& counts = m_table.partition_counts[clock];
        auto it = counts.find(partition);
        return it == counts.end() ? -1 : it->second;
    }
    void set_partition_value(int clock, int partition, int value) { m_table.partition_counts[clock][partition] = value; }
    std::vector<CLOCK_USE>& clock_uses() { return m_uses; }

private:
    COUNTER::CLOCK_IDS_USAGE& m_table;
    std::vector<CLOCK_USE> m_uses;
};

constexpr int NORMAL_LAB_LINE_LIMIT = 4;
constexpr int USAGE_LIMIT = std::numeric_limits<int16_t>::max();
constexpr const char* REMOVING_MISSING = "Removing clock ID from a region that doesn't have it";

// Rounds up, for value >= 0: 6 by 5 gives 2, 5 by 5 gives 1 and 0 by 5 gives 0.
int ceil_div(int value, int divisor) { return (value + divisor - 1) / divisor; }

// One entry per distinct clock of the LAB, in increasing clock order, with its
// number of data uses and whether it has a dedicated use. A LAB has few distinct
// clocks, so a linear search of them beats sorting every use.
template <class TABLE>
const std::vector<CLOCK_USE>& collect_clock_uses(const COUNTER::DATA_CLOCK_IDS& data,
                                                 const COUNTER::DEDICATED_CLOCK_IDS& dedicated, TABLE& table) {
    // Data {3, 3, 1} with dedicated clocks 1 and 5 gives clock 1 with one data use and dedicated,
    // clock 3 with two data uses, and clock 5 with none and dedicated. Repeated dedicated ids only
    // set the flag again.
    std::vector<CLOCK_USE>& uses = table.clock_uses();
    uses.clear();
    const int num_clocks = table.num_clocks();
    auto use_of = [&](int clock) -> CLOCK_USE& {
        // The table was sized from the global signals known to set_clock_region_mapping(); an id
        // beyond it would index outside the counters.
        if (clock < 0 || clock >= num_clocks) LCHIP_INTERNAL_ERROR("clock id outside the region's usage table");
        for (CLOCK_USE& use : uses)
            if (use.clock == clock) return use;
        uses.push_back({clock, 0, false});
        return uses.back();
    };
    CLOCK_USE* current = nullptr;  // uses of one clock tend to come in runs
    for (int clock : data) {
        // use_of() may grow the vector and move its elements, so current is taken anew from each
        // call and not used across one.
        if (current == nullptr || current->clock != clock) current = &use_of(clock);
        ++current->data_count;
    }
    for (const auto& pair : dedicated) use_of(pair.first).dedicated = true;
    for (size_t i = 1; i < uses.size(); ++i)
        for (size_t j = i; j > 0 && uses[j - 1].clock > uses[j].clock; --j) std::swap(uses[j - 1], uses[j]);
    return uses;
}

template <class TABLE>
void add_partitions(const COUNTER::DEDICATED_CLOCK_IDS& dedicated, TABLE& table) {
    // Tables without tracking may have no partition_counts to index, so this must return before a
    // partition value is read.
    if (!table.track_partitions()) return;
    for (const auto& [clock, partition] : dedicated) {
        if (partition == -1) continue;
        // An absent pair reads as -1 and is lifted to 0 first, so its first use is stored as 1; a
        // second input with the same clock and partition makes it 2.
        table.set_partition_value(clock, partition, std::max(table.partition_value(clock, partition), 0) + 1);
    }
}

template <class TABLE>
void remove_partitions(const COUNTER::DEDICATED_CLOCK_IDS& dedicated, TABLE& table) {
    if (!table.track_partitions()) return;
    for (const auto& [clock, partition] : dedicated) {
        if (partition == -1) continue;
        const int value = table.partition_value(clock, partition);
        if (value <= 0) LCHIP_INTERNAL_ERROR(REMOVING_MISSING);
        table.set_partition_value(clock, partition, value - 1);
    }
}

// The 16-bit counters must not wrap: more uses than they hold is an internal error.
template <class TABLE>
void raise_usage(TABLE& table, int clock, int rowclocks) {
    // One LAB counts once, in the counter for its number of rowclocks: from one = 3 and two = 1, a
    // LAB with 2 rowclocks gives 3 and 2.
    const int one = table.usage_of_1(clock), two = table.usage_of_2(clock);
    if ((rowclocks == 1 ? one : two) >= USAGE_LIMIT)
        LCHIP_INTERNAL_ERROR("Rowclock usage of a clock in a region exceeds its 16-bit counter");
    table.set_usage(clock, one + (rowclocks == 1), two + (rowclocks == 2));
}

template <class TABLE>
void lower_usage(TABLE& table, int clock, int rowclocks) {
    // The mirror of raise_usage(): the LAB must come out of the counter it went into, so rowclocks
    // must be what it was at the add.
    const int one = table.usage_of_1(clock), two = table.usage_of_2(clock);
    if ((rowclocks == 1 ? one : two) <= 0) LCHIP_INTERNAL_ERROR(REMOVING_MISSING);
    table.set_usage(clock, one - (rowclocks == 1), two - (rowclocks == 2));
}

// LAB lines and rowclocks of one clock of a LAB.
struct CLOCK_NEED {
    // Can be 0 while rowclocks is 1, for a clock with dedicated uses only.
    int lines;
    int rowclocks;
};

// Turns the uses of one clock in one LAB into LAB lines and rowclocks. At 5 data uses per line, 6
// uses take 2 lines, which is 1 rowclock in a normal LAB and 2 in an edge LAB; 11 uses take 3
// lines, so 2 rowclocks in a normal LAB. No need is stored per LAB, so removal calls this again
// and must get the same answer.
CLOCK_NEED vk_need(const CLOCK_USE& use, bool is_edge_lab) {
    const int lines = ceil_div(use.data_count, l_lchip_crc_ini.lchip_max_leim_fanout_per_lab_line);
    // Each LAB line of an edge LAB needs its own rowclock; a normal LAB shares one per two lines.
    int rowclocks = is_edge_lab ? lines : ceil_div(lines, 2);
    // A dedicated use needs the clock in the region but no LAB line; where data uses already bring
    // a rowclock, it shares that one.
    if (use.dedicated && rowclocks == 0) rowclocks = 1;
    return {lines, rowclocks};
}

// An edge LAB spends a rowclock per line, so two rowclocks on one clock need the setting that
// allows two lines there.
bool two_rowclocks_allowed(bool is_edge_lab) {
    return !is_edge_lab || l_lchip_crc_ini.lchip_allow_two_lab_lines_for_edge_labs;
}

// The limit covers all clocks of the LAB together: with the setting off, two clocks with one data
// use each already break it.
int edge_lab_line_limit() { return l_lchip_crc_ini.lchip_allow_two_lab_lines_for_edge_labs ? 2 : 1; }

template <class TABLE>
bool vk_add(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab,
            TABLE& table) {
    // Adds one LAB and tells whether its LAB lines fit; region capacity plays no part here. On
    // false the table keeps what was added for the other clocks, so callers that need the old
    // state work on an overlay and drop it.
    const std::vector<CLOCK_USE>& uses = collect_clock_uses(data, dedicated, table);
    add_partitions(dedicated, table);
    int lab_ll_count = 0;
    bool legal = true;
    for (const CLOCK_USE& use : uses) {
        const CLOCK_NEED need = vk_need(use, is_edge_lab);
        // Lines add up over the clocks: in a normal LAB, clocks with 6, 5 and 5 data uses take 2 +
        // 1 + 1 = 4 lines and fit, and one more clock with data is refused.
        lab_ll_count += need.lines;
        if (need.rowclocks == 1 || (need.rowclocks == 2 && two_rowclocks_allowed(is_edge_lab)))
            raise_usage(table, use.clock, need.rowclocks);
        else if (need.rowclocks > 0)
            legal = false;
    }
    if (!is_edge_lab) return legal && lab_ll_count <= NORMAL_LAB_LINE_LIMIT;
    if (lab_ll_count < 0) LCHIP_INTERNAL_ERROR("0 <= lab_ll_count");
    return legal && lab_ll_count <= edge_lab_line_limit();
}

template <class TABLE>
void vk_remove(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab,
               TABLE& table) {
    // Takes one LAB back out by working out its needs again. The lists, is_edge_lab and the
    // settings must therefore equal those of the add; otherwise the wrong counter is lowered, or
    // one that is already 0, which is an internal error.
    const std::vector<CLOCK_USE>& uses = collect_clock_uses(data, dedicated, table);
    remove_partitions(dedicated, table);
    int lab_ll_count = 0;
    for (const CLOCK_USE& use : uses) {
        const CLOCK_NEED need = vk_need(use, is_edge_lab);
        lab_ll_count += need.lines;
        if (need.rowclocks == 1 || (need.rowclocks == 2 && two_rowclocks_allowed(is_edge_lab)))
            lower_usage(table, use.clock, need.rowclocks);
        else if (need.rowclocks > 0)
            LCHIP_INTERNAL_ERROR("The rowclk usage for a global signal in a LAB should not be greater than 2.");
    }
    // vk_add() refuses a LAB over its line limit, so such a LAB has no place in the table to be
    // removed from.
    if (!is_edge_lab) {
        if (lab_ll_count > NORMAL_LAB_LINE_LIMIT) LCHIP_INTERNAL_ERROR("lab_ll_count <= 4");
    } else if (lab_ll_count < 0 || lab_ll_count > edge_lab_line_limit()) {
        LCHIP_INTERNAL_ERROR("0 <= lab_ll_count && lab_ll_count <= max_lab_lines");
    }
}

// Read once per process; add and remove share the one reading so that they never disagree.
bool kw_aggressive_rowclock_counting() {
    if (!s_kw_aggressive_rowclock_counting)
        s_kw_aggressive_rowclock_counting = cfg_is_on("lchip_kw_aggressive_rowclock_counting", true);
    return *s_kw_aggressive_rowclock_counting;
}

template <class TABLE>
bool kw_add(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab,
            TABLE& table) {
    if (is_edge_lab) LCHIP_INTERNAL_ERROR("Do not expect KW to have edge labs!");
    // Without aggressive counting a KW LAB is counted as a normal VK LAB, line limit included.
    if (!kw_aggressive_rowclock_counting()) return vk_add(data, dedicated, false, table);
    const std::vector<CLOCK_USE>& uses = collect_clock_uses(data, dedicated, table);
    add_partitions(dedicated, table);
    // One rowclock per distinct clock whatever the number of data uses: 11 uses of one clock cost
    // 1 here but 2 under vk_add() at 5 uses per line. No line limit applies, so the answer is
    // always true.
    for (const CLOCK_USE& use : uses) raise_usage(table, use.clock, 1);
    return true;
}

template <class TABLE>
void kw_remove(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab,
               TABLE& table) {
    if (is_edge_lab) LCHIP_INTERNAL_ERROR("Do not expect KW to have edge labs!");
    if (!kw_aggressive_rowclock_counting()) return vk_remove(data, dedicated, false, table);
    const std::vector<CLOCK_USE>& uses = collect_clock_uses(data, dedicated, table);
    remove_partitions(dedicated, table);
    for (const CLOCK_USE& use : uses) lower_usage(table, use.clock, 1);
}

}  // namespace

// The one VK rule object of the process, built on first use. Counters keep only a pointer to it,
// so copies of a counter share the rule.
const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK& LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK::instance() {
    static const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK rule;
    return rule;
}

bool LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK::add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                 const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                 bool is_edge_lab,
                                                                 COUNTER::CLOCK_IDS_USAGE& usage) const {
    DIRECT_TABLE table(usage);
    return vk_add(data, dedicated, is_edge_lab, table);
}

void LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK::remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                    const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                    bool is_edge_lab,
                                                                    COUNTER::CLOCK_IDS_USAGE& usage) const {
    DIRECT_TABLE table(usage);
    vk_remove(data, dedicated, is_edge_lab, table);
}

// Works on the overlay, so the base table is untouched until apply_to(). The counter's own commits
// and questions use this form.
bool LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK::add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                 const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                 bool is_edge_lab, COUNTER::USAGE_DELTA& usage) const {
    return vk_add(data, dedicated, is_edge_lab, usage);
}

void LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK::remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                    const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                    bool is_edge_lab,
                                                                    COUNTER::USAGE_DELTA& usage) const {
    vk_remove(data, dedicated, is_edge_lab, usage);
}

// Chosen by init() for the families KW28, KW29 and KW65.
const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW& LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW::instance() {
    static const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW rule;
    return rule;
}

bool LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW::add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                 const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                 bool is_edge_lab,
                                                                 COUNTER::CLOCK_IDS_USAGE& usage) const {
    DIRECT_TABLE table(usage);
    return kw_add(data, dedicated, is_edge_lab, table);
}

void LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW::remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                    const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                    bool is_edge_lab,
                                                                    COUNTER::CLOCK_IDS_USAGE& usage) const {
    DIRECT_TABLE table(usage);
    kw_remove(data, dedicated, is_edge_lab, table);
}

bool LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW::add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                 const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                 bool is_edge_lab, COUNTER::USAGE_DELTA& usage) const {
    return kw_add(data, dedicated, is_edge_lab, usage);
}

void LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW::remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                    const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                    bool is_edge_lab,
                                                                    COUNTER::USAGE_DELTA& usage) const {
    kw_remove(data, dedicated, is_edge_lab, usage);
}

// ---------------------------------------------------------------------------
// Copy, move and destruction
// ---------------------------------------------------------------------------

COUNTER::LCHIP_CLOCK_REGION_PLACEMENT_COUNTER() = default;
// The overlays need no care in a copy or a move: each commit or question calls begin() on them
// before reading.
COUNTER::LCHIP_CLOCK_REGION_PLACEMENT_COUNTER(const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER&) = default;
COUNTER::LCHIP_CLOCK_REGION_PLACEMENT_COUNTER(LCHIP_CLOCK_REGION_PLACEMENT_COUNTER&&) noexcept = default;
COUNTER& COUNTER::operator=(const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER&) = default;
COUNTER& COUNTER::operator=(LCHIP_CLOCK_REGION_PLACEMENT_COUNTER&&) noexcept = default;
COUNTER::~LCHIP_CLOCK_REGION_PLACEMENT_COUNTER() = default;

// ---------------------------------------------------------------------------
// Locations and region records
// ---------------------------------------------------------------------------

short COUNTER::region_id_of(int x, int y) const {
    // A negative id means a location outside every clock region and is passed on to the caller;
    // only an id past the records is an error, as when the lookup and the records differ in size.
    const short region = m_location_to_clock_region.get_clock_region(x, y);
    if (region >= static_cast<int>(m_clock_region_data.size()))
        LCHIP_INTERNAL_ERROR("region_id < m_clock_region_data.size()");
    return region;
}

bool COUNTER::edge_lab_flag(int x, int y) const {
    // Without the test of x, a location past the right end would read a flag of the next row. The
    // flags lie row by row: with width 10, (3, 2) is entry 23.
    if (x < 0 || y < 0 || x >= m_edge_labs_width) return false;
    const size_t index = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(m_edge_labs_width);
    return index < m_edge_labs.size() && m_edge_labs[index];
}

// For callers that name a region by id: unlike in region_id_of(), a negative id is an error here,
// since no record stands behind it.
size_t COUNTER::region_record_index(int region) const {
    if (region < 0 || region >= static_cast<int>(m_clock_region_data.size()))
        LCHIP_INTERNAL_ERROR("region_id < m_clock_region_data.size()");
    return static_cast<size_t>(region);
}

const COUNTER::CLOCK_REGION_PLACEMENT_COUNT& COUNTER::region_record(int region) const {
    return m_clock_region_data[region_record_index(region)];
}

// Locations outside every region share one record, m_outside_region_data, with its own count and
// capacity, so callers need no special case for them.
COUNTER::CLOCK_REGION_PLACEMENT_COUNT& COUNTER::get_clock_region(int x, int y) {
    const short region = region_id_of(x, y);
    return region < 0 ? m_outside_region_data : m_clock_region_data[region];
}

const COUNTER::CLOCK_REGION_PLACEMENT_COUNT& COUNTER::get_clock_region(int x, int y) const {
    const short region = region_id_of(x, y);
    return region < 0 ? m_outside_region_data : m_clock_region_data[region];
}

const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE& COUNTER::rule() const {
    if (m_rule == nullptr) LCHIP_INTERNAL_ERROR("counting rule is not chosen before init");
    return *m_rule;
}

// ---------------------------------------------------------------------------
// Region set-up and freeze
// ---------------------------------------------------------------------------

void COUNTER::set_clock_region_mapping(const CUT_DEV_CLOCK_REGION_LOOKUP& lookup) {
    // Sizes one record per region and one counter per global signal in each table. init() must
    // have numbered the signals first, because a clock id beyond the table is an internal error
    // later. Resizing keeps existing records, so a second mapping leaves their counts and
    // capacities in place.
    m_location_to_clock_region = lookup;
    m_clock_region_data.resize(std::max<short>(m_location_to_clock_region.num_clock_region_ids(), 0));
    const size_t num_signals = static_cast<size_t>(get_num_global_signals());
    // Partition counts are kept only when init() recorded RAM inputs of partial-reconfiguration
    // partitions; otherwise partition_counts is not sized here and must not be indexed.
    const bool track = m_partition_id_of_iterm.size() != 0;
    auto size_table = [&](CLOCK_IDS_USAGE& table, bool tracking) {
        table.track_partitions = tracking;
        table.clock_ids_rowclk_usage.resize(num_signals);
        if (tracking) table.partition_counts.resize(num_signals);
    };
    for (CLOCK_REGION_PLACEMENT_COUNT& record : m_clock_region_data) {
        size_table(record.all_usage, track);
        size_table(record.locked_usage, track);
    }
    // The outside record keeps its own tracking flag; only its tables are brought to size.
    size_table(m_outside_region_data.all_usage, m_outside_region_data.all_usage.track_partitions);
    size_table(m_outside_region_data.locked_usage, m_outside_region_data.locked_usage.track_partitions);
    m_scratch.size_for(static_cast<int>(num_signals));
    m_locked_scratch.size_for(static_cast<int>(num_signals));
    lchip_debug("LCHIP_CRC::set_clock_region_mapping() %zu regions", m_clock_region_data.size());
}

void COUNTER::set_clock_region_capacity(int capacity, short region, bool exact) {
    // With the default cap of 100, a capacity of 120 is stored as 100, or as 120 when exact is
    // set.
    if (!exact && capacity > l_lchip_crc_ini.lchip_rowclock_region_max_capacity)
        capacity = l_lchip_crc_ini.lchip_rowclock_region_max_capacity;
    if (capacity < 0) LCHIP_INTERNAL_ERROR("capacity >= 0");
    m_clock_region_data[region_record_index(region)].capacity = capacity;
}

// The flags decide how many rowclocks a LAB costs, so they should not change while LABs are
// committed: at 5 data uses per line, 6 uses cost 2 rowclocks in an edge LAB and 1 in a normal
// one, and uncommit() works the need out again.
void COUNTER::set_edge_labs(const std::vector<bool>& edge_labs, int width) {
    m_edge_labs = edge_labs;
    m_edge_labs_width = width;
}

// Writes the reports that the settings ask for, then charges the readback clock. That last step
// commits to every region, so the mapping, the edge flags and the rule must be in place; coming
// last, it is not part of the dumped placement.
void COUNTER::freeze() {
    m_frozen = true;
    if (l_lchip_crc_ini.lchip_crc_print_atom_netlist_verbose) print_atom_netlist_verbose();
    if (l_lchip_crc_ini.lchip_print_global_signal_summary_over_atom_distribution)
        print_global_signal_summary_over_atom_distribution();
    if (l_lchip_crc_ini.lchip_dump_rowclock_files_on_init) {
        const int number = s_init_dump_number;
        lchip_debug("LCHIP_CRC::lchip_dump_rowclock_files_on_init(%d)", number);
        dump_placement_to_file("lchip_rowclock_init_placement_" + std::to_string(number) + ".txt", false);
        dump_atom_netlist_to_file("lchip_rowclock_init_atom_netlist_" + std::to_string(number) + ".txt");
        ++s_init_dump_number;
    }
    reserve_emulation_clocks();
}

// ---------------------------------------------------------------------------
// Adding and removing a LAB's signals
// ---------------------------------------------------------------------------

bool COUNTER::add_clock_ids(CLOCK_REGION_PLACEMENT_COUNT& region, const DATA_CLOCK_IDS& data,
                            const DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab, bool lock) const {
    // Both overlays are computed before either table changes, so a refusal or an
    // internal error leaves the region exactly as it was.
    m_scratch.begin(region.all_usage);
    // The answer depends on the lists, the edge flag and the settings, not on what the region
    // holds, so only the LAB itself can be refused here. Capacity is not tested.
    if (!rule().add_clock_ids(data, dedicated, is_edge_lab, m_scratch)) return false;
    if (lock) {
        m_locked_scratch.begin(region.locked_usage);
        // The result can be dropped: the same lists have just passed for all_usage, and the table
        // does not influence the answer.
        rule().add_clock_ids(data, dedicated, is_edge_lab, m_locked_scratch);
    }
    // Keeps the running count in step with all_usage, so that questions need not sum the table;
    // the change has to be read before apply_to().
    region.count += m_scratch.count_change();
    m_scratch.apply_to(region.all_usage);
    if (lock) m_locked_scratch.apply_to(region.locked_usage);
    return true;
}

// Undoes add_clock_ids() for the same lists and edge flag. Both overlays are again complete before
// a table changes, so an error leaves the region intact.
void COUNTER::remove_clock_ids(CLOCK_REGION_PLACEMENT_COUNT& region, const DATA_CLOCK_IDS& data,
                               const DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab, bool lock) const {
    m_scratch.begin(region.all_usage);
    rule().remove_clock_ids(data, dedicated, is_edge_lab, m_scratch);
    if (lock) {
        // A locked LAB is in both tables, so lock must be the same at removal as at the commit.
        m_locked_scratch.begin(region.locked_usage);
        rule().remove_clock_ids(data, dedicated, is_edge_lab, m_locked_scratch);
    }
    region.count += m_scratch.count_change();
    m_scratch.apply_to(region.all_usage);
    if (lock) m_locked_scratch.apply_to(region.locked_usage);
}

namespace {
std::string data_list_text(const COUNTER::DATA_CLOCK_IDS& data) {
    std::string text;
    for (int clock : data) text += " " + std::to_string(clock);
    return text;
}

std::string dedicated_list_text(const COUNTER::DEDICATED_CLOCK_IDS& dedicated) {
    std::string text;
    for (const auto& pair : dedicated) text += " " + std::to_string(pair.first);
    return text;
}
}  // namespace

void COUNTER::log_lists(const DATA_CLOCK_IDS& data, const DEDICATED_CLOCK_IDS& dedicated) const {
    lchip_debug("LCHIP_CRC::      Data: {%s }", data_list_text(data).c_str());
    lchip_debug("LCHIP_CRC::      Dedicated: {%s }", dedicated_list_text(dedicated).c_str());
}

// Asks whether one more LAB at (x, y) would be legal, without changing the region. Two things can
// refuse it: the LAB's own lines, judged by the rule, and the region's capacity, judged on the new
// count. Although const, it writes m_scratch, which commits and other questions use as well, so
// calls on one counter must not overlap.
bool COUNTER::can_commit(const DATA_CLOCK_IDS& data, const DEDICATED_CLOCK_IDS& dedicated, int x, int y, int* count,
                         int* capacity, bool report) const {
    const short region_id = region_id_of(x, y);
    const CLOCK_REGION_PLACEMENT_COUNT& region = region_id < 0 ? m_outside_region_data : m_clock_region_data[region_id];
    if (m_debug)
        lchip_debug("LCHIP_CRC::can_commit(%d,%d), %zu data signals and %zu dedicated signals to region %d. count=%d / "
                "capacity=%d",
                x, y, data.size(), dedicated.size(), static_cast<int>(region_id), region.count, region.capacity);
    // Set before the rule runs, so that after a refusal for LAB lines the caller sees the present
    // count and not a new one.
    if (count) *count = region.count;
    if (capacity) *capacity = region.capacity;
    m_scratch.begin(region.all_usage);
    if (!rule().add_clock_ids(data, dedicated, edge_lab_flag(x, y), m_scratch)) {
        if (m_debug || report) {
            lchip_debug("LCHIP_CRC::   can_commit(%d,%d) causes LL overusage", x, y);
            log_lists(data, dedicated);
            lchip_debug("LCHIP_CRC::      REGION: %d", static_cast<int>(region_id));
            lchip_debug("LCHIP_CRC::      ORIGINAL REGION:");
            // The print needs a region id with a bounding box, which the outside record lacks.
            if (region_id >= 0) print_clock_region_placement(region, region_id);
            lchip_debug("LCHIP_CRC::      END ORIGINAL REGION");
        }
        return false;
    }
    // From here on the reported count is the one a commit would give, even when it does not fit:
    // count 5 with 2 more rowclocks gives 7, which a capacity of 6 refuses and 7 accepts.
    const int new_count = region.count + m_scratch.count_change();
    if (count) *count = new_count;
    const bool fits = region.capacity >= new_count;
    if (!fits && (m_debug || report)) {
        lchip_debug("LCHIP_CRC::   can_commit(%d,%d) causes ROWCLK overusage. new count=%d / capacity=%d", x, y, new_count,
                region.capacity);
        log_lists(data, dedicated);
        lchip_debug("LCHIP_CRC::      ORIGINAL REGION:");
        if (region_id >= 0) print_clock_region_placement(region, region_id);
        lchip_debug("LCHIP_CRC::      END ORIGINAL REGION");
        lchip_debug("LCHIP_CRC::      NEW REGION:");
        if (region_id >= 0) {
            // Builds the would-be region in a copy, as the real record must not change in a
            // question.
            CLOCK_REGION_PLACEMENT_COUNT changed = region;
            m_scratch.apply_to(changed.all_usage);
            changed.count = new_count;
            print_clock_region_placement(changed, region_id);
        }
        lchip_debug("LCHIP_CRC::      END NEW REGION");
    } else if (fits && m_debug) {
        lchip_debug("LCHIP_CRC::   can_commit(%d,%d) is legal! new count=%d / capacity=%d", x, y, new_count,
                region.capacity);
    }
    return fits;
}

// Asks whether a LAB at (x, y) can swap its old signals for new ones. Both steps go onto one
// overlay, so a rowclock freed by the old lists can be taken by the new ones: at count 6 and
// capacity 6, minus 1 and plus 1 still fits.
bool COUNTER::can_commit(const DATA_CLOCK_IDS& old_data, const DEDICATED_CLOCK_IDS& old_dedicated,
                         const DATA_CLOCK_IDS& new_data, const DEDICATED_CLOCK_IDS& new_dedicated, int x, int y,
                         int* count, int* capacity) const {
    const CLOCK_REGION_PLACEMENT_COUNT& region = get_clock_region(x, y);
    const bool is_edge_lab = edge_lab_flag(x, y);
    if (count) *count = region.count;
    if (capacity) *capacity = region.capacity;
    m_scratch.begin(region.all_usage);
    // The old lists must be committed in this region, or lower_usage() may find a counter at 0.
    rule().remove_clock_ids(old_data, old_dedicated, is_edge_lab, m_scratch);
    if (!rule().add_clock_ids(new_data, new_dedicated, is_edge_lab, m_scratch)) return false;
    const int new_count = region.count + m_scratch.count_change();
    if (count) *count = new_count;
    return region.capacity >= new_count;
}

// Asks about several LABs of one region together; entry i of each vector belongs to the same LAB.
// Capacity is compared once, after the last LAB, so the count may pass it in between, while a LAB
// that breaks its line limit ends the question at once.
bool COUNTER::can_commit(const std::vector<DATA_CLOCK_IDS>& remove_ll_leim_clock_ids,
                         const std::vector<DEDICATED_CLOCK_IDS>& remove_dedicated_clock_ids,
                         const std::vector<DATA_CLOCK_IDS>& add_ll_leim_clock_ids,
                         const std::vector<DEDICATED_CLOCK_IDS>& add_dedicated_clock_ids,
                         const std::vector<bool>& is_edge_lab, int region_id) const {
    LCHIP_REQUIRE(remove_ll_leim_clock_ids.size() == remove_dedicated_clock_ids.size());
    LCHIP_REQUIRE(remove_dedicated_clock_ids.size() == add_ll_leim_clock_ids.size());
    LCHIP_REQUIRE(add_ll_leim_clock_ids.size() == add_dedicated_clock_ids.size());
    LCHIP_REQUIRE(add_dedicated_clock_ids.size() == is_edge_lab.size());
    const CLOCK_REGION_PLACEMENT_COUNT& region = region_record(region_id);
    m_scratch.begin(region.all_usage);
    for (size_t i = 0; i < is_edge_lab.size(); ++i) {
        rule().remove_clock_ids(remove_ll_leim_clock_ids[i], remove_dedicated_clock_ids[i], is_edge_lab[i], m_scratch);
        if (!rule().add_clock_ids(add_ll_leim_clock_ids[i], add_dedicated_clock_ids[i], is_edge_lab[i], m_scratch))
            return false;
    }
    return region.capacity >= region.count + m_scratch.count_change();
}

// Adds a LAB to its region and returns false only when the rule refuses it, leaving the region as
// it was. A count above capacity is accepted: callers that must stay within it ask can_commit()
// first, and is_region_legal() tells afterwards. With lock the LAB enters locked_usage too.
bool COUNTER::commit(const DATA_CLOCK_IDS& data, const DEDICATED_CLOCK_IDS& dedicated, int x, int y, int* count,
                     int* capacity, bool lock, bool report) {
    const short region_id = region_id_of(x, y);
    CLOCK_REGION_PLACEMENT_COUNT& region = region_id < 0 ? m_outside_region_data : m_clock_region_data[region_id];
    if (m_debug || report)
        lchip_debug("LCHIP_CRC::commit(%d,%d), %zu data signals and %zu dedicated signals to region %hd. count=%d / "
                "capacity=%d",
                x, y, data.size(), dedicated.size(), region_id, region.count, region.capacity);
    if (capacity) *capacity = region.capacity;
    const bool accepted = add_clock_ids(region, data, dedicated, edge_lab_flag(x, y), lock);
    if (accepted && m_debug) {
        lchip_debug("LCHIP_CRC::   commit(%d,%d) finished! new count=%d / capacity=%d", x, y, region.count,
                region.capacity);
    } else if (!accepted && (m_debug || report)) {
        lchip_debug("LCHIP_CRC::   commit(%d,%d) causes LL overusage, reverted the commit", x, y);
        log_lists(data, dedicated);
    }
    if (count) *count = region.count;
    return accepted;
}

// Takes out a LAB that commit() accepted. The location, both lists and lock have to match that
// call, because no record of single LABs is kept; a refused LAB must not be passed here.
void COUNTER::uncommit(const DATA_CLOCK_IDS& data, const DEDICATED_CLOCK_IDS& dedicated, int x, int y, int* count,
                       int* capacity, bool lock) {
    const short region_id = region_id_of(x, y);
    CLOCK_REGION_PLACEMENT_COUNT& region = region_id < 0 ? m_outside_region_data : m_clock_region_data[region_id];
    if (m_debug)
        lchip_debug("LCHIP_CRC::uncommit(%d,%d), %zu data signals and %zu dedicated signals from region %d. count=%d / "
                "capacity=%d",
                x, y, data.size(), dedicated.size(), static_cast<int>(region_id), region.count, region.capacity);
    if (capacity) *capacity = region.capacity;
    remove_clock_ids(region, data, dedicated, edge_lab_flag(x, y), lock);
    if (m_debug)
        lchip_debug("LCHIP_CRC::   uncommit(%d,%d) finished! new count=%d / capacity=%d", x, y, region.count,
                region.capacity);
    if (count) *count = region.count;
}

// Empties the clock regions and returns the capacity taken from them by reserve_capacity(), then
// charges the readback clock again. Capacity taken by reserve_delayed_rowclock() stays reserved,
// since those gids have their own restore call.
void COUNTER::uncommit_all() {
    if (m_debug) lchip_debug("LCHIP_CRC::uncommit_all");
    auto clear_table = [](CLOCK_IDS_USAGE& table) {
        // Zeroes the counters and keeps their number, so the tables still match the global
        // signals.
        std::fill(table.clock_ids_rowclk_usage.begin(), table.clock_ids_rowclk_usage.end(), CLOCK_ID_COUNT_INFO());
        // Partition uses go too: a live entry left behind would still cost a
        // rowclock in the count formula while the stored count says 0.
        for (auto& counts : table.partition_counts) counts.clear();
    };
    for (CLOCK_REGION_PLACEMENT_COUNT& region : m_clock_region_data) {
        clear_table(region.all_usage);
        clear_table(region.locked_usage);
        // The count must fall with the tables, as later commits only add their change to it.
        region.count = 0;
    }
    // A region dropped by a later mapping has nothing to give back.
    for (short region : m_reserved_capacity_region_ids)
        if (region < static_cast<int>(m_clock_region_data.size())) ++m_clock_region_data[region].capacity;
    m_reserved_capacity_region_ids.clear();
    m_precounted_atoms_for_bbic.clear();
    reserve_emulation_clocks();
}

// ---------------------------------------------------------------------------
// Reservations
// ---------------------------------------------------------------------------

int COUNTER::reserve_capacity(int x, int y) {
    // Takes one rowclock of capacity away and returns what is left; the count is not changed. Each
    // call adds an entry to the list, so a clock region reserved twice goes from 6 to 4 and gets
    // both back in uncommit_all().
    const short region_id = region_id_of(x, y);
    CLOCK_REGION_PLACEMENT_COUNT& region = region_id < 0 ? m_outside_region_data : m_clock_region_data[region_id];
    if (region.capacity - 1 < 0) LCHIP_INTERNAL_ERROR("capacity >= 0");
    m_reserved_capacity_region_ids.push_back(region_id);
    return --region.capacity;
}

// Takes one rowclock of capacity for a gid, once per gid: a repeated call does nothing. The gid is
// recorded only after all checks, so a recorded gid means that exactly one unit was taken.
void COUNTER::reserve_delayed_rowclock(unsigned gid, const DYGR_ROUTE_INFO* route_info) {
    if (m_delayed_rowclock_gids.find(gid) != m_delayed_rowclock_gids.end()) return;
    const short region_id = m_location_to_clock_region.get_clock_region(gid, route_info);
    if (region_id < 0) LCHIP_INTERNAL_ERROR("id >= 0");
    CLOCK_REGION_PLACEMENT_COUNT& region = m_clock_region_data[region_record_index(region_id)];
    if (region.capacity - 1 < 0) LCHIP_INTERNAL_ERROR("capacity >= 0");
    m_delayed_rowclock_gids.insert(gid);
    --region.capacity;
}

// Gives the unit back and forgets the gid; a gid that holds none is ignored. The region is looked
// up again, so route_info has to lead to the same region as at the reservation.
void COUNTER::restore_delayed_rowclock(unsigned gid, const DYGR_ROUTE_INFO* route_info) {
    if (m_delayed_rowclock_gids.find(gid) == m_delayed_rowclock_gids.end()) return;
    const short region_id = m_location_to_clock_region.get_clock_region(gid, route_info);
    if (region_id < 0) LCHIP_INTERNAL_ERROR("id >= 0");
    CLOCK_REGION_PLACEMENT_COUNT& region = m_clock_region_data[region_record_index(region_id)];
    m_delayed_rowclock_gids.erase(gid);
    ++region.capacity;
}

// Charges the emulation readback clock to every region as a locked, dedicated use, so that its
// rowclock is already counted when LABs are placed. A netlist without such a source leaves the
// regions alone.
void COUNTER::reserve_emulation_clocks() {
    const auto sources = LCHIP_EMULATION_READBACK_CLOCKING::get_sources(m_netlist);
    if (sources.size() == 0) return;
    if (sources.size() > 1) LCHIP_INTERNAL_ERROR("Only one emulation readback clock source is expected, not per-sector");
    const std::optional<int> clock = get_global_signal_id_for_oterm(*sources.begin());
    if (!clock) LCHIP_INTERNAL_ERROR("Readback clock must be global");
    const DEDICATED_CLOCK_IDS dedicated{{*clock, -1}};
    const DATA_CLOCK_IDS no_data;
    for (short region = 0; region < m_location_to_clock_region.num_clock_region_ids(); ++region) {
        int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
        m_location_to_clock_region.get_clock_region_size(region, &xmin, &ymin, &xmax, &ymax);
        // The middle of row ymin stands for the region: x from 0 to 9 gives 4. The result can be
        // dropped, since a dedicated use without data takes no LAB line and passes both rules.
        commit(no_data, dedicated, (xmin + xmax) / 2, ymin, nullptr, nullptr, true, false);
    }
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

int COUNTER::get_count(int x, int y) const { return get_clock_region(x, y).count; }

int COUNTER::get_capacity(int x, int y) const { return get_clock_region(x, y).capacity; }

std::pair<int, int> COUNTER::get_count_and_capacity(int x, int y) const {
    const CLOCK_REGION_PLACEMENT_COUNT& region = get_clock_region(x, y);
    return {region.count, region.capacity};
}

std::pair<int, int> COUNTER::get_count_and_capacity(short region_id) const {
    if (region_id < 0) throw std::out_of_range("invalid vector subscript");
    const CLOCK_REGION_PLACEMENT_COUNT& region = m_clock_region_data.at(region_id);
    return {region.count, region.capacity};
}

// Worked out from the locked table at each call; unlike the count of all LABs, no running total is
// kept for it.
int COUNTER::get_locked_count(int x, int y) const { return get_clock_region(x, y).locked_usage.get_rowclk_count(); }

bool COUNTER::is_clock_locked(int x, int y, int clock) const {
    const CLOCK_IDS_USAGE& locked = get_clock_region(x, y).locked_usage;
    // A clock id outside the table is answered with false rather than an error.
    if (clock < 0 || clock >= static_cast<int>(locked.clock_ids_rowclk_usage.size())) return false;
    const CLOCK_ID_COUNT_INFO& info = locked.clock_ids_rowclk_usage[clock];
    return info.num_usage_of_1_rowclk > 0 || info.num_usage_of_2_rowclk > 0;
}

bool COUNTER::is_region_legal(int region_id) const {
    const CLOCK_REGION_PLACEMENT_COUNT& region = region_record(region_id);
    // Can be false after commit(), which does not test capacity, or after a reservation has
    // lowered the capacity under the count.
    return region.capacity >= region.count;
}

bool COUNTER::is_edge_lab(int x, int y) const { return edge_lab_flag(x, y); }

int COUNTER::get_signal_count_in_rowclock_region(int region_id, int clock_id) const {
    LCHIP_REQUIRE(clock_id < get_num_global_signals());
    LCHIP_REQUIRE(region_id < m_location_to_clock_region.num_clock_region_ids());
    const CLOCK_IDS_USAGE& usage = region_record(region_id).all_usage;
    if (clock_id < 0 || clock_id >= static_cast<int>(usage.clock_ids_rowclk_usage.size()))
        LCHIP_INTERNAL_ERROR("clock_id < get_num_global_signals()");
    // This is the number of LABs that take one rowclock for the clock; LABs that take two are in
    // the other counter and are not included.
    return usage.clock_ids_rowclk_usage[clock_id].num_usage_of_1_rowclk;
}

std::vector<int> COUNTER::get_signal_counts_in_rowclock_region(int region_id) const {
    std::vector<int> counts;
    get_signal_counts_in_rowclock_region(region_id, counts);
    return counts;
}

void COUNTER::get_signal_counts_in_rowclock_region(int region_id, std::vector<int>& out) const {
    LCHIP_REQUIRE(region_id < m_location_to_clock_region.num_clock_region_ids());
    const CLOCK_IDS_USAGE& usage = region_record(region_id).all_usage;
    out.assign(static_cast<size_t>(get_num_global_signals()), 0);
    // Signals numbered after the mapping have no counter yet and stay 0.
    const size_t n = std::min(out.size(), usage.clock_ids_rowclk_usage.size());
    for (size_t c = 0; c < n; ++c) out[c] = usage.clock_ids_rowclk_usage[c].num_usage_of_1_rowclk;
}

// Lists the oterm of a clock once per rowclock it needs, so a clock with a need of 2 appears twice
// and an unused one not at all.
std::vector<const CDB_ATOM_OTERM*> COUNTER::get_global_oterms(int region_id) const {
    const CLOCK_REGION_PLACEMENT_COUNT& region = region_record(region_id);
    std::vector<const CDB_ATOM_OTERM*> oterms;
    oterms.reserve(static_cast<size_t>(std::max(region.count, 0)));
    for (size_t c = 0; c < region.all_usage.clock_ids_rowclk_usage.size(); ++c) {
        const int need = region.all_usage.get_rowclk_count_of_clock(static_cast<int>(c));
        for (int i = 0; i < need; ++i) oterms.push_back(m_global_oterms.at(c));
    }
    return oterms;
}

std::optional<int> COUNTER::get_global_signal_id_for_oterm(const CDB_ATOM_OTERM* oterm) const {
    auto it = m_clock_id_of_oterm.find(oterm);
    if (it == m_clock_id_of_oterm.end()) return std::nullopt;
    return it->second;
}

const CDB_ATOM_OTERM* COUNTER::get_global_oterm_for_signal_id(int id) const {
    if (id < 0) throw std::out_of_range("invalid vector subscript");
    return m_global_oterms.at(static_cast<size_t>(id));
}

bool COUNTER::is_atom_precounted_for_bbic(const CDB_ATOM_NODE* atom) const {
    return m_precounted_atoms_for_bbic.find(atom) != m_precounted_atoms_for_bbic.end();
}

// ---------------------------------------------------------------------------
// Global-signal numbering and clock ids of atoms
// ---------------------------------------------------------------------------

namespace {

// Hipi-marked register chains longer than this are taken as a cycle.
constexpr int MAX_HIPI_CHAIN = 1 << 16;

bool is_depop_ff_candidate(const CDB_ATOM_NODE* node) { return LUTIL_ATOM::is_depop_ff_candidate(node); }
bool is_lut_or_lab_cell(const CDB_ATOM_NODE* node) { return node->is_lut_cell() || node->is_lab_cell(); }

std::string oterm_name(const CDB_ATOM_OTERM* oterm) {
    return oterm->get_instance_name() + "|" + oterm->get_port_name().c_str();
}

// init() calls this before it changes the counter, so a value outside the enum stops there.
const char* mode_name(COUNTER::LEIM_HIPI_WORKAROUND_MODE mode) {
    switch (mode) {
        case COUNTER::OFF: return "OFF";
        case COUNTER::COUNT_HIPI_SIGNALS_IN_SINK: return "COUNT_HIPI_SIGNALS_IN_SINK";
        case COUNTER::COUNT_HIPI_SIGNALS_IN_DRIVER_AND_SINK: return "COUNT_HIPI_SIGNALS_IN_DRIVER_AND_SINK";
    }
    LCHIP_INTERNAL_ERROR("false");
}

// The source of a global signal seen through hipi-marked registers (their port-20
// inputs); null when a register of the chain has no such input or it has no source.
const CDB_ATOM_OTERM* source_through_hipi_registers(const CDB_ATOM_OTERM* source) {
    // A term fed through two marked registers thus gets the signal that enters the first one. The
    // hop count is there for chains that loop back: 65536 registers pass, one more is an error.
    for (int hops = 0; source != nullptr && CUT_ATOM_UTIL::is_hipi_marked_reg(source->get_my_node()); ++hops) {
        if (hops == MAX_HIPI_CHAIN) LCHIP_INTERNAL_ERROR("hipi-marked register chain does not end");
        const CDB_ATOM_ITERM* input = source->get_my_node()->get_input_term_by_type(DB_PORT_DATA_IN, 0);
        source = input == nullptr ? nullptr : input->get_source(CDB_TRAVERSE_LEAVES);
    }
    return source;
}

// Whether a data input of a LUT counts twice, and why.
std::pair<bool, const char*> duplicated_fanout(const CDB_ATOM_NODE* atom, const CDB_ATOM_ITERM* term) {
    if (!is_lut_or_lab_cell(atom)) return {false, "A2C Constraint"};
    const A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
    if (a2c != nullptr && a2c->atom_has_a2c_constraints(atom)) {
        // A mode given by the constraint comes before the atom's own ports; without one, or when a
        // six-input mode has no single mapped port, the port count below decides.
        const ZSYM lut_mode = a2c->get_atom_metadata(atom, lchip_lut_mode_symbol());
        if (!lut_mode.is_null()) {
            // Texts are compared instead of symbols, so the namespaces of the two symbols play no
            // part.
            if (lut_mode.str() != lchip_lut6_symbol().str()) return {false, "A2C Constraint"};
            const std::vector<ZSYM>& ports = a2c->get_atom_mapping(term);
            if (ports.size() == 1) {
                const std::string& port = ports.front().str();
                const bool leim = port == lchip_leimc0_symbol().str() || port == lchip_leimc1_symbol().str() ||
                                  port == lchip_leimd0_symbol().str() || port == lchip_leimd1_symbol().str();
                return {leim, "A2C Constraint"};
            }
        }
    }
    const int inputs = atom->traits().num_lut_inputs;
    const CDB_ATOM_ITERM* input_f = LUTIL_ATOM::get_input_term_by_type(atom, DB_PORT_LUT_DATA_F);
    // An F input in use makes the cell count as six-input even when its number of inputs is lower.
    // Doubling matters for lines: three such inputs on one clock are 6 uses, hence 2 lines at 5
    // per line.
    const bool six_input_lut =
        atom->is_lut_cell() && !atom->is_lab_cell() && inputs <= 6 &&
        (inputs == 6 || (input_f != nullptr && input_f->is_connected(false)));
    return {six_input_lut && !l_lchip_crc_ini.lchip_treat_6lut_as_fanout_one, "Atom Logical Port Counting"};
}

}  // namespace

// Numbers a source on first sight. The id is the present number of signals and so also the
// source's position in m_global_oterms, which keeps the map and the vector inverse to each other;
// ids run from 0 without gaps.
void COUNTER::add_global_signal(const CDB_ATOM_OTERM* source) {
    if (m_clock_id_of_oterm.find(source) != m_clock_id_of_oterm.end()) return;
    const int id = get_num_global_signals();
    if (m_debug)
        lchip_debug("LCHIP_CRC::add_global_signal() CLOCK_ID %d: oterm \"%s\"", id, oterm_name(source).c_str());
    m_clock_id_of_oterm.insert({source, id});
    m_global_oterms.push_back(source);
}

// Prepares the counter: settings, rule, signal numbers, then partition ids. It comes before
// set_clock_region_mapping(), which sizes its tables from the signals and partitions found here. A
// null netlist adds no signals but still gets a rule.
void COUNTER::init(CDB_ATOM_NETLIST* netlist, DEV_FAMILY_ENUM family, LEIM_HIPI_WORKAROUND_MODE mode) {
    lchip_crc_load_ini();
    const char* name_of_mode = mode_name(mode);
    if (m_debug) lchip_debug("LCHIP_CRC:init() with CDB_ATOM_NETLIST*=%p", static_cast<const void*>(netlist));
    m_netlist = netlist;
    m_veskar_style_clocking = DEV_FAMILY_MANAGER::test_trait_of(family, DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING);
    if (family == DEV_FAMILY_KW28 || family == DEV_FAMILY_KW29 || family == DEV_FAMILY_KW65)
        m_rule = &LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW::instance();
    else
        m_rule = &LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK::instance();
    if (netlist != nullptr) {
        for (CDB_ATOM_NODE* atom : netlist->nodes(CDB_TRAVERSE_LEAVES)) {
            for (const CDB_ATOM_ITERM* term : atom->iterms()) {
                // append_clock_ids_of_terms() uses the same filter and the same walk through
                // registers, and relies on finding an id for each source it meets.
                if (!term->is_connected(false) || !term->is_global()) continue;
                const CDB_ATOM_OTERM* source = source_through_hipi_registers(term->get_source(CDB_TRAVERSE_LEAVES));
                if (source != nullptr) add_global_signal(source);
            }
        }
        LUTIL_ATOM::initialize_port_type_order_cache(netlist);
        // This is the one place that fills the partition map, so for families other than KW29
        // partitions are not tracked.
        if (family == DEV_FAMILY_KW29 && cfg_is_on("lchip_enable_kw_pr_m20k_placement_counter", true))
            record_partitions_of_ram_inputs();
    }
    m_leim_hipi_workaround_mode = mode;
    lchip_debug("LCHIP_CRC::init() Initialized with %d global signals, family=%s, m_veskar_style_clocking=%s, "
                "leim_hipi_workaround_mode=%s",
                get_num_global_signals(), dstr_get_debug_string(family).c_str(),
                m_veskar_style_clocking ? "true" : "false", name_of_mode);
}

// The partition of every global input of a RAM in a partial-reconfiguration
// partition below the top; a child inherits its parent's id unless it starts its own.
void COUNTER::record_partitions_of_ram_inputs() {
    const ZHD_DESIGN* design = lchip_flow_design();
    ZHD_PARTITION* top = design == nullptr ? nullptr : design->get_top_partition();
    if (top == nullptr || !ZHD_DESIGN_UTILS::has_pr_partition(design)) return;
    // A walk of the tree with its own stack; each entry carries the id that applies to the
    // partition. With top 0, a child 1 that starts its own id and a plain child 2 below it both
    // get 1; a plain child 3 of the top keeps 0 and is skipped.
    std::vector<std::pair<int, ZHD_PARTITION*>> stack{{top->get_id(), top}};
    while (!stack.empty()) {
        const auto [id, partition] = stack.back();
        stack.pop_back();
        for (ZHD_PARTITION* child : partition->children())
            stack.push_back({child->starts_own_partition_id() ? child->get_id() : id, child});
        // The test comes after the children are pushed, because a skipped partition can still have
        // children with ids of their own.
        if (id == top->get_id() || !lchip_has_modifiable_netlist(partition)) continue;
        for (const CDB_ATOM_NODE* atom : partition->get_netlist()->nodes(CDB_TRAVERSE_FLAT)) {
            if (!atom->is_ram()) continue;
            for (const CDB_ATOM_ITERM* term : atom->iterms())
                if (term->is_global()) m_partition_id_of_iterm.insert({term, id});
        }
    }
}

// Appends the clock ids of an atom's global inputs, one entry per use with duplicates kept,
// because the VK rule counts data uses. Nothing is cleared, so the lists of a whole LAB can be
// built atom by atom.
void COUNTER::append_clock_ids_of_terms(DATA_CLOCK_IDS& data, DEDICATED_CLOCK_IDS& dedicated,
                                        const CDB_ATOM_NODE* atom, bool verbose) const {
    for (const CDB_ATOM_ITERM* term : atom->iterms()) {
        const CDB_ATOM_OTERM* direct = term->is_connected(false) ? term->get_source(CDB_TRAVERSE_LEAVES) : nullptr;
        if (direct == nullptr || !term->is_global() || direct->get_my_node() == nullptr) {
            if (verbose)
                lchip_debug("LCHIP_CRC::   iterm: [%s]: skipped (unconnected or not global)",
                            term->get_port_name().c_str());
            continue;
        }
        const CDB_ATOM_OTERM* source = source_through_hipi_registers(direct);
        if (source == nullptr) LCHIP_INTERNAL_ERROR("hipi-marked register in a clock chain has no driven port-20 input");
        // init() numbered this source from the same terms; value() throws std::bad_optional_access
        // if the netlist has gained a source since.
        const int id = get_global_signal_id_for_oterm(source).value();
        // Without Veskar-style clocking every global input counts as dedicated and takes no LAB
        // line.
        if (m_veskar_style_clocking && lchip_crc_is_data_input(atom, term)) {
            data.push_back(id);
            const auto [twice, reason] = duplicated_fanout(atom, term);
            // The second entry stands for the doubled fanout, so vk_need() sees 2 uses.
            if (twice) data.push_back(id);
            if (verbose)
                lchip_debug("LCHIP_CRC::   iterm: [%s]: global DATA, driven by oterm %s (CLOCK_ID %d), "
                            "duplicated_fanout=%s, reason=%s",
                            term->get_port_name().c_str(), oterm_name(source).c_str(), id, twice ? "true" : "false",
                            reason);
        } else {
            // Stays -1 for cells other than RAM and for RAM inputs outside the recorded
            // partitions.
            int partition = -1;
            if (m_partition_id_of_iterm.size() != 0 && atom->is_ram()) {
                auto it = m_partition_id_of_iterm.find(term);
                if (it != m_partition_id_of_iterm.end()) partition = it->second;
            }
            dedicated.push_back({id, partition});
            if (verbose)
                lchip_debug("LCHIP_CRC::   iterm: [%s]: global DEDICATED, driven by oterm %s (CLOCK_ID %d)",
                            term->get_port_name().c_str(), oterm_name(source).c_str(), id);
        }
    }
}

// Adds what one atom costs to lists that may already hold other atoms. The workaround mode decides
// who pays for a depop flip-flop candidate: with OFF the flip-flop itself, with the sink mode the
// cells it feeds, with the driver-and-sink mode both.
void COUNTER::calculate_clock_ids_for_atom(DATA_CLOCK_IDS& data, DEDICATED_CLOCK_IDS& dedicated,
                                           const CDB_ATOM_NODE* atom, bool verbose) const {
    if (verbose)
        lchip_debug("LCHIP_CRC::calculate_clock_ids_for_atom(%d, %s)", static_cast<int>(atom->get_id()),
                    atom->get_hierarchical_name().c_str());
    const size_t data_before = data.size(), dedicated_before = dedicated.size();
    // A flip-flop that is itself a candidate does not pay for a candidate in front of it.
    const bool sink_of_candidates =
        (atom->is_lab_ff() && !is_depop_ff_candidate(atom)) || is_lut_or_lab_cell(atom);
    if (m_leim_hipi_workaround_mode != OFF && sink_of_candidates) {
        // The clock uses of a depop flip-flop candidate are charged to the cells it feeds.
        for (const CDB_ATOM_ITERM* term : atom->iterms()) {
            // Works per input term: a cell that the same flip-flop feeds through two inputs is
            // charged for it twice.
            const CDB_ATOM_OTERM* source = term->get_source(CDB_TRAVERSE_LEAVES);
            if (source != nullptr && is_depop_ff_candidate(source->get_my_node()))
                append_clock_ids_of_terms(data, dedicated, source->get_my_node(), verbose);
        }
    }
    if (m_leim_hipi_workaround_mode == COUNT_HIPI_SIGNALS_IN_SINK && is_depop_ff_candidate(atom)) {
        if (verbose) lchip_debug("LCHIP_CRC::   skipped due to is_depop_ff_candidate");
    } else {
        append_clock_ids_of_terms(data, dedicated, atom, verbose);
    }
    if (verbose)
        lchip_debug("LCHIP_CRC::   %zu DATA, %zu DEDICATED signals", data.size() - data_before,
                    dedicated.size() - dedicated_before);
}

std::pair<COUNTER::GLOBAL_SIGNAL_TYPE_ENUM, int> COUNTER::get_global_signal_id_for_iterm(
    const CDB_ATOM_ITERM* iterm) const {
    // Splits data from dedicated with the same test as append_clock_ids_of_terms(), but answers
    // {NONE, -1} for a null, unconnected, non-global or unnumbered input instead of raising an
    // error.
    if (iterm == nullptr || !iterm->is_connected(false) || !iterm->is_global()) return {NONE, -1};
    const CDB_ATOM_OTERM* source = iterm->get_source(CDB_TRAVERSE_LEAVES);
    if (source == nullptr || source->get_my_node() == nullptr) return {NONE, -1};
    const std::optional<int> id = get_global_signal_id_for_oterm(source);
    if (!id) return {NONE, -1};
    const bool data = m_veskar_style_clocking && lchip_crc_is_data_input(iterm->get_my_node(), iterm);
    return {data ? DATA : DEDICATED, *id};
}

// ---------------------------------------------------------------------------
// Dumps and prints
// ---------------------------------------------------------------------------

namespace {

constexpr int PROFILER_LEVEL = 0x7ffffeff;

void sort_clock_ids(COUNTER::DATA_CLOCK_IDS& data, COUNTER::DEDICATED_CLOCK_IDS& dedicated) {
    std::sort(data.begin(), data.end());
    std::sort(dedicated.begin(), dedicated.end());
}

// Prints each pair as clock - partition, so clock 4 without a partition reads 4 - -1.
std::string dedicated_pairs_text(const COUNTER::DEDICATED_CLOCK_IDS& dedicated) {
    std::string text;
    for (const auto& [clock, partition] : dedicated) text += " " + std::to_string(clock) + " - " + std::to_string(partition);
    return text;
}

const char* basic_type_name(const CDB_ATOM_NODE* atom) {
    if (is_lut_or_lab_cell(atom)) return "LCELL";
    if (atom->is_lab_ff()) return "FF";
    return cut_atom_kind_name(atom->get_kind());
}

}  // namespace

// Writes the signal list first, so that the bare clock numbers in the region blocks after it can
// be looked up there.
void COUNTER::dump_placement_to_file(const std::string& path, bool all_regions) const {
    GEN_PROFILER profiler("LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::dump_placement_to_file", "LCHIP", PROFILER_LEVEL);
    lchip_debug("LCHIP_CRC::dump_placement_to_file(%s)", path.c_str());
    lchip_std::dunmere_fstream os;
    os.open(path);
    if (!os.is_open()) LCHIP_INTERNAL_ERROR("os.is_open()");
    os << "(Clock #): (Oterm Name) Compressed Map\n";
    for (size_t i = 0; i < m_global_oterms.size(); ++i) os << i << ": " << oterm_name(m_global_oterms[i]) << "\n";
    os << "\n\n";
    os << "(Rowclock Region #): bbox(xmin,ymin)(xmax,ymax): (count) out of (capacity)\n";
    os << " Edge LAB: (x,y) ...\n";
    os << " (Clock #1):(Count) (Clock #2):(Count) ...\n\n";
    const int capacity_below = l_lchip_crc_ini.lchip_dump_rowclock_region_capacity_below;
    for (size_t j = 0; j < m_clock_region_data.size(); ++j) {
        const CLOCK_REGION_PLACEMENT_COUNT& region = m_clock_region_data[j];
        // With the default limit of 6, an empty region of capacity 5 is written and one of
        // capacity 6 is not, unless all_regions is set; regions with a count above 0 always are.
        if (!(region.count > 0 || region.capacity < capacity_below || capacity_below < 0 || all_regions)) continue;
        int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
        m_location_to_clock_region.get_clock_region_size(static_cast<short>(j), &xmin, &ymin, &xmax, &ymax);
        os << j << ": bbox(" << xmin << "," << ymin << ")(" << xmax << "," << ymax << "): " << region.count
           << " out of " << region.capacity << "\n";
        os << " Edge LAB:";
        for (int x = xmin; x <= xmax; ++x)
            for (int y = ymin; y <= ymax; ++y)
                if (edge_lab_flag(x, y)) os << " (" << x << "," << y << ")";
        os << "\n";
        for (size_t l = 0; l < region.all_usage.clock_ids_rowclk_usage.size(); ++l) {
            const int need = region.all_usage.get_rowclk_count_of_clock(static_cast<int>(l));
            // Clocks without a rowclock are left out, so 3:2 means clock 3 with two rowclocks.
            if (need != 0) os << " " << l << ":" << need;
        }
        os << "\n\n";
    }
    os << "\n\n";
    os.flush();
    os.close();
    m_location_to_clock_region.dump_clock_region_info();
}

void COUNTER::dump_atom_netlist_to_file(const std::string& path) const {
    GEN_PROFILER profiler("LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::dump_atom_netlist_to_file", "LCHIP", PROFILER_LEVEL);
    lchip_debug("LCHIP_CRC::dump_atom_netlist_to_file(%s)", path.c_str());
    lchip_std::dunmere_fstream os;
    os.open(path);
    if (!os.is_open()) LCHIP_INTERNAL_ERROR("os.is_open()");
    // The file is written even without a netlist, with a single line saying so.
    if (m_netlist == nullptr) {
        os << "No atom netlist\n";
    } else {
        os << "Atom (Atom ID): (Atom Name)\n";
        os << " GLOBAL DATA SIGNALS: { ... }\n";
        os << " GLOBAL DEDICATED SIGNALS: { ... }\n";
        os << "\n";
        for (const CDB_ATOM_NODE* atom : static_cast<const CDB_ATOM_NETLIST*>(m_netlist)->nodes(CDB_TRAVERSE_LEAVES)) {
            DATA_CLOCK_IDS data;
            DEDICATED_CLOCK_IDS dedicated;
            calculate_clock_ids_for_atom(data, dedicated, atom, false);
            sort_clock_ids(data, dedicated);
            os << "Atom " << atom->get_id() << ": " << atom->get_hierarchical_name() << "\n";
            os << " GLOBAL DATA SIGNALS: {" << data_list_text(data) << " }\n";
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
    lchip_debug("    LCHIP_CRC Rule Name: %s", m_rule == nullptr ? "" : m_rule->get_name().c_str());
    for (const LCHIP_CRC_SETTING_ROW& row : s_settings_rows)
        lchip_debug("    %s (%s): %s", row.name.c_str(), row.description.c_str(), row.value.c_str());
}

// The record is passed apart from region_id so that can_commit() can print a trial copy under the
// box of the real region.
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
    // The smaller of the two numbers bounds the loop, as it indexes both the oterms and the
    // counters.
    const int clocks = std::min(get_num_global_signals(), static_cast<int>(record.all_usage.clock_ids_rowclk_usage.size()));
    for (int j = 0; j < clocks; ++j) {
        const int need = record.all_usage.get_rowclk_count_of_clock(j);
        if (need <= 0) continue;
        const CLOCK_ID_COUNT_INFO& info = record.all_usage.clock_ids_rowclk_usage[j];
        lchip_debug("LCHIP_CRC::print   CLOCK_ID %d, global oterm=\"%s\", rowclk_count=%d", j,
                    oterm_name(m_global_oterms[j]).c_str(), need);
        lchip_debug("LCHIP_CRC::CLOCK_ID_COUNT_INFO::   num_usage_of_1_rowclk=%d, num_usage_of_2_rowclk=%d",
                    static_cast<int>(info.num_usage_of_1_rowclk), static_cast<int>(info.num_usage_of_2_rowclk));
    }
}

void COUNTER::print_clock_region_placement(int region_id) const {
    lchip_debug("LCHIP_CRC::print_clock_region_placement(%d)", region_id);
    print_clock_region_placement(region_record(region_id), region_id);
}

void COUNTER::print_clock_region_placement(int x, int y) const {
    lchip_debug("LCHIP_CRC::print_clock_region_placement(%d,%d)", x, y);
    // Works only for a location inside a region: outside, the id is negative and the print raises
    // an error.
    print_clock_region_placement(get_clock_region(x, y), region_id_of(x, y));
}

void COUNTER::print_clock_region_usage_summary() const {
    // The map groups regions by count and keeps the counts ascending: regions with 0, 3 and 3
    // rowclocks give a line for 0 with 1 region and a line for 3 with 2.
    std::map<int, int> regions_by_count;
    for (const CLOCK_REGION_PLACEMENT_COUNT& region : m_clock_region_data) ++regions_by_count[region.count];
    lchip_debug("LCHIP_CRC::print_clock_region_usage_summary()");
    for (const auto& [count, regions] : regions_by_count)
        lchip_debug("    Num Regions using %d rowclocks: %d", count, regions);
}

void COUNTER::print_global_signal_summary() const {
    lchip_debug("LCHIP_CRC::print_global_signal_summary(): %d Global Signals", get_num_global_signals());
    for (size_t i = 0; i < m_global_oterms.size(); ++i)
        lchip_debug("    CLOCK_ID %d: %s", static_cast<int>(i), oterm_name(m_global_oterms[i]).c_str());
}

void COUNTER::print_global_signal_summary_over_atom_distribution() const {
    if (m_netlist == nullptr) return;
    // (data ids, dedicated pairs) -> atoms; the chained table's order is the order the lines come in.
    using HISTOGRAM = ZTL_HASH_LITE<std::pair<int, int>, size_t>;
    std::vector<HISTOGRAM> luts(9);
    HISTOGRAM registers;
    std::vector<int> lut_atoms(9, 0);
    int register_atoms = 0;
    for (const CDB_ATOM_NODE* atom : static_cast<const CDB_ATOM_NETLIST*>(m_netlist)->nodes(CDB_TRAVERSE_LEAVES)) {
        const bool is_lut = is_lut_or_lab_cell(atom);
        if (!is_lut && !atom->is_lab_ff()) continue;
        DATA_CLOCK_IDS data;
        DEDICATED_CLOCK_IDS dedicated;
        calculate_clock_ids_for_atom(data, dedicated, atom, false);
        // The key holds list lengths, not distinct clocks: a LUT input that counts twice adds 2 to
        // the first number.
        const std::pair<int, int> key{static_cast<int>(data.size()), static_cast<int>(dedicated.size())};
        if (is_lut) {
            const int inputs = atom->traits().num_lut_inputs;
            // Checked by hand because operator[] on the two vectors would not notice a size over
            // 8.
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

void COUNTER::print_atom_netlist_verbose() const {
    lchip_debug("LCHIP_CRC::print_atom_netlist_verbose");
    if (m_netlist != nullptr) {
        for (const CDB_ATOM_NODE* atom : static_cast<const CDB_ATOM_NETLIST*>(m_netlist)->nodes(CDB_TRAVERSE_LEAVES)) {
            lchip_debug(" ");
            lchip_debug("Atom %d %s: [%s] (%s)", static_cast<int>(atom->get_id()), atom->get_hierarchical_name().c_str(),
                        cut_atom_kind_name(atom->get_kind()), basic_type_name(atom));
            DATA_CLOCK_IDS data;
            DEDICATED_CLOCK_IDS dedicated;
            // Verbose here, so the reason for each term is printed before the two sorted lists
            // that sum them up.
            calculate_clock_ids_for_atom(data, dedicated, atom, true);
            sort_clock_ids(data, dedicated);
            lchip_debug("GLOBAL DATA SIGNALS: {%s }", data_list_text(data).c_str());
            lchip_debug("GLOBAL DEDICATED SIGNALS: {%s }", dedicated_pairs_text(dedicated).c_str());
        }
    }
    lchip_debug(" ");
    lchip_debug("LCHIP_CRC::print_atom_netlist_verbose END");
}

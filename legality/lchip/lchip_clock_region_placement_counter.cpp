// Clock-region placement counter: settings, region set-up, commit, uncommit,
// legality questions, reservations and queries. The family rules, the numbering
// of global signals and the dumps have sources of their own.
#include "lchip_clock_region_placement_counter.h"

#include <algorithm>
#include <stdexcept>

#include "cfg.h"
#include "lchip_clock_region_placement_counter_internal.h"
#include "lchip_clock_region_util.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_clock_region_placement_counter";

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

LCHIP_CRC_INI l_lchip_crc_ini;

namespace {
bool s_ini_loaded = false;
std::vector<LCHIP_CRC_SETTING_ROW> s_settings_rows;
std::optional<bool> s_kw_aggressive_rowclock_counting;
int s_init_dump_number = 0;

LCHIP_CRC_SETTING_ROW bool_row(const char* name, bool value) { return {name, "", value ? "true" : "false"}; }
LCHIP_CRC_SETTING_ROW int_row(const char* name, int value) { return {name, "", std::to_string(value)}; }
}  // namespace

void lchip_crc_load_ini() {
    if (s_ini_loaded) return;
    LCHIP_CRC_INI& ini = l_lchip_crc_ini;
    ini.lchip_disable_rowclk_count_for_hipi_pmux_splitting =
        cfg_is_on("lchip_disable_rowclk_count_for_hipi_pmux_splitting", false);
    ini.lchip_support_for_bbic = cfg_is_on("lchip_support_for_bbic", true);
    ini.lchip_rowclock_counter_debug = cfg_is_on("lchip_rowclock_counter_debug") || cfg_is_on("zhd_bbic_debug");
    ini.lchip_dump_rowclock_connectivity = cfg_is_on("lchip_dump_rowclock_connectivity");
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

// Read once per process; add and remove share the one reading so that they never disagree.
bool lchip_crc_kw_aggressive_rowclock_counting() {
    if (!s_kw_aggressive_rowclock_counting)
        s_kw_aggressive_rowclock_counting = cfg_is_on("lchip_kw_aggressive_rowclock_counting", true);
    return *s_kw_aggressive_rowclock_counting;
}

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
    if (static_cast<int>(m_stamp.size()) < num_clocks) {
        m_stamp.resize(num_clocks, 0);
        m_usage_of_1.resize(num_clocks, 0);
        m_usage_of_2.resize(num_clocks, 0);
        m_touched.reserve(num_clocks);
    }
    if (m_partitions.capacity() < 64) m_partitions.reserve(64);
    if (m_uses.capacity() < 64) m_uses.reserve(64);
}

void COUNTER::USAGE_DELTA::begin(const CLOCK_IDS_USAGE& base) {
    m_base = &base;
    m_num_clocks = static_cast<int>(base.clock_ids_rowclk_usage.size());
    size_for(m_num_clocks);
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
    if (m_stamp[clock] != m_epoch) {
        m_stamp[clock] = m_epoch;
        m_touched.push_back(clock);
    }
    m_usage_of_1[clock] = usage_of_1;
    m_usage_of_2[clock] = usage_of_2;
}

int COUNTER::USAGE_DELTA::partition_value(int clock, int partition) const {
    for (const PARTITION_ENTRY& entry : m_partitions) {
        if (entry.clock == clock && entry.partition == partition) return entry.now;
    }
    const auto& counts = m_base->partition_counts[clock];
    auto it = counts.find(partition);
    return it == counts.end() ? -1 : it->second;
}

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

void COUNTER::USAGE_DELTA::apply_to(CLOCK_IDS_USAGE& table) const {
    for (int clock : m_touched) {
        table.clock_ids_rowclk_usage[clock].num_usage_of_1_rowclk = static_cast<int16_t>(m_usage_of_1[clock]);
        table.clock_ids_rowclk_usage[clock].num_usage_of_2_rowclk = static_cast<int16_t>(m_usage_of_2[clock]);
    }
    for (const PARTITION_ENTRY& entry : m_partitions) table.partition_counts[entry.clock][entry.partition] = entry.now;
}

// ---------------------------------------------------------------------------
// Copy, move and destruction
// ---------------------------------------------------------------------------

COUNTER::LCHIP_CLOCK_REGION_PLACEMENT_COUNTER() = default;
COUNTER::LCHIP_CLOCK_REGION_PLACEMENT_COUNTER(const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER&) = default;
COUNTER& COUNTER::operator=(const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER&) = default;

COUNTER::LCHIP_CLOCK_REGION_PLACEMENT_COUNTER(LCHIP_CLOCK_REGION_PLACEMENT_COUNTER&& other) noexcept {
    *this = std::move(other);
}

// Member-wise, every member in declaration order. The source keeps its scalars and
// is left with empty containers and an empty lookup, so it answers as a counter
// without regions; its outside record gives up its count with its usage tables.
// A self-move keeps everything.
COUNTER& COUNTER::operator=(LCHIP_CLOCK_REGION_PLACEMENT_COUNTER&& other) noexcept {
    if (this == &other) return *this;
    m_frozen = other.m_frozen;
    m_debug = other.m_debug;
    m_netlist = other.m_netlist;
    m_location_to_clock_region = std::move(other.m_location_to_clock_region);
    m_clock_region_data = std::exchange(other.m_clock_region_data, {});
    m_veskar_style_clocking = other.m_veskar_style_clocking;
    m_rule = other.m_rule;
    m_edge_labs = std::exchange(other.m_edge_labs, {});
    m_edge_labs_width = other.m_edge_labs_width;
    m_clock_id_of_oterm = std::move(other.m_clock_id_of_oterm);
    m_global_oterms = std::exchange(other.m_global_oterms, {});
    m_precounted_atoms_for_bbic = std::move(other.m_precounted_atoms_for_bbic);
    m_outside_region_data = std::exchange(other.m_outside_region_data, {});
    m_reserved_capacity_region_ids = std::exchange(other.m_reserved_capacity_region_ids, {});
    m_delayed_rowclock_gids = std::move(other.m_delayed_rowclock_gids);
    m_partition_id_of_iterm = std::move(other.m_partition_id_of_iterm);
    m_leim_hipi_workaround_mode = other.m_leim_hipi_workaround_mode;
    m_scratch = std::move(other.m_scratch);
    m_locked_scratch = std::move(other.m_locked_scratch);
    return *this;
}
COUNTER::~LCHIP_CLOCK_REGION_PLACEMENT_COUNTER() = default;

// ---------------------------------------------------------------------------
// Locations and region records
// ---------------------------------------------------------------------------

short COUNTER::region_id_of(int x, int y) const {
    const short region = m_location_to_clock_region.get_clock_region(x, y);
    if (region >= static_cast<int>(m_clock_region_data.size()))
        LCHIP_INTERNAL_ERROR("region_id < m_clock_region_data.size()");
    return region;
}

bool COUNTER::edge_lab_flag(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_edge_labs_width) return false;
    const size_t index = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(m_edge_labs_width);
    return index < m_edge_labs.size() && m_edge_labs[index];
}

size_t COUNTER::region_record_index(int region) const {
    if (region < 0 || region >= static_cast<int>(m_clock_region_data.size()))
        LCHIP_INTERNAL_ERROR("region_id < m_clock_region_data.size()");
    return static_cast<size_t>(region);
}

const COUNTER::CLOCK_REGION_PLACEMENT_COUNT& COUNTER::region_record(int region) const {
    return m_clock_region_data[region_record_index(region)];
}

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
    m_location_to_clock_region = lookup;
    m_clock_region_data.resize(std::max<short>(m_location_to_clock_region.num_clock_region_ids(), 0));
    const size_t num_signals = static_cast<size_t>(get_num_global_signals());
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
    size_table(m_outside_region_data.all_usage, m_outside_region_data.all_usage.track_partitions);
    size_table(m_outside_region_data.locked_usage, m_outside_region_data.locked_usage.track_partitions);
    size_table(m_no_usage, false);
    m_scratch.size_for(static_cast<int>(num_signals));
    m_locked_scratch.size_for(static_cast<int>(num_signals));
    rebuild_location_keys();
    lchip_debug("LCHIP_CRC::set_clock_region_mapping() %zu regions", m_clock_region_data.size());
}

void COUNTER::set_clock_region_capacity(int capacity, short region, bool exact) {
    if (!exact && capacity > l_lchip_crc_ini.lchip_rowclock_region_max_capacity)
        capacity = l_lchip_crc_ini.lchip_rowclock_region_max_capacity;
    if (capacity < 0) LCHIP_INTERNAL_ERROR("capacity >= 0");
    m_clock_region_data[region_record_index(region)].capacity = capacity;
}

void COUNTER::set_edge_labs(const std::vector<bool>& edge_labs, int width) {
    m_edge_labs = edge_labs;
    m_edge_labs_width = width;
    rebuild_location_keys();
}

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
    if (!rule().add_clock_ids(data, dedicated, is_edge_lab, m_scratch)) return false;
    if (lock) {
        m_locked_scratch.begin(region.locked_usage);
        rule().add_clock_ids(data, dedicated, is_edge_lab, m_locked_scratch);
    }
    region.count += m_scratch.count_change();
    m_scratch.apply_to(region.all_usage);
    if (lock) m_locked_scratch.apply_to(region.locked_usage);
    return true;
}

void COUNTER::remove_clock_ids(CLOCK_REGION_PLACEMENT_COUNT& region, const DATA_CLOCK_IDS& data,
                               const DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab, bool lock) const {
    m_scratch.begin(region.all_usage);
    rule().remove_clock_ids(data, dedicated, is_edge_lab, m_scratch);
    if (lock) {
        m_locked_scratch.begin(region.locked_usage);
        rule().remove_clock_ids(data, dedicated, is_edge_lab, m_locked_scratch);
    }
    region.count += m_scratch.count_change();
    m_scratch.apply_to(region.all_usage);
    if (lock) m_locked_scratch.apply_to(region.locked_usage);
}

namespace {
std::string dedicated_list_text(const COUNTER::DEDICATED_CLOCK_IDS& dedicated) {
    std::string text;
    for (const auto& pair : dedicated) text += " " + std::to_string(pair.first);
    return text;
}
}  // namespace

void COUNTER::log_lists(const DATA_CLOCK_IDS& data, const DEDICATED_CLOCK_IDS& dedicated) const {
    lchip_debug("LCHIP_CRC::      Data: {%s }", lchip_crc_data_list_text(data).c_str());
    lchip_debug("LCHIP_CRC::      Dedicated: {%s }", dedicated_list_text(dedicated).c_str());
}

bool COUNTER::can_commit(const DATA_CLOCK_IDS& data, const DEDICATED_CLOCK_IDS& dedicated, int x, int y, int* count,
                         int* capacity, bool report) const {
    const short region_id = region_id_of(x, y);
    const CLOCK_REGION_PLACEMENT_COUNT& region = region_id < 0 ? m_outside_region_data : m_clock_region_data[region_id];
    if (m_debug)
        lchip_debug("LCHIP_CRC::can_commit(%d,%d), %zu data signals and %zu dedicated signals to region %d. count=%d / "
                "capacity=%d",
                x, y, data.size(), dedicated.size(), static_cast<int>(region_id), region.count, region.capacity);
    if (count) *count = region.count;
    if (capacity) *capacity = region.capacity;
    m_scratch.begin(region.all_usage);
    if (!rule().add_clock_ids(data, dedicated, edge_lab_flag(x, y), m_scratch)) {
        if (m_debug || report) {
            lchip_debug("LCHIP_CRC::   can_commit(%d,%d) causes LL overusage", x, y);
            log_lists(data, dedicated);
            lchip_debug("LCHIP_CRC::      REGION: %d", static_cast<int>(region_id));
            lchip_debug("LCHIP_CRC::      ORIGINAL REGION:");
            if (region_id >= 0) print_clock_region_placement(region, region_id);
            lchip_debug("LCHIP_CRC::      END ORIGINAL REGION");
        }
        return false;
    }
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

bool COUNTER::can_commit(const DATA_CLOCK_IDS& old_data, const DEDICATED_CLOCK_IDS& old_dedicated,
                         const DATA_CLOCK_IDS& new_data, const DEDICATED_CLOCK_IDS& new_dedicated, int x, int y,
                         int* count, int* capacity) const {
    const CLOCK_REGION_PLACEMENT_COUNT& region = get_clock_region(x, y);
    const bool is_edge_lab = edge_lab_flag(x, y);
    if (count) *count = region.count;
    if (capacity) *capacity = region.capacity;
    m_scratch.begin(region.all_usage);
    rule().remove_clock_ids(old_data, old_dedicated, is_edge_lab, m_scratch);
    if (!rule().add_clock_ids(new_data, new_dedicated, is_edge_lab, m_scratch)) return false;
    const int new_count = region.count + m_scratch.count_change();
    if (count) *count = new_count;
    return region.capacity >= new_count;
}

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

void COUNTER::uncommit_all() {
    if (m_debug) lchip_debug("LCHIP_CRC::uncommit_all");
    auto clear_table = [](CLOCK_IDS_USAGE& table) {
        std::fill(table.clock_ids_rowclk_usage.begin(), table.clock_ids_rowclk_usage.end(), CLOCK_ID_COUNT_INFO());
        // Partition uses go too: a live entry left behind would still cost a
        // rowclock in the count formula while the stored count says 0.
        for (auto& counts : table.partition_counts) counts.clear();
    };
    for (CLOCK_REGION_PLACEMENT_COUNT& region : m_clock_region_data) {
        clear_table(region.all_usage);
        clear_table(region.locked_usage);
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
    const short region_id = region_id_of(x, y);
    CLOCK_REGION_PLACEMENT_COUNT& region = region_id < 0 ? m_outside_region_data : m_clock_region_data[region_id];
    if (region.capacity - 1 < 0) LCHIP_INTERNAL_ERROR("capacity >= 0");
    m_reserved_capacity_region_ids.push_back(region_id);
    return --region.capacity;
}

void COUNTER::reserve_delayed_rowclock(unsigned gid, const DYGR_ROUTE_INFO* route_info) {
    if (m_delayed_rowclock_gids.find(gid) != m_delayed_rowclock_gids.end()) return;
    const short region_id = m_location_to_clock_region.get_clock_region(gid, route_info);
    if (region_id < 0) LCHIP_INTERNAL_ERROR("id >= 0");
    CLOCK_REGION_PLACEMENT_COUNT& region = m_clock_region_data[region_record_index(region_id)];
    if (region.capacity - 1 < 0) LCHIP_INTERNAL_ERROR("capacity >= 0");
    m_delayed_rowclock_gids.insert(gid);
    --region.capacity;
}

void COUNTER::restore_delayed_rowclock(unsigned gid, const DYGR_ROUTE_INFO* route_info) {
    if (m_delayed_rowclock_gids.find(gid) == m_delayed_rowclock_gids.end()) return;
    const short region_id = m_location_to_clock_region.get_clock_region(gid, route_info);
    if (region_id < 0) LCHIP_INTERNAL_ERROR("id >= 0");
    CLOCK_REGION_PLACEMENT_COUNT& region = m_clock_region_data[region_record_index(region_id)];
    m_delayed_rowclock_gids.erase(gid);
    ++region.capacity;
}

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
        commit(no_data, dedicated, (xmin + xmax) / 2, ymin, nullptr, nullptr, /*lock=*/true, /*report=*/false);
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

int COUNTER::get_locked_count(int x, int y) const { return get_clock_region(x, y).locked_usage.get_rowclk_count(); }

bool COUNTER::is_clock_locked(int x, int y, int clock) const {
    const CLOCK_IDS_USAGE& locked = get_clock_region(x, y).locked_usage;
    if (clock < 0 || clock >= static_cast<int>(locked.clock_ids_rowclk_usage.size())) return false;
    const CLOCK_ID_COUNT_INFO& info = locked.clock_ids_rowclk_usage[clock];
    return info.num_usage_of_1_rowclk > 0 || info.num_usage_of_2_rowclk > 0;
}

bool COUNTER::is_region_legal(int region_id) const {
    const CLOCK_REGION_PLACEMENT_COUNT& region = region_record(region_id);
    return region.capacity >= region.count;
}

bool COUNTER::is_edge_lab(int x, int y) const { return edge_lab_flag(x, y); }

int COUNTER::get_signal_count_in_rowclock_region(int region_id, int clock_id) const {
    LCHIP_REQUIRE(clock_id < get_num_global_signals());
    LCHIP_REQUIRE(region_id < m_location_to_clock_region.num_clock_region_ids());
    const CLOCK_IDS_USAGE& usage = region_record(region_id).all_usage;
    if (clock_id < 0 || clock_id >= static_cast<int>(usage.clock_ids_rowclk_usage.size()))
        LCHIP_INTERNAL_ERROR("clock_id < get_num_global_signals()");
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
    const size_t n = std::min(out.size(), usage.clock_ids_rowclk_usage.size());
    for (size_t c = 0; c < n; ++c) out[c] = usage.clock_ids_rowclk_usage[c].num_usage_of_1_rowclk;
}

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

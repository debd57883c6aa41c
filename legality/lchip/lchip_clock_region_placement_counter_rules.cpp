// Family rules of the clock-region placement counter: how a LAB's data and
// dedicated clock uses turn into LAB lines and rowclocks of its region, for the
// Veskar-style families (VK) and for the KW families.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "lchip_clock_region_placement_counter.h"
#include "lchip_clock_region_placement_counter_internal.h"
#include "lchip_internal_error.h"

// Turns the clock uses of one LAB into counters that say, per clock, how often one or two
// rowclocks are taken in a region, and takes them back again. The rule objects forward to
// templates that reach the counters through a small table interface, so a usage table changed in
// place and a usage delta follow the same arithmetic. Removal works the need out afresh instead of
// looking it up, so it must get the same uses and edge flag as the matching add. An add that
// reports an illegal LAB has still changed the counters.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_clock_region_placement_counter";

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

namespace {

using CLOCK_USE = COUNTER::USAGE_DELTA::CLOCK_USE;

// The rules' view of a table changed in place (the rules' own interface).
class DIRECT_TABLE {
public:
    // Only a reference is kept, so the usage table must outlive this view. The rule methods build
    // one on the stack for each call.
    explicit DIRECT_TABLE(COUNTER::CLOCK_IDS_USAGE& table) : m_table(table) {}
    int num_clocks() const { return static_cast<int>(m_table.clock_ids_rowclk_usage.size()); }
    bool track_partitions() const { return m_table.track_partitions; }
    int usage_of_1(int clock) const { return m_table.clock_ids_rowclk_usage[clock].num_usage_of_1_rowclk; }
    int usage_of_2(int clock) const { return m_table.clock_ids_rowclk_usage[clock].num_usage_of_2_rowclk; }
    // The values are narrowed to 16 bits without a check here. raise_usage and lower_usage test
    // the limits before they call this.
    void set_usage(int clock, int usage_of_1, int usage_of_2) {
        m_table.clock_ids_rowclk_usage[clock].num_usage_of_1_rowclk = static_cast<int16_t>(usage_of_1);
        m_table.clock_ids_rowclk_usage[clock].num_usage_of_2_rowclk = static_cast<int16_t>(usage_of_2);
    }
    // Returns -1 for a partition that was never entered, which differs from the 0 that remains
    // after its last use is removed.
    int partition_value(int clock, int partition) const {
        const auto& counts = m_table.partition_counts[clock];
        auto it = counts.find(partition);
        return it == counts.end() ? -1 : it->second;
    }
    // Creates the entry if it is missing. Entries that fall to 0 stay in the map.
    void set_partition_value(int clock, int partition, int value) { m_table.partition_counts[clock][partition] = value; }
    // Working storage for collect_clock_uses. The list that function returns lives here and is
    // overwritten by the next collection on the same table.
    std::vector<CLOCK_USE>& clock_uses() { return m_uses; }

private:
    COUNTER::CLOCK_IDS_USAGE& m_table;
    std::vector<CLOCK_USE> m_uses;
};

// The limit applies to the LAB lines of all clocks together: two clocks with two lines each fit,
// while three lines and two lines do not.
constexpr int NORMAL_LAB_LINE_LIMIT = 4;
constexpr int USAGE_LIMIT = std::numeric_limits<int16_t>::max();
constexpr const char* REMOVING_MISSING = "Removing clock ID from a region that doesn't have it";

// Rounds up, for values from 0 and positive divisors: with divisor 4, a value of 4 gives 1, 5
// gives 2 and 0 gives 0.
int ceil_div(int value, int divisor) { return (value + divisor - 1) / divisor; }

// One entry per distinct clock of the LAB, in increasing clock order, with its
// number of data uses and whether it has a dedicated use. A LAB has few distinct
// clocks, so a linear search of them beats sorting every use.
template <class TABLE>
const std::vector<CLOCK_USE>& collect_clock_uses(const COUNTER::DATA_CLOCK_IDS& data,
                                                 const COUNTER::DEDICATED_CLOCK_IDS& dedicated, TABLE& table) {
    std::vector<CLOCK_USE>& uses = table.clock_uses();
    uses.clear();
    const int num_clocks = table.num_clocks();
    auto use_of = [&](int clock) -> CLOCK_USE& {
        // All clock ids pass through here, so later steps can index the usage and partition tables
        // by clock without a further check.
        if (clock < 0 || clock >= num_clocks) LCHIP_INTERNAL_ERROR("clock id outside the region's usage table");
        for (CLOCK_USE& use : uses)
            if (use.clock == clock) return use;
        uses.push_back({clock, 0, false});
        return uses.back();
    };
    CLOCK_USE* current = nullptr;  // uses of one clock tend to come in runs
    for (int clock : data) {
        // Adding an entry may move the others in memory, so the pointer is replaced by the result
        // of each new lookup and is not used across one.
        if (current == nullptr || current->clock != clock) current = &use_of(clock);
        ++current->data_count;
    }
    // A dedicated use sets a flag and is not counted, so several pairs of one clock still ask for
    // one rowclock. For data 7, 7, 3 and dedicated clocks 3 and 9, the entries are 7 with two
    // uses, 3 with one use and the flag, and 9 with the flag alone.
    for (const auto& pair : dedicated) use_of(pair.first).dedicated = true;
    // An insertion sort, so the entries 7, 3, 9 become 3, 7, 9. The counters are then changed in
    // an order that does not depend on how the uses were listed.
    for (size_t i = 1; i < uses.size(); ++i)
        for (size_t j = i; j > 0 && uses[j - 1].clock > uses[j].clock; --j) std::swap(uses[j - 1], uses[j]);
    return uses;
}

// Counts pairs and not clocks: two pairs with the same clock and partition add 2. It runs after
// collect_clock_uses, which has checked the clock ids used as indexes here.
template <class TABLE>
void add_partitions(const COUNTER::DEDICATED_CLOCK_IDS& dedicated, TABLE& table) {
    if (!table.track_partitions()) return;
    for (const auto& [clock, partition] : dedicated) {
        if (partition == -1) continue;
        // The floor of 0 turns the -1 of an unknown partition into a first count of 1, while a
        // present count of 2 becomes 3.
        table.set_partition_value(clock, partition, std::max(table.partition_value(clock, partition), 0) + 1);
    }
}

// Mirror of add_partitions. Taking from a partition that is unknown or already at 0 is an internal
// error, since no matching add can have been made.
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
    // The rowclock number must be 1 or 2 and selects the counter. Usage 3,1 becomes 4,1 for one
    // rowclock and 3,2 for two.
    const int one = table.usage_of_1(clock), two = table.usage_of_2(clock);
    if ((rowclocks == 1 ? one : two) >= USAGE_LIMIT)
        LCHIP_INTERNAL_ERROR("Rowclock usage of a clock in a region exceeds its 16-bit counter");
    table.set_usage(clock, one + (rowclocks == 1), two + (rowclocks == 2));
}

template <class TABLE>
void lower_usage(TABLE& table, int clock, int rowclocks) {
    // The counter is tested before it is changed, so it cannot fall below 0. A 0 here means that
    // the clock was added with another need or not at all.
    const int one = table.usage_of_1(clock), two = table.usage_of_2(clock);
    if ((rowclocks == 1 ? one : two) <= 0) LCHIP_INTERNAL_ERROR(REMOVING_MISSING);
    table.set_usage(clock, one - (rowclocks == 1), two - (rowclocks == 2));
}

// LAB lines and rowclocks of one clock of a LAB.
struct CLOCK_NEED {
    // Lines carry data uses only, so this is 0 for a clock with nothing but a dedicated use.
    int lines;
    // The number that selects which of the clock's two counters changes.
    int rowclocks;
};

// With a fanout setting of 10, 25 data uses of a clock need 3 lines. That makes 2 rowclocks in a
// normal LAB and 3 in an edge LAB.
CLOCK_NEED vk_need(const CLOCK_USE& use, bool is_edge_lab) {
    const int lines = ceil_div(use.data_count, l_lchip_crc_ini.lchip_max_leim_fanout_per_lab_line);
    // Each LAB line of an edge LAB needs its own rowclock; a normal LAB shares one per two lines.
    int rowclocks = is_edge_lab ? lines : ceil_div(lines, 2);
    // A dedicated use shares the rowclock that the data uses already take, so it adds one only
    // when they take none.
    if (use.dedicated && rowclocks == 0) rowclocks = 1;
    return {lines, rowclocks};
}

// Follows the same setting as edge_lab_line_limit, so an edge LAB may take a second rowclock for a
// clock exactly when it may use a second line.
bool two_rowclocks_allowed(bool is_edge_lab) {
    return !is_edge_lab || l_lchip_crc_ini.lchip_allow_two_lab_lines_for_edge_labs;
}

int edge_lab_line_limit() { return l_lchip_crc_ini.lchip_allow_two_lab_lines_for_edge_labs ? 2 : 1; }

// Returns whether the LAB is legal, but does not undo anything when it is not. In a normal LAB,
// clocks with 3 and 2 lines are counted as 2 and 1 rowclocks, and the total of 5 lines then makes
// the result false. A clock that needs more rowclocks than allowed is left out of the counters
// altogether.
template <class TABLE>
bool vk_add(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab,
            TABLE& table) {
    const std::vector<CLOCK_USE>& uses = collect_clock_uses(data, dedicated, table);
    add_partitions(dedicated, table);
    int lab_ll_count = 0;
    bool legal = true;
    for (const CLOCK_USE& use : uses) {
        const CLOCK_NEED need = vk_need(use, is_edge_lab);
        lab_ll_count += need.lines;
        if (need.rowclocks == 1 || (need.rowclocks == 2 && two_rowclocks_allowed(is_edge_lab)))
            raise_usage(table, use.clock, need.rowclocks);
        else if (need.rowclocks > 0)
            legal = false;
    }
    // The line total is judged after the loop, because clocks that are each legal can exceed the
    // limit together.
    if (!is_edge_lab) return legal && lab_ll_count <= NORMAL_LAB_LINE_LIMIT;
    if (lab_ll_count < 0) LCHIP_INTERNAL_ERROR("0 <= lab_ll_count");
    return legal && lab_ll_count <= edge_lab_line_limit();
}

// Undoes a vk_add that returned true. Needs beyond the limits are internal errors here and not a
// false result, because a LAB that breaks them was never legally added.
template <class TABLE>
void vk_remove(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab,
               TABLE& table) {
    const std::vector<CLOCK_USE>& uses = collect_clock_uses(data, dedicated, table);
    remove_partitions(dedicated, table);
    int lab_ll_count = 0;
    for (const CLOCK_USE& use : uses) {
        const CLOCK_NEED need = vk_need(use, is_edge_lab);
        lab_ll_count += need.lines;
        // This condition has to stay the same as in vk_add, or a removal would lower a counter
        // that the add did not raise.
        if (need.rowclocks == 1 || (need.rowclocks == 2 && two_rowclocks_allowed(is_edge_lab)))
            lower_usage(table, use.clock, need.rowclocks);
        else if (need.rowclocks > 0)
            LCHIP_INTERNAL_ERROR("The rowclk usage for a global signal in a LAB should not be greater than 2.");
    }
    if (!is_edge_lab) {
        if (lab_ll_count > NORMAL_LAB_LINE_LIMIT) LCHIP_INTERNAL_ERROR("lab_ll_count <= 4");
    } else if (lab_ll_count < 0 || lab_ll_count > edge_lab_line_limit()) {
        LCHIP_INTERNAL_ERROR("0 <= lab_ll_count && lab_ll_count <= max_lab_lines");
    }
}

// Without the aggressive setting, a KW LAB is counted just like a normal LAB of the VK rules.
template <class TABLE>
bool kw_add(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab,
            TABLE& table) {
    if (is_edge_lab) LCHIP_INTERNAL_ERROR("Do not expect KW to have edge labs!");
    if (!lchip_crc_kw_aggressive_rowclock_counting()) return vk_add(data, dedicated, false, table);
    const std::vector<CLOCK_USE>& uses = collect_clock_uses(data, dedicated, table);
    add_partitions(dedicated, table);
    // In aggressive counting each distinct clock takes one rowclock, however many data uses it
    // has. With a fanout setting of 10, 25 uses count as one here and as two under the VK rules.
    // No line limit is applied, so the result is always true.
    for (const CLOCK_USE& use : uses) raise_usage(table, use.clock, 1);
    return true;
}

// The setting is read once per process, so a removal takes the same branch as the add it undoes.
template <class TABLE>
void kw_remove(const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated, bool is_edge_lab,
               TABLE& table) {
    if (is_edge_lab) LCHIP_INTERNAL_ERROR("Do not expect KW to have edge labs!");
    if (!lchip_crc_kw_aggressive_rowclock_counting()) return vk_remove(data, dedicated, false, table);
    const std::vector<CLOCK_USE>& uses = collect_clock_uses(data, dedicated, table);
    remove_partitions(dedicated, table);
    for (const CLOCK_USE& use : uses) lower_usage(table, use.clock, 1);
}

}  // namespace

// The rule is created on the first call and then shared for the rest of the process. Callers get a
// reference and do not own it.
const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK& LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK::instance() {
    static const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK rule;
    return rule;
}

bool LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK::add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                 const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                 bool is_edge_lab,
                                                                 COUNTER::CLOCK_IDS_USAGE& usage) const {
    // The view writes straight through, so the caller's table has changed even when the result is
    // false.
    DIRECT_TABLE table(usage);
    return vk_add(data, dedicated, is_edge_lab, table);
}

void LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK::remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                    const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                    bool is_edge_lab,
                                                                    COUNTER::CLOCK_IDS_USAGE& usage) const {
    // The counts come out of the caller's table directly, and the table must already hold those of
    // the matching add.
    DIRECT_TABLE table(usage);
    vk_remove(data, dedicated, is_edge_lab, table);
}

// The delta offers the same table interface itself, so it is passed on without a view and is
// counted by the same code as a real table.
bool LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK::add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                 const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                 bool is_edge_lab, COUNTER::USAGE_DELTA& usage) const {
    return vk_add(data, dedicated, is_edge_lab, usage);
}

// The needs are worked out as for a table in place, so the delta must show the clock's usage when
// it is asked for it, or the removal fails.
void LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK::remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                    const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                    bool is_edge_lab,
                                                                    COUNTER::USAGE_DELTA& usage) const {
    vk_remove(data, dedicated, is_edge_lab, usage);
}

// Separate from the VK instance, so the family is chosen by which rule object the caller holds.
const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW& LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW::instance() {
    static const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW rule;
    return rule;
}

// An edge LAB is an internal error for this family, so the flag must be false here and in the
// three methods below.
bool LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW::add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                 const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                 bool is_edge_lab,
                                                                 COUNTER::CLOCK_IDS_USAGE& usage) const {
    DIRECT_TABLE table(usage);
    return kw_add(data, dedicated, is_edge_lab, table);
}

// Takes back one rowclock per distinct clock in aggressive counting, and otherwise the need that
// the VK rules work out.
void LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW::remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                    const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                    bool is_edge_lab,
                                                                    COUNTER::CLOCK_IDS_USAGE& usage) const {
    DIRECT_TABLE table(usage);
    kw_remove(data, dedicated, is_edge_lab, table);
}

// Under aggressive counting this returns true for any LAB, so a false result can come only from
// the VK rules.
bool LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW::add_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                 const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                 bool is_edge_lab, COUNTER::USAGE_DELTA& usage) const {
    return kw_add(data, dedicated, is_edge_lab, usage);
}

// Partition counts are lowered along with the rowclock usage, so the dedicated pairs must name the
// same partitions as in the add.
void LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW::remove_clock_ids(const COUNTER::DATA_CLOCK_IDS& data,
                                                                    const COUNTER::DEDICATED_CLOCK_IDS& dedicated,
                                                                    bool is_edge_lab,
                                                                    COUNTER::USAGE_DELTA& usage) const {
    kw_remove(data, dedicated, is_edge_lab, usage);
}

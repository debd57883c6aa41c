// The two family counting rules on a usage table: per-case tables of a LAB's data
// and dedicated uses against the rowclocks, legality and counter fields they give,
// the mismatched removes, and the 16-bit usage limit.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cfg.h"
#include "counter_reference.h"
#include "lchip_clock_region_placement_counter.h"
#include "msg.h"

namespace {

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;
using VK = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK;
using KW = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW;

// Clock ids 0 to 3 are the valid ones in these tables, so NUM_CLOCKS itself also serves as the
// first id past the end in the out-of-range test.
constexpr int NUM_CLOCKS = 4;

// Expected counters of one clock: `one` is compared with num_usage_of_1_rowclk and `two` with
// num_usage_of_2_rowclk. Both count uses by LABs, not rowclocks, so {0, 0, 1} means one LAB that
// needs two rowclocks of clock 0.
struct FIELDS {
    int clock, one, two;
};

// One row for run_cases: the settings, the LAB's signals and the state expected after a single add
// to an empty table. `rowclocks` and `changed` are checked for illegal rows too, because a refused
// add may still have recorded clocks.
struct RULE_CASE {
    const char* name;
    bool kw;
    int fanout;
    bool two_edge_lines;
    bool kw_aggressive;
    bool edge;
    std::vector<std::pair<int, int>> data_uses;  // (clock, number of data uses)
    // Partition -1 stands for a dedicated use without a partition.
    std::vector<std::pair<int, int>> dedicated;  // (clock, partition)
    bool legal;
    int rowclocks;                 // table count after the add
    std::vector<FIELDS> changed;   // every clock not listed stays at 0 / 0
};

// Gives a table with every counter at 0. The per-clock partition maps are sized only when tracking
// is on, and they are indexed by clock id just like the usage list.
COUNTER::CLOCK_IDS_USAGE empty_table(bool track_partitions) {
    COUNTER::CLOCK_IDS_USAGE table;
    table.clock_ids_rowclk_usage.resize(NUM_CLOCKS);
    table.track_partitions = track_partitions;
    if (track_partitions) table.partition_counts.resize(NUM_CLOCKS);
    return table;
}

// Expands the pairs into one list entry per use, since the rules take the number of uses from
// repeated ids: {{0, 11}, {1, 6}} becomes eleven 0s followed by six 1s.
COUNTER::DATA_CLOCK_IDS data_list(const std::vector<std::pair<int, int>>& uses) {
    COUNTER::DATA_CLOCK_IDS data;
    for (const auto& [clock, n] : uses)
        for (int i = 0; i < n; ++i) data.push_back(clock);
    return data;
}

// Keeps order and duplicates, which the rows that list one dedicated use twice depend on.
COUNTER::DEDICATED_CLOCK_IDS dedicated_list(const std::vector<std::pair<int, int>>& pairs) {
    COUNTER::DEDICATED_CLOCK_IDS dedicated;
    for (const auto& pair : pairs) dedicated.push_back(pair);
    return dedicated;
}

// The configuration store and the counter's own settings live as long as the process, so both are
// reset before and after each test to keep one test's switches out of the next.
class CounterRules : public ::testing::Test {
protected:
    void SetUp() override {
        CFG_STORE::instance().clear();
        lchip_crc_reset_process_state_for_tests();
        // Turns reported internal errors into exceptions, which the EXPECT_THROW checks and the
        // catch block below depend on.
        MSG_INTERNAL_ERROR::throw_on_report();
    }
    void TearDown() override {
        CFG_STORE::instance().clear();
        lchip_crc_reset_process_state_for_tests();
    }
};

// Per clock, lines are the data uses divided by the fanout, rounded up, and rowclocks are the
// lines divided by two, rounded up: 11 uses at fanout 5 take 3 lines and 2 rowclocks. A LAB may
// use four lines in total. With 21 uses one clock would need 3 rowclocks, and nothing is recorded
// for it. With 11 + 6 uses the total is 3 + 2 = 5 lines, which is illegal although both clocks are
// recorded.
const std::vector<RULE_CASE> VK_NORMAL_CASES = {
    {"no signals", false, 5, false, true, false, {}, {}, true, 0, {}},
    {"5 data uses: one line", false, 5, false, true, false, {{0, 5}}, {}, true, 1, {{0, 1, 0}}},
    {"7 data uses: two lines, one rowclock", false, 5, false, true, false, {{0, 7}}, {}, true, 1, {{0, 1, 0}}},
    {"11 data uses: three lines, two rowclocks", false, 5, false, true, false, {{0, 11}}, {}, true, 2, {{0, 0, 1}}},
    {"20 data uses: four lines, two rowclocks", false, 5, false, true, false, {{0, 20}}, {}, true, 2, {{0, 0, 1}}},
    {"21 data uses: three rowclocks, nothing recorded", false, 5, false, true, false, {{0, 21}}, {}, false, 0, {}},
    {"11 + 6 data uses: five lines", false, 5, false, true, false, {{0, 11}, {1, 6}}, {}, false, 3,
     {{0, 0, 1}, {1, 1, 0}}},
    {"four clocks of one line each", false, 5, false, true, false, {{0, 5}, {1, 5}, {2, 1}, {3, 3}}, {}, true, 4,
     {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}}},
    {"dedicated use only: one rowclock", false, 5, false, true, false, {}, {{2, -1}}, true, 1, {{2, 1, 0}}},
    {"3 data and a dedicated use of one clock", false, 5, false, true, false, {{1, 3}}, {{1, -1}}, true, 1,
     {{1, 1, 0}}},
    {"dedicated use twice counts once", false, 5, false, true, false, {}, {{1, -1}, {1, -1}}, true, 1, {{1, 1, 0}}},
    {"fanout 1: 4 data uses fill four lines", false, 1, false, true, false, {{0, 4}}, {}, true, 2, {{0, 0, 1}}},
    {"fanout 1: 5 data uses", false, 1, false, true, false, {{0, 5}}, {}, false, 0, {}},
    {"fanout 8: 16 data uses, one rowclock", false, 8, false, true, false, {{0, 16}}, {}, true, 1, {{0, 1, 0}}},
};

// In an edge LAB each line costs a rowclock of its own, so 6 uses take 2 lines and 2 rowclocks
// where a normal LAB would need only 1. The LAB may use one line with the switch off and two with
// it on. Dedicated uses take no line, which is why the last row is legal with three clocks and the
// switch off.
const std::vector<RULE_CASE> VK_EDGE_CASES = {
    {"edge: 5 data uses", false, 5, false, true, true, {{0, 5}}, {}, true, 1, {{0, 1, 0}}},
    {"edge: 6 data uses, switch off", false, 5, false, true, true, {{0, 6}}, {}, false, 0, {}},
    {"edge: 6 data uses, switch on", false, 5, true, true, true, {{0, 6}}, {}, true, 2, {{0, 0, 1}}},
    {"edge: 11 data uses, switch on", false, 5, true, true, true, {{0, 11}}, {}, false, 0, {}},
    {"edge: two clocks, switch off", false, 5, false, true, true, {{0, 1}, {1, 1}}, {}, false, 2,
     {{0, 1, 0}, {1, 1, 0}}},
    {"edge: two clocks, switch on", false, 5, true, true, true, {{0, 1}, {1, 1}}, {}, true, 2,
     {{0, 1, 0}, {1, 1, 0}}},
    {"edge: dedicated only", false, 5, false, true, true, {}, {{3, -1}}, true, 1, {{3, 1, 0}}},
    {"edge: dedicated clocks need no lines", false, 5, false, true, true, {{0, 2}}, {{1, -1}, {2, -1}}, true, 3,
     {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}},
};

// With aggressive counting a clock costs one rowclock however many data uses it has, and no line
// limit applies: 25, 9 and 1 uses would be 5 + 2 + 1 = 8 lines under the VK rule, yet the row is
// legal. Without it, the 11 and 21 use rows give the same results as VK. No row sets `edge`,
// because this rule reports an internal error for edge LABs.
const std::vector<RULE_CASE> KW_CASES = {
    {"kw: no signals", true, 5, false, true, false, {}, {}, true, 0, {}},
    {"kw: 40 data uses, one rowclock", true, 5, false, true, false, {{0, 40}}, {}, true, 1, {{0, 1, 0}}},
    {"kw: data and dedicated of one clock", true, 5, false, true, false, {{1, 3}}, {{1, -1}, {1, -1}}, true, 1,
     {{1, 1, 0}}},
    {"kw: every clock once", true, 5, false, true, false, {{0, 25}, {1, 9}, {2, 1}}, {{3, -1}}, true, 4,
     {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}}},
    {"kw not aggressive: 11 data uses", true, 5, false, false, false, {{0, 11}}, {}, true, 2, {{0, 0, 1}}},
    {"kw not aggressive: 21 data uses", true, 5, false, false, false, {{0, 21}}, {}, false, 0, {}},
};

// Checks each row in three ways: the rule against the row's numbers, the reference implementation
// against the same numbers, and for legal rows that a remove undoes the add.
void run_cases(const std::vector<RULE_CASE>& cases, bool track_partitions) {
    for (const RULE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        CFG_STORE::instance().clear();
        // The aggressive-counting switch is read once and then kept, so without this reset the
        // later KW rows that turn it off would still run with the first row's value.
        lchip_crc_reset_process_state_for_tests();
        l_lchip_crc_ini.lchip_max_leim_fanout_per_lab_line = c.fanout;
        l_lchip_crc_ini.lchip_allow_two_lab_lines_for_edge_labs = c.two_edge_lines;
        CFG_STORE::instance().set("lchip_kw_aggressive_rowclock_counting", c.kw_aggressive ? "on" : "off");
        // The two instances have different types, so the conditional operator needs one side cast
        // to the base class. Both sides are then references to that base, and no rule object is
        // copied.
        const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE& rule =
            c.kw ? static_cast<const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE&>(KW::instance()) : VK::instance();

        COUNTER::CLOCK_IDS_USAGE table = empty_table(track_partitions);
        const COUNTER::DATA_CLOCK_IDS data = data_list(c.data_uses);
        const COUNTER::DEDICATED_CLOCK_IDS dedicated = dedicated_list(c.dedicated);
        // The return value tells only whether the LAB is legal. What was recorded is checked
        // separately below, because the two do not follow from each other.
        EXPECT_EQ(rule.add_clock_ids(data, dedicated, c.edge, table), c.legal);
        EXPECT_EQ(table.get_rowclk_count(), c.rowclocks);
        // Every clock is visited, not just the listed ones, so a use booked on the wrong clock
        // shows up as a non-zero counter.
        for (int clock = 0; clock < NUM_CLOCKS; ++clock) {
            FIELDS expected{clock, 0, 0};
            for (const FIELDS& f : c.changed)
                if (f.clock == clock) expected = f;
            EXPECT_EQ(table.clock_ids_rowclk_usage[clock].num_usage_of_1_rowclk, expected.one) << "clock " << clock;
            EXPECT_EQ(table.clock_ids_rowclk_usage[clock].num_usage_of_2_rowclk, expected.two) << "clock " << clock;
        }

        // The literal rules agree on every case.
        crc_reference::SETTINGS settings{c.kw ? crc_reference::RULE::KW : crc_reference::RULE::VK, c.fanout,
                                         c.two_edge_lines, c.kw_aggressive};
        // The reference works on its own table, so neither implementation can see or hide the
        // other's counts. Only the verdict and the total are compared here.
        COUNTER::CLOCK_IDS_USAGE literal = empty_table(track_partitions);
        EXPECT_EQ(crc_reference::rule_apply(settings, data, dedicated, c.edge, literal, +1), c.legal);
        EXPECT_EQ(crc_reference::count_of(literal), c.rowclocks);

        // A legal LAB comes off again without a trace.
        if (c.legal) {
            // Illegal rows are left out because their add may have recorded nothing. Removing the
            // 21 use row, for example, would be an internal error.
            rule.remove_clock_ids(data, dedicated, c.edge, table);
            EXPECT_EQ(table.get_rowclk_count(), 0);
            for (const auto& info : table.clock_ids_rowclk_usage) {
                EXPECT_EQ(info.num_usage_of_1_rowclk, 0);
                EXPECT_EQ(info.num_usage_of_2_rowclk, 0);
            }
        }
    }
}

TEST_F(CounterRules, VkNormalLab) { run_cases(VK_NORMAL_CASES, false); }
TEST_F(CounterRules, VkEdgeLab) { run_cases(VK_EDGE_CASES, false); }
TEST_F(CounterRules, Kw) { run_cases(KW_CASES, false); }
// All dedicated uses in these two tables have partition -1, so turning tracking on must not change
// any count.
TEST_F(CounterRules, SameAnswersWithPartitionTrackingAndNoPartitions) {
    run_cases(VK_NORMAL_CASES, true);
    run_cases(KW_CASES, true);
}

TEST_F(CounterRules, NamesOfTheRules) {
    EXPECT_EQ(VK::instance().get_name(), "LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK");
    EXPECT_EQ(KW::instance().get_name(), "LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_KW");
    // Repeated calls must give the same object, not an equal copy.
    EXPECT_EQ(&VK::instance(), &VK::instance());
}

// Each row is a set of dedicated uses without data. `partition_values` lists every partition entry
// expected after the add, so an empty list means that no entry may exist.
struct PARTITION_CASE {
    const char* name;
    bool kw;
    std::vector<std::pair<int, int>> dedicated;
    int rowclocks;
    std::vector<std::tuple<int, int, int>> partition_values;  // (clock, partition, value)
};

// With tracking on, a clock costs one rowclock for itself and one more for each distinct partition
// other than -1. Partitions 7 and 8 of clock 0 give 1 + 2 = 3, while partition 7 listed twice
// gives 1 + 1 = 2 with a stored value of 2.
TEST_F(CounterRules, PartitionCounts) {
    const std::vector<PARTITION_CASE> cases = {
        {"partition -1 adds nothing", false, {{0, -1}}, 1, {}},
        {"one partition", false, {{0, 7}}, 2, {{0, 7, 1}}},
        {"two partitions of one clock", false, {{0, 7}, {0, 8}}, 3, {{0, 7, 1}, {0, 8, 1}}},
        {"one partition twice", false, {{0, 7}, {0, 7}}, 2, {{0, 7, 2}}},
        {"kw: two partitions", true, {{1, 3}, {1, 4}}, 3, {{1, 3, 1}, {1, 4, 1}}},
    };
    for (const PARTITION_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE& rule =
            c.kw ? static_cast<const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE&>(KW::instance()) : VK::instance();
        COUNTER::CLOCK_IDS_USAGE table = empty_table(true);
        const COUNTER::DEDICATED_CLOCK_IDS dedicated = dedicated_list(c.dedicated);
        EXPECT_TRUE(rule.add_clock_ids({}, dedicated, false, table));
        EXPECT_EQ(table.get_rowclk_count(), c.rowclocks);
        // Entries are added up over all clocks, so a surplus entry is noticed even under a clock
        // that the row does not mention.
        size_t entries = 0;
        for (const auto& counts : table.partition_counts) entries += counts.size();
        EXPECT_EQ(entries, c.partition_values.size());
        for (const auto& [clock, partition, value] : c.partition_values)
            EXPECT_EQ(table.partition_counts[clock].at(partition), value);
        // A partition entry that went back to 0 costs nothing.
        rule.remove_clock_ids({}, dedicated, false, table);
        EXPECT_EQ(table.get_rowclk_count(), 0);
    }
}

// A remove that must fail on an empty table, with the exact condition text it has to report.
struct MISMATCH_CASE {
    const char* name;
    bool kw;
    bool edge;
    bool two_edge_lines;
    std::vector<std::pair<int, int>> data_uses;
    std::vector<std::pair<int, int>> dedicated;
    const char* error;
};

// Two kinds of failure are told apart: a clock whose recorded use is missing, and a LAB whose
// clock needs more rowclocks than an add would ever record. The fanout is not set here, so the
// rows rely on the value that the reset in SetUp leaves.
TEST_F(CounterRules, RemovesThatDoNotMatchAnAddAreInternalErrors) {
    const char* missing = "Removing clock ID from a region that doesn't have it";
    const std::vector<MISMATCH_CASE> cases = {
        {"never added data", false, false, false, {{0, 1}}, {}, missing},
        {"never added two rowclocks", false, false, false, {{0, 11}}, {}, missing},
        {"never added partition", false, false, false, {}, {{0, 5}}, missing},
        {"three rowclocks", false, false, false, {{0, 21}}, {}, "The rowclk usage for a global signal in a LAB should not be greater than 2."},
        {"edge two rowclocks without the switch", false, true, false, {{0, 6}}, {},
         "The rowclk usage for a global signal in a LAB should not be greater than 2."},
        {"kw never added", true, false, false, {{2, 1}}, {}, missing},
        {"kw edge LAB", true, true, false, {{2, 1}}, {}, "Do not expect KW to have edge labs!"},
    };
    for (const MISMATCH_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        l_lchip_crc_ini.lchip_allow_two_lab_lines_for_edge_labs = c.two_edge_lines;
        const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE& rule =
            c.kw ? static_cast<const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE&>(KW::instance()) : VK::instance();
        COUNTER::CLOCK_IDS_USAGE table = empty_table(true);
        // The exception is caught by hand because EXPECT_THROW would check its type but not its
        // condition and path.
        try {
            rule.remove_clock_ids(data_list(c.data_uses), dedicated_list(c.dedicated), c.edge, table);
            // Reached only when the remove returns normally. Without this line such a row would
            // pass unnoticed.
            ADD_FAILURE() << "no internal error";
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.condition, c.error);
            EXPECT_EQ(e.path, "legality/lchip/lchip_clock_region_placement_counter");
        }
    }
}

// The add refuses an edge LAB just as the remove does in the table above, even for a single data
// use.
TEST_F(CounterRules, KwAddOnEdgeLabIsAnInternalError) {
    COUNTER::CLOCK_IDS_USAGE table = empty_table(false);
    EXPECT_THROW(KW::instance().add_clock_ids({0}, {}, true, table), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(CounterRules, ClockIdOutsideTheTableIsAnInternalError) {
    COUNTER::CLOCK_IDS_USAGE table = empty_table(true);
    // Id 4 is one past the last clock and reaches the check through the data list, while the next
    // call sends -1 through the dedicated list.
    EXPECT_THROW(VK::instance().add_clock_ids({NUM_CLOCKS}, {}, false, table), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(VK::instance().add_clock_ids({}, {{-1, 3}}, false, table), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(table.get_rowclk_count(), 0);
}

// The usage counters are 16 bits: one more use than they hold is an internal
// error instead of a wrap to a negative count.
TEST_F(CounterRules, UsageCounterOverflowIsAnInternalError) {
    for (bool kw : {false, true}) {
        const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE& rule =
            kw ? static_cast<const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE&>(KW::instance()) : VK::instance();
        COUNTER::CLOCK_IDS_USAGE table = empty_table(false);
        // Starts one below the limit, so the first add reaches 32767 and the second is the one
        // that must fail.
        table.clock_ids_rowclk_usage[0].num_usage_of_1_rowclk = 32766;
        EXPECT_TRUE(rule.add_clock_ids({0}, {}, false, table));
        EXPECT_EQ(table.clock_ids_rowclk_usage[0].num_usage_of_1_rowclk, 32767);
        EXPECT_THROW(rule.add_clock_ids({0}, {}, false, table), MSG_INTERNAL_ERROR_EXCEPTION);
        // The refused add must leave the counter at its limit.
        EXPECT_EQ(table.clock_ids_rowclk_usage[0].num_usage_of_1_rowclk, 32767);
    }
    COUNTER::CLOCK_IDS_USAGE table = empty_table(false);
    table.clock_ids_rowclk_usage[1].num_usage_of_2_rowclk = 32767;
    // Eleven uses count as two rowclocks, so this add goes to the other counter, which needs its
    // own limit check.
    EXPECT_THROW(VK::instance().add_clock_ids(data_list({{1, 11}}), {}, false, table), MSG_INTERNAL_ERROR_EXCEPTION);
}

// The aggressive-counting switch is read once for the process and shared by add
// and remove, so the two can never count by different rules.
TEST_F(CounterRules, KwAggressiveSwitchIsReadOnce) {
    CFG_STORE::instance().set("lchip_kw_aggressive_rowclock_counting", "on");
    COUNTER::CLOCK_IDS_USAGE table = empty_table(false);
    // Thirty uses cost one rowclock when counted aggressively. Counted by lines at a fanout of 5
    // they would be 6 lines and 3 rowclocks, so a remove that read the switch again would fail.
    const COUNTER::DATA_CLOCK_IDS data = data_list({{0, 30}});
    EXPECT_TRUE(KW::instance().add_clock_ids(data, {}, false, table));
    // Changed between the add and the remove on purpose: the remove must still follow the value
    // that the add used.
    CFG_STORE::instance().set("lchip_kw_aggressive_rowclock_counting", "off");
    KW::instance().remove_clock_ids(data, {}, false, table);
    EXPECT_EQ(table.get_rowclk_count(), 0);
    EXPECT_EQ(CFG_STORE::instance().read_count("lchip_kw_aggressive_rowclock_counting"), 1);
}

}  // namespace

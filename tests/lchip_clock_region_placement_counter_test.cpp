// The clock-region placement counter over a synthetic device: commit, uncommit
// and the three legality questions against the literal full-copy rules on random
// traces, the locked ledger, reservations, uncommit_all, region set-up, queries
// and their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cfg.h"
#include "counter_fixture.h"
#include "counter_reference.h"
#include "msg.h"

namespace {

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;
using RECORD = COUNTER::CLOCK_REGION_PLACEMENT_COUNT;

// The random traces and the set-up tests build their own device or none, so they use this fixture
// directly. The tests that need a ready small device derive from it through CounterOnDevice.
class CounterTest : public COUNTER_TEST_BASE {};

// Three regions that leave the top-right corner outside every region; edge LABs on the left border.
DEVICE_DESCRIPTION device_with_gaps(bool edge_labs) {
    // On the 12 by 8 grid, region 0 covers x 0..5 and y 0..3, region 1 covers x 6..11 and y 0..3,
    // and region 2 covers x 0..7 and y 4..7. What remains outside is x 8..11, y 4..7, which is why
    // tests use (10,6) as a location without a region.
    DEVICE_BUILDER builder(12, 8);
    builder.rowclock_region({0, 0, 5, 3}).rowclock_region({6, 0, 11, 3}).rowclock_region({0, 4, 7, 7});
    // (0,0) and (0,1) lie in region 0, (11,2) in region 1 and (0,5) in region 2, so each region
    // has at least one edge LAB.
    if (edge_labs) builder.edge_lab(0, 0).edge_lab(0, 1).edge_lab(0, 5).edge_lab(11, 2);
    return builder.build();
}

// Expands pairs of clock and number of uses into the flat list the counter takes, one entry per
// use: {{0, 3}, {2, 1}} becomes 0, 0, 0, 2. A pair with zero uses adds nothing.
COUNTER::DATA_CLOCK_IDS data_ids(std::initializer_list<std::pair<int, int>> uses) {
    COUNTER::DATA_CLOCK_IDS data;
    for (const auto& [clock, n] : uses)
        for (int i = 0; i < n; ++i) data.push_back(clock);
    return data;
}

// ---------------------------------------------------------------------------
// Random traces against the literal rules
// ---------------------------------------------------------------------------

struct TRACE_CONFIG {
    // Goes into the SCOPED_TRACE text with the seed, so a failure names the configuration that has
    // to be run again.
    const char* name;
    bool kw;
    // Like two_edge_lines, this must match the option stored in CFG_STORE before the settings are
    // loaded. The reference takes it from here, while the counter is driven by the loaded
    // settings.
    bool kw_aggressive;
    bool two_edge_lines;
    bool track_partitions;
    int num_signals;
    // Rowclock capacity given to the set-up. It is kept small against the number of clocks, so
    // that questions land on both sides of the limit.
    int capacity;
};

// Keeps exactly what was committed, lock flag included, because an uncommit has to be given the
// same uses at the same location to undo it in both the counter and the reference.
struct PLACED_LAB {
    COUNTER::DATA_CLOCK_IDS data;
    COUNTER::DEDICATED_CLOCK_IDS dedicated;
    int x, y;
    bool lock;
};

// Drives the real counter and a plain reference model with the same random operations and compares
// answers, outputs and the whole state after each step. The reference lives in m_reference and
// m_reference_outside and is changed only by the crc_reference functions and check_uncommit_all,
// never by copying from the counter after construction.
class TRACE {
public:
    // The settings must be loaded before construction, since the fanout is read from
    // l_lchip_crc_ini here. The device is held by reference and has to outlive the trace.
    TRACE(const TRACE_CONFIG& config, unsigned seed, const DEVICE_DESCRIPTION& device)
        : m_config(config), m_random(seed), m_device(device) {
        m_settings.rule = config.kw ? crc_reference::RULE::KW : crc_reference::RULE::VK;
        m_settings.fanout = l_lchip_crc_ini.lchip_max_leim_fanout_per_lab_line;
        m_settings.two_edge_lines = config.two_edge_lines;
        m_settings.kw_aggressive = config.kw_aggressive;
        setup_counter(m_counter, m_netlist, device,
                      {config.num_signals, config.kw, config.track_partitions, config.capacity});
        // Copied after the set-up, so the reference starts with the same capacities and table
        // sizes as the counter. From here on the two advance separately.
        m_reference = LCHIP_CRC_TEST_ACCESS::regions(m_counter);
        m_reference_outside = LCHIP_CRC_TEST_ACCESS::outside(m_counter);
    }

    // One draw from 0..99 picks the operation: 35% single questions, 25% commits, 20% uncommits,
    // 8% replacements, 10% multi-LAB questions and 2% uncommit_all. Commits outnumber uncommits so
    // usage builds up, and a full clear comes about every 50 steps.
    void run(int steps) {
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const int op = uniform(0, 99);
            if (op < 35) check_can_commit();
            else if (op < 60) check_commit();
            else if (op < 80) check_uncommit();
            else if (op < 88) check_replace();
            else if (op < 98) check_many();
            else check_uncommit_all();
            expect_state_matches();
            // Stops at the first step that differs. Later steps would build on the diverged state
            // and bury the real cause under follow-up failures.
            if (::testing::Test::HasFailure()) return;
        }
    }

private:
    // Both bounds are included. The standard leaves the distribution's algorithm to the library,
    // so a seed repeats a trace only with the same standard library.
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_random); }
    // Few clocks carry most uses, as in a design with one main clock.
    int skewed_clock() {
        // Cubing u pushes the draws towards 0. With 16 signals, u = 0.5 gives 16 * 0.125 = clock
        // 2, and clock 0 comes up for each u below about 0.4.
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
        // The minimum keeps the index in range should rounding bring u up to 1.0, which would
        // otherwise give num_signals itself.
        return std::min(m_config.num_signals - 1, static_cast<int>(m_config.num_signals * u * u * u));
    }

    // Builds a LAB for a given location, which lets the replacement checks draw new contents for a
    // place already in use. The result may be empty, and the same clock may be drawn more than
    // once, so repeated data and dedicated entries are exercised too.
    PLACED_LAB random_lab(int x, int y) {
        // Draws 0..14 out of 0..99 make the LAB locked, about 15% of them.
        PLACED_LAB lab{{}, {}, x, y, uniform(0, 99) < 15};
        const int clocks = uniform(0, 4);
        for (int i = 0; i < clocks; ++i) {
            const int clock = skewed_clock();
            // One draw in four allows up to 24 uses, enough to need several LAB lines or be
            // refused. The others stay at 0..6, so that most LABs remain small.
            const int uses = uniform(0, 3) == 0 ? uniform(0, 24) : uniform(0, 6);
            for (int u = 0; u < uses; ++u) lab.data.push_back(clock);
            if (uniform(0, 3) == 0) {
                // -1 stands for a dedicated use without a partition. Partitions 1..3 are drawn
                // only when the configuration tracks them, and then for about half of the
                // dedicated uses.
                const int partition = m_config.track_partitions && uniform(0, 1) ? uniform(1, 3) : -1;
                lab.dedicated.push_back({clock, partition});
            }
        }
        return lab;
    }
    PLACED_LAB random_lab() { return random_lab(uniform(0, m_device.width - 1), uniform(0, m_device.height - 1)); }

    // Returns the reference record that belongs to a location, with one shared record for all
    // locations outside the regions. The result is writable because the commit and uncommit checks
    // advance the reference through it.
    RECORD& reference_of(int x, int y) {
        const short region = LCHIP_CRC_TEST_ACCESS::region_of(m_counter, x, y);
        return region < 0 ? m_reference_outside : m_reference[region];
    }
    bool edge(int x, int y) const { return m_counter.is_edge_lab(x, y); }

    void check_can_commit() {
        const PLACED_LAB lab = random_lab();
        // The counter must overwrite both values. -7 is no possible count or capacity, so an
        // output left unwritten fails the comparison below.
        int count = -7, capacity = -7;
        const bool answer = m_counter.can_commit(lab.data, lab.dedicated, lab.x, lab.y, &count, &capacity, false);
        const RECORD& ref = reference_of(lab.x, lab.y);
        const crc_reference::ANSWER expected =
            crc_reference::can_commit(m_settings, ref, lab.data, lab.dedicated, edge(lab.x, lab.y));
        EXPECT_EQ(answer, expected.fits);
        // The count is compared for refusals as well, so the value reported with a "no" is part of
        // what is checked.
        EXPECT_EQ(count, expected.count);
        EXPECT_EQ(capacity, ref.capacity);
    }

    // Applies the same LAB to the counter and the reference. Capacity plays no part in the
    // expected answer, so regions may go over capacity here and later questions also start from
    // overfull regions.
    void check_commit() {
        const PLACED_LAB lab = random_lab();
        int count = -7, capacity = -7;
        const bool answer =
            m_counter.commit(lab.data, lab.dedicated, lab.x, lab.y, &count, &capacity, lab.lock, /*report=*/false);
        RECORD& ref = reference_of(lab.x, lab.y);
        EXPECT_EQ(capacity, ref.capacity);
        const bool expected = crc_reference::commit(m_settings, ref, lab.data, lab.dedicated, edge(lab.x, lab.y), lab.lock);
        EXPECT_EQ(answer, expected);
        // The reference has been advanced by now, so this expects the new count after an accepted
        // commit and the old one after a refused commit.
        EXPECT_EQ(count, ref.count);
        // Only accepted LABs are remembered. Uncommitting a refused one would take away uses that
        // were never added.
        if (answer) m_placed.push_back(lab);
    }

    void check_uncommit() {
        if (m_placed.empty()) return;
        const size_t i = static_cast<size_t>(uniform(0, static_cast<int>(m_placed.size()) - 1));
        // Taken as a copy, because the erase on the next line invalidates a reference into the
        // vector.
        const PLACED_LAB lab = m_placed[i];
        m_placed.erase(m_placed.begin() + static_cast<long>(i));
        int count = -7;
        // The stored lock flag is passed on, so a LAB committed as locked leaves the locked table
        // as well as the table of all uses.
        m_counter.uncommit(lab.data, lab.dedicated, lab.x, lab.y, &count, nullptr, lab.lock);
        RECORD& ref = reference_of(lab.x, lab.y);
        crc_reference::uncommit(m_settings, ref, lab.data, lab.dedicated, edge(lab.x, lab.y), lab.lock);
        EXPECT_EQ(count, ref.count);
    }

    // Asks whether a placed LAB could be exchanged for another at the same location. It is only a
    // question, so neither m_placed nor the reference changes and the expected answer is worked
    // out on a scratch copy of the usage table.
    void check_replace() {
        if (m_placed.empty()) return;
        const PLACED_LAB& old_lab = m_placed[static_cast<size_t>(uniform(0, static_cast<int>(m_placed.size()) - 1))];
        const PLACED_LAB new_lab = random_lab(old_lab.x, old_lab.y);
        int count = -7, capacity = -7;
        const bool answer = m_counter.can_commit(old_lab.data, old_lab.dedicated, new_lab.data, new_lab.dedicated,
                                                 old_lab.x, old_lab.y, &count, &capacity);
        const RECORD& ref = reference_of(old_lab.x, old_lab.y);
        crc_reference::USAGE scratch = ref.all_usage;
        const bool is_edge = edge(old_lab.x, old_lab.y);
        // The old LAB is taken out before the new one goes in, so a clock used by both is not
        // counted twice. If the old LAB is the only user of clock 3 and the new one uses clock 3
        // too, the count stays the same.
        crc_reference::rule_apply(m_settings, old_lab.data, old_lab.dedicated, is_edge, scratch, -1);
        bool expected = false;
        // Stays in force when the new LAB breaks the LAB-line rule: the counter then reports the
        // region's present count, not one from a half-applied exchange.
        int expected_count = ref.count;
        if (crc_reference::rule_apply(m_settings, new_lab.data, new_lab.dedicated, is_edge, scratch, +1)) {
            expected_count = crc_reference::count_of(scratch);
            expected = ref.capacity >= expected_count;
        }
        EXPECT_EQ(answer, expected);
        EXPECT_EQ(count, expected_count);
        EXPECT_EQ(capacity, ref.capacity);
    }

    // Asks about exchanging several LABs of one region in a single question. The five sequences
    // run in parallel: index i describes the removed LAB, the added LAB and the edge flag of one
    // location.
    void check_many() {
        if (m_placed.empty()) return;
        const PLACED_LAB& first = m_placed[static_cast<size_t>(uniform(0, static_cast<int>(m_placed.size()) - 1))];
        const short region = LCHIP_CRC_TEST_ACCESS::region_of(m_counter, first.x, first.y);
        // This overload is addressed by region index, so locations outside the regions cannot be
        // asked about.
        if (region < 0) return;
        std::vector<COUNTER::DATA_CLOCK_IDS> remove_data, add_data;
        std::vector<COUNTER::DEDICATED_CLOCK_IDS> remove_dedicated, add_dedicated;
        std::vector<bool> edges;
        for (const PLACED_LAB& lab : m_placed) {
            // Takes about a third of the region's LABs. None may be chosen, in which case the
            // question is asked with empty sequences and depends on the region's present count
            // alone.
            if (LCHIP_CRC_TEST_ACCESS::region_of(m_counter, lab.x, lab.y) != region || uniform(0, 2) != 0) continue;
            const PLACED_LAB replacement = random_lab(lab.x, lab.y);
            remove_data.push_back(lab.data);
            remove_dedicated.push_back(lab.dedicated);
            add_data.push_back(replacement.data);
            add_dedicated.push_back(replacement.dedicated);
            edges.push_back(edge(lab.x, lab.y));
        }
        const bool answer =
            m_counter.can_commit(remove_data, remove_dedicated, add_data, add_dedicated, edges, region);
        const RECORD& ref = m_reference[region];
        crc_reference::USAGE scratch = ref.all_usage;
        bool expected = true;
        // Exchanges are applied in order and stop at the first new LAB that breaks the LAB-line
        // rule, which makes the whole answer false.
        for (size_t i = 0; i < edges.size() && expected; ++i) {
            crc_reference::rule_apply(m_settings, remove_data[i], remove_dedicated[i], edges[i], scratch, -1);
            expected = crc_reference::rule_apply(m_settings, add_data[i], add_dedicated[i], edges[i], scratch, +1);
        }
        // Capacity is tested once, after all exchanges. With capacity 6, a first exchange that
        // raises the count to 7 is fine if a second brings it back to 6.
        if (expected) expected = ref.capacity >= crc_reference::count_of(scratch);
        EXPECT_EQ(answer, expected);
    }

    // Clears the reference by hand in the way uncommit_all is expected to work: both tables and
    // the count of each region go to zero and the capacity stays. No trace step reserves capacity,
    // so there is none to give back here.
    void check_uncommit_all() {
        m_counter.uncommit_all();
        for (RECORD& ref : m_reference) {
            const int capacity = ref.capacity;
            for (auto* table : {&ref.all_usage, &ref.locked_usage}) {
                for (auto& info : table->clock_ids_rowclk_usage) info = {};
                for (auto& counts : table->partition_counts) counts.clear();
            }
            ref.count = 0;
            ref.capacity = capacity;
        }
        // Only LABs inside a region are forgotten. The outside record is not cleared by
        // uncommit_all, so the LABs placed there stay and can still be uncommitted later.
        m_placed.erase(std::remove_if(m_placed.begin(), m_placed.end(),
                                      [&](const PLACED_LAB& lab) {
                                          return LCHIP_CRC_TEST_ACCESS::region_of(m_counter, lab.x, lab.y) >= 0;
                                      }),
                       m_placed.end());
    }

    // Compares each record, not just the region touched by the last step, so a change that spills
    // into another region is caught at once.
    void expect_state_matches() {
        const auto& regions = LCHIP_CRC_TEST_ACCESS::regions(m_counter);
        // On a mismatch ASSERT leaves this function before the loop can index past the shorter
        // vector, and run() then stops on the recorded failure.
        ASSERT_EQ(regions.size(), m_reference.size());
        for (size_t r = 0; r < regions.size(); ++r) {
            SCOPED_TRACE("region " + std::to_string(r));
            expect_same_record(regions[r], m_reference[r]);
            // The stored count is always the full formula of the table.
            EXPECT_EQ(regions[r].count, regions[r].all_usage.get_rowclk_count());
        }
        expect_same_record(LCHIP_CRC_TEST_ACCESS::outside(m_counter), m_reference_outside);
    }

    TRACE_CONFIG m_config;
    std::mt19937 m_random;
    const DEVICE_DESCRIPTION& m_device;
    crc_reference::SETTINGS m_settings;
    // Declared before the counter and therefore destroyed after it, so the netlist outlives the
    // counter that was set up with it.
    CDB_ATOM_NETLIST m_netlist;
    COUNTER m_counter;
    std::vector<RECORD> m_reference;
    RECORD m_reference_outside;
    std::vector<PLACED_LAB> m_placed;
};

// Runs 6 configurations with 3 seeds of 1500 steps each, 27000 compared steps in all. Between them
// they cover both rules, one and two edge lines, partitions on and off, and a large number of
// signals.
TEST_F(CounterTest, RandomTracesMatchTheLiteralRules) {
    const TRACE_CONFIG configs[] = {
        {"vk", false, true, false, false, 16, 6},
        {"vk, two edge lines", false, true, true, false, 16, 8},
        {"vk, partitions", false, true, false, true, 12, 10},
        {"vk, many signals", false, true, false, false, 300, 20},
        {"kw aggressive", true, true, false, false, 16, 6},
        {"kw not aggressive, partitions", true, false, false, true, 16, 6},
    };
    const unsigned base_seed = 20240611u;
    for (const TRACE_CONFIG& config : configs) {
        for (unsigned run = 0; run < 3; ++run) {
            const unsigned seed = base_seed + run;
            SCOPED_TRACE(std::string(config.name) + ", seed " + std::to_string(seed));
            CFG_STORE::instance().clear();
            // Settings are loaded once per process, so without this reset each later configuration
            // would run with the options of the first. Options must be set after the clear and
            // before the load.
            lchip_crc_reset_process_state_for_tests();
            CFG_STORE::instance().set("lchip_allow_two_lab_lines_for_edge_labs", config.two_edge_lines ? "on" : "off");
            CFG_STORE::instance().set("lchip_kw_aggressive_rowclock_counting", config.kw_aggressive ? "on" : "off");
            lchip_crc_load_ini();
            // The KW traces run on a device without edge LABs. It is declared before the trace,
            // which keeps a reference to it.
            const DEVICE_DESCRIPTION device = device_with_gaps(!config.kw);
            TRACE trace(config, seed, device);
            trace.run(1500);
            if (HasFailure()) return;
        }
    }
}

// ---------------------------------------------------------------------------
// Legality questions and commits
// ---------------------------------------------------------------------------

class CounterOnDevice : public CounterTest {
protected:
    void SetUp() override {
        CounterTest::SetUp();
        device = device_with_gaps(true);
        // Eight clocks with ids 0..7, the VK rule, partitions tracked, and capacity 3 for the
        // regions. The expected numbers in the tests below rest on these values.
        setup_counter(counter, netlist, device, {8, false, true, 3});
    }
    DEVICE_DESCRIPTION device;
    CDB_ATOM_NETLIST netlist;
    COUNTER counter;
};

TEST_F(CounterOnDevice, CanCommitNeverChangesTheCounter) {
    counter.commit(data_ids({{0, 3}}), {{1, 2}}, 2, 2, nullptr, nullptr, /*lock=*/false, /*report=*/false);
    const COUNTER before = counter;
    // The questions cover many uses of a present clock, a new clock with very many uses, new
    // partitions, an edge LAB and a location outside every region, so accepted and refused paths
    // both have to leave the state alone.
    const struct {
        COUNTER::DATA_CLOCK_IDS data;
        COUNTER::DEDICATED_CLOCK_IDS dedicated;
        int x, y;
    } questions[] = {
        {data_ids({{0, 11}}), {}, 2, 2},
        {data_ids({{2, 30}}), {}, 2, 2},
        {{}, {{3, 1}, {4, 2}, {5, -1}}, 2, 2},
        {data_ids({{1, 6}}), {}, 0, 0},
        {data_ids({{1, 1}}), {}, 10, 6},
    };
    for (const auto& q : questions) {
        // Asked with and without reporting, because writing the messages must not disturb the
        // counter either.
        for (bool report : {false, true}) {
            int count = 0, capacity = 0;
            counter.can_commit(q.data, q.dedicated, q.x, q.y, &count, &capacity, report);
            // The overload that exchanges a LAB is asked as well, with the LAB committed above as
            // the one to remove.
            counter.can_commit(data_ids({{0, 3}}), {{1, 2}}, q.data, q.dedicated, 2, 2, &count, &capacity);
            expect_same_state(counter, before);
        }
    }
}

// The commit is made with lock set, so a refusal has to undo the locked table as well as the table
// of all uses. The first commit leaves entries there that a careless undo would damage.
TEST_F(CounterOnDevice, RefusedCommitRestoresEverything) {
    counter.commit(data_ids({{0, 3}}), {{1, 2}}, 2, 2, nullptr, nullptr, /*lock=*/true, /*report=*/false);
    const COUNTER before = counter;
    int count = -1, capacity = -1;
    // Partition counts would change before the LAB-line test; the refusal undoes them too.
    EXPECT_FALSE(counter.commit(data_ids({{0, 11}, {2, 6}}), {{1, 2}, {3, 1}}, 2, 2, &count, &capacity, /*lock=*/true,
                                /*report=*/true));
    expect_same_state(counter, before);
    // A refused commit reports the restored count: 3 here, from clock 0, clock 1 and partition 2
    // of clock 1.
    EXPECT_EQ(count, before.get_count(2, 2));
    EXPECT_EQ(capacity, 3);
    bool reverted = false;
    for (const MSG_LINE& line : MSG_CHANNEL::instance().lines())
        reverted = reverted || line.text == "LCHIP_CRC::   commit(2,2) causes LL overusage, reverted the commit";
    EXPECT_TRUE(reverted);
}

TEST_F(CounterOnDevice, PresentClocksAddNothingAndCommitIgnoresCapacity) {
    // Region of (1,1) has capacity 3: fill it with three clocks.
    ASSERT_TRUE(counter.commit(data_ids({{0, 1}, {1, 1}, {2, 1}}), {}, 1, 1, nullptr, nullptr, /*lock=*/false,
                               /*report=*/false));
    EXPECT_EQ(counter.get_count(1, 1), 3);
    int count = 0;
    // (3,2) lies in the same region as (1,1). Clocks 0 and 2 are counted there already and neither
    // needs a second rowclock, so the count stays at 3 and fits exactly.
    EXPECT_TRUE(counter.can_commit(data_ids({{0, 2}, {2, 4}}), {}, 3, 2, &count, nullptr, false));
    EXPECT_EQ(count, 3);
    // Drops earlier messages, so that the line found below can only come from the next question.
    MSG_CHANNEL::instance().clear_lines();
    EXPECT_FALSE(counter.can_commit(data_ids({{5, 1}}), {}, 3, 2, &count, nullptr, true));
    EXPECT_EQ(count, 4);
    bool overuse = false;
    for (const MSG_LINE& line : MSG_CHANNEL::instance().lines())
        overuse = overuse || line.text == "LCHIP_CRC::   can_commit(3,2) causes ROWCLK overusage. new count=4 / capacity=3";
    EXPECT_TRUE(overuse);
    // The same LAB that can_commit just refused is accepted here. Callers that care about capacity
    // must ask first or test is_region_legal afterwards.
    EXPECT_TRUE(counter.commit(data_ids({{5, 1}}), {}, 3, 2, &count, nullptr, /*lock=*/false, /*report=*/false));
    EXPECT_EQ(count, 4);
    EXPECT_FALSE(counter.is_region_legal(0));
}

TEST_F(CounterOnDevice, EdgeLabsFollowTheirBits) {
    EXPECT_TRUE(counter.is_edge_lab(0, 0));
    EXPECT_FALSE(counter.is_edge_lab(1, 0));
    // Off the grid: no edge LAB, no out-of-range read.
    EXPECT_FALSE(counter.is_edge_lab(-1, 0));
    // The x bound needs a test of its own: without it (12,0) would give index 12 + 0 * 12 = 12,
    // which is the bit of the edge LAB (0,1).
    EXPECT_FALSE(counter.is_edge_lab(12, 0));
    EXPECT_FALSE(counter.is_edge_lab(0, 100));
    // Bits are indexed x + y * width: the transposed locations are not edge LABs.
    EXPECT_TRUE(counter.is_edge_lab(0, 5));
    // Index 11 + 2 * 12 = 35. Swapping x and y would look up a different bit, which the device
    // leaves unset.
    EXPECT_TRUE(counter.is_edge_lab(11, 2));
    EXPECT_FALSE(counter.is_edge_lab(5, 0));
    EXPECT_FALSE(counter.can_commit(data_ids({{0, 6}}), {}, 11, 2, nullptr, nullptr, false));
    // Six data uses need two lines: too many for an edge LAB, fine elsewhere.
    EXPECT_FALSE(counter.can_commit(data_ids({{0, 6}}), {}, 0, 0, nullptr, nullptr, false));
    EXPECT_TRUE(counter.can_commit(data_ids({{0, 6}}), {}, 1, 0, nullptr, nullptr, false));
}

// The counter keeps two ledgers, one for all uses and one for locked uses. A locked commit enters
// both, and an uncommit touches the locked one only when its lock argument is set.
TEST_F(CounterOnDevice, LockedLedger) {
    ASSERT_TRUE(counter.commit({}, {{4, -1}}, 2, 5, nullptr, nullptr, /*lock=*/true, /*report=*/false));
    EXPECT_EQ(counter.get_locked_count(2, 5), 1);
    EXPECT_TRUE(counter.is_clock_locked(2, 5, 4));
    EXPECT_FALSE(counter.is_clock_locked(2, 5, 3));
    EXPECT_FALSE(counter.is_clock_locked(2, 5, -1));
    // Ids -1 and 8 are just outside 0..7. This query answers false for them, unlike the
    // signal-count queries, which throw.
    EXPECT_FALSE(counter.is_clock_locked(2, 5, 8));
    // An ordinary uncommit of a locked LAB lowers "all" only.
    counter.uncommit({}, {{4, -1}}, 2, 5, nullptr, nullptr, false);
    EXPECT_EQ(counter.get_count(2, 5), 0);
    EXPECT_EQ(counter.get_locked_count(2, 5), 1);
    EXPECT_TRUE(counter.is_clock_locked(2, 5, 4));
    // Locked usage of another region is not seen here.
    EXPECT_EQ(counter.get_locked_count(2, 2), 0);
}

// A use that would wrap a 16-bit usage counter is an internal error of the commit,
// and neither table, nor the count, nor a partition entry has changed.
TEST_F(CounterOnDevice, UsageCounterOverflowChangesNothing) {
    // Each commit adds one use of clock 1, which brings its counter to 32767, the largest signed
    // 16-bit value. The next use is the one that would wrap.
    for (int i = 0; i < 32767; ++i)
        ASSERT_TRUE(counter.commit({1}, {}, 1, 1, nullptr, nullptr, /*lock=*/false, /*report=*/false));
    const COUNTER before = counter;
    // Clock 0 comes before the overflowing clock 1, and clock 2 brings a partition, so an update
    // that stopped half-way would show up in the comparison below.
    EXPECT_THROW(counter.commit({0, 1}, {{2, 5}}, 1, 1, nullptr, nullptr, /*lock=*/true, /*report=*/false),
                 MSG_INTERNAL_ERROR_EXCEPTION);
    expect_same_state(counter, before);
    // A question about another LAB of the same region meets the same full counter, so it throws
    // too instead of answering from a wrapped value.
    EXPECT_THROW(counter.can_commit({1}, {}, 2, 2, nullptr, nullptr, false), MSG_INTERNAL_ERROR_EXCEPTION);
    expect_same_state(counter, before);
}

TEST_F(CounterOnDevice, UncommitAllClearsUsageAndPartitionsAndGivesReservedCapacityBack) {
    counter.commit(data_ids({{0, 2}}), {{1, 2}, {1, 3}}, 2, 2, nullptr, nullptr, /*lock=*/true, /*report=*/false);
    counter.commit({}, {{2, 1}}, 7, 1, nullptr, nullptr, /*lock=*/false, /*report=*/false);
    // Clock 0 counts once, clock 1 once for its LAB and once for each of partitions 2 and 3: 1 + 1
    // + 2 = 4.
    EXPECT_EQ(counter.get_count(2, 2), 4);
    EXPECT_EQ(counter.reserve_capacity(2, 2), 2);
    // The return value is the capacity left. (3,3) is in the same region as (2,2), so it goes from
    // 3 to 2 to 1, while (8,0) draws on region 1.
    EXPECT_EQ(counter.reserve_capacity(3, 3), 1);
    EXPECT_EQ(counter.reserve_capacity(8, 0), 2);
    counter.uncommit_all();
    // The short argument selects the overload that takes a region index, as opposed to the one
    // that takes x and y.
    for (short r = 0; r < 3; ++r) EXPECT_EQ(counter.get_count_and_capacity(r), std::make_pair(0, 3));
    for (const RECORD& record : LCHIP_CRC_TEST_ACCESS::regions(counter)) {
        // Count and formula agree: nothing of the partition uses is left behind.
        EXPECT_EQ(record.all_usage.get_rowclk_count(), 0);
        EXPECT_EQ(record.locked_usage.get_rowclk_count(), 0);
    }
    EXPECT_EQ(counter.get_locked_count(2, 2), 0);
    // A LAB committed again counts as on an empty region.
    int count = 0;
    counter.commit({}, {{1, 2}}, 2, 2, &count, nullptr, /*lock=*/false, /*report=*/false);
    // One for the LAB and one for partition 2. A leftover entry for partition 3 would make it 3.
    EXPECT_EQ(count, 2);
}

TEST_F(CounterOnDevice, ReserveCapacityOutsideEveryRegionIsRefusedWithoutChange) {
    const COUNTER before = counter;
    EXPECT_THROW(counter.reserve_capacity(10, 6), MSG_INTERNAL_ERROR_EXCEPTION);
    expect_same_state(counter, before);
    // Draining a region to 0 is allowed, one more is not.
    for (int i = 0; i < 3; ++i) counter.reserve_capacity(0, 4);
    // The failed call must also leave the capacity at 0 and not at -1, which the next line checks.
    EXPECT_THROW(counter.reserve_capacity(0, 4), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(counter.get_capacity(0, 4), 0);
    counter.uncommit_all();
    EXPECT_EQ(counter.get_capacity(0, 4), 3);
}

TEST_F(CounterOnDevice, DelayedRowclockReservations) {
    const unsigned rowclock = device.rowclock_regions[1].routing_gids[0];
    counter.reserve_delayed_rowclock(rowclock, device.route_info);
    // Reserving the same rowclock twice takes one unit only, so the capacity goes from 3 to 2 and
    // not to 1.
    counter.reserve_delayed_rowclock(rowclock, device.route_info);
    EXPECT_EQ(counter.get_count_and_capacity(short(1)).second, 2);
    // This gid belongs to the region but was never reserved, so restoring it gives nothing back.
    counter.restore_delayed_rowclock(device.rowclock_regions[1].routing_gids[1], device.route_info);
    EXPECT_EQ(counter.get_count_and_capacity(short(1)).second, 2);
    // uncommit_all leaves delayed reservations alone.
    counter.uncommit_all();
    EXPECT_EQ(counter.get_count_and_capacity(short(1)).second, 2);
    counter.restore_delayed_rowclock(rowclock, device.route_info);
    EXPECT_EQ(counter.get_count_and_capacity(short(1)).second, 3);
    // A gid of no region is refused.
    EXPECT_THROW(counter.reserve_delayed_rowclock(0x80FFFFFFu, device.route_info), MSG_INTERNAL_ERROR_EXCEPTION);
}

// Valid regions are 0..2 and valid clocks 0..7; the calls mostly use the values just outside. The
// kind of exception is part of the contract: the region and signal-id lookups throw
// std::out_of_range, the others the internal error.
TEST_F(CounterOnDevice, QueriesRefuseUnknownRegionsAndClocks) {
    EXPECT_THROW(counter.get_count_and_capacity(short(3)), std::out_of_range);
    EXPECT_THROW(counter.get_count_and_capacity(short(-1)), std::out_of_range);
    EXPECT_THROW(counter.is_region_legal(3), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(counter.is_region_legal(-1), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(counter.get_signal_count_in_rowclock_region(0, 8), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(counter.get_signal_count_in_rowclock_region(0, -1), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(counter.get_signal_count_in_rowclock_region(3, 0), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(counter.get_signal_count_in_rowclock_region(-2, 0), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(counter.get_signal_counts_in_rowclock_region(-1), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(counter.get_global_oterms(7), MSG_INTERNAL_ERROR_EXCEPTION);
    // The empty sequences agree in length, so it is the region index that is refused.
    EXPECT_THROW(counter.can_commit({}, {}, {}, {}, {}, 5), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(counter.get_global_oterm_for_signal_id(8), std::out_of_range);
    EXPECT_THROW(counter.get_global_oterm_for_signal_id(-1), std::out_of_range);
    EXPECT_THROW(counter.commit(data_ids({{9, 1}}), {}, 1, 1, nullptr, nullptr, /*lock=*/false, /*report=*/false),
                 MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(CounterOnDevice, SignalCountsAndGlobalOtermsOfARegion) {
    counter.commit(data_ids({{0, 11}, {3, 1}}), {{5, 2}, {5, 1}}, 1, 1, nullptr, nullptr, /*lock=*/false,
                   /*report=*/false);
    counter.commit(data_ids({{3, 2}}), {}, 2, 1, nullptr, nullptr, /*lock=*/false, /*report=*/false);
    // Clock 0 needs two rowclocks in one LAB: the one-rowclock count ignores it.
    EXPECT_EQ(counter.get_signal_count_in_rowclock_region(0, 0), 0);
    // Counts LABs, not uses: clock 3 appears in (1,1) and (2,1), three uses in two LABs.
    EXPECT_EQ(counter.get_signal_count_in_rowclock_region(0, 3), 2);
    // Clock 5 has two dedicated uses in one LAB and counts once. Partitions do not enter this
    // count, unlike the region's rowclock count.
    const std::vector<int> expected = {0, 0, 0, 2, 0, 1, 0, 0};
    EXPECT_EQ(counter.get_signal_counts_in_rowclock_region(0), expected);
    // Starts with the wrong size and old values, to show that the output vector is replaced and
    // not added to.
    std::vector<int> out(3, 9);
    counter.get_signal_counts_in_rowclock_region(0, out);
    EXPECT_EQ(out, expected);
    const auto oterm = [&](int i) { return counter.get_global_oterm_for_signal_id(i); };
    // Clock 5 once for its LAB and once per live partition.
    const std::vector<const CDB_ATOM_OTERM*> oterms = {oterm(0), oterm(0), oterm(3), oterm(5), oterm(5), oterm(5)};
    EXPECT_EQ(counter.get_global_oterms(0), oterms);
    // Equals the length of the list above: 2 for clock 0, 1 for clock 3 and 3 for clock 5.
    EXPECT_EQ(counter.get_count(1, 1), 6);
}

// Each refused call makes one sequence longer or shorter than the others. The last call has
// matching lengths and exchanges an empty LAB for an empty one, which fits.
TEST_F(CounterOnDevice, MultiLabCanCommitChecksItsSequences) {
    const std::vector<COUNTER::DATA_CLOCK_IDS> one(1), two(2);
    const std::vector<COUNTER::DEDICATED_CLOCK_IDS> one_d(1), two_d(2);
    EXPECT_THROW(counter.can_commit(two, one_d, one, one_d, {false}, 0), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(counter.can_commit(one, two_d, one, one_d, {false}, 0), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(counter.can_commit(one, one_d, two, one_d, {false}, 0), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(counter.can_commit(one, one_d, one, one_d, {false, true}, 0), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_TRUE(counter.can_commit(one, one_d, one, one_d, {false}, 0));
}

TEST_F(CounterOnDevice, CopiesAreIndependent) {
    counter.commit(data_ids({{0, 3}}), {{1, 2}}, 2, 2, nullptr, nullptr, /*lock=*/true, /*report=*/false);
    COUNTER copy = counter;
    expect_same_state(copy, counter);
    EXPECT_EQ(copy.get_count(2, 2), counter.get_count(2, 2));
    copy.commit(data_ids({{4, 1}}), {}, 2, 2, nullptr, nullptr, /*lock=*/false, /*report=*/false);
    EXPECT_EQ(copy.get_count(2, 2), counter.get_count(2, 2) + 1);
    counter.uncommit(data_ids({{0, 3}}), {{1, 2}}, 2, 2, nullptr, nullptr, true);
    // The copy still holds clocks 0, 1 and 4 and partition 2 after the original lost its LAB, so
    // the two share no table.
    EXPECT_EQ(copy.get_count(2, 2), 4);
    COUNTER moved = std::move(copy);
    EXPECT_EQ(moved.get_count(2, 2), 4);
    EXPECT_EQ(moved.get_num_global_signals(), 8);
}

// A moved-from counter answers as one without regions or clocks: every location
// is outside, with nothing counted; a self-moved one answers as before.
TEST_F(CounterOnDevice, MovedFromCounterIsEmptyAndSelfMoveKeepsEverything) {
    counter.commit(data_ids({{0, 3}}), {{1, 2}}, 2, 2, nullptr, nullptr, true, false);
    counter.commit({}, {{3, -1}}, 10, 6, nullptr, nullptr, false, false);  // outside every region
    ASSERT_EQ(counter.get_count(10, 6), 1);
    const COUNTER before = counter;

    // The moves take from copies, which leaves the fixture's counter whole for the self-move at
    // the end.
    COUNTER by_construction = counter;
    COUNTER taker(std::move(by_construction));
    COUNTER by_assignment = counter;
    COUNTER assigned;
    assigned = std::move(by_assignment);
    expect_same_state(taker, before);
    expect_same_state(assigned, before);
    EXPECT_EQ(taker.get_count(10, 6), 1);
    for (COUNTER* moved_from : {&by_construction, &by_assignment}) {
        EXPECT_TRUE(LCHIP_CRC_TEST_ACCESS::regions(*moved_from).empty());
        EXPECT_EQ(moved_from->get_num_global_signals(), 0);
        // With no regions left, (2,2) maps to -1 like a location outside, so lookups must go to
        // the outside record and not index the empty region vector.
        EXPECT_EQ(LCHIP_CRC_TEST_ACCESS::region_of(*moved_from, 2, 2), -1);
        EXPECT_EQ(moved_from->get_count_and_capacity(2, 2), std::make_pair(0, 0));
        // The outside use of clock 3 must have moved away with the rest. The new owners report it
        // as 1 above.
        EXPECT_EQ(moved_from->get_count(10, 6), 0);
        EXPECT_FALSE(moved_from->is_edge_lab(0, 0));
        // Clock 0 is no clock of an empty counter; nothing is read through the missing regions.
        EXPECT_THROW(moved_from->can_commit({}, {{0, -1}}, 0, 0, nullptr, nullptr, false),
                     MSG_INTERNAL_ERROR_EXCEPTION);
        // An empty LAB fits, as 0 uses meet capacity 0. A moved-from counter can still answer
        // this, while a default-constructed one throws because it has no rule.
        EXPECT_TRUE(moved_from->can_commit({}, {}, 0, 0, nullptr, nullptr, false));
        EXPECT_THROW(moved_from->get_count_and_capacity(short(0)), std::out_of_range);
    }

    COUNTER& same = counter;  // through a reference, which compilers do not warn about
    counter = std::move(same);
    expect_same_state(counter, before);
    EXPECT_EQ(counter.get_num_global_signals(), 8);
    EXPECT_EQ(counter.get_count(2, 2), before.get_count(2, 2));
    EXPECT_TRUE(counter.is_edge_lab(0, 0));
}

TEST_F(CounterOnDevice, RegionSetUp) {
    // The last argument decides whether the upper limit applies: 150 is cut to 100 with false and
    // kept with true.
    counter.set_clock_region_capacity(150, 0, false);
    EXPECT_EQ(counter.get_count_and_capacity(short(0)).second, 100);
    counter.set_clock_region_capacity(150, 0, true);
    EXPECT_EQ(counter.get_count_and_capacity(short(0)).second, 150);
    EXPECT_THROW(counter.set_clock_region_capacity(5, 3, true), MSG_INTERNAL_ERROR_EXCEPTION);
    // A second mapping with fewer regions keeps the others' capacities and counts.
    counter.commit({}, {{2, -1}}, 1, 1, nullptr, nullptr, /*lock=*/false, /*report=*/false);
    const DEVICE_DESCRIPTION smaller = DEVICE_BUILDER(12, 8).rowclock_region({0, 0, 5, 3}).build();
    // The lookup is loaded from the one-region device and then handed to the counter that already
    // holds three regions, so this remaps a counter in use.
    CUT_DEV_CLOCK_REGION_LOOKUP lookup;
    lookup.load_clock_region_mapping_from_dygr(smaller.place_info, smaller.route_info, DYGR_CLOCK_REGION_ROWCLOCK,
                                               smaller.family);
    counter.set_clock_region_mapping(lookup);
    EXPECT_EQ(LCHIP_CRC_TEST_ACCESS::regions(counter).size(), 1u);
    // Region 0 keeps the capacity 150 set above and the count 1 from the dedicated use of clock 2.
    EXPECT_EQ(counter.get_count_and_capacity(short(0)), std::make_pair(1, 150));
    bool logged = false;
    for (const MSG_LINE& line : MSG_CHANNEL::instance().lines())
        logged = logged || line.text == "LCHIP_CRC::set_clock_region_mapping() 1 regions";
    EXPECT_TRUE(logged);
}

TEST_F(CounterTest, SettingsAreLoadedOnceAndChecked) {
    CFG_STORE::instance().set("lchip_rowclock_region_max_capacity", "0");
    // A load that throws does not count as done. The later load in this test still reads the
    // options and takes over 40 and 3.
    EXPECT_THROW(lchip_crc_load_ini(), MSG_INTERNAL_ERROR_EXCEPTION);
    CFG_STORE::instance().set("lchip_rowclock_region_max_capacity", "40");
    CFG_STORE::instance().set("lchip_max_leim_fanout_per_lab_line", "0");
    EXPECT_THROW(lchip_crc_load_ini(), MSG_INTERNAL_ERROR_EXCEPTION);
    CFG_STORE::instance().set("lchip_max_leim_fanout_per_lab_line", "3");
    CFG_STORE::instance().set("zhd_bbic_debug", "on");
    lchip_crc_load_ini();
    EXPECT_EQ(l_lchip_crc_ini.lchip_rowclock_region_max_capacity, 40);
    EXPECT_EQ(l_lchip_crc_ini.lchip_max_leim_fanout_per_lab_line, 3);
    EXPECT_TRUE(l_lchip_crc_ini.lchip_rowclock_counter_debug);
    EXPECT_TRUE(l_lchip_crc_ini.lchip_support_for_bbic);
    EXPECT_EQ(l_lchip_crc_ini.lchip_dump_rowclock_region_capacity_below, 6);
    // Zero was refused at the start of the test. That the next load does not throw shows it
    // neither reads nor checks the options again.
    CFG_STORE::instance().set("lchip_rowclock_region_max_capacity", "0");
    lchip_crc_load_ini();  // loaded already: later changes are not seen
    EXPECT_EQ(l_lchip_crc_ini.lchip_rowclock_region_max_capacity, 40);
    // The rows are checked by position and hold their values as text, so adding or moving a
    // setting means changing the size and the indices below.
    const auto& rows = lchip_crc_settings_rows();
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0].name, "lchip_disable_rowclk_count_for_hipi_pmux_splitting");
    EXPECT_EQ(rows[0].value, "false");
    EXPECT_EQ(rows[1].value, "true");
    EXPECT_EQ(rows[9].name, "lchip_rowclock_region_max_capacity");
    EXPECT_EQ(rows[9].value, "40");
    EXPECT_EQ(rows[10].value, "3");
    for (const auto& row : rows) EXPECT_EQ(row.description, "");
}

TEST_F(CounterTest, DefaultCounterIsEmpty) {
    // No set-up is done at all, so this covers the state between construction and set-up: plain
    // queries work, while a legality question is refused even for an empty LAB.
    const COUNTER counter;
    EXPECT_FALSE(counter.frozen());
    EXPECT_EQ(counter.get_num_global_signals(), 0);
    EXPECT_FALSE(counter.has_precounted_atoms_for_bbic());
    EXPECT_EQ(COUNTER::INVALID_TIEOFF_ID, -1);
    // Without a rule the counter refuses to count instead of dereferencing nothing.
    EXPECT_THROW(counter.can_commit({}, {}, 0, 0, nullptr, nullptr, false), MSG_INTERNAL_ERROR_EXCEPTION);
}

}  // namespace

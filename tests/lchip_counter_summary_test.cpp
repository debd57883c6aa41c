// LAB summaries of the clock-region placement counter: on random traces, a
// counter driven through the summary forms (check, commit alone, uncommit alone)
// keeps exactly the state, the answers, the internal errors and the log lines of a
// twin driven through the counter's own list operations, for both family rules,
// normal and edge LABs, partitions, LABs with more clocks than a summary holds or
// clocks above the largest it names, 16-bit counters at their limit and
// locations outside every region or the grid.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cfg.h"
#include "counter_fixture.h"
#include "lchip_clock_region_placement_counter_summary.h"
#include "msg.h"

namespace {

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;
using COUNTING = LCHIP_CRC_SUMMARY_COUNTING;

struct LAB {
    COUNTER::DATA_CLOCK_IDS data;
    COUNTER::DEDICATED_CLOCK_IDS dedicated;
    int x, y;
};

// What one call did: its answer or the condition of its internal error, and the lines it wrote.
struct OUTCOME {
    std::optional<bool> answer;
    std::string error;
    std::vector<std::string> lines;
    bool operator==(const OUTCOME&) const = default;
};

template <class CALL>
OUTCOME outcome_of(CALL call) {
    MSG_CHANNEL::instance().clear_lines();
    OUTCOME outcome;
    try {
        outcome.answer = call();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        outcome.error = e.condition;
    }
    for (const MSG_LINE& line : MSG_CHANNEL::instance().lines()) outcome.lines.push_back(line.text);
    return outcome;
}

void PrintTo(const OUTCOME& o, std::ostream* os) {
    *os << (o.answer ? (*o.answer ? "true" : "false") : "none") << " error '" << o.error << "' " << o.lines.size()
        << " lines";
}

struct CONFIG {
    const char* name;
    bool kw;
    bool kw_aggressive;
    bool two_edge_lines;
    bool track_partitions;
    bool debug;
    int num_signals;
};

class CounterSummary : public COUNTER_TEST_BASE {};

// Three regions leaving the top-right corner outside every region; edge LABs in
// the three left and right columns, so that a good share of the locations has them.
DEVICE_DESCRIPTION device_with_gaps() {
    DEVICE_BUILDER builder(12, 8);
    builder.rowclock_region({0, 0, 5, 3}).rowclock_region({6, 0, 11, 3}).rowclock_region({0, 4, 7, 7});
    for (int y = 0; y < 8; ++y)
        for (int x : {0, 1, 2, 9, 10, 11}) builder.edge_lab(x, y);
    return builder.build();
}

class TWINS {
public:
    TWINS(const CONFIG& config, unsigned seed, const DEVICE_DESCRIPTION& device)
        : m_config(config), m_random(seed), m_device(device) {
        const COUNTER_SETUP setup{config.num_signals, config.kw, config.track_partitions, 9};
        setup_counter(m_fast, m_fast_netlist, device, setup);
        setup_counter(m_literal, m_literal_netlist, device, setup);
        m_fast.set_debug(config.debug);
        m_literal.set_debug(config.debug);
    }

    void run(int steps) {
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const int op = uniform(0, 99);
            if (op < 40) check();
            else if (op < 70) place();
            else if (op < 95) take_away();
            else lock();
            expect_same_state(m_fast, m_literal);
            if (::testing::Test::HasFailure()) return;
        }
    }

    // Both counters with one clock's one-rowclock uses at the 16-bit limit in region 0.
    void fill_to_the_limit(int clock) {
        for (int i = 0; i < 0x7FFF; ++i) {
            m_fast.commit({}, {{clock, -1}}, 1, 1, nullptr, nullptr, false, false);
            m_literal.commit({}, {{clock, -1}}, 1, 1, nullptr, nullptr, false, false);
        }
    }

private:
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_random); }

    LAB random_lab() {
        LAB lab{{}, {}, uniform(-1, m_device.width), uniform(-1, m_device.height)};
        // Now and then more distinct clocks than a summary holds.
        const int clocks = uniform(0, 3) == 0 ? uniform(5, 8) : uniform(0, 3);
        for (int i = 0; i < clocks; ++i) {
            const int clock = uniform(0, m_config.num_signals - 1);
            const int uses = uniform(0, 3) == 0 ? uniform(0, 24) : uniform(0, 6);
            for (int u = 0; u < uses; ++u) lab.data.push_back(clock);
            if (uniform(0, 2) == 0) {
                const int partition = m_config.track_partitions && uniform(0, 1) ? uniform(1, 3) : -1;
                lab.dedicated.push_back({clock, partition});
            }
        }
        // Now and then a clock outside the tables.
        if (uniform(0, 40) == 0) lab.dedicated.push_back({m_config.num_signals + uniform(0, 3), -1});
        return lab;
    }

    LCHIP_CRC_LAB_SUMMARY summary_of(const LAB& lab) {
        LCHIP_CRC_LAB_SUMMARY summary;
        COUNTING::summarize(m_fast, lab.data, lab.dedicated, summary);
        return summary;
    }

    void check() {
        const LAB lab = random_lab();
        const LCHIP_CRC_LAB_SUMMARY summary = summary_of(lab);
        const bool report = uniform(0, 9) == 0;
        const OUTCOME fast = outcome_of(
            [&] { return COUNTING::can_commit(m_fast, summary, lab.data, lab.dedicated, lab.x, lab.y, report); });
        const OUTCOME literal = outcome_of(
            [&] { return m_literal.can_commit(lab.data, lab.dedicated, lab.x, lab.y, nullptr, nullptr, report); });
        EXPECT_EQ(fast, literal);
    }

    void place() {
        const LAB lab = random_lab();
        const LCHIP_CRC_LAB_SUMMARY summary = summary_of(lab);
        const OUTCOME fast = outcome_of(
            [&] { return COUNTING::commit_alone(m_fast, summary, lab.data, lab.dedicated, lab.x, lab.y); });
        const OUTCOME literal = outcome_of([&] {
            m_literal.uncommit({}, {}, lab.x, lab.y, nullptr, nullptr, false);
            return m_literal.commit(lab.data, lab.dedicated, lab.x, lab.y, nullptr, nullptr, false, false);
        });
        EXPECT_EQ(fast, literal);
        if (fast.answer == true) m_placed.push_back(lab);
    }

    void take_away() {
        // Mostly a LAB placed before; now and then one that never was (a use missing).
        const bool placed = !m_placed.empty() && uniform(0, 9) != 0;
        const size_t i = placed ? size_t(uniform(0, int(m_placed.size()) - 1)) : 0;
        const LAB lab = placed ? m_placed[i] : random_lab();
        if (placed) m_placed.erase(m_placed.begin() + long(i));
        const LCHIP_CRC_LAB_SUMMARY summary = summary_of(lab);
        const OUTCOME fast = outcome_of([&] {
            COUNTING::uncommit_alone(m_fast, summary, lab.data, lab.dedicated, lab.x, lab.y);
            return true;
        });
        const OUTCOME literal = outcome_of([&] {
            m_literal.uncommit(lab.data, lab.dedicated, lab.x, lab.y, nullptr, nullptr, false);
            m_literal.commit({}, {}, lab.x, lab.y, nullptr, nullptr, false, false);
            return true;
        });
        EXPECT_EQ(fast, literal);
    }

    // Locked usage, committed the same way on both.
    void lock() {
        const LAB lab = random_lab();
        const OUTCOME fast =
            outcome_of([&] { return m_fast.commit(lab.data, lab.dedicated, lab.x, lab.y, nullptr, nullptr, true, false); });
        const OUTCOME literal = outcome_of(
            [&] { return m_literal.commit(lab.data, lab.dedicated, lab.x, lab.y, nullptr, nullptr, true, false); });
        EXPECT_EQ(fast, literal);
    }

    CONFIG m_config;
    std::mt19937 m_random;
    const DEVICE_DESCRIPTION& m_device;
    CDB_ATOM_NETLIST m_fast_netlist, m_literal_netlist;
    COUNTER m_fast, m_literal;
    std::vector<LAB> m_placed;
};

void load_settings(const CONFIG& config) {
    CFG_STORE::instance().clear();
    lchip_crc_reset_process_state_for_tests();
    CFG_STORE::instance().set("lchip_allow_two_lab_lines_for_edge_labs", config.two_edge_lines ? "on" : "off");
    CFG_STORE::instance().set("lchip_kw_aggressive_rowclock_counting", config.kw_aggressive ? "on" : "off");
    lchip_crc_load_ini();
}

TEST_F(CounterSummary, RandomTracesMatchTheCountersOwnOperations) {
    const CONFIG configs[] = {
        {"vk", false, true, false, false, false, 16},
        {"vk, two edge lines", false, true, true, false, false, 16},
        {"vk, partitions", false, true, false, true, false, 12},
        {"vk, debug lines", false, true, false, false, true, 8},
        {"vk, clocks beyond what a summary names", false, true, false, false, false, 4200},
        {"kw aggressive, edge LABs refused", true, true, false, false, false, 16},
        {"kw not aggressive, partitions", true, false, false, true, false, 16},
    };
    const unsigned base_seed = 20250108u;
    for (const CONFIG& config : configs) {
        for (unsigned run = 0; run < 3; ++run) {
            const unsigned seed = base_seed + run;
            SCOPED_TRACE(std::string(config.name) + ", seed " + std::to_string(seed));
            load_settings(config);
            const DEVICE_DESCRIPTION device = device_with_gaps();
            TWINS twins(config, seed, device);
            // Every step compares every table entry: fewer steps where there are thousands.
            twins.run(config.num_signals > 1000 ? 120 : 1200);
            if (HasFailure()) return;
        }
    }
}

TEST_F(CounterSummary, CountersAtTheirLimitAreLeftToTheRule) {
    const CONFIG config{"vk", false, true, false, false, false, 8};
    const unsigned seed = 99u;
    SCOPED_TRACE("seed " + std::to_string(seed));
    load_settings(config);
    const DEVICE_DESCRIPTION device = device_with_gaps();
    TWINS twins(config, seed, device);
    twins.fill_to_the_limit(1);
    twins.run(400);
}

// A summary is worked out from the lists alone: one that was never worked out
// stands for nothing, and the forms hand the lists to the counter.
TEST_F(CounterSummary, AnEmptySummaryLeavesEverythingToTheCounter) {
    const DEVICE_DESCRIPTION device = device_with_gaps();
    CDB_ATOM_NETLIST netlist;
    COUNTER counter;
    setup_counter(counter, netlist, device, {8, false, false, 1});
    const LCHIP_CRC_LAB_SUMMARY nothing;
    const COUNTER::DATA_CLOCK_IDS data{2, 2};
    const COUNTER::DEDICATED_CLOCK_IDS dedicated{{3, -1}};
    EXPECT_FALSE(COUNTING::can_commit(counter, nothing, data, dedicated, 1, 1, false));  // two clocks, capacity 1
    EXPECT_TRUE(COUNTING::commit_alone(counter, nothing, data, dedicated, 1, 1));
    EXPECT_EQ(counter.get_count(1, 1), 2);
    COUNTING::uncommit_alone(counter, nothing, data, dedicated, 1, 1);
    EXPECT_EQ(counter.get_count(1, 1), 0);
}

}  // namespace

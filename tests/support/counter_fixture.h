/*
 * Builds a ready counter for a test and checks two counters against each other. setup_counter
 * fills the netlist, hands it to the counter, then sets the region mapping, capacities and edge
 * LABs. The comparison goes down from expect_same_state through expect_same_record to
 * expect_same_usage and reports differences as gtest failures, not as a return value. The
 * configuration and message channel are process-wide, so the test base clears them around a test.
 */
#pragma once
// A counter over a small synthetic device: a netlist of n global clocks (clock i
// named "clk<i>" drives the clock of register "ff<i>", so it gets clock id i), the
// device's rowclock regions, capacities and edge LABs. Also a deep
// comparison of two counters' region state, so "nothing changed" is one call.
#include <gtest/gtest.h>

#include <vector>

#include "cfg.h"
#include "counter_test_access.h"
#include "cut_clock_region_lookup.h"
#include "device_builder.h"
#include "lchip_clock_region_placement_counter.h"
#include "msg.h"
#include "netlist_builder.h"

// A test with a fresh configuration, counter settings and message channel, and
// internal errors that throw; the device and the settings are dropped afterwards.
class COUNTER_TEST_BASE : public ::testing::Test {
protected:
    // Clearing here as well as in TearDown keeps out settings left by a test that does not use
    // this base. A derived fixture that overrides either method has to call the one here too.
    void SetUp() override {
        CFG_STORE::instance().clear();
        lchip_crc_reset_process_state_for_tests();
        MSG_INTERNAL_ERROR::throw_on_report();
        MSG_CHANNEL::instance().reset();
    }
    void TearDown() override {
        CFG_STORE::instance().clear();
        lchip_crc_reset_process_state_for_tests();
        DMGR_UTILITY::reset();
    }
};

struct COUNTER_SETUP {
    int num_signals = 8;
    bool kw = false;
    bool track_partitions = false;
    int capacity = 12;
};

inline void add_clocked_registers(CDB_ATOM_NETLIST& netlist, int n) {
    NETLIST_BUILDER builder(netlist);
    for (int i = 0; i < n; ++i) {
        CDB_ATOM_OTERM* clock = builder.global_clock("clk" + std::to_string(i));
        builder.clock(clock, builder.atom(CDB_ATOM_KIND::LAB_FF, "ff" + std::to_string(i)));
    }
}

inline void setup_counter(LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter, CDB_ATOM_NETLIST& netlist,
                          const DEVICE_DESCRIPTION& device, const COUNTER_SETUP& setup) {
    add_clocked_registers(netlist, setup.num_signals);
    // setup.kw alone picks the family given to init; the device's own family goes to the region
    // lookup below, so the two are set independently.
    counter.init(&netlist, setup.kw ? DEV_FAMILY_KW28 : DEV_FAMILY_VESKAR, LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::OFF);
    if (setup.track_partitions) LCHIP_CRC_TEST_ACCESS::enable_partition_tracking(counter);
    CUT_DEV_CLOCK_REGION_LOOKUP lookup;
    lookup.load_clock_region_mapping_from_dygr(device.place_info, device.route_info, DYGR_CLOCK_REGION_ROWCLOCK,
                                               device.family);
    counter.set_clock_region_mapping(lookup);
    for (short r = 0; r < lookup.num_clock_region_ids(); ++r) counter.set_clock_region_capacity(setup.capacity, r, true);
    // One flag per grid position, row by row: with width 8, an edge LAB at x 3, y 2 sets index 3 +
    // 2 * 8 = 19.
    std::vector<bool> edges(static_cast<size_t>(device.width) * device.height, false);
    for (const auto& lab : device.labs)
        if (lab.edge) edges[static_cast<size_t>(lab.x) + static_cast<size_t>(lab.y) * device.width] = true;
    counter.set_edge_labs(edges, device.width);
}

inline void expect_same_usage(const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::CLOCK_IDS_USAGE& a,
                              const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::CLOCK_IDS_USAGE& b) {
    // A failed ASSERT_EQ leaves just this helper, and it has to come before the loop because b is
    // indexed up to a's size. The callers carry on with their next comparison.
    ASSERT_EQ(a.clock_ids_rowclk_usage.size(), b.clock_ids_rowclk_usage.size());
    EXPECT_EQ(a.track_partitions, b.track_partitions);
    for (size_t c = 0; c < a.clock_ids_rowclk_usage.size(); ++c) {
        EXPECT_EQ(a.clock_ids_rowclk_usage[c].num_usage_of_1_rowclk, b.clock_ids_rowclk_usage[c].num_usage_of_1_rowclk)
            << "clock " << c;
        EXPECT_EQ(a.clock_ids_rowclk_usage[c].num_usage_of_2_rowclk, b.clock_ids_rowclk_usage[c].num_usage_of_2_rowclk)
            << "clock " << c;
    }
    ASSERT_EQ(a.partition_counts.size(), b.partition_counts.size());
    for (size_t c = 0; c < a.partition_counts.size(); ++c) {
        // Equal sizes plus every key of a being found in b means equal key sets; without the size
        // check an extra partition in b would pass unseen. A partition stored with value 0 differs
        // from an absent one here.
        EXPECT_EQ(a.partition_counts[c].size(), b.partition_counts[c].size()) << "clock " << c;
        for (const auto& [partition, value] : a.partition_counts[c]) {
            auto it = b.partition_counts[c].find(partition);
            ASSERT_TRUE(it != b.partition_counts[c].end()) << "clock " << c << " partition " << partition;
            EXPECT_EQ(value, it->second) << "clock " << c << " partition " << partition;
        }
    }
}

inline void expect_same_record(const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::CLOCK_REGION_PLACEMENT_COUNT& a,
                               const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::CLOCK_REGION_PLACEMENT_COUNT& b) {
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.capacity, b.capacity);
    expect_same_usage(a.all_usage, b.all_usage);
    expect_same_usage(a.locked_usage, b.locked_usage);
}

inline void expect_same_state(const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& a,
                              const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& b) {
    const auto& ra = LCHIP_CRC_TEST_ACCESS::regions(a);
    const auto& rb = LCHIP_CRC_TEST_ACCESS::regions(b);
    ASSERT_EQ(ra.size(), rb.size());
    for (size_t r = 0; r < ra.size(); ++r) {
        // The trace ends with its iteration, so a failure names the one region it came from.
        SCOPED_TRACE("region " + std::to_string(r));
        expect_same_record(ra[r], rb[r]);
    }
    SCOPED_TRACE("outside every region");
    expect_same_record(LCHIP_CRC_TEST_ACCESS::outside(a), LCHIP_CRC_TEST_ACCESS::outside(b));
}

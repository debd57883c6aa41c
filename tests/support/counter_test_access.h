#pragma once
// Test access to the clock-region placement counter's private state: the region
// records (for whole-state comparisons) and partition tracking.
#include <cstdint>
#include <vector>

#include "lchip_clock_region_placement_counter.h"

struct LCHIP_CRC_TEST_ACCESS {
    using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

    // Partition counting is on for every table once any input term has a partition.
    static void enable_partition_tracking(COUNTER& counter) {
        counter.m_partition_id_of_iterm[reinterpret_cast<const CDB_ATOM_ITERM*>(uintptr_t{0x20000})] = 1;
    }
    static const std::vector<COUNTER::CLOCK_REGION_PLACEMENT_COUNT>& regions(const COUNTER& counter) {
        return counter.m_clock_region_data;
    }
    static const COUNTER::CLOCK_REGION_PLACEMENT_COUNT& outside(const COUNTER& counter) {
        return counter.m_outside_region_data;
    }
    static short region_of(const COUNTER& counter, int x, int y) { return counter.region_id_of(x, y); }
};

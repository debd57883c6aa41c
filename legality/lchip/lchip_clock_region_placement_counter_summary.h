// Header kind: library-internal (beside the library's sources; not installed).
#pragma once
// A LAB's signals as the counter's family rule counts them, worked out once per
// block, and the LAB-at-an-empty-location forms of the counter's check, commit
// and uncommit that read only the region's entries of the LAB's own clocks.
//
// The rule's answer for one LAB does not depend on the region: each distinct
// clock adds one use of one or of two rowclocks (or none), and the LAB passes or
// fails on its own LAB lines. The summary keeps that answer for a normal and for
// an edge LAB. A check then costs one read of the location's key (its region and
// edge-LAB bit, from one array the counter keeps) and per clock one read of its
// region entry. Wherever the summary cannot stand for the rule (partition uses
// that the region tracks, a 16-bit counter at its limit, a use missing on
// removal, a rule that refuses edge LABs, a LAB the rule would not take back,
// debug output), the forms hand the LAB's lists to the counter's own operations,
// so every answer, count and internal error is the rule's.
#include <cstdint>
#include <vector>

#include "lchip_clock_region_placement_counter.h"

// 16 bytes: a head and up to seven clock words. The head holds the flags and the
// number of clock words. A clock word holds the clock above four bits of rowclock
// codes (0 none, 1 a one-rowclock use, 2 a two-rowclock use): the normal-LAB code
// in bits 0-1, the edge-LAB code in bits 2-3. A LAB whose rule raises more clocks
// than that, or a clock above MAX_CLOCK, is left to the rule. A zeroed summary
// stands for nothing.
struct LCHIP_CRC_LAB_SUMMARY {
    // Each edge-LAB flag sits one bit above its normal-LAB flag.
    enum FLAG : uint16_t {
        NORMAL_EXACT = 1u << 0,  // the clock words stand for the rule in a normal LAB
        EDGE_EXACT = 1u << 1,
        NORMAL_LEGAL = 1u << 2,  // the rule takes the LAB as a normal LAB
        EDGE_LEGAL = 1u << 3,
        HAS_PARTITIONS = 1u << 4,  // a dedicated use names a partition
    };
    static constexpr int MAX_CLOCKS = 7;
    static constexpr int COUNT_SHIFT = 5;
    static constexpr int CODE_BITS = 4;
    static constexpr int MAX_CLOCK = (1 << (16 - CODE_BITS)) - 1;

    uint16_t head = 0;
    uint16_t clocks[MAX_CLOCKS] = {};

    int count() const { return (head >> COUNT_SHIFT) & 7; }
    static int clock_of(uint16_t word) { return word >> CODE_BITS; }
};

// The summary forms of the counter's operations (a friend of the counter). The
// checks at a location run inline: they are the placer's inner loop.
struct LCHIP_CRC_SUMMARY_COUNTING {
    using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

    // Location keys of the counter: the region plus one in the low bits, the
    // edge-LAB bit on top; NO_KEY where the counter's lookup must answer.
    static constexpr uint16_t NO_KEY = 0xFFFF;
    static constexpr uint16_t EDGE_KEY_BIT = 0x8000;

    // The rule's answer for the LAB of these lists, as a normal and as an edge LAB.
    static void summarize(const COUNTER& counter, const COUNTER::DATA_CLOCK_IDS& data,
                          const COUNTER::DEDICATED_CLOCK_IDS& dedicated, LCHIP_CRC_LAB_SUMMARY& summary);
    // can_commit (data, dedicated, x, y, no count, no capacity, report).
    [[gnu::always_inline]] static bool can_commit(const COUNTER& counter, const LCHIP_CRC_LAB_SUMMARY& summary,
                           const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated, int x,
                           int y, bool report) {
        PLACE place;
        int change = 0;
        if (counter.m_debug || report || !change_at<+1>(counter, summary, x, y, place, change))
            return counter.can_commit(data, dedicated, x, y, nullptr, nullptr, report);
        return legal_at(summary, place) && place.region->capacity >= place.region->count + change;
    }
    // The commits of placing the LAB at a location that holds nothing else: uncommit
    // of the empty lists, then commit of the LAB (not locked, no report); the
    // commit's answer. A refused LAB changes nothing.
    static bool commit_alone(COUNTER& counter, const LCHIP_CRC_LAB_SUMMARY& summary,
                             const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated, int x,
                             int y);
    // The commits of taking away the only LAB of a location: uncommit of the LAB
    // (not locked), then commit of the empty lists.
    static void uncommit_alone(COUNTER& counter, const LCHIP_CRC_LAB_SUMMARY& summary,
                               const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated, int x,
                               int y);

private:
    // The record a LAB at a location is counted in, and whether it is an edge LAB.
    struct PLACE {
        COUNTER::CLOCK_REGION_PLACEMENT_COUNT* region;
        unsigned is_edge_lab;
    };

    // The place of (x, y) and the count change of adding (+1) or removing (-1) the
    // LAB there; false where the rule must run instead (no key for the location, a
    // summary that does not stand for the rule there, a 16-bit counter at its
    // limit, a use missing).
    template <int STEP>
    [[gnu::always_inline]] static bool change_at(const COUNTER& counter, const LCHIP_CRC_LAB_SUMMARY& summary, int x, int y, PLACE& place,
                          int& change) {
        const std::vector<uint16_t>* keys = counter.m_location_keys.get();
        const int width = counter.m_edge_labs_width;
        if (keys == nullptr || x < 0 || y < 0 || x >= width) return false;
        const size_t index = size_t(x) + size_t(y) * size_t(width);
        if (index >= keys->size()) return false;
        const unsigned key = (*keys)[index];
        const unsigned edge = key >> 15;
        const unsigned head = summary.head;
        if (key == NO_KEY || !(head >> edge & LCHIP_CRC_LAB_SUMMARY::NORMAL_EXACT)) return false;
        const int region = int(key & ~unsigned(EDGE_KEY_BIT)) - 1;
        // Records change only through a counter the caller holds as non-const.
        place.region = const_cast<COUNTER::CLOCK_REGION_PLACEMENT_COUNT*>(
            region < 0 ? &counter.m_outside_region_data : &counter.m_clock_region_data[size_t(region)]);
        place.is_edge_lab = edge;
        const COUNTER::CLOCK_IDS_USAGE& table = place.region->all_usage;
        if ((head & LCHIP_CRC_LAB_SUMMARY::HAS_PARTITIONS) && table.track_partitions) return false;
        // Removing what the rule would not have added is the rule's internal error.
        if (STEP < 0 && !legal_at(summary, place)) return false;
        const COUNTER::CLOCK_ID_COUNT_INFO* usage = table.clock_ids_rowclk_usage.data();
        const unsigned shift = 2 * edge;
        int total = 0;
        for (int i = 0, n = summary.count(); i < n; ++i) {
            const unsigned word = summary.clocks[i];
            const unsigned code = (word >> shift) & 3;
            if (code == 0) continue;
            const COUNTER::CLOCK_ID_COUNT_INFO info = usage[word >> LCHIP_CRC_LAB_SUMMARY::CODE_BITS];
            const int one = info.num_usage_of_1_rowclk, two = info.num_usage_of_2_rowclk;
            const int used = code == 1 ? one : two;
            if (STEP > 0 ? used >= USAGE_LIMIT : used <= 0) return false;
            total += need_change<STEP>(code, one, two);
        }
        change = total;
        return true;
    }
    // CLOCK_IDS_USAGE::rowclk_need (one, two) after one use of `code` is added (STEP
    // +1) or removed (-1), less before; worked out for every value of the counters.
    template <int STEP>
    static int need_change(unsigned code, int one, int two) {
        if (code == 1) {
            if (two >= 1) return 0;
            return STEP > 0 ? (one == 0) : -(one == 1);
        }
        if (STEP > 0) return two == 0 ? 2 - (one > 0) : 0;
        return two == 1 ? (one > 0) - 2 : 0;
    }
    static bool legal_at(const LCHIP_CRC_LAB_SUMMARY& summary, const PLACE& place) {
        return summary.head >> place.is_edge_lab & LCHIP_CRC_LAB_SUMMARY::NORMAL_LEGAL;
    }
    static void apply(const LCHIP_CRC_LAB_SUMMARY& summary, const PLACE& place, int step, int change);

    static constexpr int USAGE_LIMIT = 0x7FFF;  // of the 16-bit usage counters
};

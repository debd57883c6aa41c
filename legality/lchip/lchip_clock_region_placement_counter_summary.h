#pragma once
// Library-internal: a LAB's signals as the counter's family rule counts them,
// worked out once per block, and the LAB-at-an-empty-location forms of the
// counter's check, commit and uncommit that read only the region's entries of
// the LAB's own clocks.
//
// The rule's answer for one LAB does not depend on the region: each distinct
// clock adds one use of one or of two rowclocks (or none), and the LAB passes or
// fails on its own LAB lines. The summary keeps that answer for a normal and for
// an edge LAB. A check then costs one read of the location's region and edge
// bit, and per clock one read of its region entry. Wherever the summary cannot
// stand for the rule (partition uses that the region tracks, a 16-bit counter at
// its limit, a use missing on removal, a rule that refuses edge LABs, a LAB the
// rule would not take back, debug output), the forms hand the LAB's lists to the
// counter's own operations, so every answer, count and internal error is the rule's.
#include <cstdint>

#include "lchip_clock_region_placement_counter.h"
#include "ztl_small_vector_sys.h"

// Word 0: flags and the largest clock of the lists plus one; then one word per
// clock the rule raises, in increasing clock order: the clock above 4 bits of
// rowclock codes (0 none, 1 a one-rowclock use, 2 a two-rowclock use), normal
// LAB in bits 0-1, edge LAB in bits 2-3. A LAB of up to five clocks stays inline.
class LCHIP_CRC_LAB_SUMMARY {
public:
    enum FLAG : uint32_t {
        NORMAL_EXACT = 1u << 0,  // the words stand for the rule in a normal LAB
        EDGE_EXACT = 1u << 1,
        NORMAL_LEGAL = 1u << 2,  // the rule takes the LAB as a normal LAB
        EDGE_LEGAL = 1u << 3,
        HAS_PARTITIONS = 1u << 4,  // a dedicated use names a partition
    };
    static constexpr int FLAG_BITS = 5;
    static constexpr int CODE_BITS = 4;
    static constexpr uint32_t MAX_CLOCK = (1u << (32 - FLAG_BITS)) - 2;

    bool empty() const { return m_words.empty(); }
    uint32_t flags() const { return m_words.empty() ? 0 : m_words[0] & ((1u << FLAG_BITS) - 1); }
    // One more than the largest clock of the LAB's lists; 0 without clocks.
    uint32_t clock_end() const { return m_words.empty() ? 0 : m_words[0] >> FLAG_BITS; }
    const uint32_t* begin_clocks() const { return m_words.begin() + (m_words.empty() ? 0 : 1); }
    const uint32_t* end_clocks() const { return m_words.end(); }
    static int clock_of(uint32_t word) { return int(word >> CODE_BITS); }
    static int code_of(uint32_t word, bool is_edge_lab) { return int(word >> (is_edge_lab ? 2 : 0)) & 3; }

    ZTL_SMALL_VECTOR<uint32_t>& words() { return m_words; }
    size_t heap_bytes() const { return m_words.is_inline() ? 0 : m_words.capacity() * sizeof(uint32_t); }

private:
    ZTL_SMALL_VECTOR<uint32_t> m_words;
};

// The summary forms of the counter's operations (a friend of the counter).
struct LCHIP_CRC_SUMMARY_COUNTING {
    using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

    // The rule's answer for the LAB of these lists, as a normal and as an edge LAB.
    static void summarize(const COUNTER& counter, const COUNTER::DATA_CLOCK_IDS& data,
                          const COUNTER::DEDICATED_CLOCK_IDS& dedicated, LCHIP_CRC_LAB_SUMMARY& summary);
    // can_commit (data, dedicated, x, y, no count, no capacity, report).
    static bool can_commit(const COUNTER& counter, const LCHIP_CRC_LAB_SUMMARY& summary,
                           const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& dedicated, int x,
                           int y, bool report);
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
        int region;  // -1: the outside record
        bool is_edge_lab;
    };
    // False when the location has no key: the counter's own lookup decides there.
    static bool place_of(const COUNTER& counter, int x, int y, PLACE& place);
    static const COUNTER::CLOCK_REGION_PLACEMENT_COUNT& record(const COUNTER& counter, const PLACE& place);
    static COUNTER::CLOCK_REGION_PLACEMENT_COUNT& record(COUNTER& counter, const PLACE& place);
    // Whether the summary answers for the rule at the place, and the count change of
    // adding (+1) or removing (-1) the LAB there; false where the rule must run.
    static bool count_change(const COUNTER& counter, const LCHIP_CRC_LAB_SUMMARY& summary, const PLACE& place,
                             int step, int& change);
    static void apply(COUNTER& counter, const LCHIP_CRC_LAB_SUMMARY& summary, const PLACE& place, int step,
                      int change);
};

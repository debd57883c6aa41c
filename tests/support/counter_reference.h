/*
 * Recomputes region counts by brute force, as plain functions over a record and a SETTINGS value.
 * rule_apply picks vk or kw, which add a LAB's clocks to a usage table or take them off, and
 * count_of derives the region's count from that table. can_commit does this on a copy, while
 * commit and uncommit change the record itself. A LAB must be removed with the same clocks, edge
 * flag and settings it was added with.
 */
#pragma once
// The counting rules of the clock-region placement counter written out literally:
// per call, scratch arrays of the number of clock ids, a walk over every clock id,
// and full copies of a region's tables for legality questions and refused commits.
// The differential tests and the counter benchmark compare the counter against it.
#include <stdexcept>
#include <vector>

#include "lchip_clock_region_placement_counter.h"

namespace crc_reference {

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;
using USAGE = COUNTER::CLOCK_IDS_USAGE;
using RECORD = COUNTER::CLOCK_REGION_PLACEMENT_COUNT;

enum class RULE { VK, KW };

struct SETTINGS {
    RULE rule = RULE::VK;
    int fanout = 5;               // data uses per LAB line
    bool two_edge_lines = false;  // edge LABs may use two LAB lines
    bool kw_aggressive = true;
};

// A remove that does not match an earlier add.
struct MISMATCH : std::logic_error {
    using std::logic_error::logic_error;
};

inline int ceil_div(int v, int d) { return (v + d - 1) / d; }

inline int count_of(const USAGE& t) {
    int total = 0;
    for (size_t c = 0; c < t.clock_ids_rowclk_usage.size(); ++c) {
        const auto& e = t.clock_ids_rowclk_usage[c];
        // A clock costs its largest need, not the sum: three users of one rowclock and one user of
        // two cost 2. With tracked partitions {4: 2, 7: 0} one more is added, giving 3.
        total += e.num_usage_of_2_rowclk >= 1 ? 2 : (e.num_usage_of_1_rowclk > 0 ? 1 : 0);
        if (t.track_partitions)
            for (const auto& kv : t.partition_counts[c]) total += kv.second > 0 ? 1 : 0;
    }
    return total;
}

inline void partitions(const COUNTER::DEDICATED_CLOCK_IDS& ded, USAGE& t, int step) {
    if (!t.track_partitions) return;
    for (const auto& [c, p] : ded) {
        if (p == -1) continue;
        if (step > 0) {
            t.partition_counts[c][p] += 1;
        } else {
            auto it = t.partition_counts[c].find(p);
            if (it == t.partition_counts[c].end() || it->second <= 0) throw MISMATCH("partition");
            it->second -= 1;
        }
    }
}

// The VK rule (also the KW rule without aggressive counting). step +1 adds, -1 removes.
inline bool vk(const SETTINGS& s, const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& ded,
               bool edge, USAGE& t, int step) {
    const int n = static_cast<int>(t.clock_ids_rowclk_usage.size());
    std::vector<int> data_count(n, 0);
    std::vector<char> dedicated(n, 0);
    for (int c : data)
        if (c >= 0 && c < n) ++data_count[c];
    for (const auto& pr : ded)
        if (pr.first >= 0 && pr.first < n) dedicated[pr.first] = 1;
    partitions(ded, t, step);
    int lines_total = 0;
    bool legal = true;
    for (int c = 0; c < n; ++c) {
        // With fanout 5, 11 data uses need 3 lines: 2 rowclocks in a non-edge LAB, where two lines
        // share one, but 3 in an edge LAB.
        const int lines = ceil_div(data_count[c], s.fanout);
        int rowclocks = edge ? lines : ceil_div(lines, 2);
        // A clock with dedicated uses alone still needs a rowclock but takes no LAB line, so
        // lines_total does not grow.
        if (dedicated[c] && rowclocks == 0) rowclocks = 1;
        lines_total += lines;
        auto& e = t.clock_ids_rowclk_usage[c];
        const bool may_two = !edge || s.two_edge_lines;
        if (rowclocks == 1) {
            if (step < 0 && e.num_usage_of_1_rowclk <= 0) throw MISMATCH("one");
            e.num_usage_of_1_rowclk = static_cast<int16_t>(e.num_usage_of_1_rowclk + step);
        } else if (rowclocks == 2 && may_two) {
            if (step < 0 && e.num_usage_of_2_rowclk <= 0) throw MISMATCH("two");
            e.num_usage_of_2_rowclk = static_cast<int16_t>(e.num_usage_of_2_rowclk + step);
        } else if (rowclocks > 0) {
            if (step < 0) throw MISMATCH("greater than 2");
            // The loop goes on after an illegal clock, so on a false return the table holds the
            // other clocks' changes; callers work on a copy or restore.
            legal = false;
        }
    }
    // The limit covers all clocks together: on an edge LAB with limit 1, two clocks of one use
    // each are refused although each needs just one rowclock.
    const int limit = edge ? (s.two_edge_lines ? 2 : 1) : 4;
    if (step < 0 && lines_total > limit) throw MISMATCH("lines");
    return legal && lines_total <= limit;
}

inline bool kw(const SETTINGS& s, const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& ded,
               bool edge, USAGE& t, int step) {
    if (edge) throw MISMATCH("KW edge LAB");
    if (!s.kw_aggressive) return vk(s, data, ded, false, t, step);
    const int n = static_cast<int>(t.clock_ids_rowclk_usage.size());
    std::vector<char> marked(n, 0);
    for (int c : data)
        if (c >= 0 && c < n) marked[c] = 1;
    for (const auto& pr : ded)
        if (pr.first >= 0 && pr.first < n) marked[pr.first] = 1;
    partitions(ded, t, step);
    // A marked clock counts as one rowclock however many uses it has, and no line limit applies.
    for (int c = 0; c < n; ++c) {
        if (!marked[c]) continue;
        auto& e = t.clock_ids_rowclk_usage[c];
        if (step < 0 && e.num_usage_of_1_rowclk <= 0) throw MISMATCH("one");
        e.num_usage_of_1_rowclk = static_cast<int16_t>(e.num_usage_of_1_rowclk + step);
    }
    return true;
}

inline bool rule_apply(const SETTINGS& s, const COUNTER::DATA_CLOCK_IDS& data, const COUNTER::DEDICATED_CLOCK_IDS& ded,
                       bool edge, USAGE& t, int step) {
    return s.rule == RULE::VK ? vk(s, data, ded, edge, t, step) : kw(s, data, ded, edge, t, step);
}

// can_commit in its full-copy form: (legal, count after).
struct ANSWER {
    bool fits;
    int count;
};

// An illegal LAB reports the present count, while a legal one over capacity reports the count it
// would lead to. A count equal to the capacity fits.
inline ANSWER can_commit(const SETTINGS& s, const RECORD& r, const COUNTER::DATA_CLOCK_IDS& data,
                         const COUNTER::DEDICATED_CLOCK_IDS& ded, bool edge) {
    USAGE scratch = r.all_usage;
    if (!rule_apply(s, data, ded, edge, scratch, +1)) return {false, r.count};
    const int count = count_of(scratch);
    return {r.capacity >= count, count};
}

inline bool commit(const SETTINGS& s, RECORD& r, const COUNTER::DATA_CLOCK_IDS& data,
                   const COUNTER::DEDICATED_CLOCK_IDS& ded, bool edge, bool lock) {
    const RECORD saved = r;
    const bool ok = rule_apply(s, data, ded, edge, r.all_usage, +1);
    if (lock) rule_apply(s, data, ded, edge, r.locked_usage, +1);
    // A refused add may have changed both tables by now, so the whole record goes back. Capacity
    // plays no part: a legal LAB is committed even when count ends above it.
    if (!ok) r = saved;
    r.count = count_of(r.all_usage);
    return ok;
}

inline void uncommit(const SETTINGS& s, RECORD& r, const COUNTER::DATA_CLOCK_IDS& data,
                     const COUNTER::DEDICATED_CLOCK_IDS& ded, bool edge, bool lock) {
    rule_apply(s, data, ded, edge, r.all_usage, -1);
    // lock must be what commit was given, or locked_usage no longer matches the locked LABs. The
    // count comes from all_usage alone.
    if (lock) rule_apply(s, data, ded, edge, r.locked_usage, -1);
    r.count = count_of(r.all_usage);
}

}  // namespace crc_reference

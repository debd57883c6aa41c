// LAB summaries of the clock-region placement counter and the counter's
// operations on them; see lchip_clock_region_placement_counter_summary.h.
#include "lchip_clock_region_placement_counter_summary.h"

#include <algorithm>
#include <memory>
#include <vector>

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;
using SUMMARY = LCHIP_CRC_LAB_SUMMARY;
using COUNTING = LCHIP_CRC_SUMMARY_COUNTING;

namespace {

constexpr uint16_t NO_KEY = COUNTING::NO_KEY;
constexpr uint16_t EDGE_KEY_BIT = COUNTING::EDGE_KEY_BIT;

// The rowclock code of one clock in an overlay of the all-zero table: the one use
// the rule added, or -1 when it added anything else.
int code_of_use(const COUNTER::USAGE_DELTA& delta, int clock) {
    const int one = delta.usage_of_1(clock), two = delta.usage_of_2(clock);
    if (one == 0 && two == 0) return 0;
    if (one == 1 && two == 0) return 1;
    if (one == 0 && two == 1) return 2;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Location keys, kept by the counter and shared by its copies

void COUNTER::rebuild_location_keys() {
    m_location_keys.reset();
    const int width = m_edge_labs_width;
    if (width <= 0 || m_edge_labs.empty()) return;
    const size_t rows = (m_edge_labs.size() + size_t(width) - 1) / size_t(width);
    auto keys = std::make_shared<std::vector<uint16_t>>(size_t(width) * rows, NO_KEY);
    for (size_t y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            const int region = std::max<int>(m_location_to_clock_region.get_clock_region(x, int(y)), -1);
            // A region the records do not hold is the lookup's internal error, raised by the counter itself.
            if (region >= static_cast<int>(m_clock_region_data.size()) || region + 1 >= int(EDGE_KEY_BIT)) continue;
            const uint16_t edge = edge_lab_flag(x, int(y)) ? EDGE_KEY_BIT : 0;
            (*keys)[size_t(x) + y * size_t(width)] = uint16_t(region + 1) | edge;
        }
    }
    m_location_keys = std::move(keys);
}

// ---------------------------------------------------------------------------
// Summaries

void COUNTING::summarize(const COUNTER& counter, const COUNTER::DATA_CLOCK_IDS& data,
                         const COUNTER::DEDICATED_CLOCK_IDS& dedicated, SUMMARY& summary) {
    summary = SUMMARY();
    // Every usage table has the all-zero table's size: set-up sizes them together to
    // the number of global signals, which never falls. A clock inside it here stays
    // inside every table, so the checks need not look at the tables' sizes again.
    const int num_clocks = static_cast<int>(counter.m_no_usage.clock_ids_rowclk_usage.size());
    uint16_t flags = 0;
    bool in_range = true;
    auto see = [&](int clock) {
        if (clock < 0 || clock >= num_clocks || clock > SUMMARY::MAX_CLOCK) in_range = false;
    };
    for (int clock : data) see(clock);
    for (const auto& [clock, partition] : dedicated) {
        see(clock);
        if (partition != -1) flags |= SUMMARY::HAS_PARTITIONS;
    }
    // A clock outside the tables: nothing is exact, the rule reports it.
    if (!in_range) return;

    // Both variants, each on an overlay of the all-zero table: what the rule adds is
    // the LAB's own uses. The codes of a variant go to bits 0-1 (normal) or 2-3 (edge).
    COUNTER::USAGE_DELTA& delta = counter.m_scratch;
    const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE& rule = counter.rule();
    uint16_t words[SUMMARY::MAX_CLOCKS];
    int count = 0;
    bool fits = true;
    for (const bool is_edge_lab : {false, true}) {
        if (is_edge_lab && !rule.counts_edge_labs()) continue;
        delta.begin(counter.m_no_usage);
        const bool legal = rule.add_clock_ids(data, dedicated, is_edge_lab, delta);
        bool exact = true;
        for (int clock : delta.touched_clocks()) {
            const int code = code_of_use(delta, clock);
            if (code < 0) exact = false;
            if (code <= 0) continue;
            const uint16_t bits = uint16_t(code << (is_edge_lab ? 2 : 0));
            uint16_t* word =
                std::find_if(words, words + count, [&](uint16_t w) { return SUMMARY::clock_of(w) == clock; });
            if (word != words + count)
                *word |= bits;
            else if (count < SUMMARY::MAX_CLOCKS)
                words[count++] = uint16_t(clock << SUMMARY::CODE_BITS | bits);
            else
                fits = false;
        }
        if (legal) flags |= is_edge_lab ? SUMMARY::EDGE_LEGAL : SUMMARY::NORMAL_LEGAL;
        if (exact) flags |= is_edge_lab ? SUMMARY::EDGE_EXACT : SUMMARY::NORMAL_EXACT;
    }
    if (!fits) flags &= uint16_t(~(SUMMARY::NORMAL_EXACT | SUMMARY::EDGE_EXACT));
    // In clock order (the clock sits in the high bits); a handful of words.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && words[j - 1] > words[j]; --j) std::swap(words[j - 1], words[j]);
    std::copy(words, words + count, summary.clocks);
    summary.head = uint16_t(flags | count << SUMMARY::COUNT_SHIFT);
}

// ---------------------------------------------------------------------------
// Counting with a summary

void COUNTING::apply(const SUMMARY& summary, const PLACE& place, int step, int change) {
    COUNTER::CLOCK_ID_COUNT_INFO* usage = place.region->all_usage.clock_ids_rowclk_usage.data();
    const unsigned shift = 2 * place.is_edge_lab;
    for (int i = 0, n = summary.count(); i < n; ++i) {
        const unsigned word = summary.clocks[i];
        const unsigned code = (word >> shift) & 3;
        if (code == 0) continue;
        COUNTER::CLOCK_ID_COUNT_INFO& info = usage[word >> SUMMARY::CODE_BITS];
        (code == 1 ? info.num_usage_of_1_rowclk : info.num_usage_of_2_rowclk) += int16_t(step);
    }
    place.region->count += change;
}

bool COUNTING::commit_alone(COUNTER& counter, const SUMMARY& summary, const COUNTER::DATA_CLOCK_IDS& data,
                            const COUNTER::DEDICATED_CLOCK_IDS& dedicated, int x, int y) {
    PLACE place;
    int change = 0;
    if (counter.m_debug || !change_at<+1>(counter, summary, x, y, place, change)) {
        counter.uncommit(COUNTER::DATA_CLOCK_IDS(), COUNTER::DEDICATED_CLOCK_IDS(), x, y, nullptr, nullptr, false);
        return counter.commit(data, dedicated, x, y, nullptr, nullptr, /*lock=*/false, /*report=*/false);
    }
    if (!legal_at(summary, place)) return false;
    apply(summary, place, +1, change);
    return true;
}

void COUNTING::uncommit_alone(COUNTER& counter, const SUMMARY& summary, const COUNTER::DATA_CLOCK_IDS& data,
                              const COUNTER::DEDICATED_CLOCK_IDS& dedicated, int x, int y) {
    PLACE place;
    int change = 0;
    if (counter.m_debug || !change_at<-1>(counter, summary, x, y, place, change)) {
        counter.uncommit(data, dedicated, x, y, nullptr, nullptr, false);
        counter.commit(COUNTER::DATA_CLOCK_IDS(), COUNTER::DEDICATED_CLOCK_IDS(), x, y, nullptr, nullptr,
                       /*lock=*/false, /*report=*/false);
        return;
    }
    apply(summary, place, -1, change);
}

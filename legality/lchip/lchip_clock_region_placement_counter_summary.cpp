// LAB summaries of the clock-region placement counter and the counter's
// operations on them; see lchip_clock_region_placement_counter_summary.h.
#include "lchip_clock_region_placement_counter_summary.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;
using SUMMARY = LCHIP_CRC_LAB_SUMMARY;
using COUNTING = LCHIP_CRC_SUMMARY_COUNTING;

namespace {

// Location keys: the region plus one in the low bits, the edge-LAB bit on top.
constexpr uint16_t NO_KEY = 0xFFFF;
constexpr uint16_t EDGE_KEY_BIT = 0x8000;
constexpr int USAGE_LIMIT = std::numeric_limits<int16_t>::max();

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
    ZTL_SMALL_VECTOR<uint32_t>& words = summary.words();
    words.clear();
    const int num_clocks = static_cast<int>(counter.m_no_usage.clock_ids_rowclk_usage.size());
    uint32_t flags = 0;
    int end = 0;
    bool in_range = true;
    auto see = [&](int clock) {
        if (clock < 0 || clock >= num_clocks || uint32_t(clock) > SUMMARY::MAX_CLOCK)
            in_range = false;
        else
            end = std::max(end, clock + 1);
    };
    for (int clock : data) see(clock);
    for (const auto& [clock, partition] : dedicated) {
        see(clock);
        if (partition != -1) flags |= SUMMARY::HAS_PARTITIONS;
    }
    // A clock outside the tables: nothing is exact, the rule reports it.
    words.push_back(0);
    if (!in_range) return;

    COUNTER::USAGE_DELTA& delta = counter.m_scratch;
    const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE& rule = counter.rule();
    delta.begin(counter.m_no_usage);
    if (rule.add_clock_ids(data, dedicated, false, delta)) flags |= SUMMARY::NORMAL_LEGAL;
    bool exact = true;
    for (int clock : delta.touched_clocks()) {
        const int code = code_of_use(delta, clock);
        if (code < 0) exact = false;
        if (code > 0) words.push_back(uint32_t(clock) << SUMMARY::CODE_BITS | uint32_t(code));
    }
    if (exact) flags |= SUMMARY::NORMAL_EXACT;

    if (rule.counts_edge_labs()) {
        delta.begin(counter.m_no_usage);
        if (rule.add_clock_ids(data, dedicated, true, delta)) flags |= SUMMARY::EDGE_LEGAL;
        exact = true;
        for (int clock : delta.touched_clocks()) {
            const int code = code_of_use(delta, clock);
            if (code < 0) exact = false;
            if (code <= 0) continue;
            uint32_t* word = std::find_if(words.begin() + 1, words.end(),
                                          [&](uint32_t w) { return SUMMARY::clock_of(w) == clock; });
            if (word != words.end())
                *word |= uint32_t(code) << 2;
            else
                words.push_back(uint32_t(clock) << SUMMARY::CODE_BITS | uint32_t(code) << 2);
        }
        if (exact) flags |= SUMMARY::EDGE_EXACT;
    }
    std::sort(words.begin() + 1, words.end());  // by clock: the clock sits in the high bits
    words[0] = flags | uint32_t(end) << SUMMARY::FLAG_BITS;
}

// ---------------------------------------------------------------------------
// Counting with a summary

bool COUNTING::place_of(const COUNTER& counter, int x, int y, PLACE& place) {
    const std::vector<uint16_t>* keys = counter.m_location_keys.get();
    const int width = counter.m_edge_labs_width;
    if (keys == nullptr || x < 0 || y < 0 || x >= width) return false;
    const size_t index = size_t(x) + size_t(y) * size_t(width);
    if (index >= keys->size()) return false;
    const uint16_t key = (*keys)[index];
    if (key == NO_KEY) return false;
    place.region = int(key & ~EDGE_KEY_BIT) - 1;
    place.is_edge_lab = (key & EDGE_KEY_BIT) != 0;
    return true;
}

const COUNTER::CLOCK_REGION_PLACEMENT_COUNT& COUNTING::record(const COUNTER& counter, const PLACE& place) {
    return place.region < 0 ? counter.m_outside_region_data : counter.m_clock_region_data[size_t(place.region)];
}

COUNTER::CLOCK_REGION_PLACEMENT_COUNT& COUNTING::record(COUNTER& counter, const PLACE& place) {
    return place.region < 0 ? counter.m_outside_region_data : counter.m_clock_region_data[size_t(place.region)];
}

bool COUNTING::count_change(const COUNTER& counter, const SUMMARY& summary, const PLACE& place, int step,
                            int& change) {
    const uint32_t flags = summary.flags();
    if (!(flags & (place.is_edge_lab ? SUMMARY::EDGE_EXACT : SUMMARY::NORMAL_EXACT))) return false;
    const COUNTER::CLOCK_IDS_USAGE& table = record(counter, place).all_usage;
    if ((flags & SUMMARY::HAS_PARTITIONS) && table.track_partitions) return false;
    if (summary.clock_end() > table.clock_ids_rowclk_usage.size()) return false;
    // Removing what the rule would not have added is the rule's internal error.
    const uint32_t legal = place.is_edge_lab ? SUMMARY::EDGE_LEGAL : SUMMARY::NORMAL_LEGAL;
    if (step < 0 && !(flags & legal)) return false;
    change = 0;
    for (const uint32_t* word = summary.begin_clocks(); word != summary.end_clocks(); ++word) {
        const int code = SUMMARY::code_of(*word, place.is_edge_lab);
        if (code == 0) continue;
        const COUNTER::CLOCK_ID_COUNT_INFO& info = table.clock_ids_rowclk_usage[size_t(SUMMARY::clock_of(*word))];
        const int one = info.num_usage_of_1_rowclk, two = info.num_usage_of_2_rowclk;
        const int used = code == 1 ? one : two;
        if (step > 0 ? used >= USAGE_LIMIT : used <= 0) return false;
        change += COUNTER::CLOCK_IDS_USAGE::rowclk_need(one + (code == 1 ? step : 0), two + (code == 2 ? step : 0)) -
                  COUNTER::CLOCK_IDS_USAGE::rowclk_need(one, two);
    }
    return true;
}

void COUNTING::apply(COUNTER& counter, const SUMMARY& summary, const PLACE& place, int step, int change) {
    COUNTER::CLOCK_REGION_PLACEMENT_COUNT& region = record(counter, place);
    for (const uint32_t* word = summary.begin_clocks(); word != summary.end_clocks(); ++word) {
        const int code = SUMMARY::code_of(*word, place.is_edge_lab);
        if (code == 0) continue;
        COUNTER::CLOCK_ID_COUNT_INFO& info = region.all_usage.clock_ids_rowclk_usage[size_t(SUMMARY::clock_of(*word))];
        (code == 1 ? info.num_usage_of_1_rowclk : info.num_usage_of_2_rowclk) += int16_t(step);
    }
    region.count += change;
}

bool COUNTING::can_commit(const COUNTER& counter, const SUMMARY& summary, const COUNTER::DATA_CLOCK_IDS& data,
                          const COUNTER::DEDICATED_CLOCK_IDS& dedicated, int x, int y, bool report) {
    PLACE place;
    int change = 0;
    if (counter.m_debug || report || !place_of(counter, x, y, place) ||
        !count_change(counter, summary, place, +1, change))
        return counter.can_commit(data, dedicated, x, y, nullptr, nullptr, report);
    if (!(summary.flags() & (place.is_edge_lab ? SUMMARY::EDGE_LEGAL : SUMMARY::NORMAL_LEGAL))) return false;
    const COUNTER::CLOCK_REGION_PLACEMENT_COUNT& region = record(counter, place);
    return region.capacity >= region.count + change;
}

bool COUNTING::commit_alone(COUNTER& counter, const SUMMARY& summary, const COUNTER::DATA_CLOCK_IDS& data,
                            const COUNTER::DEDICATED_CLOCK_IDS& dedicated, int x, int y) {
    PLACE place;
    int change = 0;
    if (counter.m_debug || !place_of(counter, x, y, place) || !count_change(counter, summary, place, +1, change)) {
        counter.uncommit(COUNTER::DATA_CLOCK_IDS(), COUNTER::DEDICATED_CLOCK_IDS(), x, y, nullptr, nullptr, false);
        return counter.commit(data, dedicated, x, y, nullptr, nullptr, /*lock=*/false, /*report=*/false);
    }
    if (!(summary.flags() & (place.is_edge_lab ? SUMMARY::EDGE_LEGAL : SUMMARY::NORMAL_LEGAL))) return false;
    apply(counter, summary, place, +1, change);
    return true;
}

void COUNTING::uncommit_alone(COUNTER& counter, const SUMMARY& summary, const COUNTER::DATA_CLOCK_IDS& data,
                              const COUNTER::DEDICATED_CLOCK_IDS& dedicated, int x, int y) {
    PLACE place;
    int change = 0;
    if (counter.m_debug || !place_of(counter, x, y, place) || !count_change(counter, summary, place, -1, change)) {
        counter.uncommit(data, dedicated, x, y, nullptr, nullptr, false);
        counter.commit(COUNTER::DATA_CLOCK_IDS(), COUNTER::DEDICATED_CLOCK_IDS(), x, y, nullptr, nullptr,
                       /*lock=*/false, /*report=*/false);
        return;
    }
    apply(counter, summary, place, -1, change);
}

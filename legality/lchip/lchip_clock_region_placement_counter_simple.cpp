// Simple counting, placement hints and rowclock locations of the clock-region
// placement counter.
// Simple counting charges every clock used in a region one rowclock however many
// uses it has: only num_usage_of_1_rowclk of the region's "all" table moves, and
// the region's count is recomputed from the whole table afterwards, so it still
// includes what the rule-based commits recorded.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "cdb_re_routing.h"
#include "dsym.h"
#include "dygr_device_graph.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_clock_region_util.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"

// Tallies clock uses per region without consulting the placement rule, tries out batches of such
// changes, and proposes regions for a LAB. The commit and uncommit overloads share one helper that
// validates the whole list, applies it to the region's table and recomputes the count. The batch
// test plays uncommits and then commits on copies of the affected regions and leaves the counter
// as it was. The hints compare what a LAB needs alone with each region's table, and two further
// queries turn a gid or a routed term into a rowclock location. Clock ids index the tables
// directly, so they are range-checked before use.
static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_clock_region_placement_counter";
// The decrement check belongs to the counter's inline usage helpers.
static constexpr const char* LCHIP_SYS_HEADER_PATH = "h/lchip_clock_region_placement_counter_sys";

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

namespace {

// These two overloads let the templates below take either kind of list. The partition in a
// dedicated entry is dropped, so simple counting does not tell partitions apart.
int clock_id_of(int id) { return id; }
int clock_id_of(const std::pair<int, int>& pair) { return pair.first; }

// Valid ids run from 0 to size - 1, so a table of 4 clocks takes 0 to 3. The check is needed
// because the accesses that follow use operator[], which does not promise one.
void require_clock_in_table(int clock_id, const COUNTER::CLOCK_IDS_USAGE& usage) {
    if (clock_id < 0 || static_cast<size_t>(clock_id) >= usage.clock_ids_rowclk_usage.size())
        throw std::out_of_range("clock id outside the usage table");
}

// Checks a whole list against the table before anything changes, so that a bad
// id leaves the region as it was: ids inside the table, no counter below zero
// (uncommit) and none above the 16-bit range (commit).
template <class IDS>
void validate_simple_change(const IDS& ids, const COUNTER::CLOCK_IDS_USAGE& usage, int step) {
    for (size_t i = 0; i < ids.size(); ++i) {
        const int clock_id = clock_id_of(ids[i]);
        require_clock_in_table(clock_id, usage);
        // Counts the occurrences of this id up to and including position i, so duplicates are
        // judged together. Uncommitting {7, 7} from a counter at 1 gives 0 at the first entry and
        // -1 at the second, which raises the error before anything is written.
        int repeats = 1;
        for (size_t j = 0; j < i; ++j) repeats += clock_id_of(ids[j]) == clock_id ? 1 : 0;
        // Computed as int, so one use added to 32767 shows up as 32768 instead of wrapping in the
        // 16-bit field.
        const int after = usage.clock_ids_rowclk_usage[clock_id].num_usage_of_1_rowclk + step * repeats;
        if (step < 0 && after < 0)
            LCHIP_INTERNAL_ERROR_AT("signals_usage.at(dedicated_clock_id).num_usage_of_1_rowclk > 0",
                                    LCHIP_SYS_HEADER_PATH);
        if (after > std::numeric_limits<int16_t>::max()) LCHIP_INTERNAL_ERROR("num_usage_of_1_rowclk overflow");
    }
}

// Does no checks: it must follow validate_simple_change with the same ids, table and step.
template <class IDS>
void apply_simple_change(const IDS& ids, COUNTER::CLOCK_IDS_USAGE& usage, int step) {
    for (const auto& id : ids) {
        auto& field = usage.clock_ids_rowclk_usage[clock_id_of(id)].num_usage_of_1_rowclk;
        field = static_cast<int16_t>(field + step);
    }
}

// One step of the multi-region test on a working copy; the same checks as the
// counter's own simple counting, applied id by id in list order.
template <class IDS>
void change_working_copy(const IDS& ids, COUNTER::CLOCK_IDS_USAGE& usage, int step) {
    // Checks and writes alternate here, so an error can leave the table half changed. That suits a
    // working copy, not a table owned by the counter.
    for (const auto& id : ids) {
        const int clock_id = clock_id_of(id);
        require_clock_in_table(clock_id, usage);
        auto& field = usage.clock_ids_rowclk_usage[clock_id].num_usage_of_1_rowclk;
        if (step < 0 && field <= 0)
            LCHIP_INTERNAL_ERROR_AT("signals_usage.at(dedicated_clock_id).num_usage_of_1_rowclk > 0",
                                    LCHIP_SYS_HEADER_PATH);
        // Compared before the add, since the cast back to 16 bits could not hold 32768.
        if (step > 0 && field == std::numeric_limits<int16_t>::max())
            LCHIP_INTERNAL_ERROR("num_usage_of_1_rowclk overflow");
        field = static_cast<int16_t>(field + step);
    }
}

// The index in the result is the clock id. Uses recorded in num_usage_of_2_rowclk are left out, so
// the vector shows just the field that simple counting moves.
std::vector<int> usage_of_1_per_clock(const COUNTER::CLOCK_IDS_USAGE& usage) {
    std::vector<int> values;
    values.reserve(usage.clock_ids_rowclk_usage.size());
    for (const auto& entry : usage.clock_ids_rowclk_usage) values.push_back(entry.num_usage_of_1_rowclk);
    return values;
}

}  // namespace

namespace {

// The capacity is written first and is therefore set even when validation raises an error; the
// record and the returned count change after the entire list has passed. The count and capacity
// pointers may each be null.
template <class IDS>
void change_simple_counting(COUNTER::CLOCK_REGION_PLACEMENT_COUNT& record, short region, bool debug, const IDS& ids,
                            int x, int y, int* count, int* capacity, int step) {
    if (debug) {
        const char* format = step > 0 ? "LCHIP_CRC::commit_simple_counting (%d,%d), %zu signals to region %d."
                                      : "LCHIP_CRC::uncommit_simple_counting (%d,%d), %zu signals from region %d.";
        lchip_debug(format, x, y, ids.size(), static_cast<int>(region));
    }
    if (capacity) *capacity = record.capacity;
    validate_simple_change(ids, record.all_usage, step);
    apply_simple_change(ids, record.all_usage, step);
    // Recounted instead of adjusted by the list length, because a second use of a clock that is
    // already counted costs no further rowclock.
    record.count = record.all_usage.get_rowclk_count();
    if (count) *count = record.count;
}

}  // namespace

// A region pushed over its capacity is recorded, not refused. The caller finds out by comparing
// the returned count and capacity, or by asking can_commit_simple_counting beforehand.
void COUNTER::commit_simple_counting(const DATA_CLOCK_IDS& ids, int x, int y, int* count, int* capacity) {
    change_simple_counting(get_clock_region(x, y), region_id_of(x, y), m_debug, ids, x, y, count, capacity, +1);
}

void COUNTER::commit_simple_counting(const DEDICATED_CLOCK_IDS& ids, int x, int y, int* count, int* capacity) {
    change_simple_counting(get_clock_region(x, y), region_id_of(x, y), m_debug, ids, x, y, count, capacity, +1);
}

// Takes back a commit of the same ids made anywhere in the same region, since the location serves
// just to find the region. An id with too few recorded uses raises the internal error and leaves
// the table unchanged.
void COUNTER::uncommit_simple_counting(const DATA_CLOCK_IDS& ids, int x, int y, int* count, int* capacity) {
    change_simple_counting(get_clock_region(x, y), region_id_of(x, y), m_debug, ids, x, y, count, capacity, -1);
}

void COUNTER::uncommit_simple_counting(const DEDICATED_CLOCK_IDS& ids, int x, int y, int* count, int* capacity) {
    change_simple_counting(get_clock_region(x, y), region_id_of(x, y), m_debug, ids, x, y, count, capacity, -1);
}

bool COUNTER::can_commit_simple_counting(const std::vector<SIMPLE_DATA_ENTRY>& commit_data,
                                         const std::vector<SIMPLE_DATA_ENTRY>& uncommit_data,
                                         const std::vector<SIMPLE_DEDICATED_ENTRY>& commit_dedicated,
                                         const std::vector<SIMPLE_DEDICATED_ENTRY>& uncommit_dedicated,
                                         ZTL_SMALL_VECTOR<short>& affected_regions,
                                         std::vector<std::vector<int>>& old_signal_usages_in_affected_regions,
                                         std::vector<std::vector<int>>& new_signal_usages_in_affected_regions) const {
    // The three outputs are parallel: entry i of both usage lists belongs to affected_regions[i],
    // in order of first mention. They are filled completely even when the answer is false.
    affected_regions.clear();
    old_signal_usages_in_affected_regions.clear();
    new_signal_usages_in_affected_regions.clear();

    const int num_regions = static_cast<int>(m_clock_region_data.size());
    // Both vectors share their index with affected_regions, so the lambda below must extend all of
    // them together.
    std::vector<CLOCK_IDS_USAGE> working_copies;
    std::vector<int> capacities;

    // The working copy of region r, made (with r's usage before any change) on
    // first mention.
    auto working_copy_of = [&](short r) -> CLOCK_IDS_USAGE& {
        if (r < 0 || r >= num_regions) LCHIP_INTERNAL_ERROR("region_id < num_regions");
        for (size_t i = 0; i < affected_regions.size(); ++i) {
            if (affected_regions[i] == r) return working_copies[i];
        }
        const CLOCK_REGION_PLACEMENT_COUNT& record = m_clock_region_data[r];
        affected_regions.push_back(r);
        working_copies.push_back(record.all_usage);
        capacities.push_back(record.capacity);
        old_signal_usages_in_affected_regions.push_back(usage_of_1_per_clock(record.all_usage));
        // The reference holds until another region is added, which may move the vector's storage,
        // so it must not be kept across calls.
        return working_copies.back();
    };

    // Uncommits run first, so each must be covered by uses the region already has: removing clock
    // 4 from a region where it stands at 0 raises the error even if the same batch also commits
    // clock 4 there.
    for (const auto& [r, ids] : uncommit_data) change_working_copy(ids.get(), working_copy_of(r), -1);
    for (const auto& [r, ids] : uncommit_dedicated) change_working_copy(ids.get(), working_copy_of(r), -1);
    for (const auto& [r, ids] : commit_data) change_working_copy(ids.get(), working_copy_of(r), +1);
    for (const auto& [r, ids] : commit_dedicated) change_working_copy(ids.get(), working_copy_of(r), +1);

    bool all_fit = true;
    for (size_t i = 0; i < working_copies.size(); ++i) {
        // A count equal to the capacity fits. After the first region that does not fit, the count
        // is no longer computed, but the loop goes on so that the new usages are complete.
        if (all_fit) all_fit = capacities[i] >= working_copies[i].get_rowclk_count();
        new_signal_usages_in_affected_regions.push_back(usage_of_1_per_clock(working_copies[i]));
    }
    LCHIP_REQUIRE(new_signal_usages_in_affected_regions.size() == old_signal_usages_in_affected_regions.size());
    return all_fit;
}

void COUNTER::get_rowclock_region_placement_hints(const DATA_CLOCK_IDS& data, const DEDICATED_CLOCK_IDS& dedicated,
                                                  std::vector<short>& regions) const {
    LCHIP_REQUIRE(m_rule != nullptr);
    const int num_clocks = static_cast<int>(m_global_oterms.size());
    CLOCK_IDS_USAGE lab_usage;
    // Starts from an all-zero table of its own, so that what the rule adds is the need of this LAB
    // alone.
    lab_usage.clock_ids_rowclk_usage.assign(num_clocks, CLOCK_ID_COUNT_INFO{});
    lab_usage.track_partitions = m_partition_id_of_iterm.size() != 0;
    if (lab_usage.track_partitions) lab_usage.partition_counts.resize(num_clocks);
    for (int id : data) require_clock_in_table(id, lab_usage);
    for (const auto& pair : dedicated) require_clock_in_table(pair.first, lab_usage);

    // The false argument asks for the rule of an ordinary LAB, not an edge LAB. If the rule
    // rejects the ids, the hint list comes back empty.
    if (!m_rule->add_clock_ids(data, dedicated, false, lab_usage)) {
        regions.clear();
        return;
    }
    const int total = lab_usage.get_rowclk_count();

    // The LAB's distinct clocks, data first, each with what the LAB alone needs.
    std::vector<std::pair<int, int>> needs;
    // A clock listed twice, or in both lists, must enter once: its need is read from the finished
    // table and already covers all uses in the LAB, so a second entry would double its share of
    // the extra rowclocks.
    auto add_clock = [&](int clock_id) {
        for (const auto& need : needs) {
            if (need.first == clock_id) return;
        }
        needs.emplace_back(clock_id, lab_usage.get_rowclk_count_of_clock(clock_id));
    };
    for (int id : data) add_clock(id);
    for (const auto& pair : dedicated) add_clock(pair.first);

    // Rowclocks that placing the LAB in each region would add.
    const int num_regions = static_cast<int>(m_clock_region_data.size());
    std::vector<int> extra(num_regions, 0);
    for (int r = 0; r < num_regions; ++r) {
        const CLOCK_IDS_USAGE& usage = m_clock_region_data[r].all_usage;
        // Clamped per clock, so a surplus on one clock cannot hide a shortage on another. With
        // needs of 2 for clock 3 and 1 for clock 5, a region holding 1 and 4 rowclocks for them
        // gives 1 + 0 = 1 extra.
        for (const auto& [clock_id, need] : needs)
            extra[r] += std::max(0, need - usage.get_rowclk_count_of_clock(clock_id));
    }

    regions.clear();
    regions.reserve(num_regions / 2);
    // One pass per number of added rowclocks puts the cheapest regions first and, among equals,
    // the lower region id. A region at count 5 with capacity 6 is listed for k = 1 but would be
    // dropped for k = 2.
    for (int k = 0; k <= total; ++k) {
        for (int r = 0; r < num_regions; ++r) {
            const CLOCK_REGION_PLACEMENT_COUNT& record = m_clock_region_data[r];
            if (extra[r] == k && record.count + k <= record.capacity) regions.push_back(static_cast<short>(r));
        }
    }
}

std::pair<int, int> COUNTER::get_rowclock_location_of_gid(unsigned gid, const DYGR_ROUTE_INFO* route_info) const {
    if (gid == DEV_ILLEGAL_GLOBAL_ID) return {-1, -1};
    const short region = m_location_to_clock_region.get_clock_region(gid, route_info);
    // A gid outside every region has no location rather than a corner read from
    // an invalid region id.
    if (region < 0 || region >= m_location_to_clock_region.num_clock_region_ids()) return {-1, -1};
    int x_lo = -1, y_lo = -1, x_hi = -1, y_hi = -1;
    m_location_to_clock_region.get_clock_region_size(region, &x_lo, &y_lo, &x_hi, &y_hi);
    // The low corner of the region stands for the rowclock's location; the high corner is fetched
    // but not used.
    return {x_lo, y_lo};
}

std::tuple<int, int, unsigned> COUNTER::get_rowclock_location_of_routed_global_iterm(const CDB_ATOM_ITERM* iterm,
                                                                                      const CDB_RE_ROUTING& routing,
                                                                                      const DYGR_ROUTE_INFO* route_info,
                                                                                      bool) const {
    // Returned for a term that is null, unconnected, not global or without a source, and when no
    // port or no clock element is found.
    const std::tuple<int, int, unsigned> none{-1, -1, DEV_ILLEGAL_GLOBAL_ID};
    if (!iterm || !iterm->is_connected(false) || !iterm->is_global() || !iterm->get_source(1)) return none;

    const ZTL_SMALL_VECTOR<unsigned> top_level_iport_re_gids = lchip_get_top_level_iport_re_gids(iterm);
    if (top_level_iport_re_gids.empty()) return none;
    // The search below starts from element 0 alone, so a second port would be ignored silently
    // without this requirement.
    LCHIP_REQUIRE(top_level_iport_re_gids.size() == 1);
    LCHIP_REQUIRE(route_info != nullptr);

    // Routed: the nearest clock-region routing element above the term's first
    // routing node.
    unsigned gid = DEV_ILLEGAL_GLOBAL_ID;
    if (m_veskar_style_clocking) {
        // Climbs through parent nodes, so the first match is the one closest to the term. Nodes
        // that hold no routing element are passed over, and -1 ends the climb with gid still
        // illegal, which leads to the fallback below.
        for (int node = routing.get_iterm_node(iterm); node != -1; node = routing.get_parent(node)) {
            const int entry = routing.get_entry(node);
            if (!CDB_RE_ROUTING::is_routing_element(entry)) continue;
            if (m_location_to_clock_region.is_clock_region_routing_gid(static_cast<unsigned>(entry), route_info)) {
                gid = static_cast<unsigned>(entry);
                break;
            }
        }
    }

    // Not routed (or not Veskar-style): the nearest rowclock, or sector-clock mux
    // on a device without rowclock elements, above the port.
    if (gid == DEV_ILLEGAL_GLOBAL_ID) {
        DEV_ELEMENT_ENUM kind = m_veskar_style_clocking ? DEV_ELEMENT_ROWCLK : DEV_ELEMENT_ROWCLK_BASE_53;
        // An empty gid list is the sign that the device lacks the chosen kind, so this test has to
        // come before the search.
        if (route_info->gids(kind).empty()) kind = dsym_symbol_to_enum(ZSYM::use("SCLKMUX_RE"));
        gid = lchip_find_nearest_fanin_re_gid_of_type(route_info, top_level_iport_re_gids[0], kind);
        if (gid == DEV_ILLEGAL_GLOBAL_ID) return none;
    }

    if (m_veskar_style_clocking) {
        // A gid outside every region gives -1 for both coordinates while the gid returned stays
        // valid, so a caller must check the coordinates as well.
        const auto [x, y] = get_rowclock_location_of_gid(gid, route_info);
        return {x, y, gid};
    }
    // Without Veskar-style clocking the location is the element's own position, not the corner of
    // a clock region.
    const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(gid);
    LCHIP_REQUIRE(element != nullptr);
    return {element->get_x(), element->get_y(), gid};
}

// The hipi manager's core-signal usage and spine-tap queries: core atoms count
// their uses of global signals in the manager's counter against the routed clock
// regions of the signal's source, and the placer reads which spine taps of a
// clock's routing can drive a hipi site and which regions that routing serves.
#include <algorithm>
#include <utility>

#include "cdb_atom_netlist.h"
#include "cut_atom_util.h"
#include "dygr_device_graph.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

constexpr int SPINE_TAP_SEARCH_DEPTH = 10;

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

// The source a core input is counted against. A placed hipi-marked register that
// drives a clear, data or synchronous-clear input passes the signal of its data
// input on, so that input's source counts; a register whose data input is not
// connected counts as the source itself.
const CDB_ATOM_OTERM* core_signal_source(const CDB_ATOM_ITERM* iterm) {
    LCHIP_REQUIRE(iterm);
    if (!iterm->is_global()) LCHIP_INTERNAL_ERROR("iterm->is_global()");
    const CDB_ATOM_OTERM* source = iterm->get_source(CDB_TRAVERSE_LEAVES);
    if (!source) LCHIP_INTERNAL_ERROR("oterm");
    const bool passed_on = iterm->is_used_as(DB_PORT_CLEAR) || iterm->is_used_as(DB_PORT_DATA_A) ||
                           (iterm->is_used_as(DB_PORT_ENABLE) && CUT_ATOM_UTIL::is_clear_iterm_sclear(iterm));
    const CDB_ATOM_NODE* reg = source->get_my_node();
    if (!passed_on || !CUT_ATOM_UTIL::is_hipi_marked_reg(reg) || reg->get_location_index() == CDB_ATOM_UNPLACED)
        return source;
    const CDB_ATOM_ITERM* data = reg->get_input_term_by_type(DB_PORT_DATA_IN, 0);
    const CDB_ATOM_OTERM* upstream = data ? data->get_source(CDB_TRAVERSE_LEAVES) : nullptr;
    return upstream ? upstream : source;
}

// The position of a core input's atom, which must stand at a placement block.
std::pair<int, int> core_position(const LCHIP_HIPI_MANAGER::IMPL& impl, const CDB_ATOM_ITERM* iterm) {
    const unsigned location = iterm->get_my_node()->get_location_index();
    if (location == CDB_ATOM_UNPLACED || (location & DYGR_GID_BIT) != 0) LCHIP_INTERNAL_ERROR("dygr_is_placer_id(gid)");
    const DYGR_PLACE_BLOCK* block = impl.place_info->get_place_block(location);
    LCHIP_REQUIRE(block);
    return {block->get_x(), block->get_y()};
}

const LCHIP_HIPI_CLOCK_RESOURCE* find_record(const LCHIP_HIPI_MANAGER::IMPL& impl, const CDB_ATOM_OTERM* source) {
    const auto it = impl.clock_resources.find(source);
    return it == impl.clock_resources.end() ? nullptr : &it->second;
}

// The one dedicated use of the source's clock id; a source without one throws
// std::bad_optional_access.
COUNTER::DEDICATED_CLOCK_IDS dedicated_use(const COUNTER& counter, const CDB_ATOM_OTERM* source) {
    COUNTER::DEDICATED_CLOCK_IDS dedicated;
    dedicated.push_back({counter.get_global_signal_id_for_oterm(source).value(), -1});
    return dedicated;
}

std::vector<unsigned> spine_taps_driving_hipi(const LCHIP_HIPI_MANAGER::IMPL& impl, const CDB_ATOM_OTERM* clock,
                                              unsigned hipi_gid) {
    std::vector<unsigned> taps;
    const unsigned serving =
        impl.hipi_util.get_any_clk_re_gid_for_hipi(hipi_gid, {DEV_ELEMENT_SPINE_TAP}, SPINE_TAP_SEARCH_DEPTH);
    if (serving == DEV_ILLEGAL_GLOBAL_ID) return taps;
    const DYGR_ROUTE_ELEMENT* element = impl.route_info->get_dygr_route_element(serving);
    LCHIP_REQUIRE(element);
    const LCHIP_HIPI_CLOCK_RESOURCE* record = find_record(impl, clock);
    if (!record) return taps;
    const LCHIP_HIPI_BOX::POINT_TYPE point(element->get_x(), element->get_y());
    for (unsigned tap : record->reachable_sclks)
        if (lchip_hipi_get_sclk_region_box(tap, impl.clock_regions, impl.route_info).contains(point))
            taps.push_back(tap);
    return taps;
}

}  // namespace

bool LCHIP_HIPI_MANAGER::use_signal(CDB_ATOM_ITERM* iterm) {
    const CDB_ATOM_OTERM* source = core_signal_source(iterm);
    const LCHIP_HIPI_CLOCK_RESOURCE* record = find_record(*m_impl, source);
    if (!record) return false;
    const auto [x, y] = core_position(*m_impl, iterm);
    const bool inside = lchip_point_in_boxes(record->routed_region_boxes, x, y);
    COUNTER& counter = m_impl->device.m_counter;
    int count = 0, capacity = 0;
    // The use counts whether or not it lies in the source's regions.
    counter.commit(COUNTER::DATA_CLOCK_IDS(), dedicated_use(counter, source), x, y, &count, &capacity,
                   /*lock=*/false, /*report=*/false);
    return capacity >= count && inside;
}

void LCHIP_HIPI_MANAGER::unuse_signal(CDB_ATOM_ITERM* iterm) {
    const CDB_ATOM_OTERM* source = core_signal_source(iterm);
    const auto [x, y] = core_position(*m_impl, iterm);
    COUNTER& counter = m_impl->device.m_counter;
    const std::optional<int> clock_id = counter.get_global_signal_id_for_oterm(source);
    if (!clock_id) return;
    COUNTER::DEDICATED_CLOCK_IDS dedicated;
    dedicated.push_back({*clock_id, -1});
    counter.uncommit(COUNTER::DATA_CLOCK_IDS(), dedicated, x, y, nullptr, nullptr, /*lock=*/false);
}

bool LCHIP_HIPI_MANAGER::can_use_signal(CDB_ATOM_ITERM* iterm, int x, int y) const {
    const CDB_ATOM_OTERM* source = core_signal_source(iterm);
    const LCHIP_HIPI_CLOCK_RESOURCE* record = find_record(*m_impl, source);
    if (!record || !lchip_point_in_boxes(record->routed_region_boxes, x, y)) return false;
    const COUNTER& counter = m_impl->device.m_counter;
    return counter.can_commit(COUNTER::DATA_CLOCK_IDS(), dedicated_use(counter, source), x, y, nullptr, nullptr,
                              /*report=*/false);
}

std::vector<unsigned> LCHIP_HIPI_MANAGER::get_all_clock_spine_tap_res_driving_hipi(CDB_ATOM_OTERM* clock,
                                                                                   unsigned hipi_gid) {
    return spine_taps_driving_hipi(*m_impl, clock, hipi_gid);
}

unsigned LCHIP_HIPI_MANAGER::get_clock_spine_tap_re_driving_hipi(CDB_ATOM_OTERM* clock, unsigned hipi_gid) const {
    const std::vector<unsigned> taps = spine_taps_driving_hipi(*m_impl, clock, hipi_gid);
    return taps.empty() ? DEV_ILLEGAL_GLOBAL_ID : taps.front();
}

const std::vector<LCHIP_HIPI_BOX>& LCHIP_HIPI_MANAGER::get_routed_clock_region(CDB_ATOM_OTERM* clock) const {
    const LCHIP_HIPI_CLOCK_RESOURCE* record = find_record(*m_impl, clock);
    return record ? record->routed_region_boxes : m_impl->empty_region_boxes;
}

// Cross-sector clock-gate rewiring. A sector-level clock gate drives its clock only
// inside its own sector; the gates of one group gate the same clock once per
// sector. A hipi register that the placer put into another sector than its gate's
// takes its clock from the group member of the sector that holds the register's
// spine tap. Only netlist connectivity changes; the full routing pass routes the
// moved inputs afterwards.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cdb_atom_netlist.h"
#include "cut_atom_util.h"
#include "dygr_device_graph.h"
#include "hipi_util.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_internal_error.h"
#include "lchip_msg.h"

static constexpr const char* LCHIP_SOURCE_PATH = "legality/lchip/lchip_hipi_manager";

namespace {

// The fixed lines these internal errors are reported at.
constexpr int UNPLACED_GATE_LINE = 6184;
constexpr int NO_PLACE_BLOCK_LINE = 6186;
constexpr int NO_SECTOR_BOX_LINE = 6191;
constexpr int NO_SPINE_TAP_LINE = 6211;
constexpr int NO_COVERING_GATE_LINE = 6224;

constexpr int SPINE_TAP_SEARCH_DEPTH = 10;

std::string short_name(const CDB_ATOM_NODE* atom) { return atom->get_instance_name().get_short_hpath(0); }

// Group number -> its gates in netlist order.
using GATE_GROUPS = std::map<int, std::vector<const CDB_ATOM_NODE*>>;

GATE_GROUPS collect_gate_groups(const CDB_ATOM_NETLIST& netlist) {
    GATE_GROUPS groups;
    for (const CDB_ATOM_NODE* node : netlist.nodes(CDB_TRAVERSE_LEAVES)) {
        int group = 0;
        if (lchip_hipi_gate_group_of(node, group)) groups[group].push_back(node);
    }
    return groups;
}

// One box per sector clock region, in the device's list order.
std::vector<LCHIP_HIPI_BOX> sector_boxes_of(const DYGR_PLACE_INFO* place_info) {
    std::vector<LCHIP_HIPI_BOX> boxes;
    for (const DYGR_CLOCK_REGION& region :
         place_info->get_clock_region_info().get_clock_region_list(DYGR_CLOCK_REGION_SECTOR)) {
        const DYGR_POINT lo = region.get_lower_left_corner(), hi = region.get_upper_right_corner();
        boxes.emplace_back(lo.get_x(), lo.get_y(), hi.get_x(), hi.get_y());
    }
    return boxes;
}

// Gate atom id -> the first sector box that holds the gate's place block.
using GATE_BOXES = ZTL::DENSE_HASH_MAP<int, LCHIP_HIPI_BOX>;

GATE_BOXES locate_gates(const GATE_GROUPS& groups, const std::vector<LCHIP_HIPI_BOX>& sector_boxes,
                        const DYGR_PLACE_INFO* place_info) {
    GATE_BOXES boxes;
    for (const auto& [number, gates] : groups)
        for (const CDB_ATOM_NODE* gate : gates) {
            const unsigned location = gate->get_location_index();
            if (location == CDB_ATOM_UNPLACED)
                LCHIP_INTERNAL_ERROR_LINE("location_gid != DEV_ILLEGAL_GLOBAL_ID", UNPLACED_GATE_LINE);
            const DYGR_PLACE_BLOCK* block = place_info->get_place_block(location);
            if (!block) LCHIP_INTERNAL_ERROR_LINE("place_block", NO_PLACE_BLOCK_LINE);
            const LCHIP_HIPI_BOX::POINT_TYPE point(block->get_x(), block->get_y());
            const auto box = std::find_if(sector_boxes.begin(), sector_boxes.end(),
                                          [&](const LCHIP_HIPI_BOX& b) { return b.contains(point); });
            if (box == sector_boxes.end())
                LCHIP_INTERNAL_ERROR_LINE("bbox_it != sclk_region_bboxes.end()", NO_SECTOR_BOX_LINE);
            boxes.insert({int(gate->get_id()), *box});  // a gate listed twice keeps its first box
        }
    return boxes;
}

// Target gate atom id -> the clock inputs to reconnect to it, in the order found.
using MOVES = std::map<unsigned, std::vector<CDB_ATOM_ITERM*>>;

}  // namespace

void lchip_hipi_rewire_cross_sector_clock_gates(CDB_ATOM_NETLIST* netlist, const DYGR_PLACE_INFO* place_info,
                                                const DYGR_ROUTE_INFO* route_info, const HIPI::UTIL* hipi_util,
                                                bool debug) {
    LCHIP_REQUIRE(netlist && place_info && route_info && hipi_util);
    const GATE_GROUPS groups = collect_gate_groups(*netlist);
    const std::vector<LCHIP_HIPI_BOX> sector_boxes = sector_boxes_of(place_info);
    const GATE_BOXES gate_boxes = locate_gates(groups, sector_boxes, place_info);

    // Every move is found before the first is made: the fanout walks see the netlist
    // unchanged, and a refused call changes nothing.
    MOVES moves;
    for (const auto& [number, gates] : groups)
        for (const CDB_ATOM_NODE* gate : gates) {
            const CDB_ATOM_OTERM* output = gate->get_output_term_by_type(DB_PORT_GATE_CLK_OUT, 0);
            if (!output) continue;
            for (CDB_ATOM_ITERM* input : output->fanout(CDB_TRAVERSE_LEAVES)) {
                const CDB_ATOM_NODE* reg = input->get_my_node();
                if (!CUT_ATOM_UTIL::is_hipi_marked_reg_with_place_check(reg, /*place_check=*/true)) continue;
                const unsigned spine_tap = hipi_util->get_any_clk_re_gid_for_hipi(
                    reg->get_location_index(), {DEV_ELEMENT_SPINE_TAP}, SPINE_TAP_SEARCH_DEPTH);
                if (spine_tap == DEV_ILLEGAL_GLOBAL_ID)
                    LCHIP_INTERNAL_ERROR_LINE("spine_tap_gid != DEV_ILLEGAL_GLOBAL_ID", NO_SPINE_TAP_LINE);
                const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(spine_tap);
                LCHIP_REQUIRE(element);
                const int x = element->get_x(), y = element->get_y();
                const LCHIP_HIPI_BOX::POINT_TYPE point(x, y);
                if (gate_boxes.at(int(gate->get_id())).contains(point)) continue;
                // The full pass keeps the routing of a register it may not modify, so
                // its netlist input stays with that routing's gate.
                if (!reg->is_modifiable()) {
                    if (debug)
                        lchip_debug("HIPI GATE REWIRE: not rewiring unmodifiable %s at (%d, %d) from gate %s",
                                    short_name(reg).c_str(), x, y, short_name(gate).c_str());
                    continue;
                }
                const auto target = std::find_if(gates.begin(), gates.end(), [&](const CDB_ATOM_NODE* other) {
                    return gate_boxes.at(int(other->get_id())).contains(point);
                });
                if (target == gates.end())
                    LCHIP_INTERNAL_ERROR_LINE(msg_sprintf("Failed to rewire %s at (%d, %d) from gate %s",
                                                          short_name(reg).c_str(), x, y, short_name(gate).c_str())
                                                  .c_str(),
                                              NO_COVERING_GATE_LINE);
                LCHIP_REQUIRE((*target)->get_output_term_by_type(DB_PORT_GATE_CLK_OUT, 0));
                moves[(*target)->get_id()].push_back(input);
                if (debug)
                    lchip_debug("HIPI GATE REWIRE: rewiring %s at (%d, %d) to atom %s", short_name(reg).c_str(), x, y,
                                short_name(*target).c_str());
            }
        }

    for (const auto& [target_id, inputs] : moves) {
        const CDB_ATOM_NODE* target = netlist->get_atom_by_id(target_id);
        LCHIP_REQUIRE(target);
        CDB_ATOM_OTERM* output = target->get_output_term_by_type(DB_PORT_GATE_CLK_OUT, 0);
        for (CDB_ATOM_ITERM* input : inputs) {
            input->get_source(CDB_TRAVERSE_LEAVES)->delete_fanout(input, CDB_CONNECT_STATE_UNCONNECTED);
            output->insert_fanout(input);
        }
    }
}

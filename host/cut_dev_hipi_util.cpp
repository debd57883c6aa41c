/*
 * Scans the fanins of one routing element and picks out those that enter from the core routing.
 * Nothing is cached, so the answer follows the fanin order of the graph passed in.
 */
#include "cut_dev_hipi_util.h"

#include "dygr_device_graph.h"

std::pair<unsigned, unsigned> CUT_DEV_HIPI_UTIL::get_w3_hipi_core_input_ports(const DYGR_ROUTE_INFO* route_info,
                                                                              unsigned pmux_gid) {
    std::pair<unsigned, unsigned> ports{DEV_ILLEGAL_GLOBAL_ID, DEV_ILLEGAL_GLOBAL_ID};
    if (!route_info) return ports;
    const DYGR_ROUTE_ELEMENT* pmux = route_info->get_dygr_route_element(pmux_gid);
    if (!pmux || pmux->get_element_enum() != DEV_ELEMENT_PMUX) return ports;
    for (auto it = route_info->begin_fanin_gids(pmux_gid), end = route_info->end_fanin_gids(pmux_gid); it != end;
         ++it) {
        const unsigned fanin = (*it).from;
        if (route_info->get_dygr_route_element(fanin)->get_element_enum() != DEV_ELEMENT_PMUX_CORE_INPUT) continue;
        // The first match fills first, the next fills second, and further matches are ignored. So
        // second is set only when first is.
        if (ports.first == DEV_ILLEGAL_GLOBAL_ID)
            ports.first = fanin;
        else if (ports.second == DEV_ILLEGAL_GLOBAL_ID)
            ports.second = fanin;
    }
    return ports;
}

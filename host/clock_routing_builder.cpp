/*
 * Builds one tree per clock from the root down, because each insertion needs the node id its
 * parent's insertion returned. The ids are collected on the way, so taps and virtual_sinks stay
 * parallel to device.sectors.
 */
#include "clock_routing_builder.h"

#include "cdb_re_routing_modifier.h"
#include "device_builder.h"
#include "msg.h"

std::vector<SPINE_TAP_ROUTE> route_clocks_to_spine_taps(CDB_RE_ROUTING& routing, const DEVICE_DESCRIPTION& device,
                                                       const std::vector<const CDB_ATOM_OTERM*>& clocks) {
    // Index i selects both the global clock and the entry in each sector's routing_gids, so those
    // lists must also hold at least clocks.size() entries.
    if (clocks.size() > device.global_clocks.size())
        MSG_INTERNAL_ERROR::report("clocks.size() <= device.global_clocks.size()", "HOST", "host/clock_routing_builder",
                                   __LINE__);
    CDB_RE_ROUTING_MODIFIER modifier(routing, "spine_tap_routing");
    std::vector<SPINE_TAP_ROUTE> routes;
    for (std::size_t i = 0; i < clocks.size(); ++i) {
        SPINE_TAP_ROUTE route;
        route.source = modifier.insert_source(clocks[i]);
        route.gclk = modifier.append_child(route.source, int(dygr_node_of_gid(device.global_clocks[i])));
        for (const DEVICE_DESCRIPTION::REGION& sector : device.sectors) {
            const int tap = modifier.append_child(route.gclk, int(dygr_node_of_gid(sector.routing_gids[i])));
            route.taps.push_back(tap);
            route.virtual_sinks.push_back(modifier.insert_virtual_sink(tap));
        }
        routes.push_back(std::move(route));
    }
    return routes;
}

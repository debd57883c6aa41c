#pragma once
// The routing a flow step leaves before rowclock routing, for tests and
// benchmarks: each global clock routed from its source through a global clock
// driver (GCLK) to the spine taps of every sector, each tap ending in a virtual
// sink (a tap without children would be no routing at all).
//
//     std::vector<SPINE_TAP_ROUTE> routes = route_clocks_to_spine_taps(routing, device, {clk0, clk1});
//     // clock i: source -> GCLK i -> spine tap i of each sector -> virtual sink
#include <vector>

class CDB_ATOM_OTERM;
class CDB_RE_ROUTING;
struct DEVICE_DESCRIPTION;

// The forest ids of one routed clock.
struct SPINE_TAP_ROUTE {
    int source = -1;
    int gclk = -1;
    std::vector<int> taps;           // by sector
    std::vector<int> virtual_sinks;  // by sector
};

// Routes clocks[i] through GCLK i (so at most as many clocks as spine taps per
// sector), in one transaction named "spine_tap_routing".
std::vector<SPINE_TAP_ROUTE> route_clocks_to_spine_taps(CDB_RE_ROUTING& routing, const DEVICE_DESCRIPTION& device,
                                                       const std::vector<const CDB_ATOM_OTERM*>& clocks);

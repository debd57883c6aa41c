#pragma once
// The fanin and fanout gids of a routing element, in route-graph order, as a list.
#include <vector>

#include "dygr_device_graph.h"

inline std::vector<unsigned> fanin_gids(const DYGR_ROUTE_INFO* route, unsigned gid) {
    std::vector<unsigned> in;
    for (auto it = route->begin_fanin_gids(gid), end = route->end_fanin_gids(gid); it != end; ++it)
        in.push_back((*it).from);
    return in;
}

inline std::vector<unsigned> fanout_gids(const DYGR_ROUTE_INFO* route, unsigned gid) {
    std::vector<unsigned> out;
    for (auto it = route->begin_fanout_gids(gid), end = route->end_fanout_gids(gid); it != end; ++it)
        out.push_back((*it).to);
    return out;
}

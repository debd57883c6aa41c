#pragma once
// Location services of the device library's die: the DEV_LOCATION record of an
// atom's location index, the die's test for an index that names no location,
// whether a kind of die data is loaded, and the printable name of a routing
// element. A location index below 0x80000000 is a placement-block index; any
// other value is the gid of the routing element (hipi site) an atom sits at.
#include <array>
#include <string>

#include "dygr_device_graph.h"

// Entries of a DEV_LOCATION record; the library reads x and y.
inline constexpr int DEV_LOCATION_ENTRY_X = 13;
inline constexpr int DEV_LOCATION_ENTRY_Y = 14;
inline constexpr int DEV_LOCATION_ENTRY_Z = 15;

struct DEV_LOCATION {
    std::array<int, 16> entries;  // -1 where the location says nothing
    int operator[](int entry) const { return entries.at(static_cast<std::size_t>(entry)); }
};

enum DEV_DIE_INFO_TYPE : int {
    DEV_DIE_INFO_TYPE_PLACE = 0,
    DEV_DIE_INFO_TYPE_ROUTE = 1,
};

// The location of a location index on the die; every entry -1 when the index names nothing.
DEV_LOCATION dev_get_location(const DEV_DIE_INFO& die, unsigned location_index);
// True when the index names neither a placement block nor a routing element of the die.
bool dev_is_illegal_location(const DEV_DIE_INFO& die, unsigned location_index);
// The route data counts as loaded once the routing graph is finalized; place data always is.
bool dev_is_data_loaded(const DEV_DIE_INFO& die, DEV_DIE_INFO_TYPE type);
// "<element name>:X<x>:Y<y>:Z<z>:I<index>", or "UNKNOWN_GID" for a gid the graph lacks.
std::string dygr_get_gid_name(const DYGR_ROUTE_INFO& route_info, unsigned gid);

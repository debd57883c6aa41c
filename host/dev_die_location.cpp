/*
 * Resolves a location index to coordinates and a gid to a printable name by asking the die's
 * placement and routing data. The index range decides which of the two is consulted, and a failed
 * lookup comes back as a record of -1 entries. The legality test is built on that record instead
 * of repeating the lookup.
 */
#include "dev_die_location.h"

#include "dsym.h"

namespace {
constexpr unsigned ROUTING_GID_BIT = 0x80000000u;

DEV_LOCATION no_location() {
    DEV_LOCATION location;
    // The record's array has no initializer, so it must be filled before a lookup sets its few
    // entries or returns early.
    location.entries.fill(-1);
    return location;
}
}  // namespace

DEV_LOCATION dev_get_location(const DEV_DIE_INFO& die, unsigned location_index) {
    DEV_LOCATION location = no_location();
    const DYGR_DIE_INFO* dygr = die.get_dygr_die_info();
    if (location_index < ROUTING_GID_BIT) {
        const DYGR_PLACE_BLOCK* block = dygr->get_place_info()->get_place_block(location_index);
        if (!block) return location;
        location.entries[DEV_LOCATION_ENTRY_X] = block->get_x();
        location.entries[DEV_LOCATION_ENTRY_Y] = block->get_y();
        location.entries[DEV_LOCATION_ENTRY_Z] = block->get_z();
        return location;
    }
    const DYGR_ROUTE_INFO* route_info = dygr->get_route_info();
    // An unfinalized graph is not queried; its gids count as unknown.
    const DYGR_ROUTE_ELEMENT* element =
        route_info->is_finalized() ? route_info->get_dygr_route_element(location_index) : nullptr;
    if (!element) return location;
    location.entries[DEV_LOCATION_ENTRY_X] = element->get_x();
    location.entries[DEV_LOCATION_ENTRY_Y] = element->get_y();
    location.entries[DEV_LOCATION_ENTRY_Z] = element->get_z();
    return location;
}

bool dev_is_illegal_location(const DEV_DIE_INFO& die, unsigned location_index) {
    // Testing X alone is enough because a successful lookup sets X, Y and Z together.
    return dev_get_location(die, location_index)[DEV_LOCATION_ENTRY_X] == -1;
}

bool dev_is_data_loaded(const DEV_DIE_INFO& die, DEV_DIE_INFO_TYPE type) {
    if (type == DEV_DIE_INFO_TYPE_ROUTE) return die.get_dygr_die_info()->get_route_info()->is_finalized();
    return true;
}

std::string dygr_get_gid_name(const DYGR_ROUTE_INFO& route_info, unsigned gid) {
    const DYGR_ROUTE_ELEMENT* element = route_info.is_finalized() ? route_info.get_dygr_route_element(gid) : nullptr;
    if (!element) return "UNKNOWN_GID";
    // An element at (3,4), z 0, index 5 gives its symbol name followed by ":X3:Y4:Z0:I5".
    const ZSYM name = dsym_enum_to_symbol(element->get_element_enum());
    return std::string(name.c_str()) + ":X" + std::to_string(element->get_x()) + ":Y" +
           std::to_string(element->get_y()) + ":Z" + std::to_string(element->get_z()) + ":I" +
           std::to_string(element->get_index());
}

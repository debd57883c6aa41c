/*
 * Builds logical-port keys that include the top netlist, and looks up a port's values as a range
 * over the stored container, without copying them.
 */
#include "u2b2_port_map_db.h"

namespace {

// Climbs through parent black boxes until a netlist has none; null when the node is null or has no
// netlist.
const CDB_ATOM_NETLIST* top_netlist_of(const CDB_ATOM_NODE* node) {
    const CDB_ATOM_NETLIST* netlist = node ? node->get_netlist() : nullptr;
    while (netlist && netlist->get_parent_blackbox()) netlist = netlist->get_parent_blackbox()->get_netlist();
    return netlist;
}

}  // namespace

U2B2_LOGICAL_PORT U2B2_LOGICAL_PORT_FACTORY::create(const CDB_ATOM_ITERM* iterm) {
    if (!iterm) return {};
    return {top_netlist_of(iterm->get_my_node()), iterm->get_logical_port(), false};
}

U2B2_LOGICAL_PORT U2B2_LOGICAL_PORT_FACTORY::create(const CDB_ATOM_OTERM* oterm) {
    if (!oterm) return {};
    return {top_netlist_of(oterm->get_my_node()), oterm->get_logical_port(), true};
}

const U2B2_PORT_MAP_INTERFACE* U2B2_PORT_MAP_INTERFACE::get_instance(const U2B2_PORT_MAP_DB* db, const void*) {
    return db ? &db->get_interface() : nullptr;
}

U2B2_PORT_MAP_CONTAINER::RANGE U2B2_PORT_MAP_DB::get(const U2B2_LOGICAL_PORT& port, int type) const {
    auto it = m_ports.find(port);
    // The range points into its container, so an unknown port uses the empty member; a local one
    // would be gone on return.
    const U2B2_PORT_MAP_CONTAINER& values = it == m_ports.end() ? m_no_values : it->second;
    return values.values_of_type(static_cast<U2B2_PORT_MAP_TYPE_ENUM>(type));
}

/*
 * Stores device-port values under a key made from a term, and resolves a stored value to a gid on
 * a given die. The factory builds the same key for adding and for reading, which is what makes the
 * two meet.
 */
#include "u2b2_port_map.h"

#include "cdb_atom_netlist.h"
#include "dygr_device_graph.h"

// The term must not be null. The last field keeps an input apart from an output with the same id,
// symbol and index.
U2B2_LOGICAL_PORT U2B2_LOGICAL_PORT_FACTORY::create(const CDB_ATOM_ITERM* iterm) {
    const CDB_ATOM_LOGICAL_PORT port = iterm->get_logical_port();
    return {port.id, port.symbol.id(), port.index, false};
}

U2B2_LOGICAL_PORT U2B2_LOGICAL_PORT_FACTORY::create(const CDB_ATOM_OTERM* oterm) {
    const CDB_ATOM_LOGICAL_PORT port = oterm->get_logical_port();
    return {port.id, port.symbol.id(), port.index, true};
}

std::vector<unsigned> U2B2_PORT_MAP_DB::get(const U2B2_LOGICAL_PORT& port, int type) const {
    std::vector<unsigned> values;
    auto it = m_stores.find(port.key());
    if (it == m_stores.end()) return values;
    // With (1, 40), (2, 41) and (1, 42) stored, type 1 gives 40, 42.
    for (const auto& [store_type, value] : it->second)
        if (store_type == type) values.push_back(value);
    return values;
}

// Duplicates are kept, so a value added twice is returned twice.
void U2B2_PORT_MAP_DB::add(const U2B2_LOGICAL_PORT& port, int type, unsigned value) {
    m_stores[port.key()].push_back({type, value});
}

const DEV_DEVICE* DBCM_BUNDLE::get_device() const { return DMGR_UTILITY::get_current_device(); }

DBCM_BUNDLE& DBCM_BUNDLE_SINGLETON::get_bundle() {
    static DBCM_BUNDLE bundle;
    return bundle;
}

void DBCM_BUNDLE_SINGLETON::reset() { get_bundle().get_u2b2_port_map_db()->clear(); }

unsigned CUT_DEV_DYGR_DBCM_UTIL::get_top_level_dygr_port_gid(unsigned value) const {
    if (m_die_info == nullptr) return DEV_ILLEGAL_GLOBAL_ID;
    // The value must name an element of this die's graph before it is converted.
    const DYGR_ROUTE_ELEMENT* element = m_die_info->get_route_info()->get_dygr_route_element(value);
    return element == nullptr ? DEV_ILLEGAL_GLOBAL_ID : dygr_gid_of_node(value);
}

CUT_DEV_DYGR_DBCM_UTIL cut_dev_obtain_dygr_dbcm_util(const DYGR_DIE_INFO* die_info, const DEV_DEVICE*) {
    return CUT_DEV_DYGR_DBCM_UTIL(die_info);
}

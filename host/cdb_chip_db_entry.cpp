/*
 * Builds the chip database entry, which takes over the routing, requires it to be non-null and
 * attaches the netlist when one is given.
 */
#include "cdb_chip_db_entry.h"

#include "lchip_internal_error.h"

CDB_CHIP_DB_ENTRY::CDB_CHIP_DB_ENTRY(CDB_ATOM_NETLIST* netlist, std::unique_ptr<CDB_RE_ROUTING> routing,
                                     int base_family_enum)
    : m_netlist(netlist), m_routing(std::move(routing)), m_base_family_enum(base_family_enum) {
    LCHIP_REQUIRE_AT(m_routing, "host/cdb_chip_db_entry");
    if (m_netlist) m_routing->attach_atom_netlist(m_netlist);
}

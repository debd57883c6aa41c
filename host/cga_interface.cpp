/*
 * Answers atom attributes from a map of explicitly set values first, then, for the clock-gate
 * attribute, from the atom's traits.
 */
#include "cga_interface.h"

#include "cdb_atom_netlist.h"

int CGA_INTERFACE::get_atom_enum_attribute(const CDB_ATOM_NODE* atom, int attribute) const {
    auto it = m_values.find({atom, attribute});
    // Presence decides, not the value, so an attribute set to 0 does not reach the fallback.
    if (it != m_values.end()) return it->second;
    if (attribute == CGA_ATTRIBUTE_CLOCK_GATE_ENABLE_TYPE && atom != nullptr && atom->is_clock_gate())
        return atom->traits().sector_level_clock_gate ? CDB_CLOCK_GATE_ENABLE_SECTOR_LEVEL : CDB_CLOCK_GATE_ENABLE_OTHER;
    return 0;
}

void CGA_INTERFACE::set_atom_enum_attribute(const CDB_ATOM_NODE* atom, int attribute, int value) {
    m_values[{atom, attribute}] = value;
}

CGA_INTERFACE* cga_current_interface() {
    static CGA_INTERFACE instance;
    return &instance;
}

/*
 * Keeps one process-wide store of three tables keyed by node and term pointers. Setting metadata
 * or a mapping also puts the atom in the constrained set; deleting erases just the entry, so the
 * atom stays constrained until a reset.
 */
#include "a2c.h"

#include "cdb_atom_netlist.h"
#include "msg.h"

static A2C_INTERFACE& store() {
    static A2C_INTERFACE instance;
    return instance;
}

A2C_INTERFACE* A2C_INTERFACE::get_instance() { return &store(); }
// Assigns into the same object, so a pointer from get_instance stays valid while references to its
// mapping lists do not.
void A2C_INTERFACE::reset() { store() = A2C_INTERFACE(); }

bool A2C_INTERFACE::atom_has_a2c_constraints(const CDB_ATOM_NODE* atom) const {
    return m_constrained.count(atom) != 0;
}

ZSYM A2C_INTERFACE::get_atom_metadata(const CDB_ATOM_NODE* atom, ZSYM key) const {
    auto it = m_metadata.find({atom, key});
    return it == m_metadata.end() ? ZSYM() : it->second;
}

void A2C_INTERFACE::set_atom_metadata(const CDB_ATOM_NODE* atom, ZSYM key, ZSYM value) {
    m_metadata[{atom, key}] = value;
    m_constrained.insert(atom);
}

void A2C_INTERFACE::delete_atom_metadata(const CDB_ATOM_NODE* atom, ZSYM key) { m_metadata.erase({atom, key}); }

const std::vector<ZSYM>& A2C_INTERFACE::get_atom_mapping(const CDB_ATOM_ITERM* iterm) const {
    static const std::vector<ZSYM> none;
    auto it = m_mappings.find(iterm);
    return it == m_mappings.end() ? none : it->second;
}

void A2C_INTERFACE::set_atom_mapping(const CDB_ATOM_ITERM* iterm, ZSYM port, int index) {
    if (iterm == nullptr || index < 0) MSG_INTERNAL_ERROR::report("iterm && index >= 0", "A2C", "host/a2c", __LINE__);
    std::vector<ZSYM>& ports = m_mappings[iterm];
    // Index 2 on an empty list gives three entries, with 0 and 1 null.
    if (ports.size() <= std::size_t(index)) ports.resize(std::size_t(index) + 1);
    ports[std::size_t(index)] = port;
    m_constrained.insert(iterm->get_my_node());
}

void A2C_INTERFACE::delete_atom_mapping(const CDB_ATOM_ITERM* iterm) { m_mappings.erase(iterm); }

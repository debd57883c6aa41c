#pragma once
// The A2C store: atom-to-port mappings (per input term, the device ports it is tied
// to, in order) and atom metadata (per atom, symbol values under symbol keys such as
// "PMUX", "LUT_MODE", "SECTOR_LEVEL_CLK_GATE_GROUP"). Process-wide, with a reset for
// tests. An atom has A2C constraints once it has a mapping, metadata, or was marked.
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zsym.h"

class CDB_ATOM_NODE;
class CDB_ATOM_ITERM;

class A2C_INTERFACE {
public:
    static A2C_INTERFACE* get_instance();
    static void reset();

    bool atom_has_a2c_constraints(const CDB_ATOM_NODE* atom) const;
    void mark_atom_constrained(const CDB_ATOM_NODE* atom) { m_constrained.insert(atom); }
    // The value under a key, or the null symbol.
    ZSYM get_atom_metadata(const CDB_ATOM_NODE* atom, ZSYM key) const;
    void set_atom_metadata(const CDB_ATOM_NODE* atom, ZSYM key, ZSYM value);
    // Removes the value under a key (nothing when there is none).
    void delete_atom_metadata(const CDB_ATOM_NODE* atom, ZSYM key);
    // The ports of an input term (empty when none).
    const std::vector<ZSYM>& get_atom_mapping(const CDB_ATOM_ITERM* iterm) const;
    // Sets entry `index` of the term's port list (growing it with null entries as needed).
    void set_atom_mapping(const CDB_ATOM_ITERM* iterm, ZSYM port, int index);
    // Removes the term's port list.
    void delete_atom_mapping(const CDB_ATOM_ITERM* iterm);

private:
    // Hashed: a routing pass maps every clock input of a large design.
    std::unordered_set<const CDB_ATOM_NODE*> m_constrained;
    std::map<std::pair<const CDB_ATOM_NODE*, ZSYM>, ZSYM> m_metadata;
    std::unordered_map<const CDB_ATOM_ITERM*, std::vector<ZSYM>> m_mappings;
};

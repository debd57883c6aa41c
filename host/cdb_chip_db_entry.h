#pragma once
// CDB_CHIP_DB_ENTRY: the chip database entry of a design: its atom netlist, its
// routing database, the device's base family and the set of routing-constraint
// node entries that were explicitly marked as hard.
#include <memory>
#include <set>

#include "cdb_re_routing.h"

class CDB_CHIP_DB_ENTRY {
public:
    CDB_CHIP_DB_ENTRY(CDB_ATOM_NETLIST* netlist, std::unique_ptr<CDB_RE_ROUTING> routing, int base_family_enum);

    CDB_ATOM_NETLIST* get_atom_netlist() const { return m_netlist; }
    CDB_RE_ROUTING& get_routing() { return *m_routing; }
    const CDB_RE_ROUTING& get_routing() const { return *m_routing; }
    int get_base_family_enum() const { return m_base_family_enum; }

    // The hard routing-constraint entries (the caller may extend them), or null
    // when the design has no routing-constraint file.
    std::set<int>* get_crf_routing_constraint_nodes_explicitly_marked_as_hard() { return m_hard_constraint_nodes.get(); }
    void enable_crf_routing_constraint_nodes() {
        if (!m_hard_constraint_nodes) m_hard_constraint_nodes = std::make_unique<std::set<int>>();
    }

private:
    CDB_ATOM_NETLIST* m_netlist;
    std::unique_ptr<CDB_RE_ROUTING> m_routing;
    int m_base_family_enum;
    std::unique_ptr<std::set<int>> m_hard_constraint_nodes;
};

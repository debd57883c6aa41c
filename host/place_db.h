#pragma once
// PLACE_DB: the placer's placement database, process-wide. The stand-in answers
// from the netlist it is given (set_netlist) and the current device: an atom stands
// at the (x, y) of its location index (a place block, or the routing element of a
// hipi site), and its ALE is the ALE index of the LAB sublocation of that block's z
// (LAB::INFO). The atoms at each location are indexed once and the index is rebuilt
// when an atom was added, moved or flagged since (cdb_atom_placement_generation), or
// the netlist or the current device changed. Reset for tests.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class CDB_ATOM_NETLIST;
class CDB_ATOM_NODE;
class DYGR_DIE_INFO;

class PLACE_DB {
public:
    static PLACE_DB& get();
    static void reset();  // no netlist
    void set_netlist(CDB_ATOM_NETLIST* netlist) {
        m_netlist = netlist;
        for (CACHE& cache : m_cache) cache.valid = false;
    }

    // Replaces `atoms` by the leaf atoms (through black boxes) placed at the location,
    // in netlist order; atoms hidden by the netlist's flag only with include_flagged.
    void get_atoms_at(std::pair<int, int> location, std::vector<CDB_ATOM_NODE*>& atoms, bool include_flagged) const;
    // Replaces `atoms` by the atoms of the atom's ALE (the atom included), in netlist
    // order: the atoms at its location whose sublocation has its ALE index. Empty when
    // the atom has no sublocation.
    void get_ale_atoms_of(const CDB_ATOM_NODE* atom, std::vector<CDB_ATOM_NODE*>& atoms) const;
    // The first leaf atom (through black boxes, flagged ones included) placed at the
    // location index, in netlist order; null when none is.
    CDB_ATOM_NODE* get_atom(unsigned location_index) const;

private:
    using INDEX = std::map<std::pair<int, int>, std::vector<CDB_ATOM_NODE*>>;
    // The atoms at each location in netlist order, flagged atoms with include_flagged only.
    const INDEX& index(bool include_flagged) const;

    CDB_ATOM_NETLIST* m_netlist = nullptr;
    struct CACHE {
        INDEX atoms_at;
        const DYGR_DIE_INFO* die = nullptr;
        std::uint64_t generation = 0;
        bool valid = false;
    };
    mutable CACHE m_cache[2];  // without and with the flagged atoms
};

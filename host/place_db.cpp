/*
 * Answers which atoms stand at a location, in an ALE or at a location index, by resolving each
 * atom's location index on the current device's die. The location and ALE queries share an index
 * from (x, y) to atoms, filled on first use and kept in two copies, with and without flagged
 * atoms. The ALE query then narrows the atoms of one location by the z of their blocks. The lookup
 * by location index walks the netlist instead.
 */
#include "place_db.h"

#include <map>
#include <optional>

#include "cdb_atom_netlist.h"
#include "dygr_device_graph.h"
#include "lblk_lab.h"

namespace {

const DYGR_DIE_INFO* current_die() {
    const DEV_DEVICE* device = DMGR_UTILITY::get_current_device();
    return device == nullptr ? nullptr : device->get_die_info()->get_dygr_die_info();
}

// The place block an atom stands on: its own block, or the block of its hipi site.
const DYGR_PLACE_BLOCK* block_of(const CDB_ATOM_NODE* atom, const DYGR_PLACE_INFO* place) {
    const unsigned index = atom->get_location_index();
    // The unplaced value is ruled out before the gid bit is tested, or it would be looked up as if
    // it were a real index.
    if (index == CDB_ATOM_UNPLACED) return nullptr;
    // The gid bit tells the two kinds of index apart: set, the index is a routing element's gid;
    // clear, a place-block index.
    return (index & DYGR_GID_BIT) != 0 ? place->get_route_element_block(index) : place->get_place_block(index);
}

std::optional<std::pair<int, int>> location_of(const CDB_ATOM_NODE* atom, const DYGR_DIE_INFO* die) {
    const unsigned index = atom->get_location_index();
    if (index == CDB_ATOM_UNPLACED) return std::nullopt;
    if ((index & DYGR_GID_BIT) != 0) {
        // A hipi site takes its coordinates from the routing element itself, not from the block
        // that block_of finds for it.
        const DYGR_ROUTE_ELEMENT* element = die->get_route_info()->get_dygr_route_element(index);
        if (element == nullptr) return std::nullopt;
        return std::make_pair(element->get_x(), element->get_y());
    }
    const DYGR_PLACE_BLOCK* block = die->get_place_info()->get_place_block(index);
    if (block == nullptr) return std::nullopt;
    return std::make_pair(block->get_x(), block->get_y());
}

}  // namespace

PLACE_DB& PLACE_DB::get() {
    static PLACE_DB db;
    return db;
}

// Assigns over the one static object, so references from get() stay usable; the netlist and both
// cached copies are dropped.
void PLACE_DB::reset() { get() = PLACE_DB(); }

const PLACE_DB::INDEX& PLACE_DB::index(bool include_flagged) const {
    CACHE& cache = m_cache[include_flagged ? 1 : 0];
    const DYGR_DIE_INFO* die = current_die();
    // Each copy is checked by itself: a rebuild for one flag value leaves the other to be refilled
    // at its own next query. A copy filled at generation 7 is rebuilt once the counter reads 8.
    if (cache.valid && cache.die == die && cache.generation == cdb_atom_placement_generation()) return cache.atoms_at;
    // Clearing comes before the null tests, so without a netlist or a die the answer is empty
    // rather than the former atoms.
    cache.atoms_at.clear();
    if (m_netlist != nullptr && die != nullptr)
        for (CDB_ATOM_NODE* atom : m_netlist->nodes(CDB_TRAVERSE_LEAVES, include_flagged))
            if (const std::optional<std::pair<int, int>> location = location_of(atom, die))
                cache.atoms_at[*location].push_back(atom);
    cache.die = die;
    cache.generation = cdb_atom_placement_generation();
    cache.valid = true;
    return cache.atoms_at;
}

void PLACE_DB::get_atoms_at(std::pair<int, int> location, std::vector<CDB_ATOM_NODE*>& atoms,
                            bool include_flagged) const {
    atoms.clear();
    const INDEX& atoms_at = index(include_flagged);
    // The list is copied out, so the caller's vector survives a later rebuild of the index.
    if (auto it = atoms_at.find(location); it != atoms_at.end()) atoms = it->second;
}

void PLACE_DB::get_ale_atoms_of(const CDB_ATOM_NODE* atom, std::vector<CDB_ATOM_NODE*>& atoms) const {
    atoms.clear();
    const DYGR_DIE_INFO* die = current_die();
    if (m_netlist == nullptr || die == nullptr || atom == nullptr) return;
    const std::map<int, LAB::LAB_SUBLOCATION_INFO> sublocations =
        LAB::INFO(DMGR_UTILITY::get_current_device()).get_lab_sublocation_info();
    // Gives no value for an unplaced atom, an unknown block or a z without a sublocation.
    auto ale_of = [&](const CDB_ATOM_NODE* a) -> std::optional<int> {
        const DYGR_PLACE_BLOCK* block = block_of(a, die->get_place_info());
        if (block == nullptr) return std::nullopt;
        auto it = sublocations.find(block->get_z());
        if (it == sublocations.end()) return std::nullopt;
        return it->second.ale_index;
    };
    const std::optional<int> ale = ale_of(atom);
    const std::optional<std::pair<int, int>> location = location_of(atom, die);
    // Without this exit an atom with no ALE would match every neighbour that has none either, as
    // two empty optionals compare equal.
    if (!ale || !location) return;
    std::vector<CDB_ATOM_NODE*> here;
    get_atoms_at(*location, here, false);
    for (CDB_ATOM_NODE* a : here)
        if (ale_of(a) == ale) atoms.push_back(a);
}

CDB_ATOM_NODE* PLACE_DB::get_atom(unsigned location_index) const {
    // An unplaced index must stop here, since the scan below would otherwise return the first
    // unplaced atom.
    if (m_netlist == nullptr || location_index == CDB_ATOM_UNPLACED) return nullptr;
    for (CDB_ATOM_NODE* atom : m_netlist->nodes(CDB_TRAVERSE_LEAVES, /*include_flagged=*/true))
        if (atom->get_location_index() == location_index) return atom;
    return nullptr;
}

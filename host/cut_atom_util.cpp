/*
 * Null-tolerant predicates that each read a trait of an atom, or of the atom owning an input term.
 */
#include "cut_atom_util.h"

#include "cdb_atom_netlist.h"
#include "dygr_device_graph.h"

namespace CUT_ATOM_UTIL {

bool is_hipi_marked_reg(const CDB_ATOM_NODE* atom) { return atom && atom->traits().hipi_marked_reg; }
bool is_hipi_marked_reg_with_place_check(const CDB_ATOM_NODE* atom, bool place_check) {
    if (!is_hipi_marked_reg(atom)) return false;
    const unsigned location = atom->get_location_index();
    // The unplaced marker is ruled out separately, so its bits cannot pass for a routing gid.
    return !place_check || (location != CDB_ATOM_UNPLACED && (location & DYGR_GID_BIT) != 0);
}
bool must_be_in_periphery(const CDB_ATOM_NODE* atom) { return atom && atom->traits().must_be_in_periphery; }
bool is_periphery_ff(const CDB_ATOM_NODE* atom) { return atom && atom->traits().periphery_ff; }
bool is_clear_iterm_sclear(const CDB_ATOM_ITERM* iterm) { return iterm && iterm->get_my_node()->traits().sclear; }
// Not the plain negation of must_be_in_periphery: for a null atom both answer false.
bool can_be_in_core(const CDB_ATOM_NODE* atom) { return atom && !atom->traits().must_be_in_periphery; }

}  // namespace CUT_ATOM_UTIL

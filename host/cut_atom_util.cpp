#include "cut_atom_util.h"

#include "cdb_atom_netlist.h"

namespace CUT_ATOM_UTIL {

bool is_hipi_marked_reg(const CDB_ATOM_NODE* atom) { return atom && atom->traits().hipi_marked_reg; }
bool must_be_in_periphery(const CDB_ATOM_NODE* atom) { return atom && atom->traits().must_be_in_periphery; }
bool is_periphery_ff(const CDB_ATOM_NODE* atom) { return atom && atom->traits().periphery_ff; }
bool can_be_in_core(const CDB_ATOM_NODE* atom) { return atom && !atom->traits().must_be_in_periphery; }

}  // namespace CUT_ATOM_UTIL

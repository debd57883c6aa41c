#pragma once
// CUT_ATOM_UTIL: the host's answers about one atom that the placer and the
// clock router ask (hipi marking, periphery placement, synchronous clears). Each
// answers from the atom's traits (and its placement); a null atom or term is no
// register and needs no periphery, so every query answers false for it.
class CDB_ATOM_ITERM;
class CDB_ATOM_NODE;

namespace CUT_ATOM_UTIL {

// A register marked for a hipi site: its clock reaches it through its port-20 input.
bool is_hipi_marked_reg(const CDB_ATOM_NODE* atom);
// The same; with the place check, only when the register also stands at a hipi site
// (its location index is a routing gid).
bool is_hipi_marked_reg_with_place_check(const CDB_ATOM_NODE* atom, bool place_check);
// An atom that must be placed in the periphery, never in the core.
bool must_be_in_periphery(const CDB_ATOM_NODE* atom);
// A flip-flop of the periphery.
bool is_periphery_ff(const CDB_ATOM_NODE* atom);
// The input belongs to a register whose clear acts synchronously.
bool is_clear_iterm_sclear(const CDB_ATOM_ITERM* iterm);
// An atom that may be placed in the core: every atom that need not be in the periphery.
bool can_be_in_core(const CDB_ATOM_NODE* atom);

}  // namespace CUT_ATOM_UTIL

#pragma once
// cut_dump_atom_netlist: a plain-text echo of an atom netlist for debugging, one
// line per atom ("<id> <hierarchical name> <kind>") and, when asked, one indented
// line per valid term ("  in <port>[<index>] <- <source atom>|<source port>" or
// "  out <port>[<index>] (<fanouts> fanouts)"). The file is truncated.
#include <string>

class CDB_ATOM_NETLIST;
enum class CDB_ATOM_KIND;

// The kind names of the echo ("LUT_CELL", "LAB_FF", ...; "?" for a value outside the kinds).
const char* cut_atom_kind_name(CDB_ATOM_KIND kind);

// `hierarchical`: walk into black-box child netlists (leaf atoms only); otherwise
// the netlist's own nodes. `with_terms`: add the term lines. False when the file
// cannot be written.
bool cut_dump_atom_netlist(const std::string& path, const CDB_ATOM_NETLIST* netlist, bool hierarchical,
                           bool with_terms);

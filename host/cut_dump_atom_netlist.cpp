/*
 * Writes an atom netlist to a text file by streaming each atom through one shared formatter. The
 * entry point opens the file and chooses how the netlist is walked; the formatter prints the
 * atom's heading and, on request, its inputs with their drivers and its outputs with their fanout
 * counts.
 */
#include "cut_dump_atom_netlist.h"

#include <fstream>

#include "cdb_atom_netlist.h"

const char* cut_atom_kind_name(CDB_ATOM_KIND kind) {
    switch (kind) {
        case CDB_ATOM_KIND::LUT_CELL: return "LUT_CELL";
        case CDB_ATOM_KIND::LAB_CELL: return "LAB_CELL";
        case CDB_ATOM_KIND::LAB_FF: return "LAB_FF";
        case CDB_ATOM_KIND::DSP_MAC: return "DSP_MAC";
        case CDB_ATOM_KIND::DSP_FP: return "DSP_FP";
        case CDB_ATOM_KIND::DSP_MULT: return "DSP_MULT";
        case CDB_ATOM_KIND::RAM: return "RAM";
        case CDB_ATOM_KIND::MLAB: return "MLAB";
        case CDB_ATOM_KIND::IO: return "IO";
        case CDB_ATOM_KIND::CLOCK_BUFFER: return "CLOCK_BUFFER";
        case CDB_ATOM_KIND::CLOCK_GATE: return "CLOCK_GATE";
        case CDB_ATOM_KIND::OTHER: return "OTHER";
        case CDB_ATOM_KIND::HIER_INPUT_PORT: return "HIER_INPUT_PORT";
        case CDB_ATOM_KIND::HIER_OUTPUT_PORT: return "HIER_OUTPUT_PORT";
        case CDB_ATOM_KIND::BLACKBOX: return "BLACKBOX";
    }
    // The switch has no default label, so compilers that check enum switches can point out a kind
    // added without a name.
    return "?";
}

namespace {

void dump_atom(std::ostream& os, const CDB_ATOM_NODE& atom, bool with_terms) {
    os << atom.get_id() << ' ' << atom.get_hierarchical_name() << ' ' << cut_atom_kind_name(atom.get_kind()) << '\n';
    if (!with_terms) return;
    for (const CDB_ATOM_ITERM* iterm : atom.iterms()) {
        os << "  in " << iterm->get_port_name().c_str() << '[' << iterm->get_index() << "] <- ";
        // The driver is looked up at leaf level whatever the walk mode, so even a listing of the
        // netlist's own nodes asks for leaf sources. A term without a source, or whose source has
        // no node, prints as '-'.
        const CDB_ATOM_OTERM* source = iterm->get_source(CDB_TRAVERSE_LEAVES);
        if (source && source->get_my_node())
            os << source->get_my_node()->get_hierarchical_name() << '|' << source->get_port_name().c_str();
        else
            os << '-';
        os << (iterm->is_global() ? " global" : "") << '\n';
    }
    for (const CDB_ATOM_OTERM* oterm : atom.oterms())
        os << "  out " << oterm->get_port_name().c_str() << '[' << oterm->get_index() << "] ("
           << oterm->get_num_raw_fanouts() << " fanouts)\n";
}

}  // namespace

bool cut_dump_atom_netlist(const std::string& path, const CDB_ATOM_NETLIST* netlist, bool hierarchical,
                           bool with_terms) {
    std::ofstream os(path, std::ios::out | std::ios::trunc);
    // The file has already been opened and truncated here, so a null netlist returns false but
    // leaves an empty file behind.
    if (!os || !netlist) return false;
    if (hierarchical) {
        for (const CDB_ATOM_NODE* atom : netlist->nodes(CDB_TRAVERSE_LEAVES)) dump_atom(os, *atom, with_terms);
    } else {
        for (auto it = netlist->begin_raw_node_list(); it != netlist->end_raw_node_list(); ++it)
            dump_atom(os, **it, with_terms);
    }
    return bool(os);
}

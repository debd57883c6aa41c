#pragma once
// Networks of the routing library: the stitched network that joins the
// device-element forests of a chip routing (one per graph type) with the merged
// routing of preserved partitions, its lookup from netlist terms to stitched
// nodes, its text dump, and the merger that folds partition networks into one.
//
// A stitched network is a ZGL::FOREST of CDB_RE_STITCHED_NETWORK_NODE:
// - a routing-element node: entry = the device gid (bit 31 set), port = -1;
// - a term node: entry = -1, port = the index of its term in the network's term
//   table. A net's tree hangs below the term node of its output term (the tree's
//   root); the term node of an input term is a leaf below the element that
//   drives it.
// Trees are stitched where one tree's root element is a leaf element of another
// tree: the root's children continue under that leaf. So the clock-graph and
// core-graph forests of one routing, and a partition's routing that continues a
// chip net, become one tree.
//
// Terms come from the live routings of the process whose node ids a given forest
// mirrors (a forest made from a view of that routing), and only for atoms of the
// given netlist; trees of other forests (a merged partition network) have no
// term nodes.
#include <memory>
#include <string>
#include <vector>

#include "cdb_atom_netlist.h"
#include "zgl_forest_sys.h"

class U2B2_PORT_MAP_INTERFACE;

struct CDB_RE_STITCHED_NETWORK_NODE {
    int entry = -1;  // device gid (bit 31 set), or -1 for a term node
    int port = -1;   // -1 for a routing element, else the index of the node's term
};

struct CDB_RE_STITCHED_TERM {
    const CDB_ATOM_OTERM* oterm = nullptr;  // exactly one of the two is set
    const CDB_ATOM_ITERM* iterm = nullptr;
};

class CDB_RE_STITCHED_NETWORK : public ZGL::FOREST<int, CDB_RE_STITCHED_NETWORK_NODE> {
public:
    std::vector<CDB_RE_STITCHED_TERM> terms;
};

// The stitched network of `networks` (in order), with term nodes for the atoms
// of `netlist` (every atom when null). The port-map interface is accepted for the
// host's interface; this stand-in does not need it. Owned by the caller.
std::unique_ptr<CDB_RE_STITCHED_NETWORK> cdb_re_create_stitched_network(
    const std::vector<const ZGL::FOREST<int, int>*>& networks, const CDB_ATOM_NETLIST* netlist,
    const U2B2_PORT_MAP_INTERFACE* port_map);

// Terms of a netlist -> stitched nodes: an output term to the root of its tree,
// an input term to its term node; -1 for a term the network does not hold.
class CDB_RE_STITCHED_NETWORK_LOOKUP {
public:
    CDB_RE_STITCHED_NETWORK_LOOKUP(const CDB_ATOM_NETLIST* netlist, const CDB_RE_STITCHED_NETWORK& network);
    int lookup(const CDB_ATOM_OTERM* oterm) const;
    int lookup(const CDB_ATOM_ITERM* iterm) const;

private:
    std::vector<std::pair<const void*, int>> m_nodes;  // sorted by term
};

// One line per node in pre-order, indented by depth: "RE <gid>" for an element,
// "OTERM <atom>|<port>" / "ITERM <atom>|<port>" for a term. The file is truncated.
void cdb_re_dump_stitched_network(const CDB_RE_STITCHED_NETWORK& network, const std::string& file_name,
                                  const CDB_ATOM_NETLIST* netlist);

// Folds networks into one merged forest: a root whose value equals a merged
// root's value joins it, and so on down the tree (children matched by value);
// everything else is copied. Node values are route-graph node numbers.
class CDB_RE_NETWORK_MERGER {
public:
    static CDB_RE_NETWORK_MERGER& get();
    // Merges into `merged` until finish() (the merger does not own it, so the
    // caller ends the merge before `merged` goes away).
    void start(ZGL::FOREST<int, int>& merged);
    void add_network(const ZGL::FOREST<int, int>& network);  // only between start() and finish()
    void finish() { m_merged = nullptr; }
    int get_num_networks() const { return m_num_networks; }

private:
    ZGL::FOREST<int, int>* m_merged = nullptr;
    int m_num_networks = 0;
};

// Stitched networks, their lookup and dump, and the network merger.
#include "cdb_network.h"

#include <algorithm>
#include <fstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cdb_re_routing.h"
#include "msg.h"

namespace {

// Marks a stitched entry as a routing element. Forest values are compared with this bit masked
// off, so the forests hold the bare number.
constexpr unsigned GID_BIT = 0x80000000u;
using STITCHED = CDB_RE_STITCHED_NETWORK;
using INT_FOREST = ZGL::FOREST<int, int>;

// For example, 5 becomes 0x80000005, which is -2147483643 as an int. Term nodes store -1 as their
// entry instead.
int gid_entry(int value) { return static_cast<int>(static_cast<unsigned>(value) | GID_BIT); }

// A live routing whose node ids the forest mirrors: every forest node is a live
// device node of the routing with the same element. Routings attached to
// `netlist` are preferred.
const CDB_RE_ROUTING* routing_of_forest(const INT_FOREST& f, const CDB_ATOM_NETLIST* netlist) {
    const CDB_RE_ROUTING* found = nullptr;
    for (const CDB_RE_ROUTING* r : CDB_RE_ROUTING::get_live_routings()) {
        // Ids are compared one to one, so the sizes must agree. A forest without live nodes would
        // match any routing of its size, so it gets none.
        if (r->get_node_count() != f.size() || f.live_count() == 0) continue;
        bool mirrors = true;
        for (int i = 0; i < f.size() && mirrors; ++i) {
            if (f.is_free(i)) continue;
            // Liveness is tested first, so the entry is read only for a live node that is not a
            // connection.
            mirrors = r->is_live(i) && !r->is_connection(i) && CDB_RE_ROUTING::is_routing_element(r->get_entry(i)) &&
                      (r->get_entry(i) & 0x7fffffff) == f.value(i);
        }
        if (!mirrors) continue;
        if (r->get_atom_netlist() == netlist) return r;
        // The first mirror is kept as a fallback while the search goes on for one attached to the
        // netlist.
        if (!found) found = r;
    }
    return found;
}

// Copies forests into one stitched network, adding atom terms where a routing is known, then joins
// trees that meet at the same element. All forests must be added before stitch() runs, because it
// indexes the leaves once.
class STITCHER {
public:
    // A null netlist keeps the terms of all atoms. Otherwise only terms on the netlist's unflagged
    // leaf atoms are kept.
    STITCHER(STITCHED& out, const CDB_ATOM_NETLIST* netlist) : m_out(out), m_all_atoms(netlist == nullptr) {
        if (netlist)
            for (const CDB_ATOM_NODE* atom : netlist->nodes(CDB_TRAVERSE_LEAVES)) m_atoms.insert(atom);
    }

    // A null routing still copies the elements, but without source or sink terms.
    void add_forest(const INT_FOREST& f, const CDB_RE_ROUTING* routing) {
        m_routing = routing;
        for (int r = f.first_root; r != -1; r = f.get_next_sibling(r)) copy_tree(f, r);
    }

    // Roots that continue a leaf of another tree hang their children there.
    void stitch() {
        // Several leaves may share an entry, hence the multimap. Term nodes have entry -1 and are
        // left out, and an element that already drives a term is not a leaf.
        std::unordered_multimap<int, int> leaves;
        for (int n = 0; n < m_out.size(); ++n)
            if (!m_out.is_free(n) && m_out.get_first_child(n) == -1 && m_out.value(n).entry != -1)
                leaves.emplace(m_out.value(n).entry, n);
        // The roots are collected first because the loop below unlinks roots from the list it
        // would otherwise be walking.
        std::vector<int> roots;
        for (int r = m_out.first_root; r != -1; r = m_out.get_next_sibling(r)) roots.push_back(r);
        for (int r : roots) {
            const int entry = m_out.value(r).entry;
            if (entry == -1 || m_out.get_first_child(r) == -1) continue;
            auto [lo, hi] = leaves.equal_range(entry);
            for (auto it = lo; it != hi; ++it) {
                const int leaf = it->second;
                // The index is not updated as trees move, so each leaf is checked again: it may
                // have gained children or been freed. A leaf under r itself is refused, since
                // joining it would make a cycle.
                if (m_out.is_free(leaf) || m_out.get_first_child(leaf) != -1 || root_of(leaf) == r) continue;
                // Trees 10 > 20 and 20 > 30 become 10 > 20 > 30. The second 20 ends up childless
                // and is freed, so the element appears once.
                while (m_out.get_first_child(r) != -1) {
                    const int c = m_out.get_first_child(r);
                    m_out.unlink(c);
                    m_out.link_before(leaf, -1, c);
                }
                m_out.unlink(r);
                m_out.free_node(r);
                break;
            }
        }
    }

private:
    bool keeps(const CDB_ATOM_NODE* atom) const { return atom && (m_all_atoms || m_atoms.count(atom)); }

    // The node's port is the index of the term just pushed, so terms must only grow while nodes
    // refer to it.
    int term_node(CDB_RE_STITCHED_TERM term, int parent) {
        m_out.terms.push_back(term);
        const CDB_RE_STITCHED_NETWORK_NODE v{-1, static_cast<int>(m_out.terms.size() - 1)};
        return parent == -1 ? m_out.add_root(v) : m_out.add_child(parent, v);
    }

    // The term node above routing node n when n is the first element below its
    // net's source, else -1.
    int source_term_root(int n) {
        const CDB_RE_ROUTING& r = *m_routing;
        // Climbs to the topmost ancestor. Meeting another routing element on the way means n is
        // not the first one, so it gets no source term.
        int top = n;
        for (int p = r.get_parent(n); p != -1; p = r.get_parent(p)) {
            if (CDB_RE_ROUTING::is_routing_element(r.get_entry(p))) return -1;
            top = p;
        }
        const int port = r.get_entry(top);
        if (port < 0 || !r.port_info[port].is_output_atom_port()) return -1;
        const CDB_ATOM_OTERM* oterm = r.ports[port].oterm;
        if (!keeps(oterm->get_my_node())) return -1;
        // Trees driven by the same output term share one root, even when they come from different
        // forests.
        auto it = m_oterm_roots.find(oterm);
        if (it != m_oterm_roots.end()) return it->second;
        const int node = term_node({oterm, nullptr}, -1);
        m_oterm_roots.emplace(oterm, node);
        return node;
    }

    // Input terms the routing node drives directly or through virtual nodes.
    void add_sinks(int n, int stitched) {
        const CDB_RE_ROUTING& r = *m_routing;
        // Only virtual nodes (entry -1) are descended into. Routing elements below n are left to
        // copy_tree, which collects their sinks when it reaches them.
        std::vector<int> todo{n};
        while (!todo.empty()) {
            const int x = todo.back();
            todo.pop_back();
            for (int c = r.get_first_child(x); c != -1; c = r.get_next_sibling(c)) {
                const int e = r.get_entry(c);
                if (e == -1) {
                    todo.push_back(c);
                } else if (e >= 0 && r.port_info[e].is_input_atom_port() && keeps(r.ports[e].iterm->get_my_node())) {
                    term_node({nullptr, r.ports[e].iterm}, stitched);
                }
            }
        }
    }

    void copy_tree(const INT_FOREST& f, int root) {
        // The forest root doubles as a routing node id, which holds because routing_of_forest
        // matched the ids.
        const int top = m_routing ? source_term_root(root) : -1;
        std::vector<std::pair<int, int>> todo{{root, top}};  // (forest node, stitched parent)
        while (!todo.empty()) {
            const auto [n, parent] = todo.back();
            todo.pop_back();
            // Port -1 marks a routing element; a term node has it the other way round, with entry
            // -1 and a valid port.
            const CDB_RE_STITCHED_NETWORK_NODE v{gid_entry(f.value(n)), -1};
            const int s = parent == -1 ? m_out.add_root(v) : m_out.add_child(parent, v);
            if (m_routing) add_sinks(n, s);
            // Children in reverse so that they are copied in order.
            for (int c = f.get_last_child(n); c != -1; c = f.get_prev_sibling(c)) todo.push_back({c, s});
        }
    }

    // Follows the current parent links, so it stays right after earlier joins have moved subtrees.
    int root_of(int n) const {
        while (m_out.get_parent(n) != -1) n = m_out.get_parent(n);
        return n;
    }

    STITCHED& m_out;
    bool m_all_atoms;
    std::unordered_set<const CDB_ATOM_NODE*> m_atoms;
    const CDB_RE_ROUTING* m_routing = nullptr;
    // Kept across add_forest calls. The roots it names have entry -1, so stitch() does not free
    // them.
    std::unordered_map<const CDB_ATOM_OTERM*, int> m_oterm_roots;
};

}  // namespace

std::unique_ptr<CDB_RE_STITCHED_NETWORK> cdb_re_create_stitched_network(
    const std::vector<const ZGL::FOREST<int, int>*>& networks, const CDB_ATOM_NETLIST* netlist,
    const U2B2_PORT_MAP_INTERFACE*) {
    auto out = std::make_unique<CDB_RE_STITCHED_NETWORK>();
    STITCHER stitcher(*out, netlist);
    for (const INT_FOREST* f : networks)
        if (f) stitcher.add_forest(*f, routing_of_forest(*f, netlist));
    // Runs after the last forest so that a tree can continue a leaf from any of them.
    stitcher.stitch();
    return out;
}

CDB_RE_STITCHED_NETWORK_LOOKUP::CDB_RE_STITCHED_NETWORK_LOOKUP(const CDB_ATOM_NETLIST*,
                                                               const CDB_RE_STITCHED_NETWORK& network) {
    for (int n = 0; n < network.size(); ++n) {
        if (network.is_free(n) || network.value(n).port == -1) continue;
        const CDB_RE_STITCHED_TERM& t = network.terms[network.value(n).port];
        // Input and output terms share one table keyed by address; exactly one of the two pointers
        // is set in a term.
        m_nodes.push_back({t.oterm ? static_cast<const void*>(t.oterm) : static_cast<const void*>(t.iterm), n});
    }
    std::sort(m_nodes.begin(), m_nodes.end());
}

static int find_node(const std::vector<std::pair<const void*, int>>& nodes, const void* term) {
    // Node indices start at 0, so -1 sorts before them and the search lands on the term's lowest
    // node. With (T, 4) and (T, 9) stored, looking up T gives 4; a term that is absent gives -1.
    auto it = std::lower_bound(nodes.begin(), nodes.end(), std::make_pair(term, -1));
    return it != nodes.end() && it->first == term ? it->second : -1;
}

int CDB_RE_STITCHED_NETWORK_LOOKUP::lookup(const CDB_ATOM_OTERM* oterm) const { return find_node(m_nodes, oterm); }
int CDB_RE_STITCHED_NETWORK_LOOKUP::lookup(const CDB_ATOM_ITERM* iterm) const { return find_node(m_nodes, iterm); }

void cdb_re_dump_stitched_network(const CDB_RE_STITCHED_NETWORK& network, const std::string& file_name,
                                  const CDB_ATOM_NETLIST*) {
    std::ofstream os(file_name, std::ios::out | std::ios::trunc);
    for (int n : network.preorder()) {
        int depth = 0;
        // Depth is the number of ancestors, so a node two levels below its root is indented by
        // four spaces.
        for (int p = network.get_parent(n); p != -1; p = network.get_parent(p)) ++depth;
        os << std::string(2 * depth, ' ');
        const CDB_RE_STITCHED_NETWORK_NODE& v = network.value(n);
        if (v.port == -1) {
            // Printed unsigned with the marker bit still set, so element 5 appears as 2147483653.
            os << "RE " << static_cast<unsigned>(v.entry) << '\n';
            continue;
        }
        const CDB_RE_STITCHED_TERM& t = network.terms[v.port];
        const CDB_ATOM_NODE* atom = t.oterm ? t.oterm->get_my_node() : t.iterm->get_my_node();
        const ZSYM port = t.oterm ? t.oterm->get_port_name() : t.iterm->get_port_name();
        os << (t.oterm ? "OTERM " : "ITERM ") << (atom ? atom->get_hierarchical_name() : std::string("?")) << '|'
           << port.c_str() << '\n';
    }
}

// ---- merger ----

CDB_RE_NETWORK_MERGER& CDB_RE_NETWORK_MERGER::get() {
    static CDB_RE_NETWORK_MERGER merger;
    return merger;
}

void CDB_RE_NETWORK_MERGER::start(ZGL::FOREST<int, int>& merged) {
    // Only the address is kept, so the forest must outlive the add_network calls that follow. Its
    // existing trees stay and are merged into.
    m_merged = &merged;
    m_num_networks = 0;
}

// Overlays a network on the merged forest from the roots down, reusing a node when a sibling at
// the same place has the same value. Adding 1 > 2 > 3 to 1 > 2 > 4 leaves one 1 > 2 with children
// 4 and 3.
void CDB_RE_NETWORK_MERGER::add_network(const ZGL::FOREST<int, int>& network) {
    if (!m_merged) MSG_INTERNAL_ERROR::report("m_merged != nullptr", "CDB", "host/cdb_network", __LINE__);
    ZGL::FOREST<int, int>& m = *m_merged;
    std::vector<std::pair<int, int>> todo;  // (network node, merged parent)
    for (int r = network.first_root; r != -1; r = network.get_next_sibling(r)) todo.push_back({r, -1});
    // The stack pops from the back, so reversing makes the roots merge in their original order.
    std::reverse(todo.begin(), todo.end());
    while (!todo.empty()) {
        const auto [n, parent] = todo.back();
        todo.pop_back();
        int same = -1;
        // Only children of the matched parent are searched, so equal values on different paths
        // stay separate, while equal siblings within one network collapse into one.
        for (int c = parent == -1 ? m.first_root : m.get_first_child(parent); c != -1 && same == -1; c = m.get_next_sibling(c))
            if (m.value(c) == network.value(n)) same = c;
        if (same == -1) same = parent == -1 ? m.add_root(network.value(n)) : m.add_child(parent, network.value(n));
        for (int c = network.get_last_child(n); c != -1; c = network.get_prev_sibling(c)) todo.push_back({c, same});
    }
    // Counts each network added, even one that contributed no new node.
    ++m_num_networks;
}

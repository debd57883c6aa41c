// The routing database's edit transaction. Edits keep three rules of the
// record: a connection root always has children, no connection hangs directly
// under a connection root, and pairs are mutual; so every edit leaves the
// forest, seen through its pairs, exactly as the same edit would leave a forest
// without pairs.
#include "cdb_re_routing_modifier.h"

#include <algorithm>
#include <limits>

#include "lchip_internal_error.h"

static constexpr const char* HOST_PATH = "host/cdb_re_routing_modifier";
#define REQUIRE(cond) LCHIP_REQUIRE_AT(cond, HOST_PATH)

static constexpr unsigned ROUTING_ELEMENT_BIT = 0x80000000u;

CDB_RE_ROUTING_MODIFIER::CDB_RE_ROUTING_MODIFIER(CDB_RE_ROUTING& routing, std::string name)
    : m_routing(routing), m_name(std::move(name)) {
    m_routing.m_open_transactions.push_back(m_name);
}

CDB_RE_ROUTING_MODIFIER::~CDB_RE_ROUTING_MODIFIER() {
    auto& open = m_routing.m_open_transactions;
    auto it = std::find(open.rbegin(), open.rend(), m_name);
    if (it != open.rend()) open.erase(std::next(it).base());
    m_routing.m_ended_transactions.push_back({m_name, m_edits});
}

// Counts one edit per call from outside; edits that call other edits count once.
struct CDB_RE_ROUTING_MODIFIER::EDIT_CALL {
    explicit EDIT_CALL(CDB_RE_ROUTING_MODIFIER& m) : modifier(m) {
        if (modifier.m_edit_depth++ == 0) ++modifier.m_edits;
    }
    ~EDIT_CALL() { --modifier.m_edit_depth; }
    CDB_RE_ROUTING_MODIFIER& modifier;
};

// ---- record helpers ----

void CDB_RE_ROUTING_MODIFIER::require_editable(int n) const {
    REQUIRE(m_routing.is_live(n));
    REQUIRE(!m_routing.is_connection(n));
}

int CDB_RE_ROUTING_MODIFIER::new_node(int entry) {
    const int n = m_routing.m_forest.new_node(entry);
    if (static_cast<size_t>(n) < m_routing.m_connection_marks.size()) m_routing.m_connection_marks[n] = false;
    return n;
}

int CDB_RE_ROUTING_MODIFIER::new_port_node(const CDB_ATOM_LOGICAL_PORT& port, CDB_RE_PORT_TERM term) {
    int port_id;
    if (!m_routing.m_free_port_ids.empty()) {
        port_id = m_routing.m_free_port_ids.back();
        m_routing.m_free_port_ids.pop_back();
        m_routing.port_info[port_id] = CDB_RE_PORT_INFO{port, 0};
        m_routing.ports[port_id] = term;
    } else {
        port_id = static_cast<int>(m_routing.port_info.size());
        m_routing.port_info.push_back(CDB_RE_PORT_INFO{port, 0});
        m_routing.ports.push_back(term);
    }
    const int n = new_node(port_id);
    const CDB_RE_PORT_INFO& info = m_routing.port_info[port_id];
    if (info.is_output_atom_port()) {
        m_routing.m_oterm_map.insert(term.oterm, n);
        m_routing.m_oterm_sources[term.oterm].push_back(n);
    } else if (info.is_input_atom_port()) {
        m_routing.m_iterm_map[term.iterm].push_back(n);
    }
    return n;
}

// The oterm map names a plain source of the term when it has one; a connection
// root only stands in while it has none.
void CDB_RE_ROUTING_MODIFIER::prefer_as_source(int n) {
    CDB_RE_ROUTING& r = m_routing;
    const CDB_ATOM_OTERM* oterm = r.ports[r.get_entry(n)].oterm;
    auto it = r.m_oterm_map.find(oterm);
    if (it == r.m_oterm_map.end())
        r.m_oterm_map.insert(oterm, n);
    else if (r.is_connection(it->second))
        it->second = n;
}

// Frees a node that has no raw children: its port, its terminal-map entries and
// its connection mark go with it.
void CDB_RE_ROUTING_MODIFIER::drop_node(int n) {
    CDB_RE_ROUTING& r = m_routing;
    REQUIRE(r.raw_first_child(n) == -1);
    const int port_id = r.get_entry(n);
    if (r.is_connection(n)) {
        r.m_connection_marks[n] = false;
        r.m_pair_overflow.erase(n);
    }
    r.m_forest.unlink(n);
    r.m_forest.free_node(n);
    if (port_id < 0) return;
    const CDB_RE_PORT_INFO info = r.port_info[port_id];
    const CDB_RE_PORT_TERM term = r.ports[port_id];
    r.port_info[port_id] = CDB_RE_PORT_INFO{CDB_ATOM_LOGICAL_PORT{}, 0};
    r.ports[port_id].oterm = nullptr;
    r.m_free_port_ids.push_back(port_id);
    if (info.is_output_atom_port()) {
        std::vector<int>& sources = r.m_oterm_sources[term.oterm];
        std::erase(sources, n);
        auto it = r.m_oterm_map.find(term.oterm);
        if (sources.empty()) {
            r.m_oterm_sources.erase(term.oterm);
            r.m_oterm_map.erase(term.oterm);
        } else if (it != r.m_oterm_map.end() && it->second == n) {
            auto plain = std::find_if(sources.begin(), sources.end(), [&](int m) { return !r.is_connection(m); });
            it->second = plain != sources.end() ? *plain : sources.front();
        }
    } else if (info.is_input_atom_port()) {
        auto it = r.m_iterm_map.find(term.iterm);
        if (it == r.m_iterm_map.end()) return;
        CDB_RE_ROUTING::NODE_LIST kept;
        for (int m : it->second)
            if (m != n) kept.push_back(m);
        if (kept.empty()) r.m_iterm_map.erase(term.iterm); else it->second = kept;
    }
}

// Unlinks n from its raw list; a connection root left empty takes its pair away,
// which is what removing the last child does in the forest seen through pairs.
void CDB_RE_ROUTING_MODIFIER::detach(int n) {
    CDB_RE_ROUTING& r = m_routing;
    const int p = r.raw_parent(n);
    r.m_forest.unlink(n);
    if (p != -1 && r.is_connection(p) && r.raw_first_child(p) == -1) {
        const int leaf = r.get_paired_node(p);
        drop_node(p);
        drop_node(leaf);
    }
}

void CDB_RE_ROUTING_MODIFIER::make_pair(int leaf, int root) {
    CDB_RE_ROUTING& r = m_routing;
    const int needed = std::max(leaf, root) + 1;
    if (r.m_connection_marks.size() < static_cast<size_t>(needed)) r.m_connection_marks.resize(needed, false);
    auto link = [&](int from, int to) {
        r.m_connection_marks[from] = true;
        const long off = static_cast<long>(to) - from;
        int16_t& slot = r.port_info[r.get_entry(from)].pair_offset;
        if (off > std::numeric_limits<int16_t>::min() && off <= std::numeric_limits<int16_t>::max()) {
            slot = static_cast<int16_t>(off);
            r.m_pair_overflow.erase(from);
        } else {
            slot = CDB_RE_PAIR_OFFSET_IN_OVERFLOW_MAP;
            r.m_pair_overflow[from] = to;
        }
    };
    link(leaf, root);
    link(root, leaf);
}

// Both members of the pair become plain port nodes.
void CDB_RE_ROUTING_MODIFIER::dissolve_pair(int connection) {
    CDB_RE_ROUTING& r = m_routing;
    const int partner = r.get_paired_node(connection);
    for (int n : {connection, partner}) {
        r.m_connection_marks[n] = false;
        r.m_pair_overflow.erase(n);
        r.port_info[r.get_entry(n)].pair_offset = 0;
        if (r.port_info[r.get_entry(n)].is_output_atom_port()) prefer_as_source(n);
    }
}

// Removes n's subtree as the navigation sees it, the trees behind its
// connection leaves included.
void CDB_RE_ROUTING_MODIFIER::remove_seen_subtree(int n) {
    CDB_RE_ROUTING& r = m_routing;
    detach(n);
    std::vector<int> order{n};
    for (size_t k = 0; k < order.size(); ++k) {
        const int x = order[k];
        if (r.is_connection(x) && r.raw_parent(x) != -1) order.push_back(r.get_paired_node(x));
        for (int c = r.raw_first_child(x); c != -1; c = r.raw_next_sibling(c)) order.push_back(c);
    }
    // Children come after their parents in `order`, so the reverse frees leaves first.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        r.m_forest.unlink(*it);
        drop_node(*it);
    }
}

void CDB_RE_ROUTING_MODIFIER::climb_and_erase_childless(int p) {
    while (p != -1 && m_routing.get_first_child(p) == -1) {
        const int next = m_routing.get_parent(p);
        erase(p);
        p = next;
    }
}

// The root's children take the leaf's place; both nodes go.
void CDB_RE_ROUTING_MODIFIER::join(int leaf, int root) {
    CDB_RE_ROUTING& r = m_routing;
    const int p = r.raw_parent(leaf);
    REQUIRE(p != -1 && !r.is_connection(p));
    if (r.is_connection(leaf)) dissolve_pair(leaf);
    while (r.raw_first_child(root) != -1) {
        const int c = r.raw_first_child(root);
        r.m_forest.unlink(c);
        r.m_forest.link_before(p, leaf, c);
    }
    drop_node(leaf);
    detach(root);  // a plain source may sit under a split point of its own
    drop_node(root);
}

// a is n or one of its ancestors, seen through pairs; a connection root counts
// as an ancestor of what hangs below it.
bool CDB_RE_ROUTING_MODIFIER::is_ancestor_or_self(int a, int n) const {
    const CDB_RE_ROUTING& r = m_routing;
    for (int x = n; x != -1;) {
        if (x == a) return true;
        const int p = r.raw_parent(x);
        if (p == -1 || !r.is_connection(p)) {
            x = p;
            continue;
        }
        if (p == a) return true;
        x = r.raw_parent(r.get_paired_node(p));
    }
    return false;
}

int CDB_RE_ROUTING_MODIFIER::term_root(const CDB_ATOM_OTERM* oterm) const {
    auto it = m_routing.m_oterm_map.find(oterm);
    return it == m_routing.m_oterm_map.end() ? -1 : it->second;
}

// ---- edits ----

int CDB_RE_ROUTING_MODIFIER::insert_source(const CDB_ATOM_OTERM* oterm) {
    const EDIT_CALL call(*this);
    REQUIRE(oterm);
    const int existing = term_root(oterm);
    if (existing != -1 && !m_routing.is_connection(existing)) return existing;
    CDB_RE_PORT_TERM term;
    term.oterm = oterm;
    const int n = new_port_node(oterm->get_logical_port(), term);
    m_routing.m_forest.link_before(-1, -1, n);
    m_routing.m_oterm_map[oterm] = n;  // a plain source is preferred over a connection root
    return n;
}

int CDB_RE_ROUTING_MODIFIER::insert_virtual_source() {
    const EDIT_CALL call(*this);
    const int n = new_node(-1);
    m_routing.m_forest.link_before(-1, -1, n);
    return n;
}

int CDB_RE_ROUTING_MODIFIER::append_child(int parent, int route_node_id) {
    const EDIT_CALL call(*this);
    require_editable(parent);
    REQUIRE(route_node_id >= 0);
    const int n = new_node(static_cast<int>(static_cast<unsigned>(route_node_id) | ROUTING_ELEMENT_BIT));
    m_routing.m_forest.link_before(parent, -1, n);
    return n;
}

int CDB_RE_ROUTING_MODIFIER::insert_sink(int parent, const CDB_ATOM_ITERM* iterm, bool) {
    const EDIT_CALL call(*this);
    require_editable(parent);
    REQUIRE(iterm);
    CDB_RE_PORT_TERM term;
    term.iterm = iterm;
    const int n = new_port_node(iterm->get_logical_port(), term);
    m_routing.m_forest.link_before(parent, -1, n);
    return n;
}

int CDB_RE_ROUTING_MODIFIER::insert_virtual_sink(int parent) {
    const EDIT_CALL call(*this);
    require_editable(parent);
    const int n = new_node(-1);
    m_routing.m_forest.link_before(parent, -1, n);
    return n;
}

int CDB_RE_ROUTING_MODIFIER::insert_virtual_connection_as_parent(int node) {
    const EDIT_CALL call(*this);
    require_editable(node);
    CDB_RE_ROUTING& r = m_routing;
    const int w = new_node(-1);
    r.m_forest.link_before(r.raw_parent(node), node, w);
    r.m_forest.unlink(node);
    r.m_forest.link_before(w, -1, node);
    return w;
}

int CDB_RE_ROUTING_MODIFIER::insert_wire_as_parent(int node, int route_node_id) {
    const EDIT_CALL call(*this);
    require_editable(node);
    REQUIRE(route_node_id >= 0);
    CDB_RE_ROUTING& r = m_routing;
    const int w = new_node(static_cast<int>(static_cast<unsigned>(route_node_id) | ROUTING_ELEMENT_BIT));
    r.m_forest.link_before(r.raw_parent(node), node, w);
    r.m_forest.unlink(node);
    r.m_forest.link_before(w, -1, node);
    return w;
}

void CDB_RE_ROUTING_MODIFIER::move_tree_under(int new_parent, int node) {
    const EDIT_CALL call(*this);
    require_editable(new_parent);
    require_editable(node);
    REQUIRE(!is_ancestor_or_self(node, new_parent));
    detach(node);
    m_routing.m_forest.link_before(new_parent, -1, node);
}

void CDB_RE_ROUTING_MODIFIER::erase(int id) {
    const EDIT_CALL call(*this);
    require_editable(id);
    REQUIRE(m_routing.raw_first_child(id) == -1);
    detach(id);
    drop_node(id);
}

void CDB_RE_ROUTING_MODIFIER::erase_leaf(int leaf) {
    const EDIT_CALL call(*this);
    require_editable(leaf);
    const int p = m_routing.get_parent(leaf);
    erase(leaf);
    climb_and_erase_childless(p);
}

void CDB_RE_ROUTING_MODIFIER::erase(const CDB_ATOM_ITERM* iterm) {
    const EDIT_CALL call(*this);
    auto it = m_routing.m_iterm_map.find(iterm);
    if (it == m_routing.m_iterm_map.end()) return;
    const std::vector<int> sinks(it->second.begin(), it->second.end());
    for (int n : sinks) {
        if (!m_routing.is_live(n)) continue;  // went with an earlier sink's routing
        // A register input that was split keeps its output's tree as a plain source.
        if (m_routing.is_connection(n)) dissolve_pair(n);
        const int p = m_routing.get_parent(n);
        remove_seen_subtree(n);
        climb_and_erase_childless(p);
    }
}

void CDB_RE_ROUTING_MODIFIER::erase(const CDB_ATOM_OTERM* oterm) {
    const EDIT_CALL call(*this);
    for (int n = term_root(oterm); n != -1; n = term_root(oterm)) {
        // The register input of a split output stays a plain sink.
        if (m_routing.is_connection(n)) dissolve_pair(n);
        remove_seen_subtree(n);
    }
}

int CDB_RE_ROUTING_MODIFIER::replace_source(const CDB_ATOM_OTERM* old_source, const CDB_ATOM_OTERM* new_source) {
    const EDIT_CALL call(*this);
    REQUIRE(old_source && new_source);
    CDB_RE_ROUTING& r = m_routing;
    const int s = term_root(old_source);
    if (s == -1 || old_source == new_source) return s;
    const int t = term_root(new_source);
    const bool onto_plain_source = t != -1 && !r.is_connection(t);
    // Old's children cannot move under a node of their own subtree.
    REQUIRE(!onto_plain_source || !is_ancestor_or_self(s, t));
    if (r.is_connection(s)) dissolve_pair(s);
    if (onto_plain_source) {
        while (r.raw_first_child(s) != -1) {
            const int c = r.raw_first_child(s);
            r.m_forest.unlink(c);
            r.m_forest.link_before(t, -1, c);
        }
        detach(s);
        drop_node(s);
        return t;
    }
    // Retag the old source: drop its old port and give it a port of the new term.
    const int parent = r.raw_parent(s);
    const int before = r.raw_next_sibling(s);
    CDB_RE_PORT_TERM term;
    term.oterm = new_source;
    const int fresh = new_port_node(new_source->get_logical_port(), term);
    prefer_as_source(fresh);
    r.m_forest.link_before(parent, before, fresh);
    while (r.raw_first_child(s) != -1) {
        const int c = r.raw_first_child(s);
        r.m_forest.unlink(c);
        r.m_forest.link_before(fresh, -1, c);
    }
    r.m_forest.unlink(s);
    drop_node(s);
    return fresh;
}

void CDB_RE_ROUTING_MODIFIER::split_at_routing_register(const CDB_ATOM_NODE* reg, int node) {
    const EDIT_CALL call(*this);
    REQUIRE(reg);
    const CDB_ATOM_ITERM* input = reg->get_input_term_by_type(DB_PORT_DATA_IN, 0);
    const CDB_ATOM_OTERM* output = reg->get_output_term_by_type(DB_PORT_DATA_OUT, 0);
    REQUIRE(input && output);
    split_at(node, input, output);
}

void CDB_RE_ROUTING_MODIFIER::split_at(int node, const CDB_ATOM_ITERM* input, const CDB_ATOM_OTERM* output) {
    const EDIT_CALL call(*this);
    require_editable(node);
    REQUIRE(input && output);
    CDB_RE_ROUTING& r = m_routing;
    const int p = r.raw_parent(node);
    // A split point directly under a connection root would put a connection
    // under a connection root; the tree is already split there.
    REQUIRE(p != -1 && !r.is_connection(p));
    CDB_RE_PORT_TERM in_term, out_term;
    in_term.iterm = input;
    out_term.oterm = output;
    const int leaf = new_port_node(input->get_logical_port(), in_term);
    r.m_forest.link_before(p, node, leaf);
    const int root = new_port_node(output->get_logical_port(), out_term);
    r.m_forest.link_before(-1, -1, root);
    r.m_forest.unlink(node);
    r.m_forest.link_before(root, -1, node);
    make_pair(leaf, root);
}

void CDB_RE_ROUTING_MODIFIER::merge_at_routing_register(const CDB_ATOM_ITERM* input, const CDB_ATOM_OTERM* output) {
    const EDIT_CALL call(*this);
    CDB_RE_ROUTING& r = m_routing;
    auto it = r.m_iterm_map.find(input);
    if (it == r.m_iterm_map.end()) return;
    const std::vector<int> sinks(it->second.begin(), it->second.end());
    bool merged = false;
    for (int leaf : sinks) {
        if (!r.is_connection(leaf)) continue;
        const int root = r.get_paired_node(leaf);
        if (r.ports[r.get_entry(root)].oterm != output) continue;
        join(leaf, root);
        merged = true;
    }
    if (merged) return;
    // No pair: join a plain sink of the input with a plain source of the output.
    const int root = term_root(output);
    if (root == -1 || r.is_connection(root)) return;
    for (int leaf : sinks) {
        if (r.is_connection(leaf) || r.raw_parent(leaf) == -1 || r.raw_first_child(leaf) != -1) continue;
        if (is_ancestor_or_self(root, leaf)) continue;  // would hang the tree under itself
        join(leaf, root);
        return;
    }
}

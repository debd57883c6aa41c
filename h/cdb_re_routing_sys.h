// Header kind: inline half of host classes (included by their host header).
#pragma once
// Inline navigation of the routing forest through connection pairs: neighbours,
// the pre-order / post-order / leaf / node / sibling iterators, depth, common
// ancestor and root, and the terminal-to-node lookups. Seen through a pair, a
// connection root's children stand in the place of its connection leaf, and the
// connection nodes themselves are never visited. Every step is O(1) except the
// list searches after a connection; nothing allocates.
//
// A record that breaks the pair rules (a partner out of range, an empty
// connection root, a connection under a connection root) is an internal error
// rather than a read out of range.
#include <iterator>

#include "cdb_re_routing.h"
#include "dygr_device_graph.h"
#include "lchip_internal_error.h"

inline int CDB_RE_ROUTING::get_paired_node(int n) const {
    constexpr const char* path = "h/cdb_re_routing_sys";
    LCHIP_REQUIRE_AT(is_connection(n) && is_live(n), path);
    const int port_id = get_entry(n);
    LCHIP_REQUIRE_AT(port_id >= 0 && static_cast<size_t>(port_id) < port_info.size(), path);
    const int off = port_info[port_id].pair_offset;
    int partner;
    if (off != CDB_RE_PAIR_OFFSET_IN_OVERFLOW_MAP) {
        partner = n + off;
    } else {
        auto it = m_pair_overflow.find(n);
        if (it == m_pair_overflow.end()) throw std::out_of_range("Key not found");
        partner = it->second;
    }
    LCHIP_REQUIRE_AT(partner != n && is_connection(partner) && is_live(partner), path);
    return partner;
}

// The child list of a connection leaf is its partner root's; that list is never
// empty and never starts or ends with another connection.
#define CDB_RE_CHECKED_PAIR_CHILD(expr)                                                  \
    [&] {                                                                                \
        const int c_ = (expr);                                                           \
        LCHIP_REQUIRE_AT(c_ != -1 && !is_connection(c_), "h/cdb_re_routing_sys");       \
        return c_;                                                                       \
    }()

// The fast paths stay small enough to inline into every walk; what follows a
// connection pair is out of line.
inline int CDB_RE_ROUTING::get_parent(int n) const {
    const int p = raw_parent(n);
    return is_connection(p) ? parent_through_pair(p) : p;
}

inline int CDB_RE_ROUTING::get_first_child(int n) const {
    const int c = raw_first_child(n);
    return is_connection(c) ? first_child_through_pair(c) : c;
}

inline int CDB_RE_ROUTING::get_last_child(int n) const {
    const int c = raw_last_child(n);
    return is_connection(c) ? last_child_through_pair(c) : c;
}

inline int CDB_RE_ROUTING::get_next_sibling(int n) const {
    const int s = raw_next_sibling(n);
    if (s != -1) return is_connection(s) ? next_sibling_through_pair(n) : s;
    return is_connection(raw_parent(n)) ? next_sibling_through_pair(n) : -1;
}

inline int CDB_RE_ROUTING::get_prev_sibling(int n) const {
    const int s = raw_prev_sibling(n);
    if (s != -1) return is_connection(s) ? prev_sibling_through_pair(n) : s;
    return is_connection(raw_parent(n)) ? prev_sibling_through_pair(n) : -1;
}

[[gnu::noinline]] inline int CDB_RE_ROUTING::parent_through_pair(int p) const {
    const int q = raw_parent(get_paired_node(p));
    LCHIP_REQUIRE_AT(!is_connection(q), "h/cdb_re_routing_sys");
    return q;
}

[[gnu::noinline]] inline int CDB_RE_ROUTING::first_child_through_pair(int c) const {
    return CDB_RE_CHECKED_PAIR_CHILD(raw_first_child(get_paired_node(c)));
}

[[gnu::noinline]] inline int CDB_RE_ROUTING::last_child_through_pair(int c) const {
    return CDB_RE_CHECKED_PAIR_CHILD(raw_last_child(get_paired_node(c)));
}

[[gnu::noinline]] inline int CDB_RE_ROUTING::next_sibling_through_pair(int n) const {
    int s = raw_next_sibling(n);
    if (s == -1) {
        // n ends a connection root's list: go on after the paired leaf.
        const int p = raw_parent(n);
        if (!is_connection(p)) return -1;
        for (int r = raw_next_sibling(get_paired_node(p)); r != -1; r = raw_next_sibling(r)) {
            if (!is_connection(r)) return r;
            const int rp = get_paired_node(r);
            if (rp != p) return CDB_RE_CHECKED_PAIR_CHILD(raw_first_child(rp));
        }
        return -1;
    }
    if (!is_connection(s)) return s;
    if (raw_parent(s) != -1) return CDB_RE_CHECKED_PAIR_CHILD(raw_first_child(get_paired_node(s)));
    while (s != -1 && is_connection(s)) s = raw_next_sibling(s);
    return s;
}

[[gnu::noinline]] inline int CDB_RE_ROUTING::prev_sibling_through_pair(int n) const {
    int s = raw_prev_sibling(n);
    if (s == -1) {
        const int p = raw_parent(n);
        if (!is_connection(p)) return -1;
        for (int r = raw_prev_sibling(get_paired_node(p)); r != -1; r = raw_prev_sibling(r)) {
            if (!is_connection(r)) return r;
            const int rp = get_paired_node(r);
            if (rp != p) return CDB_RE_CHECKED_PAIR_CHILD(raw_last_child(rp));
        }
        return -1;
    }
    if (!is_connection(s)) return s;
    if (raw_parent(s) != -1) return CDB_RE_CHECKED_PAIR_CHILD(raw_last_child(get_paired_node(s)));
    while (s != -1 && is_connection(s)) s = raw_prev_sibling(s);
    return s;
}

#undef CDB_RE_CHECKED_PAIR_CHILD

// The node a pre-order walk of n's subtree stops at.
inline int CDB_RE_ROUTING::get_next_after_subtree(int n) const {
    // The parent is only needed when n ends its list.
    int b = get_next_sibling(n);
    while (b == -1) {
        n = get_parent(n);
        if (n == -1) return -1;
        b = get_next_sibling(n);
    }
    return b;
}

inline int CDB_RE_ROUTING::get_depth(int n) const {
    int depth = 0;
    for (int p = get_parent(n); p != -1; p = get_parent(p)) ++depth;
    return depth;
}

inline int CDB_RE_ROUTING::get_common_ancestor(int a, int b) const {
    int da = get_depth(a);
    int db = get_depth(b);
    for (; da > db; --da) a = get_parent(a);
    for (; db > da; --db) b = get_parent(b);
    while (a != b) {
        a = get_parent(a);
        b = get_parent(b);
    }
    return a;  // -1 when the two lie in different trees
}

inline int CDB_RE_ROUTING::first_leaf(int n) const {
    for (int c = get_first_child(n); c != -1; c = get_first_child(n)) n = c;
    return n;
}

inline int CDB_RE_ROUTING::postorder_next(int n) const {
    const int s = get_next_sibling(n);
    return s == -1 ? get_parent(n) : first_leaf(s);
}

// ---- iterators: plain values; an exhausted iterator holds -1 ----

#define CDB_RE_FORWARD_ITERATOR_TYPES            \
    using iterator_category = std::forward_iterator_tag; \
    using value_type = int;                      \
    using difference_type = std::ptrdiff_t;      \
    using pointer = const int*;                  \
    using reference = int

struct CDB_RE_ROUTING::PREORDER_ITER {
    CDB_RE_FORWARD_ITERATOR_TYPES;
    const CDB_RE_ROUTING* routing;
    int node;
    int operator*() const { return node; }
    void increment() {
        const int c = routing->get_first_child(node);
        node = c != -1 ? c : routing->get_next_after_subtree(node);
    }
    // From -1: the deepest last descendant of the last root.
    void decrement() {
        int x;
        if (node == -1) {
            x = routing->m_forest.last_root;
            while (x != -1 && routing->is_connection(x)) x = routing->raw_prev_sibling(x);
            if (x == -1) return;
        } else {
            x = routing->get_prev_sibling(node);
            if (x == -1) {
                node = routing->get_parent(node);
                return;
            }
        }
        for (int c = routing->get_last_child(x); c != -1; c = routing->get_last_child(x)) x = c;
        node = x;
    }
    PREORDER_ITER& operator++() { increment(); return *this; }
    PREORDER_ITER operator++(int) { PREORDER_ITER t = *this; increment(); return t; }
    PREORDER_ITER& operator--() { decrement(); return *this; }
    bool operator==(const PREORDER_ITER& o) const { return node == o.node; }
};

struct CDB_RE_ROUTING::POSTORDER_ITER {
    CDB_RE_FORWARD_ITERATOR_TYPES;
    const CDB_RE_ROUTING* routing;
    int node;
    int operator*() const { return node; }
    void increment() { node = routing->postorder_next(node); }
    POSTORDER_ITER& operator++() { increment(); return *this; }
    POSTORDER_ITER operator++(int) { POSTORDER_ITER t = *this; increment(); return t; }
    bool operator==(const POSTORDER_ITER& o) const { return node == o.node; }
};

struct CDB_RE_ROUTING::LEAF_ITER {
    CDB_RE_FORWARD_ITERATOR_TYPES;
    const CDB_RE_ROUTING* routing;
    int node;
    int stop;
    int operator*() const { return node; }
    void increment() {
        if (node == stop) { node = -1; return; }
        int n = routing->postorder_next(routing->first_leaf(node));
        while (n != stop && routing->get_first_child(n) != -1) n = routing->postorder_next(n);
        node = n == stop ? -1 : n;
    }
    LEAF_ITER& operator++() { increment(); return *this; }
    LEAF_ITER operator++(int) { LEAF_ITER t = *this; increment(); return t; }
    bool operator==(const LEAF_ITER& o) const { return node == o.node; }
};

// Index order over the live nodes that are not connection nodes.
struct CDB_RE_ROUTING::NODE_ITER {
    CDB_RE_FORWARD_ITERATOR_TYPES;
    const CDB_RE_ROUTING* routing;
    int node;
    int operator*() const { return node; }
    void skip() {
        const int n = routing->get_node_count();
        while (node < n && (routing->is_free_slot(node) || routing->is_connection(node))) ++node;
    }
    NODE_ITER& operator++() { ++node; skip(); return *this; }
    NODE_ITER operator++(int) { NODE_ITER t = *this; ++*this; return t; }
    bool operator==(const NODE_ITER& o) const { return node == o.node; }
};

struct CDB_RE_ROUTING::SIBLING_ITER {
    CDB_RE_FORWARD_ITERATOR_TYPES;
    const CDB_RE_ROUTING* routing;
    int node;
    int operator*() const { return node; }
    SIBLING_ITER& operator++() { node = routing->get_next_sibling(node); return *this; }
    SIBLING_ITER operator++(int) { SIBLING_ITER t = *this; ++*this; return t; }
    bool operator==(const SIBLING_ITER& o) const { return node == o.node; }
};

#undef CDB_RE_FORWARD_ITERATOR_TYPES

inline CDB_RE_ROUTING::PREORDER_ITER CDB_RE_ROUTING::begin_preorder() const {
    int r = m_forest.first_root;
    while (r != -1 && is_connection(r)) r = raw_next_sibling(r);
    return {this, r};
}
inline CDB_RE_ROUTING::PREORDER_ITER CDB_RE_ROUTING::end_preorder() const { return {this, -1}; }
inline CDB_RE_ROUTING::PREORDER_ITER CDB_RE_ROUTING::preorder_at(int n) const { return {this, n}; }
inline CDB_RE_ROUTING::POSTORDER_ITER CDB_RE_ROUTING::begin_postorder() const {
    const int r = begin_preorder().node;
    return {this, r == -1 ? -1 : first_leaf(r)};
}
inline CDB_RE_ROUTING::POSTORDER_ITER CDB_RE_ROUTING::postorder_at(int n) const { return {this, n}; }
inline CDB_RE_ROUTING::POSTORDER_ITER CDB_RE_ROUTING::end_postorder() const { return {this, -1}; }
inline CDB_RE_ROUTING::LEAF_ITER CDB_RE_ROUTING::begin_leaves(int root) const { return {this, first_leaf(root), root}; }
inline CDB_RE_ROUTING::LEAF_ITER CDB_RE_ROUTING::end_leaves() const { return {this, -1, -1}; }
inline CDB_RE_ROUTING::NODE_ITER CDB_RE_ROUTING::begin_nodes() const {
    NODE_ITER it{this, 0};
    it.skip();
    return it;
}
inline CDB_RE_ROUTING::NODE_ITER CDB_RE_ROUTING::end_nodes() const { return {this, get_node_count()}; }
inline CDB_RE_ROUTING::RANGE<CDB_RE_ROUTING::NODE_ITER> CDB_RE_ROUTING::nodes() const { return {begin_nodes(), end_nodes()}; }
inline CDB_RE_ROUTING::SIBLING_ITER CDB_RE_ROUTING::begin_children(int n) const { return {this, get_first_child(n)}; }
inline CDB_RE_ROUTING::SIBLING_ITER CDB_RE_ROUTING::end_children() const { return {this, -1}; }
inline CDB_RE_ROUTING::RANGE<CDB_RE_ROUTING::SIBLING_ITER> CDB_RE_ROUTING::children(int n) const {
    return {begin_children(n), end_children()};
}

// The root of n's tree seen through connection pairs, or -1.
inline int lchip_get_routing_root(const CDB_RE_ROUTING& routing, int n) {
    if (routing.raw_parent(n) == -1) return n;
    int p = routing.get_parent(n);
    if (p == -1) return -1;
    for (int q = routing.get_parent(p); q != -1; q = routing.get_parent(q)) p = q;
    return p;
}

// ---- terminal lookups ----

inline int CDB_RE_ROUTING::get_oterm_node(const CDB_ATOM_OTERM* oterm) const {
    LCHIP_REQUIRE_AT(m_atom_netlist, "h/cdb_re_routing_sys");
    if (m_oterm_map.empty()) return -1;
    auto it = m_oterm_map.find(oterm);
    if (it == m_oterm_map.end()) return -1;
    const int n = it->second;
    if (is_connection(n)) return -1;
    const int port_id = get_entry(n);
    if (port_id < 0 || static_cast<size_t>(port_id) >= port_info.size()) return -1;
    return port_info[port_id].logical_port == oterm->get_logical_port() ? n : -1;
}

inline const CDB_RE_ROUTING::NODE_LIST& CDB_RE_ROUTING::find_iterm_nodes(const CDB_ATOM_ITERM* iterm,
                                                                         const CDB_ATOM_LOGICAL_PORT& port) const {
    LCHIP_REQUIRE_AT(m_atom_netlist, "h/cdb_re_routing_sys");
    auto it = m_iterm_map.find(iterm);
    if (it == m_iterm_map.end() || it->second.empty()) return m_empty_node_list;
    const int n = it->second[0];
    if (is_connection(n)) return m_empty_node_list;
    const int port_id = get_entry(n);
    if (port_id < 0 || static_cast<size_t>(port_id) >= port_info.size()) return m_empty_node_list;
    return port_info[port_id].logical_port == port ? it->second : m_empty_node_list;
}

// A null term has no nodes (and no logical port to read).
inline const CDB_RE_ROUTING::NODE_LIST& CDB_RE_ROUTING::lookup_iterm_nodes(const CDB_ATOM_ITERM* iterm) const {
    LCHIP_REQUIRE_AT(m_atom_netlist, "h/cdb_re_routing_sys");
    if (iterm == nullptr) return m_empty_node_list;
    return find_iterm_nodes(iterm, iterm->get_logical_port());
}

inline int CDB_RE_ROUTING::get_iterm_node(const CDB_ATOM_ITERM* iterm) const {
    const NODE_LIST& nodes = lookup_iterm_nodes(iterm);
    return nodes.empty() ? -1 : nodes[0];
}

inline const CDB_RE_ROUTING::NODE_LIST& CDB_RE_ROUTING::get_iterm_nodes(const CDB_ATOM_ITERM* iterm) const {
    LCHIP_REQUIRE_AT(m_atom_netlist, "h/cdb_re_routing_sys");
    auto it = m_iterm_map.find(iterm);
    return it == m_iterm_map.end() ? m_empty_node_list : it->second;
}

// ---- views of the device elements of a routing ----

// The routing restricted to its device elements and to the edges EDGE_TEST
// accepts (EDGE_TEST(from entry, to entry)). A node is in the view when its
// parent edge is accepted or one of its child edges is; the view's roots are
// its nodes without an accepted parent edge, in pre-order. The forest builder
// (ZGL::FOREST's view constructor) reads the answers below.
template <class EDGE_TEST>
class CDB_RE_ROUTING_ELEMENT_VIEW {
public:
    CDB_RE_ROUTING_ELEMENT_VIEW(const CDB_RE_ROUTING* routing, EDGE_TEST edge_test)
        : m_routing(routing), m_edge_test(edge_test) {}

    const CDB_RE_ROUTING* get_routing() const { return m_routing; }

    int get_parent(int n) const {
        const int p = m_routing->get_parent(n);
        return p != -1 && accepted_edge(p, n) ? p : -1;
    }
    bool contains(int n) const {
        return is_element(n) && (get_parent(n) != -1 || has_child_edge(n));
    }
    int get_first_child(int n) const {
        for (int c = m_routing->get_first_child(n); c != -1; c = m_routing->get_next_sibling(c))
            if (accepted_edge(n, c)) return c;
        return -1;
    }
    int get_last_child(int n) const {
        for (int c = m_routing->get_last_child(n); c != -1; c = m_routing->get_prev_sibling(c))
            if (accepted_edge(n, c)) return c;
        return -1;
    }
    int get_next_sibling(int n) const {
        const int p = get_parent(n);
        if (p != -1) {
            for (int s = m_routing->get_next_sibling(n); s != -1; s = m_routing->get_next_sibling(s))
                if (accepted_edge(p, s)) return s;
            return -1;
        }
        CDB_RE_ROUTING::PREORDER_ITER it = m_routing->preorder_at(n);
        for (it.increment(); it.node != -1; it.increment())
            if (is_root(it.node)) return it.node;
        return -1;
    }
    int get_prev_sibling(int n) const {
        const int p = get_parent(n);
        if (p != -1) {
            for (int s = m_routing->get_prev_sibling(n); s != -1; s = m_routing->get_prev_sibling(s))
                if (accepted_edge(p, s)) return s;
            return -1;
        }
        CDB_RE_ROUTING::PREORDER_ITER it = m_routing->preorder_at(n);
        for (it.decrement(); it.node != -1; it.decrement())
            if (is_root(it.node)) return it.node;
        return -1;
    }
    // The first node from `from` up to `to` in pre-order with an accepted child edge.
    int get_first_root(int from, int to) const {
        for (CDB_RE_ROUTING::PREORDER_ITER it = m_routing->preorder_at(from); it.node != -1 && it.node != to; it.increment())
            if (is_element(it.node) && has_child_edge(it.node)) return it.node;
        return -1;
    }
    int get_first_root() const { return get_first_root(m_routing->begin_preorder().node, -1); }
    int get_last_root() const {
        CDB_RE_ROUTING::PREORDER_ITER it = m_routing->end_preorder();
        for (it.decrement(); it.node != -1; it.decrement())
            if (is_root(it.node)) return it.node;
        return -1;
    }

    // ---- what the forest builder reads ----
    int slot_count() const { return m_routing->get_node_count(); }
    bool holds_slot(int i) const {
        return !m_routing->is_free_slot(i) && !m_routing->is_connection(i) && contains(i);
    }
    int element_id(int i) const { return m_routing->get_entry(i) & 0x7fffffff; }

private:
    bool is_element(int n) const { return CDB_RE_ROUTING::is_routing_element(m_routing->get_entry(n)); }
    bool accepted_edge(int from, int to) const {
        return is_element(from) && is_element(to) && m_edge_test(m_routing->get_entry(from), m_routing->get_entry(to));
    }
    bool has_child_edge(int n) const { return get_first_child(n) != -1; }
    bool is_root(int n) const { return is_element(n) && get_parent(n) == -1 && has_child_edge(n); }

    const CDB_RE_ROUTING* m_routing;
    EDGE_TEST m_edge_test;
};

// Every edge between two device elements.
struct CDB_RE_ANY_EDGE {
    bool operator()(int, int) const { return true; }
};

// An edge whose top-level graph in the route info is one graph type.
struct CDB_RE_GRAPH_TYPE_EDGE {
    const DYGR_ROUTE_INFO* route_info;
    DYGR_GRAPH_TYPE type;
    bool operator()(int from, int to) const {
        return route_info->get_top_level_graph_from_edge(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == type;
    }
};

// The routing restricted to the edges of one device-graph type; the input of
// ZGL::make_forest<CDB_RE_ROUTING_GRAPH_VIEW>.
class CDB_RE_ROUTING_GRAPH_VIEW : public CDB_RE_ROUTING_ELEMENT_VIEW<CDB_RE_GRAPH_TYPE_EDGE> {
public:
    CDB_RE_ROUTING_GRAPH_VIEW(const CDB_RE_ROUTING* routing, const DYGR_ROUTE_INFO* route_info, DYGR_GRAPH_TYPE type)
        : CDB_RE_ROUTING_ELEMENT_VIEW<CDB_RE_GRAPH_TYPE_EDGE>(routing, CDB_RE_GRAPH_TYPE_EDGE{route_info, type}) {}
};

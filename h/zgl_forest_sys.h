// Header kind: containers and searches.
#pragma once
// ZGL::FOREST: an index-based forest with a free list. Every node is a record
// {value, first child, last child, previous sibling, next sibling, parent} in one
// vector; after it the forest keeps first root, last root, free-list head and
// free count. Roots form one sibling list. A free slot has value VALUE() and
// previous sibling -2; free slots are chained through their next-sibling link.
// Adding a node reuses the free-list head before growing the vector, so node ids
// of live nodes never change. The routing database, its stitched networks and
// the forests built from routing views all use this layout.
#include <algorithm>
#include <array>
#include <vector>

#include "lchip_internal_error.h"

namespace ZGL {

constexpr int INVALID_ID = -1;
constexpr int FREE_SLOT_MARK = -2;

template <class ID, class VALUE>
class FOREST {
public:
    struct NODE {
        VALUE value;
        ID first_child;
        ID last_child;
        ID prev_sibling;
        ID next_sibling;
        ID parent;
    };

    std::vector<NODE> nodes;
    ID first_root = INVALID_ID;
    ID last_root = INVALID_ID;
    ID free_head = INVALID_ID;
    ID free_count = 0;

    FOREST() = default;
    FOREST(const FOREST&) = default;
    FOREST(FOREST&&) noexcept = default;
    FOREST& operator=(const FOREST&) = default;
    FOREST& operator=(FOREST&&) noexcept = default;

    // The forest of a routing restricted to one device-graph type; node ids are
    // the routing's node ids and every slot outside the view is a free slot.
    template <class VIEW>
    explicit FOREST(const VIEW& view);

    ID size() const { return static_cast<ID>(nodes.size()); }
    bool is_valid_id(ID n) const { return n >= 0 && n < size(); }
    bool is_free(ID n) const { return nodes[n].prev_sibling == FREE_SLOT_MARK; }
    bool is_live(ID n) const { return is_valid_id(n) && !is_free(n); }
    ID live_count() const { return size() - free_count; }

    const VALUE& value(ID n) const { return nodes[n].value; }
    VALUE& value(ID n) { return nodes[n].value; }
    ID get_parent(ID n) const { return nodes[n].parent; }
    ID get_first_child(ID n) const { return nodes[n].first_child; }
    ID get_last_child(ID n) const { return nodes[n].last_child; }
    ID get_next_sibling(ID n) const { return nodes[n].next_sibling; }
    ID get_prev_sibling(ID n) const { return nodes[n].prev_sibling; }

    // ---- building and editing ----

    // A detached node (all five links -1), taken from the free list when it has one.
    ID new_node(const VALUE& v) {
        ID n;
        if (free_head != INVALID_ID) {
            n = free_head;
            free_head = nodes[n].next_sibling;
            --free_count;
        } else {
            n = size();
            nodes.push_back(NODE{});
        }
        nodes[n] = NODE{v, INVALID_ID, INVALID_ID, INVALID_ID, INVALID_ID, INVALID_ID};
        return n;
    }

    // Puts a detached, childless node on the free list.
    void free_node(ID n) {
        LCHIP_REQUIRE_AT(is_live(n), "h/zgl_forest_sys");
        nodes[n] = NODE{VALUE(), INVALID_ID, INVALID_ID, FREE_SLOT_MARK, free_head, INVALID_ID};
        free_head = n;
        ++free_count;
    }

    // Appends a new slot that is free from the start (used when a forest mirrors
    // another forest's ids).
    void push_free_slot() {
        nodes.push_back(NODE{VALUE(), INVALID_ID, INVALID_ID, FREE_SLOT_MARK, free_head, INVALID_ID});
        free_head = size() - 1;
        ++free_count;
    }

    ID add_root(const VALUE& v) {
        ID n = new_node(v);
        link_before(INVALID_ID, INVALID_ID, n);
        return n;
    }
    ID add_child(ID parent, const VALUE& v) {
        ID n = new_node(v);
        link_before(parent, INVALID_ID, n);
        return n;
    }

    // Links the detached node n into the child list of parent (the root list for
    // -1) just before `before` (-1: at the end).
    void link_before(ID parent, ID before, ID n) {
        ID& first = parent == INVALID_ID ? first_root : nodes[parent].first_child;
        ID& last = parent == INVALID_ID ? last_root : nodes[parent].last_child;
        ID prev = before == INVALID_ID ? last : nodes[before].prev_sibling;
        nodes[n].parent = parent;
        nodes[n].prev_sibling = prev;
        nodes[n].next_sibling = before;
        if (prev == INVALID_ID) first = n; else nodes[prev].next_sibling = n;
        if (before == INVALID_ID) last = n; else nodes[before].prev_sibling = n;
    }

    // Detaches n (with its subtree) from its sibling list; a detached node stays as it is.
    void unlink(ID n) {
        NODE& x = nodes[n];
        if (x.parent == INVALID_ID && x.prev_sibling == INVALID_ID && first_root != n) return;
        ID& first = x.parent == INVALID_ID ? first_root : nodes[x.parent].first_child;
        ID& last = x.parent == INVALID_ID ? last_root : nodes[x.parent].last_child;
        if (x.prev_sibling == INVALID_ID) first = x.next_sibling; else nodes[x.prev_sibling].next_sibling = x.next_sibling;
        if (x.next_sibling == INVALID_ID) last = x.prev_sibling; else nodes[x.next_sibling].prev_sibling = x.prev_sibling;
        x.parent = x.prev_sibling = x.next_sibling = INVALID_ID;
    }

    // ---- walks over the raw links ----

    // A position in one sibling list; ranges of them give sibling lists to sort.
    struct SIBLING_ITER {
        const FOREST* forest;
        ID node;
        ID operator*() const { return node; }
        SIBLING_ITER& operator++() { node = forest->nodes[node].next_sibling; return *this; }
        bool operator==(const SIBLING_ITER& o) const { return node == o.node; }
    };
    SIBLING_ITER begin_children(ID n) const { return {this, n == INVALID_ID ? first_root : nodes[n].first_child}; }
    SIBLING_ITER end_siblings() const { return {this, INVALID_ID}; }

    // Pre-order successor: first child, else the next sibling of the nearest
    // ancestor-or-self that has one.
    ID preorder_next(ID n) const {
        if (nodes[n].first_child != INVALID_ID) return nodes[n].first_child;
        return next_after_subtree(n);
    }
    ID next_after_subtree(ID n) const {
        for (ID c = n; c != INVALID_ID; c = nodes[c].parent)
            if (nodes[c].next_sibling != INVALID_ID) return nodes[c].next_sibling;
        return INVALID_ID;
    }

    struct PREORDER_ITER {
        const FOREST* forest;
        ID node;
        ID operator*() const { return node; }
        void increment() { node = forest->preorder_next(node); }
        PREORDER_ITER& operator++() { increment(); return *this; }
        bool operator==(const PREORDER_ITER& o) const { return node == o.node; }
    };
    struct PREORDER_RANGE {
        PREORDER_ITER first, last;
        PREORDER_ITER begin() const { return first; }
        PREORDER_ITER end() const { return last; }
    };
    // [node, end) with end the next sibling of the nearest ancestor-or-self that has one.
    PREORDER_RANGE preorder_subtree(ID n) const { return {{this, n}, {this, next_after_subtree(n)}}; }
    PREORDER_RANGE preorder() const { return {{this, first_root}, {this, INVALID_ID}}; }

    ID first_leaf(ID n) const {
        while (nodes[n].first_child != INVALID_ID) n = nodes[n].first_child;
        return n;
    }
    // Post-order successor: the first leaf of the next sibling, else the parent.
    ID postorder_next(ID n) const {
        ID s = nodes[n].next_sibling;
        return s == INVALID_ID ? nodes[n].parent : first_leaf(s);
    }

    // The leaves under one node, left to right; -1 once exhausted.
    struct LEAF_ITER {
        const FOREST* forest;
        ID node;
        ID stop;
        ID operator*() const { return node; }
        void increment() {
            if (node == stop) { node = INVALID_ID; return; }
            ID n = forest->postorder_next(forest->first_leaf(node));
            while (n != stop && forest->nodes[n].first_child != INVALID_ID) n = forest->postorder_next(n);
            node = n == stop ? INVALID_ID : n;
        }
        LEAF_ITER& operator++() { increment(); return *this; }
        bool operator==(const LEAF_ITER& o) const { return node == o.node; }
    };
    LEAF_ITER begin_leaves(ID root) const { return {this, first_leaf(root), root}; }
    LEAF_ITER end_leaves() const { return {this, INVALID_ID, INVALID_ID}; }

    // ---- ordering ----

    // Orders the sibling list [begin, end) by value ascending. With `recursive`,
    // every subtree of the range first has the children of each of its nodes
    // ordered bottom-up. Equal values may end up in either order.
    void sort_siblings_by_value(SIBLING_ITER begin, SIBLING_ITER end, bool recursive);

private:
    void sort_one_list(ID first, ID end);
    void sort_subtree_bottom_up(ID x);
};

template <class ID, class VALUE>
void FOREST<ID, VALUE>::sort_subtree_bottom_up(ID x) {
    // Post-order over x's subtree; the successor only depends on a node's next
    // sibling and parent, which sorting the node's own children leaves alone.
    ID n = first_leaf(x);
    while (true) {
        ID next = n == x ? INVALID_ID : postorder_next(n);
        if (nodes[n].first_child != INVALID_ID) sort_one_list(nodes[n].first_child, INVALID_ID);
        if (n == x) break;
        n = next;
    }
}

template <class ID, class VALUE>
void FOREST<ID, VALUE>::sort_siblings_by_value(SIBLING_ITER begin, SIBLING_ITER end, bool recursive) {
    if (begin.node == INVALID_ID || begin.node == end.node) return;
    if (recursive) {
        for (ID x = begin.node; x != end.node && x != INVALID_ID; x = nodes[x].next_sibling) sort_subtree_bottom_up(x);
    }
    sort_one_list(begin.node, end.node);
}

template <class ID, class VALUE>
void FOREST<ID, VALUE>::sort_one_list(ID first, ID end) {
    // Up to 32 ids live in a local array; longer lists spill into a vector.
    std::array<ID, 32> local;
    std::vector<ID> spill;
    ID count = 0;
    for (ID x = first; x != end && x != INVALID_ID; x = nodes[x].next_sibling) {
        if (count < 32) {
            local[count] = x;
        } else {
            if (spill.empty()) spill.assign(local.begin(), local.end());
            spill.push_back(x);
        }
        ++count;
    }
    if (count < 2) return;
    ID* ids = spill.empty() ? local.data() : spill.data();
    if (count == 2) {
        // Two siblings swap when the first is not smaller (equal values swap too).
        if (nodes[ids[0]].value < nodes[ids[1]].value) return;
        std::swap(ids[0], ids[1]);
    } else {
        std::sort(ids, ids + count, [this](ID a, ID b) { return nodes[a].value < nodes[b].value; });
    }
    // Relink in the new order between the node before the range and `end`, so a
    // range that is only part of a list keeps the rest of the list intact.
    ID parent = nodes[first].parent;
    ID before = nodes[first].prev_sibling;
    ID& head = parent == INVALID_ID ? first_root : nodes[parent].first_child;
    ID& tail = parent == INVALID_ID ? last_root : nodes[parent].last_child;
    ID prev = before;
    for (ID k = 0; k < count; ++k) {
        ID x = ids[k];
        nodes[x].prev_sibling = prev;
        if (prev == INVALID_ID) head = x; else nodes[prev].next_sibling = x;
        prev = x;
    }
    nodes[prev].next_sibling = end;
    if (end == INVALID_ID) tail = prev; else nodes[end].prev_sibling = prev;
}

// Builds the forest of a routing view: the view answers which slots it holds and
// their links (see CDB_RE_ROUTING_GRAPH_VIEW).
template <class ID, class VALUE>
template <class VIEW>
FOREST<ID, VALUE>::FOREST(const VIEW& view) {
    const ID n = view.slot_count();
    nodes.resize(n);
    for (ID i = 0; i < n; ++i) {
        if (!view.holds_slot(i)) {
            nodes[i] = NODE{VALUE(), INVALID_ID, INVALID_ID, FREE_SLOT_MARK, free_head, INVALID_ID};
            free_head = i;
            ++free_count;
            continue;
        }
        nodes[i] = NODE{static_cast<VALUE>(view.element_id(i)), view.get_first_child(i), view.get_last_child(i),
                        view.get_prev_sibling(i), view.get_next_sibling(i), view.get_parent(i)};
    }
    first_root = view.get_first_root();
    last_root = view.get_last_root();
}

template <class VIEW>
FOREST<int, int> make_forest(const VIEW& view) {
    return FOREST<int, int>(view);
}

}  // namespace ZGL

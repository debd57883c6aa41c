/*
 * Random edits are applied to a routing through its modifier and repeated on a simple map-based
 * forest, and the final check walks both and compares them. The fixture supplies fresh terms and
 * registers, so a random edit need not reuse one. The reference must receive the same edit as the
 * routing before the check runs, with one exception: splitting at a register alters only the raw
 * structure, so the reference stays as it is. A parent of -1 marks a root throughout.
 */
#pragma once
// Fixtures for the routing-database tests: a routing with terms to route, a
// plain reference forest that mirrors the routing as the navigation sees it,
// random builders and one check that compares every walk with the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "cdb_re_routing_modifier.h"

// A routing with an attached netlist and as many distinct terms as a test asks
// for; register(i) is an atom with a data input and a data output.
struct ROUTING_FIXTURE {
    CDB_ATOM_NETLIST netlist;
    CDB_RE_ROUTING routing;
    std::vector<const CDB_ATOM_OTERM*> oterms;
    std::vector<const CDB_ATOM_ITERM*> iterms;
    std::vector<const CDB_ATOM_NODE*> registers;

    // The netlist is declared before the routing, so it is constructed first and destroyed last,
    // and the attached pointer stays valid for the routing's whole life.
    ROUTING_FIXTURE() { routing.attach_atom_netlist(&netlist); }

    // Creates every missing term up to index i, then returns that one. On an empty fixture
    // oterm(2) makes src0, src1 and src2, and a later oterm(1) returns the existing src1.
    const CDB_ATOM_OTERM* oterm(size_t i) {
        while (oterms.size() <= i) {
            CDB_ATOM_NODE* node = netlist.add_node(CDB_ATOM_KIND::CLOCK_BUFFER, "src" + std::to_string(oterms.size()));
            oterms.push_back(netlist.add_oterm(node, DB_PORT_DATA_OUT, "out"));
        }
        return oterms[i];
    }
    // Grows on demand as oterm does, with a register's clock input for each index.
    const CDB_ATOM_ITERM* iterm(size_t i) {
        while (iterms.size() <= i) {
            CDB_ATOM_NODE* node = netlist.add_node(CDB_ATOM_KIND::LAB_FF, "dst" + std::to_string(iterms.size()));
            iterms.push_back(netlist.add_iterm(node, DB_PORT_CLK, "clk"));
        }
        return iterms[i];
    }
    const CDB_ATOM_NODE* reg(size_t i) {
        while (registers.size() <= i) {
            CDB_ATOM_NODE* node = netlist.add_node(CDB_ATOM_KIND::LAB_FF, "reg" + std::to_string(registers.size()));
            netlist.add_iterm(node, DB_PORT_DATA_IN, "d");
            netlist.add_oterm(node, DB_PORT_DATA_OUT, "q");
            registers.push_back(node);
        }
        return registers[i];
    }
    // The current size is one past the last index, so exactly one new term is created.
    const CDB_ATOM_OTERM* new_oterm() { return oterm(oterms.size()); }
    const CDB_ATOM_ITERM* new_iterm() { return iterm(iterms.size()); }
    const CDB_ATOM_NODE* new_reg() { return reg(registers.size()); }
};

// The forest as the navigation should see it, keyed by routing node id.
struct REFERENCE_FOREST {
    std::vector<int> roots;
    std::map<int, std::vector<int>> children;
    // The keys of this map are the live nodes, which is what all() relies on; roots are present
    // with the value -1.
    std::map<int, int> parent;

    std::vector<int>& list_of(int p) { return p == -1 ? roots : children[p]; }
    // A const lookup cannot insert a missing entry, so an unknown node gets a shared empty list.
    const std::vector<int>& list_of(int p) const {
        static const std::vector<int> none;
        if (p == -1) return roots;
        auto it = children.find(p);
        return it == children.end() ? none : it->second;
    }
    void add(int p, int n) {
        list_of(p).push_back(n);
        parent[n] = p;
        // Creates an empty child list for a new node but leaves an existing one alone, so
        // move_under keeps the subtree of the node it moves.
        children[n];
    }
    // Unlinks n from its parent's list only. Its parent entry and children remain, so the caller
    // has to add it again or erase it. n must be in that list, since erasing at the end iterator
    // is undefined.
    void detach(int n) {
        auto& l = list_of(parent.at(n));
        l.erase(std::find(l.begin(), l.end(), n));
    }
    // w takes n's place; n becomes w's only child.
    void insert_parent(int n, int w) {
        // Overwriting the slot keeps the sibling order: with roots 1, 2, 3, putting 9 above 2
        // gives 1, 9, 3.
        auto& l = list_of(parent.at(n));
        *std::find(l.begin(), l.end(), n) = w;
        // Has to come before n's own parent is changed, or w would become its own parent.
        parent[w] = parent.at(n);
        children[w] = {n};
        parent[n] = w;
    }
    // Appends n as the last child of p, even if p was already its parent. p must not lie in n's
    // subtree, or the parent walks would never end.
    void move_under(int p, int n) {
        detach(n);
        add(p, n);
    }
    // Meant for a node without children: any left would keep a parent entry naming a node that is
    // gone.
    void remove(int n) {
        detach(n);
        parent.erase(n);
        children.erase(n);
    }
    void remove_subtree(int n) {
        // Iterates over a copy, because each recursive call erases its node from the original
        // list.
        for (int c : std::vector<int>(list_of(n))) remove_subtree(c);
        remove(n);
    }
    bool is_ancestor_or_self(int a, int n) const {
        for (int x = n; x != -1; x = parent.at(x))
            if (x == a) return true;
        return false;
    }
    std::vector<int> all() const {
        std::vector<int> out;
        // The map yields ids in ascending order, which the node order check expects of the routing
        // too.
        for (const auto& [n, p] : parent) out.push_back(n);
        return out;
    }
    void preorder(int n, std::vector<int>& out) const {
        out.push_back(n);
        for (int c : list_of(n)) preorder(c, out);
    }
    void postorder(int n, std::vector<int>& out) const {
        for (int c : list_of(n)) postorder(c, out);
        out.push_back(n);
    }
    void leaves(int n, std::vector<int>& out) const {
        // A node without children counts as its own single leaf.
        if (list_of(n).empty()) out.push_back(n);
        for (int c : list_of(n)) leaves(c, out);
    }
    std::vector<int> preorder() const {
        std::vector<int> out;
        for (int r : roots) preorder(r, out);
        return out;
    }
    std::vector<int> postorder() const {
        std::vector<int> out;
        for (int r : roots) postorder(r, out);
        return out;
    }
    int sibling(int n, int step) const {
        const auto& l = list_of(parent.at(n));
        // The index is signed so that stepping back from the first sibling gives -1 and not a huge
        // value. In the list 4, 7, 9, sibling(7, 1) is 9 and sibling(4, -1) is -1.
        const long k = std::find(l.begin(), l.end(), n) - l.begin() + step;
        return k < 0 || k >= static_cast<long>(l.size()) ? -1 : l[k];
    }
    int depth(int n) const {
        int d = 0;
        for (int x = parent.at(n); x != -1; x = parent.at(x)) ++d;
        return d;
    }
};

// Adds one random node to both the routing and the reference.
inline int add_random_node(CDB_RE_ROUTING_MODIFIER& m, ROUTING_FIXTURE& f, REFERENCE_FOREST& ref, std::mt19937& rng) {
    const std::vector<int> nodes = ref.all();
    // An empty forest can only take a root; otherwise about one node in eight starts a new tree.
    if (nodes.empty() || rng() % 8 == 0) {
        const int n = rng() % 2 ? m.insert_virtual_source() : m.insert_source(f.new_oterm());
        ref.add(-1, n);
        return n;
    }
    const int p = nodes[rng() % nodes.size()];
    int n;
    // Half of the draws append a plain child and a quarter each add a sink or a virtual sink. The
    // parent may be any node, sinks included.
    switch (rng() % 4) {
        case 0: n = m.insert_sink(p, f.new_iterm(), false); break;
        case 1: n = m.insert_virtual_sink(p); break;
        default: n = m.append_child(p, static_cast<int>(rng() % 100000)); break;
    }
    // The reference appends at the end of the child list, so the check also requires the modifier
    // to insert new children last.
    ref.add(p, n);
    return n;
}

inline void build_random_forest(CDB_RE_ROUTING_MODIFIER& m, ROUTING_FIXTURE& f, REFERENCE_FOREST& ref,
                                std::mt19937& rng, int count) {
    for (int i = 0; i < count; ++i) add_random_node(m, f, ref, rng);
}

// Splits at a random node that has a parent which is not a connection root;
// the seen forest does not change. Returns false when no node qualifies.
inline bool random_split(CDB_RE_ROUTING_MODIFIER& m, ROUTING_FIXTURE& f, std::mt19937& rng) {
    const CDB_RE_ROUTING& r = f.routing;
    std::vector<int> candidates;
    for (int n : r.nodes()) {
        // The raw parent is needed here because connection nodes from earlier splits do not show
        // in the navigated forest.
        const int p = r.raw_parent(n);
        if (p != -1 && !r.is_connection(p)) candidates.push_back(n);
    }
    if (candidates.empty()) return false;
    m.split_at_routing_register(f.new_reg(), candidates[rng() % candidates.size()]);
    return true;
}

using NODES = std::vector<int>;

// The routing's nodes as its pre-order iterator walks them.
inline NODES preorder_of(const CDB_RE_ROUTING& r) {
    NODES out;
    for (auto it = r.begin_preorder(); it != r.end_preorder(); ++it) out.push_back(*it);
    return out;
}

// Every iterator and neighbour query of the routing against the reference.
inline void expect_walks_match(const CDB_RE_ROUTING& r, const REFERENCE_FOREST& ref) {
    const std::vector<int> pre = ref.preorder();
    std::vector<int> got = preorder_of(r);
    ASSERT_EQ(got, pre) << "pre-order";

    got.clear();
    // Stepping back from the first node must arrive at the end iterator again, as that is what
    // stops this loop.
    for (auto it = --r.end_preorder(); it != r.end_preorder(); --it) got.push_back(*it);
    ASSERT_EQ(got, std::vector<int>(pre.rbegin(), pre.rend())) << "reverse pre-order";

    got.clear();
    for (auto it = r.begin_postorder(); it != r.end_postorder(); ++it) got.push_back(*it);
    ASSERT_EQ(got, ref.postorder()) << "post-order";

    got.assign(r.begin_nodes(), r.end_nodes());
    ASSERT_EQ(got, ref.all()) << "node order";

    std::map<int, size_t> pos;
    for (size_t k = 0; k < pre.size(); ++k) pos[pre[k]] = k;
    for (int n : pre) {
        const auto& kids = ref.list_of(n);
        EXPECT_EQ(r.get_parent(n), ref.parent.at(n)) << "parent of " << n;
        EXPECT_EQ(r.get_first_child(n), kids.empty() ? -1 : kids.front()) << "first child of " << n;
        EXPECT_EQ(r.get_last_child(n), kids.empty() ? -1 : kids.back()) << "last child of " << n;
        EXPECT_EQ(r.get_next_sibling(n), ref.sibling(n, 1)) << "next sibling of " << n;
        EXPECT_EQ(r.get_prev_sibling(n), ref.sibling(n, -1)) << "prev sibling of " << n;
        EXPECT_EQ(r.get_depth(n), ref.depth(n)) << "depth of " << n;
        std::vector<int> sub;
        ref.preorder(n, sub);
        // A subtree is contiguous in pre-order, so the next node lies at its start plus its size.
        // In the order 1, 2, 3, 4 with 3 under 2, node 2 has position 1 and size 2, giving
        // position 3, node 4.
        const size_t after = pos[n] + sub.size();
        EXPECT_EQ(r.get_next_after_subtree(n), after < pre.size() ? pre[after] : -1) << "after subtree of " << n;
        int root = n;
        while (ref.parent.at(root) != -1) root = ref.parent.at(root);
        EXPECT_EQ(lchip_get_routing_root(r, n), root) << "root of " << n;

        std::vector<int> leaves, want;
        for (auto it = r.begin_leaves(n); it != r.end_leaves(); ++it) leaves.push_back(*it);
        ref.leaves(n, want);
        EXPECT_EQ(leaves, want) << "leaves of " << n;
        std::vector<int> ch(r.begin_children(n), r.end_children());
        EXPECT_EQ(ch, kids) << "children of " << n;
    }
    for (size_t k = 0; k < pre.size(); ++k) {
        // Pairs each node with one other in a repeatable way, avoiding a check of every pair: with
        // 10 nodes, k = 2 gives 17 % 10 = 7.
        const int a = pre[k], b = pre[(k * 7 + 3) % pre.size()];
        std::vector<int> pa;
        for (int x = a; x != -1; x = ref.parent.at(x)) pa.push_back(x);
        int want = -1;
        // The first node on b's way up that is also on a's path is the lowest common one. Either
        // node may be the answer itself, and nodes in different trees give -1.
        for (int x = b; x != -1 && want == -1; x = ref.parent.at(x))
            if (std::find(pa.begin(), pa.end(), x) != pa.end()) want = x;
        EXPECT_EQ(r.get_common_ancestor(a, b), want) << a << "," << b;
    }
}

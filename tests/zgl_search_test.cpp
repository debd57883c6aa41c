// The routing forest container (free list, walks, sibling sort, forests of
// routing views) and the bounded and backward breadth-first searches over the
// route graph, checked against literal reference implementations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "cdb_network.h"
#include "cdb_re_routing_modifier.h"
#include "cdb_re_routing_test_support.h"
#include "zgl_forest_sys.h"
#include "zgl_search_detail_sys.h"

namespace {

using NODES = std::vector<int>;
using FOREST = ZGL::FOREST<int, int>;

// ---- the forest container ----

NODES raw_list(const FOREST& f, int parent) {
    // Follows the forward links only, so callers that care about previous-sibling or last-child
    // links check them separately. A parent of -1 selects the list of roots.
    NODES out;
    for (auto it = f.begin_children(parent); it != f.end_siblings(); ++it) out.push_back(*it);
    return out;
}

TEST(ZglForest, EmptyForestAndFreeList) {
    FOREST f;
    EXPECT_EQ(f.size(), 0);
    EXPECT_EQ(f.first_root, -1);
    EXPECT_EQ(f.last_root, -1);
    EXPECT_EQ(f.free_head, -1);
    EXPECT_EQ(f.free_count, 0);
    const int a = f.add_root(1);
    const int b = f.add_child(a, 2);
    const int c = f.add_child(a, 3);
    // Removal takes two steps: unlink takes b out of its parent's child list, then free_node puts
    // the slot on the free list.
    f.unlink(b);
    f.free_node(b);
    EXPECT_EQ(f.free_head, b);
    EXPECT_EQ(f.free_count, 1);
    // The mark in prev_sibling is what tells a free slot from a live node.
    EXPECT_EQ(f.nodes[b].prev_sibling, ZGL::FREE_SLOT_MARK);
    EXPECT_EQ(f.nodes[b].value, 0);
    EXPECT_EQ(raw_list(f, a), (NODES{c}));
    EXPECT_EQ(f.add_child(c, 4), b);  // the free slot is reused first
    EXPECT_EQ(f.free_count, 0);
    // The reused slot must take its new parent c and keep nothing of its former place under a.
    EXPECT_EQ(f.nodes[b].parent, c);
}

// The routing database hands its forest to readers that know only this layout:
// six ints per node (value, first child, last child, previous sibling, next
// sibling, parent), and after the node vector the four header ints.
TEST(ZglForest, RecordAndHeaderLayout) {
    static_assert(sizeof(FOREST::NODE) == 6 * sizeof(int));
    FOREST f;
    const int r = f.add_root(-5);
    const int a = f.add_child(r, 7);
    const int b = f.add_child(r, 8);
    f.unlink(a);
    f.free_node(a);
    int words[6];
    std::memcpy(words, &f.nodes[b], sizeof words);
    // Removing a leaves b as the only child, so b's previous sibling falls back to -1 and both
    // child links of r name b.
    EXPECT_EQ((NODES(words, words + 6)), (NODES{8, -1, -1, -1, -1, r}));
    std::memcpy(words, &f.nodes[r], sizeof words);
    EXPECT_EQ((NODES(words, words + 6)), (NODES{-5, b, b, -1, -1, -1}));
    std::memcpy(words, &f.nodes[a], sizeof words);
    EXPECT_EQ((NODES(words, words + 6)), (NODES{0, -1, -1, ZGL::FREE_SLOT_MARK, -1, -1}));
    int header[4];
    // Copies the raw bytes right behind the node vector, so the check fails if the four ints move,
    // change order or gain padding before them. The expected values are first root, last root,
    // free head and free count.
    std::memcpy(header, reinterpret_cast<const unsigned char*>(&f) + sizeof(f.nodes), sizeof header);
    EXPECT_EQ((NODES(header, header + 4)), (NODES{r, r, a, 1}));
    // The exact size also rules out a further member after the header, which the byte copy above
    // would not see.
    static_assert(sizeof(FOREST) == sizeof(std::vector<FOREST::NODE>) + 4 * sizeof(int));

    using STITCHED_NODE = ZGL::FOREST<int, CDB_RE_STITCHED_NETWORK_NODE>::NODE;
    // A value of two ints makes the record seven ints long, with the five links still following
    // the value in the same order.
    static_assert(sizeof(STITCHED_NODE) == 7 * sizeof(int));
    STITCHED_NODE node{{-3, 4}, 10, 11, 12, 13, 14};
    int stitched[7];
    std::memcpy(stitched, &node, sizeof stitched);
    EXPECT_EQ((NODES(stitched, stitched + 7)), (NODES{-3, 4, 10, 11, 12, 13, 14}));
}

TEST(ZglForest, PreorderSubtreeAndLeaves) {
    FOREST f;
    const int r = f.add_root(0);
    const int a = f.add_child(r, 1);
    const int a1 = f.add_child(a, 2);
    const int a2 = f.add_child(a, 3);
    const int b = f.add_child(r, 4);
    const int r2 = f.add_root(5);
    NODES got;
    for (int n : f.preorder()) got.push_back(n);
    EXPECT_EQ(got, (NODES{r, a, a1, a2, b, r2}));
    got.clear();
    // The walk must end with a's last descendant and not run on to its sibling b, although b comes
    // next in the full pre-order.
    for (int n : f.preorder_subtree(a)) got.push_back(n);
    EXPECT_EQ(got, (NODES{a, a1, a2}));
    got.clear();
    for (int n : f.preorder_subtree(r)) got.push_back(n);
    EXPECT_EQ(got, (NODES{r, a, a1, a2, b}));
    got.clear();
    for (auto it = f.begin_leaves(r); it != f.end_leaves(); ++it) got.push_back(*it);
    EXPECT_EQ(got, (NODES{a1, a2, b}));
    got.clear();
    // A node without children counts as its own leaf, so the leaf walk of the lone root yields
    // that root and not an empty range.
    for (auto it = f.begin_leaves(r2); it != f.end_leaves(); ++it) got.push_back(*it);
    EXPECT_EQ(got, (NODES{r2}));
}

TEST(ZglForest, SortSiblingsByValue) {
    struct CASE {
        const char* name;
        NODES values;
    };
    const CASE cases[] = {
        {"one", {5}},
        {"two ordered", {1, 2}},
        {"two reversed", {2, 1}},
        {"many", {5, 3, 9, 1, 7, 7, 0}},
        {"more than the local array", [] {
             // 71 is prime, so the 70 products are distinct modulo 71 and come out of order: 0,
             // 37, 3, 40 and so on.
             NODES v;
             for (int i = 0; i < 70; ++i) v.push_back((i * 37) % 71);
             return v;
         }()},
    };
    for (const CASE& k : cases) {
        for (bool roots : {false, true}) {
            FOREST f;
            // Roots keep their list ends in the forest header, while children keep them in the
            // parent's record. Running each case both ways covers both places the sort has to
            // update.
            const int p = roots ? -1 : f.add_root(-100);
            NODES ids;
            for (int v : k.values) ids.push_back(roots ? f.add_root(v) : f.add_child(p, v));
            f.sort_siblings_by_value(f.begin_children(p), f.end_siblings(), false);
            NODES got_values;
            NODES got = raw_list(f, p);
            for (int n : got) got_values.push_back(f.value(n));
            NODES want = k.values;
            std::sort(want.begin(), want.end());
            // Only values are compared, since the row with two 7s says nothing about which of the
            // two nodes comes first.
            EXPECT_EQ(got_values, want) << k.name;
            EXPECT_EQ(roots ? f.first_root : f.get_first_child(p), got.front()) << k.name;
            EXPECT_EQ(roots ? f.last_root : f.get_last_child(p), got.back()) << k.name;
            // The forward walk can be right while the backward links are stale, so both neighbours
            // are checked for each node, with -1 at the two ends.
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(f.get_prev_sibling(got[i]), i == 0 ? -1 : got[i - 1]) << k.name;
                EXPECT_EQ(f.get_next_sibling(got[i]), i + 1 == got.size() ? -1 : got[i + 1]) << k.name;
            }
        }
    }
}

TEST(ZglForest, TwoEqualSiblingsSwap) {
    FOREST f;
    const int p = f.add_root(0);
    const int a = f.add_child(p, 4);
    const int b = f.add_child(p, 4);
    f.sort_siblings_by_value(f.begin_children(p), f.end_siblings(), false);
    // The sort is not stable: for two siblings of equal value the later one comes out first. The
    // order is pinned here, so replacing the algorithm with a stable sort would fail this test.
    EXPECT_EQ(raw_list(f, p), (NODES{b, a}));
    EXPECT_EQ(f.get_first_child(p), b);
    EXPECT_EQ(f.get_last_child(p), a);
}

TEST(ZglForest, RecursiveSortOrdersEveryListBottomUp) {
    std::mt19937 rng(7);
    FOREST f;
    NODES all;
    for (int i = 0; i < 200; ++i) {
        const int v = static_cast<int>(rng() % 50);
        // The first node must be a root because there is no parent to draw from. After that about
        // one node in ten starts a new tree and the others hang under a random earlier node.
        all.push_back(all.empty() || rng() % 10 == 0 ? f.add_root(v) : f.add_child(all[rng() % all.size()], v));
    }
    f.sort_siblings_by_value(f.begin_children(-1), f.end_siblings(), true);
    int seen = 0;
    std::vector<int> lists{-1};
    // The list grows while it is walked, each node adding its own child list, so the loop uses an
    // index; an iterator would be invalidated by push_back.
    for (size_t k = 0; k < lists.size(); ++k) {
        const NODES l = raw_list(f, lists[k]);
        for (size_t i = 0; i + 1 < l.size(); ++i) EXPECT_LE(f.value(l[i]), f.value(l[i + 1]));
        for (int n : l) {
            EXPECT_EQ(f.get_parent(n), lists[k]);
            lists.push_back(n);
            ++seen;
        }
    }
    // Order checks alone would still pass if the sort dropped a node or a subtree, so the number
    // of nodes reached is checked too.
    EXPECT_EQ(seen, 200);
}

TEST(ZglForest, SortingPartOfAListKeepsTheRest) {
    FOREST f;
    const int p = f.add_root(0);
    const int a = f.add_child(p, 9);
    const int b = f.add_child(p, 3);
    const int c = f.add_child(p, 2);
    const int d = f.add_child(p, 1);
    const int e = f.add_child(p, 0);
    // The range is half-open: b, c and d with values 3, 2 and 1 are reversed, while e stays last
    // although its 0 is the smallest. The links to a and e outside the range must be joined to the
    // new ends d and b.
    f.sort_siblings_by_value({&f, b}, {&f, e}, false);
    EXPECT_EQ(raw_list(f, p), (NODES{a, d, c, b, e}));
    EXPECT_EQ(f.get_first_child(p), a);
    EXPECT_EQ(f.get_last_child(p), e);
}

// ---- forests of routing views ----

struct VIEW_DEVICE {
    DYGR_ROUTE_INFO info;
    std::vector<unsigned> gid;
    // Adds n elements that differ in one coordinate and records their gids by index. Edges are
    // left to the caller, who adds them and then calls finalize() before building a view.
    explicit VIEW_DEVICE(int n) {
        for (int i = 0; i < n; ++i) gid.push_back(info.add_element(DEV_ELEMENT_ROWCLK, i, 0, 0, 0));
    }
};

TEST(ZglForest, ForestOfARoutingViewKeepsRoutingIdsAndFreesTheRest) {
    // Routing: v(virtual) -> e0 -clock-> e1 -clock-> e2 -core-> e3 -core-> e4, e1 -clock-> sink,
    // e1 -clock-> e5; the register split above e2 must not matter.
    VIEW_DEVICE dev(6);
    auto& g = dev.gid;
    dev.info.add_edge(g[0], g[1], DYGR_ROUTE_INFO::REGULAR, DYGR_GRAPH_TYPE_CLOCK);
    dev.info.add_edge(g[1], g[2], DYGR_ROUTE_INFO::REGULAR, DYGR_GRAPH_TYPE_CLOCK);
    dev.info.add_edge(g[1], g[5], DYGR_ROUTE_INFO::REGULAR, DYGR_GRAPH_TYPE_CLOCK);
    dev.info.add_edge(g[2], g[3], DYGR_ROUTE_INFO::REGULAR, DYGR_GRAPH_TYPE_CORE);
    dev.info.add_edge(g[3], g[4], DYGR_ROUTE_INFO::REGULAR, DYGR_GRAPH_TYPE_CORE);
    dev.info.finalize();
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "view");
    const int v = m.insert_virtual_source();
    const int n0 = m.append_child(v, dygr_node_of_gid(g[0]));
    const int n1 = m.append_child(n0, dygr_node_of_gid(g[1]));
    const int n2 = m.append_child(n1, dygr_node_of_gid(g[2]));
    const int sink = m.insert_sink(n1, f.iterm(0), false);
    const int n5 = m.append_child(n1, dygr_node_of_gid(g[5]));
    const int n3 = m.append_child(n2, dygr_node_of_gid(g[3]));
    const int n4 = m.append_child(n3, dygr_node_of_gid(g[4]));
    // The split puts extra routing nodes between n1 and n2. The view has to look across them, so
    // n2 is still expected as a child of n1 in the clock forest.
    m.split_at(n2, f.iterm(1), f.oterm(1));
    const CDB_RE_ROUTING& r = f.routing;

    const FOREST clock = ZGL::make_forest(CDB_RE_ROUTING_GRAPH_VIEW(&r, &dev.info, DYGR_GRAPH_TYPE_CLOCK));
    // Forest slots carry the same numbers as the routing nodes, which is why nodes outside the
    // view remain as free slots and the sizes agree.
    ASSERT_EQ(clock.size(), r.get_node_count());
    // e2 touches a clock edge above and a core edge below, so it belongs to both views, while e3
    // and e4 touch core edges only. The virtual source and the sink are not device nodes and stay
    // out.
    const std::set<int> in_clock{n0, n1, n2, n5};
    int free_slots = 0;
    for (int i = 0; i < clock.size(); ++i) {
        EXPECT_EQ(clock.is_free(i), !in_clock.count(i)) << i;
        free_slots += clock.is_free(i);
    }
    EXPECT_EQ(clock.free_count, free_slots);
    int walked = 0;
    // Free slots are chained through next_sibling. Walking the chain shows that each slot marked
    // free can be found there, which the count in the header alone would not prove.
    for (int i = clock.free_head; i != -1; i = clock.nodes[i].next_sibling) ++walked;
    EXPECT_EQ(walked, free_slots);
    // The virtual source is not in the view, so its child n0 becomes the only root.
    EXPECT_EQ(clock.first_root, n0);
    EXPECT_EQ(clock.last_root, n0);
    EXPECT_EQ(clock.value(n1), static_cast<int>(dygr_node_of_gid(g[1])));
    // The sink added under n1 between these two children leaves no gap in the list.
    EXPECT_EQ(raw_list(clock, n1), (NODES{n2, n5}));
    EXPECT_EQ(clock.get_parent(n2), n1);
    EXPECT_EQ(clock.get_first_child(n2), -1);

    const FOREST core = ZGL::make_forest(CDB_RE_ROUTING_GRAPH_VIEW(&r, &dev.info, DYGR_GRAPH_TYPE_CORE));
    // The edge into n2 is a clock edge and is not accepted here, so n2 loses its parent and starts
    // the core forest.
    EXPECT_EQ(core.first_root, n2);
    EXPECT_EQ(core.last_root, n2);
    EXPECT_EQ(core.get_parent(n2), -1);
    EXPECT_EQ(raw_list(core, n2), (NODES{n3}));
    EXPECT_EQ(raw_list(core, n3), (NODES{n4}));
    EXPECT_TRUE(core.is_free(n0));
    EXPECT_TRUE(core.is_free(sink));
    (void)n4;
}

// Random routings, split at random points and with some nodes removed, against
// the forest a plain reading of the view rules gives on the unsplit reference:
// a device node is in the view when its parent edge or one of its child edges
// is accepted; its forest children are its accepted children in order; the
// roots are the view's nodes without an accepted parent edge, in pre-order.
TEST(ZglForest, ForestOfARandomRoutingViewMatchesThePlainRules) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        ROUTING_FIXTURE f;
        REFERENCE_FOREST ref;
        CDB_RE_ROUTING_MODIFIER m(f.routing, "view");
        build_random_forest(m, f, ref, rng, 30 + int(seed) * 4);
        // The splits are applied to the routing but not to the reference, so a forest that let a
        // split show would differ from the expected one.
        for (int k = 0; k < 8; ++k) random_split(m, f, rng);
        for (int k = 0; k < 4; ++k) {  // free slots among the nodes
            const NODES all = ref.all();
            const int n = all[rng() % all.size()];
            // Only nodes without children are removed; this keeps the routing and the reference in
            // step without having to reattach subtrees. A draw that hits an inner node is skipped,
            // so fewer than four may go.
            if (!ref.list_of(n).empty()) continue;
            m.erase(n);
            ref.remove(n);
        }
        const CDB_RE_ROUTING& r = f.routing;
        ASSERT_EQ(r.check_invariants(), "");
        const unsigned salt = rng();
        // The verdict depends only on the two entries and the captured salt, about six in ten
        // being accepted. It must be repeatable, because the view and the expected result ask
        // about the same edge separately.
        const auto edge_test = [salt](int from, int to) {
            return ((unsigned(from) * 2654435761u) ^ (unsigned(to) * 40503u) ^ salt) % 10 < 6;
        };
        const auto element = [&](int n) { return CDB_RE_ROUTING::is_routing_element(r.get_entry(n)); };
        const auto accepted = [&](int p, int c) {
            // The test for -1 comes first because a root has no parent entry to look up, and the
            // edge test is asked only about two routing elements.
            return p != -1 && element(p) && element(c) && edge_test(r.get_entry(p), r.get_entry(c));
        };
        std::map<int, NODES> kids;
        std::set<int> in_view;
        NODES roots;
        // Visiting the reference in pre-order puts the roots in the order in which the forest has
        // to list them.
        for (int n : ref.preorder()) {
            for (int c : ref.list_of(n))
                if (accepted(n, c)) kids[n].push_back(c);
            const bool parent_edge = accepted(ref.parent.at(n), n);
            // An element whose parent edge and child edges are all refused is in no tree of the
            // view, so it has to be a free slot and not a root standing alone.
            if (element(n) && (parent_edge || !kids[n].empty())) {
                in_view.insert(n);
                if (!parent_edge) roots.push_back(n);
            }
        }
        const FOREST forest(CDB_RE_ROUTING_ELEMENT_VIEW<decltype(edge_test)>(&r, edge_test));
        ASSERT_EQ(forest.size(), r.get_node_count());
        EXPECT_EQ(forest.free_count, forest.size() - int(in_view.size()));
        EXPECT_EQ(raw_list(forest, -1), roots);
        EXPECT_EQ(forest.last_root, roots.empty() ? -1 : roots.back());
        // raw_list reads forward links only, so this helper checks the backward links of the same
        // lists.
        const auto expect_back_links = [&](const NODES& list) {
            for (size_t k = 0; k < list.size(); ++k)
                EXPECT_EQ(forest.get_prev_sibling(list[k]), k == 0 ? -1 : list[k - 1]) << "node " << list[k];
        };
        expect_back_links(roots);
        for (const auto& [n, list] : kids) expect_back_links(list);
        for (int i = 0; i < forest.size(); ++i) {
            // Slots of split nodes and of erased nodes are missing from in_view and must therefore
            // be free as well.
            ASSERT_EQ(forest.is_free(i), !in_view.count(i)) << "slot " << i;
            if (forest.is_free(i)) continue;
            // The forest stores the routing entry with bit 31 cleared, so both sides of a split
            // compare equal to the plain element number.
            EXPECT_EQ(forest.value(i), r.get_entry(i) & 0x7fffffff) << "slot " << i;
            EXPECT_EQ(raw_list(forest, i), kids[i]) << "slot " << i;
            EXPECT_EQ(forest.get_last_child(i), kids[i].empty() ? -1 : kids[i].back()) << "slot " << i;
            // Only slots in the view get this far and those came from the reference, so at() finds
            // an entry.
            const int p = ref.parent.at(i);
            EXPECT_EQ(forest.get_parent(i), accepted(p, i) ? p : -1) << "slot " << i;
        }
        int walked = 0;
        // The bound on walked ends the loop if the free list has a cycle; the count below then
        // fails and the test does not hang.
        for (int i = forest.free_head; i != -1 && walked <= forest.size(); i = forest.nodes[i].next_sibling) {
            EXPECT_TRUE(forest.is_free(i)) << i;
            ++walked;
        }
        EXPECT_EQ(walked, forest.free_count);
    }
}

// ---- the searches ----

// A route graph from an edge list; node i has element kind kinds[i].
struct SEARCH_DEVICE {
    DYGR_ROUTE_INFO info;
    // Edges name nodes by position in kinds, so elements must be added in that order, edges after
    // them, and finalize() last.
    SEARCH_DEVICE(const std::vector<DEV_ELEMENT_ENUM>& kinds, const std::vector<std::pair<int, int>>& edges) {
        // Splitting the index keeps coordinates distinct beyond 4000 elements: index 4001 becomes
        // (1, 1).
        for (size_t i = 0; i < kinds.size(); ++i) info.add_element(kinds[i], int(i % 4000), int(i / 4000), 0, 0);
        for (auto [a, b] : edges) info.add_edge(dygr_gid_of_node(a), dygr_gid_of_node(b));
        info.finalize();
    }
    DYGR_ROUTE_GRAPH graph() const { return info.get_route_graph(); }
};

// The bounded search as a literal reference: breadth-first by levels, a node
// entered once (the start only when reached again), at most five levels.
NODES reference_bounded(const SEARCH_DEVICE& d, int s, bool filtered) {
    // The start is deliberately not entered here. In the cycle 0, 1, 2, 0 it is therefore found
    // once more and listed a second time, after which its entry stops further visits.
    std::map<int, int> pred;
    NODES all{s}, frontier{s};
    for (int level = 0; level < 5; ++level) {
        NODES next;
        for (int u : frontier) {
            const DYGR_ROUTE_GRAPH g = d.graph();
            for (auto it = g.begin_fanouts(dygr_gid_of_node(u)); !(it == g.end_fanouts(dygr_gid_of_node(u))); ++it) {
                const int v = int(dygr_node_of_gid((*it).to));
                // The filter looks at the target of an edge only, so a start of the refused kind
                // is still listed and expanded.
                if (filtered && d.info.get_dygr_route_element(dygr_gid_of_node(v))->get_element_enum() == DEV_ELEMENT_CROSS_REGION_CLK)
                    continue;
                // The first node to reach v stays its predecessor; later arrivals neither replace
                // it nor list v again.
                if (pred.count(v)) continue;
                pred[v] = u;
                all.push_back(v);
                next.push_back(v);
            }
        }
        frontier = next;
    }
    return all;
}

// P is an element both searches pass through, X is refused by the filtered forward search, and T
// ends the backward search.
constexpr DEV_ELEMENT_ENUM P = DEV_ELEMENT_ROWCLK;
constexpr DEV_ELEMENT_ENUM X = DEV_ELEMENT_CROSS_REGION_CLK;
constexpr DEV_ELEMENT_ENUM T = DEV_ELEMENT_ROWCLK_TAPOFF;

TEST(ZglBoundedBfs, Table) {
    struct CASE {
        const char* name;
        std::vector<DEV_ELEMENT_ENUM> kinds;
        std::vector<std::pair<int, int>> edges;
        int start;
        NODES plain, filtered;
    };
    // In the five-level row node 6 is six steps away and must be missing. In the row with
    // distances 2 and 4, node 2 is reached through 1 before the longer way round through 3, 4 and
    // 5 arrives. Refusing a node also hides what lies only behind it: without node 1, node 2
    // disappears too.
    const CASE cases[] = {
        {"no fanouts", {P, P}, {{1, 0}}, 0, {0}, {0}},
        {"five levels and no more", {P, P, P, P, P, P, P}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}, 0,
         {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
        {"diamond listed once", {P, P, P, P}, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, 0, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"distances 2 and 4 keep the first", {P, P, P, P, P, P}, {{0, 1}, {1, 2}, {0, 3}, {3, 4}, {4, 5}, {5, 2}}, 0,
         {0, 1, 3, 2, 4, 5}, {0, 1, 3, 2, 4, 5}},
        {"cycle of three lists the start twice", {P, P, P}, {{0, 1}, {1, 2}, {2, 0}}, 0, {0, 1, 2, 0}, {0, 1, 2, 0}},
        {"a cross-region clock element is never entered", {P, X, P, P}, {{0, 1}, {1, 2}, {0, 3}}, 0, {0, 1, 3, 2},
         {0, 3}},
        {"a cross-region clock start is still the start", {X, P, X}, {{0, 1}, {0, 2}}, 0, {0, 1, 2}, {0, 1}},
    };
    for (const CASE& k : cases) {
        SEARCH_DEVICE d(k.kinds, k.edges);
        ZGL::BOUNDED_BFS<DYGR_ROUTE_GRAPH> plain(d.graph());
        ZGL::BOUNDED_BFS<ZGL::FILTERED_GRAPH<DYGR_ROUTE_GRAPH>> filtered(ZGL::FILTERED_GRAPH<DYGR_ROUTE_GRAPH>(d.graph()));
        EXPECT_EQ(plain.search(k.start), k.plain) << k.name;
        EXPECT_EQ(filtered.search(k.start), k.filtered) << k.name;
        // The id bound is the number of nodes in the graph, not the number the search happened to
        // reach.
        EXPECT_EQ(plain.get_predecessors().get_id_bound(), int(k.kinds.size())) << k.name;
    }
}

TEST(ZglBoundedBfs, PredecessorIsTheFirstNodeThatReached) {
    SEARCH_DEVICE d({P, P, P, P, P, P}, {{0, 1}, {1, 2}, {0, 3}, {3, 4}, {4, 5}, {5, 2}});
    ZGL::BOUNDED_BFS<DYGR_ROUTE_GRAPH> bfs(d.graph());
    bfs.search(0);
    // Node 2 can be reached from 1 after two steps and from 5 after four; the shorter arrival is
    // recorded.
    EXPECT_EQ(bfs.get_predecessors().at(2), 1);
    EXPECT_EQ(bfs.get_predecessors().at(5), 4);
    // The start has no predecessor unless a cycle leads back to it, so a trace back along
    // predecessors stops there.
    EXPECT_FALSE(bfs.get_predecessors().holds(0));
}

TEST(ZglBoundedBfs, RandomGraphsMatchTheReferenceAndReuseEqualsFresh) {
    for (DYGR::MODE mode : {DYGR::NORMAL, DYGR::UDM}) {
        // The mode is shared by the whole process. It is set before the device is built, so that
        // building and searching see the same one, and is put back after the loops.
        DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(mode);
        for (unsigned seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " mode " + std::to_string(mode));
            std::mt19937 rng(seed);
            const int n = 10 + int(rng() % 60);
            std::vector<DEV_ELEMENT_ENUM> kinds;
            for (int i = 0; i < n; ++i) kinds.push_back(rng() % 5 == 0 ? X : P);
            // The set drops duplicate edges, while self-loops remain possible.
            std::set<std::pair<int, int>> edges;
            for (int e = 0; e < n * 2; ++e) edges.insert({int(rng() % n), int(rng() % n)});
            SEARCH_DEVICE d(kinds, {edges.begin(), edges.end()});
            // This object serves 15 searches in a row, so predecessors left over from an earlier
            // start would make its answer differ from that of a fresh one.
            ZGL::BOUNDED_BFS<DYGR_ROUTE_GRAPH> reused(d.graph());
            ZGL::BOUNDED_BFS<ZGL::FILTERED_GRAPH<DYGR_ROUTE_GRAPH>> reused_filtered(ZGL::FILTERED_GRAPH<DYGR_ROUTE_GRAPH>(d.graph()));
            for (int k = 0; k < 15; ++k) {
                const int s = int(rng() % n);
                ZGL::BOUNDED_BFS<DYGR_ROUTE_GRAPH> fresh(d.graph());
                const NODES want = reference_bounded(d, s, false);
                EXPECT_EQ(fresh.search(s), want) << "start " << s;
                EXPECT_EQ(reused.search(s), want) << "start " << s;
                EXPECT_EQ(reused_filtered.search(s), reference_bounded(d, s, true)) << "start " << s;
            }
        }
    }
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::NORMAL);
}

TEST(ZglBoundedIdMap, BoundPrunesAndClearStartsOver) {
    ZGL::BOUNDED_ID_MAP<int> map;
    map.set_id_bound(100);
    for (int i = 0; i < 100; i += 10) map.set(i, i + 1);
    // A stored -1 is an entry without a predecessor: holds() sees it, but reached() does not count
    // it.
    map.set(55, -1);
    EXPECT_TRUE(map.holds(55));
    EXPECT_FALSE(map.reached(55));
    EXPECT_TRUE(map.reached(50));
    // Lowering the bound removes the entries at or above it: of 0, 10, ..., 90 and 55 only 0, 10,
    // 20 and 30 stay.
    map.set_id_bound(40);
    EXPECT_EQ(map.size(), 4u);
    EXPECT_FALSE(map.holds(50));
    EXPECT_TRUE(map.holds(30));
    map.set(70, 1);  // the bound does not refuse insertion
    EXPECT_TRUE(map.reached(70));
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    // clear() goes back to a new map's state, bound included, and gives up the node pool. The
    // insertion that follows shows that the map can be used again without setting a bound first.
    EXPECT_EQ(map.get_id_bound(), 0);
    EXPECT_EQ(map.m_map.bucket_count(), ztl_hash_lite_get_next_prime(60));
    EXPECT_EQ(map.m_map.pool(), nullptr);
    map.set(3, 4);
    EXPECT_EQ(map.at(3), 4);
}

// The backward search as a literal reference.
NODES reference_backward(const SEARCH_DEVICE& d, const NODES& starts) {
    std::map<int, int> pred;
    std::deque<int> queue;
    const DYGR_ROUTE_GRAPH g = d.graph();
    // Records each new fanin with the node it was reached from and queues it. Starts are passed in
    // directly without being recorded, so a start is tested as a tap-off only if a cycle brings it
    // back.
    auto expand = [&](int u) {
        for (auto it = g.begin_fanins(dygr_gid_of_node(u)); !(it == g.end_fanins(dygr_gid_of_node(u))); ++it) {
            const int v = int(dygr_node_of_gid((*it).from));
            if (pred.count(v)) continue;
            pred[v] = u;
            queue.push_back(v);
        }
    };
    for (int s : starts) expand(s);
    // The kind is tested when a node reaches the front, not when it is queued, and the match stays
    // at the front for the lines below to read.
    while (!queue.empty() && d.info.get_dygr_route_element(dygr_gid_of_node(queue.front()))->get_element_enum() != T) {
        const int u = queue.front();
        queue.pop_front();
        expand(u);
    }
    if (queue.empty()) return {};
    const int f = queue.front();
    // A start reached again round a cycle has a predecessor that would carry the trace past it.
    // Erasing it makes the path end at the first start it meets; the found node keeps its own
    // entry, or a path from a start back to itself would be lost.
    for (int s : starts)
        if (s != f) pred.erase(s);
    NODES out{f};
    for (int cur = f; pred.count(cur);) {
        cur = pred[cur];
        out.push_back(cur);
        // When the found node is itself a start, the trace comes back to it, as in 0, 1, 0.
        // Without this break it would go round the cycle forever.
        if (cur == f) break;
    }
    return out;
}

TEST(ZglBackwardBfs, Table) {
    struct CASE {
        const char* name;
        std::vector<DEV_ELEMENT_ENUM> kinds;
        std::vector<std::pair<int, int>> edges;  // (from, to): a fanin of `to`
        NODES starts;
        NODES path;
    };
    // In the row with two starts node 0 has no fanins, so the path 3, 2, 1 ends at start 1. In the
    // nearest row tap-off 3 is one step away and 2 is two steps away, so 3 wins.
    const CASE cases[] = {
        {"chain to a tap-off", {P, P, P, T}, {{3, 2}, {2, 1}, {1, 0}}, {0}, {3, 2, 1, 0}},
        {"the nearest in fanin steps", {P, P, T, T}, {{3, 0}, {1, 0}, {2, 1}}, {0}, {3, 0}},
        {"a start that is a rowclock tap-off is not tested", {T, P, T}, {{1, 0}, {2, 1}}, {0}, {2, 1, 0}},
        {"two starts: the path ends at the start that reached it", {P, P, P, T}, {{2, 1}, {3, 2}}, {0, 1}, {3, 2, 1}},
        {"no tap-off: no path", {P, P, P}, {{1, 0}, {2, 1}}, {0}, {}},
        {"a cycle without tap-off ends", {P, P, P}, {{1, 0}, {2, 1}, {0, 2}}, {0}, {}},
        {"a start reached again round a cycle", {T, P}, {{1, 0}, {0, 1}}, {0}, {0, 1, 0}},
        {"no fanins", {P}, {}, {0}, {}},
    };
    for (const CASE& k : cases) {
        SEARCH_DEVICE d(k.kinds, k.edges);
        ZGL::BACKWARD_BFS<DYGR_ROUTE_GRAPH> bfs(d.graph());
        // The leading -7 must survive, also in the rows without a path, where nothing may be
        // appended.
        NODES out{-7};  // the path is appended
        bfs.search_path(k.starts, &d.info, out);
        NODES want{-7};
        want.insert(want.end(), k.path.begin(), k.path.end());
        EXPECT_EQ(out, want) << k.name;
        // The reference is held to the same hand-written paths, which gives the random comparison
        // below a checked yardstick.
        EXPECT_EQ(reference_backward(d, k.starts), k.path) << k.name;
    }
}

TEST(ZglBackwardBfs, RandomGraphsMatchTheReferenceAndReuseEqualsFresh) {
    for (DYGR::MODE mode : {DYGR::NORMAL, DYGR::UDM}) {
        DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(mode);
        for (unsigned seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " mode " + std::to_string(mode));
            std::mt19937 rng(seed);
            const int n = 10 + int(rng() % 80);
            std::vector<DEV_ELEMENT_ENUM> kinds;
            // About one node in twelve is a tap-off, so the graphs can yield long paths as well as
            // searches that find nothing.
            for (int i = 0; i < n; ++i) kinds.push_back(rng() % 12 == 0 ? T : P);
            std::set<std::pair<int, int>> edges;
            for (int e = 0; e < n * 2; ++e) edges.insert({int(rng() % n), int(rng() % n)});
            SEARCH_DEVICE d(kinds, {edges.begin(), edges.end()});
            ZGL::BACKWARD_BFS<DYGR_ROUTE_GRAPH> reused(d.graph());
            for (int k = 0; k < 15; ++k) {
                NODES starts{int(rng() % n)};
                // The second start may be the same node as the first, so repeated starts can occur
                // too.
                if (rng() % 3 == 0) starts.push_back(int(rng() % n));
                ZGL::BACKWARD_BFS<DYGR_ROUTE_GRAPH> fresh(d.graph());
                NODES a, b;
                fresh.search_path(starts, &d.info, a);
                // The starts are the same as for the fresh object, but this one still carries
                // whatever its earlier searches left, including those that stopped with nodes in
                // the queue.
                reused.search_path(starts, &d.info, b);
                const NODES want = reference_backward(d, starts);
                EXPECT_EQ(a, want);
                EXPECT_EQ(b, want);
                // A path leads from the tap-off along fanout edges to a start.
                for (size_t i = 0; i + 1 < a.size(); ++i)
                    EXPECT_NE(d.info.get_top_level_graph_from_edge(dygr_gid_of_node(a[i]), dygr_gid_of_node(a[i + 1]), 0),
                              DYGR_GRAPH_TYPE_ALL);
            }
        }
    }
    // Later tests in the same process get the normal mode again.
    DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::set_mode(DYGR::NORMAL);
}

}  // namespace

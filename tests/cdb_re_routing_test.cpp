// Routing-database navigation: neighbours through connection pairs, every
// iterator, tree queries, terminal lookups, copies and the record's invariants.
// The strongest check builds random forests, splits them at random points into
// connection pairs, and compares every walk with the same forest unsplit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "cdb_network.h"
#include "cdb_re_routing_modifier.h"
#include "lchip_routing_dump.h"
#include "cdb_re_routing_test_support.h"
#include "read_file.h"
#include "ztl_small_vector_sys.h"

namespace {

// ---- directed cases ----

TEST(CdbReRouting, PreorderAndPostorderOfOneRootWithTwoLeaves) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int root = m.insert_source(f.oterm(0));
    const int a = m.insert_sink(root, f.iterm(0), false);
    const int b = m.insert_sink(root, f.iterm(1), false);
    EXPECT_EQ(preorder_of(f.routing), (NODES{root, a, b}));
    // The walk starts at the given node, not at the first one in postorder. From a it goes to the
    // sibling b, then to the parent, and ends with -1.
    auto post = f.routing.postorder_at(a);
    EXPECT_EQ(*++post, b);
    EXPECT_EQ(*++post, root);
    EXPECT_EQ(*++post, -1);
    EXPECT_EQ(f.routing.check_invariants(), "");
}

TEST(CdbReRouting, ConnectionPairIsSeenThrough) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int src = m.insert_source(f.oterm(0));
    const int wire = m.append_child(src, 17);
    const int reg_site = m.append_child(wire, 18);
    const int lab = m.append_child(reg_site, 19);
    const int sink = m.insert_sink(lab, f.iterm(0), false);
    // Cuts the chain above reg_site: the wire ends in a connection leaf that carries the input
    // term, and reg_site starts a new stored tree below a connection root that carries the output
    // term.
    m.split_at(reg_site, f.iterm(1), f.oterm(1));
    ASSERT_EQ(f.routing.check_invariants(), "");

    // The raw first child of the wire is now the connection leaf.
    const int leaf = f.routing.raw_first_child(wire);
    ASSERT_TRUE(f.routing.is_connection(leaf));
    // The two halves name each other, so going to the partner twice leads back to the start.
    const int root = f.routing.get_paired_node(leaf);
    EXPECT_EQ(f.routing.raw_parent(reg_site), root);
    EXPECT_EQ(f.routing.get_paired_node(root), leaf);

    // The raw calls above give the stored links, which stop at the pair. From here on the plain
    // calls have to step across it in both directions.
    EXPECT_EQ(f.routing.get_first_child(wire), reg_site);
    EXPECT_EQ(f.routing.get_parent(reg_site), wire);
    EXPECT_EQ(preorder_of(f.routing), (NODES{src, wire, reg_site, lab, sink}));
    // Four steps: src, wire, reg_site, lab, sink. The two connection nodes add no level.
    EXPECT_EQ(f.routing.get_depth(sink), 4);
    EXPECT_EQ(lchip_get_routing_root(f.routing, sink), src);
    // A routing element is stored with the top bit set, so 17 reads back as 0x80000011.
    EXPECT_EQ(static_cast<unsigned>(f.routing.get_entry(wire)), 17u | 0x80000000u);

    // The oterm of the split output is a connection root: the lookup refuses it.
    EXPECT_EQ(f.routing.get_oterm_node(f.oterm(1)), -1);
    EXPECT_TRUE(f.routing.lookup_iterm_nodes(f.iterm(1)).empty());
    // The two lookups differ on purpose: lookup_iterm_nodes leaves out connection leaves, while
    // get_iterm_nodes lists them too.
    EXPECT_EQ(f.routing.get_iterm_nodes(f.iterm(1)).size(), 1u);
    EXPECT_EQ(f.routing.get_oterm_node(f.oterm(0)), src);
    EXPECT_EQ(f.routing.get_iterm_node(f.iterm(0)), sink);

    // Names the terms that were given to split_at, since the pair is found by them.
    m.merge_at_routing_register(f.iterm(1), f.oterm(1));
    ASSERT_EQ(f.routing.check_invariants(), "");
    // The stored link now leads straight to reg_site, so the pair is really gone and not merely
    // skipped.
    EXPECT_EQ(f.routing.raw_first_child(wire), reg_site);
    EXPECT_EQ(preorder_of(f.routing), (NODES{src, wire, reg_site, lab, sink}));
    EXPECT_TRUE(f.routing.get_iterm_nodes(f.iterm(1)).empty());
}

TEST(CdbReRouting, FirstRootThatIsAConnectionIsPassedOver) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int a = m.insert_virtual_source();
    const int b = m.append_child(a, 5);
    const int c = m.append_child(b, 6);
    m.split_at(c, f.iterm(0), f.oterm(0));
    const int other = m.insert_virtual_source();
    // Erase the first root's chain above the split: the connection root comes first.
    CDB_RE_ROUTING& r = f.routing;
    const int croot = r.raw_parent(c);
    ASSERT_TRUE(r.is_connection(croot));
    // Move the connection root to the front of the root list.
    r.m_forest.unlink(croot);
    // Relinks the connection root by hand as the first of the roots. A parent of -1 stands for the
    // root level.
    r.m_forest.link_before(-1, r.m_forest.first_root, croot);
    EXPECT_EQ(r.m_forest.first_root, croot);
    // What hangs below a connection root is reached through its leaf in the tree above. A walk
    // that began at this root would visit c twice, so it has to begin at a.
    EXPECT_EQ(r.begin_preorder().node, a);
    EXPECT_EQ(preorder_of(r), (NODES{a, b, c, other}));
    // The order of the roots is not part of the invariants, so a connection root may come first.
    EXPECT_EQ(r.check_invariants(), "");
}

TEST(CdbReRouting, OverflowOffsetWithoutMapEntryThrowsKeyNotFound) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int a = m.insert_virtual_source();
    const int b = m.append_child(a, 5);
    const int c = m.append_child(b, 6);
    m.split_at(c, f.iterm(0), f.oterm(0));
    const int leaf = f.routing.raw_first_child(b);
    // This offset value says that the distance is kept in the overflow map. The partners are close
    // together, so no such entry was made and the lookup has to fail.
    f.routing.port_info[f.routing.get_entry(leaf)].pair_offset = CDB_RE_PAIR_OFFSET_IN_OVERFLOW_MAP;
    // Written out in place of EXPECT_THROW because the message text is checked as well.
    try {
        f.routing.get_paired_node(leaf);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Key not found");
    }
}

TEST(CdbReRouting, DistantPartnersGoThroughTheOverflowMap) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int a = m.insert_virtual_source();
    const int b = m.append_child(a, 5);
    const int c = m.append_child(b, 6);
    // Takes a low slot before the vector grows, to be freed again just before the split.
    const int spare = m.insert_virtual_sink(a);
    // pair_offset is a 16-bit signed value that reaches 32767 at most. With 40000 nodes between
    // the low slot and the end of the vector, the distance no longer fits.
    for (int i = 0; i < 40000; ++i) m.insert_virtual_source();
    // The leaf reuses the low free slot, the root grows the vector: far apart.
    m.erase(spare);
    m.split_at(c, f.iterm(0), f.oterm(0));
    const int leaf = f.routing.raw_first_child(b);
    EXPECT_EQ(f.routing.port_info[f.routing.get_entry(leaf)].pair_offset, CDB_RE_PAIR_OFFSET_IN_OVERFLOW_MAP);
    // One entry for each half, so that the partner can be found from either side.
    EXPECT_EQ(f.routing.m_pair_overflow.size(), 2u);
    EXPECT_EQ(f.routing.get_first_child(b), c);
    EXPECT_EQ(f.routing.check_invariants(), "");
}

// A record that breaks the pair rules is an internal error, never a read out of range.
TEST(CdbReRouting, BrokenPairsAreInternalErrors) {
    // One way to break a pair. damage writes into the record directly, past the modifier, and walk
    // is a navigation call that has to notice it. The node b given to walk is the parent of the
    // connection leaf.
    struct CASE {
        const char* name;
        std::function<void(CDB_RE_ROUTING&, int leaf, int root)> damage;
        std::function<void(const CDB_RE_ROUTING&, int b)> walk;
    };
    // Each case breaks one rule: the offset leads to a valid index, the connection root has a
    // child, a connection node holds a port id, its partner is a connection node and is marked as
    // one, and no connection sits directly below another. The offset 30000 is far outside a vector
    // of a few nodes.
    const CASE cases[] = {
        {"partner out of range",
         [](CDB_RE_ROUTING& r, int leaf, int) { r.port_info[r.get_entry(leaf)].pair_offset = 30000; },
         [](const CDB_RE_ROUTING& r, int b) { r.get_first_child(b); }},
        {"empty connection root",
         [](CDB_RE_ROUTING& r, int, int root) {
             const int c = r.raw_first_child(root);
             // The child becomes a root of its own and stays properly linked, which leaves the
             // emptied connection root as the only damage.
             r.m_forest.unlink(c);
             r.m_forest.link_before(-1, -1, c);
         },
         [](const CDB_RE_ROUTING& r, int b) { r.get_first_child(b); }},
        {"port id of a device node",
         [](CDB_RE_ROUTING& r, int leaf, int) { r.m_forest.nodes[leaf].value = static_cast<int>(0x80000005u); },
         [](const CDB_RE_ROUTING& r, int b) { r.get_last_child(b); }},
        {"partner is a device node",
         [](CDB_RE_ROUTING& r, int leaf, int root) {
             CDB_RE_ROUTING_MODIFIER edit(r, "damage");
             const int device = edit.append_child(r.raw_first_child(root), 9);  // after the pair in index order
             // The marks may be shorter than the node vector, so they are extended to cover the
             // new node before it is marked. With the mark set, only the node's own entry shows
             // that it is no connection.
             r.m_connection_marks.resize(device + 1, false);
             r.m_connection_marks[device] = true;
             // An offset is the partner's index minus the node's own.
             r.port_info[r.get_entry(leaf)].pair_offset = static_cast<int16_t>(device - leaf);
         },
         [](const CDB_RE_ROUTING& r, int b) { r.get_first_child(b); }},
        {"partner not marked",
         [](CDB_RE_ROUTING& r, int, int root) { r.m_connection_marks[root] = false; },
         [](const CDB_RE_ROUTING& r, int b) { r.get_first_child(b); }},
        {"connection under a connection root, seen from above",
         [](CDB_RE_ROUTING& r, int, int root) { r.m_connection_marks[r.raw_first_child(root)] = true; },
         [](const CDB_RE_ROUTING& r, int b) { r.get_first_child(b); }},
        {"connection under a connection root, seen from below",
         [](CDB_RE_ROUTING& r, int leaf, int) { r.m_connection_marks[r.raw_parent(leaf)] = true; },
         [](const CDB_RE_ROUTING& r, int b) { r.get_parent(r.get_first_child(b)); }},
    };
    // The damage stays in the record, so each case needs a routing of its own.
    for (const CASE& c : cases) {
        ROUTING_FIXTURE f;
        CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
        const int a = m.insert_virtual_source();
        const int b = m.append_child(a, 5);
        const int x = m.append_child(b, 6);
        m.split_at(x, f.iterm(0), f.oterm(0));
        const int leaf = f.routing.raw_first_child(b);
        const int root = f.routing.raw_parent(x);
        c.damage(f.routing, leaf, root);
        // The invariant check and the navigation call have to find the damage independently: the
        // first reports it as text, the second throws.
        EXPECT_NE(f.routing.check_invariants(), "") << c.name;
        EXPECT_THROW(c.walk(f.routing, b), MSG_INTERNAL_ERROR_EXCEPTION) << c.name;
    }
}

TEST(CdbReRouting, UnknownNodeIdsAreInternalErrors) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_virtual_source();
    const int n = f.routing.get_node_count();
    // -1 is what navigation returns for no node, so passing such a result on unchecked must be
    // caught. n is the first id past the end.
    for (int bad : {-1, -5, n, n + 100}) {
        EXPECT_THROW(f.routing.get_parent(bad), MSG_INTERNAL_ERROR_EXCEPTION) << bad;
        EXPECT_THROW(f.routing.get_first_child(bad), MSG_INTERNAL_ERROR_EXCEPTION) << bad;
        EXPECT_THROW(f.routing.get_next_sibling(bad), MSG_INTERNAL_ERROR_EXCEPTION) << bad;
        EXPECT_THROW(f.routing.get_depth(bad), MSG_INTERNAL_ERROR_EXCEPTION) << bad;
        // One valid and one bad node, so the second argument has to be checked as well.
        EXPECT_THROW(f.routing.get_common_ancestor(s, bad), MSG_INTERNAL_ERROR_EXCEPTION) << bad;
        EXPECT_THROW(lchip_get_routing_root(f.routing, bad), MSG_INTERNAL_ERROR_EXCEPTION) << bad;
        EXPECT_THROW(f.routing.begin_leaves(bad), MSG_INTERNAL_ERROR_EXCEPTION) << bad;
        EXPECT_THROW(f.routing.get_node(bad), MSG_INTERNAL_ERROR_EXCEPTION) << bad;
    }
}

TEST(CdbReRouting, CommonAncestorDepthAndRoot) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int r1 = m.insert_virtual_source();
    const int a = m.append_child(r1, 1);
    const int b = m.append_child(a, 2);
    const int c = m.append_child(a, 3);
    const int r2 = m.insert_virtual_source();
    const int d = m.append_child(r2, 4);
    struct CASE {
        int x, y, expected;
    };
    // The trees are r1, a, {b, c} and r2, d. Siblings meet in their parent, a node counts as its
    // own ancestor, so a and b give a in either order, and nodes of different trees give -1.
    const CASE cases[] = {{b, c, a}, {a, b, a}, {b, a, a}, {b, b, b}, {b, d, -1}, {r1, r2, -1}, {c, r1, r1}};
    for (const CASE& k : cases) EXPECT_EQ(f.routing.get_common_ancestor(k.x, k.y), k.expected) << k.x << "," << k.y;
    EXPECT_EQ(f.routing.get_depth(r1), 0);
    EXPECT_EQ(f.routing.get_depth(c), 2);
    EXPECT_EQ(lchip_get_routing_root(f.routing, c), r1);
    EXPECT_EQ(lchip_get_routing_root(f.routing, r2), r2);
}

TEST(CdbReRouting, TerminalLookupsNeedTheNetlist) {
    ROUTING_FIXTURE f;
    {
        // Scoped so that the transaction has ended before the netlist is taken away.
        CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
        m.insert_source(f.oterm(0));
    }
    f.routing.attach_atom_netlist(nullptr);
    EXPECT_THROW(f.routing.get_oterm_node(f.oterm(0)), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(f.routing.get_iterm_node(f.iterm(0)), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(f.routing.get_iterm_nodes(f.iterm(0)), MSG_INTERNAL_ERROR_EXCEPTION);
    // The netlist is checked before the term: without one even a null term is an error, while with
    // one a null term simply has no node.
    EXPECT_THROW(f.routing.get_iterm_node(nullptr), MSG_INTERNAL_ERROR_EXCEPTION);
    try {
        f.routing.get_oterm_node(f.oterm(0));
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        // The exception carries the text of the failed condition and a path, and both are compared
        // literally. Rewording the check in the code therefore breaks this test.
        EXPECT_EQ(e.condition, "m_atom_netlist");
        EXPECT_EQ(e.path, "h/cdb_re_routing_sys");
    }
}

TEST(CdbReRouting, OtermNodeOfAnotherLogicalPortIsNone) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_source(f.oterm(0));
    const int k = m.insert_sink(s, f.iterm(0), false);
    EXPECT_EQ(f.routing.get_oterm_node(f.oterm(0)), s);
    // The term map still names s, but the port record behind it now gives a different logical
    // port. The lookup compares the two and answers -1 rather than a node of another port.
    f.routing.port_info[f.routing.get_entry(s)].logical_port = f.oterm(1)->get_logical_port();
    EXPECT_EQ(f.routing.get_oterm_node(f.oterm(0)), -1);
    f.routing.port_info[f.routing.get_entry(k)].logical_port = f.iterm(1)->get_logical_port();
    EXPECT_EQ(f.routing.get_iterm_node(f.iterm(0)), -1);
    // The list lookup does not make that comparison, so the sink is still in it.
    EXPECT_EQ(f.routing.get_iterm_nodes(f.iterm(0)).size(), 1u);
    // A null term has no routing; nothing reads through it.
    EXPECT_EQ(f.routing.get_oterm_node(nullptr), -1);
    EXPECT_EQ(f.routing.get_iterm_node(nullptr), -1);
    EXPECT_TRUE(f.routing.lookup_iterm_nodes(nullptr).empty());
    EXPECT_TRUE(f.routing.get_iterm_nodes(nullptr).empty());
}

TEST(CdbReRouting, NodeHandleTerminals) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_source(f.oterm(0));
    const int k = m.insert_sink(s, f.iterm(0), false);
    const int w = m.append_child(s, 9);
    EXPECT_EQ(f.routing.get_node(s).get_oterm(), f.oterm(0));
    EXPECT_EQ(f.routing.get_node(k).get_iterm(), f.iterm(0));
    // A wire is a routing element, and a node that stands for a terminal is not.
    EXPECT_TRUE(f.routing.get_node(w).is_routing_element());
    EXPECT_FALSE(f.routing.get_node(s).is_routing_element());
    // A wrong use of a node handle, with the exact condition text that its error has to report.
    struct CASE {
        std::function<void()> call;
        const char* condition;
    };
    // A handle knows whether its port is an input or an output and refuses the other question. In
    // the last case the node is a wire: its entry has the top bit set, so as a port id it is
    // negative and fails the range check.
    const CASE cases[] = {
        {[&] { f.routing.get_node(s).get_iterm(); }, "port_info[port_id].is_input_atom_port()"},
        {[&] { f.routing.get_node(k).get_oterm(); }, "port_info[port_id].is_output_atom_port()"},
        {[&] { f.routing.get_node(w).get_oterm(); }, "port_id >= 0 && static_cast<size_t>(port_id) < port_info.size()"},
    };
    for (const CASE& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.condition;
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.condition, c.condition);
            EXPECT_EQ(e.path, "h/cdb_re_routing_detail_sys");
        }
    }
    // ports and port_info run in parallel, one entry each per port. With one of them shortened,
    // the size check has to fail before anything is read.
    f.routing.ports.pop_back();
    try {
        f.routing.get_node(s).get_oterm();
        ADD_FAILURE();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "ports.size() == port_info.size()");
    }
}

TEST(CdbReRouting, CopyIsIndependentAndEqual) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_source(f.oterm(0));
    const int a = m.append_child(s, 3);
    const int b = m.append_child(a, 4);
    m.insert_sink(b, f.iterm(0), false);
    m.split_at(b, f.iterm(1), f.oterm(1));
    CDB_RE_ROUTING copy(f.routing);
    EXPECT_EQ(copy.check_invariants(), "");
    EXPECT_EQ(preorder_of(copy), preorder_of(f.routing));
    // The transaction of m is still open on the original. A copy starts with none, otherwise that
    // name would never be taken off it.
    EXPECT_TRUE(copy.m_open_transactions.empty());
    CDB_RE_ROUTING_MODIFIER mc(copy, "copy");
    // The sink was the only leaf, so erasing its term empties the copy, the split pair included.
    // The original must not notice.
    mc.erase(f.iterm(0));
    EXPECT_NE(preorder_of(copy), preorder_of(f.routing));
    EXPECT_EQ(f.routing.check_invariants(), "");
    ZGL::FOREST<int, int> forest_copy(f.routing.m_forest);
    // The forest is copied slot by slot, free ones included, so node ids mean the same in both.
    EXPECT_EQ(forest_copy.nodes.size(), f.routing.m_forest.nodes.size());
    EXPECT_EQ(forest_copy.free_count, f.routing.m_forest.free_count);
}

TEST(CdbReRouting, SiblingRangeAppendsToSmallVector) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_virtual_source();
    NODES expected;
    for (int i = 0; i < 7; ++i) expected.push_back(m.append_child(s, 100 + i));
    // Splits off the fourth of seven children, so that the range has to step across a pair in the
    // middle of the siblings.
    m.split_at(expected[3], f.iterm(0), f.oterm(0));
    ZTL_SMALL_VECTOR<int> v;
    v.append(f.routing.begin_children(s), f.routing.end_children());
    EXPECT_EQ(NODES(v.begin(), v.end()), expected);
    // The capacity is exactly the number of children, so append makes room for the length of the
    // range instead of growing in larger steps.
    EXPECT_EQ(v.capacity(), 7u);
}

TEST(CdbReRouting, DebugDumpListsEveryNode) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_source(f.oterm(0));
    const int a = m.append_child(s, 3);
    m.insert_sink(a, f.iterm(0), false);
    m.split_at(a, f.iterm(1), f.oterm(1));
    std::ostringstream os;
    f.routing.debug_dump(os);
    const std::string text = os.str();
    // 2147483651 is 0x80000003: wire 3 with the top bit that marks a routing element.
    EXPECT_NE(text.find("RE gid=2147483651"), std::string::npos) << text;
    EXPECT_NE(text.find("CONNECTION partner="), std::string::npos) << text;
    EXPECT_NE(text.find("OPORT"), std::string::npos);
    EXPECT_NE(text.find("IPORT"), std::string::npos);
    std::ostringstream skipped;
    // With the skip option set the same routing is dumped without the line for this element.
    f.routing.debug_dump(skipped, CDB_RE_ROUTING_HIPI_SKIP{true});
    EXPECT_EQ(skipped.str().find("RE gid=2147483651"), std::string::npos);
}

// ---- randomized: split forests walk like unsplit ones ----

TEST(CdbReRouting, RandomSplitForestsWalkLikeUnsplit) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        ROUTING_FIXTURE f;
        REFERENCE_FOREST ref;
        CDB_RE_ROUTING_MODIFIER m(f.routing, "random");
        // The size grows with the seed, from 8 for the first to 185 for the last, so the early
        // seeds give failures that are small enough to read.
        build_random_forest(m, f, ref, rng, 5 + seed * 3);
        ASSERT_EQ(f.routing.check_invariants(), "");
        // A comparison before any split, so that a mismatch further down can be put down to the
        // splits.
        expect_walks_match(f.routing, ref);
        const int splits = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < splits; ++k) {
            // The result is ignored, since an attempt that finds nothing to split is no error
            // here.
            random_split(m, f, rng);
            ASSERT_EQ(f.routing.check_invariants(), "");
        }
        // The reference was never told about the splits, so equal walks mean that the pairs cannot
        // be seen from outside.
        expect_walks_match(f.routing, ref);
        CDB_RE_ROUTING copy(f.routing);
        expect_walks_match(copy, ref);
    }
}

}  // namespace

// ---- dumps, stitched networks and the merger ----

namespace {

TEST(CdbReRouting, DumpToFileWritesTheRoutingsOwnText) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_source(f.oterm(0));
    m.insert_sink(m.append_child(s, 3), f.iterm(0), false);
    const std::string name = "cdb_re_routing_test_dump.txt";
    { std::ofstream old(name); old << "stale contents that must go\n"; }
    lchip_hipi_dump_routing_to_file(f.routing, name);
    std::ostringstream want;
    f.routing.debug_dump(want);
    // Equality with the whole dump also shows that the file was overwritten and not appended to.
    EXPECT_EQ(read_file(name), want.str());
    std::remove(name.c_str());
    lchip_hipi_dump_routing_to_file(f.routing, "no_such_directory/x/dump.txt");  // refused silently
}

TEST(CdbReNetwork, StitchedNetworkJoinsGraphTypeForestsAndMapsTerms) {
    // e0 -clock-> e1 -core-> e2 -> sink; a second net e3 -clock-> e4 with no terms kept.
    DYGR_ROUTE_INFO info;
    std::vector<unsigned> g;
    for (int i = 0; i < 5; ++i) g.push_back(info.add_element(DEV_ELEMENT_ROWCLK, i, 0, 0, 0));
    info.add_edge(g[0], g[1], DYGR_ROUTE_INFO::REGULAR, DYGR_GRAPH_TYPE_CLOCK);
    info.add_edge(g[1], g[2], DYGR_ROUTE_INFO::REGULAR, DYGR_GRAPH_TYPE_CORE);
    info.add_edge(g[3], g[4], DYGR_ROUTE_INFO::REGULAR, DYGR_GRAPH_TYPE_CLOCK);
    info.finalize();
    ROUTING_FIXTURE f;
    f.routing.set_dygr_route_info(&info);
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_source(f.oterm(0));
    // The routing stores route nodes rather than element ids, so each id is converted first.
    const int n0 = m.append_child(s, int(dygr_node_of_gid(g[0])));
    const int n1 = m.append_child(n0, int(dygr_node_of_gid(g[1])));
    const int n2 = m.append_child(n1, int(dygr_node_of_gid(g[2])));
    m.insert_sink(n2, f.iterm(0), false);
    const int v = m.insert_virtual_source();
    m.append_child(m.append_child(v, int(dygr_node_of_gid(g[3]))), int(dygr_node_of_gid(g[4])));

    // Each view keeps the connections of one graph type, which cuts the first net in two: the
    // clock forest ends at e1 and the core forest begins there.
    const auto clock = ZGL::make_forest(CDB_RE_ROUTING_GRAPH_VIEW(&f.routing, &info, DYGR_GRAPH_TYPE_CLOCK));
    const auto core = ZGL::make_forest(CDB_RE_ROUTING_GRAPH_VIEW(&f.routing, &info, DYGR_GRAPH_TYPE_CORE));
    ZGL::FOREST<int, int> merged;
    // Joins the forests where they share an element, here e1. The third forest is empty and must
    // add nothing.
    const auto net = cdb_re_create_stitched_network({&clock, &core, &merged}, &f.netlist, nullptr);
    ASSERT_TRUE(net);
    CDB_RE_STITCHED_NETWORK_LOOKUP lookup(&f.netlist, *net);
    const int root = lookup.lookup(f.oterm(0));
    ASSERT_NE(root, -1);
    EXPECT_EQ(net->get_parent(root), -1);
    std::vector<int> entries;
    for (int n : net->preorder_subtree(root)) entries.push_back(net->value(n).entry);
    // Terminals have no element and show -1, so the path has -1 at both ends. e1 appears once
    // although both forests contain it.
    EXPECT_EQ(entries, (std::vector<int>{-1, int(g[0]), int(g[1]), int(g[2]), -1}));
    const int sink = lookup.lookup(f.iterm(0));
    ASSERT_NE(sink, -1);
    EXPECT_EQ(net->value(net->get_parent(sink)).entry, int(g[2]));
    EXPECT_EQ(lookup.lookup(f.iterm(1)), -1);
    // The second net has no source term: a plain element root.
    int roots = 0;
    for (int r = net->first_root; r != -1; r = net->get_next_sibling(r)) ++roots;
    // One root is the source term of the first net and the other is element e3 of the second.
    EXPECT_EQ(roots, 2);

    const std::string name = "cdb_re_network_test_dump.txt";
    cdb_re_dump_stitched_network(*net, name, &f.netlist);
    const std::string text = read_file(name);
    EXPECT_NE(text.find("OTERM src0|out"), std::string::npos) << text;
    // Lines are indented by two spaces for each level. The element g[2] is three levels below the
    // source term, which makes six.
    EXPECT_NE(text.find("      RE " + std::to_string(g[2])), std::string::npos) << text;
    EXPECT_NE(text.find("ITERM dst0|clk"), std::string::npos) << text;
    std::remove(name.c_str());
}

TEST(CdbReNetwork, MergerFoldsEqualValuesAndStitchingJoinsAtSharedElements) {
    ZGL::FOREST<int, int> a, b, merged;
    // The first forest is the chain 10, 11, 12. The second has the chain 10, 11, 13 and a separate
    // root 12 with the child 14.
    const int ra = a.add_root(10);
    a.add_child(a.add_child(ra, 11), 12);
    const int rb = b.add_root(10);
    b.add_child(b.add_child(rb, 11), 13);
    b.add_root(12);
    const int r12 = b.last_root;
    b.add_child(r12, 14);
    // The merger is one shared object, so start has to give it a target forest before networks are
    // added, and finish has to release it again.
    CDB_RE_NETWORK_MERGER& merger = CDB_RE_NETWORK_MERGER::get();
    merger.start(merged);
    merger.add_network(a);
    merger.add_network(b);
    EXPECT_EQ(merger.get_num_networks(), 2);
    EXPECT_EQ(merged.live_count(), 6);  // 10, 11, 12, 13, and the root 12 with its child 14
    // After the merge ends, adding is refused rather than written into a forest that may be gone.
    merger.finish();
    EXPECT_THROW(merger.add_network(a), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(merged.live_count(), 6);
    // Stitching: root 12 continues the leaf 12 of the first tree.
    const auto net = cdb_re_create_stitched_network({&merged}, nullptr, nullptr);
    std::vector<int> values;
    // Clears the top bit so that the plain numbers put in above can be compared.
    for (int n : net->preorder()) values.push_back(net->value(n).entry & 0x7fffffff);
    // The separate root 12 is folded into the leaf 12, so its child 14 comes right after it and
    // before 13. Six merged nodes become five.
    EXPECT_EQ(values, (std::vector<int>{10, 11, 12, 14, 13}));
}

TEST(CdbReRouting, ComponentNetworksMirrorTheRouting) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_source(f.oterm(0));
    const int a = m.append_child(s, 3);
    const int b = m.append_child(a, 4);
    m.insert_sink(b, f.iterm(0), false);
    m.split_at(b, f.iterm(1), f.oterm(1));
    f.routing.extract_component_networks();
    const auto& net = f.routing.get_component_networks()[0];
    // The extracted forest has a slot for every routing node, so a node id can be used in both
    // without translation.
    EXPECT_EQ(net.size(), f.routing.get_node_count());
    // Only the two wires are live. The source, the sink and both connection nodes are left out.
    EXPECT_EQ(net.live_count(), 2);
    // With the source dropped, the first wire heads the tree, and the second hangs directly below
    // it although a pair lies between them in the routing.
    EXPECT_EQ(net.first_root, a);
    EXPECT_EQ(net.get_first_child(a), b);
    // Holds the plain wire number, without the top bit that the routing's own entry has.
    EXPECT_EQ(net.value(b), 4);
    f.routing.free_component_networks();
    // Freeing leaves the forests in place but empty, so they can still be asked for.
    EXPECT_EQ(f.routing.get_component_networks()[0].size(), 0);
}

}  // namespace

// Routing-database navigation: neighbours through connection pairs, every
// iterator, tree queries, terminal lookups, copies and the record's invariants.
// The strongest check builds random forests, splits them at random points into
// connection pairs, and compares every walk with the same forest unsplit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "cdb_re_routing_modifier.h"
#include "cdb_re_routing_test_support.h"
#include "ztl_small_vector_sys.h"

namespace {

using NODES = std::vector<int>;

NODES preorder_of(const CDB_RE_ROUTING& r) {
    NODES out;
    for (auto it = r.begin_preorder(); it != r.end_preorder(); ++it) out.push_back(*it);
    return out;
}

// ---- directed cases ----

TEST(CdbReRouting, PreorderAndPostorderOfOneRootWithTwoLeaves) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int root = m.insert_source(f.oterm(0));
    const int a = m.insert_sink(root, f.iterm(0), false);
    const int b = m.insert_sink(root, f.iterm(1), false);
    EXPECT_EQ(preorder_of(f.routing), (NODES{root, a, b}));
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
    m.split_at(reg_site, f.iterm(1), f.oterm(1));
    ASSERT_EQ(f.routing.check_invariants(), "");

    // The raw first child of the wire is now the connection leaf.
    const int leaf = f.routing.raw_first_child(wire);
    ASSERT_TRUE(f.routing.is_connection(leaf));
    const int root = f.routing.get_paired_node(leaf);
    EXPECT_EQ(f.routing.raw_parent(reg_site), root);
    EXPECT_EQ(f.routing.get_paired_node(root), leaf);

    EXPECT_EQ(f.routing.get_first_child(wire), reg_site);
    EXPECT_EQ(f.routing.get_parent(reg_site), wire);
    EXPECT_EQ(preorder_of(f.routing), (NODES{src, wire, reg_site, lab, sink}));
    EXPECT_EQ(f.routing.get_depth(sink), 4);
    EXPECT_EQ(lchip_get_routing_root(f.routing, sink), src);
    EXPECT_EQ(static_cast<unsigned>(f.routing.get_entry(wire)), 17u | 0x80000000u);

    // The oterm of the split output is a connection root: the lookup refuses it.
    EXPECT_EQ(f.routing.get_oterm_node(f.oterm(1)), -1);
    EXPECT_TRUE(f.routing.lookup_iterm_nodes(f.iterm(1)).empty());
    EXPECT_EQ(f.routing.get_iterm_nodes(f.iterm(1)).size(), 1u);
    EXPECT_EQ(f.routing.get_oterm_node(f.oterm(0)), src);
    EXPECT_EQ(f.routing.get_iterm_node(f.iterm(0)), sink);

    m.merge_at_routing_register(f.iterm(1), f.oterm(1));
    ASSERT_EQ(f.routing.check_invariants(), "");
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
    r.m_forest.link_before(-1, r.m_forest.first_root, croot);
    EXPECT_EQ(r.m_forest.first_root, croot);
    EXPECT_EQ(r.begin_preorder().node, a);
    EXPECT_EQ(preorder_of(r), (NODES{a, b, c, other}));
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
    f.routing.port_info[f.routing.get_entry(leaf)].pair_offset = CDB_RE_PAIR_OFFSET_IN_OVERFLOW_MAP;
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
    const int spare = m.insert_virtual_sink(a);
    for (int i = 0; i < 40000; ++i) m.insert_virtual_source();
    // The leaf reuses the low free slot, the root grows the vector: far apart.
    m.erase(spare);
    m.split_at(c, f.iterm(0), f.oterm(0));
    const int leaf = f.routing.raw_first_child(b);
    EXPECT_EQ(f.routing.port_info[f.routing.get_entry(leaf)].pair_offset, CDB_RE_PAIR_OFFSET_IN_OVERFLOW_MAP);
    EXPECT_EQ(f.routing.m_pair_overflow.size(), 2u);
    EXPECT_EQ(f.routing.get_first_child(b), c);
    EXPECT_EQ(f.routing.check_invariants(), "");
}

// A record that breaks the pair rules is an internal error, never a read out of range.
TEST(CdbReRouting, BrokenPairsAreInternalErrors) {
    struct CASE {
        const char* name;
        std::function<void(CDB_RE_ROUTING&, int leaf, int root)> damage;
        std::function<void(const CDB_RE_ROUTING&, int b)> walk;
    };
    const CASE cases[] = {
        {"partner out of range",
         [](CDB_RE_ROUTING& r, int leaf, int) { r.port_info[r.get_entry(leaf)].pair_offset = 30000; },
         [](const CDB_RE_ROUTING& r, int b) { r.get_first_child(b); }},
        {"empty connection root",
         [](CDB_RE_ROUTING& r, int, int root) {
             const int c = r.raw_first_child(root);
             r.m_forest.unlink(c);
             r.m_forest.link_before(-1, -1, c);
         },
         [](const CDB_RE_ROUTING& r, int b) { r.get_first_child(b); }},
        {"port id of a device node",
         [](CDB_RE_ROUTING& r, int leaf, int) { r.m_forest.nodes[leaf].value = static_cast<int>(0x80000005u); },
         [](const CDB_RE_ROUTING& r, int b) { r.get_last_child(b); }},
        {"partner not marked",
         [](CDB_RE_ROUTING& r, int, int root) { r.m_connection_marks[root] = false; },
         [](const CDB_RE_ROUTING& r, int b) { r.get_first_child(b); }},
    };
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
        EXPECT_NE(f.routing.check_invariants(), "") << c.name;
        EXPECT_THROW(c.walk(f.routing, b), MSG_INTERNAL_ERROR_EXCEPTION) << c.name;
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
        CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
        m.insert_source(f.oterm(0));
    }
    f.routing.attach_atom_netlist(nullptr);
    EXPECT_THROW(f.routing.get_oterm_node(f.oterm(0)), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(f.routing.get_iterm_node(f.iterm(0)), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(f.routing.get_iterm_nodes(f.iterm(0)), MSG_INTERNAL_ERROR_EXCEPTION);
    try {
        f.routing.get_oterm_node(f.oterm(0));
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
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
    f.routing.port_info[f.routing.get_entry(s)].logical_port = f.oterm(1)->get_logical_port();
    EXPECT_EQ(f.routing.get_oterm_node(f.oterm(0)), -1);
    f.routing.port_info[f.routing.get_entry(k)].logical_port = f.iterm(1)->get_logical_port();
    EXPECT_EQ(f.routing.get_iterm_node(f.iterm(0)), -1);
    EXPECT_EQ(f.routing.get_iterm_nodes(f.iterm(0)).size(), 1u);
}

TEST(CdbReRouting, NodeHandleTerminals) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_source(f.oterm(0));
    const int k = m.insert_sink(s, f.iterm(0), false);
    const int w = m.append_child(s, 9);
    EXPECT_EQ(f.routing.get_node(s).get_oterm(), f.oterm(0));
    EXPECT_EQ(f.routing.get_node(k).get_iterm(), f.iterm(0));
    EXPECT_TRUE(f.routing.get_node(w).is_routing_element());
    EXPECT_FALSE(f.routing.get_node(s).is_routing_element());
    struct CASE {
        std::function<void()> call;
        const char* condition;
    };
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
    EXPECT_TRUE(copy.m_open_transactions.empty());
    CDB_RE_ROUTING_MODIFIER mc(copy, "copy");
    mc.erase(f.iterm(0));
    EXPECT_NE(preorder_of(copy), preorder_of(f.routing));
    EXPECT_EQ(f.routing.check_invariants(), "");
    ZGL::FOREST<int, int> forest_copy(f.routing.m_forest);
    EXPECT_EQ(forest_copy.nodes.size(), f.routing.m_forest.nodes.size());
    EXPECT_EQ(forest_copy.free_count, f.routing.m_forest.free_count);
}

TEST(CdbReRouting, SiblingRangeAppendsToSmallVector) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_virtual_source();
    NODES expected;
    for (int i = 0; i < 7; ++i) expected.push_back(m.append_child(s, 100 + i));
    m.split_at(expected[3], f.iterm(0), f.oterm(0));
    ZTL_SMALL_VECTOR<int> v;
    v.append(f.routing.begin_children(s), f.routing.end_children());
    EXPECT_EQ(NODES(v.begin(), v.end()), expected);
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
    EXPECT_NE(text.find("RE gid=2147483651"), std::string::npos) << text;
    EXPECT_NE(text.find("CONNECTION partner="), std::string::npos) << text;
    EXPECT_NE(text.find("OPORT"), std::string::npos);
    EXPECT_NE(text.find("IPORT"), std::string::npos);
    std::ostringstream skipped;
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
        build_random_forest(m, f, ref, rng, 5 + seed * 3);
        ASSERT_EQ(f.routing.check_invariants(), "");
        expect_walks_match(f.routing, ref);
        const int splits = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < splits; ++k) {
            random_split(m, f, rng);
            ASSERT_EQ(f.routing.check_invariants(), "");
        }
        expect_walks_match(f.routing, ref);
        CDB_RE_ROUTING copy(f.routing);
        expect_walks_match(copy, ref);
    }
}

}  // namespace

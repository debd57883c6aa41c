// The routing edit transaction: every edit against a plain reference forest,
// the record's invariants after every random edit, splits and merges at routing
// registers, terminal maps, refusals that leave the routing unchanged.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "cdb_re_routing_test_support.h"

namespace {

// Renders the debug dump into a string, so that a test can take one before an edit that should be
// refused and compare it with one taken after: equal text means that nothing the dump shows has
// moved.
std::string dump_of(const CDB_RE_ROUTING& r) {
    std::ostringstream os;
    r.debug_dump(os);
    return os.str();
}

TEST(CdbReRoutingModifier, TransactionsAreNamedAndEditsShowAtOnce) {
    ROUTING_FIXTURE f;
    int s;
    {
        CDB_RE_ROUTING_MODIFIER outer(f.routing, "lchip_rowclock_router");
        EXPECT_EQ(outer.get_name(), "lchip_rowclock_router");
        s = outer.insert_source(f.oterm(0));
        EXPECT_EQ(f.routing.get_oterm_node(f.oterm(0)), s);
        {
            CDB_RE_ROUTING_MODIFIER inner(f.routing, "lchip_hipi_clock_router");
            // The open names form a stack with the outermost transaction first. The inner one is
            // pushed at the back, and the end of its scope takes off that name alone.
            EXPECT_EQ(f.routing.m_open_transactions, (std::vector<std::string>{"lchip_rowclock_router", "lchip_hipi_clock_router"}));
            inner.append_child(s, 7);
        }
        EXPECT_EQ(f.routing.m_open_transactions, (std::vector<std::string>{"lchip_rowclock_router"}));
    }
    EXPECT_TRUE(f.routing.m_open_transactions.empty());
    EXPECT_EQ(preorder_of(f.routing).size(), 2u);  // edits stay after the transaction ends
    // The ended transactions, innermost first, each with its edit calls (an edit
    // that calls other edits counts once).
    EXPECT_EQ(f.routing.m_ended_transactions,
              (std::vector<CDB_RE_TRANSACTION_RECORD>{{"lchip_hipi_clock_router", 1}, {"lchip_rowclock_router", 1}}));
    {
        CDB_RE_ROUTING_MODIFIER m(f.routing, "erase");
        const int leaf = m.insert_virtual_sink(m.append_child(m.insert_virtual_source(), 9));
        m.erase_leaf(leaf);
        // Source, append, virtual sink and erase_leaf make four calls. erase_leaf also removes the
        // two ancestors that become childless, yet it adds only one to the count.
        EXPECT_EQ(m.get_num_edits(), 4);
    }
    EXPECT_EQ(f.routing.m_ended_transactions.back(), (CDB_RE_TRANSACTION_RECORD{"erase", 4}));
    const CDB_RE_ROUTING copy(f.routing);
    EXPECT_TRUE(copy.m_ended_transactions.empty());  // a copy starts its own history
}

TEST(CdbReRoutingModifier, NodeEntriesAndParentInsertion) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_source(f.oterm(0));
    EXPECT_EQ(m.insert_source(f.oterm(0)), s);  // a term keeps its source
    const int a = m.append_child(s, 0x1234);
    const int k = m.insert_sink(a, f.iterm(0), false);
    const int v = m.insert_virtual_sink(a);
    // append_child sets the top bit of the value, so 0x1234 is stored as 0x80001234. As an int
    // that is negative, hence the cast before the comparison.
    EXPECT_EQ(static_cast<unsigned>(f.routing.get_entry(a)), 0x80001234u);
    EXPECT_EQ(f.routing.get_entry(v), -1);
    // The wire goes between a and k and takes k's place among the children of a, so the walk still
    // reaches k before its sibling v.
    const int w = m.insert_wire_as_parent(k, 0x55);
    EXPECT_EQ(static_cast<unsigned>(f.routing.get_entry(w)), 0x80000055u);
    EXPECT_EQ(preorder_of(f.routing), (NODES{s, a, w, k, v}));
    // s has no parent, so the node inserted above it becomes the new root and s its child.
    const int c = m.insert_virtual_connection_as_parent(s);
    EXPECT_EQ(f.routing.get_entry(c), -1);
    EXPECT_EQ(preorder_of(f.routing), (NODES{c, s, a, w, k, v}));
    EXPECT_EQ(f.routing.check_invariants(), "");
}

TEST(CdbReRoutingModifier, RefusedEditsChangeNothing) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_virtual_source();
    const int a = m.append_child(s, 1);
    const int b = m.append_child(a, 2);
    const int c = m.append_child(b, 3);
    // Leaves b with a connection leaf and c under a connection root. The cases below can then try
    // edits on the pair itself and across it.
    m.split_at(c, f.iterm(0), f.oterm(0));
    const int leaf = f.routing.raw_first_child(b);
    // Taken after the split, so that the comparison covers the pair as well as the plain nodes.
    const std::string before = dump_of(f.routing);
    // One refused edit. The lambdas capture the modifier and the node ids by reference, so all of
    // them act on the same routing.
    struct CASE {
        const char* name;
        std::function<void()> edit;
    };
    // The cases run in turn on one routing, so each relies on the one before having left it
    // unchanged. In the first, c lies below a only through the pair (a, b, leaf, then root, c), so
    // the subtree test has to look across it. c cannot be split again because its stored parent is
    // already a connection root.
    const CASE cases[] = {
        {"move under own subtree", [&] { m.move_tree_under(c, a); }},
        {"move under itself", [&] { m.move_tree_under(a, a); }},
        {"erase a node with children", [&] { m.erase(a); }},
        {"erase a connection node", [&] { m.erase(leaf); }},
        {"append under a free slot", [&] { m.append_child(f.routing.get_node_count() + 3, 1); }},
        {"append under an unknown id", [&] { m.append_child(-1, 1); }},
        {"split a root", [&] { m.split_at(s, f.iterm(1), f.oterm(1)); }},
        {"split under a connection root", [&] { m.split_at(c, f.iterm(1), f.oterm(1)); }},
        {"negative route node", [&] { m.append_child(a, -5); }},
    };
    for (const CASE& k : cases) {
        EXPECT_THROW(k.edit(), MSG_INTERNAL_ERROR_EXCEPTION) << k.name;
        // An exception alone is not enough: an edit that threw halfway would leave different text
        // here.
        EXPECT_EQ(dump_of(f.routing), before) << k.name;
        EXPECT_EQ(f.routing.check_invariants(), "") << k.name;
    }
}

TEST(CdbReRoutingModifier, EraseLeafRemovesChildlessAncestors) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_source(f.oterm(0));
    const int a = m.append_child(s, 1);
    const int b = m.append_child(a, 2);
    const int k1 = m.insert_sink(b, f.iterm(0), false);
    const int c = m.append_child(a, 3);
    const int k2 = m.insert_sink(c, f.iterm(1), false);
    // Puts a connection pair between a and c, with the third input term on its leaf and the third
    // output term on its root. Neither term has any other node.
    m.split_at(c, f.iterm(2), f.oterm(2));
    m.erase_leaf(k2);  // c goes with it, and the pair above c with c
    // Removal climbs from k2 through c and stops at a, which still has b as a child.
    EXPECT_EQ(preorder_of(f.routing), (NODES{s, a, b, k1}));
    EXPECT_EQ(f.routing.check_invariants(), "");
    // The pair's input term has to leave the term map along with its leaf, or a lookup would
    // return a freed node.
    EXPECT_TRUE(f.routing.get_iterm_nodes(f.iterm(2)).empty());
    // k1 was the last leaf, so b, a and s become childless one after the other and the whole tree
    // goes.
    m.erase_leaf(k1);
    EXPECT_EQ(preorder_of(f.routing), NODES{});
    EXPECT_EQ(f.routing.get_oterm_node(f.oterm(0)), -1);
    EXPECT_EQ(f.routing.check_invariants(), "");
    // Freed ids are reused before the vector grows.
    const int count = f.routing.get_node_count();
    m.insert_virtual_source();
    // The whole tree was freed above, so the new source takes one of those slots and the node
    // count stays as it was.
    EXPECT_EQ(f.routing.get_node_count(), count);
}

TEST(CdbReRoutingModifier, EraseTermsOfASplitRegister) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const CDB_ATOM_NODE* reg = f.reg(0);
    // d and q are the two terms of the split: d belongs to the connection leaf that ends the upper
    // tree, q to the connection root that heads the lower one.
    const CDB_ATOM_ITERM* d = reg->get_input_term_by_type(DB_PORT_DATA_IN, 0);
    const CDB_ATOM_OTERM* q = reg->get_output_term_by_type(DB_PORT_DATA_OUT, 0);
    const int s = m.insert_source(f.oterm(0));
    const int a = m.append_child(s, 1);
    const int site = m.append_child(a, 2);
    const int k = m.insert_sink(site, f.iterm(0), false);
    // The stored trees are now s, a, leaf(d) and root(q), site, k, while a walk still shows s, a,
    // site, k as one tree.
    m.split_at_routing_register(reg, site);
    ASSERT_EQ(f.routing.check_invariants(), "");
    // get_iterm_nodes also lists connection leaves, so the split input shows up here although it
    // is no plain sink.
    EXPECT_EQ(f.routing.get_iterm_nodes(d).size(), 1u);

    // Removing the register input leaves its output as a plain source of its
    // tree; the routing above that only the input used goes.
    CDB_RE_ROUTING copy(f.routing);
    {
        // Edits the copy while m is still open on the original, so that both removals start from
        // the same split state.
        CDB_RE_ROUTING_MODIFIER mc(copy, "copy");
        mc.erase(d);
        EXPECT_EQ(copy.check_invariants(), "");
        // The lookup by term refuses connection roots. That it answers now shows the root has
        // become a plain source.
        const int root = copy.get_oterm_node(q);
        ASSERT_NE(root, -1);
        EXPECT_EQ(copy.get_first_child(root), site);
        // Node ids carry over to a copy, which is why site and k can be used here. s and a led
        // only to the register input and are gone.
        EXPECT_EQ(preorder_of(copy), (NODES{root, site, k}));
        EXPECT_EQ(copy.get_parent(site), root);
    }
    // Removing the register output removes what it drove; the input stays a plain sink.
    m.erase(q);
    EXPECT_EQ(f.routing.check_invariants(), "");
    // With its partner gone the leaf is an ordinary sink, so the lookup for a single node finds
    // it.
    const int leaf = f.routing.get_iterm_node(d);
    ASSERT_NE(leaf, -1);
    EXPECT_EQ(preorder_of(f.routing), (NODES{s, a, leaf}));
    EXPECT_TRUE(f.routing.get_iterm_nodes(f.iterm(0)).empty());
}

TEST(CdbReRoutingModifier, RegisterSplitTwiceKeepsEveryPairAndTheTermMaps) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const CDB_ATOM_NODE* reg = f.reg(0);
    const CDB_ATOM_ITERM* d = reg->get_input_term_by_type(DB_PORT_DATA_IN, 0);
    const CDB_ATOM_OTERM* q = reg->get_output_term_by_type(DB_PORT_DATA_OUT, 0);
    const int s = m.insert_source(f.oterm(0));
    const int a = m.append_child(s, 1);
    const int b = m.append_child(a, 2);
    const int c = m.append_child(a, 3);
    // Using the same register at two places gives two separate pairs: d has two connection leaves
    // below a, and q has two connection roots, one above b and one above c.
    m.split_at_routing_register(reg, b);
    m.split_at_routing_register(reg, c);
    ASSERT_EQ(f.routing.check_invariants(), "");
    EXPECT_EQ(f.routing.get_iterm_nodes(d).size(), 2u);
    // m_oterm_map names one node for each output term, while m_oterm_sources lists them all when a
    // term has several. An edit that adds or removes such a root has to keep the two in step.
    EXPECT_EQ(f.routing.m_oterm_sources.at(q).size(), 2u);
    EXPECT_EQ(preorder_of(f.routing), (NODES{s, a, b, c}));
    // The first split's root goes with its only child; the term map moves to the other root.
    const int first_root = f.routing.raw_parent(b);
    // b is the only child of its connection root. A connection root may not stay empty, so that
    // pair is removed with b.
    m.erase(b);
    ASSERT_EQ(f.routing.check_invariants(), "");
    // Had the map kept the first root, it would now name a freed slot.
    EXPECT_EQ(f.routing.m_oterm_map.at(q), f.routing.raw_parent(c));
    EXPECT_NE(f.routing.raw_parent(c), first_root);
    // Removes the one pair that is left, so that c hangs directly below a again.
    m.merge_at_routing_register(d, q);
    ASSERT_EQ(f.routing.check_invariants(), "");
    EXPECT_EQ(f.routing.raw_parent(c), a);
    // With no root of q left, an entry for it in the list of sources would be stale.
    EXPECT_TRUE(f.routing.m_oterm_sources.empty() || !f.routing.m_oterm_sources.count(q));
    EXPECT_EQ(preorder_of(f.routing), (NODES{s, a, c}));
}

TEST(CdbReRoutingModifier, ReplaceSource) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s = m.insert_source(f.oterm(0));
    const int a = m.append_child(s, 1);
    const int t = m.insert_source(f.oterm(1));
    const int b = m.append_child(t, 2);
    // The new term has no routing: the old source is retagged in place.
    const int fresh = m.replace_source(f.oterm(0), f.oterm(2));
    EXPECT_EQ(f.routing.get_oterm_node(f.oterm(0)), -1);
    EXPECT_EQ(f.routing.get_oterm_node(f.oterm(2)), fresh);
    // The new node takes the old one's position among the roots, so the first tree still comes
    // before t.
    EXPECT_EQ(preorder_of(f.routing), (NODES{fresh, a, t, b}));
    // The new term has routing: the old tree's children move under it.
    EXPECT_EQ(m.replace_source(f.oterm(2), f.oterm(1)), t);
    // The moved child a is appended after t's own child b, and the emptied source is removed.
    EXPECT_EQ(preorder_of(f.routing), (NODES{t, b, a}));
    // The old term has no source, so there is nothing to replace: the call returns -1 and leaves
    // the tree of the other term alone.
    EXPECT_EQ(m.replace_source(f.oterm(5), f.oterm(1)), -1);
    EXPECT_EQ(f.routing.check_invariants(), "");
}

// A register output that so far only heads the split-off tree (a connection
// root) gets a plain source from replace_source: the term map must name it.
TEST(CdbReRoutingModifier, ReplaceSourceOntoASplitRegisterOutputIsFoundByItsTerm) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const CDB_ATOM_NODE* reg = f.reg(0);
    const CDB_ATOM_ITERM* d = reg->get_input_term_by_type(DB_PORT_DATA_IN, 0);
    const CDB_ATOM_OTERM* q = reg->get_output_term_by_type(DB_PORT_DATA_OUT, 0);
    const int s = m.insert_source(f.oterm(0));
    const int a = m.append_child(s, 1);
    const int b = m.append_child(a, 2);
    m.split_at_routing_register(reg, b);
    EXPECT_EQ(f.routing.get_oterm_node(q), -1);  // only the connection root
    const int t = m.insert_source(f.oterm(1));
    const int c = m.append_child(t, 3);
    // q has no plain source to move children under, only a connection root. So q counts as
    // unrouted here, and a new node for it takes the place of t above c.
    const int fresh = m.replace_source(f.oterm(1), q);
    ASSERT_EQ(f.routing.check_invariants(), "");
    EXPECT_EQ(f.routing.get_oterm_node(q), fresh);
    EXPECT_EQ(f.routing.get_first_child(fresh), c);
    EXPECT_EQ(f.routing.get_oterm_node(f.oterm(1)), -1);
    // The split tree still walks as one, and the new source heads a second tree of the same term.
    EXPECT_EQ(preorder_of(f.routing), (NODES{s, a, b, fresh, c}));
    // Removing the register input leaves two plain trees of the output; the
    // term still names one of them, and the other once the first is gone.
    m.erase(d);
    ASSERT_EQ(f.routing.check_invariants(), "");
    // Erasing d also removed s and a, which led nowhere else. The old connection root above b is
    // now a plain source, but the term map keeps the node it already named.
    EXPECT_EQ(f.routing.get_oterm_node(q), fresh);
    // erase refuses a node that has children, so c has to go before its parent.
    m.erase(c);
    m.erase(fresh);
    ASSERT_EQ(f.routing.check_invariants(), "");
    EXPECT_EQ(f.routing.get_oterm_node(q), f.routing.get_parent(b));
    // Without this check the line before would also pass if both lookups answered -1.
    EXPECT_NE(f.routing.get_parent(b), -1);
}

// Sources need not stay roots: moved into another tree, or split off under a
// register, removing them must not leave an empty connection root, and moving
// a tree's children under a node of that tree is refused.
TEST(CdbReRoutingModifier, SourcesInsideOtherTreesKeepTheRecordSound) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const int s0 = m.insert_source(f.oterm(0));
    const int a = m.append_child(s0, 1);
    const int s1 = m.insert_source(f.oterm(1));
    const int b = m.append_child(s1, 2);
    // s1 stops being a root but is still the source node of its term, so lookups by that term have
    // to go on finding it.
    m.move_tree_under(a, s1);
    m.split_at_routing_register(f.reg(0), s1);  // s1 is now the only child of a connection root
    ASSERT_EQ(f.routing.check_invariants(), "");
    ASSERT_EQ(preorder_of(f.routing), (NODES{s0, a, s1, b}));

    const std::string before = dump_of(f.routing);
    // The source of the second term lies below a, which is the child that would have to move under
    // it. Carrying this out would close a cycle: a above s1 and s1 above a.
    EXPECT_THROW(m.replace_source(f.oterm(0), f.oterm(1)), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(dump_of(f.routing), before);

    // The other direction is allowed: b moves under s0, behind a. Removing s1 empties the
    // connection root that held it, so that pair has to go too.
    EXPECT_EQ(m.replace_source(f.oterm(1), f.oterm(0)), s0);
    ASSERT_EQ(f.routing.check_invariants(), "");
    EXPECT_EQ(preorder_of(f.routing), (NODES{s0, a, b}));
    EXPECT_EQ(f.routing.get_oterm_node(f.oterm(1)), -1);

    // A register output known only by its connection root, onto a source that
    // hangs below that root: refused as well.
    const int x = m.append_child(b, 4);
    m.split_at_routing_register(f.reg(3), x);
    const CDB_ATOM_OTERM* q3 = f.reg(3)->get_output_term_by_type(DB_PORT_DATA_OUT, 0);
    // Reads the term map directly, because get_oterm_node answers -1 for a term that has only a
    // connection root.
    ASSERT_TRUE(f.routing.is_connection(f.routing.m_oterm_map.at(q3)));
    const int s2 = m.insert_source(f.oterm(2));
    // Places s2 below x, and so inside the tree that the connection root of q3 heads.
    m.move_tree_under(x, s2);
    const std::string split_before = dump_of(f.routing);
    // x would have to move under s2, its own descendant, so this is the same cycle reached through
    // a connection root.
    EXPECT_THROW(m.replace_source(q3, f.oterm(2)), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(dump_of(f.routing), split_before);
    // s2 goes first because x cannot be erased while it has a child.
    m.erase(s2);
    m.erase(x);  // takes the emptied split point with it
    ASSERT_EQ(f.routing.check_invariants(), "");
    ASSERT_EQ(preorder_of(f.routing), (NODES{s0, a, b}));

    // A plain register output under a split point joins its register input.
    const CDB_ATOM_NODE* reg = f.reg(1);
    const CDB_ATOM_ITERM* d = reg->get_input_term_by_type(DB_PORT_DATA_IN, 0);
    const CDB_ATOM_OTERM* q = reg->get_output_term_by_type(DB_PORT_DATA_OUT, 0);
    const int k = m.insert_sink(a, d, false);
    const int r = m.insert_source(q);
    const int c = m.append_child(r, 3);
    m.move_tree_under(a, r);
    // r is now the only child of a connection root that belongs to another register. The merge
    // below removes r and must not leave that root empty.
    m.split_at_routing_register(f.reg(2), r);
    ASSERT_EQ(f.routing.check_invariants(), "");
    ASSERT_EQ(preorder_of(f.routing), (NODES{s0, a, k, r, c, b}));
    // No pair joins d and q, so the call works on the plain sink and source: c takes the place of
    // k, then k, r and the other register's emptied pair all disappear.
    m.merge_at_routing_register(d, q);
    ASSERT_EQ(f.routing.check_invariants(), "");
    EXPECT_EQ(preorder_of(f.routing), (NODES{s0, a, c, b}));
    EXPECT_EQ(f.routing.get_oterm_node(q), -1);
    EXPECT_EQ(f.routing.get_iterm_node(d), -1);
}

TEST(CdbReRoutingModifier, MergeWithoutPairJoinsPlainSinkAndSource) {
    ROUTING_FIXTURE f;
    CDB_RE_ROUTING_MODIFIER m(f.routing, "test");
    const CDB_ATOM_NODE* reg = f.reg(0);
    const CDB_ATOM_ITERM* d = reg->get_input_term_by_type(DB_PORT_DATA_IN, 0);
    const CDB_ATOM_OTERM* q = reg->get_output_term_by_type(DB_PORT_DATA_OUT, 0);
    const int s = m.insert_source(f.oterm(0));
    const int a = m.append_child(s, 1);
    m.insert_sink(a, d, false);
    // A second child after the sink of d, there to show where the joined routing lands.
    const int other = m.insert_sink(a, f.iterm(0), false);
    const int r = m.insert_source(q);
    const int b = m.append_child(r, 2);
    const int k = m.insert_sink(b, f.iterm(1), false);
    // The children of the source r take the exact position of the sink d, so b ends up before its
    // later sibling. The sink and r are removed, and two trees become one.
    m.merge_at_routing_register(d, q);
    EXPECT_EQ(preorder_of(f.routing), (NODES{s, a, b, k, other}));
    EXPECT_EQ(f.routing.get_oterm_node(q), -1);
    EXPECT_TRUE(f.routing.get_iterm_nodes(d).empty());
    EXPECT_EQ(f.routing.check_invariants(), "");
    m.merge_at_routing_register(d, q);  // nothing left to join
    EXPECT_EQ(f.routing.check_invariants(), "");
}

TEST(CdbReRoutingModifier, ChipDbEntryHoldsRoutingAndHardConstraints) {
    CDB_ATOM_NETLIST netlist;
    // The entry takes over the routing, which was created without a netlist. Its constructor must
    // attach the given one, as the check on the routing's own netlist shows.
    CDB_CHIP_DB_ENTRY entry(&netlist, std::make_unique<CDB_RE_ROUTING>(), DEV_FAMILY_BASE_53);
    EXPECT_EQ(entry.get_atom_netlist(), &netlist);
    EXPECT_EQ(entry.get_routing().get_atom_netlist(), &netlist);
    EXPECT_EQ(entry.get_base_family_enum(), DEV_FAMILY_BASE_53);
    // The set of hard nodes does not exist until it is enabled, so a caller must be ready for null
    // here.
    EXPECT_EQ(entry.get_crf_routing_constraint_nodes_explicitly_marked_as_hard(), nullptr);
    entry.enable_crf_routing_constraint_nodes();
    entry.get_crf_routing_constraint_nodes_explicitly_marked_as_hard()->insert(5);
    EXPECT_EQ(entry.get_crf_routing_constraint_nodes_explicitly_marked_as_hard()->count(5), 1u);
    const CDB_CHIP_DB_ENTRY& const_entry = entry;
    EXPECT_EQ(&const_entry.get_routing(), &entry.get_routing());
}

// ---- randomized: every edit against the reference, invariants after each ----

// A random live node of the reference, or -1.
int pick(const REFERENCE_FOREST& ref, std::mt19937& rng) {
    const NODES all = ref.all();
    // The empty case has to come first, as a remainder by zero is undefined.
    return all.empty() ? -1 : all[rng() % all.size()];
}

// Does on the reference what erase_leaf does on the routing: removes p if it has no children, then
// its parent, and so on up to the first node that still has one. In a chain r, a, leaf, once the
// leaf is gone a call with a removes a and then r.
void climb(REFERENCE_FOREST& ref, int p) {
    while (p != -1 && ref.list_of(p).empty()) {
        const int next = ref.parent.at(p);
        ref.remove(p);
        p = next;
    }
}

// One random edit on both; returns a short name of what was done.
std::string random_edit(CDB_RE_ROUTING_MODIFIER& m, ROUTING_FIXTURE& f, REFERENCE_FOREST& ref, std::mt19937& rng,
                        std::vector<std::pair<const CDB_ATOM_ITERM*, int>>& sinks,
                        std::vector<std::pair<const CDB_ATOM_OTERM*, int>>& sources) {
    const CDB_RE_ROUTING& r = f.routing;
    // n is -1 while the forest is empty, so each case that uses it has to check first. An empty
    // string returned below means that no edit was made.
    const int n = pick(ref, rng);
    // Eleven equally likely values: 6 and 7 both split, so splitting is twice as likely as any
    // other choice, and 10 falls to the default.
    switch (rng() % 11) {
        case 0: {
            // Starts a new tree when there is no node to hang from, and otherwise one time in six.
            const int p = n == -1 || rng() % 6 == 0 ? -1 : n;
            if (p == -1) {
                // insert_source returns the existing node for a term that already has a source,
                // and the reference would then list that node twice. The term therefore has to be
                // new.
                const CDB_ATOM_OTERM* o = f.new_oterm();
                const int s = m.insert_source(o);
                ref.add(-1, s);
                sources.push_back({o, s});
            } else {
                const CDB_ATOM_ITERM* i = f.new_iterm();
                const int k = m.insert_sink(p, i, false);
                ref.add(p, k);
                sinks.push_back({i, k});
            }
            return "insert term";
        }
        case 1:
            add_random_node(m, f, ref, rng);
            return "add node";
        case 2: {
            if (n == -1) return "";
            const int w = rng() % 2 ? m.insert_virtual_connection_as_parent(n) : m.insert_wire_as_parent(n, rng() % 5000);
            ref.insert_parent(n, w);
            return "insert parent";
        }
        case 3: {
            const int p = pick(ref, rng);
            // The modifier refuses a move under the node itself or its subtree, so such draws are
            // skipped. p is a real node whenever n is, since both come from the same forest.
            if (n == -1 || ref.is_ancestor_or_self(n, p)) return "";
            m.move_tree_under(p, n);
            ref.move_under(p, n);
            return "move";
        }
        case 4: {
            if (n == -1 || !ref.list_of(n).empty()) return "";
            // Plain erase leaves a parent that has become childless in place, so the reference
            // does not climb here as it does for erase_leaf.
            m.erase(n);
            ref.remove(n);
            return "erase";
        }
        case 5: {
            if (n == -1 || !ref.list_of(n).empty()) return "";
            // Read before the removal, as n is no longer in the reference when the climb starts.
            const int p = ref.parent.at(n);
            m.erase_leaf(n);
            ref.remove(n);
            climb(ref, p);
            return "erase leaf";
        }
        case 6:
        case 7:
            // The reference is not touched: a split must not change what a walk sees, and the next
            // comparison relies on that.
            return random_split(m, f, rng) ? "split" : "";
        case 8: {
            // Merge a random split register back.
            std::vector<const CDB_ATOM_NODE*> split;
            for (const CDB_ATOM_NODE* reg : f.registers) {
                const auto& nodes = r.get_iterm_nodes(reg->get_input_term_by_type(DB_PORT_DATA_IN, 0));
                // The input of a split register sits on a connection leaf. A plain sink of the
                // same term does not count.
                if (!nodes.empty() && r.is_connection(nodes[0])) split.push_back(reg);
            }
            if (split.empty()) return "";
            const CDB_ATOM_NODE* reg = split[rng() % split.size()];
            m.merge_at_routing_register(reg->get_input_term_by_type(DB_PORT_DATA_IN, 0),
                                        reg->get_output_term_by_type(DB_PORT_DATA_OUT, 0));
            return "merge";
        }
        case 9: {
            // Erase a sink term still in the routing, with the routing only it used.
            std::erase_if(sinks, [&](const auto& e) { return r.get_iterm_node(e.first) != e.second; });
            if (sinks.empty()) return "";
            const auto [iterm, k] = sinks[rng() % sinks.size()];
            const int p = ref.parent.at(k);
            m.erase(iterm);
            // A sink may have gained children from earlier inserts and moves, and erasing its term
            // takes all of them.
            ref.remove_subtree(k);
            climb(ref, p);
            return "erase iterm";
        }
        default: {
            std::erase_if(sources, [&](const auto& e) { return r.get_oterm_node(e.first) != e.second; });
            if (sources.empty()) return "";
            const auto [oterm, s] = sources[rng() % sources.size()];
            if (rng() % 2) {
                m.erase(oterm);
                // Unlike an erased sink, an erased source leaves its ancestors standing even if
                // they are now childless, so there is no climb.
                ref.remove_subtree(s);
                return "erase oterm";
            }
            if (rng() % 3 == 0) {
                // Onto another routed term: old's children move under its source,
                // unless that source lies in old's own subtree.
                const auto [other, t] = sources[rng() % sources.size()];
                if (other == oterm) return "";
                if (ref.is_ancestor_or_self(s, t)) {
                    EXPECT_THROW(m.replace_source(oterm, other), MSG_INTERNAL_ERROR_EXCEPTION);
                    return "refused replace source";
                }
                EXPECT_EQ(m.replace_source(oterm, other), t);
                // Loops over a copy of the child list, because each move takes an entry out of the
                // original.
                for (int c : std::vector<int>(ref.list_of(s))) ref.move_under(t, c);
                ref.remove(s);
                return "replace source onto another";
            }
            // Retag the source with a fresh term: a new node takes its place.
            const CDB_ATOM_OTERM* fresh = f.new_oterm();
            // The new node has its own id, so the reference is rewired by hand: t takes the slot
            // of s in its parent's list, or in the root list, and then its parent link and
            // children.
            const int t = m.replace_source(oterm, fresh);
            auto& list = ref.list_of(ref.parent.at(s));
            *std::find(list.begin(), list.end(), s) = t;
            ref.parent[t] = ref.parent.at(s);
            ref.children[t] = ref.children[s];
            for (int c : ref.children[t]) ref.parent[c] = t;
            ref.parent.erase(s);
            ref.children.erase(s);
            // The entry for the old term stays in the list. Its lookup no longer gives s, so the
            // filter above drops it on the next draw.
            sources.push_back({fresh, t});
            return "replace source";
        }
    }
}

TEST(CdbReRoutingModifier, RandomEditsKeepTheRecordSoundAndWalkLikeTheReference) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The generator's raw output is fixed by its seed, so the seed and step in a failure
        // message are enough to replay it.
        std::mt19937 rng(seed);
        ROUTING_FIXTURE f;
        REFERENCE_FOREST ref;
        CDB_RE_ROUTING_MODIFIER m(f.routing, "random");
        std::vector<std::pair<const CDB_ATOM_ITERM*, int>> sinks;
        std::vector<std::pair<const CDB_ATOM_OTERM*, int>> sources;
        build_random_forest(m, f, ref, rng, 20);
        for (int step = 0; step < 300; ++step) {
            const std::string what = random_edit(m, f, ref, rng, sinks, sources);
            ASSERT_EQ(f.routing.check_invariants(), "") << "step " << step << " " << what;
            // Comparing walks costs more than checking invariants, so it runs every tenth step. It
            // also follows each split and merge, the edits that the reference knows nothing about.
            if (step % 10 == 0 || what == "split" || what == "merge") {
                expect_walks_match(f.routing, ref);
                // HasFailure covers the whole test so far, including checks inside random_edit, so
                // the run stops at the first bad step and names it.
                if (::testing::Test::HasFailure()) FAIL() << "step " << step << " " << what;
            }
        }
        // The last regular comparison is at step 290, so this one covers the nine steps after it.
        expect_walks_match(f.routing, ref);
        // Each term still routed answers its node; the others answer none.
        for (const auto& [iterm, k] : sinks) {
            const int got = f.routing.get_iterm_node(iterm);
            // -1 is fine, as the term may have been erased since. Any other node would be a stale
            // entry in the term map.
            EXPECT_TRUE(got == -1 || got == k);
            if (got != -1) {
                EXPECT_TRUE(ref.parent.count(k));
            }
        }
        for (const auto& [oterm, s] : sources) {
            const int got = f.routing.get_oterm_node(oterm);
            // A source that was replaced keeps its old entry in this list, and its old term has to
            // answer -1.
            EXPECT_TRUE(got == -1 || got == s);
            if (got != -1) {
                EXPECT_TRUE(ref.parent.count(s));
            }
        }
    }
}

}  // namespace

// Netlist navigation: hierarchical atom walks, hierarchical fanout walks, valid-term
// iterators and the hierarchy helpers, over nested black boxes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cdb_atom_netlist.h"
#include "netlist_builder.h"

namespace {

// Checks netlist walks by flattening them into lists of names and comparing those, order included,
// with expected lists. The expectations come first from one hand-built nested design, then from
// random hierarchies read by two plain recursive functions that restate the walk rules. Later
// tests edit terms and fanout lists and check both the result and that refused edits change
// nothing. The last group covers the partition tree, lab region boxes and the A2C store; these use
// process-wide objects, so the tests reset them to stay independent of each other.
template <class RANGE>
std::vector<std::string> node_names(const RANGE& range) {
    std::vector<std::string> names;
    for (const CDB_ATOM_NODE* node : range) names.push_back(node->get_name());
    return names;
}

// Names a term by its node and port, such as "x.d", without the hierarchy path, so node names must
// be unique within a design for the lists to be unambiguous.
template <class RANGE>
std::vector<std::string> term_names(const RANGE& range) {
    std::vector<std::string> names;
    for (const CDB_ATOM_ITERM* term : range) names.push_back(term->get_my_node()->get_name() + "." + term->get_port_name().str());
    return names;
}

// top: a, bb1 { in1 (port), x, bb2 { in2 (port), y, z }, w, out1 (port) }, bbe { in3 (port) }, bbn (no child),
//      bbz (empty child), f (flagged), b, u, s, t1, t2, t3
// s drives: t1.d, bb1.in1 (-> x.d, bb2.in2 (-> y.d)), t3.d (flagged term), bbe.in3 (-> nothing), t2.d
struct NESTED_DESIGN {
    // Holds the whole design; the pointers below refer to nodes and terms inside it and are valid
    // only as long as it lives.
    CDB_ATOM_NETLIST top;
    CDB_ATOM_OTERM* s = nullptr;
    CDB_ATOM_BLACKBOX* bb1 = nullptr;
    CDB_ATOM_BLACKBOX* bb2 = nullptr;
    CDB_ATOM_NODE *x = nullptr, *y = nullptr, *w = nullptr, *u = nullptr;

    // Walks return nodes in the order they are created here, so moving or adding a line changes
    // the expected lists of many tests.
    NESTED_DESIGN() {
        NETLIST_BUILDER b(top);
        b.atom(CDB_ATOM_KIND::LAB_FF, "a");
        bb1 = b.blackbox("bb1");
        // Adding the port also puts a node named "in1" into the child netlist. It is created
        // before x, so walks of the child begin with in1.
        CDB_ATOM_ITERM* in1 = bb1->add_port_input(DB_PORT_DATA_IN, "in1");
        NETLIST_BUILDER inner(*bb1->get_child_netlist());
        x = inner.atom(CDB_ATOM_KIND::LAB_FF, "x");
        bb2 = inner.blackbox("bb2");
        CDB_ATOM_ITERM* in2 = bb2->add_port_input(DB_PORT_DATA_IN, "in2");
        NETLIST_BUILDER innermost(*bb2->get_child_netlist());
        y = innermost.atom(CDB_ATOM_KIND::LAB_FF, "y");
        innermost.atom(CDB_ATOM_KIND::LUT_CELL, "z");
        w = inner.atom(CDB_ATOM_KIND::LAB_FF, "w");
        // Created after w, so the port node out1 comes last in the child netlist.
        CDB_ATOM_OTERM* out1 = bb1->add_port_output(DB_PORT_DATA_OUT, "out1");
        CDB_ATOM_BLACKBOX* bbe = b.blackbox("bbe");
        CDB_ATOM_ITERM* in3 = bbe->add_port_input(DB_PORT_DATA_IN, "in3");
        top.add_blackbox("bbn");  // no child netlist
        b.blackbox("bbz");        // an empty child netlist
        // Flags the node itself, so f is missing from each walk that neither includes flagged
        // nodes nor runs in raw mode.
        b.atom(CDB_ATOM_KIND::LAB_FF, "f")->set_flagged(true);
        b.atom(CDB_ATOM_KIND::LAB_FF, "b");
        u = b.atom(CDB_ATOM_KIND::LAB_FF, "u");

        s = b.global_clock("s");
        CDB_ATOM_NODE* t1 = b.atom(CDB_ATOM_KIND::LAB_FF, "t1");
        CDB_ATOM_NODE* t2 = b.atom(CDB_ATOM_KIND::LAB_FF, "t2");
        CDB_ATOM_NODE* t3 = b.atom(CDB_ATOM_KIND::LAB_FF, "t3");
        // The order of these calls is the fanout order of s: t1, in1, t3, in3, t2.
        b.drive(s, t1->get_input_term_by_type(DB_PORT_DATA_IN));
        b.drive(s, in1);
        // Only the term is flagged, not its node: t3 still shows up in node walks, but t3.d is
        // left out of unflagged fanout walks.
        b.drive(s, t3->get_input_term_by_type(DB_PORT_DATA_IN))->set_flagged(true);
        b.drive(s, in3);
        b.drive(s, t2->get_input_term_by_type(DB_PORT_DATA_IN));
        // The input term in1 sits on the box in the outer netlist. Its equivalent oterm is the
        // inner end of the same connection and is what drives x and bb2 inside.
        CDB_ATOM_OTERM* in1_inside = cdb_hier_get_equivalent_oterm(in1);
        inner.drive(in1_inside, x->get_input_term_by_type(DB_PORT_DATA_IN));
        inner.drive(in1_inside, in2);
        innermost.drive(cdb_hier_get_equivalent_oterm(in2), y->get_input_term_by_type(DB_PORT_DATA_IN));
        // Outputs run the other way: w drives the inner iterm of out1, and out1 itself then drives
        // u in the outer netlist.
        inner.drive(inner.output(w), cdb_hier_get_equivalent_iterm(out1));
        b.drive(out1, u->get_input_term_by_type(DB_PORT_DATA_IN));
    }
};

TEST(CdbAtomIterator, WalksNestedBlackBoxesInEveryModeAndFlag) {
    NESTED_DESIGN d;
    // A flat walk stays on the top level, so each black box counts as one node, and f is missing
    // because it is flagged.
    const std::vector<std::string> flat = {"a", "bb1", "bbe", "bbn", "bbz", "b", "u", "s", "t1", "t2", "t3"};
    const std::vector<std::string> flat_flagged = {"a",  "bb1", "bbe", "bbn", "bbz", "f",
                                                   "b",  "u",   "s",   "t1",  "t2",  "t3"};
    struct CASE {
        const char* name;
        CDB_TRAVERSE mode;
        bool include_flagged;
        std::vector<std::string> expected;
    };
    // In the leaves case bb1 is replaced by its contents, giving x, then y and z from bb2, then w.
    // The boxes bbn and bbz appear themselves because there is nothing in them to stand for them.
    // Post-order adds the port nodes and names each box after its contents.
    const CASE cases[] = {
        {"flat", CDB_TRAVERSE_FLAT, false, flat},
        {"flat with flagged", CDB_TRAVERSE_FLAT, true, flat_flagged},
        {"raw ignores the flag", CDB_TRAVERSE_RAW, false, flat_flagged},
        // bbe holds only its port node: entered, the port node skipped, bbe itself not visited.
        {"leaves",
         CDB_TRAVERSE_LEAVES,
         false,
         {"a", "x", "y", "z", "w", "bbn", "bbz", "b", "u", "s", "t1", "t2", "t3"}},
        {"leaves with flagged",
         CDB_TRAVERSE_LEAVES,
         true,
         {"a", "x", "y", "z", "w", "bbn", "bbz", "f", "b", "u", "s", "t1", "t2", "t3"}},
        {"post-order",
         CDB_TRAVERSE_POSTORDER,
         false,
         {"a", "in1", "x", "in2", "y", "z", "bb2", "w", "out1", "bb1", "in3", "bbe", "bbn", "bbz", "b", "u", "s", "t1",
          "t2", "t3"}},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(node_names(d.top.nodes(c.mode, c.include_flagged)), c.expected) << c.name;
        // The const netlist has its own overload of nodes, which must give the same sequence.
        const CDB_ATOM_NETLIST& const_top = d.top;
        EXPECT_EQ(node_names(const_top.nodes(c.mode, c.include_flagged)), c.expected) << c.name << " (const)";
    }
}

TEST(CdbAtomIterator, BlackBoxListOnUnmodifiableNetlists) {
    NESTED_DESIGN d;
    // Modifiable netlists ignore the black-box-list flag.
    EXPECT_EQ(node_names(d.top.nodes(CDB_TRAVERSE_FLAT, /*include_flagged=*/false, /*use_blackbox_list=*/true)),
              node_names(d.top.nodes(CDB_TRAVERSE_FLAT)));
    // Locking makes the black-box list usable, so the top level is reduced to bb1, bbe, bbn and
    // bbz. All three netlists need it: if bb2's child stayed modifiable, its raw list would be
    // walked and y and z would appear.
    d.top.set_modifiable(false);
    d.bb1->get_child_netlist()->set_modifiable(false);
    d.bb2->get_child_netlist()->set_modifiable(false);
    struct CASE {
        CDB_TRAVERSE mode;
        std::vector<std::string> expected;
    };
    // bb2's black-box list is empty, so the walk does not enter bb2; bbe's child stays modifiable,
    // so its raw list is walked; in mode 1 a black box whose child holds atoms is not visited.
    const CASE cases[] = {{CDB_TRAVERSE_FLAT, {"bb1", "bbe", "bbn", "bbz"}},
                          {CDB_TRAVERSE_POSTORDER, {"bb2", "bb1", "in3", "bbe", "bbn", "bbz"}},
                          {CDB_TRAVERSE_LEAVES, {"bbn", "bbz"}}};
    for (const CASE& c : cases)
        EXPECT_EQ(node_names(d.top.nodes(c.mode, /*include_flagged=*/false, /*use_blackbox_list=*/true)), c.expected)
            << c.mode;
}

TEST(CdbAtomIterator, EmptyAndSingleBlackBoxNetlists) {
    CDB_ATOM_NETLIST empty;
    // With no node at all, begin must already equal end in each mode, which includes the modes
    // that look for a child to enter first.
    for (CDB_TRAVERSE mode : {CDB_TRAVERSE_FLAT, CDB_TRAVERSE_LEAVES, CDB_TRAVERSE_POSTORDER, CDB_TRAVERSE_RAW})
        EXPECT_TRUE(node_names(empty.nodes(mode)).empty());

    // A netlist whose only node is a black box holding A and B.
    CDB_ATOM_NETLIST top;
    NETLIST_BUILDER b(top);
    CDB_ATOM_BLACKBOX* bb = b.blackbox("bb");
    NETLIST_BUILDER inner(*bb->get_child_netlist());
    inner.atom(CDB_ATOM_KIND::LAB_FF, "A");
    inner.atom(CDB_ATOM_KIND::LAB_FF, "B");
    // The walk has to go down before its first result, since the only top-level node is a box with
    // contents.
    EXPECT_EQ(node_names(top.nodes(CDB_TRAVERSE_LEAVES)), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(node_names(top.nodes(CDB_TRAVERSE_POSTORDER)), (std::vector<std::string>{"A", "B", "bb"}));
    EXPECT_EQ(node_names(top.nodes(CDB_TRAVERSE_FLAT)), (std::vector<std::string>{"bb"}));
    // Keeps the range in a variable so that begin and end come from the same walk.
    auto walk = top.nodes(CDB_TRAVERSE_LEAVES);
    auto copy = walk.begin();
    // The first leaf is A inside bb, so begin has already gone down one level.
    EXPECT_EQ(copy.depth(), 1u);  // copies carry the stack
    ++copy;
    // The first step reaches B. The second leaves the child and finds that bb, having contents, is
    // not a leaf, so the walk ends.
    ++copy;
    EXPECT_TRUE(copy == walk.end());
}

// Hierarchy port nodes are skipped in mode 1 only inside a child netlist: a walk
// that starts at a child netlist yields the ports of its own level.
TEST(CdbAtomIterator, HierarchyNodesAreVisitedOnlyAtTheTopOfAWalk) {
    NESTED_DESIGN d;
    const CDB_ATOM_NETLIST& child = *d.bb1->get_child_netlist();
    // in1 and out1 are on the level where the walk starts and are kept, while in2 lies one level
    // deeper, inside bb2, and is dropped.
    EXPECT_EQ(node_names(child.nodes(CDB_TRAVERSE_LEAVES)), (std::vector<std::string>{"in1", "x", "y", "z", "w", "out1"}));
    // Post-order has no such rule for port nodes, so in2 is present here.
    EXPECT_EQ(node_names(child.nodes(CDB_TRAVERSE_POSTORDER)),
              (std::vector<std::string>{"in1", "x", "in2", "y", "z", "bb2", "w", "out1"}));
    EXPECT_EQ(node_names(child.nodes(CDB_TRAVERSE_FLAT)), (std::vector<std::string>{"in1", "x", "bb2", "w", "out1"}));
}

TEST(CdbAtomIterator, HierarchicalNamesAndIds) {
    NESTED_DESIGN d;
    // The path lists the enclosing boxes from the outside in, and the top netlist adds no prefix
    // of its own.
    EXPECT_EQ(d.y->get_hierarchical_name(), "bb1|bb2|y");
    EXPECT_EQ(d.x->get_hierarchical_name(), "bb1|x");
    // Ids are looked up over the whole hierarchy, in both directions: the top finds y two levels
    // down, and the netlist inside bb1 finds u, which lies outside it.
    EXPECT_EQ(d.top.get_atom_by_id(d.y->get_id()), d.y);
    EXPECT_EQ(d.bb1->get_child_netlist()->get_atom_by_id(d.u->get_id()), d.u);
    // An unknown id gives null and not an error.
    EXPECT_EQ(d.top.get_atom_by_id(100000), nullptr);
    EXPECT_EQ(d.y->get_instance_name().get_short_hpath(0), "bb1|bb2|y");
    EXPECT_EQ(d.u->get_instance_name().get_short_hpath(), "u");
}

TEST(CdbAtomFanoutIterator, WalksThroughBoundariesInEveryModeAndFlag) {
    NESTED_DESIGN d;
    struct CASE {
        const char* name;
        CDB_TRAVERSE mode;
        bool include_flagged;
        std::vector<std::string> expected;
    };
    // Following s in post-order: t1.d, then through in1 to x.d, through in2 to y.d, then the
    // crossed terms bb2.in2 and bb1.in1 on the way back out. Leaves mode gives the same order
    // without the crossed terms.
    const CASE cases[] = {
        {"flat", CDB_TRAVERSE_FLAT, false, {"t1.d", "bb1.in1", "bbe.in3", "t2.d"}},
        {"flat with flagged", CDB_TRAVERSE_FLAT, true, {"t1.d", "bb1.in1", "t3.d", "bbe.in3", "t2.d"}},
        {"raw", CDB_TRAVERSE_RAW, false, {"t1.d", "bb1.in1", "t3.d", "bbe.in3", "t2.d"}},
        // bbe.in3 continues into a port that drives nothing: a boundary, not a leaf.
        {"leaves", CDB_TRAVERSE_LEAVES, false, {"t1.d", "x.d", "y.d", "t2.d"}},
        {"leaves with flagged", CDB_TRAVERSE_LEAVES, true, {"t1.d", "x.d", "y.d", "t3.d", "t2.d"}},
        {"post-order",
         CDB_TRAVERSE_POSTORDER,
         false,
         {"t1.d", "x.d", "y.d", "bb2.in2", "bb1.in1", "bbe.in3", "t2.d"}},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(term_names(d.s->fanout(c.mode, c.include_flagged)), c.expected) << c.name;
        std::vector<std::string> by_begin_end;
        // The end iterator takes neither mode nor flag, so an exhausted iterator of any mode has
        // to compare equal to it.
        for (auto it = d.s->begin_iterm_fanout(c.mode, c.include_flagged); it != d.s->end_iterm_fanout(); ++it)
            by_begin_end.push_back((*it)->get_my_node()->get_name() + "." + (*it)->get_port_name().str());
        EXPECT_EQ(by_begin_end, c.expected) << c.name;
    }
    CDB_ATOM_NETLIST lone;
    // The builder is a temporary, but the clock it adds belongs to the netlist and outlives it.
    CDB_ATOM_OTERM* undriven = NETLIST_BUILDER(lone).global_clock("c");
    for (CDB_TRAVERSE mode : {CDB_TRAVERSE_FLAT, CDB_TRAVERSE_LEAVES, CDB_TRAVERSE_POSTORDER, CDB_TRAVERSE_RAW})
        EXPECT_TRUE(term_names(undriven->fanout(mode)).empty());
}

TEST(CdbAtomWalks, UnknownTraverseModesAreRefused) {
    NESTED_DESIGN d;
    const CDB_ATOM_NETLIST& const_top = d.top;
    // Valid modes run from 0 to 3, so the values lie just below, just above and further above that
    // range.
    for (int mode : {-1, 4, 7}) {
        // The refusal comes when the range is requested, before any iterator is advanced.
        EXPECT_THROW(d.top.nodes(mode), MSG_INTERNAL_ERROR_EXCEPTION) << mode;
        EXPECT_THROW(const_top.nodes(mode), MSG_INTERNAL_ERROR_EXCEPTION) << mode;
        EXPECT_THROW(d.s->fanout(mode), MSG_INTERNAL_ERROR_EXCEPTION) << mode;
        EXPECT_THROW(d.s->begin_iterm_fanout(mode), MSG_INTERNAL_ERROR_EXCEPTION) << mode;
    }
}

// Random hierarchies: black boxes without, with empty and with filled child
// netlists up to three levels deep, hierarchy ports, flagged atoms and terms,
// locked netlists; every walk is compared with a recursive reading of the rules.
struct RANDOM_HIERARCHY {
    CDB_ATOM_NETLIST top;
    CDB_ATOM_OTERM* source = nullptr;
    // Walks are later started from each recorded netlist, not just from the top, because the start
    // level decides whether port nodes are leaves.
    std::vector<const CDB_ATOM_NETLIST*> netlists;
    std::vector<const CDB_ATOM_OTERM*> drivers;  // the source and every hierarchy input port inside
    std::mt19937 rng;
    int next_name = 0;

    // The clock is created before the random contents, so the top netlist holds at least one node
    // and each recorded driver is a real oterm.
    explicit RANDOM_HIERARCHY(unsigned seed) : rng(seed) {
        source = NETLIST_BUILDER(top).global_clock("s");
        fill(top, 0, source);
    }
    // With 30 percent, remainders 0 to 29 give true. Each call takes one number from the
    // generator, so adding or moving a call changes everything built after it for the same seed.
    bool chance(int percent) { return int(rng() % 100) < percent; }
    // One counter serves the entire hierarchy, so no name repeats and a wrong node cannot hide
    // behind an equal name.
    std::string name() { return "n" + std::to_string(next_name++); }

    // Adds zero to five random nodes to n, connecting some of them to driver, which must be an
    // oterm of that same netlist. Records the netlist and its driver before building the contents.
    void fill(CDB_ATOM_NETLIST& n, int depth, CDB_ATOM_OTERM* driver) {
        netlists.push_back(&n);
        drivers.push_back(driver);
        for (int count = int(rng() % 6); count > 0; --count) {
            // Boxes are made at depths 0 to 2, so the recursion ends with netlists at depth 3,
            // which hold plain atoms besides their ports.
            if (depth < 3 && chance(30)) {
                CDB_ATOM_BLACKBOX* bb = n.add_blackbox(name());
                bb->set_flagged(chance(20));
                // Of the four equally likely values, 0 leaves the box without a child, 1 gives an
                // empty child, and 2 and 3 both give a filled one, so half the boxes have
                // contents.
                const int contents = int(rng() % 4);
                if (contents == 0) continue;  // no child netlist
                CDB_ATOM_NETLIST* child = bb->create_child_netlist();
                if (contents == 1) continue;  // an empty child netlist
                CDB_ATOM_ITERM* input = bb->add_port_input(DB_PORT_DATA_IN, name());
                // When the input stays unconnected, its inner side still drives terms, which walks
                // from the top source must not reach but walks from the inner driver must.
                if (chance(80)) n.connect(driver, input);
                input->set_flagged(chance(15));
                if (chance(40)) bb->add_port_output(DB_PORT_DATA_OUT, name());
                fill(*child, depth + 1, cdb_hier_get_equivalent_oterm(input));
                // Drawn after the contents are built, so the recursion edits a netlist that is
                // still modifiable. Locked and open netlists end up mixed along one path.
                child->set_modifiable(!chance(40));
            } else {
                CDB_ATOM_NODE* atom = n.add_node(CDB_ATOM_KIND::LAB_FF, name());
                atom->set_flagged(chance(20));
                CDB_ATOM_ITERM* d = n.add_iterm(atom, DB_PORT_DATA_IN, "d");
                if (chance(70)) n.connect(driver, d);
                d->set_flagged(chance(20));
            }
        }
    }
};

// Null stands both for a plain atom and for a box without a child, so callers that need the
// difference also ask is_blackbox.
const CDB_ATOM_NETLIST* child_netlist_of(const CDB_ATOM_NODE* atom) {
    return atom->is_blackbox() ? static_cast<const CDB_ATOM_BLACKBOX*>(atom)->get_child_netlist() : nullptr;
}

// Appends the names of one netlist in list order, calling itself for children. Depth is 0 for the
// netlist where the walk began, whatever its place in the full hierarchy.
void reference_nodes(const CDB_ATOM_NETLIST& n, int mode, bool include_flagged, bool use_blackbox_list, int depth,
                     std::vector<std::string>& out) {
    // Decided anew for each netlist, so a locked parent can be read by its box list while its open
    // child is read in full.
    const bool blackbox_list = use_blackbox_list && !n.is_modifiable();
    const auto begin = blackbox_list ? n.begin_blackboxes() : n.begin_raw_node_list();
    const auto end = blackbox_list ? n.end_blackboxes() : n.end_raw_node_list();
    for (auto it = begin; it != end; ++it) {
        const CDB_ATOM_NODE* atom = *it;
        const CDB_ATOM_NETLIST* child = child_netlist_of(atom);
        // Modes 1 and 2 enter a black box with atoms whose walked list is not empty, before the box.
        if ((mode == 1 || mode == 2) && child != nullptr && child->get_num_nodes() > 0) {
            // A child can hold atoms and still have an empty box list, like bb2 with y and z. Such
            // a child is not entered, yet in mode 1 the box is not visited either, as it has
            // contents.
            const bool child_blackbox_list = use_blackbox_list && !child->is_modifiable();
            if (!child_blackbox_list || child->begin_blackboxes() != child->end_blackboxes())
                reference_nodes(*child, mode, include_flagged, use_blackbox_list, depth + 1, out);
        }
        // The child has been walked by now, so a flagged box hides only itself and not what it
        // contains. The flag is tested before the mode rules, and mode 3 skips both.
        bool visit = true;
        if (mode != 3 && !include_flagged && atom->is_flagged())
            visit = false;
        else if (mode == 1 && atom->is_blackbox())
            visit = child == nullptr || child->get_num_nodes() == 0;
        else if (mode == 1 && n.is_hierarchy_node(atom))
            visit = depth == 0;
        if (visit) out.push_back(atom->get_name());
    }
}

// Appends the terms driven by one oterm, following black-box inputs to their inner oterm. A
// crossed term is added after the terms behind it.
void reference_fanout(const CDB_ATOM_OTERM* oterm, int mode, bool include_flagged, std::vector<const CDB_ATOM_ITERM*>& out) {
    for (const CDB_ATOM_ITERM* t = oterm->begin_raw_iterm_fanout(); t != nullptr; t = t->get_next_fanout()) {
        // Null for a term of an ordinary atom, which is how a leaf is told from a boundary.
        const CDB_ATOM_OTERM* inside = cdb_hier_get_equivalent_oterm(t);
        if ((mode == 1 || mode == 2) && inside != nullptr && inside->begin_raw_iterm_fanout() != nullptr)
            reference_fanout(inside, mode, include_flagged, out);
        // As with nodes, a flagged boundary term hides only itself, and the terms behind it were
        // already added. In mode 1 a boundary is dropped even if nothing lies behind it.
        bool visit = true;
        if (mode != 3 && !include_flagged && t->is_flagged())
            visit = false;
        else if (mode == 1)
            visit = inside == nullptr;
        if (visit) out.push_back(t);
    }
}

TEST(CdbAtomWalks, RandomHierarchiesMatchARecursiveReading) {
    // Fixed so that each run builds the same 300 hierarchies, with seeds 1207 to 1506.
    const unsigned seed = 1207;
    for (unsigned round = 0; round < 300; ++round) {
        RANDOM_HIERARCHY h(seed + round);
        // Takes its number from the same generator after the hierarchy is built, so rebuilding a
        // failing seed also needs this call.
        h.top.set_modifiable(!h.chance(40));
        for (int mode = 0; mode < 4; ++mode)
            for (bool include_flagged : {false, true}) {
                for (bool use_blackbox_list : {false, true})
                    for (const CDB_ATOM_NETLIST* n : h.netlists) {
                        std::vector<std::string> expected;
                        reference_nodes(*n, mode, include_flagged, use_blackbox_list, 0, expected);
                        ASSERT_EQ(node_names(n->nodes(mode, include_flagged, use_blackbox_list)), expected)
                            << "seed " << seed + round << " mode " << mode << " flagged " << include_flagged
                            << " black-box list " << use_blackbox_list;
                    }
                // Fanout walks have no black-box-list option, so they run outside that loop, once
                // for each mode and flag.
                for (const CDB_ATOM_OTERM* driver : h.drivers) {
                    std::vector<const CDB_ATOM_ITERM*> expected;
                    reference_fanout(driver, mode, include_flagged, expected);
                    // Collects the terms themselves, so the comparison needs the same objects in
                    // the same order.
                    std::vector<const CDB_ATOM_ITERM*> ours;
                    for (const CDB_ATOM_ITERM* t : driver->fanout(mode, include_flagged)) ours.push_back(t);
                    ASSERT_EQ(ours, expected) << "seed " << seed + round << " mode " << mode << " flagged "
                                              << include_flagged;
                }
            }
    }
}

TEST(CdbAtomTerms, SourcesThroughHierarchy) {
    NESTED_DESIGN d;
    CDB_ATOM_ITERM* y_d = d.y->get_input_term_by_type(DB_PORT_DATA_IN);
    // The search climbs from y through in2 and in1 to the clock at the top.
    EXPECT_EQ(y_d->get_source(CDB_TRAVERSE_LEAVES), d.s);
    EXPECT_EQ(y_d->get_source(CDB_TRAVERSE_POSTORDER), d.s);
    // A flat search stops in y's own netlist, at the port node that brings the signal in.
    EXPECT_EQ(y_d->get_source(CDB_TRAVERSE_FLAT)->get_my_node()->get_name(), "in2");
    CDB_ATOM_ITERM* u_d = d.u->get_input_term_by_type(DB_PORT_DATA_IN);
    // Here the search goes down: u is fed by out1, and behind out1 inside bb1 stands w.
    EXPECT_EQ(u_d->get_source(CDB_TRAVERSE_LEAVES), NETLIST_BUILDER(*d.bb1->get_child_netlist()).output(d.w));
    // Seen flat, the driver is the output term on the box, so its node is bb1 and not the port
    // node inside.
    EXPECT_EQ(u_d->get_source(CDB_TRAVERSE_FLAT)->get_my_node(), d.bb1);
    // An unconnected term has no source, which is reported as null.
    EXPECT_EQ(d.x->get_input_term_by_type(DB_PORT_CLK)->get_source(CDB_TRAVERSE_LEAVES), nullptr);
    EXPECT_FALSE(d.x->get_input_term_by_type(DB_PORT_CLK)->is_connected());
    // Terms of ordinary atoms have no counterpart across a boundary; reference_fanout relies on
    // this null.
    EXPECT_EQ(cdb_hier_get_equivalent_oterm(y_d), nullptr);
    EXPECT_EQ(cdb_hier_get_equivalent_iterm(d.s), nullptr);
}

TEST(CdbAtomTerms, ValidTermIteratorsSkipNullSlots) {
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_NODE* ff = b.atom(CDB_ATOM_KIND::LAB_FF, "ff");  // clk, d, ena, clrn
    netlist.remove_iterm(ff->get_iterm(1));
    // Removing slot 1 does not shift the rest, so index 3 still means clrn.
    netlist.remove_iterm(ff->get_iterm(3));
    std::vector<int> types;
    for (CDB_ATOM_ITERM* t : ff->iterms()) types.push_back(t->get_port_type());
    EXPECT_EQ(types, (std::vector<int>{DB_PORT_CLK, DB_PORT_ENABLE}));
    // Empties the first slot as well, so the iterator has to find the end without meeting any
    // valid term.
    netlist.remove_iterm(ff->get_iterm(0));
    netlist.remove_iterm(ff->get_iterm(2));
    EXPECT_TRUE(ff->iterms().empty());
    // The raw list keeps its four slots, now all null, so code that indexes it must test for null.
    EXPECT_EQ(ff->get_iterm_list().size(), 4u);
    int outputs = 0;
    for (CDB_ATOM_OTERM* t : ff->oterms()) outputs += t != nullptr;
    EXPECT_EQ(outputs, 1);
}

TEST(CdbAtomTerms, ConnectDisconnectKeepsFanoutOrder) {
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_OTERM* c1 = b.global_clock("c1");
    CDB_ATOM_OTERM* c2 = b.global_clock("c2");
    std::vector<CDB_ATOM_NODE*> ffs;
    for (int i = 0; i < 4; ++i) ffs.push_back(b.atom(CDB_ATOM_KIND::LAB_FF, "r" + std::to_string(i)));
    for (CDB_ATOM_NODE* ff : ffs) b.clock(c1, ff);
    // The fanout of c1 goes from r0, r1, r2, r3 to r1, r2, r3.
    netlist.disconnect(ffs[0]->get_iterm(0));  // first
    // Connecting to c2 takes r3 off c1 without a separate disconnect, leaving r1 and r2.
    b.clock(c2, ffs[3]);                         // last moves to another clock
    netlist.disconnect(ffs[1]->get_iterm(0));    // then the only middle one
    EXPECT_EQ(term_names(c1->fanout(CDB_TRAVERSE_FLAT)), (std::vector<std::string>{"r2.clk"}));
    EXPECT_EQ(term_names(c2->fanout(CDB_TRAVERSE_FLAT)), (std::vector<std::string>{"r3.clk"}));
    EXPECT_EQ(c1->get_num_raw_fanouts(), 1u);
    b.clock(c1, ffs[0]);
    // A reconnected term goes to the end and does not get its old first place back.
    EXPECT_EQ(term_names(c1->fanout(CDB_TRAVERSE_FLAT)), (std::vector<std::string>{"r2.clk", "r0.clk"}));
    EXPECT_TRUE(ffs[0]->get_iterm(0)->is_global());
    EXPECT_FALSE(ffs[1]->get_iterm(0)->is_connected());
}

// delete_fanout takes a term off the source it sees through hierarchy; insert_fanout
// appends a term of the same netlist; has_fanout follows the fanout walk's mode.
TEST(CdbAtomTerms, FanoutEditsAndTests) {
    NESTED_DESIGN d;
    EXPECT_TRUE(d.s->has_fanout(CDB_TRAVERSE_LEAVES));
    CDB_ATOM_ITERM* x_in = d.x->get_input_term_by_type(DB_PORT_DATA_IN);
    ASSERT_EQ(x_in->get_source(CDB_TRAVERSE_LEAVES), d.s);
    // The direct driver of x is the inner side of in1, yet s may remove it because s is the source
    // seen through hierarchy. Only this one connection goes, so y.d is still reached through bb2.
    d.s->delete_fanout(x_in, CDB_CONNECT_STATE_UNCONNECTED);  // x sits inside bb1
    EXPECT_FALSE(x_in->is_connected());
    EXPECT_EQ(term_names(d.s->fanout(CDB_TRAVERSE_LEAVES)), (std::vector<std::string>{"t1.d", "y.d", "t2.d"}));

    NETLIST_BUILDER b(d.top);
    CDB_ATOM_OTERM* c = b.global_clock("c");
    // A clock without any connection reports no fanout.
    EXPECT_FALSE(c->has_fanout(CDB_TRAVERSE_LEAVES));
    // u is driven by w inside bb1, through bb1's output.
    CDB_ATOM_ITERM* u_in = d.u->get_input_term_by_type(DB_PORT_DATA_IN);
    ASSERT_EQ(u_in->get_source(CDB_TRAVERSE_LEAVES)->get_my_node(), d.w);
    // Takes u off w, its real driver across bb1's output, so that u is unconnected when c takes
    // it.
    u_in->get_source(CDB_TRAVERSE_LEAVES)->delete_fanout(u_in, CDB_CONNECT_STATE_UNCONNECTED);
    c->insert_fanout(u_in);
    EXPECT_EQ(u_in->get_source(), c);
    EXPECT_TRUE(c->has_fanout(CDB_TRAVERSE_FLAT));

    // Refused: a term the oterm does not drive, another state, a term of another netlist.
    EXPECT_THROW(c->delete_fanout(d.y->get_input_term_by_type(DB_PORT_DATA_IN), CDB_CONNECT_STATE_UNCONNECTED),
                 MSG_INTERNAL_ERROR_EXCEPTION);
    // The term is one that c does drive, so only the state value can be the reason for the
    // refusal.
    EXPECT_THROW(c->delete_fanout(u_in, 0), MSG_INTERNAL_ERROR_EXCEPTION);
    // x is unconnected at this point, so the refusal comes from its place in bb1's child netlist
    // while c is in the top one.
    EXPECT_THROW(c->insert_fanout(x_in), MSG_INTERNAL_ERROR_EXCEPTION);
    // The refused calls must leave the connections as they were.
    EXPECT_EQ(u_in->get_source(), c);
    EXPECT_FALSE(x_in->is_connected());
}

TEST(CdbAtomTerms, LogicalPortsAndModifiability) {
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_NODE* ff = b.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    // A logical port pairs the atom's id with a port symbol, and the symbol's namespace keeps
    // inputs and outputs apart even where names match.
    const CDB_ATOM_LOGICAL_PORT clk = ff->get_iterm(0)->get_logical_port();
    EXPECT_EQ(clk.id, ff->get_id());
    EXPECT_EQ(clk.symbol.get_namespace(), CDB_ATOM_INPUT_PORT_NAMESPACE);
    EXPECT_EQ(b.output(ff)->get_logical_port().symbol.get_namespace(), CDB_ATOM_OUTPUT_PORT_NAMESPACE);
    // Both ports have the same atom id, so they differ by symbol alone.
    EXPECT_FALSE(clk == ff->get_iterm(1)->get_logical_port());
    EXPECT_TRUE(ff->is_modifiable());
    // An atom can be modified only if both its netlist and the atom itself allow it; this tests
    // the netlist's part.
    netlist.set_modifiable(false);
    EXPECT_FALSE(ff->is_modifiable());
    // Unlocked again so that the next check depends on the atom's own setting alone.
    netlist.set_modifiable(true);
    ff->set_modifiable(false);
    EXPECT_FALSE(ff->is_modifiable());
    EXPECT_EQ(ff->get_location_index(), CDB_ATOM_UNPLACED);
}

TEST(CdbAtomTerms, RefusedEditsAreInternalErrors) {
    CDB_ATOM_NETLIST netlist, other;
    NETLIST_BUILDER b(netlist), o(other);
    CDB_ATOM_NODE* ff = b.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    CDB_ATOM_OTERM* foreign = o.global_clock("c");
    // Source and term must belong to the same netlist, and the check comes before the term is
    // touched.
    EXPECT_THROW(netlist.connect(foreign, ff->get_iterm(0)), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_FALSE(ff->get_iterm(0)->is_connected());
    // A netlist built the default way refuses borrowed nodes; only one constructed with false, as
    // below, accepts them.
    EXPECT_THROW(netlist.add_borrowed_node(ff), MSG_INTERNAL_ERROR_EXCEPTION);
    CDB_ATOM_NETLIST borrowed(false);
    borrowed.add_borrowed_node(ff);
    // A borrowed node is walked like any other, although it still belongs to the first netlist.
    EXPECT_EQ(node_names(borrowed.nodes(CDB_TRAVERSE_LEAVES)), (std::vector<std::string>{"ff"}));
}

}  // namespace

#include "a2c.h"
#include "cdb_re_routing.h"
#include "device_builder.h"
#include "lblk_lab.h"
#include "zhd_partition.h"

namespace {

TEST(ZhdPartitionTree, DesignPartitionsChildrenAndPreservedModels) {
    // The root is one object for the whole process, so designs from an earlier test must be
    // cleared before the null check.
    ZHD_ROOT::get().reset();
    EXPECT_EQ(ZHD_ROOT::get().get_design(""), nullptr);
    CDB_ATOM_NETLIST chip, part_a, part_b;
    ZHD_DESIGN& design = ZHD_ROOT::get().create_design("");
    ZHD_PARTITION* top = design.add_partition("top", nullptr, &chip);
    ZHD_PARTITION* a = design.add_partition("a", top, &part_a);
    ZHD_PARTITION* b = design.add_partition("b", top, &part_b);
    ZHD_PARTITION* a1 = design.add_partition("a1", a, &part_b);
    // Only one partition may have no parent, and the refused one leaves no entry in the list
    // checked below.
    EXPECT_THROW(design.add_partition("second top", nullptr, &chip), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(ZHD_ROOT::get().get_design(""), &design);
    EXPECT_EQ(design.get_top_partition(), top);
    EXPECT_EQ(design.get_partitions(), (std::vector<ZHD_PARTITION*>{top, a, b, a1}));
    std::vector<ZHD_PARTITION*> children(top->children().begin(), top->children().end());
    // Lists direct children in creation order; a1 is missing because its parent is a.
    EXPECT_EQ(children, (std::vector<ZHD_PARTITION*>{a, b}));
    EXPECT_TRUE(b->children().empty());
    EXPECT_EQ(a1->get_parent(), a);
    // Partitions are numbered from 0 as they are created, and a1 is the fourth.
    EXPECT_EQ(a1->get_id(), 3);
    // Reading the end position is a checked error, and this list is empty, so begin is the end as
    // well.
    EXPECT_THROW(*b->children().end(), MSG_INTERNAL_ERROR_EXCEPTION);

    EXPECT_FALSE(a->is_preserved());
    auto stored_netlist = std::make_unique<CDB_ATOM_NETLIST>();
    // Taken before the move, since the unique_ptr is empty afterwards. The partition then owns the
    // netlist, and this address only serves to recognise it.
    CDB_ATOM_NETLIST* stored = stored_netlist.get();
    a->preserve(std::move(stored_netlist), std::make_unique<CDB_RE_ROUTING>());
    EXPECT_TRUE(a->is_preserved());
    const ZHD_STORED_DB* db = a->get_stored_db(ZHD_PRESERVED_DB_KIND);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(cdb_model_cast<CDB_ATOM_ZDB_MODEL>(db->get_model("netlist"))->get_netlist(), stored);
    // The model exists but has a different type, and the cast answers with null just as it does
    // for a missing model.
    EXPECT_EQ(cdb_model_cast<CDB_ROUTING_MODEL>(db->get_model("netlist")), nullptr);  // another type
    EXPECT_NE(cdb_model_cast<CDB_ROUTING_MODEL>(db->get_model("routing"))->get_routing(), nullptr);
    EXPECT_EQ(cdb_model_cast<CDB_ROUTING_MODEL>(db->get_model("missing")), nullptr);
    // No database is stored under kind 2, which gives null.
    EXPECT_EQ(a->get_stored_db(2), nullptr);

    EXPECT_FALSE(ZHD_DESIGN_UTILS::has_pr_partition(&design));
    b->set_pr_partition(true);
    EXPECT_TRUE(ZHD_DESIGN_UTILS::has_pr_partition(&design));
    // A null design counts as having no such partition.
    EXPECT_FALSE(ZHD_DESIGN_UTILS::has_pr_partition(nullptr));

    // Hipi gids: every one allowed but those the design forbids.
    EXPECT_TRUE(ZHD_UTILS::allowed_to_use_hipi_gid(&design, 0x80000010u));
    design.forbid_hipi_gid(0x80000010u);
    EXPECT_FALSE(ZHD_UTILS::allowed_to_use_hipi_gid(&design, 0x80000010u));
    EXPECT_TRUE(ZHD_UTILS::allowed_to_use_hipi_gid(&design, 0x80000011u));
    // The id forbidden above is allowed when there is no design to forbid it.
    EXPECT_TRUE(ZHD_UTILS::allowed_to_use_hipi_gid(nullptr, 0x80000010u));
    // The design still points at netlists local to this test, so it is dropped before they go out
    // of scope.
    ZHD_ROOT::get().reset();
}

TEST(LblkLab, RegionBoxesFromAtomsOrTheWholeDevice) {
    // Six columns and five rows give the box from (0, 0) to (5, 4), as both corners are inclusive.
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(6, 5).build();
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_NODE* free_atom = b.atom(CDB_ATOM_KIND::LAB_FF, "free");
    CDB_ATOM_NODE* bound = b.atom(CDB_ATOM_KIND::LAB_FF, "bound");
    bound->traits().region_constraint.push_back(LBLK_REGION_BOX(1, 1, 2, 3));
    const LBLK_REGION_BOX device_box(0, 0, 5, 4);
    LBLK_LAB unconstrained({free_atom});
    ASSERT_EQ(unconstrained.get_region_bbox_union().size(), 1u);
    EXPECT_EQ(unconstrained.get_region_bbox_union()[0], device_box);
    LBLK_LAB constrained({free_atom});
    constrained.add_atom(bound);
    ASSERT_EQ(constrained.get_region_bbox_union().size(), 1u);
    // The unconstrained atom does not widen the result to the full device; only the bound atom's
    // box counts.
    EXPECT_EQ(constrained.get_region_bbox_union()[0], LBLK_REGION_BOX(1, 1, 2, 3));
    EXPECT_EQ(LUTIL_ATOM::get_atom_region_constraint(free_atom)[0], device_box);
    EXPECT_EQ(LUTIL_ATOM::get_atom_region_constraint(bound)[0], LBLK_REGION_BOX(1, 1, 2, 3));
    LBLK_REGION_BOXES none;
    // An explicitly set region, even an empty one, stops later atoms from changing it.
    constrained.set_region_bbox_union(none);
    constrained.add_atom(free_atom);
    EXPECT_TRUE(constrained.get_region_bbox_union().empty());  // an explicit region stays
    constrained.set_id(7);
    LBLK_LAB copy = constrained;
    EXPECT_EQ(copy.get_id(), 7);
    // The free atom was added twice and is counted twice, with the bound atom in between.
    EXPECT_EQ(copy.get_atoms().size(), 3u);
    const auto sublocations = LAB::INFO(d.device).get_lab_sublocation_info();
    ASSERT_EQ(sublocations.size(), std::size_t(LUTIL_DEVICE::get_num_bles_per_lab()));
    EXPECT_EQ(sublocations.at(3).half_index, 1);
    EXPECT_EQ(sublocations.at(3).ale_index, 1);
    // A null device gives an empty table and not an error.
    EXPECT_TRUE(LAB::INFO(nullptr).get_lab_sublocation_info().empty());
    // Clears the device state shared by the process so that later tests do not see this device.
    DMGR_UTILITY::reset();
}

TEST(A2cStore, MappingsAndMetadata) {
    // The store is one object for the process, so it is emptied first and the pointer is taken
    // afterwards.
    A2C_INTERFACE::reset();
    A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_NODE* lut = b.atom(CDB_ATOM_KIND::LUT_CELL, "lut");
    CDB_ATOM_NODE* other = b.atom(CDB_ATOM_KIND::LUT_CELL, "other");
    const ZSYM lut_mode("LUT_MODE"), lut6("LUT6");
    EXPECT_FALSE(a2c->atom_has_a2c_constraints(lut));
    EXPECT_TRUE(a2c->get_atom_metadata(lut, lut_mode).is_null());
    a2c->set_atom_metadata(lut, lut_mode, lut6);
    // Metadata alone is enough to make an atom count as constrained, even with no port mapping.
    EXPECT_TRUE(a2c->atom_has_a2c_constraints(lut));
    EXPECT_EQ(a2c->get_atom_metadata(lut, lut_mode), lut6);
    EXPECT_TRUE(a2c->get_atom_metadata(other, lut_mode).is_null());
    CDB_ATOM_ITERM* in = lut->get_iterm(0);
    EXPECT_TRUE(a2c->get_atom_mapping(in).empty());
    // Writing index 1 first grows the list to two entries and leaves entry 0 as a null symbol
    // until it is set below.
    a2c->set_atom_mapping(in, ZSYM("leimd1"), 1);
    ASSERT_EQ(a2c->get_atom_mapping(in).size(), 2u);
    EXPECT_TRUE(a2c->get_atom_mapping(in)[0].is_null());
    a2c->set_atom_mapping(in, ZSYM("leimc0"), 0);
    EXPECT_EQ(a2c->get_atom_mapping(in)[0], ZSYM("leimc0"));
    // A negative index is refused and does not wrap around.
    EXPECT_THROW(a2c->set_atom_mapping(in, ZSYM("x"), -1), MSG_INTERNAL_ERROR_EXCEPTION);
    a2c->delete_atom_mapping(in);
    EXPECT_TRUE(a2c->get_atom_mapping(in).empty());
    A2C_INTERFACE::reset();
    // Deleting the port mapping left the metadata in place, so this false shows that the reset
    // cleared it. The instance is fetched again and the old pointer is not used.
    EXPECT_FALSE(A2C_INTERFACE::get_instance()->atom_has_a2c_constraints(lut));
}

}  // namespace

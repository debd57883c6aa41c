// The rowclock router context: set-up on a chip routing, the gid maps, the walks
// of routed trees and unroute_sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "rowclock_router_fixture.h"

namespace {

using GID_MAP = ZTL::DENSE_HASH_MAP<unsigned, int>;

// An empty subclass, so these tests run under their own suite name while sharing whatever the base
// fixture does around a test.
class RowclockRouterContext : public RowclockRouterTest {};

// ---------------------------------------------------------------- set-up

TEST_F(RowclockRouterContext, InitializeOpensTheNamedTransactionAndLoadsTheRegions) {
    ROUTER_FIXTURE f;
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    // The chain call returns the id of the last node it writes, here the rowclock. The later
    // find_re_id checks compare against this id, so the order of gids in the chain matters.
    int rowclock_node;
    {
        TREE_WRITER t(f.routing());
        rowclock_node = t.chain(t.source(clk), {f.spine_tap(0), f.rowclock(1, 3)});
    }
    {
        // The router lives in its own scope because its destruction is part of the test: leaving
        // the block has to end the second transaction before the checks on the open and ended
        // lists below.
        LCHIP_ROWCLK_ROUTER router;
        EXPECT_EQ(router.find_re_id(f.rowclock(1, 3)), -1);  // a constructed context has nothing routed
        router.initialize(f.chip.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, /*incremental=*/false);
        EXPECT_EQ(router.get_modifier()->get_name(), "lchip_rowclock_router");
        EXPECT_EQ(f.routing().m_open_transactions, std::vector<std::string>{"lchip_rowclock_router"});
        EXPECT_EQ(router.get_chip_db_entry(), f.chip.get());
        EXPECT_EQ(router.get_route_info(), f.device.route_info);
        EXPECT_EQ(router.get_place_info(), f.device.place_info);
        EXPECT_EQ(router.get_rowclock_regions().num_clock_region_ids(), 4);
        EXPECT_EQ(router.get_sclk_regions().num_clock_region_ids(), 1);
        // The lookups are compared with the device description entry by entry, so both the gids of
        // a region and their order have to survive the load.
        EXPECT_EQ(router.get_sclk_regions().get_routing_gids(0), f.device.sectors[0].routing_gids);
        EXPECT_EQ(router.get_rowclock_regions().get_routing_gids(1), f.device.rowclock_regions[1].routing_gids);
        EXPECT_EQ(router.find_re_id(f.rowclock(1, 3)), rowclock_node);

        // A second set-up ends the first transaction and fills the map on top.
        router.initialize(f.chip.get(), LCHIP_MODIFIER_HIPI_CLOCK_ROUTER, /*incremental=*/true);
        // One name in the list, not two: initialize ends the transaction it already holds before
        // the new one is open. The map lookup after it gives the same node id, so filling on top
        // of existing entries is not taken for a duplicate.
        EXPECT_EQ(f.routing().m_open_transactions, std::vector<std::string>{"lchip_hipi_clock_router"});
        EXPECT_EQ(router.find_re_id(f.rowclock(1, 3)), rowclock_node);
    }
    // The router has gone out of scope here, and with it the transaction it still held.
    EXPECT_TRUE(f.routing().m_open_transactions.empty());
    // Records stand in the order the transactions ended. The writer's "test" carries 3, matching
    // the source, the spine tap and the rowclock it wrote; both router transactions carry 0
    // because set-up reads the routing and changes no node.
    const std::vector<CDB_RE_TRANSACTION_RECORD> ended{
        {"test", 3}, {"lchip_rowclock_router", 0}, {"lchip_hipi_clock_router", 0}};
    EXPECT_EQ(f.routing().m_ended_transactions, ended);
}

TEST_F(RowclockRouterContext, ModifierNamesAreTheLibrarysTransactionNames) {
    // The two lists are matched by position, so a new modifier name has to be added at the same
    // place in both.
    const std::vector<std::string> names{LCHIP_MODIFIER_ROWCLOCK_ROUTER,
                                         LCHIP_MODIFIER_ROWCLOCK_UNROUTER,
                                         LCHIP_MODIFIER_REWIRE_SPINES,
                                         LCHIP_MODIFIER_UNWIRE_SPINES,
                                         LCHIP_MODIFIER_ROUTE_FIXUP_FOR_PRESERVED_A2C,
                                         LCHIP_MODIFIER_HIPI_INITIALIZATION,
                                         LCHIP_MODIFIER_HIPI_CLOCK_ROUTER,
                                         LCHIP_MODIFIER_INCREMENTAL_HIPI_CLOCK_ROUTER,
                                         LCHIP_MODIFIER_SPINELESS_FLOW};
    const std::vector<std::string> expected{"lchip_rowclock_router",
                                            "lchip_rowclock_unrouter",
                                            "lchip_rewire_spines_to_sector_level_clock_gates",
                                            "lchip_unwire_spines_from_sector_level_clock_gates",
                                            "lchip_route_fixup_for_preserved_a2c",
                                            "lchip_hipi_clock_router_initialization",
                                            "lchip_hipi_clock_router",
                                            "lchip_incremental_hipi_clock_router",
                                            "lchip_create_hipi_clock_routing_for_spineless_flow"};
    EXPECT_EQ(names, expected);
}

TEST_F(RowclockRouterContext, DumpSwitchDescribesBothLookupsSectorsFirst) {
    ROUTER_FIXTURE f;
    // The switch has to be on before initialize, since the lines are written while the region
    // lookups are being set up.
    CFG_STORE::instance().set("lchip_dump_clock_region_info", "on");
    LCHIP_ROWCLK_ROUTER router;
    router.initialize(f.chip.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, false);
    std::vector<std::string> lines;
    // "clock region " is 13 characters long, so the search for a blank starts at the region id and
    // finds the one behind it. A line is thereby cut to a text such as "clock region 7:0", and the
    // rest of it does not matter to the test.
    for (const MSG_LINE& l : MSG_CHANNEL::instance().lines())
        if (l.tag == "CUT") lines.push_back(l.text.substr(0, l.text.find(' ', 13)));
    // One sector region comes first and four rowclock regions follow, the same counts the set-up
    // test reads from the two lookups.
    EXPECT_EQ(lines, (std::vector<std::string>{"clock region 7:0", "clock region 3:0", "clock region 3:1",
                                               "clock region 3:2", "clock region 3:3"}));
}

// Set-up that cannot finish changes nothing: no transaction opens, the context stays empty.
TEST_F(RowclockRouterContext, RefusedSetUpLeavesTheContextAndRoutingAsTheyWere) {
    ROUTER_FIXTURE f;
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    {
        TREE_WRITER t(f.routing());
        t.dev(t.source(clk), f.rowclock(0, 0));
        t.dev(t.virtual_source(), f.rowclock(0, 0));  // one gid on two nodes
    }
    LCHIP_ROWCLK_ROUTER router;
    // The null chip is tried first, and the same router object is then used for the other
    // refusals. A failed call must therefore leave nothing behind that would change how the next
    // one ends.
    EXPECT_THROW(router.initialize(nullptr, LCHIP_MODIFIER_ROWCLOCK_ROUTER, false), MSG_INTERNAL_ERROR_EXCEPTION);
    // This call has a valid chip and fails on the routing: the gid map build meets the rowclock on
    // two nodes. The build thus has to come before the transaction is opened and before the
    // context takes over the chip entry and the regions, or the checks below would find them set.
    EXPECT_THROW(router.initialize(f.chip.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, false), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(router.get_modifier(), nullptr);
    EXPECT_EQ(router.get_chip_db_entry(), nullptr);
    EXPECT_TRUE(router.get_gid_to_re_id().empty());
    EXPECT_EQ(router.get_rowclock_regions().num_clock_region_ids(), 0);
    EXPECT_TRUE(f.routing().m_open_transactions.empty());

    // With no current device, initialize has to stop at the device check. The duplicate gid is
    // still in the routing, so the condition "dev_device" read below also shows that this check
    // comes before the map build.
    DMGR_UTILITY::reset();
    // A try block instead of EXPECT_THROW, because the condition and path inside the exception are
    // checked too. ADD_FAILURE reports the case where nothing is thrown.
    try {
        router.initialize(f.chip.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, true);
        ADD_FAILURE() << "no current device";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "dev_device");
        EXPECT_EQ(e.path, "legality/lchip/lchip_rowclock_router");
    }
    EXPECT_EQ(router.get_modifier(), nullptr);
}

// ---------------------------------------------------------------- gid maps

// Random forests of distinct device gids, split at registers now and then, with
// nodes erased again: the map always equals a fresh look at the live nodes.
TEST_F(RowclockRouterContext, PlainGidMapEqualsTheLiveDeviceNodesOfRandomRoutings) {
    // The seed is fixed and printed through SCOPED_TRACE, so a failing round can be repeated with
    // the same engine.
    constexpr unsigned SEED = 20240614;
    SCOPED_TRACE(testing::Message() << "seed " << SEED);
    std::mt19937 rng(SEED);
    for (int round = 0; round < 20; ++round) {
        ROUTER_FIXTURE f;
        // The pool starts with the gid of each route element once. Drawing from it without putting
        // gids back keeps them distinct, which the plain build needs: it throws when one gid
        // stands on two nodes.
        std::vector<unsigned> unused;
        for (unsigned node = 0; node < f.device.route_info->get_num_elements(); ++node)
            unused.push_back(dygr_gid_of_node(node));
        std::shuffle(unused.begin(), unused.end(), rng);
        std::vector<int> nodes;
        {
            TREE_WRITER t(f.routing());
            for (int i = 0; i < 200; ++i) {
                // The first pass has to create a root, as there is no parent to pick yet. Later
                // passes start another tree about one time in ten, which gives a forest rather
                // than one tree.
                if (nodes.empty() || rng() % 10 == 0) {
                    // The clock name contains the loop index, so two real sources in a round do
                    // not share an output terminal.
                    nodes.push_back(rng() % 2 ? t.virtual_source() : t.source(f.builder.global_clock("c" + std::to_string(i))));
                    continue;
                }
                const int parent = nodes[rng() % nodes.size()];
                if (f.routing().get_entry(parent) >= 0 && f.routing().get_parent(parent) != -1) continue;  // no child under a sink
                nodes.push_back(rng() % 5 == 0 ? t.virtual_sink(parent) : t.dev(parent, unused.back()));
                // The gid leaves the pool only when the new node has an entry, that is, when dev
                // has used it. Without the pop the next dev call would write the same gid again
                // and the build would throw.
                if (f.routing().get_entry(nodes.back()) != -1) unused.pop_back();
            }
            for (int k = 0; k < 10; ++k) {
                const int n = nodes[rng() % nodes.size()];
                const int p = f.routing().raw_parent(n);
                // A split needs a live node with a parent, and neither end may already be a
                // connection. The parent is tested for -1 before it is handed to is_connection, so
                // the order of the conditions matters.
                if (!f.routing().is_live(n) || p == -1 || f.routing().is_connection(p) || f.routing().is_connection(n))
                    continue;
                CDB_ATOM_NODE* reg = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "reg" + std::to_string(k));
                t.modifier.split_at_routing_register(reg, n);
            }
        }
        GID_MAP map;
        lchip_build_gid_to_re_id_map(f.routing(), map);
        // Both sides are ordered maps, so the comparison does not depend on the hash map's
        // iteration order. ASSERT stops at the first bad round, and the message names it.
        ASSERT_EQ(as_map(map), device_nodes_of(f.routing())) << "round " << round;

        {
            // The erasures run in a transaction of their own, whose scope closes before the map is
            // built again.
            CDB_RE_ROUTING_MODIFIER m(f.routing(), "erase");
            for (int k = 0; k < 20; ++k) {
                const int n = nodes[rng() % nodes.size()];
                // Picks can repeat, so a node may already have been erased by an earlier k;
                // is_live is asked first for that reason. Erasing a leaf can turn its parent into
                // a leaf, so later picks can eat further up the same branch.
                if (f.routing().is_live(n) && !f.routing().is_connection(n) && f.routing().get_first_child(n) == -1)
                    m.erase_leaf(n);
            }
        }
        GID_MAP rebuilt;
        rebuilt.emplace(DEV_ILLEGAL_GLOBAL_ID - 1, 7);  // the build adds to what the map holds
        lchip_build_gid_to_re_id_map(f.routing(), rebuilt);
        std::map<unsigned, int> expected = device_nodes_of(f.routing());
        // The foreign entry is added to the expectation as well. Its key is not among the routed
        // gids, so the build must neither drop it nor report it as a duplicate.
        expected.emplace(DEV_ILLEGAL_GLOBAL_ID - 1, 7);
        ASSERT_EQ(as_map(rebuilt), expected) << "round " << round;
    }
}

TEST_F(RowclockRouterContext, DuplicateGidStopsThePlainBuildAndNotTheClockBuild) {
    ROUTER_FIXTURE f;
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    const unsigned gid = f.rowclock(2, 4);
    int first, second;
    {
        TREE_WRITER t(f.routing());
        // The first node stands under a real clock source and has a child, the second is a bare
        // leaf under a virtual source. The message checked below names the later node before the
        // earlier one.
        first = t.dev(t.source(clk), gid);
        t.virtual_sink(first);
        second = t.dev(t.virtual_source(), gid);
    }
    GID_MAP map;
    // An entry from before the call shows what a failed build leaves behind: the map has to hold
    // exactly this pair afterwards, with nothing from the part of the routing read before the
    // duplicate was met.
    map.emplace(f.rowclock(0, 0), 99);
    try {
        lchip_build_gid_to_re_id_map(f.routing(), map);
        ADD_FAILURE() << "a gid on two nodes";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "Routing gid " + std::to_string(gid) + " is duplicated in the routing with forest ids " +
                                   std::to_string(second) + " and " + std::to_string(first));
        EXPECT_EQ(e.path, "legality/lchip/lchip_rowclock_router");
    }
    EXPECT_EQ(as_map(map), (std::map<unsigned, int>{{f.rowclock(0, 0), 99}}));

    GID_MAP clock_map;
    // Neither tree ends at a clock destination or a spine tap, so each contributes just its
    // rowclock. Both offer the same gid; the clock build keeps the node met first and does not
    // throw.
    lchip_build_clock_gid_to_re_id_map(f.device.route_info, f.device.family, f.routing(), clock_map);
    EXPECT_EQ(as_map(clock_map), (std::map<unsigned, int>{{gid, first}}));
}

// Large routings are inserted in a different order; the map and the duplicate
// named are the same as in index order.
TEST_F(RowclockRouterContext, PlainGidMapOfALargeRoutingAndItsFirstDuplicate) {
    // The grid is made this large to get past the size at which the build changes its insertion
    // order.
    ROUTER_FIXTURE f(DEVICE_BUILDER(64, 48).rowclock_regions(8, 4));
    const unsigned elements = unsigned(f.device.route_info->get_num_elements());
    // Guards the premise of the test: if the builder made a smaller device, the node numbers used
    // below might not exist and the routing might not count as large.
    ASSERT_GT(elements, 40000u);
    int y_first = -1, y_again = -1;
    {
        TREE_WRITER t(f.routing());
        int parent = -1;
        for (unsigned node = 0; node < elements; ++node) {
            // A new root every 500 elements: elements 0 to 499 go under the first, 500 to 999
            // under the second, and so on. Element 0 satisfies the test, so the initial -1 is not
            // used as a parent.
            if (node % 500 == 0) parent = t.virtual_source();
            const int n = t.dev(parent, dygr_gid_of_node(node));
            if (node == 20000) y_first = n;
        }
        // A node without a device gid, which must not appear in the map.
        t.virtual_sink(parent);
    }
    GID_MAP map;
    lchip_build_gid_to_re_id_map(f.routing(), map);
    EXPECT_EQ(as_map(map), device_nodes_of(f.routing()));
    {
        // gid 20000 comes back before gid 10, both after their first nodes.
        TREE_WRITER t(f.routing());
        const int parent = t.virtual_source();
        // In index order the second node of gid 20000 comes before the second node of gid 10, so
        // 20000 is the duplicate to be named, although gid 10 has the earlier first node. A build
        // that reported whichever clash its own insertion order met first could name the wrong
        // one.
        y_again = t.dev(parent, dygr_gid_of_node(20000));
        t.dev(parent, dygr_gid_of_node(10));
    }
    GID_MAP before;
    before.emplace(DEV_ILLEGAL_GLOBAL_ID - 1, 3);
    // The map is set back to a single foreign entry, so the comparison after the throw shows that
    // a large build which fails also leaves its target as it was.
    map = before;
    try {
        lchip_build_gid_to_re_id_map(f.routing(), map);
        ADD_FAILURE() << "two duplicates";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "Routing gid " + std::to_string(dygr_gid_of_node(20000)) +
                                   " is duplicated in the routing with forest ids " + std::to_string(y_again) + " and " +
                                   std::to_string(y_first));
    }
    EXPECT_EQ(as_map(map), as_map(before));

    // One tree of every element, kept whole (spine taps are among its leaves): the
    // clock map holds each gid at its first node in pre-order.
    CDB_RE_ROUTING whole(f.device.route_info);
    whole.attach_atom_netlist(&f.netlist);
    std::map<unsigned, int> expected;
    {
        TREE_WRITER t(whole);
        const int root = t.virtual_source();
        // The new nodes are direct children of one root, so creation order is also their
        // pre-order, and the ids recorded here are the ones the clock map has to hold.
        for (unsigned node = 0; node < elements; ++node) expected.emplace(dygr_gid_of_node(node), t.dev(root, dygr_gid_of_node(node)));
        t.dev(root, dygr_gid_of_node(7));  // a repeat: the first node stays
    }
    GID_MAP clock_map;
    lchip_build_clock_gid_to_re_id_map(f.device.route_info, f.device.family, whole, clock_map);
    EXPECT_EQ(as_map(clock_map), expected);
}

// Each tree is source -> spine tap -> rowclock -> tap-off -> LAB clock -> leaf (or
// a virtual leaf right under the tap); a tree is kept whole when its leaf is a
// clock destination or belongs to a spine tap, else only its rowclock is kept.
TEST_F(RowclockRouterContext, ClockGidMapKeepsWholeTreesThatEndAtClockDestinations) {
    // GATE_INPUT and OTHER_GATE_INPUT drive the same port of the same gate and differ only in the
    // sector-level trait. DATA_INPUT and HIPI_REGISTER likewise share the data port and differ in
    // the register's mark. The pairs show that the trait decides, not the port.
    enum LEAF { GLOBAL_INPUT, DATA_INPUT, HIPI_REGISTER, GATE_INPUT, OTHER_GATE_INPUT, MLAB_PORT_35, TAP, TAP_VIRTUAL,
                TAPOFF_VIRTUAL };
    // The kept field says whether the gids of the whole first tree are expected in the map or just
    // its rowclock.
    struct CASE {
        const char* name;
        DEV_FAMILY_ENUM family;
        LEAF leaf;
        bool kept;
    } cases[] = {
        {"global clock input", DEV_FAMILY_VESKAR, GLOBAL_INPUT, true},
        {"non-global data input", DEV_FAMILY_VESKAR, DATA_INPUT, false},
        {"hipi-marked register", DEV_FAMILY_VESKAR, HIPI_REGISTER, true},
        {"sector-level gate input 3622", DEV_FAMILY_VESKAR, GATE_INPUT, true},
        {"input of a gate that is not sector level", DEV_FAMILY_VESKAR, OTHER_GATE_INPUT, false},
        {"MLAB port 35 on family 51", DEV_FAMILY_VESKAR, MLAB_PORT_35, true},
        {"MLAB port 35 on family 29", DEV_FAMILY_KW29, MLAB_PORT_35, false},
        {"a spine tap leaf", DEV_FAMILY_VESKAR, TAP, true},
        {"virtual leaf under a spine tap", DEV_FAMILY_VESKAR, TAP_VIRTUAL, true},
        {"virtual leaf under a tap-off", DEV_FAMILY_VESKAR, TAPOFF_VIRTUAL, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases build devices of different families within one test, so the state is reset
        // before the next fixture is created.
        reset_router_host_state();
        ROUTER_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).family(c.family));
        CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
        CDB_ATOM_NODE* ff = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "ff");
        CDB_ATOM_NODE* mlab = f.builder.atom(CDB_ATOM_KIND::MLAB, "mlab");
        CDB_ATOM_NODE* gate = f.builder.atom(CDB_ATOM_KIND::CLOCK_GATE, "gate");
        gate->traits().sector_level_clock_gate = c.leaf == GATE_INPUT;
        // Stays null for the three cases without a real input: TAP, TAP_VIRTUAL and
        // TAPOFF_VIRTUAL. Further down, null selects a virtual sink as the end of the long chain.
        const CDB_ATOM_ITERM* leaf_term = nullptr;
        switch (c.leaf) {
            case GLOBAL_INPUT: leaf_term = f.builder.clock(clk, ff); break;
            case DATA_INPUT: leaf_term = f.builder.drive(clk, ff->get_input_term_by_type(DB_PORT_DATA_IN)); break;
            case HIPI_REGISTER:
                ff->traits().hipi_marked_reg = true;
                leaf_term = f.builder.drive(clk, ff->get_input_term_by_type(DB_PORT_DATA_IN));
                break;
            case GATE_INPUT:
            case OTHER_GATE_INPUT:
                leaf_term = f.builder.drive(clk, gate->get_input_term_by_type(DB_PORT_GATE_CLK_IN));
                break;
            // Both MLAB cases build the same tree down to the same port; the device family alone
            // makes the difference between kept and not kept.
            case MLAB_PORT_35: leaf_term = f.builder.drive(clk, mlab->get_input_term_by_type(DB_PORT_MLAB_CLK_A)); break;
            default: break;
        }
        const unsigned rowclock = f.rowclock(0, 0);
        // Collects the device gids of the first tree. Its source and its leaf below the LAB clock
        // are left out, as they bring no gid to the map.
        std::set<unsigned> all;
        {
            TREE_WRITER t(f.routing());
            const int tap = t.dev(t.source(clk), f.spine_tap(0));
            all.insert(f.spine_tap(0));
            if (c.leaf == TAP_VIRTUAL) t.virtual_sink(tap);
            // For TAP nothing is added, so the tap itself is the leaf. For TAP_VIRTUAL the virtual
            // sink hangs directly under it. The remaining cases get the full chain down to a LAB
            // clock.
            if (c.leaf != TAP && c.leaf != TAP_VIRTUAL) {
                const unsigned tapoff = f.device.tapoff(0, 1, 0), lab_clock = f.lab(1, 0).lab_clocks[5];
                const int last = t.chain(tap, {rowclock, tapoff, lab_clock});
                all.insert({rowclock, tapoff, lab_clock});
                if (leaf_term) t.sink(last, leaf_term); else t.virtual_sink(last);
            }
            // A second tree of another clock that ends nowhere keeps only its rowclock.
            t.chain(t.virtual_source(), {f.spine_tap(1, 0), f.rowclock(3, 2), f.device.tapoff(3, 4, 2)});
        }
        GID_MAP map;
        lchip_build_clock_gid_to_re_id_map(f.device.route_info, c.family, f.routing(), map);
        std::set<unsigned> got;
        // Checks the values as well as the keys: the node stored for a gid must be one that
        // carries this gid.
        for (const auto& [gid, node] : map) {
            got.insert(gid);
            EXPECT_EQ(f.routing().get_entry(node), int(gid));
        }
        // Worked through: the global clock input gives the tap, rowclock, tap-off and LAB clock
        // plus the second tree's rowclock, five gids. The data input gives the two rowclocks. The
        // bare tap gives the tap and the second tree's rowclock. Where the tree is kept, adding
        // its rowclock again changes nothing, as this is a set.
        std::set<unsigned> expected = c.kept ? all : std::set<unsigned>{};
        if (c.leaf != TAP && c.leaf != TAP_VIRTUAL) expected.insert(rowclock);
        expected.insert(f.rowclock(3, 2));
        EXPECT_EQ(got, expected);
    }
}

// The "SCLKMUX_RE" form: those elements count as rowclocks of trees not kept whole.
TEST_F(RowclockRouterContext, ClockGidMapKeepsSectorClockMuxesOfEveryTree) {
    ROUTER_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).rowclock_element(DEV_ELEMENT_SCLKMUX));
    const unsigned mux = f.rowclock(1, 5);
    // Makes sure the builder option took effect; with ordinary rowclock elements the test would
    // pass without touching the mux case.
    ASSERT_EQ(f.device.route_info->get_dygr_route_element(mux)->get_element_enum(), DEV_ELEMENT_SCLKMUX);
    {
        TREE_WRITER t(f.routing());
        // The virtual sink under a tap-off is an end that does not keep the tree whole, so the tap
        // and the tap-off have to be missing and the mux alone remains.
        t.virtual_sink(t.chain(t.virtual_source(), {f.spine_tap(2), mux, f.device.tapoff(1, 4, 5)}));
    }
    GID_MAP map;
    lchip_build_clock_gid_to_re_id_map(f.device.route_info, f.device.family, f.routing(), map);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, mux);
}

// ---------------------------------------------------------------- tree walks

TEST_F(RowclockRouterContext, SpineTapWalkerTable) {
    // A row builds one small tree and returns the expected taps as indices, because the gids are
    // not known before the row's device has been built.
    struct CASE {
        const char* name;
        bool sclkmux_device;
        // Writes the tree below the source node and returns the taps the walk lists (by tap index).
        std::function<std::vector<int>(ROUTER_FIXTURE&, TREE_WRITER&, int, CDB_ATOM_OTERM*)> tree;
    };
    const CASE cases[] = {
        {"tap with a virtual sink", false,
         [](ROUTER_FIXTURE& f, TREE_WRITER& t, int s, CDB_ATOM_OTERM*) {
             t.virtual_sink(t.dev(s, f.spine_tap(0)));
             return std::vector<int>{0};
         }},
        {"childless tap", false,
         [](ROUTER_FIXTURE& f, TREE_WRITER& t, int s, CDB_ATOM_OTERM*) {
             // A tap is listed for what hangs below it, so one without children gives an empty
             // result.
             t.dev(s, f.spine_tap(0));
             return std::vector<int>{};
         }},
        {"tap above sector-level gate inputs only, beside a tap with a sink", false,
         [](ROUTER_FIXTURE& f, TREE_WRITER& t, int s, CDB_ATOM_OTERM* clk) {
             CDB_ATOM_NODE* gate = f.builder.atom(CDB_ATOM_KIND::CLOCK_GATE, "gate");
             gate->traits().sector_level_clock_gate = true;
             // A sector-level gate input does not count as a use of the tap. Tap 0 has nothing
             // else below it and is left out, while its neighbour with a virtual sink is listed.
             t.sink(t.dev(s, f.spine_tap(0)), f.builder.drive(clk, gate->get_input_term_by_type(DB_PORT_GATE_CLK_IN)));
             t.virtual_sink(t.dev(s, f.spine_tap(1)));
             return std::vector<int>{1};
         }},
        {"gate input and a virtual sink under one tap", false,
         [](ROUTER_FIXTURE& f, TREE_WRITER& t, int s, CDB_ATOM_OTERM* clk) {
             CDB_ATOM_NODE* gate = f.builder.atom(CDB_ATOM_KIND::CLOCK_GATE, "gate");
             gate->traits().sector_level_clock_gate = true;
             const int tap = t.dev(s, f.spine_tap(2));
             t.sink(tap, f.builder.drive(clk, gate->get_input_term_by_type(DB_PORT_GATE_CLK_IN)));
             t.virtual_sink(tap);
             return std::vector<int>{2};
         }},
        {"rowclock below a tap is not descended", false,
         [](ROUTER_FIXTURE& f, TREE_WRITER& t, int s, CDB_ATOM_OTERM*) {
             // The global clock element above the tap is walked through, so a tap need not be a
             // direct child of the source to be found.
             const int rowclock = t.chain(s, {f.device.global_clocks[0], f.spine_tap(0), f.rowclock(0, 1)});
             t.dev(rowclock, f.spine_tap(3));  // a tap below the rowclock is never met
             return std::vector<int>{0};
         }},
        {"sector-clock mux below a tap", true,
         [](ROUTER_FIXTURE& f, TREE_WRITER& t, int s, CDB_ATOM_OTERM*) {
             t.virtual_sink(t.chain(s, {f.spine_tap(1), f.rowclock(2, 0)}));
             return std::vector<int>{1};
         }},
        {"two taps: the last child first", false,
         [](ROUTER_FIXTURE& f, TREE_WRITER& t, int s, CDB_ATOM_OTERM*) {
             t.virtual_sink(t.dev(t.dev(s, f.spine_tap(0)), f.rowclock(0, 0)));
             t.virtual_sink(t.dev(t.dev(s, f.spine_tap(3)), f.rowclock(1, 0)));
             // The order is part of the contract: children are visited from last to first, so tap
             // 3, written second, is listed before tap 0.
             return std::vector<int>{3, 0};
         }},
        {"repeats of one tap are listed once", false,
         [](ROUTER_FIXTURE& f, TREE_WRITER& t, int s, CDB_ATOM_OTERM*) {
             const int tap = t.dev(s, f.spine_tap(2));
             t.virtual_sink(t.dev(tap, f.rowclock(0, 0)));
             t.virtual_sink(t.dev(tap, f.rowclock(0, 1)));  // same tap again: descended, nothing new
             t.virtual_sink(tap);
             return std::vector<int>{2};
         }},
        {"no tap above a rowclock", false,
         [](ROUTER_FIXTURE& f, TREE_WRITER& t, int s, CDB_ATOM_OTERM*) {
             t.virtual_sink(t.dev(s, f.rowclock(0, 0)));
             return std::vector<int>{};
         }},
        {"a tap met after another keeps the walk's current tap", false,
         [](ROUTER_FIXTURE& f, TREE_WRITER& t, int s, CDB_ATOM_OTERM*) {
             t.virtual_sink(t.dev(s, f.spine_tap(0)));   // visited last
             t.virtual_sink(t.dev(s, f.rowclock(3, 3)));  // visited second: tap 1 is still current
             t.virtual_sink(t.dev(s, f.spine_tap(1)));   // visited first
             // Tap 1 is listed for its own sink. The rowclock met next has no tap above it and
             // meets tap 1 still current, which is already in the list and is not repeated. Tap 0
             // follows when its branch is reached.
             return std::vector<int>{1, 0};
         }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();
        DEVICE_BUILDER b(8, 4);
        b.rowclock_regions(4, 2);
        if (c.sclkmux_device) b.rowclock_element(DEV_ELEMENT_SCLKMUX);
        ROUTER_FIXTURE f(b);
        CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
        std::vector<int> expected_taps;
        int source;
        {
            // The writer's scope ends before the walk, so the walk sees a finished tree.
            TREE_WRITER t(f.routing());
            source = t.source(clk);
            expected_taps = c.tree(f, t, source, clk);
        }
        std::vector<unsigned> expected;
        // Turns the tap indices into gids of this case's device. The results are compared as
        // vectors, so order and repeats count.
        for (int j : expected_taps) expected.push_back(f.spine_tap(j));
        EXPECT_EQ(lchip_find_routed_spine_tap_re_gids(f.routing(), f.device.route_info, source), expected);
    }
}

TEST_F(RowclockRouterContext, BreadthFirstWalkersCollectWithoutDescending) {
    ROUTER_FIXTURE f;
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    int source;
    {
        TREE_WRITER t(f.routing());
        source = t.source(clk);
        // This rowclock lies two levels below the source and is written first; the one written
        // next is a direct child of the source. A breadth-first walk has to return them the other
        // way round, nearest first.
        const int deep = t.chain(source, {f.spine_tap(0), f.rowclock(0, 2)});
        t.chain(deep, {f.device.tapoff(0, 0, 2)});
        const int shallow = t.dev(source, f.rowclock(1, 7));
        t.chain(shallow, {f.device.tapoff(1, 5, 1), f.rowclock(3, 0)});  // below a rowclock: not reached
        t.dev(source, f.device.tapoff(2, 1, 3));
    }
    LCHIP_ROWCLK_ROUTER router;
    router.initialize(f.chip.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, false);
    // Rowclock (3, 0) is missing because it lies below rowclock (1, 7), where the walk stops.
    EXPECT_EQ(lchip_find_routed_rowclock_re_gids(f.routing(), f.device.route_info, router.get_rowclock_regions(), source),
              (std::vector<unsigned>{f.rowclock(1, 7), f.rowclock(0, 2)}));
    // The typed walk reads the flow design's routing.
    EXPECT_EQ(lchip_find_routed_re_gids_of_type(f.device.route_info, source, DEV_ELEMENT_ROWCLK_TAPOFF),
              (std::vector<unsigned>{f.device.tapoff(2, 1, 3), f.device.tapoff(1, 5, 1), f.device.tapoff(0, 0, 2)}));
    // The start node is tested too: starting at a rowclock and asking for rowclocks returns that
    // node itself.
    EXPECT_EQ(lchip_find_routed_re_gids_of_type(f.device.route_info, router.find_re_id(f.rowclock(0, 2)),
                                                DEV_ELEMENT_ROWCLK),
              std::vector<unsigned>{f.rowclock(0, 2)});
}

TEST_F(RowclockRouterContext, WalkersRefuseIdsThatAreNoNodes) {
    ROUTER_FIXTURE f;
    int erased;
    {
        TREE_WRITER t(f.routing());
        // The id belonged to a real node before the erase, so this covers an index that is within
        // range but no longer live.
        erased = t.virtual_sink(t.virtual_source());
        t.modifier.erase(erased);
    }
    LCHIP_ROWCLK_ROUTER router;
    router.initialize(f.chip.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, false);
    // Three kinds of bad id: the "no node" value, a node that has been erased, and an index far
    // beyond the two nodes written here.
    for (int bad : {-1, erased, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(lchip_find_routed_spine_tap_re_gids(f.routing(), f.device.route_info, bad),
                     MSG_INTERNAL_ERROR_EXCEPTION);
        EXPECT_THROW(lchip_find_routed_rowclock_re_gids(f.routing(), f.device.route_info, router.get_rowclock_regions(), bad),
                     MSG_INTERNAL_ERROR_EXCEPTION);
        EXPECT_THROW(lchip_find_routed_re_gids_of_type(f.device.route_info, bad, DEV_ELEMENT_ROWCLK),
                     MSG_INTERNAL_ERROR_EXCEPTION);
    }
}

// ---------------------------------------------------------------- unroute_sink

// source -> GCLK -> spine tap -> rowclock (0, 4) -> tap-off -> LAB clock -> ff0 (the
// branch unrouted), and under the tap-off a second LAB clock -> ff1.
struct UNROUTE_FIXTURE : ROUTER_FIXTURE {
    CDB_ATOM_OTERM* clk = builder.global_clock("clk");
    CDB_ATOM_NODE* ff0 = placed_register(clk, 1, 0, "ff0");
    CDB_ATOM_NODE* ff1 = placed_register(clk, 1, 1, "ff1");
    int source = -1, tap = -1, rowclock_node = -1, tapoff = -1, sink0 = -1, sink1 = -1;
    LCHIP_ROWCLK_ROUTER router;
    LCHIP_ROWCLOCK_PER_REGION map;

    explicit UNROUTE_FIXTURE(bool second_branch) {
        {
            // The inner scope closes the writer's transaction before the router opens its own. It
            // also puts the tree in place before initialize reads it into the gid map.
            TREE_WRITER t(routing());
            source = t.source(clk);
            // The chain returns its last node, so this is the spine tap and not the global clock
            // element above it.
            tap = t.chain(source, {device.global_clocks[0], spine_tap(0)});
            rowclock_node = t.dev(tap, rowclock(0, 4));
            tapoff = t.dev(rowclock_node, device.tapoff(0, 1, 4));
            sink0 = t.sink(t.dev(tapoff, lab(1, 0).lab_clocks[1]), ff0->get_input_term_by_type(DB_PORT_CLK));
            // Without the second branch sink1 stays -1, and nothing but sink0's branch hangs below
            // the tap.
            if (second_branch) sink1 = t.sink(t.dev(tapoff, lab(1, 1).lab_clocks[1]), ff1->get_input_term_by_type(DB_PORT_CLK));
        }
        router.initialize(chip.get(), LCHIP_MODIFIER_ROWCLOCK_UNROUTER, false);
        // Has to follow initialize, which loads the regions. It takes the routed rowclock out of
        // its region's free gids, records its owner and enters it in the map, so the tests begin
        // with {0: rowclock (0, 4)} and have something to give back.
        router.reserve_routed_rowclocks(source, map, clk);
    }
};

TEST_F(RowclockRouterContext, UnrouteSinkClimbsToTheSpineTapAndGivesTheRowclockBack) {
    UNROUTE_FIXTURE f(/*second_branch=*/false);
    const unsigned rowclock = f.rowclock(0, 4);
    ASSERT_EQ(as_map(f.map), (std::map<short, int>{{0, int(rowclock)}}));
    ASSERT_EQ(f.router.get_rowclock_owners().count(rowclock), 1u);
    // From the sink upwards this removes the sink, its LAB clock, the tap-off and the rowclock,
    // since each is left without children in turn. The climb ends at the spine tap, which stays
    // although it is childless afterwards.
    f.router.unroute_sink(f.sink0, f.map);

    EXPECT_TRUE(f.map.empty());
    EXPECT_TRUE(f.router.get_rowclock_owners().empty());
    // Compared with the device's own list, so the returned rowclock must be back at its old
    // position and not merely somewhere in the region.
    EXPECT_EQ(f.router.get_rowclock_regions().get_routing_gids(0), f.device.rowclock_regions[0].routing_gids);
    EXPECT_TRUE(f.routing().is_live(f.tap));
    EXPECT_EQ(f.routing().get_first_child(f.tap), -1);
    EXPECT_FALSE(f.routing().is_live(f.rowclock_node));
    EXPECT_EQ(f.routing().get_iterm_node(f.ff0->get_input_term_by_type(DB_PORT_CLK)), -1);
    // The gid map has to follow the erasures: a fresh scan of the live nodes must give the same
    // content, with no entry left for a removed node.
    EXPECT_EQ(as_map(f.router.get_gid_to_re_id()), device_nodes_of(f.routing()));
    EXPECT_EQ(f.router.find_re_id(f.spine_tap(0)), f.tap);
    EXPECT_EQ(f.routing().check_invariants(), "");
}

TEST_F(RowclockRouterContext, UnrouteSinkStopsAtANodeWithAnotherChild) {
    UNROUTE_FIXTURE f(/*second_branch=*/true);
    f.router.unroute_sink(f.sink0, f.map);
    EXPECT_TRUE(f.routing().is_live(f.tapoff));
    // The first child is now the LAB clock above sink1, which shows that sink0 and its own LAB
    // clock are gone while the other branch is untouched.
    EXPECT_EQ(f.routing().get_first_child(f.tapoff), f.routing().get_parent(f.sink1));
    EXPECT_EQ(as_map(f.map), (std::map<short, int>{{0, int(f.rowclock(0, 4))}}));  // the rowclock stays taken
    EXPECT_EQ(f.router.get_rowclock_owners().count(f.rowclock(0, 4)), 1u);
    EXPECT_EQ(as_map(f.router.get_gid_to_re_id()), device_nodes_of(f.routing()));

    // A node that still has a child is left alone.
    const ROUTER_STATE before(f.router);
    const std::map<short, int> map_before = as_map(f.map);
    f.router.unroute_sink(f.tapoff, f.map);
    // An id of -1 is accepted and does nothing, unlike other ids that are no nodes, which throw.
    f.router.unroute_sink(-1, f.map);
    EXPECT_EQ(ROUTER_STATE(f.router), before);
    EXPECT_EQ(as_map(f.map), map_before);
}

TEST_F(RowclockRouterContext, UnrouteSinkDropsOnlyTheMapEntryNamingThatRowclock) {
    UNROUTE_FIXTURE f(/*second_branch=*/false);
    // The tree still runs over rowclock (0, 4) while the map now names (0, 5) for the same region.
    // Erasing by region number alone would drop an entry that belongs to a different rowclock.
    f.map[0] = int(f.rowclock(0, 5));  // the source's entry of region 0 is another rowclock
    f.map[2] = int(f.rowclock(2, 4));
    f.router.unroute_sink(f.sink0, f.map);
    EXPECT_EQ(as_map(f.map), (std::map<short, int>{{0, int(f.rowclock(0, 5))}, {2, int(f.rowclock(2, 4))}}));
    // Keeping the map entry does not hold back the routed rowclock: (0, 4) returns to its region
    // all the same.
    EXPECT_EQ(f.router.get_rowclock_regions().get_routing_gids(0), f.device.rowclock_regions[0].routing_gids);
}

TEST_F(RowclockRouterContext, UnrouteSinkWithoutASpineTapRemovesTheWholeTree) {
    ROUTER_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).rowclock_element(DEV_ELEMENT_SCLKMUX));
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    CDB_ATOM_NODE* ff = f.placed_register(clk, 5, 0, "ff");
    int sink;
    {
        TREE_WRITER t(f.routing());
        // The source leads straight to the mux, without a spine tap between them, so the climb has
        // no node at which it must stop.
        sink = t.sink(t.chain(t.source(clk), {f.rowclock(1, 2), f.device.tapoff(1, 5, 2)}),
                      ff->get_input_term_by_type(DB_PORT_CLK));
    }
    LCHIP_ROWCLK_ROUTER router;
    router.initialize(f.chip.get(), LCHIP_MODIFIER_ROWCLOCK_UNROUTER, false);
    LCHIP_ROWCLOCK_PER_REGION map;
    router.reserve_routed_rowclocks(f.routing().get_oterm_node(clk), map, clk);
    // The region has 12 entries and the reservation took one. The check proves that the mux really
    // was taken, so the count of 12 after the unroute means something.
    ASSERT_EQ(router.get_rowclock_regions().get_routing_gids(1).size(), 11u);
    router.unroute_sink(sink, map);
    // Zero live nodes means that the source has been erased too, not just the path below it.
    EXPECT_EQ(f.routing().m_forest.live_count(), 0);
    EXPECT_TRUE(router.get_gid_to_re_id().empty());
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(router.get_rowclock_regions().get_routing_gids(1).size(), 12u);  // the sector-clock mux went back
}

TEST_F(RowclockRouterContext, UnrouteSinkRefusesWhatIsNoNodeWithoutChange) {
    UNROUTE_FIXTURE f(/*second_branch=*/false);
    const ROUTER_STATE before(f.router);
    // One id below -1 and one beyond the end of the routing. The snapshot is compared after both,
    // so a refused call must throw before it changes anything.
    for (int bad : {-7, 5000}) EXPECT_THROW(f.router.unroute_sink(bad, f.map), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(ROUTER_STATE(f.router), before);
    LCHIP_ROWCLK_ROUTER empty;
    // Id 0 would be a plausible node elsewhere, but this router has not been given a routing, so
    // the call must throw instead of reading one.
    EXPECT_THROW(empty.unroute_sink(0, f.map), MSG_INTERNAL_ERROR_EXCEPTION);  // never initialised
}

// ---------------------------------------------------------------- walks through hipi registers

// Random netlists of hipi registers, each data input driven by a clock, a register (a
// chain, a ring, a branch whose first fanout decides) or nothing, and register outputs
// driving global clock inputs and data inputs: the walks of one pass, asked in random
// order and again, answer as the free functions do for every input and output.
TEST_F(RowclockRouterContext, HipiRegisterWalksAnswerAsTheFreeFunctions) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // The cast to unsigned keeps the remainder in 0 to n - 1. The argument has to be positive;
        // the smallest used here is 2.
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        ROUTER_FIXTURE f;
        const std::vector<CDB_ATOM_OTERM*> clocks = {f.builder.global_clock("clk0"), f.builder.global_clock("clk1")};
        // Between 10 and 69 registers, which is small enough for rings and shared drivers to turn
        // up often.
        const int n = 10 + pick(60);
        std::vector<CDB_ATOM_NODE*> registers;
        for (int r = 0; r < n; ++r)
            registers.push_back(f.builder.hipi_register_chain("h" + std::to_string(r), 1, nullptr).front());
        // The drives in random order, which orders each output's fanout.
        std::vector<std::function<void()>> drives;
        for (CDB_ATOM_NODE* reg : registers) {
            CDB_ATOM_ITERM* data = reg->get_input_term_by_type(DB_PORT_DATA_IN, 0);
            // Of ten equally likely values, 0 leaves the input undriven, 1 connects a clock and 2
            // to 9 connect a register output. The register may be the driven one itself, which
            // makes a ring of one.
            const int kind = pick(10);
            if (kind == 0) continue;
            CDB_ATOM_OTERM* source =
                kind == 1 ? clocks[std::size_t(pick(2))] : f.builder.output(registers[std::size_t(pick(n))]);
            // The source and data pointers are captured by value because they are locals of this
            // pass, while the drive runs after the loop. The fixture outlives the list and can be
            // held by reference.
            drives.push_back([&f, source, data] { f.builder.drive(source, data); });
        }
        // A third as many extra sinks, so 30 registers get 10. A flip-flop is driven at its clock
        // port as a global input, a LUT at its first input as a plain one, so a fanout search
        // meets both kinds.
        for (int k = 0; k < n / 3; ++k) {
            CDB_ATOM_OTERM* source = f.builder.output(registers[std::size_t(pick(n))]);
            CDB_ATOM_NODE* sink = f.builder.atom(pick(2) ? CDB_ATOM_KIND::LAB_FF : CDB_ATOM_KIND::LUT_CELL,
                                                 "sink" + std::to_string(k));
            const bool global = sink->is_lab_ff();
            CDB_ATOM_ITERM* input = global ? sink->get_input_term_by_type(DB_PORT_CLK) : sink->get_iterm(0);
            drives.push_back([&f, source, input, global] { f.builder.drive(source, input, global); });
        }
        std::shuffle(drives.begin(), drives.end(), random);
        for (const auto& drive : drives) drive();

        // The terminals are gathered from the whole netlist, so inputs without a driver, outputs
        // without fanout and the terminals of the extra sinks are asked about as well.
        std::vector<const CDB_ATOM_ITERM*> inputs;
        std::vector<const CDB_ATOM_OTERM*> outputs;
        for (const CDB_ATOM_NODE* node : f.netlist.nodes(CDB_TRAVERSE_LEAVES)) {
            for (const CDB_ATOM_ITERM* iterm : node->iterms()) inputs.push_back(iterm);
            for (const CDB_ATOM_OTERM* oterm : node->oterms()) outputs.push_back(oterm);
        }
        // One object serves both rounds and is created after the last drive, so the netlist does
        // not change under it. The second round repeats the questions in a new order, which would
        // reveal an answer that depends on what was asked before.
        LCHIP_HIPI_REGISTER_WALKS walks;
        for (int round = 0; round < 2; ++round) {
            std::shuffle(inputs.begin(), inputs.end(), random);
            std::shuffle(outputs.begin(), outputs.end(), random);
            // The free function, which is given nothing but the terminal, serves as the reference.
            // ASSERT ends the test at the first difference, and the node name printed with the
            // seed is enough to find the case again.
            for (const CDB_ATOM_ITERM* iterm : inputs)
                ASSERT_EQ(walks.skip_hipi_registers(iterm), lchip_skip_hipi_registers(iterm))
                    << iterm->get_my_node()->get_name();
            for (const CDB_ATOM_OTERM* oterm : outputs)
                ASSERT_EQ(walks.fanout_reaches_global_input(oterm), lchip_fanout_reaches_global_input(oterm))
                    << oterm->get_my_node()->get_name();
        }
    }
}

}  // namespace

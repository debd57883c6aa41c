// The hipi manager's routing utilities: the claims of existing routing, register
// chains and copies, LAB clocks above inputs, cascade local selects, region test
// points, spine taps above a node and the pruning of ancestors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "clk_block_db.h"
#include "counter_fixture.h"
#include "hipi_test_support.h"
#include "lchip_hipi_manager_impl.h"
#include "place_db.h"
#include "route_graph_edges.h"
#include "rowclock_router_fixture.h"

namespace {

using HIPI_MUX = DEVICE_BUILDER::HIPI_MUX;
using HIPI_SITE = DEVICE_BUILDER::HIPI_SITE;
// Stands for "no element" in the gid lookups below. Lookups that answer with a routing node id use
// -1 for the same purpose.
constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;

// Adds nothing to its base class and only gives the tests below their suite name. Each test builds
// its own device, netlist and routing, so none depends on the order in which they run.
class HipiUtilsTest : public HipiPlaceDbTest {};

// ---------------------------------------------------------------- hipi gids

TEST_F(HipiUtilsTest, HipiGidsAreTheRouteGraphsOwnOrSitesInLabs) {
    // The column pattern makes column 0 a LAB and column 1 a DSP, which is why the cases can take
    // LAB elements at (0, 0) and a DSP clock port at (1, 0). Two sites per LAB are needed because
    // a case reads hipi_sites[1].
    ROUTER_FIXTURE f(DEVICE_BUILDER(4, 2).columns("LD").hipi_sites_per_lab(2));
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(0, 0);
    DYGR_ROUTE_INFO& route = *f.device.device->get_die_info()->get_dygr_die_info()->get_route_info();
    route.mark_hipi_node(f.rowclock(0, 1));  // the route graph's own test accepts any element it marks
    // Rowclocks 1 and 2 of the same region differ only in the mark set above, so this pair shows
    // that the mark decides the answer and not the kind of element.
    const struct {
        const char* name;
        unsigned gid;
        bool hipi;
    } cases[] = {{"LAB site", lab.hipi_sites[1], true},
                 {"marked element", f.rowclock(0, 1), true},
                 {"rowclock", f.rowclock(0, 2), false},
                 {"LAB clock", lab.lab_clocks[0], false},
                 {"DSP clock port", f.device.block_at(1, 0)->clock_port, false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_hipi_gid(f.device.route_info, f.device.place_info, c.gid), c.hipi) << c.name;
}

// ---------------------------------------------------------------- claims

// A clock routed spine tap -> rowclock -> tap-off -> LAB clock -> register clock at
// the LAB of (1, 0), written after the context was set up, so that the context knows
// nothing of it.
struct CLAIM_FIXTURE {
    // The order of the members matters: they are destroyed in reverse, so the router, which was
    // initialized with this fixture's chip, goes before the device and chip do.
    ROUTER_FIXTURE f;
    CDB_ATOM_OTERM* clk;
    CDB_ATOM_NODE* ff;
    LCHIP_ROWCLK_ROUTER router;
    CDB_ATOM_NETLIST counter_netlist;
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER counter;
    // Parallel to nodes: nodes[i] is the routing node written for the gid path[i]. The clock's
    // source node above them is in neither vector.
    std::vector<unsigned> path;  // the tree's gids, top down
    std::vector<int> nodes;

    // Without a delay the path has four entries: spine tap 0, rowclock 1, tap-off 2, LAB clock 3.
    // With delayed set, the delay stage takes index 2 and the later entries move down by one. A
    // delayed fixture needs a builder that gives rowclock 3 a delay stage.
    explicit CLAIM_FIXTURE(DEVICE_BUILDER builder = DEVICE_BUILDER(8, 4).rowclock_regions(4, 2), bool delayed = false)
        : f(builder) {
        clk = f.builder.global_clock("clk");
        ff = f.placed_register(clk, 1, 0, "ff");
        setup_counter(counter, counter_netlist, f.device, {});
        // Has to stay ahead of the tree writing below. If the routing existed already, the tests
        // could not tell what a claim recorded from what the initialization had picked up.
        router.initialize(f.chip.get(), LCHIP_MODIFIER_HIPI_CLOCK_ROUTER, /*incremental=*/false);
        const unsigned rowclock = f.rowclock(0, 3);
        path = {f.spine_tap(0), rowclock};
        if (delayed) path.push_back(f.device.rowclock_regions[0].delay_stages[3]);
        path.push_back(f.device.tapoff(0, 1, 3));
        path.push_back(f.lab(1, 0).lab_clocks[2]);
        TREE_WRITER t(f.routing());
        int n = t.source(clk);
        // n is both the node just made and the parent of the next one, so the gids form one
        // straight chain. After the loop it is the LAB clock's node, from which the register's
        // clock input hangs.
        for (unsigned gid : path) nodes.push_back(n = t.dev(n, gid));
        t.sink(n, clock_of(ff));
    }
    const std::vector<unsigned>& free_rowclocks(short region) const {
        return router.get_rowclock_regions().get_routing_gids(region);
    }
    // Looks in region 0 only, which is where the fixture's rowclock 3 lies. A rowclock of another
    // region would be reported as not free.
    bool is_free(unsigned rowclock) const {
        const auto& free = free_rowclocks(0);
        return std::find(free.begin(), free.end(), rowclock) != free.end();
    }
};

// One claim has three effects to check: each node above the input enters the router's gid-to-node
// map, the rowclock leaves the free list with the clock as its owner, and the caller's map gets
// the region's rowclock.
TEST_F(HipiUtilsTest, ClaimRecordsTheRoutingAboveAnInputAndTakesItsFreeRowclock) {
    CLAIM_FIXTURE c;
    LCHIP_ROWCLOCK_PER_REGION rowclock_per_region;
    lchip_hipi_claim_routing_above_iterm(c.router, clock_of(c.ff), rowclock_per_region, c.counter);
    for (std::size_t i = 0; i < c.path.size(); ++i) EXPECT_EQ(c.router.find_re_id(c.path[i]), c.nodes[i]) << i;
    EXPECT_FALSE(c.is_free(c.f.rowclock(0, 3)));
    EXPECT_EQ(c.router.get_rowclock_owners().at(c.f.rowclock(0, 3)), c.clk);
    EXPECT_EQ(as_map(rowclock_per_region), (std::map<short, int>{{0, int(c.f.rowclock(0, 3))}}));

    // Claimed once: a second claim finds every node in the map and changes nothing.
    const ROUTER_STATE before(c.router);
    lchip_hipi_claim_routing_above_iterm(c.router, clock_of(c.ff), rowclock_per_region, c.counter);
    EXPECT_EQ(ROUTER_STATE(c.router), before);
    EXPECT_EQ(rowclock_per_region.size(), 1u);
}

// Two obstacles, one at a time. With an entry of rowclock 7 for region 0, the entry stays at 7
// although the clock still becomes the owner of rowclock 3. With rowclock 3 owned by another
// clock, that owner stays and the region gets no entry.
TEST_F(HipiUtilsTest, ClaimKeepsTheRegionsEntryAndTheOwnersOfTakenRowclocks) {
    for (bool taken_by_other : {false, true}) {
        SCOPED_TRACE(taken_by_other ? "rowclock owned by another clock" : "region entry present");
        CLAIM_FIXTURE c;
        CDB_ATOM_OTERM* other = c.f.builder.global_clock("other");
        LCHIP_ROWCLOCK_PER_REGION rowclock_per_region;
        if (taken_by_other)
            ASSERT_TRUE(c.router.reserve_free_rowclock(0, c.f.rowclock(0, 3), other));
        else
            rowclock_per_region[0] = int(c.f.rowclock(0, 7));
        // Copied before the claim, because the claim takes the map by reference and could change
        // it.
        const LCHIP_ROWCLOCK_PER_REGION expected = rowclock_per_region;
        lchip_hipi_claim_routing_above_iterm(c.router, clock_of(c.ff), rowclock_per_region, c.counter);
        EXPECT_EQ(as_map(rowclock_per_region), as_map(expected));
        // The owner depends only on whether the rowclock was free, not on the region's entry: in
        // the first round the claiming clock gets rowclock 3 even though the map names rowclock 7.
        EXPECT_EQ(c.router.get_rowclock_owners().at(c.f.rowclock(0, 3)), taken_by_other ? other : c.clk);
        EXPECT_EQ(c.router.find_re_id(c.f.rowclock(0, 3)), c.nodes[1]);  // recorded all the same
    }
}

// The same delayed tree is claimed on two families. The rowclock leaves the free list on both. On
// KW29 the claim is booked as one unit of the region's capacity on the counter and the caller's
// map stays empty; on the other family the capacity stays and the map gets the entry.
TEST_F(HipiUtilsTest, ClaimOfADelayedRowclockOnFamily29ReservesItOnTheCounter) {
    for (DEV_FAMILY_ENUM family : {DEV_FAMILY_KW29, DEV_FAMILY_VESKAR}) {
        SCOPED_TRACE(family);
        CLAIM_FIXTURE c(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).family(family).delayed_rowclocks({3}),
                        /*delayed=*/true);
        // Read after the fixture has set up the counter and before the claim, so that the check
        // below compares a difference and does not depend on the capacity the device happens to
        // have.
        const int capacity = LCHIP_CRC_TEST_ACCESS::regions(c.counter)[0].capacity;
        LCHIP_ROWCLOCK_PER_REGION rowclock_per_region;
        lchip_hipi_claim_routing_above_iterm(c.router, clock_of(c.ff), rowclock_per_region, c.counter);
        EXPECT_FALSE(c.is_free(c.f.rowclock(0, 3)));
        const bool family_29 = family == DEV_FAMILY_KW29;
        EXPECT_EQ(LCHIP_CRC_TEST_ACCESS::regions(c.counter)[0].capacity, family_29 ? capacity - 1 : capacity);
        // The two ways of booking exclude each other here: the map is empty exactly when the
        // counter's capacity was reduced.
        EXPECT_EQ(rowclock_per_region.empty(), family_29);
    }
}

TEST_F(HipiUtilsTest, ClaimThroughGidsRecordsAndTakesOnlyTheListedGids) {
    CLAIM_FIXTURE c;
    // The indexes hold for the path without a delay stage, where entry 3 is the LAB clock. The
    // list runs from the bottom up, the opposite of the path's order.
    const ZTL_SMALL_VECTOR<unsigned> listed{c.path[3], c.path[0]};  // LAB clock and spine tap, no rowclock
    LCHIP_ROWCLOCK_PER_REGION rowclock_per_region;
    lchip_hipi_claim_routing_above_iterm_through_gids(c.router, clock_of(c.ff), rowclock_per_region, c.counter,
                                                      listed);
    // The spine tap lies above the rowclock and tap-off that are not listed, so finding it
    // recorded shows that the walk goes on past gids it skips rather than stopping at the first
    // one.
    EXPECT_EQ(c.router.find_re_id(c.path[0]), c.nodes[0]);
    EXPECT_EQ(c.router.find_re_id(c.path[3]), c.nodes[3]);
    EXPECT_EQ(c.router.find_re_id(c.path[1]), -1);
    EXPECT_EQ(c.router.find_re_id(c.path[2]), -1);
    // Taking the rowclock depends on its gid being listed, not on its lying on the path. Unlisted,
    // it stays free and the region gets no entry.
    EXPECT_TRUE(c.is_free(c.f.rowclock(0, 3)));
    EXPECT_TRUE(rowclock_per_region.empty());
}

TEST_F(HipiUtilsTest, RefusedClaimsChangeNothing) {
    CLAIM_FIXTURE c;
    LCHIP_ROWCLOCK_PER_REGION rowclock_per_region;
    // One snapshot serves all the refused calls below. It is compared after the last of them, so a
    // partial change by any call on this router would show.
    const ROUTER_STATE before(c.router);
    EXPECT_THROW(lchip_hipi_claim_routing_above_iterm(c.router, nullptr, rowclock_per_region, c.counter),
                 MSG_INTERNAL_ERROR_EXCEPTION);
    // Never initialized, and the claim has to refuse it although the input and the counter passed
    // with it are valid.
    LCHIP_ROWCLK_ROUTER idle;
    EXPECT_THROW(lchip_hipi_claim_routing_above_iterm(idle, clock_of(c.ff), rowclock_per_region, c.counter),
                 MSG_INTERNAL_ERROR_EXCEPTION);
    // A copy claim needs the counter once it has something to claim.
    EXPECT_THROW(lchip_hipi_claim_register_copy_routing(c.ff, clock_of(c.ff), c.f.routing(), c.f.device.route_info,
                                                        c.f.device.place_info, c.router, nullptr),
                 MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(ROUTER_STATE(c.router), before);
    EXPECT_TRUE(rowclock_per_region.empty());
}

// ---------------------------------------------------------------- register chains and copies

// Hipi registers on the sites of the LAB at (1, 0) and LAB flip-flops, a context over
// the routing written before it is set up.
struct CHAIN_FIXTURE {
    // Declared before lab, which is bound to an element of this fixture's device. Members are
    // initialized in the order of declaration, so swapping the two would read f before it exists.
    ROUTER_FIXTURE f{DEVICE_BUILDER(4, 2).rowclock_regions(2, 2).hipi_sites_per_lab(4)};
    LCHIP_ROWCLK_ROUTER router;
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);

    // Makes a chain of length one and returns its only register. A negative site leaves the
    // register unplaced, which the chain tests use for a register without a location.
    CDB_ATOM_NODE* hipi(const std::string& name, int site) {
        CDB_ATOM_NODE* reg = f.builder.hipi_register_chain(name, 1, nullptr)[0];
        if (site >= 0) f.builder.place(reg, lab.hipi_sites[std::size_t(site)]);
        return reg;
    }
    // The mark decides how a chain walk sees this flip-flop: unmarked it ends the chain as a sink,
    // marked it counts as a hipi register although it sits on the LAB block and not on a hipi
    // site.
    CDB_ATOM_NODE* lab_register(const std::string& name, bool hipi_marked) {
        CDB_ATOM_NODE* reg = f.builder.atom(CDB_ATOM_KIND::LAB_FF, name);
        reg->traits().hipi_marked_reg = hipi_marked;
        f.builder.place(reg, lab.block);
        return reg;
    }
    // Connects each register's output to the data input of the next. A list of one register makes
    // no connection, and the last register is left without a fanout.
    void chain(std::initializer_list<CDB_ATOM_NODE*> regs) {
        const CDB_ATOM_NODE* previous = nullptr;
        for (CDB_ATOM_NODE* reg : regs) {
            if (previous) f.builder.drive(f.builder.output(const_cast<CDB_ATOM_NODE*>(previous)), data_of(reg));
            previous = reg;
        }
    }
    // Separate from construction so that a test chooses the order: routing written before this
    // call is known to the router, routing written after it is not. The chain sink cases call it
    // after building, the copy claims before.
    void start() { router.initialize(f.chip.get(), LCHIP_MODIFIER_INCREMENTAL_HIPI_CLOCK_ROUTER, false); }
};

// The walk follows outputs from register to register until it meets an input that counts as the
// sink. If the chain ends without one, the answer comes from the routing below the register's own
// site, and is null when there is no such node.
TEST_F(HipiUtilsTest, RegisterChainSinks) {
    struct CASE {
        const char* name;
        // Builds the netlist and routing; returns the register and the sink expected.
        std::function<std::pair<const CDB_ATOM_NODE*, const CDB_ATOM_ITERM*>(CHAIN_FIXTURE&)> build;
    };
    const CASE cases[] = {
        {"a fanout that is no hipi register is the sink at once",
         [](CHAIN_FIXTURE& c) {
             CDB_ATOM_NODE* r = c.hipi("r", 0);
             CDB_ATOM_NODE* sink = c.lab_register("sink", false);
             c.chain({r, sink});
             return std::make_pair(r, data_of(sink));
         }},
        {"hipi registers on sites up to a placed one with a routed input",
         [](CHAIN_FIXTURE& c) {
             CDB_ATOM_NODE* r = c.hipi("r", 0);
             CDB_ATOM_NODE* h1 = c.hipi("h1", 1);
             // An unplaced register in the middle does not end the walk, since the expected sink
             // lies one register further on.
             CDB_ATOM_NODE* h2 = c.hipi("h2", -1);  // unplaced
             CDB_ATOM_NODE* placed = c.lab_register("placed", true);
             CDB_ATOM_NODE* after = c.lab_register("after", false);
             c.chain({r, h1, h2, placed, after});
             TREE_WRITER t(c.f.routing());
             // This routing node is what makes the marked register the end of the chain. The next
             // case has a marked register without such a node, and there the walk goes on to the
             // unmarked one behind it.
             t.sink(t.virtual_source(), data_of(placed));
             return std::make_pair(r, data_of(placed));
         }},
        {"a placed hipi register whose input is not routed is passed",
         [](CHAIN_FIXTURE& c) {
             CDB_ATOM_NODE* r = c.hipi("r", 0);
             CDB_ATOM_NODE* placed = c.lab_register("placed", true);
             CDB_ATOM_NODE* after = c.lab_register("after", false);
             c.chain({r, placed, after});
             return std::make_pair(r, data_of(after));
         }},
        {"a chain without sink: the first input leaf below the register's site",
         [](CHAIN_FIXTURE& c) {
             CDB_ATOM_NODE* r = c.hipi("r", 0);
             CDB_ATOM_NODE* h1 = c.hipi("h1", 1);
             CDB_ATOM_NODE* first = c.lab_register("first", false);
             CDB_ATOM_NODE* second = c.lab_register("second", false);
             c.chain({r, h1});
             TREE_WRITER t(c.f.routing());
             const int site = t.dev(t.virtual_source(), c.lab.hipi_sites[0]);
             // A leaf that is no input, placed ahead of the two real ones. The search has to pass
             // it and then answer with the first input leaf, not the second.
             t.virtual_sink(t.dev(site, c.lab.lab_clocks[2]));
             t.sink(site, clock_of(first));
             t.sink(site, clock_of(second));
             return std::make_pair(r, clock_of(first));
         }},
        {"a chain without sink and no node of the register's site",
         [](CHAIN_FIXTURE& c) {
             CDB_ATOM_NODE* r = c.hipi("r", 0);
             // Both registers are placed but nothing is routed, so neither the chain nor the
             // routing offers a sink and the result is null.
             c.chain({r, c.hipi("h1", 1)});
             return std::make_pair(r, static_cast<const CDB_ATOM_ITERM*>(nullptr));
         }},
        {"a ring of hipi registers ends as a chain without sink",
         [](CHAIN_FIXTURE& c) {
             // The last argument closes the chain, so each register has a fanout and the walk
             // never meets an end by itself. It has to notice that it has come round, or the test
             // would not finish.
             const std::vector<CDB_ATOM_NODE*> ring = c.f.builder.hipi_register_chain("ring", 3, nullptr, true);
             c.f.builder.place(ring[0], c.lab.hipi_sites[2]);
             CDB_ATOM_NODE* leaf = c.lab_register("leaf", false);
             TREE_WRITER t(c.f.routing());
             // Only ring[0] has a site, and the leaf hangs directly below it. Getting this clock
             // input shows that a closed ring falls back to the routing in the same way as an open
             // chain.
             t.sink(t.dev(t.virtual_source(), c.lab.hipi_sites[2]), clock_of(leaf));
             return std::make_pair(static_cast<const CDB_ATOM_NODE*>(ring[0]), clock_of(leaf));
         }},
        {"a ring whose register is unplaced",
         [](CHAIN_FIXTURE& c) {
             // A ring of one register drives itself. With no placement there is no site to look up
             // in the routing, so nothing is left to answer with.
             const std::vector<CDB_ATOM_NODE*> ring = c.f.builder.hipi_register_chain("ring", 1, nullptr, true);
             return std::make_pair(static_cast<const CDB_ATOM_NODE*>(ring[0]),
                                   static_cast<const CDB_ATOM_ITERM*>(nullptr));
         }},
    };
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        CHAIN_FIXTURE c;
        const auto [reg, expected] = test.build(c);
        // Comes after build, so that the router is set up with the case's netlist and routing
        // already in place.
        c.start();
        EXPECT_EQ(lchip_hipi_find_register_chain_sink(reg, c.f.routing(), c.router), expected);
    }
}

// The result lists the sites above the sink's nodes, in node order and with repeats, when the
// register's own site 0 is among them: {0, 1, 0} comes back unchanged. If no node is under site 0,
// if there is no node, or if one node has no site above it, the result is site 0 alone.
TEST_F(HipiUtilsTest, RegisterCopyClaims) {
    // The sink's routing nodes hang below these sites of the LAB (-1: under no site).
    struct CASE {
        const char* name;
        std::vector<int> sites_above_nodes;
        std::vector<int> expected_sites;
    };
    const CASE cases[] = {{"the own site twice and another", {0, 1, 0}, {0, 1, 0}},
                          {"only other sites", {1, 2}, {0}},
                          {"no routing node", {}, {0}},
                          {"a node under no site", {-1, 0}, {0}},
                          {"one node under the own site", {0}, {0}}};
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        CHAIN_FIXTURE c;
        CDB_ATOM_OTERM* clk = c.f.builder.global_clock("clk");
        CDB_ATOM_NODE* r = c.hipi("r", 0);
        CDB_ATOM_NODE* sink = c.lab_register("sink", false);
        CDB_ATOM_NETLIST counter_netlist;
        LCHIP_CLOCK_REGION_PLACEMENT_COUNTER counter;
        setup_counter(counter, counter_netlist, c.f.device, {});
        // Called before the tree is written, so the router knows none of these nodes. A site found
        // in its map afterwards can only have come from the claim.
        c.start();
        {
            TREE_WRITER t(c.f.routing());
            const int tap = t.dev(t.source(clk), c.f.spine_tap(0));
            for (int site : test.sites_above_nodes) {
                // An entry of -1 hangs the LAB clock straight from the spine tap, so a walk up
                // from the sink meets no hipi site.
                const int parent = site < 0 ? tap : t.dev(tap, c.lab.hipi_sites[std::size_t(site)]);
                // Every entry adds another routing node for the same data input, so the claim has
                // to look at all of the sink's nodes and not just one.
                t.sink(t.dev(parent, c.lab.lab_clocks[3]), data_of(sink));
            }
        }
        ZTL_SMALL_VECTOR<unsigned> expected;
        for (int site : test.expected_sites) expected.push_back(c.lab.hipi_sites[std::size_t(site)]);
        EXPECT_EQ(lchip_hipi_claim_register_copy_routing(r, data_of(sink), c.f.routing(), c.f.device.route_info,
                                                         c.f.device.place_info, c.router, &counter),
                  expected);
        // Only the result's sites that the routing has are recorded, nothing else above the sink.
        for (int site = 0; site < int(c.lab.hipi_sites.size()); ++site) {
            // Being in the result is not enough to be recorded. For {1, 2} the result is site 0,
            // which has no node, while sites 1 and 2 have nodes but are not in the result, so no
            // site is recorded. For {-1, 0} site 0 is both and is recorded.
            const bool listed = std::count(test.expected_sites.begin(), test.expected_sites.end(), site) > 0;
            const bool routed = std::count(test.sites_above_nodes.begin(), test.sites_above_nodes.end(), site) > 0;
            EXPECT_EQ(c.router.find_re_id(c.lab.hipi_sites[std::size_t(site)]) != -1, listed && routed) << site;
        }
        EXPECT_EQ(c.router.find_re_id(c.f.spine_tap(0)), -1);
        EXPECT_EQ(c.router.find_re_id(c.lab.lab_clocks[3]), -1);
    }
    // No sink: nothing is claimed.
    CHAIN_FIXTURE c;
    CDB_ATOM_NODE* r = c.hipi("r", 0);
    c.start();
    const ROUTER_STATE before(c.router);
    // The null counter is accepted here because the missing sink ends the call first. With a sink
    // to claim for, a null counter is refused, as tested further up.
    EXPECT_TRUE(lchip_hipi_claim_register_copy_routing(r, nullptr, c.f.routing(), c.f.device.route_info,
                                                       c.f.device.place_info, c.router, nullptr)
                    .empty());
    EXPECT_EQ(ROUTER_STATE(c.router), before);
}

// ---------------------------------------------------------------- LAB clocks above inputs

TEST_F(HipiUtilsTest, LabClockNodeAboveAnInput) {
    ROUTER_FIXTURE f(DEVICE_BUILDER(4, 2).rowclock_regions(2, 2));
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 1);
    // All four registers sit in the same LAB on the same clock and differ only in their routing,
    // so the answer cannot come from the placement or the netlist.
    CDB_ATOM_NODE* on_clka = f.placed_register(clk, 1, 1, "a");
    CDB_ATOM_NODE* on_clkb = f.placed_register(clk, 1, 1, "b");
    CDB_ATOM_NODE* on_other = f.placed_register(clk, 1, 1, "c");
    CDB_ATOM_NODE* unrouted = f.placed_register(clk, 1, 1, "d");
    int clka_node, clkb_node;
    {
        TREE_WRITER t(f.routing());
        const int tap = t.dev(t.source(clk), f.spine_tap(0));
        // Index 0 of lab_clocks is CLKA and index 1 is CLKB. These are the only two LAB clocks the
        // lookup answers with.
        clka_node = t.dev(tap, lab.lab_clocks[0]);
        // A LAB clock of another index below CLKA does not stop the walk.
        t.sink(t.dev(t.dev(clka_node, lab.lab_clocks[4]), lab.rowclk_bufs[4]), clock_of(on_clka));
        clkb_node = t.dev(tap, lab.lab_clocks[1]);
        t.sink(clkb_node, clock_of(on_clkb));
        // LAB clock 5 hangs directly from the spine tap, so the walk reaches the root without
        // passing CLKA or CLKB and finds nothing.
        t.sink(t.dev(tap, lab.lab_clocks[5]), clock_of(on_other));
    }
    const struct {
        const char* name;
        const CDB_ATOM_NODE* reg;
        int node;
    } cases[] = {{"CLKA above another LAB clock", on_clka, clka_node},
                 {"CLKB", on_clkb, clkb_node},
                 {"a LAB clock that is neither", on_other, -1},
                 {"an input without routing", unrouted, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lchip_hipi_find_labclk_node_of_iterm(f.routing(), clock_of(c.reg), f.device.route_info), c.node);
        // The gid lookup has to agree with the node lookup: it gives the element of the node
        // found, or the illegal gid where the node lookup gives -1.
        EXPECT_EQ(lchip_hipi_find_labclk_gid_of_iterm(f.routing(), clock_of(c.reg), f.device.route_info),
                  c.node == -1 ? NO_GID : unsigned(f.routing().get_entry(c.node)));
    }
}

// The LAB at (1, 0) has per half-ALE slot a register sublocation (z even, kind 5) and a
// hipi-register sublocation (z odd, kind 4); slot s has half index s % 2 and ALE s / 2.
TEST_F(HipiUtilsTest, LabClockOfAnAlePartner) {
    struct CASE {
        const char* name;
        int register_z;
        int partner_clock;  // LAB clock of the same-half partner's routing parent: 0, 1, or -1 another LAB's
        bool drop_register_z;
        bool drop_partner_z;
        bool with_fanout;
        int expected;  // 0 CLKA, 1 CLKB, -1 none
    };
    const CASE cases[] = {
        {"a hipi-register sublocation answers CLKA at once", 1, 1, false, false, false, 0},
        {"the same-half partner's LAB clock", 0, 1, false, false, true, 1},
        {"the partner on CLKA", 0, 0, false, false, true, 0},
        {"a partner on another LAB's clock does not answer", 0, -1, false, false, true, -1},
        {"no output fanout", 0, 1, false, false, false, -1},
        {"the register's z is no sublocation", 0, 1, true, false, true, -1},
    };
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        ROUTER_FIXTURE f(DEVICE_BUILDER(4, 2)
                             .rowclock_regions(2, 2)
                             .lab_sublocation_pattern({LAB::LAB_SUBLOCATION_KIND_REGISTER,
                                                       LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER})
                             .lab_sublocation_blocks());
        // PLACE_DB::get() returns a shared object, while each case builds a new fixture. It has to
        // be pointed at the netlist of this round before the lookup runs.
        PLACE_DB::get().set_netlist(&f.netlist);
        CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
        const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
        // The index into sublocation_blocks is the z that the lookup reads back from the
        // placement, so the chosen z fixes a register's kind, half and ALE.
        auto at_z = [&](const std::string& name, int z) {
            CDB_ATOM_NODE* reg = f.builder.atom(CDB_ATOM_KIND::LAB_FF, name);
            f.builder.clock(clk, reg);
            f.builder.place(reg, lab.sublocation_blocks[std::size_t(z)]);
            return reg;
        };
        // At z 0 the register is in slot 0, so half 0 of ALE 0. Its same-half partner is then at z
        // 1, also slot 0. At z 1 it is itself on a hipi-register sublocation, and the answer is
        // CLKA even though the partner is routed on CLKB.
        CDB_ATOM_NODE* reg = at_z("r", test.register_z);
        reg->traits().hipi_marked_reg = true;
        CDB_ATOM_NODE* fanout = at_z("fanout", 2);    // slot 1: half 1, ALE 0
        CDB_ATOM_NODE* other_half = at_z("o", 3);     // half 1: passed over
        CDB_ATOM_NODE* partner = at_z("partner", 1);  // slot 0: half 0, ALE 0
        // The fanout leads the lookup to the ALE to search. Without it the answer is -1, although
        // the partner is placed and routed just as in the case that gives CLKB.
        if (test.with_fanout) f.builder.drive(f.builder.output(reg), data_of(fanout));
        {
            TREE_WRITER t(f.routing());
            const int tap = t.dev(t.source(clk), f.spine_tap(0));
            // This register of the other half is on CLKA while the partner is on CLKB in the
            // second case. If the half were not compared, that case could answer CLKA.
            t.sink(t.dev(tap, lab.lab_clocks[0]), clock_of(other_half));
            const unsigned partner_clock =
                test.partner_clock < 0 ? f.lab(0, 0).lab_clocks[0] : lab.lab_clocks[test.partner_clock];
            t.sink(t.dev(tap, partner_clock), clock_of(partner));
        }
        const LCHIP_HIPI_LABCLK_RESOURCE record(lab.x, lab.y, f.device.route_info);
        std::map<int, LAB::LAB_SUBLOCATION_INFO> sublocations = LAB::INFO(f.device.device).get_lab_sublocation_info();
        // Works on a copy of the sublocation map. A missing z of the register itself only gives
        // -1, unlike a missing z of a register examined as its partner, which throws.
        if (test.drop_register_z) sublocations.erase(test.register_z);
        const int expected = test.expected == 0 ? record.clka_gid : test.expected == 1 ? record.clkb_gid : -1;
        EXPECT_EQ(record.find_register_labclk(reg, f.routing(), f.device.place_info, sublocations), expected);
        // Limited to the cases that get as far as examining partners. Without a fanout, or without
        // the register's own z, the lookup has answered before it needs z 3.
        if (test.with_fanout && !test.drop_register_z) {
            sublocations.erase(3);  // a partner's z missing from the map throws
            try {
                record.find_register_labclk(reg, f.routing(), f.device.place_info, sublocations);
                ADD_FAILURE() << "no exception";
            } catch (const std::out_of_range& e) {
                // The text is compared as well as the type, so a different map lookup with another
                // message would fail here even if it threw the same exception.
                EXPECT_STREQ(e.what(), "invalid map<K, T> key");
            }
        }
    }
}

// ---------------------------------------------------------------- inputs under one parent

TEST_F(HipiUtilsTest, InputsSharingAParentWhenAnotherRegisterThereTakesAThirdRowclock) {
    // The list is changed only if another register of the same LAB has a global clock whose
    // rowclock is neither a nor b. With the other clock on rowclock 2, the pair (0, 1) changes the
    // list, while (2, 0) and (0, 2) do not.
    struct CASE {
        const char* name;
        int rowclock_a, rowclock_b;  // indexes in region 0 (the sibling's is 0); -1 for none
        bool other_global;           // the other register's clock is global
        bool other_routed;           // ... and routed on rowclock 2
        bool changed;
    };
    const CASE cases[] = {{"a third rowclock", 0, 1, true, true, true},
                          {"the other register's rowclock is a", 2, 0, true, true, false},
                          {"the other register's rowclock is b", 0, 2, true, true, false},
                          {"a clock that is not global", 0, 1, false, true, false},
                          {"an unrouted clock has no rowclock, which is neither", 0, 1, true, false, true},
                          {"an unrouted clock is on the rowclock -1", 0, -1, true, false, false}};
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        ROUTER_FIXTURE f;
        PLACE_DB::get().set_netlist(&f.netlist);
        CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
        CDB_ATOM_OTERM* other_clk = f.builder.global_clock("other_clk");
        const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
        CDB_ATOM_NODE* mine = f.placed_register(clk, 1, 0, "mine");
        CDB_ATOM_NODE* sibling = f.placed_register(clk, 1, 0, "sibling");
        CDB_ATOM_NODE* far = f.placed_register(clk, 2, 0, "far");  // another LAB: never looked at
        CDB_ATOM_NODE* other = f.placed_register(other_clk, 1, 0, "other");
        // The global flag is set on the register's clock input, so the case without it differs
        // only in this flag: the other clock is still routed on a third rowclock.
        clock_of(other)->set_global(test.other_global);
        {
            TREE_WRITER t(f.routing());
            // This LAB clock node is the shared parent. Below it hang the input asked about, a
            // device node, the sibling and a virtual leaf, of which only the sibling belongs in
            // the result.
            const int labclk = t.chain(t.source(clk), {f.spine_tap(0), f.rowclock(0, 0), f.device.tapoff(0, 1, 0),
                                                       lab.lab_clocks[5]});
            t.sink(labclk, clock_of(mine));
            t.virtual_sink(t.dev(labclk, lab.rowclk_bufs[5]));
            t.sink(labclk, clock_of(sibling));
            t.virtual_sink(labclk);
            t.sink(t.chain(t.source(clk), {f.spine_tap(1), f.rowclock(0, 4)}), clock_of(far));
            if (test.other_routed)
                t.sink(t.chain(t.source(other_clk), {f.spine_tap(2), f.rowclock(0, 2), f.device.tapoff(0, 1, 2)}),
                       clock_of(other));
        }
        // Maps -1 to itself and not to a gid. An unrouted clock also has rowclock -1, so the pair
        // (0, -1) matches it and leaves the list alone, whereas with (0, 1) it counts as a third
        // rowclock.
        auto rowclock = [&](int index) { return index < 0 ? -1 : int(f.rowclock(0, index)); };
        // The list starts with an input that is not in the expected result. A change therefore has
        // to replace the contents: the outcome is the sibling alone, not the sibling added after
        // this one.
        const std::vector<const CDB_ATOM_ITERM*> before{clock_of(far)};
        std::vector<const CDB_ATOM_ITERM*> list = before;
        lchip_hipi_collect_iterms_sharing_parent(clock_of(mine), list, rowclock(test.rowclock_a),
                                                 rowclock(test.rowclock_b), f.device.route_info, f.routing());
        EXPECT_EQ(list, test.changed ? std::vector<const CDB_ATOM_ITERM*>{clock_of(sibling)} : before);
        // An input without routing leaves the list alone.
        lchip_hipi_collect_iterms_sharing_parent(data_of(mine), list, -1, -1, f.device.route_info, f.routing());
        EXPECT_EQ(list.size(), 1u);
    }
}

TEST_F(HipiUtilsTest, InputsSharingAParentNeedADeviceParent) {
    ROUTER_FIXTURE f;
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    CDB_ATOM_NODE* ff = f.placed_register(clk, 1, 0, "ff");
    {
        TREE_WRITER t(f.routing());
        // The input hangs directly from the clock's source, so its parent is no device element and
        // the function must raise an internal error.
        t.sink(t.source(clk), clock_of(ff));
    }
    std::vector<const CDB_ATOM_ITERM*> list;
    const MSG_INTERNAL_ERROR_EXCEPTION e = internal_error_of([&] {
        lchip_hipi_collect_iterms_sharing_parent(clock_of(ff), list, -1, -1, f.device.route_info, f.routing());
    });
    // The condition text and the position the error reports are both part of the check, so moving
    // or rewording the assertion in the function means updating the expected values here.
    EXPECT_EQ(e.condition, "tlp_node.is_routing_element()");
    EXPECT_EQ(e.line, 5585);
}

// ---------------------------------------------------------------- cascade local selects

TEST_F(HipiUtilsTest, CascadeLocalSelectsOfRowclocksForEachDelayKind) {
    // Only rowclock 1 of each region gets a delay stage. Rowclock 2 of the same region then serves
    // as the one without a stage in the error check at the end.
    const DEVICE_DESCRIPTION d =
        DEVICE_BUILDER(4, 2).rowclock_regions(2, 2).delayed_rowclocks({1}).rowclock_delay_kinds().build();
    const unsigned delayed = d.rowclock_regions[1].routing_gids[1];
    const std::vector<unsigned> delays = fanout_gids(d.route_info, d.rowclock_regions[1].delay_stages[1]);
    // Finds the expected gid by element kind and not by position, so the test does not depend on
    // the order of the stage's fanouts. The device must have the requested kind, since the search
    // result is used directly.
    auto delay_of_kind = [&](DEV_ELEMENT_ENUM kind) {
        return *std::find_if(delays.begin(), delays.end(), [&](unsigned g) {
            return d.route_info->get_dygr_route_element(g)->get_element_enum() == kind;
        });
    };
    // Indexed by delay kind. Kinds 1 to 3 select the matching delay element, while 0 and 4 lie
    // outside that range and give no gid rather than an error.
    const unsigned expected[] = {NO_GID, delay_of_kind(DEV_ELEMENT_ROWCLK_DELAY_1),
                                 delay_of_kind(DEV_ELEMENT_ROWCLK_DELAY_2), delay_of_kind(DEV_ELEMENT_ROWCLK_DELAY_3),
                                 NO_GID};
    for (int kind = 0; kind <= 4; ++kind)
        EXPECT_EQ(lchip_hipi_find_cascade_local_sel(delayed, kind, d.route_info), expected[kind]) << kind;
    // A rowclock without a delay stage.
    const MSG_INTERNAL_ERROR_EXCEPTION e = internal_error_of(
        [&] { lchip_hipi_find_cascade_local_sel(d.rowclock_regions[1].routing_gids[2], 1, d.route_info); });
    EXPECT_EQ(e.condition, "casc_local_sel != DEV_ILLEGAL_GLOBAL_ID");
    EXPECT_EQ(e.path, "legality/lchip/lchip_hipi_manager");
    EXPECT_EQ(e.line, 5831);
}

// With sector clock muxes as rowclocks the cascade lies above the rowclock, so the lookup goes
// through fanins. The test with delay stages finds its elements through fanouts instead.
TEST_F(HipiUtilsTest, CascadeLocalSelectsAboveSectorClockMuxes) {
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(4, 2)
                                     .rowclock_regions(2, 2)
                                     .rowclock_element(DEV_ELEMENT_SCLKMUX)
                                     .delayed_rowclocks({1})
                                     .rowclock_cascade_stages()
                                     .build();
    const unsigned delayed = d.rowclock_regions[1].routing_gids[1];
    // Two steps up, each by the first fanin: from the rowclock to its driver and from there to the
    // cascade stage.
    const unsigned stage = fanin_gids(d.route_info, fanin_gids(d.route_info, delayed)[0])[0];
    const std::vector<unsigned> delays = fanin_gids(d.route_info, stage);
    // The kind selects by position here: kind k is fanin k - 1 of the stage, so kind 2 gives
    // delays[1]. Kinds 0 and 4 again give no gid.
    const unsigned expected[] = {NO_GID, delays[0], delays[1], delays[2], NO_GID};
    for (int kind = 0; kind <= 4; ++kind)
        EXPECT_EQ(lchip_hipi_find_cascade_local_sel(delayed, kind, d.route_info), expected[kind]) << kind;
    // A gid without fanins has no cascade.
    EXPECT_EQ(lchip_hipi_find_cascade_local_sel(d.global_clocks[0], 1, d.route_info), NO_GID);
    // A rowclock without a cascade stage above its first fanin.
    const MSG_INTERNAL_ERROR_EXCEPTION e = internal_error_of(
        [&] { lchip_hipi_find_cascade_local_sel(d.rowclock_regions[1].routing_gids[2], 0, d.route_info); });
    // The failing call asks for kind 0, which gives the illegal gid when a stage exists. The
    // missing stage is therefore reported before the kind is looked at.
    EXPECT_EQ(e.condition, "find_it != end_it");
    EXPECT_EQ(e.line, 5855);
}

// ---------------------------------------------------------------- region test points

TEST_F(HipiUtilsTest, RegionTestPoints) {
    // Sites 0-2 have a first fanout of their own at the LAB (282, 283, 3407), site 3 none;
    // site 4's hipi mux reaches no rowclock.
    const std::vector<HIPI_SITE> layout = {
        {HIPI_MUX::LAB_CLOCK_FED, 0, DEV_ELEMENT_LAB_CLK},
        {HIPI_MUX::LAB_CLOCK_FED, 1, DEV_ELEMENT_LOCAL_OUTPUT_A},
        {HIPI_MUX::PMUX_PAIR, 2, DEV_ELEMENT_HIPI_OUTPUT},
        {HIPI_MUX::CHAIN, 2, DEV_ELEMENT_NONE, 2, 2},
        {HIPI_MUX::DELAY_FANINS, 0, DEV_ELEMENT_LOCAL_OUTPUT_B,
         0, 2, {{DEVICE_BUILDER::FANIN_PATH::NO_TAPOFF, 1, 0}, {DEVICE_BUILDER::FANIN_PATH::NO_TAPOFF, 1, 0}}},
        {HIPI_MUX::DELAY_FANINS, 0, DEV_ELEMENT_HIPI_OUTPUT,
         0, 2, {{DEVICE_BUILDER::FANIN_PATH::NO_TAPOFF, 1, 0}, {DEVICE_BUILDER::FANIN_PATH::NO_TAPOFF, 1, 0}}},
    };
    // Regions are 4 wide and 2 high on an 8 by 4 device, so the LAB at (6, 3) lies in the region
    // that starts at (4, 2). The LAB is chosen away from that corner so that the two possible
    // answers differ.
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(8, 4)
                                     .rowclock_regions(4, 2)
                                     .hipi_sites_per_lab(int(layout.size()))
                                     .hipi_site_layout(layout)
                                     .build();
    CUT_DEV_CLOCK_REGION_LOOKUP regions;
    regions.load_clock_region_mapping_from_dygr(d.place_info, d.route_info, DYGR_CLOCK_REGION_ROWCLOCK, d.family);
    const DEVICE_DESCRIPTION::LAB_SITE& lab = *d.lab_at(6, 3);  // region (4, 2)-(7, 3)
    using POINT = std::optional<std::pair<int, int>>;
    const POINT corner = std::make_pair(4, 2), lab_point = std::make_pair(6, 3);
    // A first fanout that is a LAB clock, 283 or 284 gives the LAB's own point. Otherwise the
    // corner of the region of the mux's rowclock is used. Sites 4 and 5 both lack a rowclock and
    // differ in that fanout, so site 4 still has a point and site 5 has none.
    const struct {
        const char* name;
        unsigned location;
        unsigned mux;
        POINT expected;
    } cases[] = {
        {"first fanout a LAB clock", lab.hipi_sites[0], lab.hipi_muxes[0], lab_point},
        {"first fanout 283", lab.hipi_sites[1], lab.hipi_muxes[1], lab_point},
        {"first fanout of another element", lab.hipi_sites[2], lab.hipi_muxes[2], corner},
        {"no fanout", lab.hipi_sites[3], lab.hipi_muxes[3], corner},
        {"first fanout 284 and no rowclock", lab.hipi_sites[4], lab.hipi_muxes[4], lab_point},
        {"no rowclock drives the mux", lab.hipi_sites[5], lab.hipi_muxes[5], std::nullopt},
        {"a location that is no site", lab.lab_clocks[0], lab.hipi_muxes[0], corner},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lchip_hipi_get_region_test_point(d.route_info, &regions, c.location, c.mux), c.expected) << c.name;
}

TEST_F(HipiUtilsTest, PointsInBoxesIncludeEdgesAndCorners) {
    // The arguments are low x, low y, high x, high y. The first box has its low corner above its
    // high one and so contains no point, not even (0, 0) or (1, 1). The last is a single point,
    // (8, 0).
    const std::vector<LCHIP_HIPI_BOX> boxes = {LCHIP_HIPI_BOX(1, 1, 0, 0), LCHIP_HIPI_BOX(2, 3, 5, 4),
                                               LCHIP_HIPI_BOX(8, 0, 8, 0)};
    // The outside points lie just one step beyond an edge of the second or third box, or on the
    // corners of the inverted one, so an off-by-one comparison would show.
    const struct {
        int x, y;
        bool inside;
    } cases[] = {{2, 3, true}, {5, 4, true}, {3, 4, true},  {8, 0, true},  {1, 3, false},
                 {6, 4, false}, {2, 5, false}, {0, 0, false}, {1, 1, false}, {8, 1, false}};
    for (const auto& c : cases) EXPECT_EQ(lchip_point_in_boxes(boxes, c.x, c.y), c.inside) << c.x << "," << c.y;
    EXPECT_FALSE(lchip_point_in_boxes({}, 0, 0));
}

// ---------------------------------------------------------------- routing trees

TEST_F(HipiUtilsTest, SpineTapAboveANodeIsNeverTheNodeItself) {
    ROUTER_FIXTURE f;
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    TREE_WRITER t(f.routing());
    // The chain runs source, upper tap, rowclock 1, lower tap, rowclock 2, leaf. Two taps on one
    // path are needed to tell the nearest tap from the topmost one.
    const int upper = t.dev(t.source(clk), f.spine_tap(0));
    const int lower = t.dev(t.dev(upper, f.rowclock(0, 1)), f.spine_tap(1));
    const int leaf = t.virtual_sink(t.dev(lower, f.rowclock(0, 2)));
    const DYGR_ROUTE_INFO* ri = f.device.route_info;
    EXPECT_EQ(lchip_find_spine_tap_above(f.routing(), ri, leaf), lower);
    // The search starts at the parent, so from the lower tap it finds the upper one. From the
    // upper tap only the source remains above, and the result is -1.
    EXPECT_EQ(lchip_find_spine_tap_above(f.routing(), ri, lower), upper);
    EXPECT_EQ(lchip_find_spine_tap_above(f.routing(), ri, upper), -1);
}

TEST_F(HipiUtilsTest, AncestorPruningExamples) {
    ROUTER_FIXTURE f;
    TREE_WRITER t(f.routing());
    // The tree has a above b above c, with sibling also below a, and other in a tree of its own.
    // An id is dropped when another id in the list lies below it: for {a, c, b} only c stays.
    const int a = t.virtual_source();
    const int b = t.virtual_sink(a);
    const int c = t.virtual_sink(b);
    const int other = t.virtual_sink(t.virtual_source());
    const int sibling = t.virtual_sink(a);
    const struct {
        const char* name;
        std::vector<int> ids;
        std::set<int> kept;
    } cases[] = {{"child and parent", {b, a}, {b}},
                 {"a duplicate", {a, a}, {a}},
                 {"three on one path", {a, c, b}, {c}},
                 {"unrelated ids", {other, sibling, c}, {other, sibling, c}},
                 {"empty", {}, {}}};
    for (const auto& test : cases) {
        std::vector<int> ids = test.ids;
        lchip_drop_ancestor_re_ids(ids, f.routing());
        // The size is checked separately because the set below merges equal ids. For {a, a} a
        // duplicate left in the vector would pass the set comparison alone.
        EXPECT_EQ(ids.size(), test.kept.size()) << test.name;
        EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), test.kept) << test.name;
    }
}

TEST_F(HipiUtilsTest, AncestorPruningMatchesBruteForceOnRandomTrees) {
    // The seed is fixed, and the standard defines the output of mt19937 exactly, so every run
    // tests the same trees and a failing round can be repeated.
    const unsigned seed = 20240516;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 40; ++round) {
        ROUTER_FIXTURE f(DEVICE_BUILDER(2, 1));
        std::vector<int> nodes;
        {
            TREE_WRITER t(f.routing());
            // Gives 2 to 61 nodes. The first is a root and each later one is a new root with a
            // chance of one in eight, so a round may hold several separate trees.
            const int size = 2 + int(random() % 60);
            for (int i = 0; i < size; ++i) {
                const bool root = nodes.empty() || random() % 8 == 0;
                // A parent is picked only from nodes made earlier, so the result cannot contain a
                // cycle and each walk up through the parents ends.
                nodes.push_back(root ? t.virtual_source() : t.virtual_sink(nodes[random() % nodes.size()]));
            }
        }
        std::vector<int> ids;
        // Ranges from 0 to the number of nodes, so the empty list is possible. The picks are made
        // with repetition, so the same id can occur more than once.
        const int picks = int(random() % (nodes.size() + 1));
        for (int i = 0; i < picks; ++i) ids.push_back(nodes[random() % nodes.size()]);
        // Starts at the parent of n, so a node is not its own ancestor. Without that, every id
        // would rule itself out and the expected set would be empty.
        auto is_ancestor = [&](int a, int n) {
            for (int p = f.routing().get_parent(n); p != -1; p = f.routing().get_parent(p))
                if (p == a) return true;
            return false;
        };
        // Compares every id with every other one, straight from the definition: an id stays if it
        // lies above none of the listed ids. The set also merges duplicates, which matches the
        // single copy the pruning has to keep.
        std::set<int> expected;
        for (int id : ids)
            if (std::none_of(ids.begin(), ids.end(), [&](int other) { return is_ancestor(id, other); }))
                expected.insert(id);
        std::vector<int> pruned = ids;
        lchip_drop_ancestor_re_ids(pruned, f.routing());
        // Stops the test at the first round whose size is wrong, and the round number together
        // with the seed identifies the tree. The order of the pruned ids is not checked, here or
        // in the examples above.
        ASSERT_EQ(pruned.size(), expected.size()) << "round " << round;
        EXPECT_EQ(std::set<int>(pruned.begin(), pruned.end()), expected) << "round " << round;
    }
}

}  // namespace

// Rowclock reservations of the router context: existing routing, preserved
// destinations, routing-constraint rowclocks and hidden-atom routing, with one
// owner per rowclock; the clock-sink test, the delayed-rowclock test and the
// locking of periphery routing.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "clk_block_db.h"
#include "read_file.h"
#include "rowclock_router_fixture.h"
#include "scoped_working_directory.h"
#include "ztl_hash_lite_sys.h"

namespace {

// The suite class adds nothing of its own. Tests that need a chip build a fixture as a local
// object, so one test can create a fresh chip per table case or per random round.
class RowclockReservations : public RowclockRouterTest {};

// A fixture with clocks, placed registers and an initialised context.
struct RESERVATION_FIXTURE : ROUTER_FIXTURE {
    // Both clocks are created with the chip and start without fanout. A test gives them registers
    // and routing first and calls initialize() after that, so the router context is set up on the
    // finished chip.
    CDB_ATOM_OTERM* clk_a = builder.global_clock("clk_a");
    CDB_ATOM_OTERM* clk_b = builder.global_clock("clk_b");
    LCHIP_ROWCLK_ROUTER router;

    using ROUTER_FIXTURE::ROUTER_FIXTURE;
    void initialize() { router.initialize(chip.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, false); }
    CDB_ATOM_ITERM* clock_input(CDB_ATOM_NODE* ff) { return ff->get_input_term_by_type(DB_PORT_CLK); }
    // clk -> GCLK j -> spine tap j: the top of a source's existing routing.
    int tap_of(TREE_WRITER& t, CDB_ATOM_OTERM* clk, int j) { return t.chain(t.source(clk), {device.global_clocks[j], spine_tap(j)}); }
    // rowclock -> the tap-off and LAB clock that reach LAB (x, y) -> the register's clock input.
    int clock_branch(TREE_WRITER& t, int parent, int region, int k, CDB_ATOM_NODE* ff, int x, int y) {
        // Rowclock k meets the LAB at clock 5 - k % 6, so k = 2 lands on LAB clock 3 and k = 5 on
        // LAB clock 0. Indexes six apart share a LAB clock: 3 and 9 both give 2. That sharing is
        // why tests of preserved destinations use regions of six rowclocks, where each LAB clock
        // is fed by a single rowclock.
        const int tapoff = t.chain(parent, {rowclock(region, k), device.tapoff(region, x, k)});
        return t.sink(t.dev(tapoff, lab(x, y).lab_clocks[5 - k % 6]), clock_input(ff));
    }
    // Inverts the router's gid-to-owner table for one source by scanning it. A null source is a
    // valid argument: it selects the rowclocks that were reserved for removed nets, which are in
    // the table with a null owner.
    std::set<unsigned> owned_by(const CDB_ATOM_OTERM* source) const {
        std::set<unsigned> gids;
        for (const auto& [gid, owner] : router.get_rowclock_owners())
            if (owner == source) gids.insert(gid);
        return gids;
    }
    // A rowclock leaves this list when a source takes it, so the list and the owner table must
    // stay complements of each other. Most tests below check both sides.
    std::vector<unsigned> free_rowclocks(short region) const { return router.get_rowclock_regions().get_routing_gids(region); }
    // The region's rowclocks in the router's order without the given ones.
    std::vector<unsigned> rowclocks_without(short region, std::set<unsigned> taken) const {
        // Keeps the device's order and returns a vector, so comparing it with free_rowclocks()
        // also proves that taking a rowclock does not reorder those left. Gids of other regions in
        // the taken set match nothing here, so callers can pass everything a source owns.
        std::vector<unsigned> left;
        for (unsigned g : device.rowclock_regions[region].routing_gids)
            if (!taken.count(g)) left.push_back(g);
        return left;
    }
};

// ---------------------------------------------------------------- clock sinks

TEST_F(RowclockReservations, ClockSinkTable) {
    ROUTER_FIXTURE f;
    // non_clock_sink is the expected answer, so false marks a clock destination. The two LAB_FF
    // clear rows differ only in no_rowclock_elements and expect opposite answers, while the
    // DSP_MAC and IO clear inputs stay clock destinations with the flag set. The same port can
    // also differ by atom kind: the RAM clock enable A counts for RAM but not for MLAB.
    struct CASE {
        CDB_ATOM_KIND kind;
        int port;
        bool no_rowclock_elements;
        bool non_clock_sink;
    } cases[] = {
        {CDB_ATOM_KIND::LAB_FF, DB_PORT_CLK, false, false},
        {CDB_ATOM_KIND::LAB_FF, DB_PORT_ENABLE, false, false},
        {CDB_ATOM_KIND::LAB_FF, DB_PORT_SECONDARY_CLK, false, false},
        {CDB_ATOM_KIND::LAB_FF, DB_PORT_CLEAR, false, false},
        {CDB_ATOM_KIND::LAB_FF, DB_PORT_CLEAR, true, true},
        {CDB_ATOM_KIND::LAB_FF, DB_PORT_DATA_IN, false, true},
        {CDB_ATOM_KIND::DSP_MAC, DB_PORT_CLEAR, true, false},
        {CDB_ATOM_KIND::DSP_FP, DB_PORT_CLK, false, false},
        {CDB_ATOM_KIND::DSP_MULT, DB_PORT_DATA_IN, false, true},
        {CDB_ATOM_KIND::RAM, DB_PORT_ENABLE, false, false},
        {CDB_ATOM_KIND::RAM, DB_PORT_MLAB_CLK_A, false, false},
        {CDB_ATOM_KIND::RAM, DB_PORT_MLAB_CLK_B, false, false},
        {CDB_ATOM_KIND::RAM, DB_PORT_RAM_CLK_ENABLE_A, false, false},
        {CDB_ATOM_KIND::RAM, DB_PORT_RAM_CLK_ENABLE_B, false, false},
        {CDB_ATOM_KIND::RAM, DB_PORT_RAM_ADDR_CLK_ENABLE_A, false, false},
        {CDB_ATOM_KIND::RAM, DB_PORT_RAM_ADDR_CLK_ENABLE_B, false, false},
        {CDB_ATOM_KIND::RAM, DB_PORT_RAM_READ_CLK, false, false},
        {CDB_ATOM_KIND::RAM, DB_PORT_RAM_WRITE_CLK, false, false},
        {CDB_ATOM_KIND::RAM, DB_PORT_CLK, false, true},
        {CDB_ATOM_KIND::MLAB, DB_PORT_ENABLE, false, false},
        {CDB_ATOM_KIND::MLAB, DB_PORT_MLAB_CLK_A, false, false},
        {CDB_ATOM_KIND::MLAB, DB_PORT_MLAB_CLK_B, false, false},
        {CDB_ATOM_KIND::MLAB, DB_PORT_RAM_CLK_ENABLE_A, false, true},
        {CDB_ATOM_KIND::LUT_CELL, DB_PORT_DATA_A, false, false},
        {CDB_ATOM_KIND::IO, DB_PORT_CLEAR, true, false},
    };
    for (const CASE& c : cases) {
        // Each case gets its own atom with a single input, so the traits switched on below cannot
        // leak into the next row.
        CDB_ATOM_NODE* node = f.netlist.add_node(c.kind, "atom");
        const CDB_ATOM_ITERM* iterm = f.netlist.add_iterm(node, c.port, "in");
        EXPECT_EQ(lchip_is_non_clock_sink(node, iterm, c.no_rowclock_elements), c.non_clock_sink)
            << static_cast<int>(c.kind) << " port " << c.port << " flag " << c.no_rowclock_elements;
        // Either exclusion makes every input no clock destination.
        node->traits().clock_network_atom = true;
        EXPECT_TRUE(lchip_is_non_clock_sink(node, iterm, c.no_rowclock_elements));
        // Cleared before the second trait is set, so the last check rests on the feedthrough trait
        // alone.
        node->traits().clock_network_atom = false;
        node->traits().clock_feedthrough_atom = true;
        EXPECT_TRUE(lchip_is_non_clock_sink(node, iterm, c.no_rowclock_elements));
    }
}

// ---------------------------------------------------------------- precedence

// One source, clk_a; each case writes its routing and state, runs the
// reservations in the routing pass's order and names the map it expects (by
// region, rowclock index) and the rowclocks clk_a owns.
TEST_F(RowclockReservations, PrecedenceTable) {
    // Rowclocks are written as (region, index) because gids exist only once the case's device is
    // built; the loop below translates them. expected_owned can be larger than expected_map: a
    // rowclock that loses its place as the region's entry stays owned by the source, as (0, 1)
    // does in the second case.
    struct CASE {
        const char* name;
        std::function<DEVICE_BUILDER()> device;
        std::function<void(RESERVATION_FIXTURE&, TREE_WRITER&)> routing;
        std::vector<std::pair<int, int>> rcf;  // (region, index)
        std::map<short, std::pair<int, int>> expected_map;
        std::set<std::pair<int, int>> expected_owned;
    };
    // Regions are 4 LABs wide and 2 high on an 8 by 4 grid, which gives four of them, numbered
    // along x first. LAB (1, 0) is in region 0, (4, 0) in region 1, (2, 2) in region 2 and (5, 3)
    // in region 3.
    auto plain = [] { return DEVICE_BUILDER(8, 4).rowclock_regions(4, 2); };
    // With six rowclocks per region the map from rowclock to LAB clock is one to one, so the walk
    // up from a preserved register's clock input has one way to go and ends at a definite
    // rowclock.
    auto six = [] { return DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).rowclocks_per_region(6); };
    // Index 3 of each region is a delayed rowclock here. Its signal passes through a delay stage
    // before it reaches a tap-off, so these cases write the branch by hand instead of using
    // clock_branch().
    auto kw29_delayed = [] {
        return DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).family(DEV_FAMILY_KW29).delayed_rowclocks({3});
    };
    const CASE cases[] = {
        {"existing routing: the first rowclock of a region is its entry", plain,
         [](RESERVATION_FIXTURE& f, TREE_WRITER& t) {
             // Region 0 gets a register behind its rowclock, region 3 just a virtual sink. Both
             // become entries, which shows that the first rowclock met in a region needs no clock
             // sink below it.
             const int tap = f.tap_of(t, f.clk_a, 0);
             f.clock_branch(t, tap, 0, 2, f.placed_register(f.clk_a, 1, 0, "ff"), 1, 0);
             t.virtual_sink(t.dev(tap, f.rowclock(3, 7)));
         },
         {}, {{0, {0, 2}}, {3, {3, 7}}}, {{0, 2}, {3, 7}}},
        {"a later rowclock of the region with a clock sink below replaces the entry", plain,
         [](RESERVATION_FIXTURE& f, TREE_WRITER& t) {
             // Rowclock (0, 1) is written first and becomes the entry. Then (0, 3), with a
             // register's clock input below it, displaces it. Both stay owned, since both carry
             // the source's routing.
             const int tap = f.tap_of(t, f.clk_a, 0);
             t.virtual_sink(t.dev(tap, f.rowclock(0, 1)));
             f.clock_branch(t, tap, 0, 3, f.placed_register(f.clk_a, 2, 1, "ff"), 2, 1);
         },
         {}, {{0, {0, 3}}}, {{0, 1}, {0, 3}}},
        {"a later rowclock with only a data input below keeps the entry", plain,
         [](RESERVATION_FIXTURE& f, TREE_WRITER& t) {
             // The same shape as the case before, except that the sink below (0, 3) is a
             // register's data input. Only a clock destination justifies replacing the entry, so
             // (0, 1) stays in the map while (0, 3) is still owned.
             const int tap = f.tap_of(t, f.clk_a, 0);
             t.virtual_sink(t.dev(tap, f.rowclock(0, 1)));
             CDB_ATOM_NODE* ff = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "ff");
             const int tapoff = t.chain(tap, {f.rowclock(0, 3), f.device.tapoff(0, 2, 3)});
             t.sink(tapoff, f.builder.drive(f.clk_a, ff->get_input_term_by_type(DB_PORT_DATA_IN)));
         },
         {}, {{0, {0, 1}}}, {{0, 1}, {0, 3}}},
        {"a preserved LAB destination: a single-fanin chain in 6-rowclock regions", six,
         [](RESERVATION_FIXTURE& f, TREE_WRITER&) {
             // Without any routing the rowclock is derived from the device: clock input, LAB clock
             // 0, tap-off 5, rowclock 5. LAB (5, 3) lies in region 3, hence the entry (3, 5).
             f.placed_register(f.clk_a, 5, 3, "kept")->set_modifiable(false);  // CLKA: LAB clock 0 <- tap-off 5
         },
         {}, {{3, {3, 5}}}, {{3, 5}}},
        {"a preserved destination whose chain meets a gid with two fanins", plain,
         [](RESERVATION_FIXTURE& f, TREE_WRITER&) { f.placed_register(f.clk_a, 5, 3, "kept")->set_modifiable(false); },
         {}, {}, {}},
        {"a preserved destination's rowclock is the entry; a routed one without a clock sink keeps it", six,
         [](RESERVATION_FIXTURE& f, TREE_WRITER& t) {
             // The preserved register takes (0, 5) before the routing is looked at. The routed (0,
             // 2) ends in a virtual sink, so it has no claim to the entry and is merely owned as
             // well.
             f.placed_register(f.clk_a, 1, 0, "kept")->set_modifiable(false);
             t.virtual_sink(t.dev(f.tap_of(t, f.clk_a, 1), f.rowclock(0, 2)));
         },
         {}, {{0, {0, 5}}}, {{0, 5}, {0, 2}}},
        {"a modifiable or unclocked destination reserves nothing", six,
         [](RESERVATION_FIXTURE& f, TREE_WRITER&) {
             // Each register misses one of the two conditions. This one sits where the preserved
             // register of an earlier case sat but may still be modified; the other is fixed in
             // place but uses the clock on its data input.
             f.placed_register(f.clk_a, 5, 3, "free");
             CDB_ATOM_NODE* data = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "data");
             f.builder.drive(f.clk_a, data->get_input_term_by_type(DB_PORT_DATA_IN), true);
             f.builder.place(data, f.lab(1, 0).block);
             data->set_modifiable(false);
         },
         {}, {}, {}},
        {"routing constraints overwrite the routed entry", plain,
         [](RESERVATION_FIXTURE& f, TREE_WRITER& t) {
             // The constraints act in list order and each one overwrites its region's entry.
             // Region 2 changes from 4 to 9, and region 1 first gets 0 and then 1. All four
             // rowclocks end up owned, the routed (2, 4) included.
             t.virtual_sink(t.dev(f.tap_of(t, f.clk_a, 0), f.rowclock(2, 4)));
         },
         {{2, 9}, {1, 0}, {1, 1}}, {{1, {1, 1}}, {2, {2, 9}}}, {{2, 4}, {2, 9}, {1, 0}, {1, 1}}},
        {"family 29: a delayed rowclock becomes the entry of an empty region", kw29_delayed,
         [](RESERVATION_FIXTURE& f, TREE_WRITER& t) {
             // The branch runs rowclock (1, 3), delay stage, tap-off, LAB clock 2 (5 - 3 % 6) and
             // then the register. Region 1 has no other rowclock of this source, so the delayed
             // one is accepted as its entry.
             const int rowclock = t.dev(f.tap_of(t, f.clk_a, 0), f.rowclock(1, 3));
             const int stage = t.dev(rowclock, f.device.rowclock_regions[1].delay_stages[3]);
             CDB_ATOM_NODE* ff = f.placed_register(f.clk_a, 4, 0, "ff");
             t.sink(t.chain(stage, {f.device.tapoff(1, 4, 3), f.lab(4, 0).lab_clocks[2]}), f.clock_input(ff));
         },
         {}, {{1, {1, 3}}}, {{1, 3}}},
        {"family 29: a delayed rowclock never replaces an entry", kw29_delayed,
         [](RESERVATION_FIXTURE& f, TREE_WRITER& t) {
             // An ordinary rowclock with a clock sink below would replace the entry (1, 0) here.
             // The delayed (1, 3) does have such a sink, yet the entry stays, while the source
             // still owns both.
             const int tap = f.tap_of(t, f.clk_a, 0);
             t.virtual_sink(t.dev(tap, f.rowclock(1, 0)));
             const int rowclock = t.dev(tap, f.rowclock(1, 3));
             const int stage = t.dev(rowclock, f.device.rowclock_regions[1].delay_stages[3]);
             CDB_ATOM_NODE* ff = f.placed_register(f.clk_a, 4, 0, "ff");
             t.sink(t.chain(stage, {f.device.tapoff(1, 4, 3), f.lab(4, 0).lab_clocks[2]}), f.clock_input(ff));
         },
         {}, {{1, {1, 0}}}, {{1, 0}, {1, 3}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop builds a new chip per case within one test, so the host state is reset before
        // each one and no case starts from what the previous one left behind.
        reset_router_host_state();
        RESERVATION_FIXTURE f(c.device());
        {
            // The inner scope ends the writer before the router is initialised.
            TREE_WRITER t(f.routing());
            c.routing(f, t);
        }
        f.initialize();
        LCHIP_ROWCLOCK_PER_REGION map;
        // The order of the three steps decides the entries. Preserved destinations come first,
        // routed rowclocks may replace an entry only when a clock sink hangs below, and
        // constraints overwrite whatever is there. Swapping the steps would change the expected
        // maps. No case has hidden atoms, so the step that claims their rowclocks is left out.
        f.router.reserve_rowclocks_of_preserved_sinks(f.clk_a, map);
        const int root = f.routing().get_oterm_node(f.clk_a);
        // A source without routing has no node, which is reported as -1. Cases that leave their
        // writer unused take this path, and the routed step is skipped because it refuses an id
        // that is not a node of the routing.
        if (root != -1) f.router.reserve_routed_rowclocks(root, map, f.clk_a);
        std::vector<unsigned> rcf;
        for (auto [r, k] : c.rcf) rcf.push_back(f.rowclock(r, k));
        f.router.assign_rcf_rowclocks(rcf, map, f.clk_a);

        std::map<short, int> expected_map;
        for (const auto& [region, rk] : c.expected_map) expected_map[region] = int(f.rowclock(rk.first, rk.second));
        EXPECT_EQ(as_map(map), expected_map);
        std::set<unsigned> expected_owned;
        for (auto [r, k] : c.expected_owned) expected_owned.insert(f.rowclock(r, k));
        EXPECT_EQ(f.owned_by(f.clk_a), expected_owned);
        // All four regions are compared, including those a case does not touch, so a rowclock
        // taken from the wrong region would show up.
        for (short r = 0; r < 4; ++r) EXPECT_EQ(f.free_rowclocks(r), f.rowclocks_without(r, expected_owned)) << r;
    }
}

// ---------------------------------------------------------------- one owner per rowclock

// A routing-constraint rowclock that another source owns is skipped: without the
// owner check both sources would name it as their rowclock of the region.
TEST_F(RowclockReservations, RcfRowclockOwnedByAnotherSourceIsSkipped) {
    // The owner is set up through clk_a's existing routing, and the rival claim comes from clk_b's
    // constraints. This pairing must end in a skip and a log line, whereas a claim from existing
    // routing, tested next, is an internal error.
    RESERVATION_FIXTURE f;
    {
        TREE_WRITER t(f.routing());
        t.virtual_sink(t.dev(f.tap_of(t, f.clk_a, 0), f.rowclock(0, 2)));
    }
    f.initialize();
    LCHIP_ROWCLOCK_PER_REGION map_a, map_b;
    f.router.reserve_routed_rowclocks(f.routing().get_oterm_node(f.clk_a), map_a, f.clk_a);
    // The list goes on after the skipped rowclock: (0, 2) belongs to clk_a, so (0, 4) becomes
    // clk_b's entry for region 0. Stopping at the first conflict would leave map_b empty.
    f.router.assign_rcf_rowclocks({f.rowclock(0, 2), f.rowclock(0, 4)}, map_b, f.clk_b);
    EXPECT_EQ(as_map(map_b), (std::map<short, int>{{0, int(f.rowclock(0, 4))}}));
    EXPECT_EQ(f.owned_by(f.clk_a), std::set<unsigned>{f.rowclock(0, 2)});
    EXPECT_EQ(f.owned_by(f.clk_b), std::set<unsigned>{f.rowclock(0, 4)});
    EXPECT_EQ(f.free_rowclocks(0), f.rowclocks_without(0, {f.rowclock(0, 2), f.rowclock(0, 4)}));
    EXPECT_TRUE(logged("LCHIP_RCR: Routing-constraint rowclock " + std::to_string(f.rowclock(0, 2)) +
                       " of clk_b|outclk is skipped: it is owned by clk_a|outclk"));
    // A constraint naming a gid of no region is skipped too.
    f.router.assign_rcf_rowclocks({f.device.tapoff(1, 4, 0)}, map_b, f.clk_b);
    EXPECT_EQ(map_b.size(), 1u);
}

// The existing routing of a second source through a rowclock a first source took
// is an internal error naming both, and changes nothing.
TEST_F(RowclockReservations, SecondSourceClaimingAnOwnedRowclockIsAnInternalErrorNamingBoth) {
    RESERVATION_FIXTURE f;
    {
        TREE_WRITER t(f.routing());
        // clk_b's routing holds a free rowclock, (2, 0), ahead of the contested (3, 6). A call
        // that reserved as it walked would have taken (2, 0) before meeting the conflict, and the
        // state comparison below would catch that.
        const int tap = f.tap_of(t, f.clk_b, 1);
        t.virtual_sink(t.dev(tap, f.rowclock(2, 0)));
        t.virtual_sink(t.dev(tap, f.rowclock(3, 6)));
    }
    f.initialize();
    LCHIP_ROWCLOCK_PER_REGION map_a, map_b;
    // clk_a gets (3, 6) through a constraint, which needs no routing of its own. This must happen
    // before the snapshot, because the snapshot is the state the refused call has to preserve.
    f.router.assign_rcf_rowclocks({f.rowclock(3, 6)}, map_a, f.clk_a);
    const ROUTER_STATE before(f.router);
    const std::string text = condition_of([&] {
        f.router.reserve_routed_rowclocks(f.routing().get_oterm_node(f.clk_b), map_b, f.clk_b);
    });
    // The message gives the gid and the element's name. X4 Y2 is the lower corner of region 3, and
    // I6 is the index within the region.
    EXPECT_EQ(text, "Rowclock " + std::to_string(f.rowclock(3, 6)) +
                        " (ROWCLK_X4_Y2_N0_I6) is claimed by clk_b|outclk but is owned by clk_a|outclk");
    EXPECT_EQ(ROUTER_STATE(f.router), before);
    EXPECT_TRUE(map_b.empty());
}

// The same source taking a rowclock twice (a preserved destination below its own
// routed rowclock) is no conflict.
TEST_F(RowclockReservations, SameSourceTakingItsRowclockAgainIsNoConflict) {
    RESERVATION_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).rowclocks_per_region(6));
    CDB_ATOM_NODE* kept = f.placed_register(f.clk_a, 1, 0, "kept");
    kept->set_modifiable(false);
    {
        TREE_WRITER t(f.routing());
        // Index 5 is chosen because 5 - 5 % 6 = 0 is the LAB clock that the preserved walk also
        // starts from. Both steps, and the constraint after them, therefore arrive at the same
        // rowclock.
        f.clock_branch(t, f.tap_of(t, f.clk_a, 0), 0, 5, kept, 1, 0);
    }
    f.initialize();
    LCHIP_ROWCLOCK_PER_REGION map;
    f.router.reserve_rowclocks_of_preserved_sinks(f.clk_a, map);
    f.router.reserve_routed_rowclocks(f.routing().get_oterm_node(f.clk_a), map, f.clk_a);
    f.router.assign_rcf_rowclocks({f.rowclock(0, 5)}, map, f.clk_a);
    EXPECT_EQ(as_map(map), (std::map<short, int>{{0, int(f.rowclock(0, 5))}}));
    EXPECT_EQ(f.owned_by(f.clk_a), std::set<unsigned>{f.rowclock(0, 5)});
    // One of six is gone although three steps claimed it: repeated claims by the owner must not
    // remove anything a second time.
    EXPECT_EQ(f.free_rowclocks(0).size(), 5u);
}

// A preserved destination whose enclosing block lies in another region: its
// rowclock is no rowclock of that region, so nothing is taken or entered (the
// entry would name a rowclock of another region that nobody reserved).
TEST_F(RowclockReservations, PreservedSinkWhoseRowclockIsNotOfItsRegionEntersNothing) {
    RESERVATION_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).rowclocks_per_region(6));
    CDB_ATOM_NODE* kept = f.placed_register(f.clk_a, 1, 0, "kept");
    kept->set_modifiable(false);
    // The register's clock chain still leads to rowclock (0, 5), but the region is looked up
    // through the enclosing block, now LAB (6, 3) in region 3. The two disagree, which is the
    // situation under test.
    f.device.place_info->set_enclosing_block_index(f.lab(1, 0).block, f.lab(6, 3).block);
    f.initialize();
    LCHIP_ROWCLOCK_PER_REGION map;
    f.router.reserve_rowclocks_of_preserved_sinks(f.clk_a, map);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(f.router.get_rowclock_owners().empty());
    // Both regions keep all six, so neither the region of the chain nor that of the enclosing
    // block has lost a rowclock.
    EXPECT_EQ(f.free_rowclocks(0).size(), 6u);
    EXPECT_EQ(f.free_rowclocks(3).size(), 6u);
}

// The first register is a valid preserved destination and the second has no location. If the call
// reserved while it was still checking, the first would already own a rowclock when the second
// fails, and the snapshot would differ.
TEST_F(RowclockReservations, PreservedSinkChecksComeBeforeAnyChange) {
    RESERVATION_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).rowclocks_per_region(6));
    f.placed_register(f.clk_a, 1, 0, "kept")->set_modifiable(false);
    CDB_ATOM_NODE* unplaced = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "unplaced");
    f.builder.clock(f.clk_a, unplaced);
    unplaced->set_modifiable(false);
    f.initialize();
    LCHIP_ROWCLOCK_PER_REGION map;
    const ROUTER_STATE before(f.router);
    EXPECT_EQ(condition_of([&] { f.router.reserve_rowclocks_of_preserved_sinks(f.clk_a, map); }),
              "dest_block_gid != DEV_ILLEGAL_GLOBAL_ID");
    EXPECT_EQ(ROUTER_STATE(f.router), before);
    EXPECT_TRUE(map.empty());
    // The remaining preconditions: a null source, a node id that is not in the routing, and a
    // router that was not initialised. The final comparison confirms that these refusals also
    // leave the initialised router as it was.
    EXPECT_THROW(f.router.reserve_rowclocks_of_preserved_sinks(nullptr, map), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(f.router.reserve_routed_rowclocks(4711, map, f.clk_a), MSG_INTERNAL_ERROR_EXCEPTION);
    LCHIP_ROWCLK_ROUTER empty;
    EXPECT_THROW(empty.assign_rcf_rowclocks({f.rowclock(0, 0)}, map, f.clk_a), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(ROUTER_STATE(f.router), before);
}

// ---------------------------------------------------------------- routing constraints

// The string hash of the routing-constraint filter's table: h ^= (h << 5) + (h >> 2) + c
// per character, the character read as a signed 8-bit value.
TEST_F(RowclockReservations, FilterStringHashOnHandValues) {
    // For "ab", h is 97 after the first character, then 97 ^ (3104 + 24 + 98) = 97 ^ 3226 = 3323.
    // The "\x80" case pins down the sign: 97 ^ (3104 + 24 - 128) = 3033, while an unsigned
    // character would give 3289.
    const ZTL_HASH_LITE_HASH<std::string> hash;
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"", 0u}, {"a", 97u}, {"ab", 3323u}, {"\xff", 4294967295u}, {"a\x80", 3033u}, {"clk|outclk", 294796403u}};
    for (const auto& [text, value] : cases) EXPECT_EQ(hash(text), value) << text;
}

// Constraint files name elements by type and coordinates, not by gid. This takes the coordinates
// from the device itself, so a route built with it must resolve back to the same gid when the
// router reads it.
RCF_DRL_ROUTE_ELEMENT element_of_gid(const DEVICE_DESCRIPTION& d, unsigned gid) {
    const DYGR_ROUTE_ELEMENT* e = d.route_info->get_dygr_route_element(gid);
    return {e->get_element_enum(), e->get_x(), e->get_y(), e->get_z(), e->get_index()};
}

// clk_a drives a global clock input; clk_b drives nothing. The current constraint
// file "design.rcf" holds the nets the case gives.
struct RCF_FIXTURE : RESERVATION_FIXTURE {
    RCF_FIXTURE() { placed_register(clk_a, 1, 0, "ff_a"); }
    // Builds the one form the reader accepts by default: a single rowclock element, valid and
    // without properties. The arguments let a test break one condition at a time.
    RCF_DRL_ROUTE rowclock_route(int region, int k, bool valid = true, unsigned properties = 0) const {
        return RCF_DRL_ROUTE({element_of_gid(device, rowclock(region, k))}, valid, properties);
    }
    // The file must also be made the current one, and both steps have to come before
    // read_rcf_rowclocks(), which takes no file name.
    void write_file(std::vector<RCF_DRL_NET> nets) {
        RCF_DRL_STORE::instance().add_file("design.rcf", std::move(nets));
        RCF_DRL_STORE::instance().set_current_file("design.rcf");
    }
    // Copies the router's table into an ordered map so that whole tables can be compared. The gids
    // keep their order within each list, which matters because the last one of a region becomes
    // its entry.
    std::map<const CDB_ATOM_OTERM*, std::vector<unsigned>> lists() const {
        const auto& table = router.get_rcf_rowclocks();
        return std::map<const CDB_ATOM_OTERM*, std::vector<unsigned>>(table.begin(), table.end());
    }
};

TEST_F(RowclockReservations, RcfReaderRoundTrip) {
    RCF_FIXTURE f;
    // The routes listed below mix two good ones, (1, 3) and (1, 8), with rejects that each fail
    // for a single reason. Since a good route follows the rejects, the test also shows that one
    // bad route does not end the list.
    const RCF_DRL_ROUTE_ELEMENT tapoff = element_of_gid(f.device, f.device.tapoff(1, 4, 0));
    f.write_file({
        {"clk_a|outclk",
         {f.rowclock_route(1, 3),
          f.rowclock_route(1, 4, true, 1u << 2),  // a route property
          f.rowclock_route(1, 5, false),          // not valid
          RCF_DRL_ROUTE({element_of_gid(f.device, f.rowclock(2, 0)), tapoff}),  // two elements
          RCF_DRL_ROUTE({tapoff}),                                              // not a rowclock
          f.rowclock_route(1, 8), f.rowclock_route(3, 0, true, 1u << 5)}},
        {"clk_b|outclk", {f.rowclock_route(0, 0)}},    // drives no global input
        {"nobody|outclk", {f.rowclock_route(0, 1)}},  // no such source
    });
    f.initialize();
    f.router.read_rcf_rowclocks(f.chip.get());
    using LISTS = std::map<const CDB_ATOM_OTERM*, std::vector<unsigned>>;
    // clk_b is missing although its route is well formed, because it drives no global input. The
    // path that matches no source adds no entry either.
    EXPECT_EQ(f.lists(), (LISTS{{f.clk_a, {f.rowclock(1, 3), f.rowclock(1, 8)}}}));
    const RCF_DRL_STORE& store = RCF_DRL_STORE::instance();
    ASSERT_EQ(store.loads.size(), 1u);
    EXPECT_EQ(store.loads[0].file_name, "design.rcf");
    EXPECT_TRUE(store.loads[0].keep_comments);
    EXPECT_EQ(store.loads[0].verbosity, 0);
    EXPECT_EQ(store.filter_modes, std::vector<int>{0});
    // Equal counts mean that the reader was released after use. The load count of one shows that
    // the file is read once, not once per net.
    EXPECT_EQ(store.readers_created, 1);
    EXPECT_EQ(store.readers_deleted, 1);

    // Both rowclocks of region 1 are the source's; the last one listed is its entry.
    LCHIP_ROWCLOCK_PER_REGION map;
    // The reader only collects gids; ownership and entries come from this second step. The list is
    // taken in file order, so (1, 8) overwrites (1, 3) as the entry.
    f.router.assign_rcf_rowclocks(f.router.get_rcf_rowclocks().at(f.clk_a), map, f.clk_a);
    EXPECT_EQ(as_map(map), (std::map<short, int>{{1, int(f.rowclock(1, 8))}}));
    EXPECT_EQ(f.owned_by(f.clk_a), (std::set<unsigned>{f.rowclock(1, 3), f.rowclock(1, 8)}));
}

// A constraint whose coordinates name no element comes from the user's file: it
// is left out with a line, never entered as the illegal gid.
TEST_F(RowclockReservations, RcfRouteNamingNoElementIsSkipped) {
    RCF_FIXTURE f;
    RCF_DRL_ROUTE_ELEMENT off_device = element_of_gid(f.device, f.rowclock(0, 0));
    // Index 40 lies beyond the rowclocks of the region. off_grid is copied after this change, so
    // it differs from a real element in x as well, and both log lines show I40.
    off_device.index = 40;
    RCF_DRL_ROUTE_ELEMENT off_grid = off_device;
    off_grid.x = 5000;
    f.write_file({{"clk_a|outclk", {RCF_DRL_ROUTE({off_device}), RCF_DRL_ROUTE({off_grid}), f.rowclock_route(0, 1)}}});
    f.initialize();
    f.router.read_rcf_rowclocks(f.chip.get());
    // The good route stands last in the file, so its presence shows that reading went on after
    // both skipped ones.
    EXPECT_EQ(f.router.get_rcf_rowclocks().at(f.clk_a), std::vector<unsigned>{f.rowclock(0, 1)});
    EXPECT_TRUE(logged("LCHIP_RCR: Routing constraint of clk_a|outclk names no rowclock at X0 Y0 N0 I40; it is skipped"));
    EXPECT_TRUE(logged("LCHIP_RCR: Routing constraint of clk_a|outclk names no rowclock at X5000 Y0 N0 I40; it is skipped"));
}

// Two sources can share a path, and the constraint names just the path. It has to go to one
// source: if both received it, they would compete for the same rowclock (0, 6).
TEST_F(RowclockReservations, RcfFirstOfTwoEqualPathsWins) {
    RCF_FIXTURE f;
    CDB_ATOM_OTERM* first = f.builder.global_clock("dup");
    CDB_ATOM_OTERM* second = f.builder.global_clock("dup");
    f.placed_register(first, 2, 0, "ff_first");
    f.placed_register(second, 3, 0, "ff_second");
    // Guards the premise: if the paths differed, the constraint would match one source for a
    // trivial reason and the test would pass without testing anything.
    ASSERT_EQ(first->get_string_hpath(), second->get_string_hpath());
    f.write_file({{"dup|outclk", {f.rowclock_route(0, 6)}}});
    f.initialize();
    f.router.read_rcf_rowclocks(f.chip.get());
    using LISTS = std::map<const CDB_ATOM_OTERM*, std::vector<unsigned>>;
    EXPECT_EQ(f.lists(), (LISTS{{first, {f.rowclock(0, 6)}}}));
}

TEST_F(RowclockReservations, RcfWithoutGlobalInputsReadsNothing) {
    // The file does have an entry for clk_a, but the source has no fanout. The table stays empty,
    // and the reader that was created must be deleted on this path as well.
    RESERVATION_FIXTURE f;  // no clock drives anything
    RCF_DRL_STORE::instance().add_file("design.rcf", {{"clk_a|outclk", {RCF_DRL_ROUTE()}}});
    RCF_DRL_STORE::instance().set_current_file("design.rcf");
    f.initialize();
    f.router.read_rcf_rowclocks(f.chip.get());
    EXPECT_TRUE(f.router.get_rcf_rowclocks().empty());
    EXPECT_EQ(RCF_DRL_STORE::instance().readers_deleted, 1);
    EXPECT_THROW(f.router.read_rcf_rowclocks(nullptr), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(RCF_DRL_STORE::instance().readers_created, 1);  // refused before a reader is made
}

// ---------------------------------------------------------------- hidden atoms

// A chip of clk_a and clk_b whose preserved partition "hidden" holds routing: a
// continuation of clk_a's net below spine tap 1 into rowclock (3, 1) and a P-mux,
// and a removed net through GCLK 3 -> spine tap 3 -> rowclock (1, 2).
struct HIDDEN_FIXTURE : RESERVATION_FIXTURE {
    // The fixture owns the partition's netlist and routing until preserve() moves them into the
    // partition. Anything a test wants to add to them must be added before that, and preserve()
    // can be used once per fixture.
    std::unique_ptr<CDB_ATOM_NETLIST> partition_netlist = std::make_unique<CDB_ATOM_NETLIST>();
    std::unique_ptr<CDB_RE_ROUTING> partition_routing = std::make_unique<CDB_RE_ROUTING>(device.route_info);
    ZHD_PARTITION* top = nullptr;

    HIDDEN_FIXTURE() : RESERVATION_FIXTURE(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).hipi_sites_per_lab(2)) {
        partition_routing->attach_atom_netlist(partition_netlist.get());
        top = ZHD_ROOT::get().get_design("")->add_partition("top", nullptr, &netlist);
        // Both clocks drive a global input, so the stitcher's local netlist holds them.
        placed_register(clk_a, 1, 0, "ff_a");
        placed_register(clk_b, 2, 0, "ff_b");
    }
    void write_routing() {
        {
            TREE_WRITER t(routing());
            // On the chip, clk_a stops at spine tap 1 with nothing below it. The partition starts
            // a tree at that same gid, and the shared element is what links the hidden branch to
            // clk_a.
            t.chain(t.source(clk_a), {device.global_clocks[1], spine_tap(1)});
            t.virtual_sink(t.dev(t.source(clk_b), device.global_clocks[2]));
        }
        CDB_RE_ROUTING_MODIFIER m(*partition_routing, "partition");
        // The hidden branch hangs below a virtual source, since the partition does not know its
        // driver. Only the spine tap's gid says where it belongs.
        const int tap1 = m.append_child(m.insert_virtual_source(), node_of(spine_tap(1)));
        m.append_child(m.append_child(tap1, node_of(rowclock(3, 1))), node_of(device.tapoff(3, 5, 1)));
        // Global clock 3 is unused on the chip, where clk_a has 1 and clk_b has 2. Nothing can be
        // matched to this tree, so it counts as a net that was removed.
        const int removed = m.append_child(m.insert_virtual_source(), node_of(device.global_clocks[3]));
        m.append_child(m.append_child(removed, node_of(spine_tap(3))), node_of(rowclock(1, 2)));
    }
    // Hands over both objects and leaves the fixture's pointers empty. It has to run before the
    // collection, because a partition that is not preserved contributes nothing.
    void preserve() {
        add_preserved_partition(*ZHD_ROOT::get().get_design(""), top, "hidden", std::move(partition_netlist),
                                std::move(partition_routing));
    }
    // The routing written and preserved, the context set up, the hidden rowclocks collected.
    LCHIP_HIDDEN_ROWCLOCK_MAP collect() {
        write_routing();
        preserve();
        initialize();
        LCHIP_HIDDEN_ROWCLOCK_MAP hidden;
        router.collect_rowclock_usage_for_hidden_atoms(hidden, nullptr, nullptr);
        return hidden;
    }
};

TEST_F(RowclockReservations, HiddenNetsWithAndWithoutADriver) {
    HIDDEN_FIXTURE f;
    const LCHIP_HIDDEN_ROWCLOCK_MAP hidden = f.collect();
    std::map<unsigned, const CDB_ATOM_OTERM*> got(hidden.begin(), hidden.end());
    // A null value is meaningful here: the rowclock is in use, but no source on the chip drives
    // it. It differs from a missing key, which would mean that the rowclock is free.
    EXPECT_EQ(got, (std::map<unsigned, const CDB_ATOM_OTERM*>{{f.rowclock(3, 1), f.clk_a}, {f.rowclock(1, 2), nullptr}}));

    LCHIP_ROWCLOCK_PER_REGION map_a, map_b;
    // Claiming runs once per source and picks out the rowclocks collected for that source, so
    // clk_b gets none. Rowclocks of removed nets belong to no source and are left for the
    // reservation step that follows.
    f.router.claim_bbic_rowclocks(f.clk_a, map_a, hidden);
    f.router.claim_bbic_rowclocks(f.clk_b, map_b, hidden);
    EXPECT_EQ(as_map(map_a), (std::map<short, int>{{3, int(f.rowclock(3, 1))}}));
    EXPECT_TRUE(map_b.empty());
    // Takes what no source has claimed, here (1, 2) with a null owner. For (3, 1) clk_a is already
    // the owner, so meeting it again is no conflict. Without this step a later source could be
    // given a rowclock that the hidden net occupies.
    lchip_reserve_rcr_for_bbic_hidden_atoms(f.router, hidden);
    EXPECT_EQ(f.owned_by(f.clk_a), std::set<unsigned>{f.rowclock(3, 1)});
    EXPECT_EQ(f.owned_by(nullptr), std::set<unsigned>{f.rowclock(1, 2)});  // still reserved, claimed by nobody
    EXPECT_EQ(f.free_rowclocks(1), f.rowclocks_without(1, {f.rowclock(1, 2)}));
    EXPECT_EQ(f.free_rowclocks(3), f.rowclocks_without(3, {f.rowclock(3, 1)}));

    // A source whose routing runs through the removed net's rowclock is a conflict.
    LCHIP_ROWCLOCK_PER_REGION map;
    // The null owner must count as taken. A test of the owner pointer alone, instead of the key's
    // presence, would hand (1, 2) to clk_b.
    f.router.assign_rcf_rowclocks({f.rowclock(1, 2)}, map, f.clk_b);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(logged_containing("is skipped: it is owned by a removed net"));
}

TEST_F(RowclockReservations, HiddenDebugLinesAndTheStitchedEcho) {
    // The collection writes its echo file by a relative name, so the test runs in a scoped
    // directory that outlives the read at the end.
    SCOPED_WORKING_DIRECTORY directory;
    // The option is switched on before the collection runs, since both the debug lines and the
    // echo file depend on it.
    CFG_STORE::instance().set("zhd_bbic_debug", "on");
    HIDDEN_FIXTURE f;
    const LCHIP_HIDDEN_ROWCLOCK_MAP hidden = f.collect();
    LCHIP_ROWCLOCK_PER_REGION map_a;
    f.router.claim_bbic_rowclocks(f.clk_a, map_a, hidden);
    lchip_reserve_rcr_for_bbic_hidden_atoms(f.router, hidden);
    // These are the two hidden rowclocks: (3, 1), which continues clk_a's net, and (1, 2) of the
    // removed net. The expected lines differ for them: the first is found for an atom's output and
    // claimed, while both are removed from their region's list.
    const std::string r31 = std::to_string(f.rowclock(3, 1)), r12 = std::to_string(f.rowclock(1, 2));
    EXPECT_TRUE(logged("BBIC: found rowclkbuf " + r31 + " for oterm on atom " +
                       std::to_string(f.clk_a->get_my_node()->get_id()) + " 0"));
    EXPECT_TRUE(logged("BBIC: found rowclkbuf " + r12 + " for completely removed net"));
    EXPECT_TRUE(logged("BBIC: claiming GID " + r31 + " for rowclock region 3"));
    EXPECT_TRUE(logged("BBIC: removing GID " + r12 + " from rowclock region 1"));
    EXPECT_TRUE(logged("BBIC: removing GID " + r31 + " from rowclock region 3"));
    EXPECT_FALSE(read_file("collect_rowclock_usage_for_hidden_atoms-stitched.echo").empty());
}

TEST_F(RowclockReservations, HiddenRowclockOfAnotherSourceIsAConflictReportedBeforeAnyChange) {
    HIDDEN_FIXTURE f;
    const LCHIP_HIDDEN_ROWCLOCK_MAP hidden = f.collect();
    LCHIP_ROWCLOCK_PER_REGION map_b;
    // The usual order is reversed on purpose: clk_b's constraint runs before clk_a has claimed its
    // hidden rowclock. The constraint finds (3, 1) free and takes it, and the later claim has to
    // report the clash.
    f.router.assign_rcf_rowclocks({f.rowclock(3, 1)}, map_b, f.clk_b);  // clk_b takes clk_a's hidden rowclock first
    const ROUTER_STATE before(f.router);
    LCHIP_ROWCLOCK_PER_REGION map_a;
    EXPECT_EQ(condition_of([&] { f.router.claim_bbic_rowclocks(f.clk_a, map_a, hidden); }),
              "Rowclock " + std::to_string(f.rowclock(3, 1)) +
                  " (ROWCLK_X4_Y2_N0_I1) is claimed by clk_a|outclk but is owned by clk_b|outclk");
    // The reservation step meets the same clash. The hidden map also holds (1, 2), which is still
    // free, so the unchanged state shows that the step checks every rowclock before it takes one.
    EXPECT_THROW(lchip_reserve_rcr_for_bbic_hidden_atoms(f.router, hidden), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(ROUTER_STATE(f.router), before);
    EXPECT_TRUE(map_a.empty());
}

TEST_F(RowclockReservations, HiddenCollectionFillsTheGivenSets) {
    HIDDEN_FIXTURE f;
    f.write_routing();
    // A P-mux on the removed net, and a hidden hipi register placed at a site.
    const unsigned pmux = f.device.route_info->add_element(DEV_ELEMENT_PMUX, 0, 0, 1, 0);
    f.device.route_info->finalize();
    // Finds the removed net's rowclock by its gid, which occurs once in the partition's routing,
    // and hangs the P-mux below it.
    for (int n : f.partition_routing->nodes())
        if (f.partition_routing->get_entry(n) == int(f.rowclock(1, 2)))
            CDB_RE_ROUTING_MODIFIER(*f.partition_routing, "pmux").append_child(n, node_of(pmux));
    CDB_ATOM_NODE* hipi = NETLIST_BUILDER(*f.partition_netlist).atom(CDB_ATOM_KIND::LAB_FF, "hipi");
    hipi->traits().hipi_marked_reg = true;
    const unsigned site = f.lab(2, 1).hipi_sites[1];
    hipi->set_location_index(site);
    // This register is marked like the first but has no location, so no mux can be derived from
    // it. The expected set holds a single mux, the one for the placed register's site.
    CDB_ATOM_NODE* unplaced = NETLIST_BUILDER(*f.partition_netlist).atom(CDB_ATOM_KIND::LAB_FF, "unplaced");
    unplaced->traits().hipi_marked_reg = true;
    f.preserve();
    f.initialize();
    LCHIP_HIDDEN_ROWCLOCK_MAP hidden;
    LCHIP_GID_SET pmuxes, hipi_muxes;
    pmuxes.insert(1);  // both sets are cleared first
    hipi_muxes.insert(2);
    f.router.collect_rowclock_usage_for_hidden_atoms(hidden, &pmuxes, &hipi_muxes);
    EXPECT_EQ(std::set<unsigned>(pmuxes.begin(), pmuxes.end()), std::set<unsigned>{pmux});
    EXPECT_EQ(std::set<unsigned>(hipi_muxes.begin(), hipi_muxes.end()),
              std::set<unsigned>{lchip_get_first_hipi_clk_mux(site)});
}

TEST_F(RowclockReservations, HiddenCollectionWithoutPreservedRoutingTouchesNothing) {
    HIDDEN_FIXTURE f;
    f.write_routing();
    f.initialize();  // the partition is not preserved
    LCHIP_HIDDEN_ROWCLOCK_MAP hidden;
    // The entry made up here must survive. Without preserved routing the call returns before it
    // clears or fills anything, unlike the previous test, where the sets given are emptied first.
    hidden.insert(5u, f.clk_b);
    LCHIP_GID_SET pmuxes;
    pmuxes.insert(1);
    f.router.collect_rowclock_usage_for_hidden_atoms(hidden, &pmuxes, nullptr);
    EXPECT_EQ(hidden.size(), 1u);
    EXPECT_EQ(pmuxes.size(), 1u);
    LCHIP_ROWCLOCK_PER_REGION map;
    const ROUTER_STATE before(f.router);
    // An empty hidden map is a valid input for both steps and changes neither ownership nor the
    // free lists.
    lchip_reserve_rcr_for_bbic_hidden_atoms(f.router, LCHIP_HIDDEN_ROWCLOCK_MAP());
    f.router.claim_bbic_rowclocks(f.clk_a, map, LCHIP_HIDDEN_ROWCLOCK_MAP());
    EXPECT_EQ(ROUTER_STATE(f.router), before);
}

TEST_F(RowclockReservations, HiddenCollectionRefusesMissingPieces) {
    HIDDEN_FIXTURE f;
    f.write_routing();
    ZHD_PARTITION* broken = ZHD_ROOT::get().get_design("")->add_partition("broken", f.top, nullptr);
    // The partition is preserved with a netlist but without routing, which the collection refuses
    // instead of skipping the partition. The output map is still empty afterwards.
    broken->preserve(std::make_unique<CDB_ATOM_NETLIST>(), nullptr);
    f.initialize();
    LCHIP_HIDDEN_ROWCLOCK_MAP hidden;
    EXPECT_EQ(condition_of([&] { f.router.collect_rowclock_usage_for_hidden_atoms(hidden, nullptr, nullptr); }),
              "routing_model");
    EXPECT_TRUE(hidden.empty());
    LCHIP_ROWCLK_ROUTER empty;
    EXPECT_THROW(empty.collect_rowclock_usage_for_hidden_atoms(hidden, nullptr, nullptr), MSG_INTERNAL_ERROR_EXCEPTION);
}

// ---------------------------------------------------------------- delayed rowclocks, periphery

TEST_F(RowclockReservations, DelayedRowclockTest) {
    RESERVATION_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).family(DEV_FAMILY_KW29).delayed_rowclocks({3}));
    const unsigned stage = f.device.rowclock_regions[0].delay_stages[3];
    // Checks the premise that the device really reports index 3 as a delayed rowclock. Otherwise
    // the expectations below would say little.
    ASSERT_EQ(CLK::obtain_block_db(f.device.device)->get_node_type(f.rowclock(0, 3)), CLK_NODE_TYPE_DELAYED_ROWCLK);
    int plain, delayed, below_stage, below_tapoff, grandchild_of_plain;
    {
        TREE_WRITER t(f.routing());
        const int tap = f.tap_of(t, f.clk_a, 0);
        // Two parallel branches are built from one tap. The delayed one runs rowclock, stage,
        // tap-off, LAB clock; the plain one has no stage. This allows a comparison of nodes at
        // different depths below each kind of rowclock.
        plain = t.dev(tap, f.rowclock(0, 2));
        grandchild_of_plain = t.chain(plain, {f.device.tapoff(0, 0, 2), f.lab(0, 0).lab_clocks[3]});
        delayed = t.dev(tap, f.rowclock(0, 3));
        below_stage = t.dev(t.dev(delayed, stage), f.device.tapoff(0, 1, 3));
        below_tapoff = t.dev(below_stage, f.lab(1, 0).lab_clocks[2]);
    }
    f.initialize();
    EXPECT_FALSE(f.router.is_delayed_rowclock(plain, f.routing()));
    EXPECT_TRUE(f.router.is_delayed_rowclock(delayed, f.routing()));
    EXPECT_TRUE(f.router.is_delayed_rowclock(below_stage, f.routing()));  // its grandparent is the delayed rowclock
    // The LAB clock is three levels below the delayed rowclock, one too many. The plain branch's
    // LAB clock is exactly two levels below its rowclock, so it shows that depth alone is not
    // enough: the grandparent must be a delayed rowclock.
    EXPECT_FALSE(f.router.is_delayed_rowclock(below_tapoff, f.routing()));
    EXPECT_FALSE(f.router.is_delayed_rowclock(grandchild_of_plain, f.routing()));
    // The source node has no parent, so the upward look has to stop there and answer false. An
    // invalid node id is an error, not a false.
    EXPECT_FALSE(f.router.is_delayed_rowclock(f.routing().get_oterm_node(f.clk_a), f.routing()));
    EXPECT_THROW(f.router.is_delayed_rowclock(-1, f.routing()), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(RowclockReservations, LockPeripheryRoutingAddsTheInputsNodesToTheHardSet) {
    RESERVATION_FIXTURE f;
    CDB_ATOM_NODE* io_ff = f.placed_register(f.clk_a, 2, 2, "io_ff");
    io_ff->traits().must_be_in_periphery = true;
    int sink;
    {
        TREE_WRITER t(f.routing());
        // The branch skips the tap-off and LAB clock, since the test needs a routed input and not
        // a complete path.
        sink = t.sink(t.dev(f.tap_of(t, f.clk_a, 0), f.rowclock(2, 0)), f.clock_input(io_ff));
    }
    f.initialize();
    // Before the chip has a set of constraint nodes there is nowhere to record the lock, and the
    // call must accept that quietly.
    f.router.lock_periphery_routing(f.clock_input(io_ff));  // no constraint set: nothing
    f.chip->enable_crf_routing_constraint_nodes();
    // A value is put in beforehand to show that locking adds to the set and does not replace it.
    // The call is then made twice, and the result must stay the same.
    f.chip->get_crf_routing_constraint_nodes_explicitly_marked_as_hard()->insert(3);
    f.router.lock_periphery_routing(f.clock_input(io_ff));
    f.router.lock_periphery_routing(f.clock_input(io_ff));
    EXPECT_EQ(*f.chip->get_crf_routing_constraint_nodes_explicitly_marked_as_hard(),
              (std::set<int>{3, f.routing().get_entry(sink)}));
    // This register's clock input is not driven, so it is not global, and the call refuses it.
    CDB_ATOM_NODE* ff = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "local");
    EXPECT_EQ(condition_of([&] { f.router.lock_periphery_routing(ff->get_input_term_by_type(DB_PORT_CLK)); }),
              "iterm && iterm->is_global()");
}

}  // namespace

namespace {

// ---------------------------------------------------------------- randomized

// One random chip: device, clocks with placed (some preserved) registers, their
// existing routing, a preserved partition with hidden nets and a constraint file.
struct RANDOM_CHIP : ROUTER_FIXTURE {
    std::vector<CDB_ATOM_OTERM*> clocks;
    // The generator's own record of which rowclocks it routed for each clock. The test compares
    // the router's owners with it, so it must be filled wherever a rowclock node is written.
    std::map<const CDB_ATOM_OTERM*, std::set<unsigned>> routed_rowclocks;
    LCHIP_ROWCLK_ROUTER router;

    static DEVICE_BUILDER random_device(std::mt19937& rng) {
        // Width is 4 to 12 and height 2 to 6. All choices come from the one generator that is
        // passed through, so adding or reordering a draw changes everything built after it and
        // with it the balance of outcomes checked at the end of the test.
        const int width = 4 + int(rng() % 9), height = 2 + int(rng() % 5);
        DEVICE_BUILDER b(width, height);
        b.rowclock_regions(2 + int(rng() % 3), 1 + int(rng() % 2)).rowclocks_per_region(rng() % 2 ? 6 : 12);
        b.spine_taps_per_sector(4 + int(rng() % 3));
        if (width >= 8 && rng() % 2) b.sectors(width / 2, height);
        if (rng() % 5 == 0) b.rowclock_element(DEV_ELEMENT_SCLKMUX);
        if (rng() % 3 == 0) b.family(DEV_FAMILY_KW29).delayed_rowclocks({1});
        if (rng() % 3 == 0) b.edge_lab(0, 0);
        return b;
    }

    explicit RANDOM_CHIP(std::mt19937& rng) : ROUTER_FIXTURE(random_device(rng)) {
        // The result lies between 2 and the number of global clocks: with four of them, 2 + (0 to
        // 2) gives 2 to 4. The upper bound matters because clock i is routed on global clock i.
        const int num_clocks = 2 + int(rng() % (device.global_clocks.size() - 1));
        std::map<int, std::vector<CDB_ATOM_NODE*>> registers_by_region;
        std::map<CDB_ATOM_NODE*, std::pair<int, int>> location;
        for (int i = 0; i < num_clocks; ++i) {
            clocks.push_back(builder.global_clock("clk" + std::to_string(i)));
            for (int n = 1 + int(rng() % 6); n > 0; --n) {
                const DEVICE_DESCRIPTION::LAB_SITE& site = device.labs[rng() % device.labs.size()];
                CDB_ATOM_NODE* ff = placed_register(clocks.back(), site.x, site.y, "ff" + std::to_string(i) + "_" + std::to_string(n));
                // About a quarter of the registers are preserved, so their rowclocks are reserved
                // before the routed ones. They are placed at random, which is one source of
                // conflicts between clocks.
                if (rng() % 4 == 0) ff->set_modifiable(false);
                location[ff] = {site.x, site.y};
            }
        }
        // The chip routing comes first because the hidden routing looks for spine taps that it
        // left without children.
        write_routing(rng, location);
        if (rng() % 2) write_hidden_routing(rng);
        write_constraints(rng);
    }

    void write_routing(std::mt19937& rng, const std::map<CDB_ATOM_NODE*, std::pair<int, int>>& location) {
        // Gids already routed by any clock. It keeps the chip's routing consistent, with no
        // element on two nets, so conflicts come from the other inputs and not from a broken
        // routing tree.
        std::set<unsigned> used;
        TREE_WRITER t(routing());
        for (std::size_t i = 0; i < clocks.size(); ++i) {
            const int gclk = t.dev(t.source(clocks[i]), device.global_clocks[i]);
            for (std::size_t s = 0; s < device.sectors.size(); ++s) {
                if (rng() % 4 == 0) continue;
                const int tap = t.dev(gclk, device.sectors[s].routing_gids[i]);
                bool any = false;
                for (std::size_t r = 0; r < device.rowclock_regions.size(); ++r) {
                    const DEVICE_DESCRIPTION::REGION& region = device.rowclock_regions[r];
                    // A spine tap serves the regions of its own sector, so others are passed over.
                    // About half of the remaining ones are dropped at random.
                    if (region.sector != int(s) || rng() % 2) continue;
                    const int k = int(rng() % region.routing_gids.size());
                    // The insertion fails when another clock already has this rowclock; the region
                    // is then skipped for this clock instead of drawing again.
                    if (!used.insert(region.routing_gids[k]).second) continue;
                    const int node = t.dev(tap, region.routing_gids[k]);
                    routed_rowclocks[clocks[i]].insert(region.routing_gids[k]);
                    any = true;
                    // A sink of this clock in the region, when its tap-off and LAB clock are still free.
                    for (const CDB_ATOM_ITERM* iterm : clocks[i]->fanout(CDB_TRAVERSE_LEAVES)) {
                        auto [x, y] = location.at(iterm->get_my_node());
                        // Edge LABs are left out along with registers outside the region.
                        if (!region.box.contains(x, y) || lab(x, y).edge) continue;
                        // The same relation between rowclock and LAB clock as in clock_branch(): k
                        // = 8 gives 5 - 2 = 3.
                        const unsigned tapoff = device.tapoff(int(r), x, k), lab_clock = lab(x, y).lab_clocks[5 - k % 6];
                        if (used.count(tapoff) || used.count(lab_clock) || routing().get_iterm_node(iterm) != -1) continue;
                        // The tap-off and LAB clock are marked only once the sink is certain, so a
                        // rejected candidate does not block them for later ones.
                        used.insert({tapoff, lab_clock});
                        t.sink(t.chain(node, {tapoff, lab_clock}), iterm);
                        // One sink per rowclock is enough to make it a rowclock with a clock
                        // destination below.
                        break;
                    }
                    // Branches without a register end in a virtual sink. Such rowclocks must be
                    // owned too, although they have no clock sink.
                    if (routing().get_first_child(node) == -1) t.virtual_sink(node);
                }
                // About half of the taps without a rowclock stay childless. These are the points
                // at which write_hidden_routing() can continue a net.
                if (!any && rng() % 2) t.virtual_sink(tap);
            }
        }
    }

    // Removed nets on random rowclocks, and continuations below spine taps that
    // the chip routing ends at.
    void write_hidden_routing(std::mt19937& rng) {
        auto hidden_routing = std::make_unique<CDB_RE_ROUTING>(device.route_info);
        {
            CDB_RE_ROUTING_MODIFIER m(*hidden_routing, "hidden");
            // Up to three removed nets, on rowclocks drawn without regard to the chip's routing.
            // Overlaps are wanted here, since they produce the conflicts that the test must see.
            for (int n = int(rng() % 4); n > 0; --n) {
                const DEVICE_DESCRIPTION::REGION& region = device.rowclock_regions[rng() % device.rowclock_regions.size()];
                m.append_child(m.insert_virtual_source(), node_of(region.routing_gids[rng() % region.routing_gids.size()]));
            }
            for (int n : routing().nodes()) {
                const int entry = routing().get_entry(n);
                // The entry is tested first because sources and sinks are not routing elements and
                // have no element to look up. What remains are childless spine taps, of which
                // about half are continued.
                if (!CDB_RE_ROUTING::is_routing_element(entry) || routing().get_first_child(n) != -1 ||
                    device.route_info->get_dygr_route_element(unsigned(entry))->get_element_enum() !=
                        DEV_ELEMENT_SPINE_TAP ||
                    rng() % 2)
                    continue;
                const DEVICE_DESCRIPTION::REGION& region = device.rowclock_regions[rng() % device.rowclock_regions.size()];
                // Repeats the chip's spine tap under a virtual source, so the shared gid ties the
                // branch to the clock that ends there, as in HIDDEN_FIXTURE.
                const int tap = m.append_child(m.insert_virtual_source(), node_of(unsigned(routing().get_entry(n))));
                m.append_child(tap, node_of(region.routing_gids[rng() % region.routing_gids.size()]));
            }
        }
        ZHD_DESIGN& design = *ZHD_ROOT::get().get_design("");
        ZHD_PARTITION* top = design.add_partition("top", nullptr, &netlist);
        add_preserved_partition(design, top, "hidden", std::make_unique<CDB_ATOM_NETLIST>(), std::move(hidden_routing));
    }

    void write_constraints(std::mt19937& rng) {
        std::vector<RCF_DRL_NET> nets;
        for (CDB_ATOM_OTERM* clk : clocks) {
            // Up to three routes per clock, drawn without regard to other owners, so a constraint
            // may name a rowclock that another clock holds and must then be skipped.
            RCF_DRL_NET net{clk->get_string_hpath(), {}};
            for (int n = int(rng() % 4); n > 0; --n) {
                const DEVICE_DESCRIPTION::REGION& region = device.rowclock_regions[rng() % device.rowclock_regions.size()];
                const DYGR_ROUTE_ELEMENT* e =
                    device.route_info->get_dygr_route_element(region.routing_gids[rng() % region.routing_gids.size()]);
                // About one route in eight gets index 99, beyond the 6 or 12 rowclocks of a
                // region, which exercises the path for constraints that name no element.
                net.routes.push_back(RCF_DRL_ROUTE({{DEV_ELEMENT_ROWCLK, e->get_x(), e->get_y(), e->get_z(),
                                                     rng() % 8 == 0 ? 99 : e->get_index()}}));
            }
            nets.push_back(std::move(net));
        }
        RCF_DRL_STORE::instance().add_file("random.rcf", std::move(nets));
        RCF_DRL_STORE::instance().set_current_file("random.rcf");
    }
};

}  // namespace

// After the reservations of every source (in the routing pass's order), each free
// list is its region's rowclocks minus those owned, each map entry is owned by its
// source, and every routed or hidden rowclock is owned by its own source, unless
// a call reported the conflict, which then changed nothing.
TEST_F(RowclockReservations, RandomizedOwnershipInvariants) {
    constexpr unsigned SEED = 71421;
    int conflicts = 0, clean_rounds = 0;
    for (unsigned round = 0; round < 60; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << SEED << " round " << round);
        reset_router_host_state();
        // Each round has its own seed, so round 3 can be repeated alone with 71424.
        std::mt19937 rng(SEED + round);
        RANDOM_CHIP chip(rng);
        LCHIP_ROWCLK_ROUTER& router = chip.router;
        router.initialize(chip.chip.get(), LCHIP_MODIFIER_ROWCLOCK_ROUTER, false);
        router.read_rcf_rowclocks(chip.chip.get());
        LCHIP_HIDDEN_ROWCLOCK_MAP hidden;
        router.collect_rowclock_usage_for_hidden_atoms(hidden, nullptr, nullptr);

        // Holds the sources with at least one refused call. Such a source may lack some of its
        // rowclocks, so the stricter checks below leave it out. Null stands for the final
        // hidden-atom step.
        std::set<const CDB_ATOM_OTERM*> conflicted;
        // Runs one reservation; a reported conflict must leave everything as it was.
        auto attempt = [&](const CDB_ATOM_OTERM* source, LCHIP_ROWCLOCK_PER_REGION* map, const std::function<void()>& call) {
            const ROUTER_STATE before(router);
            const std::map<short, int> map_before = map ? as_map(*map) : std::map<short, int>();
            try {
                call();
            } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
                // Only an ownership conflict is an accepted outcome. Any other internal error has
                // a different text and fails here, so it cannot pass as a conflict.
                EXPECT_NE(e.condition.find("is claimed by"), std::string::npos) << e.condition;
                EXPECT_EQ(ROUTER_STATE(router), before);
                if (map) {
                    EXPECT_EQ(as_map(*map), map_before);
                }
                conflicted.insert(source);
                ++conflicts;
            }
        };
        std::map<const CDB_ATOM_OTERM*, LCHIP_ROWCLOCK_PER_REGION> maps;
        for (const CDB_ATOM_OTERM* clk : chip.clocks) {
            LCHIP_ROWCLOCK_PER_REGION& map = maps[clk];
            attempt(clk, &map, [&] { router.reserve_rowclocks_of_preserved_sinks(clk, map); });
            attempt(clk, &map, [&] { router.reserve_routed_rowclocks(chip.routing().get_oterm_node(clk), map, clk); });
            attempt(clk, &map, [&] { router.claim_bbic_rowclocks(clk, map, hidden); });
            auto rcf = router.get_rcf_rowclocks().find(clk);
            // Called without attempt() because a constraint on an owned rowclock is skipped and
            // must not throw. An exception here would rightly fail the test. Clocks without usable
            // constraints may be absent from the table, hence the lookup.
            if (rcf != router.get_rcf_rowclocks().end()) router.assign_rcf_rowclocks(rcf->second, map, clk);
        }
        // Runs after all clocks, so that each has had the chance to claim its own hidden rowclocks
        // before the rest are reserved.
        attempt(nullptr, nullptr, [&] { lchip_reserve_rcr_for_bbic_hidden_atoms(router, hidden); });
        if (conflicted.empty()) ++clean_rounds;

        const CUT_DEV_CLOCK_REGION_LOOKUP& regions = router.get_rowclock_regions();
        const auto& owners = router.get_rowclock_owners();
        // Holds in every round, with or without conflicts, because a refused call changes nothing.
        // The comparison includes the order of the free list.
        for (short r = 0; r < regions.num_clock_region_ids(); ++r) {
            std::vector<unsigned> expected;
            for (unsigned g : chip.device.rowclock_regions[r].routing_gids)
                if (owners.find(g) == owners.end()) expected.push_back(g);
            EXPECT_EQ(regions.get_routing_gids(r), expected) << "region " << r;
        }
        for (const auto& [clk, map] : maps) {
            for (const auto& [region, gid] : map) {
                auto owner = owners.find(unsigned(gid));
                ASSERT_NE(owner, owners.end()) << "entry of region " << region;
                EXPECT_EQ(owner->second, clk) << "entry of region " << region;
                // The region of a gid must still be found after the gid has left the free list,
                // and it must match the key under which the map holds it.
                EXPECT_EQ(regions.get_clock_region(unsigned(gid), chip.device.route_info), region);
            }
            // A refused call reserves none of its rowclocks, not just the contested one, so the
            // generator's record says nothing definite about this clock.
            if (conflicted.count(clk)) continue;
            for (unsigned g : chip.routed_rowclocks[clk]) {
                auto owner = owners.find(g);
                ASSERT_NE(owner, owners.end()) << "routed rowclock " << g;
                EXPECT_EQ(owner->second, clk) << "routed rowclock " << g;
            }
        }
        // One clash anywhere can make the final step refuse as a whole and leave every unclaimed
        // hidden rowclock without an owner. The check is therefore limited to rounds without
        // conflicts.
        if (conflicted.empty())
            for (const auto& [gid, source] : hidden) {
                auto owner = owners.find(gid);
                ASSERT_NE(owner, owners.end()) << "hidden rowclock " << gid;
                EXPECT_EQ(owner->second, source) << "hidden rowclock " << gid;
            }
    }
    // The generator must reach both outcomes, or the test proves little.
    EXPECT_GT(conflicts, 0);
    // More than half of the 60 rounds must pass without a conflict, so the checks that conflicts
    // switch off above do run often enough. The first count is of refused calls, not rounds.
    EXPECT_GT(clean_rounds, 30);
}

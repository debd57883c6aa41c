// The last stretch of a hipi register's clock: selection points, the P-mux fanin
// choice and its tie-breaks, paths to tap-offs, LAB clock inversion and delay taps,
// pulse widths, the LAB clock users of a LAB, LAB clock allocation, waypoints and the
// follow-up routes of register copies.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "a2c.h"
#include "cga_interface.h"
#include "hipi_routing_checks.h"
#include "hipi_test_support.h"
#include "lchip_hipi_manager_impl.h"
#include "place_db.h"
#include "route_graph_edges.h"
#include "rowclock_router_fixture.h"

namespace {

using HIPI_MUX = DEVICE_BUILDER::HIPI_MUX;
using HIPI_SITE = DEVICE_BUILDER::HIPI_SITE;
using FANIN_PATH = DEVICE_BUILDER::FANIN_PATH;
using SIGNAL = LCHIP_HIPI_SIGNAL;
// Used in both directions below: as the expected answer when a lookup finds no element, and as an
// argument that stands for having no LAB clock.
constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;

// Adds no members of its own; it gives the tests here their own suite name while they keep the
// set-up and tear-down inherited from HipiPlaceDbTest.
class HipiPmuxTest : public HipiPlaceDbTest {};

// A route graph of its own, element by element.
struct SMALL_GRAPH {
    DYGR_ROUTE_INFO route;
    // Every element is added with the same three zeros, so this running index is the one argument
    // that tells two elements of the same kind apart.
    int next_index = 0;
    unsigned add(DEV_ELEMENT_ENUM element) { return route.add_element(element, 0, 0, 0, next_index++); }
    // The first argument feeds the second, so `from` becomes a fanin of `to`. Each test adds all
    // its edges first, then calls route.finalize(), and only then asks for fanins.
    void edge(unsigned from, unsigned to) { route.add_edge(from, to); }
};

// ---------------------------------------------------------------- selection points and LAB clocks

TEST_F(HipiPmuxTest, SelectionPointsOfEveryHipiMuxKind) {
    // The position in this list is the number passed to mux() below, so inserting or moving a site
    // shifts the expectations. In the two CHAIN entries the last numbers are the chain length and
    // the fanin count at its top: three long with two fanins, then one long with three.
    const std::vector<HIPI_SITE> layout = {
        {HIPI_MUX::LAB_CLOCK_FED, 0},
        {HIPI_MUX::PMUX_PAIR, 2},
        {HIPI_MUX::PMUX_PAIR_0, 2},
        {HIPI_MUX::PMUX, 2},
        {HIPI_MUX::CHAIN, 2, DEV_ELEMENT_NONE, 3, 2},
        {HIPI_MUX::CHAIN, 2, DEV_ELEMENT_NONE, 1, 3},
        {HIPI_MUX::DELAY_FANINS, 2},
        {HIPI_MUX::LAB_CLOCK, 2},
    };
    // Sharing fanins changes the expected result of case 0 alone: the LAB clock then has more than
    // two fanins, and the mux below it becomes its own selection point. The other seven cases must
    // give the same answer on both passes.
    for (bool shared_fanins : {false, true}) {
        SCOPED_TRACE(shared_fanins ? "LAB clocks share their fanins" : "LAB clocks of their own");
        const DEVICE_DESCRIPTION d = DEVICE_BUILDER(4, 2)
                                         .rowclock_regions(2, 2)
                                         .hipi_sites_per_lab(int(layout.size()))
                                         .hipi_site_layout(layout)
                                         .lab_clocks_share_fanins(shared_fanins)
                                         .build();
        const DEVICE_DESCRIPTION::LAB_SITE& lab = *d.lab_at(2, 1);
        auto mux = [&](int i) { return lab.hipi_muxes[std::size_t(i)]; };
        // at(0) throws on an element without fanins, so a chain shorter than the walk below
        // expects stops the test instead of yielding a wrong gid.
        auto first_fanin = [&](unsigned gid) { return fanin_gids(d.route_info, gid).at(0); };
        // The 266 of the three-long chain, two fanins; of the one-long chain, three.
        const unsigned chain_top = first_fanin(first_fanin(first_fanin(first_fanin(mux(4)))));
        // Apart from the LAB-clock-fed mux and the three-long chain, every mux is expected to be
        // its own selection point. The walk moves up through single fanins, but it does not step
        // onto a P-mux: mux 2 has just one fanin, a P-mux, and still answers with itself.
        const struct {
            const char* name;
            unsigned mux, expected;
        } cases[] = {
            {"LAB-clock fed: the LAB clock, or the mux when it has more than two fanins", mux(0),
             shared_fanins ? mux(0) : lab.lab_clocks[0]},
            {"a mux fed by two P-muxes", mux(1), mux(1)},
            {"a mux whose single fanin is a P-mux", mux(2), mux(2)},
            {"a 1931 fed by two P-muxes", mux(3), mux(3)},
            {"a chain of single fanins up to an element with two", mux(4), chain_top},
            {"a chain up to an element with three fanins", mux(5), mux(5)},
            {"a mux with two plain fanins", mux(6), mux(6)},
            {"a LAB clock", mux(7), mux(7)},
        };
        for (const auto& c : cases)
            EXPECT_EQ(lchip_hipi_get_pmux_select_gid(d.route_info, c.mux), c.expected) << c.name;
        // Confirms that four first-fanin steps really end on the selector at the top of the chain.
        // Without this check a change in the builder's chain length could make the expected gid an
        // element halfway up.
        EXPECT_EQ(d.route_info->get_dygr_route_element(chain_top)->get_element_enum(), DEV_ELEMENT_GLOBAL_LOCAL_SEL);

        // LAB-clock-fed muxes and the LAB clock location behind them.
        EXPECT_TRUE(lchip_hipi_is_labclk_fed_mux(d.route_info, mux(0)));
        // Starts at 1 because mux 0 is the one LAB-clock-fed site. Index 7 matters as well: an
        // element that is itself a LAB clock does not count as being fed by one.
        for (int i = 1; i < 8; ++i) EXPECT_FALSE(lchip_hipi_is_labclk_fed_mux(d.route_info, mux(i))) << i;
        EXPECT_EQ(lchip_hipi_find_labclk_location(d.route_info, mux(0)), std::make_pair(2, 1));
        // Starts one step lower, at the register site instead of its mux, and must still find the
        // LAB at (2, 1). The next check starts on a LAB clock itself, where there is nothing left
        // to climb.
        EXPECT_EQ(lchip_hipi_find_labclk_location(d.route_info, lab.hipi_sites[0]), std::make_pair(2, 1));
        EXPECT_EQ(lchip_hipi_find_labclk_location(d.route_info, mux(7)), std::make_pair(2, 1));
    }
}

// The graph holds three separate shapes: an element without fanins, a ring of three single-fanin
// elements, and a pair whose upper element has no fanin. Together they cover the ways a walk over
// single fanins can end without meeting a real choice.
TEST_F(HipiPmuxTest, FirstFaninWalksEndWithoutFaninsAndReportCycles) {
    SMALL_GRAPH g;
    const unsigned lone = g.add(DEV_ELEMENT_HIPI_CLK_MUX);
    const unsigned a = g.add(DEV_ELEMENT_HIPI_CLK_MUX), b = g.add(DEV_ELEMENT_HIPI_CHAIN);
    const unsigned c = g.add(DEV_ELEMENT_HIPI_CHAIN);
    // Each element of the ring has exactly one fanin, so nothing along the way gives the walk a
    // reason to stop. From a it goes to c, then b, then back to a.
    g.edge(c, a);
    g.edge(b, c);
    g.edge(a, b);  // a <- c <- b <- a: single fanins round a cycle
    const unsigned fed = g.add(DEV_ELEMENT_HIPI_CLK_MUX), top = g.add(DEV_ELEMENT_HIPI_CHAIN);
    g.edge(top, fed);  // fed <- top, and top has no fanin
    g.route.finalize();

    // No fanin ends the walk: the element is its own selection point.
    EXPECT_EQ(lchip_hipi_get_pmux_select_gid(&g.route, lone), lone);
    // The walk takes the one step from fed to top and ends there, so the last element reached is
    // the answer, not the element it started from.
    EXPECT_EQ(lchip_hipi_get_pmux_select_gid(&g.route, fed), top);
    // A mux without fanins gives a plain false here. The location lookup further down treats a
    // walk that runs out of fanins as an error instead.
    EXPECT_FALSE(lchip_hipi_is_labclk_fed_mux(&g.route, lone));
    // A cycle is an internal error, not an endless walk.
    EXPECT_THROW(lchip_hipi_get_pmux_select_gid(&g.route, a), MSG_INTERNAL_ERROR_EXCEPTION);
    // Enters the ring at another element than the check above, so the detection may not depend on
    // starting from a particular one.
    EXPECT_THROW(lchip_hipi_find_labclk_location(&g.route, b), MSG_INTERNAL_ERROR_EXCEPTION);
    // The walk starts at fed but fails at top, and the message must name top, the element that has
    // no fanin to continue with.
    const MSG_INTERNAL_ERROR_EXCEPTION e = internal_error_of([&] { lchip_hipi_find_labclk_location(&g.route, fed); });
    EXPECT_EQ(e.condition, "Expecting clock re from hipi clock " + std::to_string(top) + " to have fanin");
    // The reported line is compared exactly, as in the other error checks here, so a change to the
    // line that the error carries fails this test even when its text stays the same.
    EXPECT_EQ(e.line, 5363);
}

// ---------------------------------------------------------------- shared selection points

TEST_F(HipiPmuxTest, SharedSelectionPointBelowAnotherClocksPmux) {
    struct CASE {
        const char* name;
        bool pmux_routed;        // P-mux 0 of the pair routed in another clock's tree
        bool same_source;        // ... or in this clock's own tree
        bool device_child;       // with the pair mux as its first child
        bool other_fanin_routed;  // P-mux 1 routed too
        bool shared;
    };
    // The first row meets every condition for sharing. Each later row flips exactly one flag of it
    // and must fall back to the unshared answer, which shows that each condition is needed by
    // itself.
    const CASE cases[] = {{"the pair mux, whose other P-mux is routed", true, false, true, true, true},
                          {"the other P-mux is not routed", true, false, true, false, false},
                          {"the P-mux is not routed", false, false, true, true, false},
                          {"the P-mux carries this clock", true, true, true, true, false},
                          {"the P-mux's first child is no device element", true, false, false, true, false}};
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        ROUTER_FIXTURE f(DEVICE_BUILDER(4, 2)
                             .rowclock_regions(2, 2)
                             .hipi_sites_per_lab(2)
                             .hipi_site_layout({{HIPI_MUX::PMUX_PAIR_0, 2}, {HIPI_MUX::PMUX_PAIR, 2}}));
        CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
        CDB_ATOM_OTERM* other = f.builder.global_clock("other");
        const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
        CDB_ATOM_NODE* reg = f.builder.hipi_register_chain("r", 1, clk)[0];
        {
            // The enclosing block ends the writer's life before the router below is initialised on
            // the same chip, so the router starts from a finished tree.
            TREE_WRITER t(f.routing());
            if (test.pmux_routed) {
                // The route runs from source to spine tap, row clock, tap-off and P-mux. The last
                // index of row clock and tap-off goes together with the P-mux: 0 leads to P-mux 0
                // here, and 2 leads to P-mux 1 further down.
                const int pmux =
                    t.chain(t.source(test.same_source ? clk : other),
                            {f.spine_tap(0), f.rowclock(0, 0), f.device.tapoff(0, 1, 0), lab.pmux_pair[0]});
                // Both branches give the P-mux a child. In the first it is the pair mux, a device
                // element with a virtual sink below it; in the second it is the bare virtual sink,
                // which names no element to share.
                if (test.device_child)
                    t.virtual_sink(t.dev(pmux, lab.pmux_pair_mux));
                else
                    t.virtual_sink(pmux);
            }
            // The second P-mux is always driven by the other clock, also in the row where the
            // first carries this register's own clock.
            if (test.other_fanin_routed)
                t.virtual_sink(t.chain(t.source(other), {f.spine_tap(1), f.rowclock(0, 2), f.device.tapoff(0, 1, 2),
                                                         lab.pmux_pair[1]}));
        }
        LCHIP_ROWCLK_ROUTER router;
        router.initialize(f.chip.get(), LCHIP_MODIFIER_HIPI_CLOCK_ROUTER, false);
        // Site 0 sees P-mux 0 alone, while the pair mux sees both. When P-mux 0 already carries
        // another clock, the pair mux is the point from which P-mux 1 is still visible, and the
        // shared case expects exactly that gid.
        const unsigned select = lab.hipi_muxes[0];  // the 1931 fed by P-mux 0 alone
        // An assertion, not an expectation: the shared lookup takes a selection point as input, so
        // its results would mean nothing if this mux were not one.
        ASSERT_EQ(lchip_hipi_get_pmux_select_gid(f.device.route_info, select), select);
        EXPECT_EQ(lchip_hipi_get_shared_pmux_select_gid(data_of(reg), select, f.routing(), f.device.route_info, router),
                  test.shared ? lab.pmux_pair_mux : select);
        // A selection point that is not a 1931 is never shared.
        EXPECT_EQ(lchip_hipi_get_shared_pmux_select_gid(data_of(reg), lab.pmux_pair_mux, f.routing(),
                                                        f.device.route_info, router),
                  lab.pmux_pair_mux);
    }
}

// ---------------------------------------------------------------- P-mux fanin choice

// The manager's P-mux tables, and a chooser that passes them.
struct PMUX_TABLES {
    // Maps the gid of a fanin to a position in pmux_resources. Both fanins of a selection point
    // may map to the same position, since one record describes the point as a whole.
    ZTL::DENSE_HASH_MAP<unsigned, unsigned> pmux_index;
    std::vector<LCHIP_HIPI_PMUX_RESOURCE> pmux_resources;
    // Signals that each gid carries as a destination. An absent entry and an empty list are
    // different states, and the destination test below exercises both.
    ZTL_HASH_LITE<unsigned, LCHIP_HIPI_USAGE_LIST> gid_signal_usages;
    ZTL::DENSE_HASH_MAP<unsigned, unsigned> pmux_pair_index;
    std::vector<LCHIP_HIPI_PMUX_PAIR_RESOURCE> pmux_pair_resources;
    // Keyed by clock term without regard to inversion. Its pmux_and_local_sel_gids tell the
    // chooser which P-muxes a clock already has, which matters when preserved P-muxes are
    // preferred.
    ZTL_HASH_LITE<const CDB_ATOM_OTERM*, LCHIP_HIPI_CLOCK_RESOURCE> clock_resources;
    // Never initialised. It stands in when a test passes no router, so such tests must not rely on
    // any preserved route.
    LCHIP_ROWCLK_ROUTER idle_router;

    // A P-mux record holding the signals in order, indexed by the point's fanins.
    void pmux(std::initializer_list<unsigned> fanins, std::initializer_list<SIGNAL> signals) {
        LCHIP_HIPI_PMUX_RESOURCE record;
        record.capacity = 2;
        // The order of this list carries meaning: for a single P-mux pair of fanins, the position
        // of a signal decides where the choice starts.
        for (const SIGNAL& s : signals) lchip_hipi_usage_add(record.signals, s);
        // The index is taken before the record is appended, when size() is the position the record
        // is about to get. With no records yet, the fanins map to 0 and the record becomes element
        // 0; appending first would leave them pointing one past it.
        for (unsigned f : fanins) pmux_index[f] = unsigned(pmux_resources.size());
        pmux_resources.push_back(record);
    }
    LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair(unsigned first, unsigned second) {
        // Both P-muxes map to one pair record, again with the index read before the append. The
        // returned reference points into a vector, so another call to pair() may invalidate it;
        // fill one record before asking for the next.
        pmux_pair_index[first] = pmux_pair_index[second] = unsigned(pmux_pair_resources.size());
        return pmux_pair_resources.emplace_back(first, second);
    }
    // Being const, it lets a test ask several times with different flags and know that the tables
    // stayed as they were. A null router selects the idle one.
    unsigned choose(const DYGR_ROUTE_INFO* route_info, SIGNAL signal, unsigned mux, bool pulsed = false,
                    bool prefer_preserved = false, const LCHIP_ROWCLK_ROUTER* router = nullptr) const {
        return lchip_hipi_choose_pmux_fanin(route_info, signal, mux, pmux_index, pmux_resources, gid_signal_usages,
                                            pmux_pair_index, pmux_pair_resources, prefer_preserved, pulsed,
                                            clock_resources, router ? *router : idle_router);
    }
};

// Covers the fanin counts that leave nothing to choose: zero gives the illegal gid, one gives that
// fanin, and three is refused. Empty tables are enough because none of these answers depends on
// who uses the P-muxes.
TEST_F(HipiPmuxTest, FaninChoiceWithoutTwoFanins) {
    SMALL_GRAPH g;
    const unsigned none = g.add(DEV_ELEMENT_HIPI_CLK_MUX);
    const unsigned one = g.add(DEV_ELEMENT_HIPI_CLK_MUX), pmux = g.add(DEV_ELEMENT_PMUX);
    g.edge(pmux, one);
    const unsigned three = g.add(DEV_ELEMENT_HIPI_CLK_MUX);
    for (int k = 0; k < 3; ++k) g.edge(g.add(DEV_ELEMENT_PMUX), three);
    g.route.finalize();
    CDB_ATOM_NETLIST netlist;
    const SIGNAL s{NETLIST_BUILDER(netlist).global_clock("clk"), false};
    const PMUX_TABLES tables;  // never looked at
    EXPECT_EQ(tables.choose(&g.route, s, none), NO_GID);
    EXPECT_EQ(tables.choose(&g.route, s, one), pmux);
    // More than two P-mux fanins is an internal error and not a choice among the first two, so
    // callers must hand in a point with at most two.
    const MSG_INTERNAL_ERROR_EXCEPTION e = internal_error_of([&] { tables.choose(&g.route, s, three); });
    EXPECT_EQ(e.condition, "Expecting at most 2 P-mux fanins");
    EXPECT_EQ(e.line, 5038);
}

// A LAB at (1, 0) with the three P-mux kinds: site 0 below the pair mux, site 1 below
// the unpaired 1931, site 2 LAB-clock fed; clocks 0-3, clock 3 seen through a black box.
struct CHOICE_FIXTURE {
    ROUTER_FIXTURE f{DEVICE_BUILDER(4, 2)
                         .rowclock_regions(2, 2)
                         .hipi_sites_per_lab(3)
                         .hipi_site_layout(
                             {{HIPI_MUX::PMUX_PAIR, 2}, {HIPI_MUX::PMUX, 2}, {HIPI_MUX::LAB_CLOCK_FED, 0}})};
    // Initialised from f, and members are initialised in declaration order, so it has to stay
    // below f. The same holds for the other fixtures that keep a LAB next to their router fixture.
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    std::vector<CDB_ATOM_OTERM*> clocks;
    CDB_ATOM_OTERM* boxed = nullptr;  // the black box's output; its source inside is clocks[3]
    PMUX_TABLES tables;

    CHOICE_FIXTURE() {
        for (int i = 0; i < 3; ++i) clocks.push_back(f.builder.global_clock("clk" + std::to_string(i)));
        CDB_ATOM_BLACKBOX* bb = f.builder.blackbox("bb");
        boxed = bb->add_port_output(DB_PORT_DATA_OUT, "out");
        // Builds inside the black box's child netlist, so the fourth clock does not exist at the
        // top level and can be reached from there just through the box's output.
        NETLIST_BUILDER inner(*bb->get_child_netlist());
        clocks.push_back(inner.global_clock("inner"));
        // Connects the inner clock to the term inside the box that corresponds to the output port.
        // Following boxed down the hierarchy therefore ends at clocks[3], and several cases rely
        // on the two counting as the same signal.
        inner.drive(clocks[3], cdb_hier_get_equivalent_iterm(boxed));
    }
    // A signal is a clock together with its inversion, so s(0) and s(0, true) are different users
    // of a P-mux. The index must not be negative; the tests that use -1 for the boxed clock
    // replace it before calling this.
    SIGNAL s(int i, bool inverted = false) const { return {clocks[std::size_t(i)], inverted}; }
    const DYGR_ROUTE_INFO* ri() const { return f.device.route_info; }
};

TEST_F(HipiPmuxTest, FaninChoiceOfAPmuxPair) {
    struct CASE {
        const char* name;
        std::vector<int> fanin0, fanin1, signals;  // clock numbers in the pair's lists
        int clock;
        int expected;  // 0 or 1: the pair's P-mux
    };
    // The per-fanin lists are consulted first, and the order in pair.signals breaks the tie when
    // both are empty. With signals {1, 0}, clock 0 stands at position 1 and gets fanin 1; with {0,
    // 1} it is first and gets fanin 0. A signal already on fanin 1 stays there even while fanin 0
    // is free.
    const CASE cases[] = {
        {"a signal on fanin 0 keeps it", {0}, {}, {0}, 0, 0},
        {"fanin 0 used by another signal", {1}, {}, {1}, 0, 1},
        {"fanin 0 used by another signal, the signal on fanin 1 too", {1}, {0}, {1, 0}, 0, 1},
        {"fanin 0 free, the signal on fanin 1", {}, {0}, {0}, 0, 1},
        {"fanin 0 free, fanin 1 used by another signal", {}, {1}, {1}, 0, 0},
        {"both free: the pair's first signal takes fanin 0", {}, {}, {0, 1}, 0, 0},
        {"both free: a later signal takes fanin 1", {}, {}, {1, 0}, 0, 1},
        {"both free: a signal the pair does not hold takes fanin 1", {}, {}, {1}, 0, 1},
        {"the black box's output matches its source inside", {3}, {}, {3}, -1, 0},
    };
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        CHOICE_FIXTURE c;
        LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair = c.tables.pair(c.lab.pmux_pair[0], c.lab.pmux_pair[1]);
        for (int k : test.fanin0) lchip_hipi_usage_add(pair.fanin_signals[0], c.s(k));
        for (int k : test.fanin1) lchip_hipi_usage_add(pair.fanin_signals[1], c.s(k));
        for (int k : test.signals) lchip_hipi_usage_add(pair.signals, c.s(k));
        // Clock number -1 asks with the box's output while the lists hold the inner source, so
        // this row passes just when terms are compared through the hierarchy.
        const SIGNAL signal = test.clock < 0 ? SIGNAL{c.boxed, false} : c.s(test.clock);
        EXPECT_EQ(c.tables.choose(c.ri(), signal, c.lab.pmux_pair_mux), c.lab.pmux_pair[test.expected]);
        // An inverted clock is another signal.
        if (!test.fanin0.empty() && test.fanin0[0] == test.clock) {
            // Just the first row gets here. Its fanin 0 lists clock 0 uninverted, so inverted
            // clock 0 finds that fanin taken by a different signal and must go to fanin 1.
            EXPECT_EQ(c.tables.choose(c.ri(), c.s(test.clock, true), c.lab.pmux_pair_mux), c.lab.pmux_pair[1]);
        }
    }
}

// Sets the usage records against the existing route: the records say one P-mux, the routed tree
// uses the other. The route wins when the caller asks for preserved P-muxes, the clock's record
// names the P-mux, and the tree below it ends at a sink that may not be modified.
TEST_F(HipiPmuxTest, FaninChoiceOfAPairPrefersTheClocksPreservedPmux) {
    for (int preserved : {0, 1}) {
        CHOICE_FIXTURE c;
        const unsigned kept = c.lab.pmux_pair[preserved];
        CDB_ATOM_NODE* sink = c.f.builder.atom(CDB_ATOM_KIND::LAB_FF, "sink");
        {
            TREE_WRITER t(c.f.routing());
            // Doubling the index keeps route and P-mux together: P-mux 0 is reached over row clock
            // and tap-off 0, P-mux 1 over row clock and tap-off 2.
            const int pmux = t.chain(t.source(c.clocks[0]), {c.f.spine_tap(0), c.f.rowclock(0, 2 * preserved),
                                                             c.f.device.tapoff(0, 1, 2 * preserved), kept});
            t.sink(pmux, clock_of(sink));
        }
        LCHIP_ROWCLK_ROUTER router;
        router.initialize(c.f.chip.get(), LCHIP_MODIFIER_HIPI_CLOCK_ROUTER, false);
        LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair = c.tables.pair(c.lab.pmux_pair[0], c.lab.pmux_pair[1]);
        lchip_hipi_usage_add(pair.fanin_signals[1 - preserved], c.s(0));  // the records point to the other one
        // Gives clock 0 a resource entry that names the routed P-mux. Clock 1 gets none, and the
        // last check of the loop depends on that difference.
        c.tables.clock_resources[c.clocks[0]].pmux_and_local_sel_gids.insert(kept);
        const unsigned mux = c.lab.pmux_pair_mux;
        SCOPED_TRACE("preserved P-mux " + std::to_string(preserved));
        EXPECT_EQ(c.tables.choose(c.ri(), c.s(0), mux, false, /*prefer_preserved=*/false, &router),
                  c.lab.pmux_pair[1 - preserved]);
        // Its tree ends at a modifiable register: no preserved sink.
        EXPECT_EQ(c.tables.choose(c.ri(), c.s(0), mux, false, /*prefer_preserved=*/true, &router),
                  c.lab.pmux_pair[1 - preserved]);
        // The router is not initialised again after this change, so the next expectation holds
        // just when the sink's state is read at the time of the choice.
        sink->set_modifiable(false);
        EXPECT_EQ(c.tables.choose(c.ri(), c.s(0), mux, false, /*prefer_preserved=*/true, &router), kept);
        // Another clock has no record with it.
        lchip_hipi_usage_add(pair.fanin_signals[1 - preserved], c.s(1));
        // Clock 1 now shares the list of the other P-mux with clock 0. Without a resource entry it
        // cannot claim the preserved P-mux, although the flag is set, and so follows the pair's
        // records.
        EXPECT_EQ(c.tables.choose(c.ri(), c.s(1), mux, false, /*prefer_preserved=*/true, &router),
                  c.lab.pmux_pair[1 - preserved]);
    }
}

// Position 1 in the record leads to the second fanin, and every other situation tried leads to the
// first: position 0, a signal the record does not hold, and position 2, which has no fanin of its
// own.
TEST_F(HipiPmuxTest, FaninChoiceOfASinglePmuxStartsFromTheSignalsPosition) {
    const struct {
        const char* name;
        std::vector<int> record;
        int clock;
        int expected;
    } cases[] = {{"position 1", {1, 0}, 0, 1},
                 {"position 0", {0, 1}, 0, 0},
                 {"absent", {1, 2}, 0, 0},
                 {"position 2", {1, 2, 0}, 0, 0},
                 {"the black box's source at position 1", {1, 3}, -1, 1}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        CHOICE_FIXTURE c;
        std::vector<SIGNAL> record;
        for (int k : test.record) record.push_back(c.s(k));
        LCHIP_HIPI_PMUX_RESOURCE resource;
        for (const SIGNAL& s : record) lchip_hipi_usage_add(resource.signals, s);
        // Just the first fanin is entered in the index, so the lookup of the record has to go
        // through that one. The tables' own pmux() helper would enter both.
        c.tables.pmux_index[c.lab.pmuxes[0]] = 0;
        c.tables.pmux_resources.push_back(resource);
        const SIGNAL signal = test.clock < 0 ? SIGNAL{c.boxed, false} : c.s(test.clock);
        EXPECT_EQ(c.tables.choose(c.ri(), signal, c.lab.pmux_mux), c.lab.pmuxes[test.expected]);
    }
    // A first fanin that no record holds.
    CHOICE_FIXTURE c;
    try {
        // The tables are empty, so looking up the first fanin fails. A selection point with two
        // fanins needs a record before a choice is made; the result is a std::out_of_range from
        // the lookup, not an illegal gid.
        c.tables.choose(c.ri(), c.s(0), c.lab.pmux_mux);
        // Without this line the test would pass silently if the call returned normally, because
        // the catch block would never run.
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Key not found");
    }
}

TEST_F(HipiPmuxTest, FaninChoiceOfALabClockFedMuxLooksThePlacedClockUp) {
    // The LAB clock's two tap-offs: neither path leads to another tap-off, so the
    // delay comparison leaves the candidate.
    CHOICE_FIXTURE c;
    const unsigned mux = c.lab.hipi_muxes[2];
    const unsigned select = lchip_hipi_get_pmux_select_gid(c.ri(), mux);
    // The chooser is given the mux but has to work on the fanins of the LAB clock above it. This
    // makes sure that step really happens here, so that the two fanins fetched next are the ones
    // it compares.
    ASSERT_EQ(select, c.lab.lab_clocks[0]);
    const std::vector<unsigned> fanins = fanin_gids(c.ri(), select);
    ASSERT_EQ(fanins.size(), 2u);
    // The boxed clock stands at position 1, so asking with it gives fanins[1]. Asking with its
    // inner source gives fanins[0], as for a signal not in the record. For a LAB-clock-fed mux the
    // term must match as placed, unlike below a P-mux, where the two are treated as one.
    c.tables.pmux({fanins[0], fanins[1]}, {c.s(1), SIGNAL{c.boxed, false}});
    for (bool pulsed : {false, true}) {
        EXPECT_EQ(c.tables.choose(c.ri(), SIGNAL{c.boxed, false}, mux, pulsed), fanins[1]);
        EXPECT_EQ(c.tables.choose(c.ri(), c.s(3), mux, pulsed), fanins[0]);  // not the placed term
    }
}

// First the record yields a candidate fanin, then the paths of both fanins to a tap-off are
// compared. An unpulsed clock prefers the shorter path and the bypass, a pulsed one the longer
// path and the delay chain. A fanin that reaches a tap-off beats one that does not, whatever the
// pulse, and a tie keeps the candidate.
TEST_F(HipiPmuxTest, FaninChoiceDelayComparison) {
    struct CASE {
        const char* name;
        // Each entry gives the kind of path, the number of elements between the fanin and its
        // tap-off, and the tap-off's index. The delay chain and bypass rows use equal lengths of
        // 1, so the kind of element alone decides them.
        DEVICE_BUILDER::SEL_FANIN paths[2];
        bool candidate_second;  // the signal at position 1 of the record
        int not_pulsed, pulsed;  // the fanin chosen
    };
    const CASE cases[] = {
        {"shorter against longer", {{FANIN_PATH::DIRECT, 0, 0}, {FANIN_PATH::DELAY_CHAIN, 2, 1}}, false, 0, 1},
        {"longer candidate", {{FANIN_PATH::DIRECT, 0, 0}, {FANIN_PATH::DELAY_CHAIN, 2, 1}}, true, 0, 1},
        {"delay chain against bypass", {{FANIN_PATH::DELAY_CHAIN, 1, 0}, {FANIN_PATH::BYPASS, 1, 1}}, false, 1, 0},
        {"bypass against delay chain", {{FANIN_PATH::BYPASS, 1, 0}, {FANIN_PATH::DELAY_CHAIN, 1, 1}}, false, 0, 1},
        {"equal plain paths keep the candidate", {{FANIN_PATH::DIRECT, 0, 0}, {FANIN_PATH::DIRECT, 0, 1}}, true, 1, 1},
        {"two delay chains keep the candidate",
         {{FANIN_PATH::DELAY_CHAIN, 2, 0}, {FANIN_PATH::DELAY_CHAIN, 2, 1}}, false, 0, 0},
        {"the other reaches no tap-off", {{FANIN_PATH::DIRECT, 0, 0}, {FANIN_PATH::NO_TAPOFF, 1, 0}}, false, 0, 0},
        {"the candidate reaches no tap-off",
         {{FANIN_PATH::NO_TAPOFF, 3, 0}, {FANIN_PATH::DELAY_CHAIN, 1, 1}}, false, 1, 1},
        {"neither reaches a tap-off", {{FANIN_PATH::NO_TAPOFF, 1, 0}, {FANIN_PATH::NO_TAPOFF, 2, 0}}, true, 1, 1},
    };
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        HIPI_SITE site{HIPI_MUX::DELAY_FANINS, 2};
        site.sel_fanins[0] = test.paths[0];
        site.sel_fanins[1] = test.paths[1];
        const DEVICE_DESCRIPTION d =
            DEVICE_BUILDER(2, 1).hipi_sites_per_lab(1).hipi_site_layout({site}).build();
        const unsigned mux = d.labs[0].hipi_muxes[0];
        const std::vector<unsigned> fanins = fanin_gids(d.route_info, mux);
        CDB_ATOM_NETLIST netlist;
        NETLIST_BUILDER b(netlist);
        const SIGNAL s{b.global_clock("clk"), false}, other{b.global_clock("other"), false};
        PMUX_TABLES tables;
        // Placing another signal first moves s to position 1, which makes the second fanin the
        // candidate. With an empty record s is absent, and the candidate is the first fanin.
        if (test.candidate_second)
            tables.pmux({fanins[0], fanins[1]}, {other, s});
        else
            tables.pmux({fanins[0], fanins[1]}, {});
        // The same tables serve both questions, so any difference between the two answers comes
        // from the pulsed flag alone.
        EXPECT_EQ(tables.choose(d.route_info, s, mux, /*pulsed=*/false), fanins[std::size_t(test.not_pulsed)]);
        EXPECT_EQ(tables.choose(d.route_info, s, mux, /*pulsed=*/true), fanins[std::size_t(test.pulsed)]);
    }
}

TEST_F(HipiPmuxTest, FaninChoiceLeavesAFaninToTheSignalItCarriesAsADestination) {
    struct CASE {
        const char* name;
        std::vector<int> on_candidate, on_other;  // clocks in the fanins' usage lists; -1: no list
        int expected;
    };
    // The candidate is always P-mux 0, because the record is empty. It is given up in two
    // situations: its own list holds a signal other than this one, as with {0, 1}, or its list is
    // empty or absent while the other P-mux carries this signal alone.
    const CASE cases[] = {
        {"no usage lists at all", {-1}, {-1}, 0},
        {"the candidate carries another signal", {1}, {-1}, 1},
        {"the candidate carries two signals", {0, 1}, {-1}, 1},
        {"the candidate carries this signal", {0}, {1}, 0},
        {"the candidate is free, the other carries this signal alone", {}, {0}, 1},
        {"the candidate is free, the other carries this signal and another", {}, {0, 1}, 0},
        {"no list for the candidate, the other carries this signal alone", {-1}, {0}, 1},
    };
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        CHOICE_FIXTURE c;
        c.tables.pmux({c.lab.pmuxes[0], c.lab.pmuxes[1]}, {});
        auto fill = [&](unsigned gid, const std::vector<int>& clocks) {
            // Returning early leaves the gid without an entry. An empty vector does not stop here:
            // operator[] on the next line creates the entry, and the loop adds nothing to it,
            // which gives the separate case of a list that exists but is empty.
            if (!clocks.empty() && clocks[0] < 0) return;
            LCHIP_HIPI_USAGE_LIST& list = c.tables.gid_signal_usages[gid];
            for (int k : clocks) lchip_hipi_usage_add(list, c.s(k));
        };
        fill(c.lab.pmuxes[0], test.on_candidate);
        fill(c.lab.pmuxes[1], test.on_other);
        EXPECT_EQ(c.tables.choose(c.ri(), c.s(0), c.lab.pmux_mux), c.lab.pmuxes[test.expected]);
    }
}

// ---------------------------------------------------------------- paths to tap-offs

TEST_F(HipiPmuxTest, PathsToTapOffsStartAtTheTapOff) {
    HIPI_SITE site{HIPI_MUX::DELAY_FANINS, 2};
    site.sel_fanins[0] = {FANIN_PATH::DELAY_CHAIN, 2, 3};
    site.sel_fanins[1] = {FANIN_PATH::NO_TAPOFF, 1, 0};
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(2, 1).hipi_sites_per_lab(1).hipi_site_layout({site}).build();
    const DYGR_ROUTE_GRAPH graph = d.route_info->get_route_graph();
    const std::vector<unsigned> fanins = fanin_gids(d.route_info, d.labs[1].hipi_muxes[0]);
    // Filled with unrelated numbers on purpose: the trace must replace what the caller's vector
    // holds, not append to it.
    std::vector<unsigned> path{1, 2, 3};
    ASSERT_TRUE(lchip_hipi_trace_path_to_tap_off(fanins[0], graph, path));
    const unsigned chain_top = fanin_gids(d.route_info, fanin_gids(d.route_info, fanins[0])[0])[0];
    // The walk goes upwards from the fanin, yet the path is returned in signal direction, tap-off
    // first and starting fanin last. A chain of length 2 therefore gives four entries.
    EXPECT_EQ(path, (std::vector<unsigned>{d.tapoff(0, 1, 3), chain_top, fanin_gids(d.route_info, fanins[0])[0],
                                           fanins[0]}));
    EXPECT_TRUE(lchip_path_has_element(path, graph, DEV_ELEMENT_DELAY_CHAIN));
    EXPECT_TRUE(lchip_path_has_element(path, graph, DEV_ELEMENT_ROWCLK_TAPOFF));
    EXPECT_FALSE(lchip_path_has_element(path, graph, DEV_ELEMENT_DELAY_CHAIN_BYPASS));
    // The path still holds the four elements of the successful trace, so this also checks that a
    // failed trace clears it and leaves no stale result behind.
    EXPECT_FALSE(lchip_hipi_trace_path_to_tap_off(fanins[1], graph, path));
    EXPECT_TRUE(path.empty());
    EXPECT_FALSE(lchip_path_has_element(path, graph, DEV_ELEMENT_DELAY_CHAIN));
}

// ---------------------------------------------------------------- inversion and delay taps

TEST_F(HipiPmuxTest, InversionAndDelayTapsOfTheLabClock) {
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(4, 2).hipi_sites_per_lab(2).lab_clock_taps().build();
    const DEVICE_DESCRIPTION::LAB_SITE& lab = *d.lab_at(3, 1);
    // Just the gid of CLKA selects the taps of LAB clock 0. Any other gid, even that of a fourth
    // LAB clock or the illegal one, falls through to the taps of LAB clock 1, so callers get an
    // answer and no error for a gid that is neither.
    const struct {
        const char* name;
        unsigned labclk;
        int clock;  // the LAB clock whose taps answer
    } labclks[] = {{"CLKA", lab.lab_clocks[0], 0},
                   {"CLKB", lab.lab_clocks[1], 1},
                   {"another LAB clock", lab.lab_clocks[3], 1},
                   {"no LAB clock", NO_GID, 1}};
    // The four legal widths 1, 2, 4 and 5 map to delay taps 0 to 3. Width 3 lies inside the range
    // but is illegal, so the mapping cannot be a plain subtraction: 2 gives tap 1, while 4 gives
    // tap 2.
    const struct {
        int width;
        int delay;  // the delay tap, -1 for an illegal width
    } widths[] = {{1, 0}, {2, 1}, {3, -1}, {4, 2}, {5, 3}, {0, -1}, {6, -1}, {-2, -1}};
    for (const auto& l : labclks) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(lchip_hipi_get_labclk_inversion_gid(3, 1, l.labclk, d.route_info), lab.lab_clock_inversions[l.clock]);
        for (const auto& w : widths) {
            SCOPED_TRACE("pulse width " + std::to_string(w.width));
            if (w.delay >= 0) {
                EXPECT_EQ(lchip_hipi_get_labclk_delay_gid(3, 1, w.width, l.labclk, d.route_info),
                          lab.lab_clock_delays[l.clock][w.delay]);
                continue;
            }
            // An illegal width is an internal error for every LAB clock, including width 0. A
            // caller has to skip the delay lookup for a register without a pulse width.
            const MSG_INTERNAL_ERROR_EXCEPTION e =
                internal_error_of([&] { lchip_hipi_get_labclk_delay_gid(3, 1, w.width, l.labclk, d.route_info); });
            EXPECT_EQ(e.condition, "pulse_width value " + std::to_string(w.width) + " on a hipi register is illegal");
            EXPECT_EQ(e.line, 5444);
        }
    }
    // The same gids are reachable by port name. Tap numbers in the names start at 1, so DLY4 of
    // LABCLK1 is index 3, the tap that pulse width 5 selects.
    EXPECT_EQ(lchip_get_lab_clock_port_gid(3, 1, d.route_info, "CLKB"), lab.lab_clocks[1]);
    EXPECT_EQ(lchip_get_lab_port_gid(3, 1, d.route_info, DYGR_BLOCK_PORT_CLOCK_TAP, "LABCLK1_PHI1_DLY4"),
              lab.lab_clock_delays[1][3]);
    // Asking for a name under a port type that does not offer it gives the illegal gid and raises
    // no error, so the caller has to check the result.
    EXPECT_EQ(lchip_get_lab_port_gid(3, 1, d.route_info, DYGR_BLOCK_PORT_CLOCK_INPUT, "LABCLK1_INV"), NO_GID);
}

// ---------------------------------------------------------------- pulse widths below a LAB clock

TEST_F(HipiPmuxTest, LabClockFeedsAnotherPulseWidth) {
    ROUTER_FIXTURE f;
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    // Places every register in the LAB at (1, 0) on the same clock, so pulse width is the one
    // property in which they differ.
    auto reg = [&](const std::string& name, int width) {
        CDB_ATOM_NODE* r = f.placed_register(clk, 1, 0, name);
        NETLIST_BUILDER::pulse_width(r, width);
        return r;
    };
    CDB_ATOM_NODE* two = reg("two", 2);
    CDB_ATOM_NODE* none = reg("none", 0);
    CDB_ATOM_NODE* four = reg("four", 4);
    CDB_ATOM_NODE* data_four = reg("data_four", 4);
    int with_four, without_four;
    {
        TREE_WRITER t(f.routing());
        const int tap = t.dev(t.source(clk), f.spine_tap(0));
        with_four = t.dev(tap, lab.lab_clocks[0]);
        t.sink(with_four, clock_of(two));
        // This register hangs one level lower, behind a buffer, while the one of width 2 is a
        // direct child. The search has to cover the whole subtree below the LAB clock to see both.
        t.sink(t.dev(with_four, lab.rowclk_bufs[0]), clock_of(four));
        without_four = t.dev(tap, lab.lab_clocks[1]);
        t.sink(without_four, clock_of(none));
        t.sink(without_four, clock_of(two));
        t.sink(without_four, data_of(data_four));  // not a clock input
        // A virtual sink has no register behind it, so the search has to pass over it without
        // asking for a pulse width.
        t.virtual_sink(without_four);
    }
    const CGA_INTERFACE* cga = cga_current_interface();
    // A register conflicts when its width is neither 0 nor the one asked for. Below the second LAB
    // clock there are widths 2 and 0, so asking with 2 finds no conflict and asking with 4 does.
    // Node -1 stands for an unrouted clock and has nothing below it.
    const struct {
        const char* name;
        int node, width;
        bool other;
    } cases[] = {{"a register of width 4 below one of width 2", with_four, 2, true},
                 {"a register of width 2 below one of width 4", with_four, 4, true},
                 {"the same width, width 0 and a data input of width 4", without_four, 2, false},
                 {"width 2 below, asked for 4", without_four, 4, true},
                 {"no node", -1, 2, false}};
    for (const auto& c : cases)
        EXPECT_EQ(lchip_hipi_labclk_feeds_other_pulse_width(f.routing(), cga, c.width, c.node), c.other) << c.name;
    EXPECT_EQ(lchip_hipi_pulse_width(cga, four), 4);
    // A null interface or a null atom reads as width 0, the value that also means not pulsed, so
    // callers need no check of their own.
    EXPECT_EQ(lchip_hipi_pulse_width(nullptr, four), 0);
    EXPECT_EQ(lchip_hipi_pulse_width(cga, nullptr), 0);
}

// ---------------------------------------------------------------- LAB clock users and allocation

// A LAB at (1, 0) whose hipi sites are of LAB hipi types 0, 1, 2, 2.
struct LAB_FIXTURE {
    ROUTER_FIXTURE f{DEVICE_BUILDER(4, 2)
                         .rowclock_regions(2, 2)
                         .hipi_sites_per_lab(4)
                         .hipi_site_layout({{HIPI_MUX::LAB_CLOCK_FED, 0},
                                            {HIPI_MUX::LAB_CLOCK_FED, 1},
                                            {HIPI_MUX::LAB_CLOCK_FED, 2},
                                            {HIPI_MUX::LAB_CLOCK_FED, 2}})};
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    const HIPI::UTIL util{f.device.device};
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    CDB_ATOM_OTERM* other_clk = f.builder.global_clock("other_clk");
    // The record belongs to the same LAB, (1, 0), that allocate() passes in. It keeps its state
    // between calls, which is why the tests build a fresh fixture for every case.
    LCHIP_HIPI_LABCLK_RESOURCE record{1, 0, f.device.route_info};

    // The placement database is reached through a global accessor, so each new fixture has to
    // point it at its own netlist before any atom of the LAB is looked up.
    LAB_FIXTURE() { PLACE_DB::get().set_netlist(&f.netlist); }
    // A LAB flip-flop of the LAB, clocked by the clock, optionally mapped to "clka" / "clkb".
    CDB_ATOM_NODE* lab_ff(const std::string& name, CDB_ATOM_OTERM* clock, const std::string& mapping = "",
                          int width = 0) {
        CDB_ATOM_NODE* ff = f.placed_register(clock, 1, 0, name);
        // An empty mapping is not written at all, which leaves the flip-flop truly unmapped.
        // Whether a flip-flop counts as a LAB clock user depends on having a mapping.
        if (!mapping.empty()) NETLIST_BUILDER::lab_clock_mapping(ff, mapping);
        NETLIST_BUILDER::pulse_width(ff, width);
        return ff;
    }
    // A hipi register at site i whose clock input (port 7) is driven by the clock.
    CDB_ATOM_NODE* hipi(const std::string& name, int site, CDB_ATOM_OTERM* clock, int width = 0) {
        CDB_ATOM_NODE* reg = f.builder.hipi_register_chain(name, 1, nullptr)[0];
        f.builder.clock(clock, reg);
        f.builder.place(reg, lab.hipi_sites[std::size_t(site)]);
        NETLIST_BUILDER::pulse_width(reg, width);
        return reg;
    }
    // Routes a register's clock input from `clk` through LAB clock 0 (CLKA) or 1 (CLKB).
    void route_on_lab_clock(CDB_ATOM_NODE* reg, int lab_clock) {
        TREE_WRITER t(f.routing());
        // The route always starts at `clk`, whatever clock the register was built with, so the
        // helper suits just registers clocked by it. The LAB clock stands directly above the sink,
        // where the allocation can find it.
        t.sink(t.dev(t.source(clk), lab.lab_clocks[std::size_t(lab_clock)]), clock_of(reg));
    }
    // A local clock of the given pulse width at site 0, clocking a LAB flip-flop.
    CDB_ATOM_NODE* local_clock(int width) {
        CDB_ATOM_NODE* user = f.builder.atom(CDB_ATOM_KIND::LAB_CELL, "user");
        f.builder.place(user, lab.block);
        // The user has to sit in the same LAB, or the source would not count as one of its local
        // clocks. Its width then acts as the LAB's pulse width, against which the widths of the
        // signal's users are compared.
        return f.builder.local_clock_source("local", lab.hipi_sites[0], {user->get_input_term_by_type(8, 0)}, width);
    }
    // The allocation is stored in the record and read back from there. If allocate_labclk throws,
    // the return is never reached and the test has to look at the record itself.
    LABCLK_ALLOCATION allocate(const SIGNAL& signal) {
        record.allocate_labclk(1, 0, signal, &util, f.device.route_info, f.routing());
        return record.labclk_allocation;
    }
};

TEST_F(HipiPmuxTest, LabClockAtomsOfALab) {
    LAB_FIXTURE l;
    NETLIST_BUILDER& b = l.f.builder;
    // An MLAB without any clock mapping is still expected among the LAB clock users, whereas a
    // flip-flop needs a mapping to be listed.
    CDB_ATOM_NODE* mlab = b.atom(CDB_ATOM_KIND::MLAB, "mlab");
    b.place(mlab, l.lab.block);
    CDB_ATOM_NODE* mapped = l.lab_ff("mapped", l.clk, "clka");
    CDB_ATOM_NODE* unmapped = l.lab_ff("unmapped", l.clk);
    CDB_ATOM_NODE* type0 = l.hipi("type0", 0, l.clk);
    CDB_ATOM_NODE* type1 = l.hipi("type1", 1, l.clk);
    CDB_ATOM_NODE* type2 = l.hipi("type2", 2, l.clk);
    CDB_ATOM_NODE* lut = b.atom(CDB_ATOM_KIND::LUT_CELL, "lut");
    b.place(lut, l.lab.block);
    // A local clock at site 3 drives two inputs of the LUT (listed once) and the unmapped
    // flip-flop; one at another LAB's site and a LAB flip-flop's output are no local clocks.
    CDB_ATOM_NODE* local = b.local_clock_source(
        "local", l.lab.hipi_sites[3], {lut->get_input_term_by_type(8, 0), lut->get_input_term_by_type(13, 0)});
    // Gives the local clock a third sink on another atom. It must still appear once in the list of
    // sources, so entries are kept per source and not per connection.
    b.drive(b.output(local), data_of(unmapped));
    CDB_ATOM_NODE* far = b.local_clock_source("far", l.f.lab(0, 0).hipi_sites[3], {lut->get_input_term_by_type(14, 0)});
    b.drive(b.output(mapped), lut->get_input_term_by_type(15, 0));
    // Carries a mapping but is placed in the LAB at (2, 0), so position alone has to keep it out
    // of the lists.
    CDB_ATOM_NODE* elsewhere = l.f.placed_register(l.clk, 2, 0, "elsewhere");
    NETLIST_BUILDER::lab_clock_mapping(elsewhere, "clkb");

    const LCHIP_HIPI_LAB_CLOCK_ATOMS atoms = lchip_hipi_collect_lab_clock_atoms(1, 0, &l.util, l.f.device.route_info);
    // The local clock stands at a type-2 site.
    EXPECT_EQ(atoms.labclk_users, (std::vector<CDB_ATOM_NODE*>{mlab, mapped, type2, local}));
    // Registers of LAB hipi types 0 and 1 are listed here, while those at type-2 sites, the local
    // clock included, are with the LAB clock users above. The type comes from the site, so moving
    // a register to another site changes its list.
    EXPECT_EQ(atoms.other_hipi_registers, (std::vector<CDB_ATOM_NODE*>{type0, type1}));
    EXPECT_EQ(atoms.local_clock_sources, std::vector<CDB_ATOM_NODE*>{local});
    (void)far;
}

// No user in these cases settles the question, so the record has to. A preserved assignment comes
// first. Otherwise the LAB's first signal takes CLKA if it is free and CLKB if not, while a signal
// not yet listed takes CLKB if it is free and CLKA if not.
TEST_F(HipiPmuxTest, LabClockAllocationFromTheRecord) {
    struct CASE {
        const char* name;
        std::function<void(LAB_FIXTURE&)> setup;
        LABCLK_ALLOCATION expected;
    };
    auto on_clka = [](LAB_FIXTURE& l) { l.record.clka_signal = {l.clk, false}; };
    const CASE cases[] = {
        {"a signal preserved on CLKA", on_clka, LABCLK_ALLOCATION::CLKA},
        {"a signal preserved on CLKB", [](LAB_FIXTURE& l) { l.record.clkb_signal = {l.clk, false}; },
         LABCLK_ALLOCATION::CLKB},
        {"preserved on CLKB of a record whose LAB clocks are one",
         [](LAB_FIXTURE& l) {
             // A default-constructed record replaces the one made for the LAB. Its two LAB clocks
             // count as the same one, so an assignment found on CLKB has to be reported as CLKA.
             l.record = LCHIP_HIPI_LABCLK_RESOURCE();
             l.record.clkb_signal = {l.clk, false};
         },
         LABCLK_ALLOCATION::CLKA},
        {"the LAB's first signal while CLKA is free",
         [](LAB_FIXTURE& l) { lchip_hipi_usage_add(l.record.signals, {l.clk, false}); }, LABCLK_ALLOCATION::CLKA},
        {"the first signal while CLKA is taken and CLKB free",
         [](LAB_FIXTURE& l) {
             lchip_hipi_usage_add(l.record.signals, {l.clk, false});
             // Clock `clk` stays first in the list but finds CLKA held by another signal, so being
             // first gives a preference and no right to CLKA.
             l.record.clka_signal = {l.other_clk, false};
         },
         LABCLK_ALLOCATION::CLKB},
        {"a new signal while CLKB is taken",
         [](LAB_FIXTURE& l) { l.record.clkb_signal = {l.other_clk, false}; }, LABCLK_ALLOCATION::CLKA},
        {"a new signal while both are free", [](LAB_FIXTURE&) {}, LABCLK_ALLOCATION::CLKB},
        {"a pulse width without a pulsed user of the signal",
         [](LAB_FIXTURE& l) {
             // The LAB has pulse width 2, but its one pulsed flip-flop belongs to the other clock.
             // Its mapping to CLKB must not influence this signal, which stays on CLKA as
             // preserved.
             l.local_clock(2);
             l.lab_ff("pulsed", l.other_clk, "clkb", 2);
             l.record.clka_signal = {l.clk, false};
         },
         LABCLK_ALLOCATION::CLKA},
    };
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        LAB_FIXTURE l;
        test.setup(l);
        EXPECT_EQ(l.allocate({l.clk, false}), test.expected);
    }
}

// Users in the LAB take part here. A pulsed user of the signal decides first: it keeps its LAB
// clock if its width equals that of the local clock, and otherwise the signal goes to the other
// one. Without a pulsed user, a type-2 register of the same signal means CLKA and one of another
// signal means CLKB.
TEST_F(HipiPmuxTest, LabClockAllocationFollowsTypeTwoRegistersAndPulsedUsers) {
    struct CASE {
        const char* name;
        std::function<void(LAB_FIXTURE&)> setup;
        LABCLK_ALLOCATION expected;
    };
    const CASE cases[] = {
        {"a type-2 register of the signal", [](LAB_FIXTURE& l) { l.hipi("t2", 2, l.clk); }, LABCLK_ALLOCATION::CLKA},
        {"a type-2 register of another signal", [](LAB_FIXTURE& l) { l.hipi("t2", 2, l.other_clk); },
         LABCLK_ALLOCATION::CLKB},
        {"the last type-2 register decides",
         [](LAB_FIXTURE& l) {
             l.hipi("t2", 2, l.clk);
             // Site 3 is of type 2 as well. Both registers are considered in turn, and the second,
             // on the other clock, overrides the CLKA that the first would have given.
             l.hipi("t3", 3, l.other_clk);
         },
         LABCLK_ALLOCATION::CLKB},
        {"the inverted signal is another one",
         [](LAB_FIXTURE& l) { clock_of(l.hipi("t2", 2, l.clk))->set_inverted(true); }, LABCLK_ALLOCATION::CLKB},
        {"a user on clka with the LAB's pulse width",
         [](LAB_FIXTURE& l) {
             l.local_clock(2);
             l.lab_ff("u", l.clk, "clka", 2);
         },
         LABCLK_ALLOCATION::CLKA},
        {"a user on clka with another pulse width",
         [](LAB_FIXTURE& l) {
             l.local_clock(2);
             // Width 4 does not fit the LAB's width 2, so the signal leaves CLKA, where its user
             // is mapped, for CLKB. The case before differs just in having width 2, and stays on
             // CLKA.
             l.lab_ff("u", l.clk, "clka", 4);
         },
         LABCLK_ALLOCATION::CLKB},
        {"a user on clkb with the LAB's pulse width",
         [](LAB_FIXTURE& l) {
             l.local_clock(5);
             l.lab_ff("u", l.clk, "clkb", 5);
         },
         LABCLK_ALLOCATION::CLKB},
        {"a pulsed type-2 register with another pulse width",
         [](LAB_FIXTURE& l) {
             l.local_clock(2);
             // Without pulse widths this type-2 register would mean CLKA, as in the first case.
             // Width 1 against the LAB's width 2 turns the result into CLKB, so the pulse
             // comparison comes before the type-2 rule.
             l.hipi("t2", 2, l.clk, 1);
         },
         LABCLK_ALLOCATION::CLKB},
        {"the first pulsed user decides",
         [](LAB_FIXTURE& l) {
             l.local_clock(2);
             l.lab_ff("u", l.clk, "clkb", 2);
             // This second user would lead to CLKA. The result stays CLKB because the search ends
             // at the first pulsed user, the opposite of the type-2 rule, where the last one
             // counts.
             l.lab_ff("v", l.clk, "clka", 2);
         },
         LABCLK_ALLOCATION::CLKB},
        {"a pulsed hipi register routed on CLKA with the LAB's width",
         [](LAB_FIXTURE& l) {
             l.local_clock(2);
             // Site 1 is of type 1, so this register has no mapping to read and is not among the
             // LAB clock users. Its LAB clock is found from the routing above its clock input,
             // here LAB clock 0.
             l.route_on_lab_clock(l.hipi("t0", 1, l.clk, 2), 0);
         },
         LABCLK_ALLOCATION::CLKA},
        {"a pulsed hipi register routed on CLKA with another width",
         [](LAB_FIXTURE& l) {
             l.local_clock(2);
             l.route_on_lab_clock(l.hipi("t0", 1, l.clk, 4), 0);
         },
         LABCLK_ALLOCATION::CLKB},
        {"a pulsed hipi register routed on CLKB with the LAB's width",
         [](LAB_FIXTURE& l) {
             l.local_clock(2);
             l.route_on_lab_clock(l.hipi("t0", 1, l.clk, 2), 1);
         },
         LABCLK_ALLOCATION::CLKB},
        {"an unrouted pulsed hipi register leaves the record to decide",
         [](LAB_FIXTURE& l) {
             l.local_clock(2);
             // Pulsed with a matching width but not routed, so there is no LAB clock to read from
             // it. The search must go on to the record and not fail.
             l.hipi("t0", 1, l.clk, 2);
             l.record.clkb_signal = {l.clk, false};
         },
         LABCLK_ALLOCATION::CLKB},
    };
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        LAB_FIXTURE l;
        test.setup(l);
        EXPECT_EQ(l.allocate({l.clk, false}), test.expected);
    }
}

TEST_F(HipiPmuxTest, LabClockAllocationOfAPulsedUserNeedsItsMapping) {
    {
        LAB_FIXTURE l;
        l.local_clock(2);
        CDB_ATOM_NODE* user = l.lab_ff("u", l.clk, "clka", 2);
        // Replaces the valid mapping with a name that is neither "clka" nor "clkb". The local
        // clock above is needed too: mappings are read for pulsed users once the LAB has a pulse
        // width.
        A2C_INTERFACE::get_instance()->set_atom_mapping(clock_of(user), ZSYM("clkc"), 0);
        const MSG_INTERNAL_ERROR_EXCEPTION e = internal_error_of([&] { l.allocate({l.clk, false}); });
        EXPECT_EQ(e.condition, "Unexpected clock a2c mapping");
        EXPECT_EQ(e.line, 5737);
        // The error is raised before a result is stored, so a caller that catches it finds the
        // record without a half-made allocation.
        EXPECT_EQ(l.record.labclk_allocation, LABCLK_ALLOCATION::UNALLOCATED);
    }
    // An MLAB user with a clock input of port type 7 but no mapping.
    LAB_FIXTURE l;
    l.local_clock(2);
    // The node and its clock term are added by hand, which leaves the term without any mapping.
    // The pulse width set below makes the MLAB a pulsed user whose mapping is needed, and an empty
    // mapping is reported by a different check than an unknown one.
    CDB_ATOM_NODE* mlab = l.f.netlist.add_node(CDB_ATOM_KIND::MLAB, "mlab");
    l.f.netlist.add_iterm(mlab, DB_PORT_CLK, "clk");
    l.f.builder.drive(l.clk, clock_of(mlab), true);
    l.f.builder.place(mlab, l.lab.block);
    NETLIST_BUILDER::pulse_width(mlab, 2);
    const MSG_INTERNAL_ERROR_EXCEPTION e = internal_error_of([&] { l.allocate({l.clk, false}); });
    EXPECT_EQ(e.condition, "!a2c_mapping.empty()");
    EXPECT_EQ(e.line, 5731);
}

// ---------------------------------------------------------------- waypoints

TEST_F(HipiPmuxTest, LabClockWaypoints) {
    struct CASE {
        const char* name;
        bool inverted;
        int width;
        bool preserved_on_clka;  // the record keeps the signal on CLKA
        bool no_hierarchy;
        bool empty_grid;
        int site;  // 0 LAB-clock fed, 1 below a P-mux
        // Names of the taps expected between the leading waypoints and the final mux, in route
        // order: inversion before delay. DLY1_3 means LAB clock 1 and its third delay tap, index
        // 2, which pulse width 4 selects.
        std::vector<std::string> middle;
    };
    // A LAB without preserved signals routes a new one on CLKB, LAB clock 1.
    const CASE cases[] = {
        {"plain", false, 0, false, false, false, 0, {}},
        {"inverted", true, 0, false, false, false, 0, {"INV1"}},
        {"pulsed", false, 4, false, false, false, 0, {"DLY1_3"}},
        {"inverted and pulsed", true, 1, false, false, false, 0, {"INV1", "DLY1_1"}},
        {"inverted on CLKA", true, 5, true, false, false, 0, {"INV0", "DLY0_4"}},
        {"without hierarchy the boxed clock is another signal", true, 0, true, true, false, 0, {"INV1"}},
        {"no LAB records", true, 2, false, false, true, 0, {}},
        {"a register below a P-mux", true, 2, false, false, false, 1, {}},
    };
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        ROUTER_FIXTURE f(DEVICE_BUILDER(4, 2)
                             .rowclock_regions(2, 2)
                             .hipi_sites_per_lab(2)
                             .hipi_site_layout({{HIPI_MUX::LAB_CLOCK_FED, 0}, {HIPI_MUX::PMUX_PAIR_0, 0}})
                             .lab_clock_taps());
        const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(2, 1);
        // The register's clock comes out of a black box; its source inside is `inner`.
        CDB_ATOM_BLACKBOX* bb = f.builder.blackbox("bb");
        CDB_ATOM_OTERM* boxed = bb->add_port_output(DB_PORT_DATA_OUT, "out");
        NETLIST_BUILDER inner_builder(*bb->get_child_netlist());
        CDB_ATOM_OTERM* inner = inner_builder.global_clock("inner");
        inner_builder.drive(inner, cdb_hier_get_equivalent_iterm(boxed));
        CDB_ATOM_NODE* reg = f.builder.hipi_register_chain("r", 1, boxed)[0];
        f.builder.place(reg, lab.hipi_sites[std::size_t(test.site)]);
        // Inversion is set on the data input, the term that receives the boxed clock here, so the
        // waypoints must take the signal's polarity from it.
        data_of(reg)->set_inverted(test.inverted);
        NETLIST_BUILDER::pulse_width(reg, test.width);

        ZTL_2D_ARRAY<LCHIP_HIPI_LABCLK_RESOURCE> grid;
        if (!test.empty_grid) {
            // The grid is indexed directly by LAB position, so it covers the whole device. Left at
            // its default size it stands for having no LAB records, and then no taps are expected
            // even for an inverted, pulsed register.
            grid.resize(f.device.width, f.device.height);
            for (int x = 0; x < f.device.width; ++x)
                for (int y = 0; y < f.device.height; ++y)
                    grid(x, y) = LCHIP_HIPI_LABCLK_RESOURCE(x, y, f.device.route_info);
            // The record holds the inner source while the register is driven by the box's output.
            // With the hierarchy followed, the two match and the signal stays on CLKA, giving
            // INV0. Without it the signal looks new and goes to CLKB, giving INV1.
            if (test.preserved_on_clka) grid(2, 1).clka_signal = {inner, test.inverted};
        }
        std::map<std::string, unsigned> taps;
        for (int c = 0; c < 2; ++c) {
            taps["INV" + std::to_string(c)] = lab.lab_clock_inversions[c];
            for (int k = 0; k < 4; ++k)
                taps["DLY" + std::to_string(c) + "_" + std::to_string(k + 1)] = lab.lab_clock_delays[c][k];
        }
        const unsigned final_gid = lab.hipi_muxes[std::size_t(test.site)];
        // The leading points already name LAB clock 0, even in cases that end up with taps of LAB
        // clock 1. They are expected back unchanged, since the function adds to them and does not
        // correct them.
        const ZTL_SMALL_VECTOR<unsigned> leading{f.rowclock(1, 0), lab.lab_clocks[0]};
        std::vector<CDB_ATOM_ITERM*> inputs{data_of(reg), clock_of(reg)};
        // The input list is handed over by move, and the check at the end of the loop expects it
        // to be empty afterwards. A caller that still needs its inputs has to keep a copy.
        const ZTL_SMALL_VECTOR<unsigned> waypoints = lchip_hipi_build_labclk_waypoints(
            leading, std::move(inputs), final_gid, f.device.route_info, grid, test.no_hierarchy);
        ZTL_SMALL_VECTOR<unsigned> expected = leading;
        // at() throws for a name that is not in the map, so a misspelt tap in the table fails the
        // test and does not insert a gid of 0.
        for (const std::string& tap : test.middle) expected.push_back(taps.at(tap));
        expected.push_back(final_gid);
        EXPECT_EQ(waypoints, expected);
        EXPECT_TRUE(inputs.empty());
    }
}

// ---------------------------------------------------------------- register copies

// A hipi register at site 0 of the LAB at (1, 0) whose output's fanout is also routed
// below a copy of it at site 1; both sites' 1931 muxes are fed by the pair's P-mux 0.
struct COPY_FIXTURE {
    ROUTER_FIXTURE f{DEVICE_BUILDER(4, 2)
                         .rowclock_regions(2, 2)
                         .hipi_sites_per_lab(3)
                         .hipi_site_layout({{HIPI_MUX::PMUX_PAIR_0, 0}, {HIPI_MUX::PMUX_PAIR_0, 1},
                                            {HIPI_MUX::PMUX_PAIR_0, 1}})};
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    CDB_ATOM_NODE* reg = f.builder.hipi_register_chain("r", 1, clk)[0];
    CDB_ATOM_NODE* sink = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "sink");
    LCHIP_ROWCLK_ROUTER router;
    // The node of P-mux 0 in the tree, which becomes valid once write() has run. All branches and
    // the optional register inputs hang below it.
    int pmux_node = -1;

    // Sites listed get a branch P-mux 0 -> their mux -> site -> the sink's clock input.
    void write(std::initializer_list<int> sites, bool register_input_twice = false) {
        // The register always goes to site 0, whatever sites are listed. A list without 0, such as
        // {1, 2}, therefore describes a fanout routed below two other sites and none below the
        // register's own.
        f.builder.place(reg, lab.hipi_sites[0]);
        f.builder.drive(f.builder.output(reg), clock_of(sink));
        {
            TREE_WRITER t(f.routing());
            pmux_node = t.chain(t.source(clk), {f.spine_tap(0), f.rowclock(0, 0), f.device.tapoff(0, 1, 0),
                                                lab.pmux_pair[0]});
            // Every branch ends at the same clock input, so that input gets one routing node per
            // listed site. Those several nodes are what reveals that the register has copies.
            for (int site : sites)
                t.sink(t.chain(pmux_node, {lab.hipi_muxes[std::size_t(site)], lab.hipi_sites[std::size_t(site)]}),
                       clock_of(sink));
            // Two nodes for the register's own input look as if the clock had already been split
            // or routed to a copy, and both follow-up steps are expected to leave such a tree
            // alone.
            if (register_input_twice) {
                t.sink(pmux_node, data_of(reg));
                t.sink(pmux_node, data_of(reg));
            }
        }
        // Initialised last, after the writer is gone, so that the router knows the P-mux and all
        // branches. Call write() before handing the router to any function.
        router.initialize(f.chip.get(), LCHIP_MODIFIER_HIPI_CLOCK_ROUTER, false);
    }
};

TEST_F(HipiPmuxTest, LabClockRouteSplitsAtEachCopyOfTheRegister) {
    struct CASE {
        const char* name;
        std::vector<int> sites;
        bool input_twice;
        int splits;
    };
    // One split is expected for each listed site other than the register's own, provided site 0 is
    // listed and the input is not already routed twice. {1, 0, 2} gives two splits and also shows
    // that site 0 need not come first.
    const CASE cases[] = {{"one copy", {0, 1}, false, 1},
                          {"two copies", {1, 0, 2}, false, 2},
                          {"the register's own site is not among them", {1, 2}, false, 0},
                          {"the fanout has a single node", {0}, false, 0},
                          {"the register's input has two nodes", {0, 1}, true, 0}};
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        COPY_FIXTURE c;
        // An initializer_list cannot be built from a vector, so the sites are spelled out by
        // count. The flag for a doubled input is passed on just for two sites, the one length in
        // the table that uses it.
        if (test.sites.size() == 2)
            c.write({test.sites[0], test.sites[1]}, test.input_twice);
        else if (test.sites.size() == 3)
            c.write({test.sites[0], test.sites[1], test.sites[2]});
        else
            c.write({test.sites[0]});
        const std::string before = routing_shape(c.f.routing());
        // Taken before the call because it is not always zero: with the doubled input there are
        // two nodes already, and the count must stay at two.
        const std::size_t inputs = c.f.routing().get_iterm_nodes(data_of(c.reg)).size();
        lchip_hipi_split_labclk_register_copies(data_of(c.reg), c.f.routing(), c.f.device.route_info,
                                                c.f.device.place_info, c.router);
        EXPECT_EQ(c.f.routing().get_iterm_nodes(data_of(c.reg)).size(), inputs + std::size_t(test.splits));
        if (test.splits == 0) {
            // The node count alone would not reveal a tree that was rearranged, so the cases
            // without a split also compare the shape of the whole routing with the snapshot.
            EXPECT_EQ(routing_shape(c.f.routing()), before);
        }
        EXPECT_EQ(c.f.routing().check_invariants(), "");
    }
}

// Here the clock is routed from the P-mux to the mux of each further site in the sink's fanout.
// The conditions for doing nothing are those of the LAB clock split: the register's own site has
// to be among the branches, the fanout needs more than one node, and the input may not have two
// nodes yet.
TEST_F(HipiPmuxTest, PmuxRouteReachesEachCopyOfTheRegister) {
    struct CASE {
        const char* name;
        std::vector<int> sites;
        bool routed;  // the register's input gets a route to the copy's mux
    };
    const CASE cases[] = {{"a copy at site 1", {0, 1}, true},
                          {"the register's own site is not among them", {1, 2}, false},
                          {"the fanout has a single node", {0}, false}};
    for (const CASE& test : cases) {
        SCOPED_TRACE(test.name);
        COPY_FIXTURE c;
        if (test.sites.size() == 2)
            c.write({test.sites[0], test.sites[1]});
        else
            c.write({test.sites[0]});
        LCHIP_HIPI_CLOCK_RESOURCE resource;
        // Names the spine tap that the written tree already uses, so the new branch can join the
        // existing route of the clock.
        resource.reachable_sclks = {c.f.spine_tap(0)};
        const std::string before = routing_shape(c.f.routing());
        lchip_hipi_route_pmux_clock_to_register_copies(data_of(c.reg), c.lab.pmux_pair[0], c.f.routing(),
                                                       c.f.device.route_info, c.f.device.place_info, c.router,
                                                       resource);
        const CDB_RE_ROUTING::NODE_LIST& nodes = c.f.routing().get_iterm_nodes(data_of(c.reg));
        if (!test.routed) {
            EXPECT_EQ(routing_shape(c.f.routing()), before);
            continue;
        }
        // Climbs from each node of the register's input to the root, where get_parent gives -1,
        // and looks for the mux of site 1. One such node is enough, because the input may have
        // further nodes below other elements.
        bool below_copy_mux = false;
        for (int n : nodes)
            for (int p = c.f.routing().get_parent(n); p != -1; p = c.f.routing().get_parent(p))
                below_copy_mux |= c.f.routing().get_entry(p) == int(c.lab.hipi_muxes[1]);
        EXPECT_TRUE(below_copy_mux);
        // Finding the mux shows that the branch exists, not that the tree is still consistent, so
        // the routing is also checked as a whole through the router.
        expect_sound_routing(c.router);
    }
    // A clock input already routed twice is left alone.
    COPY_FIXTURE c;
    c.write({0, 1}, /*register_input_twice=*/true);
    LCHIP_HIPI_CLOCK_RESOURCE resource;
    resource.reachable_sclks = {c.f.spine_tap(0)};
    // The snapshot is taken after write() has added the doubled input, so the comparison covers
    // just what the call itself does. Site 1 is a copy that would otherwise be routed, as in the
    // first case above.
    const std::string before = routing_shape(c.f.routing());
    lchip_hipi_route_pmux_clock_to_register_copies(data_of(c.reg), c.lab.pmux_pair[0], c.f.routing(),
                                                   c.f.device.route_info, c.f.device.place_info, c.router, resource);
    EXPECT_EQ(routing_shape(c.f.routing()), before);
}

}  // namespace

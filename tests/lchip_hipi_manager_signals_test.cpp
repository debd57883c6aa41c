// The hipi manager's core-signal usage (use, unuse, can-use against a clock's routed
// regions and the counter) and its spine-tap and region queries.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "expect_internal_error.h"
#include "hipi_manager_fixture.h"

namespace {

constexpr const char* HIPI_PATH = "legality/lchip/lchip_hipi_manager";
constexpr unsigned NONE = DEV_ILLEGAL_GLOBAL_ID;
using HIPI_MUX = DEVICE_BUILDER::HIPI_MUX;

// Two sectors of 4 x 4 on an 8 x 4 LAB device (rowclock regions of 4 x 2). Hipi site 0
// of every LAB is clocked through its LAB clock; site 1 down a chain of six elements
// from a 266, so that its spine tap lies beyond ten fanin steps.
//   clk:  spine tap 0 of sector 0 -> rowclock 0 -> clk_ff at (1, 0): routed boxes (0, 0)-(3, 3)
//   clk2: spine taps 1 and 2 of sector 0 and 1 of sector 1
//   h:    a placed hipi register whose data input clk drives
struct SIGNAL_DESIGN : HIPI_MANAGER_FIXTURE {
    CDB_ATOM_OTERM* clk = builder.global_clock("clk");
    CDB_ATOM_OTERM* clk2 = builder.global_clock("clk2");
    CDB_ATOM_NODE* clk_ff = placed_register(clk, 1, 0, "clk_ff");
    CDB_ATOM_NODE* inside = placed_register(clk, 2, 1, "inside");    // in clk's routed boxes
    CDB_ATOM_NODE* outside = placed_register(clk, 5, 0, "outside");  // in sector 1
    CDB_ATOM_NODE* h = hipi_register("h", 6, 0);

    SIGNAL_DESIGN()
        : HIPI_MANAGER_FIXTURE(
              DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).sectors(4, 4).hipi_sites_per_lab(2).hipi_site_layout(
                  {{HIPI_MUX::LAB_CLOCK_FED, 0}, {HIPI_MUX::CHAIN, 1, DEV_ELEMENT_NONE, 6, 2}})) {
        builder.drive(clk, h->get_input_term_by_type(DB_PORT_DATA_IN));
        TREE_WRITER t(routing());
        const int tap = t.chain(t.source(clk), {device.global_clocks[0], spine_tap(0, 0)});
        t.sink(to_lab(t, tap, 1, 0, 0), clock_in(clk_ff));
        CDB_ATOM_NODE* clk2_ff = placed_register(clk2, 3, 0, "clk2_ff");
        CDB_ATOM_NODE* clk2_ff2 = placed_register(clk2, 5, 0, "clk2_ff2");
        const int root = t.source(clk2);
        const int gclk1 = t.dev(root, device.global_clocks[1]);
        t.sink(to_lab(t, t.dev(gclk1, spine_tap(1, 0)), 3, 0, 1), clock_in(clk2_ff));
        t.sink(to_lab(t, t.dev(gclk1, spine_tap(1, 1)), 5, 0, 1), clock_in(clk2_ff2));
        t.virtual_sink(t.chain(root, {device.global_clocks[2], spine_tap(2, 0), rowclock(0, 2)}));
    }
    static CDB_ATOM_ITERM* clock_in(const CDB_ATOM_NODE* reg) { return reg->get_input_term_by_type(DB_PORT_CLK); }
    // Rowclock k of the region at (x, y), its tap-off in column x and the LAB clock at (x, y).
    int to_lab(TREE_WRITER& t, int parent, int x, int y, int k) {
        const short region = short(device.rowclock_region_at(x, y));
        return t.chain(parent, {rowclock(region, k), device.tapoff(region, x, k), lab(x, y).lab_clocks[5 - k % 6]});
    }
    short region_at(int x, int y) const { return short(device.rowclock_region_at(x, y)); }
    HIPI_CONTEXT_STATE state() { return HIPI_CONTEXT_STATE::of(impl()); }
    // The clocks the counter holds uses of in the region at (x, y).
    std::vector<const CDB_ATOM_OTERM*> counted(int x, int y) { return counter().get_global_oterms(region_at(x, y)); }
};

class HipiSignalsTest : public RowclockRouterTest {};

// Each outcome of use_signal, then unuse_signal of what it committed: the counter is
// back where it was. A use without routing record commits nothing (and the caller,
// by contract, takes nothing back).
TEST_F(HipiSignalsTest, UseThenUnuseRestoresTheCounterInEveryOutcome) {
    struct CASE {
        const char* name;
        std::function<void(SIGNAL_DESIGN&)> setup;
        const char* atom;
        bool result;
        bool commits;
    };
    const std::vector<CASE> cases = {
        {"inside the routed boxes", nullptr, "inside", true, true},
        {"outside the routed boxes", nullptr, "outside", false, true},
        {"over the region's capacity",
         [](SIGNAL_DESIGN& d) { d.counter().set_clock_region_capacity(0, d.region_at(2, 1), /*exact=*/true); },
         "inside", false, true},
        {"no routing record of the source", [](SIGNAL_DESIGN& d) { d.impl().clock_resources.erase(d.clk); }, "inside",
         false, false},
        {"no routing records at all", [](SIGNAL_DESIGN& d) { d.impl().clock_resources.clear(); }, "inside", false,
         false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SIGNAL_DESIGN d;
        LCHIP_HIPI_MANAGER& m = d.make_manager();
        if (c.setup) c.setup(d);
        CDB_ATOM_NODE* atom = std::string(c.atom) == "inside" ? d.inside : d.outside;
        const int x = atom == d.inside ? 2 : 5, y = atom == d.inside ? 1 : 0;
        const HIPI_CONTEXT_STATE before = d.state();
        EXPECT_EQ(m.can_use_signal(SIGNAL_DESIGN::clock_in(atom), x, y), c.result);
        EXPECT_TRUE(d.state() == before);  // asking changes nothing
        EXPECT_EQ(m.use_signal(SIGNAL_DESIGN::clock_in(atom)), c.result);
        if (!c.commits) {
            EXPECT_TRUE(d.state() == before);
            continue;
        }
        EXPECT_EQ(d.counted(x, y), std::vector<const CDB_ATOM_OTERM*>{d.clk});
        m.unuse_signal(SIGNAL_DESIGN::clock_in(atom));
        EXPECT_TRUE(d.state() == before);
    }
}

// A clear, data or synchronous-clear input driven by a placed hipi register counts
// against the source of the register's data input. Through any other input the
// register's own output is the source; the counter numbers no hipi register output
// (it sees through them), so such a use is the failure of a clock without id. The
// register's output has a record without boxes: can_use_signal inside clk's boxes
// tells which source was taken.
TEST_F(HipiSignalsTest, InputsDrivenByAPlacedHipiRegisterCountAgainstItsSource) {
    struct CASE {
        const char* name;
        CDB_ATOM_KIND kind;
        int port;
        bool sclear;
        bool unplaced_register;
        bool through_register;
    };
    const CASE cases[] = {
        {"clear", CDB_ATOM_KIND::LAB_FF, DB_PORT_CLEAR, false, false, true},
        {"data a of a LUT", CDB_ATOM_KIND::LUT_CELL, DB_PORT_DATA_A, false, false, true},
        {"enable acting as a synchronous clear", CDB_ATOM_KIND::LAB_FF, DB_PORT_ENABLE, true, false, true},
        {"enable", CDB_ATOM_KIND::LAB_FF, DB_PORT_ENABLE, false, false, false},
        {"clock", CDB_ATOM_KIND::LAB_FF, DB_PORT_CLK, false, false, false},
        {"clear, from an unplaced register", CDB_ATOM_KIND::LAB_FF, DB_PORT_CLEAR, false, true, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SIGNAL_DESIGN d;
        CDB_ATOM_NODE* user = d.builder.atom(c.kind, "user");
        d.builder.place(user, d.lab(1, 1).block);
        user->traits().sclear = c.sclear;
        CDB_ATOM_ITERM* input = d.builder.drive(d.builder.output(d.h), user->get_input_term_by_type(c.port), true);
        if (c.unplaced_register) d.h->set_location_index(CDB_ATOM_UNPLACED);
        LCHIP_HIPI_MANAGER& m = d.make_manager();
        ASSERT_NE(d.impl().clock_resources.find(d.builder.output(d.h)), d.impl().clock_resources.end());
        EXPECT_EQ(m.can_use_signal(input, 1, 1), c.through_register);
        if (c.through_register) {
            EXPECT_TRUE(m.use_signal(input));
            EXPECT_EQ(d.counted(1, 1), std::vector<const CDB_ATOM_OTERM*>{d.clk});
        } else {
            const HIPI_CONTEXT_STATE before = d.state();
            EXPECT_THROW(m.use_signal(input), std::bad_optional_access);
            EXPECT_TRUE(d.state() == before);
        }
    }
}

// Fault mended: a hipi register without a connected data input keeps its own output
// as the source (its data input's source was read without a check). That output has
// no clock id, so the use is the failure of a clock without id, with nothing changed.
TEST_F(HipiSignalsTest, AHipiRegisterWithoutDataInputKeepsItsOwnOutput) {
    SIGNAL_DESIGN d;
    CDB_ATOM_NODE* open = d.hipi_register("open", 6, 1);
    CDB_ATOM_NODE* user = d.builder.atom(CDB_ATOM_KIND::LAB_FF, "user");
    d.builder.place(user, d.lab(1, 1).block);
    CDB_ATOM_ITERM* clear = d.builder.drive(d.builder.output(open), user->get_input_term_by_type(DB_PORT_CLEAR), true);
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    const HIPI_CONTEXT_STATE before = d.state();
    EXPECT_FALSE(m.can_use_signal(clear, 1, 1));  // its record has no boxes
    EXPECT_THROW(m.use_signal(clear), std::bad_optional_access);
    m.unuse_signal(clear);
    EXPECT_TRUE(d.state() == before);
}

TEST_F(HipiSignalsTest, BadInputsAreRefusedAndChangeNothing) {
    SIGNAL_DESIGN d;
    CDB_ATOM_NODE* unplaced = d.placed_register(d.clk, 1, 1, "unplaced");
    unplaced->set_location_index(CDB_ATOM_UNPLACED);
    CDB_ATOM_NODE* at_site = d.placed_register(d.clk, 1, 1, "at_site");
    at_site->set_location_index(d.lab(1, 1).hipi_sites[0]);
    CDB_ATOM_ITERM* not_global = d.builder.drive(d.clk, d.inside->get_input_term_by_type(DB_PORT_DATA_IN));
    CDB_ATOM_ITERM* no_source = d.inside->get_input_term_by_type(DB_PORT_ENABLE);
    no_source->set_global(true);
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    const HIPI_CONTEXT_STATE before = d.state();
    struct CASE {
        const char* name;
        CDB_ATOM_ITERM* input;
        std::string condition;
        bool positioned;  // use and unuse read the atom's position; can_use does not
    };
    const CASE cases[] = {
        {"a non-global input", not_global, "iterm->is_global()", false},
        {"a global input without source", no_source, "oterm", false},
        {"an unplaced atom", SIGNAL_DESIGN::clock_in(unplaced), "dygr_is_placer_id(gid)", true},
        {"an atom at a hipi site", SIGNAL_DESIGN::clock_in(at_site), "dygr_is_placer_id(gid)", true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        expect_internal_error([&] { m.use_signal(c.input); }, c.condition, HIPI_PATH);
        expect_internal_error([&] { m.unuse_signal(c.input); }, c.condition, HIPI_PATH);
        if (!c.positioned) {
            expect_internal_error([&] { m.can_use_signal(c.input, 1, 1); }, c.condition, HIPI_PATH);
        } else {
            EXPECT_TRUE(m.can_use_signal(c.input, 1, 1));
        }
        EXPECT_TRUE(d.state() == before);
    }
    // A source the counter never numbered (a clock added after the manager was made).
    CDB_ATOM_OTERM* late = d.builder.global_clock("late");
    CDB_ATOM_NODE* late_ff = d.builder.atom(CDB_ATOM_KIND::LAB_FF, "late_ff");
    d.builder.place(late_ff, d.lab(2, 0).block);
    CDB_ATOM_ITERM* late_in = d.builder.clock(late, late_ff);
    d.impl().clock_resources[late].routed_region_boxes = {LCHIP_HIPI_BOX(0, 0, 7, 3)};
    const HIPI_CONTEXT_STATE with_late = d.state();
    EXPECT_THROW(m.use_signal(late_in), std::bad_optional_access);
    EXPECT_THROW(m.can_use_signal(late_in, 2, 0), std::bad_optional_access);
    m.unuse_signal(late_in);
    EXPECT_TRUE(d.state() == with_late);
}

TEST_F(HipiSignalsTest, SpineTapsOfAClocksRoutingThatCanDriveAHipiSite) {
    SIGNAL_DESIGN d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    CDB_ATOM_OTERM* unrecorded = d.builder.output(d.clk_ff);  // drives nothing
    std::vector<unsigned> sector0_taps;
    for (unsigned tap : d.impl().clock_resources.at(d.clk2).reachable_sclks)
        if (tap != d.spine_tap(1, 1)) sector0_taps.push_back(tap);
    ASSERT_EQ(sector0_taps.size(), 2u);
    const struct {
        const char* name;
        CDB_ATOM_OTERM* clock;
        unsigned hipi_gid;
        std::vector<unsigned> taps;
    } cases[] = {
        {"a site of sector 0: its taps there, in the record's order", d.clk2, d.lab(1, 0).hipi_sites[0], sector0_taps},
        {"a site of sector 1", d.clk2, d.lab(6, 2).hipi_sites[0], {d.spine_tap(1, 1)}},
        {"clk reaches sector 0 only", d.clk, d.lab(6, 2).hipi_sites[0], {}},
        {"a site beyond ten steps from any spine tap", d.clk2, d.lab(1, 0).hipi_sites[1], {}},
        {"a gid that is no hipi site", d.clk2, d.rowclock(0, 0), {}},
        {"a clock without routing record", unrecorded, d.lab(1, 0).hipi_sites[0], {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m.get_all_clock_spine_tap_res_driving_hipi(c.clock, c.hipi_gid), c.taps);
        EXPECT_EQ(m.get_clock_spine_tap_re_driving_hipi(c.clock, c.hipi_gid), c.taps.empty() ? NONE : c.taps.front());
    }
    EXPECT_EQ(d.impl().router, nullptr);
}

TEST_F(HipiSignalsTest, RoutedClockRegionOfAClock) {
    SIGNAL_DESIGN d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    EXPECT_EQ(m.get_routed_clock_region(d.clk), std::vector<LCHIP_HIPI_BOX>{LCHIP_HIPI_BOX(0, 0, 3, 3)});
    EXPECT_EQ(m.get_routed_clock_region(d.clk2), std::vector<LCHIP_HIPI_BOX>{LCHIP_HIPI_BOX(0, 0, 7, 3)});
    // A term in front of the real source is no key of the records.
    const std::vector<LCHIP_HIPI_BOX>& none = m.get_routed_clock_region(d.builder.output(d.clk_ff));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(&none, &d.impl().empty_region_boxes);
}

}  // namespace

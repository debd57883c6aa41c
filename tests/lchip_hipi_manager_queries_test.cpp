// The hipi manager's rowclock and delay queries: their answers, which of them
// create the incremental router context, and the refusals that change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "expect_internal_error.h"
#include "hipi_manager_fixture.h"

namespace {

constexpr const char* HIPI_PATH = "legality/lchip/lchip_hipi_manager";
constexpr unsigned NONE = DEV_ILLEGAL_GLOBAL_ID;

class HipiQueriesTest : public RowclockRouterTest {};

// Every query, asked of a fresh manager: only get_unused_rowclocks, find_rowclock_with_delay
// for a routed input, assign_rowclock_to_delay and unassign_delayed_rowclock make the context.
TEST_F(HipiQueriesTest, EachQueryCreatesTheContextAsItsTableSays) {
    struct CASE {
        const char* name;
        std::function<void(LCHIP_HIPI_MANAGER&, HIPI_ROWCLOCK_DESIGN&)> query;
        bool creates;
    };
    using M = LCHIP_HIPI_MANAGER;
    using D = HIPI_ROWCLOCK_DESIGN;
    const std::vector<CASE> cases = {
        {"get_num_unused_labclks", [](M& m, D&) { m.get_num_unused_labclks(1, 0); }, false},
        {"get_routed_rowclock", [](M& m, D& d) { m.get_routed_rowclock(D::in(d.a_ff)); }, false},
        {"get_routed_rowclock_delay", [](M& m, D& d) { m.get_routed_rowclock_delay(D::in(d.a_ff)); }, false},
        {"get_unused_rowclocks", [](M& m, D& d) { m.get_unused_rowclocks(d.rowclock(0, 0)); }, true},
        {"get_all_rowclocks", [](M& m, D& d) { m.get_all_rowclocks(d.rowclock(0, 0)); }, false},
        {"get_rowclock_gid_region_id", [](M& m, D& d) { m.get_rowclock_gid_region_id(d.rowclock(0, 0)); }, false},
        {"find_rowclock_with_delay, unrouted input", [](M& m, D& d) { m.find_rowclock_with_delay(D::in(d.u_ff), 0); },
         false},
        {"find_rowclock_with_delay, routed input", [](M& m, D& d) { m.find_rowclock_with_delay(D::in(d.a_ff), 0); },
         true},
        {"assign_rowclock_to_delay", [](M& m, D& d) { m.assign_rowclock_to_delay(d.rowclock(0, 4), 1); }, true},
        {"unassign_delayed_rowclock", [](M& m, D& d) { m.unassign_delayed_rowclock(d.rowclock(0, 4)); }, true},
        {"get_delay_from_rowclk_gid", [](M& m, D& d) { m.get_delay_from_rowclk_gid(d.rowclock(0, 1)); }, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        HIPI_ROWCLOCK_DESIGN d;
        LCHIP_HIPI_MANAGER& m = d.make_manager();
        c.query(m, d);
        ASSERT_EQ(d.impl().router != nullptr, c.creates);
        if (c.creates) {
            EXPECT_EQ(d.impl().router->get_modifier()->get_name(), LCHIP_MODIFIER_INCREMENTAL_HIPI_CLOCK_ROUTER);
            EXPECT_EQ(d.routing().m_open_transactions,
                      std::vector<std::string>{LCHIP_MODIFIER_INCREMENTAL_HIPI_CLOCK_ROUTER});
        } else {
            EXPECT_TRUE(d.routing().m_open_transactions.empty());
        }
    }
}

TEST_F(HipiQueriesTest, RoutedRowclocksAndDelaysOfInputs) {
    HIPI_ROWCLOCK_DESIGN d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    auto node_of_gid = [&](unsigned gid) { return device_nodes_of(d.routing()).at(gid); };
    const struct {
        const char* name;
        const CDB_ATOM_NODE* reg;
        unsigned rowclock;
        int delay;
    } cases[] = {
        {"no delay element", d.a_ff2, d.rowclock(0, 0), -1},
        {"below delay kind 2", d.a_ff, d.rowclock(0, 1), 2},
        {"below the delay stage alone", d.c_ff, d.rowclock(0, 2), 0},
        {"not routed", d.u_ff, NONE, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::pair<unsigned, int> routed = m.get_routed_rowclock(HIPI_ROWCLOCK_DESIGN::in(c.reg));
        EXPECT_EQ(routed.first, c.rowclock);
        EXPECT_EQ(routed.second, c.rowclock == NONE ? -1 : node_of_gid(c.rowclock));
        EXPECT_EQ(m.get_routed_rowclock_delay(HIPI_ROWCLOCK_DESIGN::in(c.reg)), c.delay);
    }
    expect_internal_error([&] { m.get_routed_rowclock(nullptr); }, "iterm", HIPI_PATH);
    expect_internal_error([&] { m.get_routed_rowclock_delay(nullptr); }, "iterm", HIPI_PATH);
}

// A rowclock element of the "SCLKMUX_RE" form counts as a rowclock.
TEST_F(HipiQueriesTest, RoutedRowclockOfTheSectorClockMuxForm) {
    HIPI_MANAGER_FIXTURE f(DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).rowclock_element(DEV_ELEMENT_SCLKMUX));
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    CDB_ATOM_NODE* ff = f.placed_register(clk, 1, 0, "ff");
    {
        TREE_WRITER t(f.routing());
        const int k = t.chain(t.source(clk), {f.device.global_clocks[0], f.spine_tap(0), f.rowclock(0, 5)});
        t.sink(t.chain(k, {f.device.tapoff(0, 1, 5), f.lab(1, 0).lab_clocks[0]}),
               ff->get_input_term_by_type(DB_PORT_CLK));
    }
    LCHIP_HIPI_MANAGER& m = f.make_manager();
    EXPECT_EQ(m.get_routed_rowclock(ff->get_input_term_by_type(DB_PORT_CLK)).first, f.rowclock(0, 5));
}

TEST_F(HipiQueriesTest, FreeLabClocksOfALab) {
    HIPI_ROWCLOCK_DESIGN d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    LCHIP_HIPI_MANAGER::IMPL& impl = d.impl();
    const LCHIP_HIPI_SIGNAL a{d.a, false}, b{d.b, false};
    impl.labclk_resources(1, 0).place(a, NONE, impl);
    impl.labclk_resources(2, 0).place(a, NONE, impl);
    impl.labclk_resources(2, 0).place(b, NONE, impl);
    // A preserved signal on both LAB clocks of (3, 0).
    LCHIP_HIPI_LABCLK_RESOURCE& both = impl.labclk_resources(3, 0);
    both.assign_labclk(a, NONE, both.clka_gid, /*skip_slot=*/true, impl);
    both.assign_labclk(a, NONE, both.clkb_gid, /*skip_slot=*/true, impl);
    ASSERT_EQ(both.same_signal_on_both, 1u);
    const struct {
        int x, y, free;
    } cases[] = {{0, 0, 2}, {1, 0, 1}, {2, 0, 0}, {3, 0, 0}, {-1, 0, 0}, {8, 0, 0}, {0, -1, 0}, {0, 4, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(m.get_num_unused_labclks(c.x, c.y), c.free) << "(" << c.x << ", " << c.y << ")";
    impl.labclk_resources = ZTL_2D_ARRAY<LCHIP_HIPI_LABCLK_RESOURCE>();  // a family without a LAB grid
    EXPECT_EQ(m.get_num_unused_labclks(0, 0), 0);
}

// The free list is the context's, so a rowclock the context routes leaves it; the
// list of all rowclocks is the manager's own lookup and keeps it.
TEST_F(HipiQueriesTest, UnusedAndAllRowclocksOfARegion) {
    HIPI_ROWCLOCK_DESIGN d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    const std::vector<unsigned> all(d.device.rowclock_regions[0].routing_gids);
    EXPECT_EQ(m.get_all_rowclocks(d.rowclock(0, 3)), all);
    EXPECT_EQ(m.get_unused_rowclocks(d.rowclock(0, 3)), (std::vector<unsigned>{d.rowclock(0, 4), d.rowclock(0, 5)}));
    // u_ff at (0, 1) through rowclock 4, routed through the context.
    d.impl().router->route_iterms_through_gids(
        {HIPI_ROWCLOCK_DESIGN::in(d.u_ff)},
        {int(d.spine_tap(0)), int(d.rowclock(0, 4)), int(d.lab(0, 1).lab_clocks[1])});
    ASSERT_NE(d.impl().router->find_re_id(d.rowclock(0, 4)), -1);
    EXPECT_EQ(m.get_unused_rowclocks(d.rowclock(0, 0)), std::vector<unsigned>{d.rowclock(0, 5)});
    EXPECT_EQ(m.get_all_rowclocks(d.rowclock(0, 0)), all);
    EXPECT_EQ(m.get_routed_rowclock(HIPI_ROWCLOCK_DESIGN::in(d.u_ff)).first, d.rowclock(0, 4));
    // Any gid of the region answers for it; the other regions have their own lists.
    EXPECT_EQ(m.get_all_rowclocks(d.lab(1, 1).lab_clocks[0]), all);
    EXPECT_EQ(m.get_unused_rowclocks(d.rowclock(1, 0)), d.device.rowclock_regions[1].routing_gids);
    EXPECT_EQ(m.get_rowclock_gid_region_id(d.rowclock(2, 3)), 2);
    EXPECT_EQ(m.get_rowclock_gid_region_id(DYGR_GID_BIT | 0x7ffffff0u), -1);  // in no region: no error
}

TEST_F(HipiQueriesTest, BadGidsAreRefusedWithoutMakingTheContext) {
    HIPI_ROWCLOCK_DESIGN d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    const unsigned nowhere = DYGR_GID_BIT | 0x7ffffff0u;
    const struct {
        const char* name;
        std::function<void()> call;
        std::string condition;
    } cases[] = {
        {"unused, none", [&] { m.get_unused_rowclocks(NONE); }, "rowclock_gid != DEV_ILLEGAL_GLOBAL_ID"},
        {"unused, in no region", [&] { m.get_unused_rowclocks(nowhere); },
         "Invalid rowclock_gid " + std::to_string(nowhere)},
        {"all, none", [&] { m.get_all_rowclocks(NONE); }, "rowclock_gid != DEV_ILLEGAL_GLOBAL_ID"},
        {"all, in no region", [&] { m.get_all_rowclocks(nowhere); }, "Invalid rowclock_gid " + std::to_string(nowhere)},
        {"region id, none", [&] { m.get_rowclock_gid_region_id(NONE); }, "rowclock_gid != DEV_ILLEGAL_GLOBAL_ID"},
    };
    const HIPI_CONTEXT_STATE before = HIPI_CONTEXT_STATE::of(d.impl());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_internal_error(c.call, c.condition, HIPI_PATH);
        EXPECT_TRUE(HIPI_CONTEXT_STATE::of(d.impl()) == before);
    }
}

// The first routed rowclock of the input's region, in region order, whose booked
// delay is the one asked for and whose first input leaf belongs to the input's source.
TEST_F(HipiQueriesTest, RowclockWithADelayCarryingTheInputsSource) {
    HIPI_ROWCLOCK_DESIGN d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    using D = HIPI_ROWCLOCK_DESIGN;
    const struct {
        const char* name;
        const CDB_ATOM_NODE* reg;
        int delay;
        unsigned expected;
    } cases[] = {
        {"a, delay 0: rowclock 0", d.a_ff, 0, d.rowclock(0, 0)},
        {"a from rowclock 0, delay 2: rowclock 1", d.a_ff2, 2, d.rowclock(0, 1)},
        {"a, delay 1: none", d.a_ff, 1, NONE},
        {"b, delay 0: rowclock 3 (rowclock 0 carries a)", d.b_ff, 0, d.rowclock(0, 3)},
        {"b, delay 2: none (rowclock 1 carries a)", d.b_ff, 2, NONE},
        {"c, delay 0: rowclock 2, its delay stage gives 0", d.c_ff, 0, d.rowclock(0, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m.find_rowclock_with_delay(D::in(c.reg), c.delay), c.expected);
    }
    // Rowclock 3 also reaches u_ff of a, but its first input leaf is b's; rowclock 5
    // carries only a virtual sink: neither carries a.
    {
        TREE_WRITER t(d.routing());
        const int rowclock3 = device_nodes_of(d.routing()).at(d.rowclock(0, 3));
        t.sink(t.chain(rowclock3, {d.device.tapoff(0, 0, 3), d.lab(0, 1).lab_clocks[2]}), D::in(d.u_ff));
        t.virtual_sink(t.dev(d.a_tap, d.rowclock(0, 5)));
    }
    d.impl().router.reset();  // the next context sees the new routing
    m.get_unused_rowclocks(d.rowclock(0, 0));
    // A delay of 3 set on rowclock 0 (as a rowclock move records it) takes it out of delay 0.
    d.impl().rowclock_delays[d.rowclock(0, 0)] = 3;
    EXPECT_EQ(m.find_rowclock_with_delay(D::in(d.a_ff), 3), d.rowclock(0, 0));
    EXPECT_EQ(m.find_rowclock_with_delay(D::in(d.a_ff), 0), NONE);
    EXPECT_EQ(m.find_rowclock_with_delay(D::in(d.u_ff), 0), NONE);
    EXPECT_EQ(m.find_rowclock_with_delay(D::in(d.b_ff), 0), d.rowclock(0, 3));
    expect_internal_error([&] { m.find_rowclock_with_delay(nullptr, 0); }, "iterm", HIPI_PATH);
}

TEST_F(HipiQueriesTest, DelayBookingsOnFreeRowclocks) {
    HIPI_ROWCLOCK_DESIGN d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    const unsigned free = d.rowclock(0, 4);
    EXPECT_EQ(m.get_delay_from_rowclk_gid(free), 0);
    EXPECT_EQ(m.assign_rowclock_to_delay(free, 2), 0);
    EXPECT_EQ(m.assign_rowclock_to_delay(free, 3), 2);
    EXPECT_EQ(m.get_delay_from_rowclk_gid(free), 3);
    EXPECT_EQ(m.unassign_delayed_rowclock(free), 3);
    EXPECT_EQ(m.get_delay_from_rowclk_gid(free), 0);
    EXPECT_EQ(m.unassign_delayed_rowclock(free), 0);
    // The routing's delay of rowclock 1 was read when the context was made.
    EXPECT_EQ(m.get_delay_from_rowclk_gid(d.rowclock(0, 1)), 2);

    m.assign_rowclock_to_delay(d.rowclock(0, 5), 1);
    const HIPI_CONTEXT_STATE before = HIPI_CONTEXT_STATE::of(d.impl());
    for (unsigned routed : {d.rowclock(0, 0), d.rowclock(0, 1)}) {
        expect_internal_error([&] { m.assign_rowclock_to_delay(routed, 1); }, "Rowclock must not be used", HIPI_PATH);
        expect_internal_error([&] { m.unassign_delayed_rowclock(routed); }, "Rowclock must not be used", HIPI_PATH);
        EXPECT_TRUE(HIPI_CONTEXT_STATE::of(d.impl()) == before);
    }
}

}  // namespace

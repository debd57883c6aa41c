// The hipi manager's incremental router context: one transaction from the first
// operation that needs it to the manager's end, the clock records and rowclock
// delays it reloads from the routing, and a refused creation that changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "expect_internal_error.h"
#include "hipi_manager_fixture.h"

namespace {

using D = HIPI_ROWCLOCK_DESIGN;

class HipiIncrementalRouterTest : public RowclockRouterTest {};

std::map<unsigned, int> delays_of(const LCHIP_HIPI_MANAGER::IMPL& impl) {
    return std::map<unsigned, int>(impl.rowclock_delays.begin(), impl.rowclock_delays.end());
}

// Two operations share one context and one transaction; the second sees what was
// routed through the context after the first. The manager's end ends the transaction.
TEST_F(HipiIncrementalRouterTest, OperationsShareOneContextUntilTheManagerEnds) {
    D d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    EXPECT_EQ(d.impl().router, nullptr);
    m.get_unused_rowclocks(d.rowclock(0, 0));
    LCHIP_ROWCLK_ROUTER* context = d.impl().router.get();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->get_modifier()->get_name(), LCHIP_MODIFIER_INCREMENTAL_HIPI_CLOCK_ROUTER);
    // The incremental gid map: the clock trees' gids.
    EXPECT_NE(context->find_re_id(d.rowclock(0, 1)), -1);
    EXPECT_NE(context->find_re_id(d.delay_element(1, 2)), -1);

    context->route_iterms_through_gids({D::in(d.u_ff)},
                                       {int(d.spine_tap(0)), int(d.rowclock(0, 4)), int(d.lab(0, 1).lab_clocks[1])});
    expect_internal_error([&] { m.assign_rowclock_to_delay(d.rowclock(0, 4), 1); }, "Rowclock must not be used",
                          "legality/lchip/lchip_hipi_manager");
    EXPECT_EQ(m.assign_rowclock_to_delay(d.rowclock(0, 5), 1), 0);
    EXPECT_EQ(d.impl().router.get(), context);
    EXPECT_EQ(d.routing().m_open_transactions, std::vector<std::string>{LCHIP_MODIFIER_INCREMENTAL_HIPI_CLOCK_ROUTER});

    const std::size_t ended = d.routing().m_ended_transactions.size();
    d.manager.reset();
    ASSERT_EQ(d.routing().m_ended_transactions.size(), ended + 1);
    EXPECT_EQ(d.routing().m_ended_transactions.back().name, LCHIP_MODIFIER_INCREMENTAL_HIPI_CLOCK_ROUTER);
    EXPECT_GT(d.routing().m_ended_transactions.back().edits, 0);  // the route above
    EXPECT_TRUE(d.routing().m_open_transactions.empty());
}

// The clock records are rebuilt from the routing (a record the routing no longer
// supports goes); the rowclocks take their context's owners.
TEST_F(HipiIncrementalRouterTest, CreationRebuildsTheClockRecordsFromTheRouting) {
    D d;
    d.make_manager();
    LCHIP_HIPI_MANAGER::IMPL& impl = d.impl();
    const HIPI_CONTEXT_STATE loaded = HIPI_CONTEXT_STATE::of(impl);
    impl.clock_resources[d.b].reachable_sclks = {d.spine_tap(3)};
    impl.clock_resources[d.b].routed_region_boxes.clear();
    CDB_ATOM_OTERM* stranger = d.builder.output(d.builder.atom(CDB_ATOM_KIND::LAB_FF, "stranger"));
    impl.clock_resources[stranger];
    lchip_hipi_create_incremental_router(impl);
    EXPECT_EQ(HIPI_CONTEXT_STATE::of(impl).records, loaded.records);
    const LCHIP_HIPI_CLOCK_RESOURCE& a = impl.clock_resources.at(d.a);
    EXPECT_EQ(a.reachable_sclks, std::vector<unsigned>{d.spine_tap(0)});
    EXPECT_EQ(impl.router->get_rowclock_owners().at(d.rowclock(0, 0)), d.a);
    EXPECT_EQ(impl.router->get_rowclock_owners().at(d.rowclock(0, 3)), d.b);
}

// Fault mended: creation used to add the routing's delays to the table without
// replacing entries, so a rowclock whose delay the routing changed kept its old one.
// Now the delay the routing gives a rowclock it uses replaces the entry (none for
// delay 0), and only entries of rowclocks it does not use stay (bookings).
TEST_F(HipiIncrementalRouterTest, CreationReplacesTheDelaysOfTheRowclocksTheRoutingUses) {
    D d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    LCHIP_HIPI_MANAGER::IMPL& impl = d.impl();
    impl.rowclock_delays[d.rowclock(0, 0)] = 1;  // routed, no delay element
    impl.rowclock_delays[d.rowclock(0, 1)] = 3;  // routed through delay kind 2
    impl.rowclock_delays[d.rowclock(0, 2)] = 1;  // routed through its delay stage only
    impl.rowclock_delays[d.rowclock(0, 5)] = 2;  // free: a booking
    lchip_hipi_create_incremental_router(impl);
    EXPECT_EQ(delays_of(impl), (std::map<unsigned, int>{{d.rowclock(0, 1), 2}, {d.rowclock(0, 5), 2}}));

    // After a full pass (which drops the context) c's new input runs through delay
    // kind 3 of rowclock 2, and a's rowclock-1 input is rerouted through kind 1.
    impl.router.reset();
    CDB_ATOM_NODE* c_ff2 = d.placed_register(d.c, 1, 1, "c_ff2");
    {
        TREE_WRITER t(d.routing());
        t.modifier.erase(D::in(d.a_ff));  // and rowclock 1's branch, which only it used
        t.sink(d.to_lab(t, d.a_tap, {d.rowclock(0, 1), d.stage(1), d.delay_element(1, 1)}, 1, 1), D::in(d.a_ff));
        const int stage2 = device_nodes_of(d.routing()).at(d.stage(2));
        t.sink(t.chain(stage2, {d.delay_element(2, 3), d.device.tapoff(0, 1, 2), d.lab(1, 1).lab_clocks[3]}),
               D::in(c_ff2));
    }
    EXPECT_EQ(m.get_routed_rowclock_delay(D::in(d.a_ff)), 1);
    m.get_unused_rowclocks(d.rowclock(0, 0));
    ASSERT_NE(impl.router, nullptr);
    EXPECT_EQ(delays_of(impl),
              (std::map<unsigned, int>{{d.rowclock(0, 1), 1}, {d.rowclock(0, 2), 3}, {d.rowclock(0, 5), 2}}));
    EXPECT_EQ(m.find_rowclock_with_delay(D::in(c_ff2), 3), d.rowclock(0, 2));
}

// The routing of a clock written after the first context is in the records of the next.
TEST_F(HipiIncrementalRouterTest, ANewContextReadsTheRoutingAsItThenStands) {
    D d;
    CDB_ATOM_OTERM* late = d.builder.global_clock("late");
    CDB_ATOM_NODE* late_ff = d.placed_register(late, 5, 0, "late_ff");
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    m.get_unused_rowclocks(d.rowclock(1, 0));
    EXPECT_TRUE(d.impl().clock_resources.at(late).reachable_sclks.empty());
    const short region = short(d.device.rowclock_region_at(5, 0));
    {
        TREE_WRITER t(d.routing());
        const int tap = t.chain(t.source(late), {d.device.global_clocks[3], d.spine_tap(3), d.rowclock(region, 0)});
        t.sink(t.chain(tap, {d.device.tapoff(region, 5, 0), d.lab(5, 0).lab_clocks[5]}), D::in(late_ff));
    }
    d.impl().router.reset();
    const std::vector<unsigned> free = m.get_unused_rowclocks(d.rowclock(region, 0));
    const LCHIP_HIPI_CLOCK_RESOURCE& record = d.impl().clock_resources.at(late);
    EXPECT_EQ(record.reachable_sclks, std::vector<unsigned>{d.spine_tap(3)});
    EXPECT_EQ(as_map(record.rowclock_per_region), (std::map<short, int>{{region, int(d.rowclock(region, 0))}}));
    EXPECT_EQ(std::count(free.begin(), free.end(), d.rowclock(region, 0)), 0);
}

// A load that fails (here the flow design has lost its chip entry) leaves the manager
// without context and its tables as they were.
TEST_F(HipiIncrementalRouterTest, ARefusedCreationChangesNothing) {
    D d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    LCHIP_HIPI_MANAGER::IMPL& impl = d.impl();
    impl.rowclock_delays[d.rowclock(0, 0)] = 1;
    const HIPI_CONTEXT_STATE before = HIPI_CONTEXT_STATE::of(impl);
    ZHD_ROOT::get().get_design("")->set_chip_db_entry(nullptr);
    expect_internal_error([&] { m.get_unused_rowclocks(d.rowclock(0, 0)); }, "flow_entry",
                          "legality/lchip/lchip_hipi_manager");
    EXPECT_TRUE(HIPI_CONTEXT_STATE::of(impl) == before);
    EXPECT_EQ(impl.router, nullptr);
    EXPECT_TRUE(d.routing().m_open_transactions.empty());

    ZHD_ROOT::get().get_design("")->set_chip_db_entry(d.chip.get());
    impl.chip_db_entry = nullptr;  // a manager built from a netlist alone has no routing to route in
    expect_internal_error([&] { m.assign_rowclock_to_delay(d.rowclock(0, 5), 1); },
                          "impl.chip_db_entry && impl.place_info && impl.route_info",
                          "legality/lchip/lchip_hipi_manager");
    impl.chip_db_entry = d.chip.get();
    EXPECT_TRUE(HIPI_CONTEXT_STATE::of(impl) == before);
}

}  // namespace

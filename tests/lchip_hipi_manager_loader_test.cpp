// The hipi manager's routed clock-region loader: rowclock and delay of routed
// inputs, the rowclock delay table, the netlist predicates, region boxes, and
// the load of clock records, pair records and the hidden-atom gid sets.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "expect_internal_error.h"
#include "lchip_hipi_manager_impl.h"
#include "route_graph_edges.h"
#include "rowclock_router_fixture.h"

namespace {

constexpr const char* HIPI_PATH = "legality/lchip/lchip_hipi_manager";
constexpr unsigned NONE = DEV_ILLEGAL_GLOBAL_ID;

class HipiLoaderTest : public RowclockRouterTest {};

// ---------------------------------------------------------------- rowclock and delay

// Family 29, six rowclocks per region; rowclock 1 has a delay stage (node type 18)
// whose fanouts delay by 1, 2 and 3 (node types 22, 23, 24).
DEVICE_BUILDER delayed_device() {
    return DEVICE_BUILDER(4, 2)
        .family(DEV_FAMILY_KW29)
        .rowclocks_per_region(6)
        .delayed_rowclocks({1})
        .rowclock_delay_kinds();
}

TEST_F(HipiLoaderTest, RoutedRowclockAndDelayAreTheNearestAboveTheInput) {
    ROUTER_FIXTURE f(delayed_device());
    const DEVICE_DESCRIPTION::REGION& region = f.device.rowclock_regions[0];
    const unsigned rowclock1 = region.routing_gids[1], stage = region.delay_stages[1];
    std::vector<unsigned> delays{stage};  // by delay: the stage, then its fanouts 3243, 3244, 3245
    for (DEV_ELEMENT_ENUM kind : {DEV_ELEMENT_ROWCLK_DELAY_1, DEV_ELEMENT_ROWCLK_DELAY_2, DEV_ELEMENT_ROWCLK_DELAY_3})
        for (unsigned gid : fanout_gids(f.device.route_info, stage))
            if (f.device.route_info->get_dygr_route_element(gid)->get_element_enum() == kind) delays.push_back(gid);
    ASSERT_EQ(delays.size(), 4u);
    const unsigned tapoff1 = f.device.tapoff(0, 1, 1), tapoff0 = f.device.tapoff(0, 1, 0);
    const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");

    struct CASE {
        const char* name;
        std::vector<unsigned> chain;  // below the spine tap, down to the port the register's clock hangs under
        unsigned rowclock;
        int delay;
    };
    const std::vector<CASE> cases = {
        {"delay kind 1 below a delayed rowclock",
         {rowclock1, stage, delays[1], tapoff1, lab.lab_clocks[4], lab.rowclk_bufs[4]},
         rowclock1,
         1},
        {"delay kind 3", {rowclock1, stage, delays[3], tapoff1, lab.lab_clocks[4], lab.rowclk_bufs[4]}, rowclock1, 3},
        {"the delay stage itself: delay 0",
         {rowclock1, stage, tapoff1, lab.lab_clocks[4], lab.rowclk_bufs[4]},
         rowclock1,
         0},
        {"a rowclock without delay elements",
         {region.routing_gids[0], tapoff0, lab.lab_clocks[5], lab.rowclk_bufs[5]},
         region.routing_gids[0],
         -1},
        {"no rowclock above the input", {lab.lab_clocks[5], lab.rowclk_bufs[5]}, NONE, -1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        CDB_ATOM_NODE* ff = f.placed_register(clk, 1, 0, "ff" + std::to_string(i));
        const CDB_ATOM_ITERM* input = ff->get_input_term_by_type(DB_PORT_CLK);
        {
            TREE_WRITER t(f.routing());
            int n = t.dev(t.source(clk), f.spine_tap(0));
            for (unsigned gid : cases[i].chain) n = t.dev(n, gid);
            t.sink(n, input);
        }
        EXPECT_EQ(lchip_hipi_get_routed_rowclock_and_delay(input, f.routing(), f.device.route_info),
                  std::make_pair(cases[i].rowclock, cases[i].delay));
        TREE_WRITER(f.routing()).modifier.erase(input);
    }
    const CDB_ATOM_NODE* unrouted = f.placed_register(clk, 2, 0, "unrouted");
    EXPECT_EQ(lchip_hipi_get_routed_rowclock_and_delay(unrouted->get_input_term_by_type(DB_PORT_CLK), f.routing(),
                                                       f.device.route_info),
              std::make_pair(NONE, -1));

    DMGR_UTILITY::reset();  // no device, no clock block database
    expect_internal_error(
        [&] { lchip_hipi_get_routed_rowclock_and_delay(unrouted->get_iterm(0), f.routing(), f.device.route_info); },
        "clk_db", HIPI_PATH);
}

}  // namespace

// The rowclock routing pass, unrouting, and the sector-level clock gates.
#include <gtest/gtest.h>

#include "clock_routing_builder.h"
#include "lchip_rowclock_routing.h"
#include "rowclock_router_fixture.h"

namespace {

class RowclockPass : public RowclockRouterTest {};

TEST_F(RowclockPass, Smoke) {
    ROUTER_FIXTURE f;
    CDB_ATOM_OTERM* a = f.builder.global_clock("a");
    CDB_ATOM_OTERM* b = f.builder.global_clock("b");
    f.placed_register(a, 1, 0, "a0");
    f.placed_register(a, 5, 3, "a1");
    f.placed_register(b, 1, 0, "b0");
    f.placed_register(b, 2, 1, "b1");
    route_clocks_to_spine_taps(f.routing(), f.device, {a, b});
    EXPECT_TRUE(lchip_route_rowclocks(f.chip.get(), true));
    f.routing().debug_dump(std::cout);
    EXPECT_EQ(f.routing().check_invariants(), "");
}

}  // namespace

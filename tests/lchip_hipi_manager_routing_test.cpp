// The hipi manager's full clock routing pass.
#include <gtest/gtest.h>

#include "hipi_design_fixture.h"
#include "hipi_manager_state.h"
#include "hipi_pass_state.h"
#include "hipi_routing_properties.h"
#include "rowclock_router_fixture.h"

namespace {

class HipiRoutingTest : public RowclockRouterTest {};

TEST_F(HipiRoutingTest, RandomDesignsAreSoundBeforeThePass) {
    for (DEV_FAMILY_ENUM family : {DEV_FAMILY_KW28, DEV_FAMILY_KW29, DEV_FAMILY_VESKAR}) {
        reset_router_host_state();
        HIPI_DESIGN d({.family = family, .preserved_partition = true, .seed = 3});
        expect_sound_routing_record(d.chip->get_routing(), d.device.route_info);
        expect_rowclocks_carry_one_source(d.chip->get_routing(), d.device.route_info);
        d.place_registers([](unsigned, CDB_ATOM_OTERM*, bool) { return true; });
        EXPECT_GT(d.placed_registers().size(), 10u);
        expect_sound_routing_record(d.chip->get_routing(), d.device.route_info);
    }
}

}  // namespace

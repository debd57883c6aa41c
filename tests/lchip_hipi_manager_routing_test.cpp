// The hipi manager's full clock routing pass: properties of the routing it writes on
// random designs, a second pass on the same placement, the edge cases of the pass,
// refusals that change nothing and the life of the incremental context around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cfg.h"
#include "hipi_design_fixture.h"
#include "hipi_manager_state.h"
#include "hipi_pass_state.h"
#include "hipi_routing_properties.h"
#include "lchip_rowclock_router_path.h"
#include "rowclock_router_fixture.h"

namespace {

void reset_hipi_process_state() {
    lchip_hipi_reset_hidden_gids();
    lchip_hipi_reset_placement_switches_for_tests();
    lchip_crc_reset_edge_lab_cache();
    lchip_rowclock_router_reset_process_state_for_tests();
}

class HipiRoutingTest : public RowclockRouterTest {
protected:
    void SetUp() override {
        RowclockRouterTest::SetUp();
        reset_hipi_process_state();
    }
    void TearDown() override {
        reset_hipi_process_state();
        PLACE_DB::reset();
        RowclockRouterTest::TearDown();
    }
};

// The manager of a design, set up as the placer finds it before placing hipi
// registers: clock records loaded from the routing, the LAB records with the LAB
// clocks existing flip-flops are routed on.
std::unique_ptr<LCHIP_HIPI_MANAGER> set_up_manager(HIPI_DESIGN& d, bool cross_sector = false) {
    auto manager = std::make_unique<LCHIP_HIPI_MANAGER>(d.chip.get());
    LCHIP_HIPI_MANAGER::IMPL& impl = LCHIP_HIPI_MANAGER_ACCESS::impl(*manager);
    impl.allow_cross_sector_gate_retiming = cross_sector;
    impl.clock_regions.load_clock_region_mapping_from_dygr(impl.place_info, impl.route_info, DYGR_CLOCK_REGION_SECTOR,
                                                           d.device.family);
    {
        LCHIP_ROWCLK_ROUTER initialization;
        initialization.initialize(d.chip.get(), LCHIP_MODIFIER_HIPI_INITIALIZATION, /*incremental=*/false);
        lchip_hipi_load_routed_clock_regions(impl.place_info, impl.route_info, d.chip.get(), impl.clock_resources,
                                             initialization, impl.clock_regions,
                                             impl.has_pr_partition || impl.has_unmodifiable_partition,
                                             impl.allow_cross_sector_gate_retiming, impl.pmux_pair_resources,
                                             impl.pmux_pair_index);
    }
    if (d.device.family == DEV_FAMILY_VESKAR) return manager;
    lchip_hipi_build_lab_grid(impl);
    const CDB_RE_ROUTING& routing = d.chip->get_routing();
    for (const CDB_ATOM_NODE* ff : d.lab_flip_flops) {
        const CDB_ATOM_ITERM* clock = HIPI_DESIGN::clock_input(ff);
        const int parent = routing.get_parent(routing.get_iterm_node(clock));
        const DYGR_PLACE_BLOCK* block = d.device.place_info->get_place_block(ff->get_location_index());
        LCHIP_HIPI_LABCLK_RESOURCE& lab = impl.labclk_resources(block->get_x(), block->get_y());
        lab.assign_labclk({clock->get_source(CDB_TRAVERSE_LEAVES), clock->is_inverted()}, ff->get_location_index(),
                          routing.get_entry(parent), /*skip_slot=*/false, impl);
    }
    return manager;
}

// Places the design's registers where the manager finds them legal.
void place_legally(HIPI_DESIGN& d, LCHIP_HIPI_MANAGER& manager) {
    d.place_registers([&](unsigned location, CDB_ATOM_OTERM* clock, bool inverted) {
        if (!manager.can_place(location, clock, inverted, /*strict=*/true).first) return false;
        return manager.place(location, clock, inverted, /*strict=*/true);
    });
}

LCHIP_HIPI_MANAGER::IMPL& impl_of(LCHIP_HIPI_MANAGER& manager) { return LCHIP_HIPI_MANAGER_ACCESS::impl(manager); }

// ---------------------------------------------------------------- random designs

struct RANDOM_CASE {
    DEV_FAMILY_ENUM family;
    bool preserved_partition;
    bool cross_sector = false;  // gate clocks anywhere, rewired by the pass
};

// The gids from the root down to the term's first routing node.
std::vector<unsigned> gids_above(const CDB_RE_ROUTING& routing, const CDB_ATOM_ITERM* iterm) {
    std::vector<unsigned> gids;
    for (int n = routing.get_iterm_node(iterm); n != -1; n = routing.get_parent(n))
        if (CDB_RE_ROUTING::is_routing_element(routing.get_entry(n)))
            gids.insert(gids.begin(), static_cast<unsigned>(routing.get_entry(n)));
    return gids;
}

class HipiRoutingRandomTest : public HipiRoutingTest, public ::testing::WithParamInterface<RANDOM_CASE> {};

// After the pass on a random design every placed register's clock input is routed
// from its own clock's source, the record is sound, no rowclock carries two sources
// and clocks the pass has no reason to touch keep their routing. A second pass on
// the same placement writes the same routing (as trees) and leaves every table as it
// was; with a preserved partition, registers made unmodifiable then keep their routing
// through a third pass, which again writes the same trees. Taking every placement back
// afterwards empties the placement usage lists. With cross-sector retiming, each
// register clocked by a gate ends up clocked by the gate of its own sector.
TEST_P(HipiRoutingRandomTest, PropertiesAfterThePassAndASecondPass) {
    const RANDOM_CASE& param = GetParam();
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        reset_router_host_state();
        reset_hipi_process_state();
        if (param.cross_sector) CFG_STORE::instance().set("lchip_allow_cross_sector_gate_retiming", "on");
        HIPI_DESIGN d({.family = param.family,
                       .width = 8,
                       .height = 8,
                       .registers = 120,
                       .preserved_partition = param.preserved_partition,
                       .gates_cross_sectors = param.cross_sector,
                       .seed = seed});
        std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_manager(d, param.cross_sector);
        place_legally(d, *manager);
        ASSERT_GT(d.placed_registers().size(), 20u);
        const CDB_RE_ROUTING& routing = d.chip->get_routing();
        const ROUTING_TREES before = ROUTING_TREES::of(routing, d.device.route_info);

        manager->commit_clock_routing();
        EXPECT_EQ(routing.m_ended_transactions.back().name, LCHIP_MODIFIER_HIPI_CLOCK_ROUTER);
        expect_sound_routing_record(routing, d.device.route_info);
        expect_clock_inputs_routed_from_their_sources(routing, d.placed_registers());
        expect_rowclocks_carry_one_source(routing, d.device.route_info);
        const std::vector<const CDB_ATOM_OTERM*> alone = d.clocks_the_pass_leaves_alone();
        const ROUTING_TREES first = ROUTING_TREES::of(routing, d.device.route_info);
        EXPECT_TRUE(first.only(alone) == before.only(alone)) << describe_difference(first.only(alone), before.only(alone));

        const HIPI_MANAGER_STATE after_first = HIPI_MANAGER_STATE::of(impl_of(*manager));
        manager->commit_clock_routing();
        const ROUTING_TREES second = ROUTING_TREES::of(routing, d.device.route_info);
        EXPECT_TRUE(second == first) << describe_difference(second, first);
        expect_sound_routing_record(routing, d.device.route_info);
        const HIPI_MANAGER_STATE after_second = HIPI_MANAGER_STATE::of(impl_of(*manager));
        EXPECT_TRUE(after_second == after_first) << after_second.describe_difference(after_first);
        if (param.cross_sector)
            for (const CDB_ATOM_NODE* reg : d.placed_registers()) {
                const CDB_ATOM_OTERM* source = HIPI_DESIGN::clock_input(reg)->get_source(CDB_TRAVERSE_LEAVES);
                const auto gate = std::find_if(d.gates.begin(), d.gates.end(),
                                               [&](CDB_ATOM_NODE* g) { return d.builder.output(g) == source; });
                if (gate == d.gates.end()) continue;
                const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(d.device.place_info, reg->get_location_index());
                EXPECT_EQ(*gate, d.gates[std::size_t(d.device.sector_at(block->get_x(), block->get_y()))])
                    << reg->get_name();
            }

        if (param.preserved_partition) {
            std::map<const CDB_ATOM_NODE*, std::pair<int, std::vector<unsigned>>> kept;
            for (const CDB_ATOM_NODE* reg : d.preserve_registers(0.3)) {
                const CDB_ATOM_ITERM* clock = HIPI_DESIGN::clock_input(reg);
                kept[reg] = {routing.get_iterm_node(clock), gids_above(routing, clock)};
            }
            manager->commit_clock_routing();
            for (const auto& [reg, path] : kept) {
                const CDB_ATOM_ITERM* clock = HIPI_DESIGN::clock_input(reg);
                EXPECT_EQ(routing.get_iterm_node(clock), path.first) << reg->get_name();
                EXPECT_EQ(gids_above(routing, clock), path.second) << reg->get_name();
            }
            const ROUTING_TREES third = ROUTING_TREES::of(routing, d.device.route_info);
            EXPECT_TRUE(third == first) << describe_difference(third, first);

            expect_sound_routing_record(routing, d.device.route_info);
            expect_clock_inputs_routed_from_their_sources(routing, d.placed_registers());
        }

        manager->unplace_all();
        EXPECT_TRUE(hipi_placement_usage_lists_empty(impl_of(*manager)));
    }
}

INSTANTIATE_TEST_SUITE_P(Families, HipiRoutingRandomTest,
                         ::testing::Values(RANDOM_CASE{DEV_FAMILY_KW28, false}, RANDOM_CASE{DEV_FAMILY_KW29, false},
                                           RANDOM_CASE{DEV_FAMILY_VESKAR, false}, RANDOM_CASE{DEV_FAMILY_KW28, true},
                                           RANDOM_CASE{DEV_FAMILY_KW29, true}, RANDOM_CASE{DEV_FAMILY_VESKAR, true},
                                           RANDOM_CASE{DEV_FAMILY_KW28, false, true},
                                           RANDOM_CASE{DEV_FAMILY_VESKAR, true, true}),
                         [](const auto& info) {
                             return "family" + std::to_string(int(info.param.family)) +
                                    (info.param.preserved_partition ? "_preserved" : "") +
                                    (info.param.cross_sector ? "_cross_sector" : "");
                         });

}  // namespace

#pragma once
// A hipi manager for the random hipi designs of hipi_design_fixture.h, set up as the
// placer finds it before it places hipi registers (clock records loaded from the
// routing through an initialization context, the LAB records with the LAB clocks the
// design's flip-flops are routed on), the legal placement of the design's registers,
// and the test fixture that resets the process-wide state the hipi routing keeps
// around each test. Header-only.
#include <gtest/gtest.h>

#include <memory>

#include "hipi_design_fixture.h"
#include "hipi_test_support.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_rowclock_router_path.h"
#include "place_db.h"
#include "rowclock_router_fixture.h"

class HipiDesignTest : public HipiPlaceDbTest {
protected:
    void SetUp() override {
        HipiPlaceDbTest::SetUp();
        reset_hipi_process_state();
    }
    void TearDown() override {
        reset_hipi_process_state();
        HipiPlaceDbTest::TearDown();
    }
};

inline std::unique_ptr<LCHIP_HIPI_MANAGER> set_up_hipi_manager(HIPI_DESIGN& d, bool cross_sector = false) {
    auto manager = std::make_unique<LCHIP_HIPI_MANAGER>(d.chip.get());
    LCHIP_HIPI_MANAGER::IMPL& impl = LCHIP_HIPI_MANAGER_ACCESS::impl(*manager);
    impl.allow_cross_sector_gate_retiming = cross_sector;
    impl.clock_regions.load_clock_region_mapping_from_dygr(impl.place_info, impl.route_info, DYGR_CLOCK_REGION_SECTOR,
                                                           d.device.family);
    {
        LCHIP_ROWCLK_ROUTER initialization;
        initialization.initialize(d.chip.get(), LCHIP_MODIFIER_HIPI_INITIALIZATION, /*incremental=*/false);
        lchip_hipi_load_routed_clock_regions(
            impl.place_info, impl.route_info, d.chip.get(), impl.clock_resources, initialization, impl.clock_regions,
            impl.has_pr_partition || impl.has_unmodifiable_partition, impl.allow_cross_sector_gate_retiming,
            impl.pmux_pair_resources, impl.pmux_pair_index);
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

// Whether the manager finds the placement legal, recording it when it does: the
// acceptance test of HIPI_DESIGN::place_registers.
inline bool place_if_legal(LCHIP_HIPI_MANAGER& manager, unsigned location, CDB_ATOM_OTERM* clock, bool inverted) {
    if (!manager.can_place(location, clock, inverted, /*strict=*/true).first) return false;
    return manager.place(location, clock, inverted, /*strict=*/true);
}

// Places the design's registers where the manager finds them legal.
inline void place_hipi_registers_legally(HIPI_DESIGN& d, LCHIP_HIPI_MANAGER& manager) {
    d.place_registers([&](unsigned location, CDB_ATOM_OTERM* clock, bool inverted) {
        return place_if_legal(manager, location, clock, inverted);
    });
}

#pragma once
// A hipi manager for tests, assembled from a synthetic device, its netlist and the
// flow design's chip entry into the state initialization gives it: the device
// record with its counter (global signals numbered, rowclock regions loaded and
// frozen), the sector-clock lookup, the LAB grid and the clock records loaded from
// the routing through an initialization context of its own. Also a snapshot of
// the manager's state, so that "a refused call changes nothing" is one comparison.
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "counter_test_access.h"
#include "lblk_lab.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_manager_state.h"
#include "rowclock_router_fixture.h"
#include "zhd_partition.h"

struct HIPI_MANAGER_FIXTURE : ROUTER_FIXTURE {
    ZHD_PARTITION* top = ZHD_ROOT::get().get_design("")->add_partition("top", nullptr, &netlist);
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager;

    using ROUTER_FIXTURE::ROUTER_FIXTURE;

    // Built once the netlist and the routing are written; the counter numbers the
    // netlist's global signals now.
    LCHIP_HIPI_MANAGER& make_manager() {
        auto impl = std::make_unique<LCHIP_HIPI_MANAGER::IMPL>();
        impl->chip_db_entry = chip.get();
        impl->netlist = &netlist;
        impl->place_info = device.place_info;
        impl->route_info = device.route_info;
        impl->hipi_util = HIPI::UTIL(device.device);
        impl->lab_sublocations = LAB::INFO(device.device).get_lab_sublocation_info();
        impl->device = LCHIP_DEVICE(nullptr, device.width, device.height, &netlist, 0, /*cap=*/true,
                                    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::OFF);
        impl->device.initialize();
        impl->clock_regions.load_clock_region_mapping_from_dygr(device.place_info, device.route_info,
                                                                DYGR_CLOCK_REGION_SECTOR, device.family);
        impl->labclk_resources.resize(device.width, device.height);
        for (const DEVICE_DESCRIPTION::LAB_SITE& lab : device.labs)
            impl->labclk_resources(lab.x, lab.y) = LCHIP_HIPI_LABCLK_RESOURCE(lab.x, lab.y, device.route_info);
        {
            LCHIP_ROWCLK_ROUTER initialization;
            initialization.initialize(chip.get(), LCHIP_MODIFIER_HIPI_INITIALIZATION, /*incremental=*/false);
            lchip_hipi_load_routed_clock_regions(device.place_info, device.route_info, chip.get(),
                                                 impl->clock_resources, initialization, impl->clock_regions,
                                                 /*pr=*/false, /*cross_sector=*/false, impl->pmux_pair_resources,
                                                 impl->pmux_pair_index);
        }
        manager = LCHIP_HIPI_MANAGER_ACCESS::adopt(std::move(impl));
        return *manager;
    }
    LCHIP_HIPI_MANAGER::IMPL& impl() { return LCHIP_HIPI_MANAGER_ACCESS::impl(*manager); }
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter() { return impl().device.m_counter; }

    // A hipi-marked register at hipi site `site` of the LAB at (x, y).
    CDB_ATOM_NODE* hipi_register(const std::string& name, int x, int y, int site = 0) {
        CDB_ATOM_NODE* reg = builder.atom(CDB_ATOM_KIND::LAB_FF, name);
        reg->traits().hipi_marked_reg = true;
        builder.place(reg, lab(x, y).hipi_sites[std::size_t(site)]);
        return reg;
    }
};

// Family 29 on an 8 x 4 LAB device with four rowclock regions of 4 x 2 and six
// rowclocks each; rowclocks 1 and 2 of every region have a delay stage with delay
// kinds 1 to 3 below it. Region 0 (x 0-3, y 0-1) is routed so (spine tap 0 for a,
// 1 for b and c):
//   rowclock 0: a -> a_ff2 at (2, 0), no delay element
//   rowclock 1: a -> its delay stage -> delay kind 2 -> a_ff at (1, 0)
//   rowclock 2: c -> its delay stage (delay 0) -> c_ff at (0, 0)
//   rowclock 3: b -> b_ff at (3, 0)
// and rowclocks 4 and 5 are free. u_ff at (0, 1) is a register of a that is not routed.
struct HIPI_ROWCLOCK_DESIGN : HIPI_MANAGER_FIXTURE {
    CDB_ATOM_OTERM* a = builder.global_clock("a");
    CDB_ATOM_OTERM* b = builder.global_clock("b");
    CDB_ATOM_OTERM* c = builder.global_clock("c");
    CDB_ATOM_NODE* a_ff = placed_register(a, 1, 0, "a_ff");
    CDB_ATOM_NODE* a_ff2 = placed_register(a, 2, 0, "a_ff2");
    CDB_ATOM_NODE* b_ff = placed_register(b, 3, 0, "b_ff");
    CDB_ATOM_NODE* c_ff = placed_register(c, 0, 0, "c_ff");
    CDB_ATOM_NODE* u_ff = placed_register(a, 0, 1, "u_ff");
    int a_tap = -1;  // a's spine-tap node

    static DEVICE_BUILDER device_builder() {
        return DEVICE_BUILDER(8, 4)
            .family(DEV_FAMILY_KW29)
            .rowclock_regions(4, 2)
            .rowclocks_per_region(6)
            .delayed_rowclocks({1, 2})
            .rowclock_delay_kinds();
    }
    HIPI_ROWCLOCK_DESIGN() : HIPI_MANAGER_FIXTURE(device_builder()) {
        TREE_WRITER t(routing());
        a_tap = t.chain(t.source(a), {device.global_clocks[0], spine_tap(0)});
        t.sink(to_lab(t, a_tap, {rowclock(0, 0)}, 2, 0), in(a_ff2));
        t.sink(to_lab(t, a_tap, {rowclock(0, 1), stage(1), delay_element(1, 2)}, 1, 1), in(a_ff));
        const int c_tap = t.chain(t.source(c), {device.global_clocks[2], spine_tap(2)});
        t.sink(to_lab(t, c_tap, {rowclock(0, 2), stage(2)}, 0, 2), in(c_ff));
        const int b_tap = t.chain(t.source(b), {device.global_clocks[1], spine_tap(1)});
        t.sink(to_lab(t, b_tap, {rowclock(0, 3)}, 3, 3), in(b_ff));
    }

    static CDB_ATOM_ITERM* in(const CDB_ATOM_NODE* reg) { return reg->get_input_term_by_type(DB_PORT_CLK); }
    unsigned stage(int k) const { return device.rowclock_regions[0].delay_stages[std::size_t(k)]; }
    // The element of delay kind 1-3 below the delay stage of rowclock k of region 0.
    unsigned delay_element(int k, int kind) const {
        const DEV_ELEMENT_ENUM kinds[] = {DEV_ELEMENT_ROWCLK_DELAY_1, DEV_ELEMENT_ROWCLK_DELAY_2,
                                          DEV_ELEMENT_ROWCLK_DELAY_3};
        for (auto it = device.route_info->begin_fanout_gids(stage(k)),
                  end = device.route_info->end_fanout_gids(stage(k));
             it != end; ++it) {
            const unsigned gid = dygr_gid_of_node((*it).to);
            if (device.route_info->get_dygr_route_element(gid)->get_element_enum() == kinds[kind - 1]) return gid;
        }
        return DEV_ILLEGAL_GLOBAL_ID;
    }
    // Below `parent`: the chain, then tap-off t of column x in region 0 and the LAB clock it feeds at (x, 0).
    int to_lab(TREE_WRITER& t, int parent, std::initializer_list<unsigned> chain, int x, int tapoff) {
        return t.chain(t.chain(parent, chain), {device.tapoff(0, x, tapoff), lab(x, 0).lab_clocks[5 - tapoff % 6]});
    }
};

// What the manager holds that its operations change: the counter, the clock
// records, the delay table, the pair records, the LAB grid's counts, and whether it
// has an incremental context (with that context's state and the routing).
struct HIPI_MANAGER_STATE {
    struct RECORD {
        std::vector<unsigned> reachable_sclks;
        std::vector<LCHIP_HIPI_BOX> routed_region_boxes;
        LCHIP_HIPI_BOX routed_region_bbox;
        std::map<short, int> rowclock_per_region;
        bool operator==(const RECORD&) const = default;
    };
    std::vector<LCHIP_REGION_STATE> regions;
    LCHIP_REGION_STATE outside;
    std::map<const CDB_ATOM_OTERM*, RECORD> records;
    std::map<unsigned, int> rowclock_delays;
    std::size_t pairs = 0;
    std::map<unsigned, unsigned> pair_index;
    std::vector<int> lab_signal_counts;
    std::optional<ROUTER_STATE> router;
    std::string routing_dump;
    bool operator==(const HIPI_MANAGER_STATE&) const = default;

    static HIPI_MANAGER_STATE of(const LCHIP_HIPI_MANAGER::IMPL& impl) {
        HIPI_MANAGER_STATE state;
        for (const auto& record : LCHIP_CRC_TEST_ACCESS::regions(impl.device.m_counter))
            state.regions.push_back(LCHIP_REGION_STATE::of(record));
        state.outside = LCHIP_REGION_STATE::of(LCHIP_CRC_TEST_ACCESS::outside(impl.device.m_counter));
        for (const auto& [clock, r] : impl.clock_resources)
            state.records[clock] = {r.reachable_sclks, r.routed_region_boxes, r.routed_region_bbox,
                                    std::map<short, int>(r.rowclock_per_region.begin(), r.rowclock_per_region.end())};
        state.rowclock_delays = std::map<unsigned, int>(impl.rowclock_delays.begin(), impl.rowclock_delays.end());
        state.pairs = impl.pmux_pair_resources.size();
        state.pair_index = std::map<unsigned, unsigned>(impl.pmux_pair_index.begin(), impl.pmux_pair_index.end());
        for (const LCHIP_HIPI_LABCLK_RESOURCE& lab : impl.labclk_resources.elements())
            state.lab_signal_counts.push_back(int(lab.signals.size()));
        if (impl.router) state.router.emplace(*impl.router);
        if (impl.chip_db_entry) {
            std::ostringstream os;
            impl.chip_db_entry->get_routing().debug_dump(os);
            state.routing_dump = os.str();
        }
        return state;
    }
};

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

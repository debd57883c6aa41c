#pragma once
// A hipi manager for tests, assembled from a synthetic device, its netlist and the
// flow design's chip entry into the state initialization gives it: the device
// record with its counter (global signals numbered, rowclock regions loaded and
// frozen), the sector-clock lookup, the LAB grid and the clock records loaded from
// the routing through an initialization context of its own. Also a snapshot of
// the manager's state, so that "a refused call changes nothing" is one comparison.
//
// A hipi manager on a synthetic device: the device and its chip entry (the router
// fixture), global clocks numbered by the manager's counter, a clock that is no
// global signal, the manager itself set up for unit tests (every clock's routed
// region is the whole device) and, on request, its LAB clock records.
//
// The standard layout puts every kind of hipi mux into each LAB, two sites per
// half-ALE slot (sublocations {1, 4, 4}): see STANDARD_LAYOUT.
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "counter_test_access.h"
#include "lblk_lab.h"
#include "lchip_clock_region_placement_counter.h"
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
struct HIPI_CONTEXT_STATE {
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
    bool operator==(const HIPI_CONTEXT_STATE&) const = default;

    static HIPI_CONTEXT_STATE of(const LCHIP_HIPI_MANAGER::IMPL& impl) {
        HIPI_CONTEXT_STATE state;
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

namespace hipi_fixture {

using HIPI_MUX = DEVICE_BUILDER::HIPI_MUX;
using HIPI_SITE = DEVICE_BUILDER::HIPI_SITE;
using FANIN_PATH = DEVICE_BUILDER::FANIN_PATH;

// Site numbers of the standard layout.
enum SITE : int {
    LAB_CLOCK_0 = 0,          // LAB clock 0 itself, LAB hipi type 0 (slot 0)
    LAB_CLOCK_1 = 1,          // LAB clock 1 itself, type 1 (slot 0)
    LAB_CLOCK_TYPE_2 = 2,     // LAB clock 0 itself, type 2 (takes CLKA)
    LAB_FED_COUNTED_AT_LAB = 3,  // LAB-clock-fed (LAB clock 1); its first fanout is a LAB clock (counted at the LAB)
    LAB_FED = 4,              // LAB-clock-fed (LAB clock 0)
    PAIR_MUX = 5,             // the pair's 1930
    PAIR_FIRST = 6,           // a 1931 of the pair's first P-mux alone; counted two rows up
    PAIR_SECOND = 7,          // a 1931 of the pair's second P-mux alone
    PMUX_A = 8,               // the LAB's 1931 of two unpaired P-muxes
    PMUX_B = 9,               // the same mux
    CHAIN_2 = 10,             // two chain links below a 266 fed by two tap-offs
    CHAIN_0 = 11,             // a 266 fed by one tap-off right above the mux
    DELAY = 12,               // two fanins at the end of delay-chain / bypass paths
    SHARED_PMUX = 13,         // a 1931 of the LAB's shared P-mux alone
    LAB_FED_AND_PMUX = 14,    // the 1930 fed by LAB clock 0's 2890 and the shared P-mux
    NO_ROWCLOCK = 15,         // two fanins whose paths no tap-off feeds: no rowclock above
    PMUX_C = 16,              // the mux of PMUX_A and PMUX_B
    NUM_SITES = 17,
};

inline std::vector<HIPI_SITE> standard_layout() {
    std::vector<HIPI_SITE> layout(NUM_SITES);
    // Site i is of LAB hipi type i % 3.
    auto set = [&](int i, HIPI_MUX mux) {
        layout[std::size_t(i)].mux = mux;
        layout[std::size_t(i)].lab_hipi_type = i % 3;
    };
    set(LAB_CLOCK_0, HIPI_MUX::LAB_CLOCK);
    set(LAB_CLOCK_1, HIPI_MUX::LAB_CLOCK);
    set(LAB_CLOCK_TYPE_2, HIPI_MUX::LAB_CLOCK);
    set(LAB_FED_COUNTED_AT_LAB, HIPI_MUX::LAB_CLOCK_FED);
    layout[LAB_FED_COUNTED_AT_LAB].first_fanout = DEV_ELEMENT_LAB_CLK;
    set(LAB_FED, HIPI_MUX::LAB_CLOCK_FED);
    set(PAIR_MUX, HIPI_MUX::PMUX_PAIR);
    set(PAIR_FIRST, HIPI_MUX::PMUX_PAIR_0);
    layout[PAIR_FIRST].first_fanout = DEV_ELEMENT_LOCAL_OUTPUT_A;
    layout[PAIR_FIRST].fanout_rows = 2;
    set(PAIR_SECOND, HIPI_MUX::PMUX_PAIR_1);
    set(PMUX_A, HIPI_MUX::PMUX);
    set(PMUX_B, HIPI_MUX::PMUX);
    set(CHAIN_2, HIPI_MUX::CHAIN);
    layout[CHAIN_2].chain_length = 2;
    set(CHAIN_0, HIPI_MUX::CHAIN);
    layout[CHAIN_0].chain_width = 1;
    set(DELAY, HIPI_MUX::DELAY_FANINS);
    layout[DELAY].sel_fanins[0] = {FANIN_PATH::DELAY_CHAIN, 2, 1};
    layout[DELAY].sel_fanins[1] = {FANIN_PATH::BYPASS, 1, 3};
    set(SHARED_PMUX, HIPI_MUX::SHARED_PMUX);
    set(LAB_FED_AND_PMUX, HIPI_MUX::LAB_CLOCK_FED_AND_PMUX);
    set(NO_ROWCLOCK, HIPI_MUX::DELAY_FANINS);
    layout[NO_ROWCLOCK].sel_fanins[0] = {FANIN_PATH::NO_TAPOFF, 1, 0};
    layout[NO_ROWCLOCK].sel_fanins[1] = {FANIN_PATH::NO_TAPOFF, 2, 0};
    set(PMUX_C, HIPI_MUX::PMUX);
    return layout;
}

// 8 x 4 LAB columns, four rowclock regions of 4 x 2 with six rowclocks each (so
// LAB clocks 0 and 1 are fed), the standard layout, an edge LAB at (1, 1).
inline DEVICE_BUILDER standard_device() {
    return DEVICE_BUILDER(8, 4)
        .rowclock_regions(4, 2)
        .rowclocks_per_region(6)
        .edge_lab(1, 1)
        .hipi_sites_per_lab(NUM_SITES)
        .hipi_site_layout(standard_layout())
        .lab_sublocation_pattern({LAB::LAB_SUBLOCATION_KIND_COMBINATIONAL, LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER,
                                  LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER})
        .lab_sublocation_blocks();
}

struct HIPI_WORLD {
    ROUTER_FIXTURE f;
    std::vector<CDB_ATOM_OTERM*> clocks;  // global clocks, clock ids 0, 1, ...
    CDB_ATOM_OTERM* local = nullptr;      // drives no global input: no clock id
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager;

    explicit HIPI_WORLD(DEVICE_BUILDER builder = standard_device(), int num_clocks = 4, bool lab_grid = true)
        : f((lchip_crc_reset_edge_lab_cache(), builder)) {
        for (int i = 0; i < num_clocks; ++i) {
            clocks.push_back(f.builder.global_clock("clk" + std::to_string(i)));
            f.builder.clock(clocks.back(), f.builder.atom(CDB_ATOM_KIND::LAB_FF, "ff" + std::to_string(i)));
        }
        CDB_ATOM_NODE* source = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "local_source");
        local = f.builder.output(source);
        f.builder.drive(local, f.builder.atom(CDB_ATOM_KIND::LAB_FF, "local_sink")->get_input_term_by_type(DB_PORT_DATA_IN, 0));
        manager = make_manager();
        if (lab_grid) lchip_hipi_build_lab_grid(impl());
    }
    // Another manager of the same chip entry, set up the same way.
    std::unique_ptr<LCHIP_HIPI_MANAGER> make_manager() {
        auto m = std::make_unique<LCHIP_HIPI_MANAGER>(f.chip.get());
        m->initialize_for_unit_testing();
        return m;
    }

    LCHIP_HIPI_MANAGER::IMPL& impl() { return LCHIP_HIPI_MANAGER_ACCESS::impl(*manager); }
    const DEVICE_DESCRIPTION::LAB_SITE& lab(int x, int y) const { return f.lab(x, y); }
    unsigned site(int x, int y, int i) const { return f.lab(x, y).hipi_sites[std::size_t(i)]; }
    unsigned mux(int x, int y, int i) const { return f.lab(x, y).hipi_muxes[std::size_t(i)]; }
    LCHIP_HIPI_LABCLK_RESOURCE& lab_record(int x, int y) { return impl().labclk_resources(x, y); }
    LCHIP_HIPI_CLOCK_RESOURCE& clock_record(int i) { return impl().clock_resources.at(clocks[std::size_t(i)]); }
    int clock_id(const CDB_ATOM_OTERM* clock) const {
        return LCHIP_HIPI_MANAGER_ACCESS::impl(*manager).device.m_counter.get_global_signal_id_for_oterm(clock).value();
    }
    const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& counter() { return impl().device.m_counter; }
};

}  // namespace hipi_fixture

#pragma once
// A hipi manager on a synthetic device: the device and its chip entry (the router
// fixture), global clocks numbered by the manager's counter, a clock that is no
// global signal, the manager itself set up for unit tests (every clock's routed
// region is the whole device) and, on request, its LAB clock records.
//
// The standard layout puts every kind of hipi mux into each LAB, two sites per
// half-ALE slot (sublocations {1, 4, 4}): see STANDARD_LAYOUT.
#include <memory>
#include <string>
#include <vector>

#include "counter_test_access.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_hipi_manager_impl.h"
#include "rowclock_router_fixture.h"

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

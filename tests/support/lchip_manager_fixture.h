#pragma once
// A small device and netlist for manager tests, built in a few lines:
//
//     columns  x: 0 1 2 3 4 5 6 7        L LAB, M MLAB-capable LAB, D DSP, R RAM
//                 L L M L D L R L        4 rows; rowclock regions of 4 x 2 (ids 0..3)
//
// LABs are made of LAB flip-flops clocked by global clocks (one dedicated use per
// register), or of LUT cells whose data inputs are global clocks (data uses).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cdb_re_routing.h"
#include "cfg.h"
#include "device_builder.h"
#include "lchip_clock_region_placement_counter.h"
#include "lchip_manager.h"
#include "msg.h"
#include "netlist_builder.h"

struct LCHIP_MANAGER_FIXTURE : ::testing::Test {
    DEVICE_DESCRIPTION device;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist = std::make_unique<CDB_ATOM_NETLIST>();
    std::vector<CDB_ATOM_OTERM*> clocks;
    CDB_RE_ROUTING routing;
    int saved_hipi_per_lab = LCHIP_MANAGER::s_num_hipi_per_lab;

    void SetUp() override {
        DMGR_UTILITY::reset();
        DEV_FAMILY_MANAGER::reset();
        CFG_STORE::instance().clear();
        MSG_CHANNEL::instance().reset();
        lchip_crc_reset_process_state_for_tests();
    }
    void TearDown() override { LCHIP_MANAGER::s_num_hipi_per_lab = saved_hipi_per_lab; }

    void build_device(int rowclocks = 3, int width = 8, int height = 4, const char* columns = "LLMLDLRL",
                      int region_width = 4, int region_height = 2, int hipi_sites_per_lab = 0) {
        device = DEVICE_BUILDER(width, height)
                     .columns(columns)
                     .rowclock_regions(region_width, region_height)
                     .rowclocks_per_region(rowclocks)
                     .hipi_sites_per_lab(hipi_sites_per_lab)
                     .build();
    }
    // Global clocks 0..n-1. The counter numbers the clocks it sees in use when the
    // devices are initialised, so each gets a register of its own first: clock c has id c.
    void make_clocks(int n) {
        NETLIST_BUILDER b(*netlist);
        for (int c = int(clocks.size()); c < n; ++c) {
            clocks.push_back(b.global_clock("clk" + std::to_string(c)));
            b.clock(clocks.back(), b.atom(CDB_ATOM_KIND::LAB_FF, "anchor" + std::to_string(c)));
        }
    }

    // One LAB flip-flop per listed clock (a dedicated use each).
    std::vector<CDB_ATOM_NODE*> registers(const std::vector<int>& clock_ids, CDB_ATOM_KIND kind = CDB_ATOM_KIND::LAB_FF) {
        NETLIST_BUILDER b(*netlist);
        std::vector<CDB_ATOM_NODE*> atoms;
        for (int c : clock_ids) {
            CDB_ATOM_NODE* atom = b.atom(kind, "a" + std::to_string(netlist->get_num_nodes()));
            b.clock(clocks.at(size_t(c)), atom);
            atoms.push_back(atom);
        }
        return atoms;
    }
    // One LUT cell whose data inputs are the listed clocks (a data use each).
    CDB_ATOM_NODE* lut(const std::vector<int>& clock_ids) {
        NETLIST_BUILDER b(*netlist);
        CDB_ATOM_NODE* atom = b.atom(CDB_ATOM_KIND::LUT_CELL, "lut" + std::to_string(netlist->get_num_nodes()));
        int input = 0;
        for (int c : clock_ids) b.drive(clocks.at(size_t(c)), atom->get_iterm(size_t(input++)), true);
        return atom;
    }
    // An atom of a kind, without connections.
    CDB_ATOM_NODE* plain(CDB_ATOM_KIND kind) {
        NETLIST_BUILDER b(*netlist);
        return b.atom(kind, "p" + std::to_string(netlist->get_num_nodes()));
    }

    static LBLK_LAB lab_of(const std::vector<CDB_ATOM_NODE*>& atoms) { return LBLK_LAB(atoms); }

    void initialize(LCHIP_MANAGER& manager, int copies = 1, bool preallocate = false) {
        manager.initialize_devices(netlist.get(), routing, preallocate, copies, LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::OFF);
    }

    static std::vector<int> ids(const LCHIP_MANAGER::BLOCK_LIST& list) { return {list.begin(), list.end()}; }

    // The refusal lines written so far, then forgotten.
    static std::vector<std::string> take_lines() {
        std::vector<std::string> texts;
        for (const MSG_LINE& line : MSG_CHANNEL::instance().lines()) texts.push_back(line.text);
        MSG_CHANNEL::instance().clear_lines();
        return texts;
    }
    static bool has_line(const std::vector<std::string>& lines, const std::string& text) {
        for (const auto& line : lines)
            if (line == text) return true;
        return false;
    }
};

// The hipi manager's ALM flip-flop port maps: LAB records brought in line with the
// registers' port maps, the port map one clock input should get from the LAB clock
// routing, and the port-map changes that keep pulse widths off shared LAB clocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "a2c.h"
#include "expect_internal_error.h"
#include "hipi_move_design.h"
#include "hipi_test_support.h"

namespace {

constexpr const char* HIPI_PATH = "legality/lchip/lchip_hipi_manager";
using D = HIPI_MOVE_DESIGN;
using PAIRS = std::vector<std::pair<unsigned, std::string>>;  // (atom id, port map text, "" for none)

class HipiAlmFfTest : public HipiPlaceDbTest {};

PAIRS as_texts(const std::vector<std::pair<unsigned, ZSYM>>& pairs) {
    PAIRS texts;
    for (const auto& [id, symbol] : pairs) {
        EXPECT_TRUE(symbol.is_null() || symbol.get_namespace() == 1);
        texts.emplace_back(id, symbol.is_null() ? "" : symbol.str());
    }
    return texts;
}

// A LAB flip-flop at (1, 0) on clock `clk`, mapped to "clka" or "clkb" ("" for no mapping).
CDB_ATOM_NODE* mapped_register(D& d, int clk, const std::string& name, const std::string& port, int x = 1) {
    CDB_ATOM_NODE* ff = d.lab_register(clk, x, 0, name);
    ff->traits().alm_ff = true;
    if (!port.empty()) NETLIST_BUILDER::lab_clock_mapping(ff, port);
    return ff;
}

// ---------------------------------------------------------------- the LAB records

// Both LAB clocks in the port maps count once more only when they carry one signal; one
// LAB clock alone gives up the other; none gives up the signal on both.
TEST_F(HipiAlmFfTest, SyncBringsTheLabRecordsInLineWithThePortMaps) {
    const struct CASE {
        const char* name;
        std::vector<std::pair<int, const char*>> registers;  // (clock, port map)
        bool both_before;                                    // the record had the signal on both
        std::uint64_t both_after;
        bool signal_on_clka_after;  // which LAB clock keeps the record's signal
        bool signal_on_clkb_after;
        int free_after;
    } cases[] = {
        {"one signal on both", {{0, "clka"}, {0, "clkb"}}, false, 1, false, true, 0},
        {"two signals, one on each", {{0, "clka"}, {1, "clkb"}}, true, 0, false, true, 0},
        {"only CLKA: the signal moves to it", {{0, "clka"}}, true, 0, true, false, 1},
        {"only CLKB: it keeps the signal", {{0, "clkb"}}, true, 0, false, true, 1},
        {"no port maps", {{0, ""}}, true, 0, false, true, 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();
        D d;
        d.clock("a");
        d.clock("b");
        std::vector<unsigned> ids;
        int serial = 0;
        for (const auto& [clk, port] : c.registers)
            ids.push_back(mapped_register(d, clk, "ff" + std::to_string(serial++), port)->get_id());
        LCHIP_HIPI_MANAGER& m = d.finish();
        LCHIP_HIPI_LABCLK_RESOURCE& lab = d.impl().labclk_resources(1, 0);
        const LCHIP_HIPI_SIGNAL a{d.clocks[0], false};
        lab.signals = {{d.clocks[0], false, 1}};
        lab.clkb_signal = a;
        lab.same_signal_on_both = c.both_before;
        if (c.registers.size() == 2 && c.registers[1].first == 1) lab.signals.push_back({d.clocks[1], false, 1});
        m.incremental_sync_locally_clocked_alm_ff_with_clock_skew(ids);
        EXPECT_EQ(lab.same_signal_on_both, c.both_after);
        EXPECT_EQ(lab.clka_signal == a, c.signal_on_clka_after);
        EXPECT_EQ(lab.clkb_signal == a, c.signal_on_clkb_after);
        EXPECT_EQ(m.get_num_unused_labclks(1, 0), c.free_after);
        EXPECT_NE(d.impl().router, nullptr);
    }
}

// Without LAB records (family 51) the three do nothing and make no context.
TEST_F(HipiAlmFfTest, WithoutLabRecordsNothingHappens) {
    D d;
    d.clock("a");
    CDB_ATOM_NODE* ff = mapped_register(d, 0, "ff", "clka");
    d.route_to_lab_clock(ff, 4, 0);
    LCHIP_HIPI_MANAGER& m = d.finish();
    d.impl().labclk_resources = ZTL_2D_ARRAY<LCHIP_HIPI_LABCLK_RESOURCE>();
    m.incremental_sync_locally_clocked_alm_ff_with_clock_skew({ff->get_id()});
    EXPECT_TRUE(m.get_alm_ff_clock_port_map_for_kw(D::clock_input(ff)).is_null());
    EXPECT_TRUE(m.solve_delayed_alm_ff_port_maps_for_kw({ff}).empty());
    EXPECT_EQ(d.impl().router, nullptr);
}

// ---------------------------------------------------------------- the port map of one input

TEST_F(HipiAlmFfTest, PortMapOfAnInputFollowsTheSignalsOnTheLabClocks) {
    enum INPUT { ALM_FF, NOT_ALM_FF, DATA_INPUT };
    const struct CASE {
        const char* name;
        int on_clka, on_clkb;  // the clock routed on each LAB clock, -1 none
        int clk;               // the input's clock
        bool inverted;
        INPUT input;
        const char* expected;  // "" for the null symbol
    } cases[] = {
        {"its signal drives CLKA", 0, -1, 0, false, ALM_FF, "clka"},
        {"its signal drives CLKB", 0, 1, 1, false, ALM_FF, "clkb"},
        {"a new signal while CLKA carries another", 0, -1, 1, false, ALM_FF, "clkb"},
        {"the inverted signal of CLKA", 0, -1, 0, true, ALM_FF, "clkb"},
        {"a new signal while only CLKB is routed", -1, 1, 2, false, ALM_FF, "clka"},
        {"both LAB clocks unrouted", -1, -1, 0, false, ALM_FF, ""},
        {"not an ALM flip-flop", 0, -1, 0, false, NOT_ALM_FF, ""},
        {"not a clock input", 0, -1, 0, false, DATA_INPUT, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();
        D d;
        for (const char* name : {"a", "b", "c"}) d.clock(name);
        if (c.on_clka >= 0) d.route_to_lab_clock(mapped_register(d, c.on_clka, "on_clka", "clka"), 4, 0);
        if (c.on_clkb >= 0) d.route_to_lab_clock(mapped_register(d, c.on_clkb, "on_clkb", "clkb"), 5, 1);
        CDB_ATOM_NODE* ff = mapped_register(d, c.clk, "ff", "");
        ff->traits().alm_ff = c.input != NOT_ALM_FF;
        CDB_ATOM_ITERM* input =
            c.input == DATA_INPUT ? ff->get_input_term_by_type(DB_PORT_DATA_IN) : D::clock_input(ff);
        input->set_inverted(c.inverted);
        LCHIP_HIPI_MANAGER& m = d.finish();
        const ZSYM map = m.get_alm_ff_clock_port_map_for_kw(input);
        EXPECT_EQ(map.is_null() ? "" : map.str(), std::string(c.expected));
        EXPECT_TRUE(map.is_null() || map.get_namespace() == 1);
    }
}

// ---------------------------------------------------------------- the delayed port maps

// The solver's pairs for the registers given: (atom, the LAB clock they should take).
TEST_F(HipiAlmFfTest, SolverMovesRegistersOffLabClocksOfOtherPulseWidths) {
    struct REG {
        const char* name;
        int labclk;  // routed on 0 (CLKA) or 1 (CLKB), -1 not routed
        const char* port;
        int width;
        bool given;
    };
    const struct CASE {
        const char* name;
        std::vector<REG> registers;
        bool clka_signal_is_the_clock;  // the LAB record's CLKA carries the clock
        std::vector<std::pair<const char*, const char*>> expected;
    } cases[] = {
        {"no pulse width, on the LAB clock the record would not choose",
         {{"n", 1, "clkb", 0, true}},
         true,
         {{"n", "clka"}}},
        {"no pulse width, on the LAB clock the record chooses", {{"n", 0, "clka", 0, true}}, true, {}},
        {"pulsed, sharing its LAB clock with another pulse width",
         {{"n", 0, "clka", 1, true}, {"q", 0, "clka", 2, false}},
         false,
         {{"n", "clkb"}}},
        {"pulsed, sharing its LAB clock with the same pulse width",
         {{"n", 0, "clka", 1, true}, {"q", 0, "clka", 1, false}},
         false,
         {}},
        {"a pulse width on the other LAB clock of the same tap-off, nothing shared",
         {{"n", 0, "clka", 1, true}, {"o", 1, "clkb", 1, false}},
         false,
         {{"n", "clkb"}}},
        {"a pulse width on the other LAB clock of the same tap-off, an unpulsed register shared",
         {{"n", 0, "clka", 1, true}, {"z", 0, "clka", 0, false}, {"o", 1, "clkb", 1, false}},
         false,
         {{"o", "clka"}}},
        {"an unrouted register of the LAB on the same LAB clock with another pulse width",
         {{"n", 0, "clka", 1, true}, {"p", -1, "clka", 2, false}},
         false,
         {{"n", "clkb"}}},
        {"... that is one of the registers given: it moves itself",
         {{"n", 0, "clka", 1, true}, {"p", -1, "clka", 2, true}},
         false,
         {{"p", "clkb"}}},
        {"the target LAB clock feeds other pulse widths: they move too, in a second list",
         {{"n", 0, "clka", 1, true}, {"q", 0, "clka", 2, false}, {"r", 1, "clkb", 4, false}},
         false,
         {{"n", "clkb"}, {"r", "clka"}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();
        D d;
        d.clock("a");
        std::vector<const CDB_ATOM_NODE*> given;
        std::map<std::string, const CDB_ATOM_NODE*> by_name;
        for (const REG& r : c.registers) {
            CDB_ATOM_NODE* ff = mapped_register(d, 0, r.name, r.port);
            if (r.width != 0) NETLIST_BUILDER::pulse_width(ff, r.width);
            if (r.labclk >= 0) d.route_to_lab_clock(ff, 4, r.labclk);
            if (r.given) given.push_back(ff);
            by_name[r.name] = ff;
        }
        LCHIP_HIPI_MANAGER& m = d.finish();
        if (c.clka_signal_is_the_clock) d.impl().labclk_resources(1, 0).clka_signal = {d.clocks[0], false};
        PAIRS expected;
        for (const auto& [name, port] : c.expected) expected.emplace_back(by_name.at(name)->get_id(), port);
        EXPECT_EQ(as_texts(m.solve_delayed_alm_ff_port_maps_for_kw(given)), expected);
    }
}

// Phase 2 moves the registers of other pulse widths off the LAB clock a pair moves a
// register onto (r appears in both phases), clears the port map of a hipi register
// below it (the null symbol) and turns the LAB's allocation away from it.
TEST_F(HipiAlmFfTest, SolverClearsHipiRegistersBelowAConflictingLabClockAndFlipsTheAllocation) {
    reset_router_host_state();
    D d;
    d.clock("a");
    CDB_ATOM_NODE* n = mapped_register(d, 0, "n", "clka");
    CDB_ATOM_NODE* q = mapped_register(d, 0, "q", "clka");
    CDB_ATOM_NODE* r = mapped_register(d, 0, "r", "clkb");
    CDB_ATOM_NODE* s = mapped_register(d, 0, "s", "clkb");
    CDB_ATOM_NODE* h = d.site_register(0, 1, 0, 1, "h");  // a LAB-clock-fed site of CLKB
    const int widths[] = {1, 2, 4, 5};
    int i = 0;
    for (CDB_ATOM_NODE* ff : {n, q, r, s}) NETLIST_BUILDER::pulse_width(ff, widths[i++]);
    d.route_to_lab_clock(n, 4, 0);
    d.route_to_lab_clock(q, 4, 0);
    d.route_to_lab_clock(r, 4, 1);
    d.route_to_lab_clock(s, 4, 1);
    d.route_to_site(h, 4);
    LCHIP_HIPI_MANAGER& m = d.finish();
    const PAIRS pairs = as_texts(m.solve_delayed_alm_ff_port_maps_for_kw({n, r}));
    EXPECT_EQ(pairs, (PAIRS{{n->get_id(), "clkb"},
                            {r->get_id(), "clka"},
                            {r->get_id(), "clka"},
                            {s->get_id(), "clka"},
                            {h->get_id(), ""}}));
    EXPECT_EQ(d.impl().labclk_resources(1, 0).labclk_allocation, LABCLK_ALLOCATION::CLKA);
}

TEST_F(HipiAlmFfTest, SolverNeedsEachRegistersClockInput) {
    D d;
    d.clock("a");
    CDB_ATOM_NODE* ff = mapped_register(d, 0, "ff", "clka");
    CDB_ATOM_NODE* gate = d.builder.atom(CDB_ATOM_KIND::LAB_CELL, "cell");
    LCHIP_HIPI_MANAGER& m = d.finish();
    const MSG_INTERNAL_ERROR_EXCEPTION e = internal_error_of([&] {
        m.solve_delayed_alm_ff_port_maps_for_kw({ff, gate});
    });
    EXPECT_EQ(e.condition, "clk_iterm");
    EXPECT_EQ(e.path, HIPI_PATH);
    EXPECT_EQ(e.line, 2870);
}

}  // namespace

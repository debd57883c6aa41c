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
#include "expect_internal_error.h"
#include "hipi_design_fixture.h"
#include "hipi_manager_state.h"
#include "hipi_pass_state.h"
#include "hipi_routed_design.h"
#include "hipi_routing_properties.h"
#include "hipi_test_support.h"
#include "lchip_msg.h"
#include "lchip_rowclock_router_path.h"
#include "read_file.h"
#include "rowclock_router_fixture.h"
#include "scoped_working_directory.h"

namespace {

using HipiRoutingTest = HipiDesignTest;

LCHIP_HIPI_MANAGER::IMPL& impl_of(LCHIP_HIPI_MANAGER& manager) { return LCHIP_HIPI_MANAGER_ACCESS::impl(manager); }

// ---------------------------------------------------------------- random designs

struct RANDOM_CASE {
    DEV_FAMILY_ENUM family;
    bool preserved_partition;
    bool cross_sector = false;  // gate clocks anywhere, rewired by the pass
    bool any_labclk_fed_clocks = false;  // the manager alone decides the clocks of LAB-clock-fed sites
};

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
                       .any_clocks_on_labclk_fed_sites = param.any_labclk_fed_clocks,
                       .seed = seed});
        std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d, param.cross_sector);
        place_hipi_registers_legally(d, *manager);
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
        EXPECT_TRUE(first.only(alone) == before.only(alone))
            << describe_difference(first.only(alone), before.only(alone));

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
                const DYGR_PLACE_BLOCK* block =
                    lchip_hipi_place_block_of(d.device.place_info, reg->get_location_index());
                EXPECT_EQ(*gate, d.gates[std::size_t(d.device.sector_at(block->get_x(), block->get_y()))])
                    << reg->get_name();
            }

        if (param.preserved_partition) {
            std::map<const CDB_ATOM_NODE*, std::pair<int, std::vector<unsigned>>> kept;
            for (const CDB_ATOM_NODE* reg : d.preserve_registers(0.3)) {
                const CDB_ATOM_ITERM* clock = HIPI_DESIGN::clock_input(reg);
                kept[reg] = {routing.get_iterm_node(clock), routing_gids_above(routing, clock)};
            }
            manager->commit_clock_routing();
            for (const auto& [reg, path] : kept) {
                const CDB_ATOM_ITERM* clock = HIPI_DESIGN::clock_input(reg);
                EXPECT_EQ(routing.get_iterm_node(clock), path.first) << reg->get_name();
                EXPECT_EQ(routing_gids_above(routing, clock), path.second) << reg->get_name();
            }
            const ROUTING_TREES third = ROUTING_TREES::of(routing, d.device.route_info);
            EXPECT_TRUE(third == first) << describe_difference(third, first);
            // Their clocks are not counted again. (The LAB records take them from the routing now,
            // and the clock records the P-muxes of their routing, which the pass keeps.)
            HIPI_MANAGER_STATE after_third = HIPI_MANAGER_STATE::of(impl_of(*manager)), expected = after_second;
            for (HIPI_MANAGER_STATE* state : {&after_third, &expected}) {
                state->sections.erase("labs");
                state->sections.erase("clock_resources");
            }
            EXPECT_TRUE(after_third == expected) << after_third.describe_difference(expected);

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
                                           RANDOM_CASE{DEV_FAMILY_VESKAR, true, true},
                                           RANDOM_CASE{DEV_FAMILY_KW28, false, false, true},
                                           RANDOM_CASE{DEV_FAMILY_KW29, true, false, true}),
                         [](const auto& info) {
                             return "family" + std::to_string(int(info.param.family)) +
                                    (info.param.preserved_partition ? "_preserved" : "") +
                                    (info.param.cross_sector ? "_cross_sector" : "") +
                                    (info.param.any_labclk_fed_clocks ? "_any_labclk_fed_clocks" : "");
                         });

}  // namespace

namespace {

// ---------------------------------------------------------------- hand-made designs

// Puts the register at the site and places its clock in the manager, which must accept it.
void place(HIPI_DESIGN& d, LCHIP_HIPI_MANAGER& manager, CDB_ATOM_NODE* reg, int lab, int site) {
    d.place_register(reg, lab, site);
    const CDB_ATOM_ITERM* clock = HIPI_DESIGN::clock_input(reg);
    ASSERT_TRUE(manager.place(reg->get_location_index(), clock->get_source(CDB_TRAVERSE_LEAVES), clock->is_inverted(),
                              /*strict=*/true))
        << reg->get_name();
}

// The node the term's first routing node hangs under, as a gid (-1 for none or a non-device node).
unsigned parent_gid(const CDB_RE_ROUTING& routing, const CDB_ATOM_ITERM* iterm) {
    const int n = routing.get_iterm_node(iterm);
    const int parent = n == -1 ? -1 : routing.get_parent(n);
    return parent == -1 ? DEV_ILLEGAL_GLOBAL_ID : unsigned(routing.get_entry(parent));
}

bool path_has(const CDB_RE_ROUTING& routing, const CDB_ATOM_ITERM* iterm, unsigned gid) {
    const std::vector<unsigned> path = routing_gids_above(routing, iterm);
    return std::find(path.begin(), path.end(), gid) != path.end();
}

TEST_F(HipiRoutingTest, EachPlacementCountsOnce) {
    for (DEV_FAMILY_ENUM family : {DEV_FAMILY_KW28, DEV_FAMILY_KW29, DEV_FAMILY_VESKAR}) {
        SCOPED_TRACE("family " + std::to_string(int(family)));
        reset_router_host_state();
        reset_hipi_process_state();
        HIPI_DESIGN d({.family = family, .registers = 80, .seed = 11});
        std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
        place_hipi_registers_legally(d, *manager);
        // Every table but the rebuilt LAB records and the clock records (which gain the
        // rowclocks of the new routing) is as the placement left it.
        HIPI_MANAGER_STATE before = HIPI_MANAGER_STATE::of(impl_of(*manager));
        manager->commit_clock_routing();
        HIPI_MANAGER_STATE after = HIPI_MANAGER_STATE::of(impl_of(*manager));
        for (HIPI_MANAGER_STATE* state : {&before, &after}) {
            state->sections.erase("labs");
            state->sections.erase("clock_resources");
        }
        EXPECT_TRUE(after == before) << after.describe_difference(before);
        manager->unplace_all();
        EXPECT_TRUE(hipi_placement_usage_lists_empty(impl_of(*manager)));
    }
}

// The LAB clock repair before the routing: the LAB atoms on CLKA and CLKB exchange
// their LAB clocks when the LAB's hipi register of LAB hipi type 2 (clock 0) would not
// get CLKA otherwise; the moved inputs lose their A2C mappings. Every clock input ends
// routed from its own source.
TEST_F(HipiRoutingTest, LabClockRepairCases) {
    const struct {
        const char* name;
        int on_clka, on_clkb;  // the clocks of the LAB's flip-flops, -1 for none
        bool type_2;           // the LAB's hipi register is of type 2 (else LAB-clock fed)
        bool swapped;
        int register_labclk;  // the LAB clock the type 2 register is routed on
    } cases[] = {
        {"CLKA carries the register's clock, CLKB another", 0, 1, true, false, 0},
        {"CLKA carries another clock", 1, -1, true, true, 0},
        {"CLKB carries the register's clock", -1, 0, true, true, 0},
        {"CLKB carries another clock", -1, 1, true, false, 0},
        {"no register of type 2", 1, -1, false, false, 0},
        // Illegal (three LAB clocks wanted): exchanging would put each group into the
        // other clock's tree, so nothing is exchanged and the register takes CLKB.
        {"CLKA carries another clock, CLKB the register's", 1, 0, true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();
        reset_hipi_process_state();
        HIPI_DESIGN d(HIPI_DESIGN::small_options(DEV_FAMILY_KW28));
        const int lab = 1;
        std::vector<CDB_ATOM_NODE*> clka_ffs, clkb_ffs;
        if (c.on_clka >= 0) clka_ffs = d.add_lab_flip_flops(lab, c.on_clka, 0, 2);
        if (c.on_clkb >= 0) clkb_ffs = d.add_lab_flip_flops(lab, c.on_clkb, 1, 2);
        CDB_ATOM_NODE* reg = d.add_register(d.clocks[0]);
        std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
        d.place_register(reg, lab, c.type_2 ? HIPI_DESIGN::LAB_CLOCK_TYPE_2 : HIPI_DESIGN::LAB_CLOCK_FED_0);
        manager->place(reg->get_location_index(), d.clocks[0], false, /*strict=*/true);

        manager->commit_clock_routing();
        const CDB_RE_ROUTING& routing = d.chip->get_routing();
        const DEVICE_DESCRIPTION::LAB_SITE& site = d.lab(lab);
        for (const auto& [ffs, labclk] : {std::pair{&clka_ffs, 0}, std::pair{&clkb_ffs, 1}})
            for (const CDB_ATOM_NODE* ff : *ffs) {
                const CDB_ATOM_ITERM* clock = HIPI_DESIGN::clock_input(ff);
                EXPECT_EQ(parent_gid(routing, clock), site.lab_clocks[c.swapped ? 1 - labclk : labclk])
                    << ff->get_name();
                EXPECT_EQ(A2C_INTERFACE::get_instance()->get_atom_mapping(clock).empty(), c.swapped) << ff->get_name();
            }
        if (c.type_2) {
            EXPECT_EQ(parent_gid(routing, HIPI_DESIGN::clock_input(reg)), site.lab_clocks[c.register_labclk]);
        }
        expect_sound_routing_record(routing, d.device.route_info);
        expect_rowclocks_carry_one_source(routing, d.device.route_info);
        std::vector<CDB_ATOM_NODE*> all = d.lab_flip_flops;
        all.push_back(reg);
        expect_clock_inputs_routed_from_their_sources(routing, all);
    }
}

// Family 51: no LAB records, no LAB clock repair, no allocation; the first register
// routed through a P-mux in the pass gets the A2C metadata "PMUX", every later one
// through the same P-mux loses it.
TEST_F(HipiRoutingTest, Family51MarksTheFirstRegisterOfEachPmux) {
    HIPI_DESIGN d(HIPI_DESIGN::small_options(DEV_FAMILY_VESKAR));
    // Sites 0 and UNPAIRED of LAB 1 share the LAB's unpaired 1931 there; LAB 2 has its own.
    CDB_ATOM_NODE* first = d.add_register(d.clocks[0]);
    CDB_ATOM_NODE* second = d.add_register(d.clocks[0]);
    CDB_ATOM_NODE* elsewhere = d.add_register(d.clocks[0]);
    CDB_ATOM_NODE* kept = d.add_register(d.clocks[1]);
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
    place(d, *manager, first, 1, HIPI_DESIGN::LAB_CLOCK_FED_0);
    place(d, *manager, second, 1, HIPI_DESIGN::UNPAIRED);
    place(d, *manager, elsewhere, 2, HIPI_DESIGN::UNPAIRED);
    place(d, *manager, kept, 3, HIPI_DESIGN::UNPAIRED);
    manager->commit_clock_routing();  // routes the preserved one, so that it has routing
    kept->set_modifiable(false);
    const ZSYM pmux("PMUX");
    A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
    for (CDB_ATOM_NODE* reg : {first, second, elsewhere, kept}) a2c->set_atom_metadata(reg, pmux, ZSYM("old"));

    manager->commit_clock_routing();
    EXPECT_EQ(a2c->get_atom_metadata(first, pmux), pmux);
    EXPECT_TRUE(a2c->get_atom_metadata(second, pmux).is_null());
    EXPECT_EQ(a2c->get_atom_metadata(elsewhere, pmux), pmux);
    EXPECT_EQ(a2c->get_atom_metadata(kept, pmux).str(), "old");  // not routed again
    EXPECT_TRUE(impl_of(*manager).labclk_resources.empty());
    expect_clock_inputs_routed_from_their_sources(d.chip->get_routing(), d.placed_registers());
}

// Calls the pass refuses before it changes anything: the manager's tables, the netlist
// (no rewiring ran) and the routing (no transaction ended) are as they were, and the
// incremental context lives on.
TEST_F(HipiRoutingTest, RefusedCallsChangeNothing) {
    constexpr const char* MANAGER_PATH = "legality/lchip/lchip_hipi_manager";
    using SITE = HIPI_DESIGN::SITE;
    const struct {
        const char* name;
        DEV_FAMILY_ENUM family;
        bool family_rules;
        int lab;
        int site;  // -1: the LAB block, which is no hipi gid
        bool global;
        bool without_sublocation;
        const char* text;  // the internal error's condition; nullptr: std::out_of_range
        int line;
    } cases[] = {
        {"a register at a non-hipi gid", DEV_FAMILY_KW28, true, 1, -1, true, false, "HiPI Atom %u in non-hipi gid: %u",
         1785},
        {"a site without a sublocation", DEV_FAMILY_KW28, true, 1, SITE::LAB_CLOCK_B, true, true, nullptr, 0},
        {"a selection point without fanins", DEV_FAMILY_KW28, true, 3, SITE::CHAIN, true, false,
         "pmux_gid != DEV_ILLEGAL_GLOBAL_ID", 0},
        {"a LAB clock hipi mux on family 51", DEV_FAMILY_VESKAR, false, 1, SITE::LAB_CLOCK_FED_0, true, false,
         "LAB clock hipi mux without LAB clock records", 0},
        {"a LAB clock without clock record", DEV_FAMILY_KW28, true, 1, SITE::LAB_CLOCK_B, false, false, "clk_res_ptr",
         1839},
        {"a LAB-clock-fed mux without clock record", DEV_FAMILY_KW28, true, 1, SITE::LAB_CLOCK_FED_1, false, false,
         "clk_res_ptr", 1868},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();
        reset_hipi_process_state();
        CFG_STORE::instance().set("lchip_allow_cross_sector_gate_retiming", "on");
        HIPI_DESIGN_OPTIONS o = HIPI_DESIGN::small_options(c.family);
        o.family_hipi_rules = c.family_rules;
        o.gates = true;                            // a gate of the group, whose registers rewiring would move
        o.rowclock_region_boxes = {{0, 0, 2, 1}};  // column 3 lies outside every rowclock region
        HIPI_DESIGN d(o);
        CDB_ATOM_NODE* good = d.add_register(d.builder.output(d.gates[0]));
        CDB_ATOM_NODE* bad = d.add_register(c.global ? d.clocks[1] : d.add_non_global_source(), false, 0, c.global);
        std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d, /*cross_sector=*/true);
        place(d, *manager, good, 0, SITE::PAIR_MUX);
        if (c.site < 0)
            d.builder.place(bad, d.lab(c.lab).block);
        else
            d.place_register(bad, c.lab, c.site);
        LCHIP_HIPI_MANAGER::IMPL& impl = impl_of(*manager);
        if (c.without_sublocation)
            impl.lab_sublocations.erase(
                d.device.route_info->get_dygr_route_element(bad->get_location_index())->get_z());
        lchip_hipi_incremental_router(impl);
        const LCHIP_ROWCLK_ROUTER* context = impl.router.get();
        const HIPI_MANAGER_STATE tables = HIPI_MANAGER_STATE::of(impl);
        const HIPI_NETLIST_STATE netlist = HIPI_NETLIST_STATE::of(d.netlist);
        const HIPI_ROUTING_STATE routing = HIPI_ROUTING_STATE::of(d.chip->get_routing());

        if (c.text) {
            const MSG_INTERNAL_ERROR_EXCEPTION e = internal_error_of([&] { manager->commit_clock_routing(); });
            EXPECT_EQ(e.path, MANAGER_PATH);
            const std::string text =
                c.line == 1785 ? msg_sprintf(c.text, bad->get_id(), bad->get_location_index()) : std::string(c.text);
            EXPECT_EQ(e.condition, text);
            if (c.line) {
                EXPECT_EQ(e.line, c.line);
            }
        } else {
            EXPECT_THROW(manager->commit_clock_routing(), std::out_of_range);
        }
        EXPECT_TRUE(HIPI_MANAGER_STATE::of(impl) == tables) << HIPI_MANAGER_STATE::of(impl).describe_difference(tables);
        EXPECT_TRUE(HIPI_NETLIST_STATE::of(d.netlist) == netlist);
        EXPECT_TRUE(HIPI_ROUTING_STATE::of(d.chip->get_routing()) == routing);
        EXPECT_EQ(impl.router.get(), context);
    }
}

// A P-mux choice without a fanin (a pair record whose second P-mux is none) ends in an
// internal error of the pass before the router looks up a region for the route.
TEST_F(HipiRoutingTest, PmuxChoiceWithoutFaninIsRefusedBeforeAnyRegionLookup) {
    HIPI_DESIGN d(HIPI_DESIGN::small_options(DEV_FAMILY_KW28));
    CDB_ATOM_NODE* reg = d.add_register(d.clocks[0]);
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
    place(d, *manager, reg, 1, HIPI_DESIGN::PAIR_MUX);
    LCHIP_HIPI_MANAGER::IMPL& impl = impl_of(*manager);
    LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair = impl.pmux_pair_resources.at(impl.pmux_pair_index.at(d.lab(1).pmux_pair[0]));
    lchip_hipi_usage_add(pair.fanin_signals[0], {d.clocks[1], false});  // another clock holds the first P-mux
    pair.fanin_gids[1] = DEV_ILLEGAL_GLOBAL_ID;
    expect_internal_error([&] { manager->commit_clock_routing(); }, "pmux_gid != DEV_ILLEGAL_GLOBAL_ID",
                          "legality/lchip/lchip_hipi_manager");
}

// A clock that is no global signal goes from its source's core routing through the
// P-mux to the register and needs no clock record; removing its routing on the next
// pass says so.
TEST_F(HipiRoutingTest, NonGlobalClocksGoThroughThePmuxCoreInputs) {
    HIPI_DESIGN d(HIPI_DESIGN::small_options(DEV_FAMILY_KW28));
    CDB_ATOM_OTERM* pad = d.add_non_global_source();
    CDB_ATOM_NODE* reg = d.add_register(pad, false, 0, /*global=*/false);
    CDB_ATOM_NODE* global = d.add_register(d.clocks[0]);
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
    place(d, *manager, reg, 1, HIPI_DESIGN::UNPAIRED);
    place(d, *manager, global, 2, HIPI_DESIGN::UNPAIRED);
    d.route_non_global_sources();
    manager->commit_clock_routing();
    const CDB_RE_ROUTING& routing = d.chip->get_routing();
    expect_clock_inputs_routed_from_their_sources(routing, {reg, global});
    const std::vector<unsigned> path = routing_gids_above(routing, HIPI_DESIGN::clock_input(reg));
    ASSERT_EQ(path.size(), 3u);  // core input, P-mux, the 1931
    EXPECT_EQ(d.device.route_info->get_dygr_route_element(path[0])->get_element_enum(), DEV_ELEMENT_PMUX_CORE_INPUT);
    EXPECT_EQ(path[2], d.lab(1).hipi_muxes[HIPI_DESIGN::UNPAIRED]);

    CFG_STORE::instance().set("lchip_rowclock_router_debug", "on");
    manager->commit_clock_routing();
    EXPECT_TRUE(logged_containing("with non-global oterm"));
    EXPECT_TRUE(logged_containing("driven by oterm clk0|outclk"));
    expect_clock_inputs_routed_from_their_sources(routing, {reg, global});
}

// The last stretch of a LAB-clock-fed register: the inversion tap for an inverted
// clock, the delay tap of its pulse width on family 29 only; and a 1930 between a delay
// chain and its bypass gives a pulsed register the delay chain, another the bypass.
TEST_F(HipiRoutingTest, InversionAndPulseWidthTaps) {
    for (DEV_FAMILY_ENUM family : {DEV_FAMILY_KW28, DEV_FAMILY_KW29}) {
        SCOPED_TRACE("family " + std::to_string(int(family)));
        reset_router_host_state();
        reset_hipi_process_state();
        HIPI_DESIGN d(HIPI_DESIGN::small_options(family));
        CDB_ATOM_NODE* pulsed = d.add_register(d.clocks[0], false, /*pulse_width=*/2);
        CDB_ATOM_NODE* inverted = d.add_register(d.clocks[1], /*inverted=*/true);
        CDB_ATOM_NODE* pulsed_delay = d.add_register(d.clocks[0], false, /*pulse_width=*/2);
        CDB_ATOM_NODE* plain_delay = d.add_register(d.clocks[1]);
        std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
        place(d, *manager, pulsed, 1, HIPI_DESIGN::LAB_CLOCK_FED_0);
        place(d, *manager, inverted, 2, HIPI_DESIGN::LAB_CLOCK_FED_0);
        place(d, *manager, pulsed_delay, 1, HIPI_DESIGN::DELAY);
        place(d, *manager, plain_delay, 2, HIPI_DESIGN::DELAY);
        manager->commit_clock_routing();
        const CDB_RE_ROUTING& routing = d.chip->get_routing();
        expect_clock_inputs_routed_from_their_sources(routing, d.placed_registers());
        auto has_tap = [&](const CDB_ATOM_NODE* reg, int lab, bool delay) {
            const DEVICE_DESCRIPTION::LAB_SITE& site = d.lab(lab);
            for (int clock = 0; clock < 2; ++clock)
                if (path_has(routing, HIPI_DESIGN::clock_input(reg),
                             delay ? site.lab_clock_delays[clock][1] : site.lab_clock_inversions[clock]))
                    return true;
            return false;
        };
        EXPECT_EQ(has_tap(pulsed, 1, /*delay=*/true), family == DEV_FAMILY_KW29);
        EXPECT_FALSE(has_tap(pulsed, 1, /*delay=*/false));
        EXPECT_TRUE(has_tap(inverted, 2, /*delay=*/false));
        auto through = [&](const CDB_ATOM_NODE* reg, DEV_ELEMENT_ENUM element) {
            for (unsigned gid : routing_gids_above(routing, HIPI_DESIGN::clock_input(reg)))
                if (d.device.route_info->get_dygr_route_element(gid)->get_element_enum() == element) return true;
            return false;
        };
        EXPECT_EQ(through(pulsed_delay, DEV_ELEMENT_DELAY_CHAIN), family == DEV_FAMILY_KW29);
        EXPECT_EQ(through(pulsed_delay, DEV_ELEMENT_DELAY_CHAIN_BYPASS), family != DEV_FAMILY_KW29);
        EXPECT_TRUE(through(plain_delay, DEV_ELEMENT_DELAY_CHAIN_BYPASS));
    }
}

// Fault: the LAB-clock-fed sites of one LAB took two clock sources, which the pass then
// routed through the one LAB clock the LAB is allocated and stopped on with an internal
// error. The placement check refuses the second source there; one source, plain at one
// site and inverted at the other, takes one LAB clock, the inverted register its inversion tap.
TEST_F(HipiRoutingTest, LabClockFedRegistersOfALabTakeOneLabClock) {
    HIPI_DESIGN d(HIPI_DESIGN::small_options(DEV_FAMILY_KW28));
    CDB_ATOM_NODE* plain = d.add_register(d.clocks[0]);
    CDB_ATOM_NODE* inverted = d.add_register(d.clocks[0], /*inverted=*/true);
    CDB_ATOM_NODE* elsewhere = d.add_register(d.clocks[1]);
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
    place(d, *manager, plain, 1, HIPI_DESIGN::LAB_CLOCK_FED_0);
    EXPECT_EQ(manager->can_place(d.location_of(1, HIPI_DESIGN::LAB_CLOCK_FED_1), d.clocks[1], false, true),
              std::make_pair(false, LCHIP_HIPI_CONFLICT::LABCLK_OVERUSE));
    place(d, *manager, inverted, 1, HIPI_DESIGN::LAB_CLOCK_FED_1);
    place(d, *manager, elsewhere, 2, HIPI_DESIGN::LAB_CLOCK_FED_1);
    manager->commit_clock_routing();
    const CDB_RE_ROUTING& routing = d.chip->get_routing();
    expect_sound_routing_record(routing, d.device.route_info);
    expect_clock_inputs_routed_from_their_sources(routing, d.placed_registers());
    const DEVICE_DESCRIPTION::LAB_SITE& lab = d.lab(1);
    int taken_clocks = 0;
    for (int clock = 0; clock < 2; ++clock) {
        SCOPED_TRACE("LAB clock " + std::to_string(clock));
        const bool taken = path_has(routing, HIPI_DESIGN::clock_input(plain), lab.lab_clocks[clock]);
        taken_clocks += taken ? 1 : 0;
        EXPECT_EQ(path_has(routing, HIPI_DESIGN::clock_input(inverted), lab.lab_clocks[clock]), taken);
        EXPECT_EQ(path_has(routing, HIPI_DESIGN::clock_input(inverted), lab.lab_clock_inversions[clock]), taken);
    }
    EXPECT_EQ(taken_clocks, 1);
}

// With the dump switch on, the routing before and after the routing is written to
// its two files, on family 51 too; the debug switch prints every routed path.
TEST_F(HipiRoutingTest, DumpsAndPathLines) {
    for (DEV_FAMILY_ENUM family : {DEV_FAMILY_KW28, DEV_FAMILY_VESKAR}) {
        SCOPED_TRACE("family " + std::to_string(int(family)));
        reset_router_host_state();
        reset_hipi_process_state();
        SCOPED_WORKING_DIRECTORY directory;
        CFG_STORE::instance().set("lchip_rowclock_router_network_dump", "on");
        CFG_STORE::instance().set("lchip_rowclock_router_debug", "on");
        HIPI_DESIGN d(HIPI_DESIGN::small_options(family));
        CDB_ATOM_NODE* labclk = d.add_register(d.clocks[0]);
        CDB_ATOM_NODE* fed = d.add_register(d.clocks[0]);
        CDB_ATOM_NODE* pmux = d.add_register(d.clocks[1]);
        std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
        if (family != DEV_FAMILY_VESKAR) {
            place(d, *manager, labclk, 1, HIPI_DESIGN::LAB_CLOCK_B);
            place(d, *manager, fed, 1, HIPI_DESIGN::LAB_CLOCK_FED_1);
        }
        place(d, *manager, pmux, 2, HIPI_DESIGN::PAIR_MUX);
        manager->commit_clock_routing();
        EXPECT_FALSE(read_file("lchip_pre_rcr_dump_stitched_network.txt").empty());
        EXPECT_FALSE(read_file("lchip_post_hipi_dump_stitched_network.txt").empty());
        EXPECT_TRUE(logged_containing("LCHIP: Routing the following path with pmux("));
        EXPECT_TRUE(logged("LCHIP:    source: clk1"));
        EXPECT_TRUE(logged("LCHIP:    destin: " + pmux->get_name()));
        EXPECT_EQ(logged_containing("LCHIP: Routing the following path with labclk/hipi clock("),
                  family != DEV_FAMILY_VESKAR);
        EXPECT_EQ(logged_containing("LCHIP: Routing the following path with labclk("), family != DEV_FAMILY_VESKAR);
    }
}

// A routing register split in the routing is merged back when it may be modified
// and stays split when it may not; the clocks below it keep their source.
TEST_F(HipiRoutingTest, SplitRoutingRegistersOfModifiableAtomsAreMerged) {
    for (bool modifiable : {true, false}) {
        SCOPED_TRACE(modifiable ? "modifiable" : "not modifiable");
        reset_router_host_state();
        reset_hipi_process_state();
        HIPI_DESIGN d(HIPI_DESIGN::small_options(DEV_FAMILY_KW28));
        const std::vector<CDB_ATOM_NODE*> ffs = d.add_lab_flip_flops(1, 0, 0, 2);
        CDB_ATOM_NODE* splitter = d.builder.hipi_register_chain("splitter", 1, nullptr).front();
        splitter->set_modifiable(modifiable);
        CDB_RE_ROUTING& routing = d.chip->get_routing();
        {
            CDB_RE_ROUTING_MODIFIER modifier(routing, "split");
            const int clock_node = routing.get_parent(routing.get_iterm_node(HIPI_DESIGN::clock_input(ffs[0])));
            modifier.split_at_routing_register(splitter, routing.get_parent(clock_node));  // at the tap-off
        }
        const CDB_ATOM_ITERM* data_in = splitter->get_input_term_by_type(DB_PORT_DATA_IN, 0);
        ASSERT_FALSE(routing.get_iterm_nodes(data_in).empty());
        std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
        manager->commit_clock_routing();
        EXPECT_EQ(routing.get_iterm_nodes(data_in).empty(), modifiable);
        expect_sound_routing_record(routing, d.device.route_info);
        expect_clock_inputs_routed_from_their_sources(routing, ffs);
    }
}

// The incremental context: the pass ends it before its own transaction, and the next
// context reads the routing the pass wrote.
TEST_F(HipiRoutingTest, ThePassEndsTheIncrementalContextAndTheNextOneReadsItsRouting) {
    HIPI_DESIGN d(HIPI_DESIGN::small_options(DEV_FAMILY_KW28));
    CDB_ATOM_NODE* reg = d.add_register(d.clocks[0]);
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
    place(d, *manager, reg, 1, HIPI_DESIGN::PAIR_FIRST);
    LCHIP_HIPI_MANAGER::IMPL& impl = impl_of(*manager);
    lchip_hipi_incremental_router(impl);
    const unsigned mux = d.lab(1).hipi_muxes[HIPI_DESIGN::PAIR_FIRST];
    EXPECT_EQ(impl.router->find_re_id(mux), -1);

    manager->commit_clock_routing();
    EXPECT_EQ(impl.router, nullptr);
    const std::vector<CDB_RE_TRANSACTION_RECORD>& ended = d.chip->get_routing().m_ended_transactions;
    ASSERT_GE(ended.size(), 2u);
    EXPECT_EQ(ended.back().name, LCHIP_MODIFIER_HIPI_CLOCK_ROUTER);
    const auto incremental = std::find_if(ended.begin(), ended.end(), [](const CDB_RE_TRANSACTION_RECORD& t) {
        return t.name == LCHIP_MODIFIER_INCREMENTAL_HIPI_CLOCK_ROUTER;
    });
    EXPECT_NE(incremental, ended.end());

    lchip_hipi_incremental_router(impl);
    EXPECT_NE(impl.router->find_re_id(mux), -1);
    EXPECT_FALSE(impl.clock_resources.at(d.clocks[0]).rowclock_per_region.empty());
}

}  // namespace

// The hipi manager's incremental clock routing: random streams of register moves on
// random hipi designs after a full pass, with the routing's properties after every
// step and a full pass on a copy of the final placement at the end; the registers
// that share a P-mux selection point; the "PMUX" holder on family 51; the spine-tap
// queries; and calls refused before anything changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hipi_design_fixture.h"
#include "hipi_manager_fixture.h"
#include "hipi_manager_state.h"
#include "hipi_pass_state.h"
#include "hipi_routed_design.h"
#include "hipi_routing_properties.h"
#include "hipi_test_support.h"
#include "lchip_msg.h"
#include "rowclock_router_fixture.h"

namespace {

constexpr const char* MANAGER_PATH = "legality/lchip/lchip_hipi_manager";

using HipiIncrementalTest = HipiDesignTest;

LCHIP_HIPI_MANAGER::IMPL& impl_of(LCHIP_HIPI_MANAGER& manager) { return LCHIP_HIPI_MANAGER_ACCESS::impl(manager); }

CDB_ATOM_OTERM* source_of(const CDB_ATOM_NODE* reg) {
    return HIPI_DESIGN::clock_input(reg)->get_source(CDB_TRAVERSE_LEAVES);
}
bool inverted(const CDB_ATOM_NODE* reg) { return HIPI_DESIGN::clock_input(reg)->is_inverted(); }

// Puts the register at the site and places its clock in the manager, which must accept it.
void place(HIPI_DESIGN& d, LCHIP_HIPI_MANAGER& manager, CDB_ATOM_NODE* reg, int lab, int site) {
    d.place_register(reg, lab, site);
    ASSERT_TRUE(manager.place(reg->get_location_index(), source_of(reg), inverted(reg), /*strict=*/true))
        << reg->get_name();
}

// The path (gids from the root) of every clock input of the design's registers and flip-flops.
using CLOCK_PATHS = std::map<const CDB_ATOM_ITERM*, std::vector<unsigned>>;
CLOCK_PATHS clock_paths(const HIPI_DESIGN& d) {
    CLOCK_PATHS paths;
    const CDB_RE_ROUTING& routing = d.chip->get_routing();
    for (const std::vector<CDB_ATOM_NODE*>* atoms : {&d.registers, &d.lab_flip_flops})
        for (const CDB_ATOM_NODE* atom : *atoms)
            paths[HIPI_DESIGN::clock_input(atom)] = routing_gids_above(routing, HIPI_DESIGN::clock_input(atom));
    return paths;
}

// The properties of the routing and of the incremental context after each step: a sound
// record on real device edges, each register of `routed` reached from its own clock's
// source only, one source per rowclock, the context's gid map on live nodes of its gids,
// no routed rowclock listed as unused (and each of `freed` listed again), and on family
// 51 one "PMUX" holder per P-mux.
void expect_incremental_properties(const HIPI_DESIGN& d, LCHIP_HIPI_MANAGER& manager,
                                   const std::vector<CDB_ATOM_NODE*>& routed, const std::set<unsigned>& freed = {}) {
    const CDB_RE_ROUTING& routing = d.chip->get_routing();
    const DYGR_ROUTE_INFO* route_info = d.device.route_info;
    expect_sound_routing_record(routing, route_info);
    expect_clock_inputs_routed_from_their_sources(routing, routed);
    expect_rowclocks_carry_one_source(routing, route_info);
    const LCHIP_HIPI_MANAGER::IMPL& impl = impl_of(manager);
    if (impl.router) expect_gid_map_names_live_nodes(impl.router->get_gid_to_re_id(), routing);
    expect_free_rowclocks_match_routing(
        routing, route_info,
        [&](unsigned gid) -> const std::vector<unsigned>& { return manager.get_unused_rowclocks(gid); }, freed);
    if (d.device.family == DEV_FAMILY_VESKAR) expect_one_pmux_holder_per_pmux(routing, route_info);
}

// What a full pass and the incremental routing must agree on: the registers whose clock
// is routed, the rowclock regions each source uses, and the conflicts of the placement.
struct ROUTING_OUTCOME {
    std::set<std::string> routed_registers;
    std::map<std::string, std::map<short, int>> rowclocks_per_source_and_region;  // rowclock count per region
    std::vector<std::string> conflicts;
    bool operator==(const ROUTING_OUTCOME&) const = default;

    static ROUTING_OUTCOME of(const HIPI_DESIGN& d, LCHIP_HIPI_MANAGER& manager) {
        ROUTING_OUTCOME outcome;
        const CDB_RE_ROUTING& routing = d.chip->get_routing();
        for (const CDB_ATOM_NODE* reg : d.registers)
            if (routing.get_iterm_node(HIPI_DESIGN::clock_input(reg)) != -1)
                outcome.routed_registers.insert(reg->get_name());
        for (int n : routing.nodes()) {
            const int entry = routing.get_entry(n);
            if (!CDB_RE_ROUTING::is_routing_element(entry) || !is_rowclock_gid(d.device.route_info, unsigned(entry)))
                continue;
            const CDB_ATOM_OTERM* source = routing_source_of(routing, routing_root_of(routing, n));
            ++outcome.rowclocks_per_source_and_region[source ? source->get_string_hpath() : "virtual"]
                                                     [manager.get_rowclock_gid_region_id(unsigned(entry))];
        }
        for (const LCHIP_HIPI_CONFLICT& conflict : manager.get_illegal_hipi_re_gids()) {
            std::ostringstream out;
            out << conflict.type << " x" << conflict.amount;
            for (const LCHIP_HIPI_CONFLICT::ITEM& item : conflict.items) {
                out << " " << (item.clock ? item.clock->get_string_hpath() : "") << (item.inverted ? "~" : "");
                for (unsigned gid : item.hipi_gids) out << " " << gid;
            }
            outcome.conflicts.push_back(out.str());
        }
        return outcome;
    }
};

// ---------------------------------------------------------------- random move streams

class HipiIncrementalRandomTest : public HipiIncrementalTest, public ::testing::WithParamInterface<DEV_FAMILY_ENUM> {};

// What a stream of moves leaves.
struct STREAM_RESULT {
    ROUTING_OUTCOME outcome;
    std::vector<std::pair<int, int>> final_sites;  // (LAB, site) per register, (-1, -1) unplaced
    int moved = 0;  // moves that found another site
    int named = 0;  // sharing clock inputs the queries named
};

// A random design after the full pass, then `moves` random moves, each step followed by
// the checks (see the test below). The design is gone when it returns.
void run_move_stream(const HIPI_DESIGN_OPTIONS& options, int moves, STREAM_RESULT& result) {
    HIPI_DESIGN d(options);
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
    place_hipi_registers_legally(d, *manager);
    manager->commit_clock_routing();
    ASSERT_GT(d.placed_registers().size(), 20u);
    expect_incremental_properties(d, *manager, d.placed_registers());
    const CDB_RE_ROUTING& routing = d.chip->get_routing();
    const auto accept = [&](unsigned location, CDB_ATOM_OTERM* clock, bool inverted) {
        return place_if_legal(*manager, location, clock, inverted);
    };

    std::mt19937 rng(options.seed * 7919u);
    for (int move = 0; move < moves && !::testing::Test::HasFatalFailure(); ++move) {
        SCOPED_TRACE("move " + std::to_string(move));
        const std::vector<CDB_ATOM_NODE*> placed = d.placed_registers();
        CDB_ATOM_NODE* reg = placed[std::uniform_int_distribution<std::size_t>(0, placed.size() - 1)(rng)];
        const CDB_ATOM_ITERM* clock = HIPI_DESIGN::clock_input(reg);
        const CLOCK_PATHS before = clock_paths(d);

        manager->unplace(reg->get_location_index(), source_of(reg), inverted(reg));
        result.moved += d.move_register(reg, accept);
        ASSERT_NE(reg->get_location_index(), CDB_ATOM_UNPLACED) << reg->get_name();
        SCOPED_TRACE(reg->get_name() + " at site " + std::to_string(d.site_of(reg)) + " of LAB " +
                     std::to_string(d.lab_of(reg)));

        const HIPI_ROUTING_STATE unasked = HIPI_ROUTING_STATE::of(routing);
        const auto [taps, named] = manager->incremental_get_clocks_to_be_rerouted({reg});
        EXPECT_TRUE(HIPI_ROUTING_STATE::of(routing) == unasked) << "the query changed the routing";
        EXPECT_EQ(std::set<int>(taps.begin(), taps.end()).size(), taps.size());
        for (int tap : taps)
            EXPECT_EQ(lchip_hipi_element_of(d.device.route_info, unsigned(routing.get_entry(tap))),
                      DEV_ELEMENT_SPINE_TAP);
        EXPECT_EQ(std::set<CDB_ATOM_ITERM*>(named.begin(), named.end()).size(), named.size());
        result.named += int(named.size());

        const std::set<unsigned> rowclocks_before = routed_rowclocks(routing, d.device.route_info);
        manager->incremental_unroute_hipi_clock(reg);
        EXPECT_TRUE(routing.get_iterm_nodes(clock).empty()) << reg->get_name();
        std::set<unsigned> freed;
        const std::set<unsigned> rowclocks_after = routed_rowclocks(routing, d.device.route_info);
        std::set_difference(rowclocks_before.begin(), rowclocks_before.end(), rowclocks_after.begin(),
                            rowclocks_after.end(), std::inserter(freed, freed.end()));
        std::vector<CDB_ATOM_NODE*> others = d.placed_registers();
        others.erase(std::find(others.begin(), others.end(), reg));
        expect_incremental_properties(d, *manager, others, freed);

        manager->incremental_commit_clock_routing({reg});
        expect_incremental_properties(d, *manager, d.placed_registers());
        const CLOCK_PATHS after = clock_paths(d);
        for (const auto& [input, path] : before) {
            if (input == clock || std::find(named.begin(), named.end(), input) != named.end()) continue;
            EXPECT_EQ(after.at(input), path) << input->get_my_node()->get_name() << " was not named";
        }
    }

    result.outcome = ROUTING_OUTCOME::of(d, *manager);
    for (const CDB_ATOM_NODE* reg : d.registers)
        result.final_sites.push_back(reg->get_location_index() == CDB_ATOM_UNPLACED
                                         ? std::pair(-1, -1)
                                         : std::pair(d.lab_of(reg), d.site_of(reg)));
}

// After the full pass, each move of a random register (its placement taken back, placed
// at another legal site, the clocks to reroute asked for, its clock unrouted, then
// committed) keeps the routing's properties after every step, leaves every clock the
// query did not name as it was routed, and changes nothing by the query. At the end a
// full pass on a copy of the design, placed as the moves left it, routes the same
// registers on as many rowclocks per source and region, and the placements have the
// same conflicts.
TEST_P(HipiIncrementalRandomTest, MoveStreamsKeepTheRoutingSoundAndAgreeWithAFullPass) {
    constexpr int MOVES = 30;
    int moved_total = 0, named_total = 0;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::printf("[ seed     ] family %d seed %u\n", int(GetParam()), seed);
        SCOPED_TRACE("seed " + std::to_string(seed));
        reset_router_host_state();
        reset_hipi_process_state();
        const HIPI_DESIGN_OPTIONS options{
            .family = GetParam(), .width = 8, .height = 8, .registers = 100, .seed = seed};
        STREAM_RESULT stream;
        run_move_stream(options, MOVES, stream);
        ASSERT_FALSE(HasFatalFailure());

        // The same placement in a copy of the design, routed by a full pass.
        HIPI_DESIGN copy(options);
        std::unique_ptr<LCHIP_HIPI_MANAGER> copy_manager = set_up_hipi_manager(copy);
        place_hipi_registers_legally(copy, *copy_manager);
        ASSERT_EQ(copy.registers.size(), stream.final_sites.size());
        auto at_final_site = [&](std::size_t i) {
            const CDB_ATOM_NODE* reg = copy.registers[i];
            const auto [lab, site] = stream.final_sites[i];
            if (reg->get_location_index() == CDB_ATOM_UNPLACED) return lab == -1;
            return copy.lab_of(reg) == lab && copy.site_of(reg) == site;
        };
        std::vector<std::size_t> to_place;
        for (std::size_t i = 0; i < copy.registers.size(); ++i) {
            CDB_ATOM_NODE* reg = copy.registers[i];
            if (at_final_site(i)) continue;
            if (reg->get_location_index() != CDB_ATOM_UNPLACED) {
                copy_manager->unplace(reg->get_location_index(), source_of(reg), inverted(reg));
                copy.unplace_register(reg);
            }
            if (stream.final_sites[i].first != -1) to_place.push_back(i);
        }
        for (std::size_t i : to_place) {
            CDB_ATOM_NODE* reg = copy.registers[i];
            copy.place_register(reg, stream.final_sites[i].first, stream.final_sites[i].second);
            copy_manager->place(reg->get_location_index(), source_of(reg), inverted(reg), /*strict=*/true);
        }
        copy_manager->commit_clock_routing();
        expect_incremental_properties(copy, *copy_manager, copy.placed_registers());
        const ROUTING_OUTCOME full = ROUTING_OUTCOME::of(copy, *copy_manager);
        const ROUTING_OUTCOME& incremental = stream.outcome;
        moved_total += stream.moved;
        named_total += stream.named;
        EXPECT_EQ(incremental.routed_registers, full.routed_registers);
        EXPECT_EQ(incremental.rowclocks_per_source_and_region, full.rowclocks_per_source_and_region);
        EXPECT_EQ(incremental.conflicts, full.conflicts);
    }
    EXPECT_GT(moved_total, 3 * MOVES / 2);  // most moves find another site
    std::printf("[ moves    ] %d moved, %d sharing clock inputs named\n", moved_total, named_total);
}

INSTANTIATE_TEST_SUITE_P(Families, HipiIncrementalRandomTest,
                         ::testing::Values(DEV_FAMILY_KW28, DEV_FAMILY_KW29, DEV_FAMILY_VESKAR),
                         [](const auto& info) { return "family" + std::to_string(int(info.param)); });

// ---------------------------------------------------------------- hand-made designs

using SITE = HIPI_DESIGN::SITE;

// Three registers of LAB 1 of a small design around the P-mux pair: `reg` at the pair's
// mux (its selection point has both P-muxes as fanins), `first` through the first
// P-mux alone with the same clock, `second` through the second P-mux with another; all
// routed by a full pass.
struct PAIR_WORLD {
    HIPI_DESIGN d;
    CDB_ATOM_NODE* reg;
    CDB_ATOM_NODE* first;
    CDB_ATOM_NODE* second;
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager;

    explicit PAIR_WORLD(const HIPI_DESIGN_OPTIONS& options = HIPI_DESIGN::small_options(DEV_FAMILY_KW28))
        : d(options),
          reg(d.add_register(d.clocks[0])),
          first(d.add_register(d.clocks[0])),
          second(d.add_register(d.clocks[1])),
          manager(set_up_hipi_manager(d)) {
        place(d, *manager, reg, 1, SITE::PAIR_MUX);
        place(d, *manager, first, 1, SITE::PAIR_FIRST);
        place(d, *manager, second, 1, SITE::PAIR_SECOND);
        manager->commit_clock_routing();
    }
    const CDB_RE_ROUTING& routing() const { return d.chip->get_routing(); }
    LCHIP_HIPI_MANAGER::IMPL& impl() { return impl_of(*manager); }
};

// The registers sharing the selection point of a moved register are found before any
// of them is unrouted, each once: both are unrouted and routed again in the commit
// (new routing nodes), and the query names the same two clock inputs.
TEST_F(HipiIncrementalTest, RegistersSharingASelectionPointAreUnroutedOnceAndRoutedAgain) {
    PAIR_WORLD w;
    CDB_ATOM_ITERM* first = HIPI_DESIGN::clock_input(w.first);
    CDB_ATOM_ITERM* second = HIPI_DESIGN::clock_input(w.second);
    const auto [taps, named] = w.manager->incremental_get_clocks_to_be_rerouted({w.reg});
    ASSERT_EQ(std::set<CDB_ATOM_ITERM*>(named.begin(), named.end()), (std::set<CDB_ATOM_ITERM*>{first, second}));
    EXPECT_EQ(named.size(), 2u);
    EXPECT_FALSE(taps.empty());
    const int first_node = w.routing().get_iterm_node(first), second_node = w.routing().get_iterm_node(second);

    w.manager->incremental_unroute_hipi_clock(w.reg);
    w.manager->incremental_commit_clock_routing({w.reg});
    for (const CDB_ATOM_ITERM* input : {HIPI_DESIGN::clock_input(w.reg), first, second})
        EXPECT_EQ(w.routing().get_iterm_nodes(input).size(), 1u) << input->get_my_node()->get_name();
    EXPECT_NE(w.routing().get_iterm_node(first), first_node);
    EXPECT_NE(w.routing().get_iterm_node(second), second_node);
    expect_incremental_properties(w.d, *w.manager, {w.reg, w.first, w.second});

    // A commit of a register that still has routing keeps it, and so do the registers
    // it shares with: they are unrouted and routed again on the same gids.
    const CLOCK_PATHS before = clock_paths(w.d);
    w.manager->incremental_commit_clock_routing({w.reg});
    EXPECT_EQ(clock_paths(w.d), before);
}

// Family 51: one register below a P-mux holds "PMUX". Unrouting the holder hands it to
// the other register below that P-mux; committing the moved register again leaves it
// with the new holder (it does not take it back), and so on in turn.
TEST_F(HipiIncrementalTest, OnePmuxHolderThroughUnroutesAndCommits) {
    HIPI_DESIGN d(HIPI_DESIGN::small_options(DEV_FAMILY_VESKAR));
    // Sites 0 and UNPAIRED of LAB 1 share the LAB's unpaired P-muxes.
    CDB_ATOM_NODE* a = d.add_register(d.clocks[0]);
    CDB_ATOM_NODE* b = d.add_register(d.clocks[0]);
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
    place(d, *manager, a, 1, SITE::LAB_CLOCK_FED_0);
    place(d, *manager, b, 1, SITE::UNPAIRED);
    manager->commit_clock_routing();
    const A2C_INTERFACE* a2c = A2C_INTERFACE::get_instance();
    const ZSYM key("PMUX");
    auto holds = [&](const CDB_ATOM_NODE* reg) { return a2c->get_atom_metadata(reg, key) == key; };
    ASSERT_TRUE(holds(a));
    ASSERT_FALSE(holds(b));

    struct STEP {
        CDB_ATOM_NODE* moved;
        CDB_ATOM_NODE* holder_after;
    };
    for (const STEP& step : {STEP{a, b}, STEP{b, a}, STEP{a, b}}) {
        SCOPED_TRACE(step.moved->get_name());
        manager->incremental_unroute_hipi_clock(step.moved);
        EXPECT_TRUE(holds(step.holder_after));
        EXPECT_FALSE(holds(step.moved));
        manager->incremental_commit_clock_routing({step.moved});
        EXPECT_TRUE(holds(step.holder_after));
        EXPECT_FALSE(holds(step.moved));
        expect_incremental_properties(d, *manager, {a, b});
    }
    // Alone below its P-mux, a register that lost "PMUX" takes it again.
    manager->unplace(b->get_location_index(), source_of(b), inverted(b));
    manager->incremental_unroute_hipi_clock(b);
    d.unplace_register(b);
    EXPECT_TRUE(holds(a));
    manager->incremental_unroute_hipi_clock(a);
    EXPECT_FALSE(holds(a));
    manager->incremental_commit_clock_routing({a});
    EXPECT_TRUE(holds(a));
}

// A register at a LAB clock site whose sublocation gives the LAB clock that another clock's
// flip-flops hold: the full pass routes it on the other LAB clock, and rerouting it in
// place keeps it there (the route could not join the other clock's tree).
TEST_F(HipiIncrementalTest, ALabClockHeldByAnotherClockIsPassedOver) {
    HIPI_DESIGN d(HIPI_DESIGN::small_options(DEV_FAMILY_KW28));
    d.add_lab_flip_flops(1, /*clock=*/1, /*labclk=*/0, 2);
    CDB_ATOM_NODE* reg = d.add_register(d.clocks[0]);
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
    place(d, *manager, reg, 1, SITE::LAB_CLOCK_B);
    manager->commit_clock_routing();
    const CDB_RE_ROUTING& routing = d.chip->get_routing();
    const LCHIP_HIPI_LABCLK_RESOURCE& lab = impl_of(*manager).labclk_resources(d.lab(1).x, d.lab(1).y);
    auto labclk_of = [&] {
        return routing.get_entry(routing.get_parent(routing.get_iterm_node(HIPI_DESIGN::clock_input(reg))));
    };
    ASSERT_EQ(labclk_of(), lab.clkb_gid);
    ASSERT_EQ(lab.find_register_labclk(reg, routing, d.device.place_info, impl_of(*manager).lab_sublocations),
              lab.clka_gid);

    manager->incremental_unroute_hipi_clock(reg);
    manager->incremental_commit_clock_routing({reg});
    EXPECT_EQ(labclk_of(), lab.clkb_gid);
    std::vector<CDB_ATOM_NODE*> all = d.lab_flip_flops;
    all.push_back(reg);
    expect_incremental_properties(d, *manager, all);
}

// A clock that is no global signal has no clock record: its unroute removes the routing
// and gives nothing back to the counter, and the commit routes it again from the P-mux
// core input its source drives.
TEST_F(HipiIncrementalTest, AClockWithoutClockRecord) {
    HIPI_DESIGN d(HIPI_DESIGN::small_options(DEV_FAMILY_KW28));
    CDB_ATOM_NODE* reg = d.add_register(d.add_non_global_source(), false, 0, /*global=*/false);
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
    place(d, *manager, reg, 3, SITE::UNPAIRED);
    d.route_non_global_sources();
    manager->commit_clock_routing();
    const CDB_RE_ROUTING& routing = d.chip->get_routing();
    const CDB_ATOM_ITERM* clock = HIPI_DESIGN::clock_input(reg);
    const std::vector<unsigned> path = routing_gids_above(routing, clock);
    ASSERT_FALSE(path.empty());
    LCHIP_HIPI_MANAGER::IMPL& impl = impl_of(*manager);
    lchip_hipi_incremental_router(impl);
    ASSERT_EQ(impl.clock_resources.find(source_of(reg)), impl.clock_resources.end());
    const HIPI_MANAGER_STATE tables = HIPI_MANAGER_STATE::of(impl);

    manager->incremental_unroute_hipi_clock(reg);
    EXPECT_TRUE(routing.get_iterm_nodes(clock).empty());
    EXPECT_TRUE(HIPI_MANAGER_STATE::of(impl) == tables) << HIPI_MANAGER_STATE::of(impl).describe_difference(tables);
    manager->incremental_commit_clock_routing({reg});
    EXPECT_EQ(routing_gids_above(routing, clock), path);
    expect_incremental_properties(d, *manager, {reg});
}

// The spine-tap queries: the routed spine tap above an input, and the routed spine taps
// whose sector holds an input's atom, for a register at a hipi site gid (a routing-element
// location), one at a LAB hipi type 2 place location, and an input without clock record.
TEST_F(HipiIncrementalTest, SpineTapQueries) {
    HIPI_DESIGN d(HIPI_DESIGN::small_options(DEV_FAMILY_KW28));
    CDB_ATOM_NODE* at_site = d.add_register(d.clocks[0]);
    CDB_ATOM_NODE* at_block = d.add_register(d.clocks[1]);
    CDB_ATOM_NODE* pad_clocked = d.add_register(d.add_non_global_source(), false, 0, /*global=*/false);
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager = set_up_hipi_manager(d);
    place(d, *manager, at_site, 1, SITE::PAIR_FIRST);
    place(d, *manager, at_block, 2, SITE::LAB_CLOCK_TYPE_2);
    place(d, *manager, pad_clocked, 3, SITE::UNPAIRED);
    d.route_non_global_sources();
    manager->commit_clock_routing();
    ASSERT_TRUE(lchip_hipi_is_routing_element_location(at_site->get_location_index()));
    ASSERT_TRUE(lchip_hipi_is_place_location(at_block->get_location_index()));
    const CDB_RE_ROUTING& routing = d.chip->get_routing();
    LCHIP_HIPI_MANAGER::IMPL& impl = impl_of(*manager);

    // The routed spine tap: no context is made for it.
    for (const CDB_ATOM_NODE* reg : {at_site, at_block}) {
        const int tap = manager->get_routed_spine_tap_re_id(HIPI_DESIGN::clock_input(reg));
        ASSERT_NE(tap, -1) << reg->get_name();
        EXPECT_EQ(lchip_hipi_element_of(d.device.route_info, unsigned(routing.get_entry(tap))), DEV_ELEMENT_SPINE_TAP);
        EXPECT_EQ(tap, lchip_find_spine_tap_above(routing, d.device.route_info,
                                                  routing.get_iterm_node(HIPI_DESIGN::clock_input(reg))));
    }
    EXPECT_EQ(impl.router, nullptr);

    // From the placement: the clock's routed spine taps whose sector holds the atom.
    for (const CDB_ATOM_NODE* reg : {at_site, at_block}) {
        SCOPED_TRACE(reg->get_name());
        const std::vector<int> taps = manager->get_spine_tap_re_ids_from_placement({HIPI_DESIGN::clock_input(reg)});
        ASSERT_EQ(taps.size(), 1u);
        EXPECT_EQ(taps[0], manager->get_routed_spine_tap_re_id(HIPI_DESIGN::clock_input(reg)));
    }
    EXPECT_NE(impl.router, nullptr);
    EXPECT_TRUE(manager->get_spine_tap_re_ids_from_placement({HIPI_DESIGN::clock_input(pad_clocked)}).empty());
    // Both clocks' taps, the duplicates of one input given twice merged.
    const std::vector<int> both = manager->get_spine_tap_re_ids_from_placement(
        {HIPI_DESIGN::clock_input(at_site), HIPI_DESIGN::clock_input(at_block), HIPI_DESIGN::clock_input(at_site)});
    EXPECT_EQ(std::set<int>(both.begin(), both.end()).size(), 2u);
    EXPECT_EQ(both.size(), 2u);
}

// Calls refused before anything changes: the manager's tables and counter, the LAB
// records, the context (gid map, free rowclocks, owners), the netlist with its "PMUX"
// metadata and the routing are as they were. The sharing rows refuse a commit whose
// sharing registers would otherwise be unrouted first.
TEST_F(HipiIncrementalTest, RefusedCallsChangeNothing) {
    enum CALL { UNROUTE, COMMIT, REROUTED, FROM_PLACEMENT, ROUTED_TAP };
    const struct {
        const char* name;
        CALL call;
        const char* text;  // %u %u: the atom's id and location
        int line;          // 0: none fixed
    } cases[] = {
        {"unroute of an unplaced register", UNROUTE, "HiPi atom must be placed to be unrouted", 1940},
        {"commit of an unplaced register", COMMIT, "HiPI Atom %u in non-hipi gid: %u", 2237},
        {"commit of a register at a non-hipi gid", COMMIT, "HiPI Atom %u in non-hipi gid: %u", 2237},
        {"commit with a sharing register at a non-hipi gid", COMMIT, "HiPI Atom %u in non-hipi gid: %u", 2227},
        {"commit of a clock without clock record", COMMIT, "clk_res_ptr", 2382},
        {"commit at a selection point without fanins", COMMIT, "pmux_gid != DEV_ILLEGAL_GLOBAL_ID", 0},
        {"clocks to reroute of an unplaced register", REROUTED, "HiPi atom must be placed", 0},
        {"spine taps of an unplaced register's input", FROM_PLACEMENT, "place_gid != DEV_ILLEGAL_GLOBAL_ID", 2146},
        {"routed spine tap of an unrouted input", ROUTED_TAP, "re_id != ZGL::INVALID_ID", 2124},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();
        reset_hipi_process_state();
        const std::string name = c.name;
        HIPI_DESIGN_OPTIONS options = HIPI_DESIGN::small_options(DEV_FAMILY_KW28);
        // Column 3 outside every rowclock region: its chain site's selection point has no fanins.
        options.rowclock_region_boxes = {{0, 0, 2, 1}};
        PAIR_WORLD w(options);
        LCHIP_HIPI_MANAGER::IMPL& impl = w.impl();
        lchip_hipi_incremental_router(impl);
        CDB_ATOM_NODE* refused = w.reg;  // the atom the message names
        if (name.find("unplaced") != std::string::npos) w.d.builder.place(w.reg, CDB_ATOM_UNPLACED);
        if (name == "commit of a register at a non-hipi gid") w.d.builder.place(w.reg, w.d.lab(1).block);
        if (name == "commit with a sharing register at a non-hipi gid") {
            refused = w.second;  // the second fanin's register: the first one's would be unrouted before it
            w.d.builder.place(w.second, w.d.lab(1).block);
        }
        if (name == "commit of a clock without clock record") impl.clock_resources.erase(w.d.clocks[0]);
        if (name == "commit at a selection point without fanins")
            w.d.builder.place(w.reg, w.d.lab(3).hipi_sites[SITE::CHAIN]);
        if (c.call == ROUTED_TAP) w.manager->incremental_unroute_hipi_clock(w.reg);
        const HIPI_MANAGER_STATE tables = HIPI_MANAGER_STATE::of(impl);
        const HIPI_CONTEXT_STATE context = HIPI_CONTEXT_STATE::of(impl);
        const HIPI_NETLIST_STATE netlist = HIPI_NETLIST_STATE::of(w.d.netlist);
        const HIPI_ROUTING_STATE routing = HIPI_ROUTING_STATE::of(w.routing());

        const MSG_INTERNAL_ERROR_EXCEPTION e = internal_error_of([&] {
            switch (c.call) {
                case UNROUTE: w.manager->incremental_unroute_hipi_clock(w.reg); break;
                case COMMIT: w.manager->incremental_commit_clock_routing({w.reg}); break;
                case REROUTED:
                    (void)w.manager->incremental_get_clocks_to_be_rerouted({w.reg});
                    break;
                case FROM_PLACEMENT:
                    (void)w.manager->get_spine_tap_re_ids_from_placement({HIPI_DESIGN::clock_input(w.reg)});
                    break;
                case ROUTED_TAP: (void)w.manager->get_routed_spine_tap_re_id(HIPI_DESIGN::clock_input(w.reg)); break;
            }
        });
        EXPECT_EQ(e.path, MANAGER_PATH);
        EXPECT_EQ(e.condition, msg_sprintf(c.text, refused->get_id(), refused->get_location_index()));
        if (c.line) {
            EXPECT_EQ(e.line, c.line);
        }
        EXPECT_TRUE(HIPI_MANAGER_STATE::of(impl) == tables) << HIPI_MANAGER_STATE::of(impl).describe_difference(tables);
        EXPECT_TRUE(HIPI_CONTEXT_STATE::of(impl) == context);
        EXPECT_TRUE(HIPI_NETLIST_STATE::of(w.d.netlist) == netlist);
        EXPECT_TRUE(HIPI_ROUTING_STATE::of(w.routing()) == routing);
    }
}

}  // namespace

// Random streams of the hipi manager's incremental clock edits after a full routing
// pass: core-atom clock moves (an unroute and a commit of a LAB flip-flop's clock),
// rowclock moves of any routed clock input, and runs of the delayed port-map solver
// whose pairs are applied before the LAB records are brought in line with them. After
// every step the routing keeps its properties and the clocks the step does not touch
// keep their trees; a refused step leaves the whole state as it was; at the end of a
// stream a full pass on a copy of the routing agrees with the edited design in its
// legality properties.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "a2c.h"
#include "hipi_design_fixture.h"
#include "hipi_manager_fixture.h"
#include "hipi_manager_state.h"
#include "hipi_pass_state.h"
#include "hipi_routing_checks.h"
#include "hipi_test_support.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_msg.h"
#include "place_db.h"

namespace {

// Each round starts from the host's defaults; the last one's state goes at the end.
class HipiIncrementalStreamsTest : public HipiPlaceDbTest {
protected:
    void TearDown() override {
        reset_hipi_process_state();
        HipiPlaceDbTest::TearDown();
    }
};

LCHIP_HIPI_MANAGER::IMPL& impl_of(LCHIP_HIPI_MANAGER& manager) { return LCHIP_HIPI_MANAGER_ACCESS::impl(manager); }

// Everything an incremental edit may change: the manager's tables, its clock records,
// delays, counter and context, the routing exactly, and the netlist's A2C state.
struct WHOLE_STATE {
    HIPI_MANAGER_STATE tables;
    HIPI_CONTEXT_STATE context;
    HIPI_NETLIST_STATE netlist;
    bool operator==(const WHOLE_STATE&) const = default;

    static WHOLE_STATE of(LCHIP_HIPI_MANAGER& manager, CDB_ATOM_NETLIST& netlist) {
        const LCHIP_HIPI_MANAGER::IMPL& impl = impl_of(manager);
        return {HIPI_MANAGER_STATE::of(impl), HIPI_CONTEXT_STATE::of(impl), HIPI_NETLIST_STATE::of(netlist)};
    }
};

// The trees of every source but `moved`.
ROUTING_TREES trees_without(ROUTING_TREES trees, const CDB_ATOM_OTERM* moved) {
    if (moved) trees.sources.erase(moved->get_string_hpath());
    return trees;
}

// A hipi design after a full pass, with its manager and its
// incremental context.
struct STREAM_DESIGN {
    HIPI_DESIGN d;
    LCHIP_HIPI_MANAGER manager{d.chip.get()};
    std::vector<CDB_ATOM_NODE*> placed;  // hipi registers
    std::vector<CDB_ATOM_NODE*> clocked;  // placed hipi registers and LAB flip-flops

    explicit STREAM_DESIGN(const HIPI_DESIGN_OPTIONS& options) : d(options) {
        manager.initialize(/*place_all=*/false, /*seed_top_level_ports=*/false, /*seed_per_branch=*/false,
                           /*allow_retiming=*/false, /*use_local_source=*/false);
        d.place_registers([&](unsigned location, CDB_ATOM_OTERM* clock, bool inverted) {
            return manager.can_place(location, clock, inverted, /*strict=*/true).first &&
                   manager.place(location, clock, inverted, /*strict=*/true);
        });
        manager.commit_clock_routing();
        placed = d.placed_registers();
        clocked = placed;
        clocked.insert(clocked.end(), d.lab_flip_flops.begin(), d.lab_flip_flops.end());
        manager.get_unused_rowclocks(rowclocks(0).front());  // the incremental context
    }

    const CDB_RE_ROUTING& routing() const { return d.chip->get_routing(); }
    LCHIP_HIPI_MANAGER::IMPL& impl() { return impl_of(manager); }
    const std::vector<unsigned>& rowclocks(std::size_t region) const {
        return d.device.rowclock_regions[region].routing_gids;
    }
    bool is_routed(const CDB_ATOM_NODE* atom) const {
        return !routing().get_iterm_nodes(HIPI_DESIGN::clock_input(atom)).empty();
    }
    // The registers and flip-flops of the LAB whose place block is at (x, y).
    std::vector<const CDB_ATOM_NODE*> clocked_at(int x, int y) const {
        std::vector<const CDB_ATOM_NODE*> found;
        for (const CDB_ATOM_NODE* atom : clocked) {
            const DYGR_PLACE_BLOCK* block = lchip_hipi_place_block_of(d.device.place_info, atom->get_location_index());
            if (block && block->get_x() == x && block->get_y() == y) found.push_back(atom);
        }
        return found;
    }
};

// The properties of the routing after a step: a sound record whose gid map the context
// keeps in step, every routed clock input reached from its own source only, no rowclock
// carrying two sources, no routed rowclock listed free, and the trees of every source
// but `moved` as they were.
void expect_stream_properties(STREAM_DESIGN& s, const CDB_ATOM_OTERM* moved, const ROUTING_TREES& before) {
    LCHIP_HIPI_MANAGER::IMPL& impl = s.impl();
    ASSERT_TRUE(impl.router);
    expect_sound_routing(*impl.router);
    const CDB_RE_ROUTING& routing = s.routing();
    const DYGR_ROUTE_INFO* route_info = s.d.device.route_info;
    std::vector<CDB_ATOM_NODE*> routed;
    for (CDB_ATOM_NODE* atom : s.clocked)
        if (s.is_routed(atom)) routed.push_back(atom);
    expect_clock_inputs_routed_from_their_sources(routing, routed);
    expect_rowclocks_carry_one_source(routing, route_info);
    for (std::size_t r = 0; r < s.d.device.rowclock_regions.size(); ++r)
        for (unsigned gid : s.manager.get_unused_rowclocks(s.rowclocks(r).front()))
            EXPECT_EQ(impl.router->find_re_id(gid), -1) << "routed rowclock " << gid << " is listed free";
    const ROUTING_TREES others = trees_without(ROUTING_TREES::of(routing, route_info), moved);
    const ROUTING_TREES expected = trees_without(before, moved);
    EXPECT_TRUE(others == expected) << "another clock changed: " << describe_difference(others, expected);
}

struct STREAM_COUNTS {
    int core_moves = 0, core_refused = 0;
    int rowclock_moves = 0, rowclock_refused = 0, rowclock_errors = 0, left_unrouted = 0;
    int solver_runs = 0, solver_pairs = 0;
};

template <class T>
const T& pick_of(std::mt19937& rng, const std::vector<T>& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)];
}

// A LAB flip-flop's clock leaves the incremental context and comes back through it.
void core_atom_move(STREAM_DESIGN& s, std::mt19937& rng, STREAM_COUNTS& counts) {
    if (s.d.lab_flip_flops.empty()) return;
    CDB_ATOM_NODE* ff = pick_of(rng, s.d.lab_flip_flops);
    CDB_ATOM_ITERM* input = HIPI_DESIGN::clock_input(ff);
    ASSERT_TRUE(LCHIP_HIPI_MANAGER::supports_core_atom_clock(input));
    const CDB_ATOM_OTERM* source = input->get_source(CDB_TRAVERSE_LEAVES);
    SCOPED_TRACE("core-atom move of " + ff->get_name());
    const DYGR_ROUTE_INFO* route_info = s.d.device.route_info;
    const ROUTING_TREES trees = ROUTING_TREES::of(s.routing(), route_info);

    s.manager.incremental_unroute_core_atom_clock(input);
    EXPECT_FALSE(s.is_routed(ff));
    expect_stream_properties(s, source, trees);

    const WHOLE_STATE before = WHOLE_STATE::of(s.manager, s.d.netlist);
    try {
        s.manager.incremental_commit_core_atom_clock_routing(input);
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_TRUE(WHOLE_STATE::of(s.manager, s.d.netlist) == before) << "a refused commit changed " << e.condition;
        ++counts.core_refused;
        return;
    }
    ++counts.core_moves;
    EXPECT_TRUE(s.is_routed(ff));
    expect_stream_properties(s, source, trees);
}

// A routed clock input to a rowclock of its region (now and then of another): a free
// one, one its clock holds in some region, or any.
void rowclock_move(STREAM_DESIGN& s, std::mt19937& rng, STREAM_COUNTS& counts) {
    std::vector<CDB_ATOM_NODE*> routed;
    for (CDB_ATOM_NODE* atom : s.clocked)
        if (s.is_routed(atom)) routed.push_back(atom);
    if (routed.empty()) return;
    CDB_ATOM_NODE* atom = pick_of(rng, routed);
    CDB_ATOM_ITERM* input = HIPI_DESIGN::clock_input(atom);
    const CDB_ATOM_OTERM* source = input->get_source(CDB_TRAVERSE_LEAVES);
    const unsigned routed_rowclock = s.manager.get_routed_rowclock(input).first;
    if (routed_rowclock == DEV_ILLEGAL_GLOBAL_ID) return;
    const DYGR_ROUTE_INFO* route_info = s.d.device.route_info;
    short region = s.manager.get_rowclock_gid_region_id(routed_rowclock);
    if (region < 0 || std::uniform_int_distribution<int>(0, 5)(rng) == 0)
        region = short(std::uniform_int_distribution<std::size_t>(0, s.d.device.rowclock_regions.size() - 1)(rng));
    const std::vector<unsigned> free = s.manager.get_unused_rowclocks(s.rowclocks(std::size_t(region)).front());
    std::vector<unsigned> held;
    for (const auto& [r, gid] : s.impl().clock_resources.at(source).rowclock_per_region) held.push_back(unsigned(gid));
    const int choice = std::uniform_int_distribution<int>(0, 2)(rng);
    const unsigned to = choice == 0 && !free.empty()   ? pick_of(rng, free)
                        : choice == 1 && !held.empty() ? pick_of(rng, held)
                                                       : pick_of(rng, s.rowclocks(std::size_t(region)));
    SCOPED_TRACE("rowclock move of " + atom->get_name() + " to " + std::to_string(to));
    const ROUTING_TREES trees = ROUTING_TREES::of(s.routing(), route_info);
    const WHOLE_STATE before = WHOLE_STATE::of(s.manager, s.d.netlist);
    MSG_CHANNEL::instance().clear_lines();
    std::vector<const CDB_ATOM_ITERM*> list;
    try {
        list = s.manager.move_iterm_to_rowclock(input, to);
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        // A rowclock no spine tap of the clock reaches in its sector, or a LAB flip-flop
        // hung from a LAB clock other than CLKA and CLKB: refused before the first edit.
        EXPECT_TRUE(e.condition == "The rowclock is not inside the clock region" ||
                    e.condition == "old_labclk == clka_gid || old_labclk == clkb_gid")
            << e.condition;
        EXPECT_TRUE(WHOLE_STATE::of(s.manager, s.d.netlist) == before);
        ++counts.rowclock_errors;
        return;
    }
    if (logged_containing(" refused: ")) {
        EXPECT_TRUE(list.empty());
        EXPECT_TRUE(WHOLE_STATE::of(s.manager, s.d.netlist) == before);
        ++counts.rowclock_refused;
        return;
    }
    ++counts.rowclock_moves;
    expect_stream_properties(s, source, trees);
    list.push_back(input);
    for (const CDB_ATOM_ITERM* iterm : list) {
        if (s.routing().get_iterm_nodes(iterm).empty()) {
            ++counts.left_unrouted;
            continue;
        }
        EXPECT_EQ(s.manager.get_routed_rowclock(iterm).first, to) << iterm->get_my_node()->get_name();
    }
}

// The solver on the registers and flip-flops of a random LAB, now and then after the
// placer gave one of them another pulse width (family 29) or the other LAB clock's port
// map; its pairs go into the A2C store as the host applies them, then the LAB records
// follow the port maps. Neither call edits the routing or the context.
void solver_run(STREAM_DESIGN& s, std::mt19937& rng, STREAM_COUNTS& counts) {
    const DEVICE_DESCRIPTION::LAB_SITE& lab = pick_of(rng, s.d.device.labs);
    const std::vector<const CDB_ATOM_NODE*> registers = s.clocked_at(lab.x, lab.y);
    if (registers.empty()) return;
    A2C_INTERFACE& a2c = *A2C_INTERFACE::get_instance();
    if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
        const CDB_ATOM_NODE* changed = pick_of(rng, registers);
        if (s.d.device.family == DEV_FAMILY_KW29 && std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
            NETLIST_BUILDER::pulse_width(changed, pick_of(rng, std::vector<int>{0, 1, 2, 4, 5}));
        } else {
            const std::vector<ZSYM>& mapping = a2c.get_atom_mapping(HIPI_DESIGN::clock_input(changed));
            const bool on_clka = !mapping.empty() && mapping.front().str() == "clka";
            a2c.set_atom_mapping(HIPI_DESIGN::clock_input(changed), ZSYM(on_clka ? "clkb" : "clka", 1), 0);
        }
    }
    SCOPED_TRACE("solver at (" + std::to_string(lab.x) + ", " + std::to_string(lab.y) + ")");
    const HIPI_CONTEXT_STATE before = HIPI_CONTEXT_STATE::of(s.impl());
    const std::vector<std::pair<unsigned, ZSYM>> pairs = s.manager.solve_delayed_alm_ff_port_maps_for_kw(registers);
    std::vector<unsigned> ids;
    for (const CDB_ATOM_NODE* reg : registers) ids.push_back(reg->get_id());
    for (const auto& [id, port] : pairs) {
        const CDB_ATOM_NODE* atom = s.d.netlist.get_atom_by_id(id);
        ASSERT_NE(atom, nullptr);
        const CDB_ATOM_ITERM* clock = HIPI_DESIGN::clock_input(atom);
        ASSERT_NE(clock, nullptr);
        if (port.is_null())
            a2c.delete_atom_mapping(clock);
        else
            a2c.set_atom_mapping(clock, port, 0);
        ids.push_back(id);
    }
    s.manager.incremental_sync_locally_clocked_alm_ff_with_clock_skew(ids);
    const HIPI_CONTEXT_STATE after = HIPI_CONTEXT_STATE::of(s.impl());
    EXPECT_TRUE(after.routing_dump == before.routing_dump && after.router == before.router &&
                after.records == before.records && after.regions == before.regions)
        << "the port maps changed the routing";
    for (const LCHIP_HIPI_LABCLK_RESOURCE& record : s.impl().labclk_resources.elements())
        EXPECT_LE(record.same_signal_on_both, 1u);
    ++counts.solver_runs;
    counts.solver_pairs += int(pairs.size());
}

// A full pass on a copy of the edited routing, with the same placements: the edited
// routing stays as it is, the copy's routing has the properties of a full pass, and
// the two managers give the same legality answers.
void expect_full_pass_on_a_copy_agrees(STREAM_DESIGN& s) {
    const DYGR_ROUTE_INFO* route_info = s.d.device.route_info;
    const HIPI_ROUTING_STATE edited = HIPI_ROUTING_STATE::of(s.routing());
    CDB_CHIP_DB_ENTRY copy(&s.d.netlist, std::make_unique<CDB_RE_ROUTING>(s.routing()), s.d.device.family);
    LCHIP_HIPI_MANAGER full(&copy);
    full.initialize(/*place_all=*/false, /*seed_top_level_ports=*/false, /*seed_per_branch=*/false,
                    /*allow_retiming=*/false, /*use_local_source=*/false);
    for (const CDB_ATOM_NODE* reg : s.placed) {
        const CDB_ATOM_ITERM* clock = HIPI_DESIGN::clock_input(reg);
        full.place(reg->get_location_index(), clock->get_source(CDB_TRAVERSE_LEAVES), clock->is_inverted(),
                   /*strict=*/true);
    }
    full.commit_clock_routing();
    EXPECT_TRUE(HIPI_ROUTING_STATE::of(s.routing()) == edited) << "the pass on the copy changed the original";
    const CDB_RE_ROUTING& routing = copy.get_routing();
    expect_sound_routing_record(routing, route_info);
    expect_clock_inputs_routed_from_their_sources(routing, s.placed);
    expect_rowclocks_carry_one_source(routing, route_info);
    for (const CDB_ATOM_NODE* reg : s.placed)
        EXPECT_EQ(full.is_legal(reg->get_location_index()), s.manager.is_legal(reg->get_location_index()))
            << reg->get_name();
    EXPECT_EQ(full.get_illegal_hipi_re_gids().size(), s.manager.get_illegal_hipi_re_gids().size());
    for (std::size_t r = 0; r < s.d.device.rowclock_regions.size(); ++r)
        EXPECT_EQ(full.get_all_rowclocks(s.rowclocks(r).front()), s.manager.get_all_rowclocks(s.rowclocks(r).front()));
}

// Random designs of families 29, 51 and 28 after a full pass, then random streams of the
// three kinds of edit (see the file's header).
TEST_F(HipiIncrementalStreamsTest, RandomEditStreamsAfterAFullPassKeepTheRoutingsProperties) {
    constexpr unsigned SEED = 20241219;
    constexpr int ROUNDS = 6, STEPS = 40;
    STREAM_COUNTS counts;
    for (int round = 0; round < ROUNDS && !HasFailure(); ++round) {
        const unsigned seed = SEED + unsigned(round);
        SCOPED_TRACE("seed " + std::to_string(seed));
        reset_router_host_state();
        reset_hipi_process_state();
        PLACE_DB::reset();
        const DEV_FAMILY_ENUM families[] = {DEV_FAMILY_KW29, DEV_FAMILY_VESKAR, DEV_FAMILY_KW28};
        STREAM_DESIGN s({.family = families[round % 3],
                         .width = 8,
                         .height = 4,
                         .clocks = 8,
                         .registers = 60,
                         .seed = seed});
        ASSERT_GT(s.placed.size(), 10u);
        expect_stream_properties(s, nullptr, ROUTING_TREES::of(s.routing(), s.d.device.route_info));
        std::mt19937 rng(seed);
        for (int step = 0; step < STEPS && !HasFailure(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
                case 0: core_atom_move(s, rng, counts); break;
                case 1: rowclock_move(s, rng, counts); break;
                default: solver_run(s, rng, counts); break;
            }
        }
        expect_full_pass_on_a_copy_agrees(s);
    }
    std::printf(
        "seed %u: %d core-atom moves (%d refused), %d rowclock moves (%d refused, %d internal errors, %d inputs "
        "left unrouted), %d solver runs (%d pairs)\n",
        SEED, counts.core_moves, counts.core_refused, counts.rowclock_moves, counts.rowclock_refused,
        counts.rowclock_errors, counts.left_unrouted, counts.solver_runs, counts.solver_pairs);
    EXPECT_GT(counts.core_moves, 20);
    EXPECT_GT(counts.rowclock_moves, 20);
    EXPECT_GT(counts.solver_runs, 20);
    EXPECT_GT(counts.solver_pairs, 0);
}

}  // namespace

// Incremental hipi clock routing: LCHIP_HIPI_MANAGER::move_iterm_to_rowclock on a
// design of about 10^4 hipi registers (and one of 10^3), with at most 16 clock inputs
// per rowclock and region. The design is routed through the router's own services on a
// family-29 device with rowclock regions of 4 x 1 LABs, so that every LAB has tap-offs
// of its own. Each LAB has four LAB flip-flops on CLKA, three hipi registers at CLKB-fed
// sites and one hipi register on its P-mux pair; two clocks per region take the LAB
// clocks (rowclocks 4 and 5), one clock per LAB column the P-mux pair (rowclock class 0-3),
// each a clock of its own in the region: no rowclock reaches both a LAB clock and a P-mux,
// and the full pass gives a clock one rowclock per region.
//
// A move takes an input to the other rowclock of its rowclock's tap-off class (4 <-> 10,
// 5 <-> 11, c <-> c + 6), which the route graph joins to the same tap-off; the next move
// of that input takes it back, so the design keeps its shape. Moves of the three kinds
// (a LAB register with its LAB clock's inputs, a LAB-clock-fed register with the others
// of its LAB clock, a P-mux register) take turns. The incremental context is made before
// timing starts.
//
// The moves' peer, commit_clock_routing (the full pass), runs on the move design; every
// timed pass is a repeat pass. The core-atom cases' peer is the full pass on a random hipi
// design of the full pass's own kind with 10^4 (10^3) hipi registers to place (family 29,
// 16 clocks, LAB flip-flops on CLKA and CLKB, regions of 6 x 4 LABs), placed through the
// manager's legality check. On that design a core-atom
// unroute+commit takes one LAB flip-flop's clock out of the incremental context and
// routes it again (incremental_unroute_core_atom_clock, then
// incremental_commit_core_atom_clock_routing), a different flip-flop each time.
//
// Reroutes: random hipi designs like those of the full routing pass's benchmark (64
// clocks; 10^4 hipi registers on a 60 x 40 LAB device, 10^3 on an 18 x 12 one at the same
// density and, sparse, on the 60 x 40 one) after one full pass. One reroute is
// incremental_unroute_hipi_clock then incremental_commit_clock_routing of one register
// (the registers sharing its selection point are rerouted with it), with the context
// made before timing; the peer is commit_clock_routing of the whole design. The
// context's creation is timed on its own. A denser design has more registers sharing a
// selection point, which a reroute takes along: the table also gives their mean number
// and the time per rerouted clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_support.h"
#include "cut_atom_util.h"
#include "hipi_design_fixture.h"
#include "hipi_move_design.h"
#include "lchip_hipi_manager_impl.h"

namespace {

using bench_support::RATIO_REPORTER;

struct SIZE {
    const char* name;
    int width, height;            // LABs of the move design; four hipi registers per LAB
    int pass_width, pass_height;  // LABs of the full pass's design, two by two sectors
    int registers;                // hipi registers of the full pass's design
};
constexpr SIZE SIZES[] = {{"1e3", 16, 16, 24, 16, 1000}, {"1e4", 52, 48, 60, 40, 10000}};
constexpr int CLOCKS = 16;

struct BENCH_DESIGN {
    std::unique_ptr<HIPI_MOVE_DESIGN> d;
    struct MOVE {
        CDB_ATOM_ITERM* input;
        unsigned rowclocks[2];  // where it is, where it goes
    };
    std::vector<MOVE> moves;  // one kind after the other
    std::size_t next = 0;
    int hipi_registers = 0;
    long refused = 0, unrouted = 0;

    explicit BENCH_DESIGN(const SIZE& size) {
        d = std::make_unique<HIPI_MOVE_DESIGN>(HIPI_MOVE_DESIGN::device_builder(size.width, size.height)
                                                   .rowclock_regions(4, 1)
                                                   .spine_taps_per_sector(CLOCKS));
        HIPI_MOVE_DESIGN& design = *d;
        for (int c = 0; c < CLOCKS; ++c) design.clock("clk" + std::to_string(c));
        std::vector<MOVE> lab_registers, fed_registers, pmux_registers;
        int serial = 0;
        for (const DEVICE_DESCRIPTION::LAB_SITE& lab : design.device.labs) {
            const int region = design.device.rowclock_region_at(lab.x, lab.y);
            const int on_clka = (2 * region) % CLOCKS, on_clkb = (2 * region + 1) % CLOCKS;
            const int column = lab.x % 4, pmux_clock = (2 * region + 2 + column) % CLOCKS;
            auto name = [&] { return "r" + std::to_string(serial++); };
            for (int i = 0; i < 4; ++i) {
                CDB_ATOM_NODE* ff = design.lab_register(on_clka, lab.x, lab.y, name());
                design.route_to_lab_clock(ff, 4, 0);
                if (i == 0)
                    lab_registers.push_back({HIPI_MOVE_DESIGN::clock_input(ff),
                                             {rowclock(design, region, 4), rowclock(design, region, 10)}});
            }
            for (int site : {1, 3, 5}) {
                CDB_ATOM_NODE* reg = design.site_register(on_clkb, lab.x, lab.y, site, name());
                design.route_to_site(reg, 5);
                if (site == 1)
                    fed_registers.push_back({HIPI_MOVE_DESIGN::clock_input(reg),
                                             {rowclock(design, region, 5), rowclock(design, region, 11)}});
            }
            CDB_ATOM_NODE* p = design.site_register(pmux_clock, lab.x, lab.y, HIPI_MOVE_DESIGN::PMUX_SITE, name());
            design.route_to_site(p, column);
            pmux_registers.push_back({HIPI_MOVE_DESIGN::clock_input(p),
                                      {rowclock(design, region, column), rowclock(design, region, column + 6)}});
            hipi_registers += 4;
        }
        for (std::size_t i = 0; i < lab_registers.size(); ++i)
            for (const std::vector<MOVE>* kind : {&lab_registers, &fed_registers, &pmux_registers})
                moves.push_back((*kind)[i]);
        std::shuffle(moves.begin(), moves.end(), std::mt19937(20240620));
        LCHIP_HIPI_MANAGER& m = design.finish();
        m.get_unused_rowclocks(rowclock(design, 0, 0));  // the incremental context
    }
    static unsigned rowclock(const HIPI_MOVE_DESIGN& design, int region, int k) { return design.rowclock(region, k); }

    // Hipi registers without routing.
    long unrouted_registers() const {
        long count = 0;
        for (const CDB_ATOM_NODE* atom : d->atoms)
            count += CUT_ATOM_UTIL::is_hipi_marked_reg(atom) &&
                     d->routing().get_iterm_nodes(HIPI_MOVE_DESIGN::clock_input(atom)).empty();
        return count;
    }

    void move_one() {
        MOVE& move = moves[next];
        next = (next + 1) % moves.size();
        LCHIP_HIPI_MANAGER& m = *d->manager;
        m.move_iterm_to_rowclock(move.input, move.rowclocks[1]);
        if (m.get_routed_rowclock(move.input).first != move.rowclocks[1])
            ++(d->routing().get_iterm_nodes(move.input).empty() ? unrouted : refused);
        std::swap(move.rowclocks[0], move.rowclocks[1]);
    }
};

// A random design of the full pass's kind with about as many hipi registers as the move
// design of the size, placed and routed by one full pass.
struct PASS_DESIGN {
    std::unique_ptr<HIPI_DESIGN> d;
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager;
    std::vector<CDB_ATOM_ITERM*> flip_flops;  // the LAB flip-flops' clocks, shuffled
    std::size_t next = 0;
    std::size_t placed = 0;
    long unrouted = 0, excluded = 0;

    explicit PASS_DESIGN(const SIZE& size) {
        d = std::make_unique<HIPI_DESIGN>(HIPI_DESIGN_OPTIONS{.family = DEV_FAMILY_KW29,
                                                              .width = size.pass_width,
                                                              .height = size.pass_height,
                                                              .region_width = 6,
                                                              .region_height = 4,
                                                              .sector_width = size.pass_width / 2,
                                                              .sector_height = size.pass_height / 2,
                                                              .clocks = CLOCKS,
                                                              .registers = size.registers,
                                                              .gates = false,
                                                              .seed = 20241219});
        manager = std::make_unique<LCHIP_HIPI_MANAGER>(d->chip.get());
        manager->initialize(/*place_all=*/false, /*seed_top_level_ports=*/false, /*seed_per_branch=*/false,
                            /*allow_retiming=*/false, /*use_local_source=*/false);
        d->place_registers([&](unsigned location, CDB_ATOM_OTERM* clock, bool inverted) {
            return manager->can_place(location, clock, inverted, /*strict=*/true).first &&
                   manager->place(location, clock, inverted, /*strict=*/true);
        });
        placed = d->placed_registers().size();
        manager->commit_clock_routing();
        // The flip-flops whose clock the incremental router routes again; the others (the
        // router refuses their commit, changing nothing) stay unrouted and out of the case.
        for (CDB_ATOM_NODE* ff : d->lab_flip_flops) {
            CDB_ATOM_ITERM* input = HIPI_DESIGN::clock_input(ff);
            if (unroute_and_commit(input)) flip_flops.push_back(input);
        }
        excluded = long(d->lab_flip_flops.size() - flip_flops.size());
        std::shuffle(flip_flops.begin(), flip_flops.end(), std::mt19937(20241219));
    }
    ~PASS_DESIGN() {
        manager.reset();
        d.reset();
    }

    // Whether the input is routed again.
    bool unroute_and_commit(CDB_ATOM_ITERM* input) {
        manager->incremental_unroute_core_atom_clock(input);
        try {
            manager->incremental_commit_core_atom_clock_routing(input);
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION&) {
            // The router's refusal changes nothing: the input stays unrouted.
        }
        return !d->chip->get_routing().get_iterm_nodes(input).empty();
    }
    void unroute_and_commit_one() {
        CDB_ATOM_ITERM* input = flip_flops[next];
        next = (next + 1) % flip_flops.size();
        if (!unroute_and_commit(input)) ++unrouted;
    }
    // Placed hipi registers the pass left without routing.
    long unrouted_registers() const {
        long count = 0;
        for (const CDB_ATOM_NODE* reg : d->placed_registers())
            count += d->chip->get_routing().get_iterm_nodes(HIPI_DESIGN::clock_input(reg)).empty();
        return count;
    }
};

// One design lives at a time (the host's stores are process-wide); a case of another
// size or kind of design builds its own.
struct DESIGNS {
    std::unique_ptr<BENCH_DESIGN> moves;
    std::unique_ptr<PASS_DESIGN> passes;
    const SIZE* size = nullptr;

    void release() {
        moves.reset();
        passes.reset();
        size = nullptr;
        reset_router_host_state();
        PLACE_DB::reset();
        ZHD_ROOT::get().reset();
    }
    template <class DESIGN>
    DESIGN& of(const SIZE& wanted) {
        std::unique_ptr<DESIGN>& slot = slot_of<DESIGN>();
        if (size != &wanted || !slot) {
            release();
            slot = std::make_unique<DESIGN>(wanted);
            size = &wanted;
        }
        return *slot;
    }

private:
    template <class DESIGN>
    std::unique_ptr<DESIGN>& slot_of() {
        if constexpr (std::is_same_v<DESIGN, BENCH_DESIGN>)
            return moves;
        else
            return passes;
    }
};

DESIGNS& designs() {
    static DESIGNS all;
    return all;
}

void move_ours(benchmark::State& state, const SIZE* size) {
    BENCH_DESIGN& design = designs().of<BENCH_DESIGN>(*size);
    for (auto _ : state) design.move_one();
    state.counters["hipi_registers"] = design.hipi_registers;
    state.counters["refused"] = double(design.refused);
    state.counters["unrouted"] = double(design.unrouted);
}

void core_atom_ours(benchmark::State& state, const SIZE* size) {
    PASS_DESIGN& design = designs().of<PASS_DESIGN>(*size);
    for (auto _ : state) design.unroute_and_commit_one();
    state.counters["hipi_registers"] = double(design.placed);
    state.counters["flip_flops"] = double(design.flip_flops.size());
    state.counters["excluded"] = double(design.excluded);
    state.counters["unrouted"] = double(design.unrouted);
}

void move_full_pass_peer(benchmark::State& state, const SIZE* size) {
    BENCH_DESIGN& design = designs().of<BENCH_DESIGN>(*size);
    for (auto _ : state) design.d->manager->commit_clock_routing();
    state.counters["hipi_registers"] = design.hipi_registers;
    state.counters["unrouted"] = double(design.unrouted_registers());
}

void full_pass_peer(benchmark::State& state, const SIZE* size) {
    PASS_DESIGN& design = designs().of<PASS_DESIGN>(*size);
    for (auto _ : state) design.manager->commit_clock_routing();
    state.counters["hipi_registers"] = double(design.placed);
    state.counters["unrouted"] = double(design.unrouted_registers());
}


// ---------------------------------------------------------------- reroutes after a full pass

struct REROUTE_SIZE {
    const char* name;
    int registers;
    int width, height;  // LABs, in 2 x 2 sectors
};
// 10^3 registers at the density of the 10^4 design (about four per LAB), and on its device.
constexpr REROUTE_SIZE REROUTE_SIZES[] = {
    {"1e3", 1000, 18, 12}, {"1e3_sparse", 1000, 60, 40}, {"1e4", 10000, 60, 40}};

// A random hipi design placed legally and routed by one full pass, and the placed
// registers in a shuffled order to reroute one after the other.
struct REROUTE_DESIGN {
    std::unique_ptr<HIPI_DESIGN> d;
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager;
    std::vector<CDB_ATOM_NODE*> order;
    std::size_t next = 0;

    explicit REROUTE_DESIGN(const REROUTE_SIZE& size) {
        d = std::make_unique<HIPI_DESIGN>(HIPI_DESIGN_OPTIONS{.family = DEV_FAMILY_KW28,
                                                              .width = size.width,
                                                              .height = size.height,
                                                              .region_width = 6,
                                                              .region_height = 4,
                                                              .sector_width = size.width / 2,
                                                              .sector_height = size.height / 2,
                                                              .clocks = 64,
                                                              .registers = size.registers,
                                                              .gates = false,
                                                              .seed = 20241219});
        manager = std::make_unique<LCHIP_HIPI_MANAGER>(d->chip.get());
        manager->initialize_for_unit_testing();
        lchip_hipi_build_lab_grid(impl());
        d->place_registers([&](unsigned location, CDB_ATOM_OTERM* clock, bool inverted) {
            return manager->can_place(location, clock, inverted, /*strict=*/true).first &&
                   manager->place(location, clock, inverted, /*strict=*/true);
        });
        manager->commit_clock_routing();
        order = d->placed_registers();
        std::shuffle(order.begin(), order.end(), std::mt19937(20241219));
    }
    ~REROUTE_DESIGN() {
        manager.reset();
        d.reset();
        PLACE_DB::reset();
        ZHD_ROOT::get().reset();
    }
    LCHIP_HIPI_MANAGER::IMPL& impl() { return LCHIP_HIPI_MANAGER_ACCESS::impl(*manager); }

    // The registers sharing a register's selection point, which a reroute takes along, per register.
    double mean_sharing() {
        std::size_t sharing = 0;
        for (CDB_ATOM_NODE* reg : order) sharing += manager->incremental_get_clocks_to_be_rerouted({reg}).second.size();
        return double(sharing) / double(order.size());
    }

    void reroute_one() {
        CDB_ATOM_NODE* reg = order[next];
        next = (next + 1) % order.size();
        manager->incremental_unroute_hipi_clock(reg);
        manager->incremental_commit_clock_routing({reg});
    }
};

// Per reroute case: the registers a reroute takes along on average.
std::map<std::string, double>& reroute_sharing() {
    static std::map<std::string, double> sharing;
    return sharing;
}

std::unique_ptr<REROUTE_DESIGN>& reroute_slot() {
    static std::unique_ptr<REROUTE_DESIGN> slot;
    return slot;
}

// One design at a time: a new device replaces the current one.
REROUTE_DESIGN& reroute_design_of(const REROUTE_SIZE& size) {
    static const REROUTE_SIZE* built = nullptr;
    if (built != &size) {
        reroute_slot().reset();
        designs().release();
        reroute_slot() = std::make_unique<REROUTE_DESIGN>(size);
        built = &size;
    }
    return *reroute_slot();
}

void reroute_ours(benchmark::State& state, const REROUTE_SIZE* size) {
    REROUTE_DESIGN& design = reroute_design_of(*size);
    lchip_hipi_incremental_router(design.impl());
    for (auto _ : state) design.reroute_one();
    state.counters["hipi_registers"] = double(design.order.size());
    const double sharing = design.mean_sharing();
    state.counters["sharing"] = sharing;
    reroute_sharing()[std::string("reroute_") + size->name] = sharing;
}

void reroute_full_pass(benchmark::State& state, const REROUTE_SIZE* size) {
    REROUTE_DESIGN& design = reroute_design_of(*size);
    for (auto _ : state) design.manager->commit_clock_routing();
}

void context_creation(benchmark::State& state, const REROUTE_SIZE* size) {
    REROUTE_DESIGN& design = reroute_design_of(*size);
    for (auto _ : state) {
        state.PauseTiming();
        design.impl().router.reset();  // the previous context ends its transaction untimed
        state.ResumeTiming();
        lchip_hipi_create_incremental_router(design.impl());
    }
}

void register_reroute_cases() {
    for (const REROUTE_SIZE& size : REROUTE_SIZES) {
        const std::string name = std::string("reroute_") + size.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(), reroute_ours, &size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((name + "/full_pass").c_str(), reroute_full_pass, &size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("context_") + size.name + "/ours").c_str(), context_creation, &size)
            ->Unit(benchmark::kMillisecond);
    }
}

// The reroute table: one reroute against the full pass, the context's creation, and the
// growth of a reroute from 10^3 to 10^4 registers.
void print_reroute_table(const RATIO_REPORTER& reporter) {
    bench_support::print_ratio_table(
        reporter, {.unit = "ms",
                   .precision = 3,
                   .companions = {},
                   .columns = {{"context ms", 2,
                                [&](const std::string& name) {
                                    return reporter.ns("context_" + name.substr(name.find('_') + 1) + "/ours") / 1e6;
                                }},
                               {"sharing", 2, [](const std::string& name) { return reroute_sharing()[name]; }},
                               {"us per clock", 1,
                                [&](const std::string& name) {
                                    return reporter.ns(name + "/ours") / 1e3 / (1 + reroute_sharing()[name]);
                                }}},
                   .only = [](const std::string& name) { return name.starts_with("reroute_"); }});
    const double small = reporter.ns("reroute_1e3/ours"), large = reporter.ns("reroute_1e4/ours");
    if (small > 0 && large > 0) {
        std::printf("reroute growth 1e3 -> 1e4: %.3g", large / small);
        std::printf(", per rerouted clock: %.3g\n", large / (1 + reroute_sharing()["reroute_1e4"]) /
                                                         (small / (1 + reroute_sharing()["reroute_1e3"])));
    }
    const double full = reporter.ns("reroute_1e4/full_pass");
    if (large > 0 && full > 0) std::printf("full pass / reroute at 1e4: %.3g\n", full / large);
}

// ---- lchip_create_hipi_clock_routing_for_spineless_flow ----
// Random hipi designs of 10^3 and 10^4 registers (every one placed where the device can
// serve it, none routed) on one 60 x 40 LAB device of the routing benchmark, 16 clocks,
// LAB flip-flops on CLKA and CLKB. Each call routes the same entry, which it leaves as it
// was. The peer is the copy of the entry's routing alone, the first step of every call.
namespace spineless {

struct SIZE {
    const char* name;
    int registers;
};
constexpr SIZE SIZES[] = {{"1e3", 1000}, {"1e4", 10000}};

struct WORLD {
    std::unique_ptr<HIPI_DESIGN> design;
    std::size_t placed = 0, routed = 0;
    explicit WORLD(const SIZE& size) {
        design = std::make_unique<HIPI_DESIGN>(HIPI_DESIGN_OPTIONS{.family = DEV_FAMILY_KW28,
                                                                   .width = 60,
                                                                   .height = 40,
                                                                   .region_width = 6,
                                                                   .region_height = 4,
                                                                   .sector_width = 30,
                                                                   .sector_height = 20,
                                                                   .clocks = 16,
                                                                   .registers = size.registers,
                                                                   .gates = false,
                                                                   .seed = 20241219});
        design->place_registers([](unsigned, CDB_ATOM_OTERM*, bool) { return true; });
        placed = design->placed_registers().size();
        const CDB_RE_ROUTING copy = lchip_create_hipi_clock_routing_for_spineless_flow(design->chip.get());
        for (const CDB_ATOM_NODE* reg : design->placed_registers())
            routed += !copy.get_iterm_nodes(HIPI_DESIGN::clock_input(reg)).empty();
    }
};

std::unique_ptr<WORLD>& world_slot() {
    static std::unique_ptr<WORLD> slot;
    return slot;
}

// One world at a time: the move cases' design goes first (they run before these).
WORLD& world_of(const SIZE& size) {
    static const SIZE* built = nullptr;
    if (built != &size) {
        world_slot().reset();
        reroute_slot().reset();
        designs().release();
        world_slot() = std::make_unique<WORLD>(size);
        built = &size;
    }
    return *world_slot();
}

void flow(benchmark::State& state, const SIZE* size) {
    WORLD& world = world_of(*size);
    for (auto _ : state) {
        CDB_RE_ROUTING copy = lchip_create_hipi_clock_routing_for_spineless_flow(world.design->chip.get());
        benchmark::DoNotOptimize(copy.get_node_count());
    }
    state.counters["placed"] = double(world.placed);
    state.counters["routed"] = double(world.routed);
}

void copy(benchmark::State& state, const SIZE* size) {
    WORLD& world = world_of(*size);
    for (auto _ : state) {
        CDB_RE_ROUTING routing(world.design->chip->get_routing());
        benchmark::DoNotOptimize(routing.get_node_count());
    }
}

void register_cases() {
    for (const SIZE& size : SIZES) {
        const std::string name = std::string("spineless_flow_") + size.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(), flow, &size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/copy").c_str(), copy, &size)->Unit(benchmark::kMillisecond);
    }
}

// The ratio table of these cases, and the growth from 10^3 to 10^4 registers, with and
// without the copy.
void print_results(const RATIO_REPORTER& reporter) {
    bench_support::RATIO_TABLE table;
    table.unit = "ms";
    table.precision = 2;
    table.only = [](const std::string& c) { return c.starts_with("spineless"); };
    bench_support::print_ratio_table(reporter, table);
    const double small = reporter.ns("spineless_flow_1e3/ours"), large = reporter.ns("spineless_flow_1e4/ours");
    const double small_copy = reporter.ns("spineless_flow_1e3/copy"),
                 large_copy = reporter.ns("spineless_flow_1e4/copy");
    if (small <= 0 || large <= 0) return;
    std::printf("spineless flow growth 1e3 -> 1e4: %.3g (without the copy: %.3g)\n", large / small,
                (large - large_copy) / (small - small_copy));
}

}  // namespace spineless

}  // namespace

int main(int argc, char** argv) {
    for (const SIZE& size : SIZES) {
        const std::string move = std::string("move_iterm_to_rowclock_") + size.name,
                          core = std::string("core_atom_unroute_commit_") + size.name;
        benchmark::RegisterBenchmark((move + "/ours").c_str(), move_ours, &size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((core + "/ours").c_str(), core_atom_ours, &size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((move + "/commit_clock_routing").c_str(), move_full_pass_peer, &size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((core + "/commit_clock_routing").c_str(), full_pass_peer, &size)
            ->Unit(benchmark::kMillisecond);
    }
    register_reroute_cases();
    spineless::register_cases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MSG_INTERNAL_ERROR::throw_on_report();  // a refused commit is counted, not fatal
    RATIO_REPORTER reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench_support::print_ratio_table(reporter);
    const double small = reporter.ns("move_iterm_to_rowclock_1e3/ours"),
                 large = reporter.ns("move_iterm_to_rowclock_1e4/ours");
    if (small > 0 && large > 0) std::printf("growth 1e3 -> 1e4: %.3g\n", large / small);
    print_reroute_table(reporter);
    spineless::print_results(reporter);
    spineless::world_slot().reset();
    reroute_slot().reset();
    designs().release();
    DMGR_UTILITY::reset();
    benchmark::Shutdown();
    return 0;
}

// The hipi manager's full clock routing pass (commit_clock_routing) on random hipi
// designs of one 60 x 40 LAB device (rowclock regions of 6 x 4, four sectors): 10^3
// and 10^4 hipi registers over 16, 64 and 256 clocks, with LAB flip-flops on CLKA and CLKB
// and a few non-global clocks. Every timed call is a repeat pass on the same placement
// (the first one is made before timing), so the removal phase has the routing of the
// previous pass to take away. Each phase of the pass is timed on its own: reloading
// the clock records (with the context's set-up), the LAB clock repair, the removal of
// modifiable routing, the collection of the clocks and their routing.
//
// The binary ends with a table per clock count: the pass at 10^3 and at 10^4
// registers, their ratio (the growth target is at most 12 at 64 clocks) and the
// phases at 10^4 in milliseconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "hipi_design_fixture.h"
#include "lchip_hipi_manager_impl.h"
#include "place_db.h"

namespace {

constexpr int WIDTH = 60, HEIGHT = 40;
constexpr int CLOCK_COUNTS[] = {16, 64, 256};
constexpr int REGISTER_COUNTS[] = {1000, 10000};

struct CASE {
    int clocks, registers;
    std::string name() const { return "commit_" + std::to_string(clocks) + "_clocks_" + std::to_string(registers); }
};

// A design with its manager, placed and routed once.
struct WORLD {
    std::unique_ptr<HIPI_DESIGN> design;
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager;
    std::size_t placed = 0;

    explicit WORLD(const CASE& c) {
        design = std::make_unique<HIPI_DESIGN>(HIPI_DESIGN_OPTIONS{.family = DEV_FAMILY_KW28,
                                                                   .width = WIDTH,
                                                                   .height = HEIGHT,
                                                                   .region_width = 6,
                                                                   .region_height = 4,
                                                                   .sector_width = 30,
                                                                   .sector_height = 20,
                                                                   .clocks = c.clocks,
                                                                   .registers = c.registers,
                                                                   .gates = false,
                                                                   .seed = 20241219});
        manager = std::make_unique<LCHIP_HIPI_MANAGER>(design->chip.get());
        manager->initialize_for_unit_testing();
        lchip_hipi_build_lab_grid(LCHIP_HIPI_MANAGER_ACCESS::impl(*manager));
        design->place_registers([&](unsigned location, CDB_ATOM_OTERM* clock, bool inverted) {
            return manager->can_place(location, clock, inverted, /*strict=*/true).first &&
                   manager->place(location, clock, inverted, /*strict=*/true);
        });
        placed = design->placed_registers().size();
        manager->commit_clock_routing();
    }
    ~WORLD() {
        manager.reset();
        design.reset();
        PLACE_DB::reset();
        ZHD_ROOT::get().reset();
        DMGR_UTILITY::reset();
    }
};

struct PHASES {
    LCHIP_HIPI_ROUTING_PHASE_TIMES total;
    int passes = 0;
    std::size_t placed = 0;
};
std::map<std::string, PHASES>& phases() {
    static std::map<std::string, PHASES> p;
    return p;
}

void commit(benchmark::State& state, CASE c) {
    WORLD world(c);
    PHASES& p = phases()[c.name()];
    p = {};
    p.placed = world.placed;
    for (auto _ : state) {
        lchip_hipi_commit_clock_routing(*world.manager, &p.total);
        ++p.passes;
    }
    state.counters["registers"] = double(world.placed);
}

void print_growth_table(const bench_support::RATIO_REPORTER& reporter) {
    std::printf("\n%-8s %10s %10s %12s %12s %8s | phases at 10^4 (ms): %8s %8s %8s %8s %8s\n", "clocks", "placed",
                "placed", "t(1e3) ms", "t(1e4) ms", "ratio", "reload", "labs", "removal", "collect", "route");
    for (int clocks : CLOCK_COUNTS) {
        const CASE small{clocks, REGISTER_COUNTS[0]}, large{clocks, REGISTER_COUNTS[1]};
        const double t_small = reporter.ns(small.name() + "/ours") * 1e-6,
                     t_large = reporter.ns(large.name() + "/ours") * 1e-6;
        if (t_small <= 0 || t_large <= 0) continue;
        const PHASES& p = phases()[large.name()];
        const double n = p.passes > 0 ? p.passes : 1;
        std::printf("%-8d %10zu %10zu %12.2f %12.2f %8.2f | %29.2f %8.2f %8.2f %8.2f %8.2f\n", clocks,
                    phases()[small.name()].placed, p.placed, t_small, t_large, t_large / t_small,
                    1e3 * p.total.reload / n, 1e3 * p.total.lab_repair / n, 1e3 * p.total.removal / n,
                    1e3 * p.total.collection / n, 1e3 * p.total.routing / n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int clocks : CLOCK_COUNTS)
        for (int registers : REGISTER_COUNTS) {
            const CASE c{clocks, registers};
            benchmark::RegisterBenchmark((c.name() + "/ours").c_str(), commit, c)->Unit(benchmark::kMillisecond);
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench_support::RATIO_REPORTER reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_growth_table(reporter);
    return 0;
}

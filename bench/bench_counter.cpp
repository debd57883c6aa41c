// The clock-region placement counter's inner-loop operations against the literal
// full-copy form of its rules: can_commit, and an uncommit + commit pair, for LABs
// with 1-4 clocks and 1-40 data uses, with 8 to 4096 global signals in 16 or 256
// regions. Ends with a table of ns/op, the ratio and the allocations per call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench_allocation_counter.h"
#include "bench_support.h"
#include "counter_reference.h"
#include "counter_test_access.h"
#include "cut_clock_region_lookup.h"
#include "device_builder.h"
#include "lchip_clock_region_placement_counter.h"
#include "netlist_builder.h"

namespace {

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

// data has one entry per data use, so a clock used five times is in it five times. dedicated has a
// single entry, for the first clock drawn.
struct LAB {
    COUNTER::DATA_CLOCK_IDS data;
    COUNTER::DEDICATED_CLOCK_IDS dedicated;
    int x, y;
    bool edge;
};

// One device, netlist and counter per (signals, regions), filled with placed LABs.
struct SETUP {
    DEVICE_DESCRIPTION device;
    CDB_ATOM_NETLIST netlist;
    COUNTER counter;
    std::vector<COUNTER::CLOCK_REGION_PLACEMENT_COUNT> literal;  // the literal form's own copy
    std::vector<LAB> questions;  // for can_commit
    std::vector<LAB> placed;     // committed, for uncommit + commit
    crc_reference::SETTINGS settings;
};

// Draws a LAB whose clocks are unevenly popular. Cubing u favours low ids: with 512 signals, u =
// 0.5 gives clock 64, so about half of the draws fall into the lowest eighth. The same clock may
// be drawn twice, so a LAB can have fewer distinct clocks than the number drawn.
LAB random_lab(std::mt19937& random, int num_signals, int width, int height) {
    LAB lab{{}, {}, std::uniform_int_distribution<int>(0, width - 1)(random),
            std::uniform_int_distribution<int>(0, height - 1)(random), false};
    const int clocks = std::uniform_int_distribution<int>(1, 4)(random);
    int data_uses = std::uniform_int_distribution<int>(1, 40)(random);
    for (int i = 0; i < clocks; ++i) {
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        const int clock = std::min(num_signals - 1, static_cast<int>(num_signals * u * u * u));
        // The last clock takes what is left, so the uses add up to data_uses exactly: 10 uses over
        // three clocks may split into 4, 5 and 1. A clock can also end up with no data use at all.
        const int uses = i == clocks - 1 ? data_uses : std::uniform_int_distribution<int>(0, data_uses)(random);
        data_uses -= uses;
        for (int k = 0; k < uses; ++k) lab.data.push_back(clock);
        if (i == 0) lab.dedicated.push_back({clock, -1});
    }
    return lab;
}

// Built on the first request and then shared by both operations and both forms. The callers fetch
// it before their loop and before reading the allocation count, so building it is in neither
// figure.
SETUP& setup_for(int num_signals, int regions) {
    static std::map<std::pair<int, int>, std::unique_ptr<SETUP>> setups;
    auto& slot = setups[{num_signals, regions}];
    if (slot) return *slot;
    slot = std::make_unique<SETUP>();
    SETUP& s = *slot;
    lchip_crc_load_ini();
    // 16 regions make a 16 x 16 device and 256 regions a 64 x 64 one, with regions of 4 x 4 LABs.
    // Any value other than 16 is treated as 256.
    const int side = regions == 16 ? 4 : 16;  // regions per side
    const int tile = 4;
    s.device = DEVICE_BUILDER(side * tile, side * tile).rowclock_regions(tile, tile).build();
    NETLIST_BUILDER builder(s.netlist);
    for (int i = 0; i < num_signals; ++i)
        builder.clock(builder.global_clock("clk" + std::to_string(i)),
                      builder.atom(CDB_ATOM_KIND::LAB_FF, "ff" + std::to_string(i)));
    s.counter.init(&s.netlist, DEV_FAMILY_VESKAR, COUNTER::OFF);
    CUT_DEV_CLOCK_REGION_LOOKUP lookup;
    lookup.load_clock_region_mapping_from_dygr(s.device.place_info, s.device.route_info, DYGR_CLOCK_REGION_ROWCLOCK,
                                               s.device.family);
    s.counter.set_clock_region_mapping(lookup);
    for (short r = 0; r < lookup.num_clock_region_ids(); ++r) s.counter.set_clock_region_capacity(100, r, true);
    std::mt19937 random(1234u + static_cast<unsigned>(num_signals * 7 + regions));
    // Refused LABs are dropped, so each entry of placed is really in the counter and can be
    // uncommitted later. The questions drawn below are never committed and may be answered either
    // way.
    while (s.placed.size() < 2000) {
        LAB lab = random_lab(random, num_signals, s.device.width, s.device.height);
        if (s.counter.commit(lab.data, lab.dedicated, lab.x, lab.y, nullptr, nullptr, /*lock=*/false, /*report=*/false))
            s.placed.push_back(lab);
    }
    for (int i = 0; i < 2000; ++i) s.questions.push_back(random_lab(random, num_signals, s.device.width, s.device.height));
    // Taken after the last commit, so the literal form starts from the same counts as the counter.
    s.literal = LCHIP_CRC_TEST_ACCESS::regions(s.counter);
    return s;
}

// Returns a reference into s.literal, so a recommit changes the record in place. The region is
// looked up through the counter, and that lookup falls inside the timed loop.
COUNTER::CLOCK_REGION_PLACEMENT_COUNT& literal_record(SETUP& s, const LAB& lab) {
    return s.literal[LCHIP_CRC_TEST_ACCESS::region_of(s.counter, lab.x, lab.y)];
}

std::map<std::string, double> g_allocations_per_op;

// Divides the allocations since the snapshot by the iterations: 3000 over 1000 iterations gives 3.
// The library may call a benchmark function several times with growing iteration counts; the
// figure of the last call stays.
void record(benchmark::State& state, const std::string& name, long allocations_before) {
    const double ops = static_cast<double>(state.iterations());
    g_allocations_per_op[name] = static_cast<double>(bench_support::g_allocations.load() - allocations_before) / ops;
}

void bm_can_commit(benchmark::State& state, const std::string& name, int n, int regions, bool literal) {
    SETUP& s = setup_for(n, regions);
    size_t i = 0;
    const long before = bench_support::g_allocations.load();
    for (auto _ : state) {
        const LAB& lab = s.questions[i++ % s.questions.size()];
        int count = 0;
        bool answer;
        if (literal) {
            const crc_reference::ANSWER a =
                crc_reference::can_commit(s.settings, literal_record(s, lab), lab.data, lab.dedicated, false);
            answer = a.fits;
            count = a.count;
        } else {
            answer = s.counter.can_commit(lab.data, lab.dedicated, lab.x, lab.y, &count, nullptr, false);
        }
        benchmark::DoNotOptimize(answer);
        benchmark::DoNotOptimize(count);
    }
    record(state, name, before);
}

// The LAB goes back to the place it was taken from, so placed remains a list of committed LABs
// however long the loop runs. The two forms change separate records, so neither disturbs the
// other.
void bm_recommit(benchmark::State& state, const std::string& name, int n, int regions, bool literal) {
    SETUP& s = setup_for(n, regions);
    size_t i = 0;
    const long before = bench_support::g_allocations.load();
    for (auto _ : state) {
        const LAB& lab = s.placed[i++ % s.placed.size()];
        bool answer;
        if (literal) {
            auto& r = literal_record(s, lab);
            crc_reference::uncommit(s.settings, r, lab.data, lab.dedicated, /*edge=*/false, /*lock=*/false);
            answer = crc_reference::commit(s.settings, r, lab.data, lab.dedicated, /*edge=*/false, /*lock=*/false);
        } else {
            s.counter.uncommit(lab.data, lab.dedicated, lab.x, lab.y, nullptr, nullptr, false);
            answer = s.counter.commit(lab.data, lab.dedicated, lab.x, lab.y, nullptr, nullptr, /*lock=*/false,
                                      /*report=*/false);
        }
        benchmark::DoNotOptimize(answer);
    }
    record(state, name, before);
}

const int SIGNALS[] = {8, 64, 512, 4096};
const int REGIONS[] = {16, 256};

// Gives names such as can_commit/N64/R16/ours; the part after the last slash names the form.
std::string case_name(const char* op, int n, int regions, const char* who) {
    return std::string(op) + "/N" + std::to_string(n) + "/R" + std::to_string(regions) + "/" + who;
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* op : {"can_commit", "uncommit+commit"}) {
        for (int regions : REGIONS) {
            for (int n : SIGNALS) {
                for (bool literal : {false, true}) {
                    const std::string name = case_name(op, n, regions, literal ? "literal" : "ours");
                    const bool is_check = std::string(op) == "can_commit";
                    // Captures by value, since the loop variables are gone when the benchmark
                    // runs.
                    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                        if (is_check)
                            bm_can_commit(state, name, n, regions, literal);
                        else
                            bm_recommit(state, name, n, regions, literal);
                    })->Unit(benchmark::kNanosecond);
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    bench_support::RATIO_REPORTER reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench_support::RATIO_TABLE table;
    // operator[] yields 0 for a case that did not run, for example because a filter left it out.
    table.columns = {{"ours allocs", 3, [](const std::string& c) { return g_allocations_per_op[c + "/ours"]; }}};
    bench_support::print_ratio_table(reporter, table);
    benchmark::Shutdown();
    return 0;
}

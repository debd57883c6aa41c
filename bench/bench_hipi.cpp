// The hipi placement checks on a 200 x 100 LAB device with four hipi sites per LAB
// and every kind of hipi mux (the layout runs on from LAB to LAB), 16, 64 or 256
// global clocks and 10% or 60% of the sites placed: can_place, can_merge accepted
// and refused, and a move (unplace at one gid, place at another). The peer is the
// floor of a check on the same data: the gid's placements lookup and the counter's
// can_commit at the counting point; beside a move, the counter's own part of it
// (uncommit and commit). Ends with a table of ns/op, the ratio and the allocations per call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench_allocation_counter.h"
#include "bench_support.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing.h"
#include "device_builder.h"
#include "lchip_hipi_manager_impl.h"
#include "netlist_builder.h"
#include "zhd_partition.h"

namespace {

using HIPI_MUX = DEVICE_BUILDER::HIPI_MUX;
using HIPI_SITE = DEVICE_BUILDER::HIPI_SITE;
using FANIN_PATH = DEVICE_BUILDER::FANIN_PATH;

constexpr int WIDTH = 200, HEIGHT = 100, SITES_PER_LAB = 4;
constexpr int REGION_WIDTH = 20, REGION_HEIGHT = 10;  // 100 rowclock regions of 12 rowclocks
constexpr int CLOCKS_PER_REGION = 8;                  // the clocks a region's registers use
// Has to be a power of two: the timed loops wrap their index with & (POOL - 1).
constexpr std::size_t POOL = 4096;

// Twelve sites run on over LABs of four, so the pattern repeats every three LABs and neighbouring
// LABs have different muxes.
std::vector<HIPI_SITE> every_kind() {
    std::vector<HIPI_SITE> layout = {
        {HIPI_MUX::LAB_CLOCK, 0},      {HIPI_MUX::LAB_CLOCK_FED, 1}, {HIPI_MUX::PMUX_PAIR, 2},
        {HIPI_MUX::PMUX_PAIR_0, 0},    {HIPI_MUX::PMUX_PAIR_1, 1},   {HIPI_MUX::PMUX, 2},
        {HIPI_MUX::CHAIN, 0, DEV_ELEMENT_NONE, 2, 2},                {HIPI_MUX::DELAY_FANINS, 1},
        {HIPI_MUX::SHARED_PMUX, 2},    {HIPI_MUX::LAB_CLOCK_FED_AND_PMUX, 0},
        {HIPI_MUX::LAB_CLOCK, 2},      {HIPI_MUX::LAB_CLOCK_FED, 1, DEV_ELEMENT_LAB_CLK},
    };
    // Index 7 is the DELAY_FANINS entry; an entry inserted before it shifts this number.
    layout[7].sel_fanins[0] = {FANIN_PATH::DELAY_CHAIN, 2, 1};
    layout[7].sel_fanins[1] = {FANIN_PATH::BYPASS, 1, 3};
    return layout;
}

const DEVICE_DESCRIPTION& device() {
    static const DEVICE_DESCRIPTION d = DEVICE_BUILDER(WIDTH, HEIGHT)
                                            .rowclock_regions(REGION_WIDTH, REGION_HEIGHT)
                                            .rowclocks_per_region(12)
                                            .hipi_sites_per_lab(SITES_PER_LAB)
                                            .hipi_site_layout(every_kind())
                                            .hipi_layout_across_labs()
                                            .build();
    return d;
}

// One question to the manager, together with what the counter needs for its share of the answer.
// The id and the point are worked out ahead, so the floor does not pay for finding them.
struct QUERY {
    unsigned gid;
    CDB_ATOM_OTERM* clock;
    bool inverted;
    // The floor's data: the clock id and the counting point.
    int clock_id;
    // Both are 0 when the gid has no counting point.
    int x, y;
};

// The same signal at two sites of one LAB. The loops swap the roles of from and to each time they
// come round to a move, so they never need a new target.
struct MOVE {
    QUERY from, to;
    bool there = false;  // the placement is at `to` now
};

// One manager per (clocks, fill), its placements made with legal checks where it finds
// one among the region's clocks, and pools of questions sorted by their answers.
struct SETUP {
    // The order of the members matters: destruction runs backwards, so the manager goes before the
    // chip and the chip before the netlist, each ahead of the object it was given a pointer to.
    CDB_ATOM_NETLIST netlist;
    std::unique_ptr<CDB_CHIP_DB_ENTRY> chip;
    std::vector<CDB_ATOM_OTERM*> clocks;
    std::unique_ptr<LCHIP_HIPI_MANAGER> manager;
    std::vector<QUERY> accepted, refused, mixed;
    std::vector<MOVE> moves;

    // Builds all that the timed loops use: netlist, chip and manager, then the placements, then
    // the pools. The pools come last because the answers they are sorted by depend on the
    // placements.
    SETUP(int num_clocks, int fill_percent) {
        const DEVICE_DESCRIPTION& d = device();
        NETLIST_BUILDER b(netlist);
        for (int i = 0; i < num_clocks; ++i) {
            clocks.push_back(b.global_clock("clk" + std::to_string(i)));
            b.clock(clocks.back(), b.atom(CDB_ATOM_KIND::LAB_FF, "ff" + std::to_string(i)));
        }
        auto routing = std::make_unique<CDB_RE_ROUTING>(d.route_info);
        routing->attach_atom_netlist(&netlist);
        chip = std::make_unique<CDB_CHIP_DB_ENTRY>(&netlist, std::move(routing), d.family);
        ZHD_ROOT::get().create_design("").set_chip_db_entry(chip.get());
        manager = std::make_unique<LCHIP_HIPI_MANAGER>(chip.get());
        manager->initialize_for_unit_testing();
        lchip_hipi_build_lab_grid(LCHIP_HIPI_MANAGER_ACCESS::impl(*manager));

        std::mt19937 random(unsigned(num_clocks * 100 + fill_percent));
        // Each region uses a window of eight consecutive clocks. With 16 clocks, region 3 starts
        // at 24 % 16 = 8 and uses clocks 8 to 15; with 256 it uses 24 to 31. Fewer clocks thus
        // mean more regions with the same window.
        auto region_clock = [&](const DEVICE_DESCRIPTION::LAB_SITE& lab, int k) {
            const int region = d.rowclock_region_at(lab.x, lab.y);
            return clocks[std::size_t((region * CLOCKS_PER_REGION + k) % num_clocks)];
        };
        auto any_site = [&](const DEVICE_DESCRIPTION::LAB_SITE*& lab) {
            lab = &d.labs[random() % d.labs.size()];
            return lab->hipi_sites[random() % SITES_PER_LAB];
        };
        for (const DEVICE_DESCRIPTION::LAB_SITE& lab : d.labs)
            for (unsigned site : lab.hipi_sites) {
                // Each site is filled with a chance of fill_percent in 100, so 10 gives about 8000
                // of the 80000 sites.
                if (int(random() % 100) >= fill_percent) continue;
                CDB_ATOM_OTERM* clock = nullptr;
                // The draws can repeat, so eight attempts need not try eight different clocks.
                // can_place only asks; the placement is made once, after the loop.
                for (int attempt = 0; attempt < CLOCKS_PER_REGION && !clock; ++attempt) {
                    CDB_ATOM_OTERM* candidate = region_clock(lab, int(random() % CLOCKS_PER_REGION));
                    if (manager->can_place(site, candidate, false, true).first) clock = candidate;
                }
                // No legal clock left: the placer has an illegal one there for now.
                manager->place(site, clock ? clock : region_clock(lab, 0), false, true);
            }

        const LCHIP_HIPI_MANAGER::IMPL& impl = LCHIP_HIPI_MANAGER_ACCESS::impl(*manager);
        auto query = [&](unsigned gid, CDB_ATOM_OTERM* clock, bool inverted) {
            const LCHIP_HIPI_GID_INFO info = impl.gid_info(gid);
            const int id = impl.device.m_counter.get_global_signal_id_for_oterm(clock).value();
            return QUERY{gid, clock, inverted, id, info.has_point ? info.point_x : 0, info.has_point ? info.point_y : 0};
        };
        // Runs until all three pools are full, so both answers have to occur at each fill. A
        // question whose pool is already full is thrown away. mixed takes the first 4096 questions
        // whatever the answer, which leaves it with the natural share of refusals.
        while (accepted.size() < POOL || refused.size() < POOL || mixed.size() < POOL) {
            const DEVICE_DESCRIPTION::LAB_SITE* lab = nullptr;
            const unsigned gid = any_site(lab);
            const QUERY q = query(gid, region_clock(*lab, int(random() % CLOCKS_PER_REGION)), random() % 8 == 0);
            const bool legal = std::get<0>(manager->can_merge(q.gid, q.clock, q.inverted, true));
            if (mixed.size() < POOL) mixed.push_back(q);
            std::vector<QUERY>& pool = legal ? accepted : refused;
            if (pool.size() < POOL) pool.push_back(q);
        }
        // Moves: a placed signal to an empty site of its own LAB or region where it may go.
        std::map<unsigned, bool> taken;
        // taken holds the sites of the moves found so far. No site is used twice, so two moves
        // never compete for one.
        while (moves.size() < POOL) {
            const DEVICE_DESCRIPTION::LAB_SITE* lab = nullptr;
            const unsigned from = any_site(lab);
            const auto placed = impl.placements.find(from);
            // Sites with several signals are passed over: a move takes only placement 0 along and
            // would leave the others behind.
            if (placed == impl.placements.end() || placed->second.size() != 1 || taken[from]) continue;
            const unsigned to = lab->hipi_sites[random() % SITES_PER_LAB];
            // This also rejects to == from, because from is occupied.
            if (impl.placements.find(to) != impl.placements.end() || taken[to]) continue;
            const auto [clock, inverted] = placed->second[0];
            if (!manager->can_place(to, clock, inverted, true).first) continue;
            taken[from] = taken[to] = true;
            moves.push_back({query(from, clock, inverted), query(to, clock, inverted)});
        }
    }
};

std::map<std::pair<int, int>, std::unique_ptr<SETUP>>& setups() {
    static std::map<std::pair<int, int>, std::unique_ptr<SETUP>> all;
    return all;
}
SETUP& setup_for(int clocks, int fill) {
    std::unique_ptr<SETUP>& s = setups()[{clocks, fill}];
    if (!s) s = std::make_unique<SETUP>(clocks, fill);
    return *s;
}

std::map<std::string, double> g_allocations_per_op;

// The floor of a check: the gid's placements lookup and the counter's can_commit at the counting point.
bool floor_check(const LCHIP_HIPI_MANAGER::IMPL& impl, const QUERY& q,
                 LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::DEDICATED_CLOCK_IDS& dedicated) {
    static const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::DATA_CLOCK_IDS no_data;
    const auto placed = impl.placements.find(q.gid);
    // Overwrites the first element of the caller's list, so a check builds no list of its own. The
    // list must not be empty.
    dedicated[0] = {q.clock_id, -1};
    const bool fits = impl.device.m_counter.can_commit(no_data, dedicated, q.x, q.y, nullptr, nullptr, false);
    // Using the lookup's result in the answer keeps the compiler from dropping the lookup.
    return fits && (placed == impl.placements.end() || placed->second.size() <= 1);
}

enum class OP { CAN_PLACE, MERGE_ACCEPTED, MERGE_REFUSED, MOVE };

// The counter's part of a move alone, on a copy of the manager's counter: uncommit at
// one counting point, commit at the other.
void bm_counter_move(benchmark::State& state, int clocks, int fill) {
    SETUP& s = setup_for(clocks, fill);
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER counter = LCHIP_HIPI_MANAGER_ACCESS::impl(*s.manager).device.m_counter;
    const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::DATA_CLOCK_IDS no_data;
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::DEDICATED_CLOCK_IDS dedicated{{0, -1}};
    std::vector<bool> there(s.moves.size(), false);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ & (POOL - 1);
        const MOVE& m = s.moves[k];
        const QUERY& from = there[k] ? m.to : m.from;
        const QUERY& to = there[k] ? m.from : m.to;
        dedicated[0] = {from.clock_id, -1};
        // The uncommit comes first, so the old use of the clock is out of the counts when the new
        // one is added.
        counter.uncommit(no_data, dedicated, from.x, from.y, nullptr, nullptr, false);
        benchmark::DoNotOptimize(counter.commit(no_data, dedicated, to.x, to.y, nullptr, nullptr, false, false));
        there[k] = !there[k];
    }
}

// Runs one operation, or its floor, over the matching pool. A move works on s.moves instead, so
// the pool chosen for it is not read.
void bm(benchmark::State& state, const std::string& name, int clocks, int fill, OP op, bool floor) {
    SETUP& s = setup_for(clocks, fill);
    const LCHIP_HIPI_MANAGER::IMPL& impl = LCHIP_HIPI_MANAGER_ACCESS::impl(*s.manager);
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::DEDICATED_CLOCK_IDS dedicated{{0, -1}};
    const std::vector<QUERY>& pool =
        op == OP::MERGE_ACCEPTED ? s.accepted : op == OP::MERGE_REFUSED ? s.refused : s.mixed;
    std::size_t i = 0;
    const long before = bench_support::g_allocations.load();
    for (auto _ : state) {
        const std::size_t k = i++ & (POOL - 1);
        if (op == OP::MOVE) {
            MOVE& m = s.moves[k];
            const QUERY& from = m.there ? m.to : m.from;
            const QUERY& to = m.there ? m.from : m.to;
            if (floor) {
                benchmark::DoNotOptimize(floor_check(impl, to, dedicated));
            } else {
                // The old site is freed first, so the signal is not in the manager twice when
                // place() runs.
                s.manager->unplace(from.gid, from.clock, from.inverted);
                benchmark::DoNotOptimize(s.manager->place(to.gid, to.clock, to.inverted, true));
            }
            m.there = !m.there;
            continue;
        }
        const QUERY& q = pool[k];
        if (floor) {
            benchmark::DoNotOptimize(floor_check(impl, q, dedicated));
        } else if (op == OP::CAN_PLACE) {
            benchmark::DoNotOptimize(s.manager->can_place(q.gid, q.clock, q.inverted, true));
        } else {
            const bool legal = std::get<0>(s.manager->can_merge(q.gid, q.clock, q.inverted, true));
            // The pools were sorted by can_merge itself, so another answer here would mean that
            // the manager has changed since. The run is then reported as an error instead of
            // timing the wrong path.
            if (legal != (op == OP::MERGE_ACCEPTED)) state.SkipWithError("unexpected answer");
            benchmark::DoNotOptimize(legal);
        }
    }
    g_allocations_per_op[name] = double(bench_support::g_allocations.load() - before) / double(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    // The order counts: a move changes the manager, so within a setup it is registered after the
    // checks that rely on the sorted pools. By default the library runs benchmarks in the order of
    // registration.
    const std::pair<OP, const char*> ops[] = {{OP::CAN_PLACE, "can_place"},
                                              {OP::MERGE_ACCEPTED, "can_merge accepted"},
                                              {OP::MERGE_REFUSED, "can_merge refused"},
                                              {OP::MOVE, "move"}};
    for (int clocks : {16, 64, 256})
        for (int fill : {10, 60})
            for (const auto& [op, op_name] : ops)
                for (bool floor : {false, true}) {
                    // For example can_place N16 F10%/ours: one slash only, between the case and
                    // the implementation.
                    const std::string name = std::string(op_name) + " N" + std::to_string(clocks) + " F" +
                                             std::to_string(fill) + "%/" + (floor ? "floor" : "ours");
                    const OP which = op;
                    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                        bm(state, name, clocks, fill, which, floor);
                    })->Unit(benchmark::kNanosecond);
                    // The counter's part is registered once per move case, on the floor pass, and
                    // under the same case name: move N16 F10%/counter.
                    if (op != OP::MOVE || !floor) continue;
                    const std::string counter = name.substr(0, name.rfind('/')) + "/counter";
                    benchmark::RegisterBenchmark(counter.c_str(), [=](benchmark::State& state) {
                        bm_counter_move(state, clocks, fill);
                    })->Unit(benchmark::kNanosecond);
                }
    benchmark::Initialize(&argc, argv);
    bench_support::RATIO_REPORTER reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench_support::RATIO_TABLE table;
    table.companions = {"counter"};
    // A case that did not run shows 0 allocations, the value operator[] creates. The second lambda
    // holds reporter by reference, so reporter has to live until the table is printed.
    table.columns = {{"ours allocs", 3, [](const std::string& c) { return g_allocations_per_op[c + "/ours"]; }},
                     {"counter part ns", 1, [&](const std::string& c) { return reporter.ns(c + "/counter"); }}};
    bench_support::print_ratio_table(reporter, table);
    // Destroys the setups while the device still exists. Left to static destruction, the device,
    // which is created after this map, would be destroyed before the managers built on it.
    setups().clear();
    benchmark::Shutdown();
    return 0;
}

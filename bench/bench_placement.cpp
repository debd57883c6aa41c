// The placer's inner loop on a 300 x 200 device with 80% of its LAB sites filled,
// LABs of 1-4 clocks, 64 to 2048 global clocks and 1 or 16 device copies:
// can_place_block (accepted, and refused by the rowclock check), a move (unplace,
// check, place), initialize_devices and the bytes of one device copy. The peer is
// a floor that does only the bounds, occupancy and type checks on the same data.
// Ends with a table of ns/op, the ratio and the allocations per call.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/functional/hash.hpp>

#include "bench_support.h"
#include "cdb_re_routing.h"
#include "device_builder.h"
#include "lchip_manager.h"
#include "lchip_manager_impl.h"
#include "lchip_usable_location_tracker.h"
#include "netlist_builder.h"

namespace {
std::atomic<long> g_allocations{0};
std::atomic<long> g_live_bytes{0};
}  // namespace

// Counts every allocation of the process and the bytes live, so a case can report
// allocations per call and the size of what a copy allocates.
__attribute__((noinline)) void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        g_live_bytes += long(malloc_usable_size(p));
        return p;
    }
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (p) g_live_bytes -= long(malloc_usable_size(p));
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr int WIDTH = 300, HEIGHT = 200;
constexpr int REGION_WIDTH = 30, REGION_HEIGHT = 25;  // 80 rowclock regions
constexpr int ROWCLOCKS = 12;

const DEVICE_DESCRIPTION& device() {
    static const DEVICE_DESCRIPTION d = DEVICE_BUILDER(WIDTH, HEIGHT)
                                            .columns("LLLMLLDLLLLRLLLL")
                                            .rowclock_regions(REGION_WIDTH, REGION_HEIGHT)
                                            .rowclocks_per_region(ROWCLOCKS)
                                            .build();
    return d;
}

struct QUESTION {
    int id;
    std::pair<int, int> at;
};

// One manager per (clocks, copies): every copy holds its own LABs at 80% of the
// LAB sites; each region's LABs use the region's own 12 clocks, so every region
// has all its rowclocks in use.
struct SETUP {
    int clocks = 0, copies = 0;
    CDB_ATOM_NETLIST netlist;
    std::vector<CDB_ATOM_OTERM*> sources;
    std::unique_ptr<LCHIP_MANAGER> manager;
    double initialize_ms = 0;
    long bytes_per_copy = 0;
    long cache_bytes_per_copy = 0;  // of bytes_per_copy, the per-block clock-id cache
    long cache_entries = 0;         // its entries (one per block id up to the largest asked for)
    std::vector<QUESTION> accepted, refused;
    // For moves on copy 0: where each LAB sits, and the free LAB sites of each region.
    std::vector<int> movable;
    std::vector<std::pair<int, int>> where;
    std::vector<std::vector<std::pair<int, int>>> free_sites;
    std::pair<int, int> top_right;
};

std::vector<int> pool_of(int region, int clocks) {
    std::vector<int> pool;
    for (int j = 0; j < ROWCLOCKS; ++j) pool.push_back((region * 7 + j * 13) % clocks);
    return pool;
}

std::unique_ptr<SETUP> g_setup;

struct SETUP_FIGURES {
    double initialize_ms;
    long bytes_per_copy, cache_bytes_per_copy, cache_entries;
};
std::map<std::pair<int, int>, SETUP_FIGURES> g_setup_figures;  // by (clocks, copies)

SETUP& setup_for(int clocks, int copies) {
    if (g_setup && g_setup->clocks == clocks && g_setup->copies == copies) return *g_setup;
    g_setup.reset();
    const DEVICE_DESCRIPTION& d = device();
    auto s = std::make_unique<SETUP>();
    s->clocks = clocks;
    s->copies = copies;
    std::mt19937 random(unsigned(clocks * 31 + copies));
    NETLIST_BUILDER b(s->netlist);
    for (int c = 0; c < clocks; ++c) {
        s->sources.push_back(b.global_clock("clk" + std::to_string(c)));
        b.clock(s->sources.back(), b.atom(CDB_ATOM_KIND::LAB_FF, "anchor" + std::to_string(c)));
    }
    auto make_lab = [&](const std::vector<int>& pool, int foreign) {
        std::vector<CDB_ATOM_NODE*> atoms;
        const int n = 1 + int(random() % 4);
        for (int k = 0; k < n; ++k) {
            CDB_ATOM_NODE* ff = b.atom(CDB_ATOM_KIND::LAB_FF, "ff");
            b.clock(s->sources[size_t(k == 0 && foreign >= 0 ? foreign : pool[random() % pool.size()])], ff);
            atoms.push_back(ff);
        }
        return LBLK_LAB(atoms);
    };
    // Which LAB sites are filled, and each filled site's LAB contents (shared by all copies).
    std::vector<std::pair<int, int>> filled;
    std::vector<LBLK_LAB> labs;
    s->free_sites.resize(d.rowclock_regions.size());
    for (const auto& site : d.labs) {
        const int region = d.rowclock_region_at(site.x, site.y);
        if (random() % 5 != 0) {
            filled.emplace_back(site.x, site.y);
            labs.push_back(make_lab(pool_of(region, clocks), -1));
        } else {
            s->free_sites[size_t(region)].emplace_back(site.x, site.y);
        }
    }
    s->manager = std::make_unique<LCHIP_MANAGER>();
    LCHIP_MANAGER& m = *s->manager;
    CDB_RE_ROUTING routing;
    const auto start = std::chrono::steady_clock::now();
    m.initialize_devices(&s->netlist, routing, false, copies, LCHIP_CLOCK_REGION_PLACEMENT_COUNTER::OFF);
    s->initialize_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m.set_use_block_clock_id_cache(true);
    for (int copy = 0; copy < copies; ++copy) {
        for (size_t i = 0; i < labs.size(); ++i) {
            const int id = m.add_lab_copy(labs[i]);
            if (!m.place_block(id, filled[i], false, copy, false)) {
                std::fprintf(stderr, "bench_placement: fill refused at %d,%d\n", filled[i].first, filled[i].second);
                std::exit(1);
            }
            if (copy == 0) {
                s->movable.push_back(id);
                s->where.push_back(filled[i]);
            }
        }
    }
    // Questions at free sites: LABs of the region's own clocks, and LABs with a foreign clock.
    for (int q = 0; q < 4096; ++q) {
        const auto& site = d.labs[random() % d.labs.size()];
        if (!m.get_blocks_at_location(site.x, site.y, 0).empty()) {
            --q;
            continue;
        }
        const int region = d.rowclock_region_at(site.x, site.y);
        const std::vector<int> pool = pool_of(region, clocks);
        int foreign = int(random() % unsigned(clocks));
        while (std::find(pool.begin(), pool.end(), foreign) != pool.end()) foreign = (foreign + 1) % clocks;
        s->accepted.push_back({m.add_lab_copy(make_lab(pool, -1)), {site.x, site.y}});
        s->refused.push_back({m.add_lab_copy(make_lab(pool, foreign)), {site.x, site.y}});
    }
    for (const QUESTION& q : s->accepted) m.can_place_block(q.id, q.at, false, 0, false);  // fill the caches
    for (const QUESTION& q : s->refused) m.can_place_block(q.id, q.at, false, 0, false);
    s->top_right = m.get_top_right_location();

    // The bytes one more copy of a filled record allocates.
    auto& devices = LCHIP_MANAGER_ACCESS::impl(m).devices;
    devices.reserve(devices.size() + 1);
    const long before = g_live_bytes.load();
    devices.push_back(devices[0]);
    s->bytes_per_copy = g_live_bytes.load() - before;
    const LCHIP_DEVICE& copy = devices.back();
    // The cache: its four vectors and the heap blocks of lists too long to sit inline.
    long list_heap_bytes = 0;
    auto add_heap_bytes = [&](const auto& lists) {
        for (const auto& list : lists) {
            if (list.is_inline()) continue;
            const void* block = list.data();
            list_heap_bytes += long(malloc_usable_size(const_cast<void*>(block)));
        }
    };
    add_heap_bytes(copy.m_dedicated_clock_ids_cache);
    add_heap_bytes(copy.m_data_clock_ids_cache);
    s->cache_bytes_per_copy =
        long(copy.m_dedicated_clock_ids_cache.capacity() * sizeof(LCHIP_DEVICE::DEDICATED_CLOCK_IDS) +
             copy.m_data_clock_ids_cache.capacity() * sizeof(LCHIP_DEVICE::DATA_CLOCK_IDS) +
             copy.m_summary_cache.capacity() * sizeof(LCHIP_CRC_LAB_SUMMARY) +
             copy.m_clock_ids_cache_valid.capacity() / 8) +
        list_heap_bytes;
    s->cache_entries = long(copy.m_clock_ids_cache_valid.size());
    devices.pop_back();
    g_setup_figures[{clocks, copies}] = {s->initialize_ms, s->bytes_per_copy, s->cache_bytes_per_copy,
                                         s->cache_entries};
    g_setup = std::move(s);
    return *g_setup;
}

// The floor: bounds, occupancy and type on the same data, nothing else.
bool floor_check(const SETUP& s, std::pair<int, int> at, int device) {
    const auto [x, y] = at;
    if (x < 0 || y < 0 || x > s.top_right.first || y > s.top_right.second) return false;
    if (!s.manager->get_blocks_at_location(x, y, device).empty()) return false;
    const DEV_ELEMENT_ENUM e = s.manager->get_element_enum_from_location(at);
    return e == DEV_ELEMENT_LAB || e == DEV_ELEMENT_MLAB;
}

std::map<std::string, double> g_allocations_per_op;

void record(benchmark::State& state, const std::string& name, long allocations_before) {
    g_allocations_per_op[name] = double(g_allocations.load() - allocations_before) / double(state.iterations());
}

enum WHO { OURS, FLOOR, COUNTER_ONLY };

// COUNTER_ONLY asks the copy's counter alone with the block's cached clock ids: the
// part of can_place_block that the counter's rule costs.
void bm_check(benchmark::State& state, const std::string& name, int clocks, int copies, bool refused, WHO who) {
    SETUP& s = setup_for(clocks, copies);
    const std::vector<QUESTION>& questions = refused ? s.refused : s.accepted;
    LCHIP_DEVICE& copy = LCHIP_MANAGER_ACCESS::impl(*s.manager).devices[0];
    size_t i = 0;
    bool expected = !refused;
    const long before = g_allocations.load();
    for (auto _ : state) {
        const QUESTION& q = questions[i++ & 4095];
        bool answer;
        if (who == FLOOR) {
            answer = floor_check(s, q.at, 0);
        } else if (who == COUNTER_ONLY) {
            answer = copy.m_counter.can_commit(copy.get_data_clock_ids_of_block(q.id, *s.manager),
                                               copy.get_dedicated_clock_ids_of_block(q.id, *s.manager), q.at.first,
                                               q.at.second, nullptr, nullptr, false);
        } else {
            answer = s.manager->can_place_block(q.id, q.at, false, 0, false);
        }
        if (who != FLOOR && answer != expected) state.SkipWithError("unexpected answer");
        benchmark::DoNotOptimize(answer);
    }
    record(state, name, before);
}

// A move of a placed LAB to a free site of its own region: unplace, check, place.
void bm_move(benchmark::State& state, const std::string& name, int clocks, int copies, bool floor) {
    SETUP& s = setup_for(clocks, copies);
    std::mt19937 random(7);
    const long before = g_allocations.load();
    const DEVICE_DESCRIPTION& d = device();
    for (auto _ : state) {
        const size_t lab = random() % s.movable.size();
        const auto from = s.where[lab];
        auto& sites = s.free_sites[size_t(d.rowclock_region_at(from.first, from.second))];
        if (sites.empty()) continue;
        auto& to = sites[random() % sites.size()];
        const int id = s.movable[lab];
        bool ok;
        if (floor) {
            ok = floor_check(s, to, 0);
        } else {
            s.manager->unplace_block(id, 0);
            ok = s.manager->can_place_block(id, to, false, 0, false);
            s.manager->place_block(id, ok ? to : from, false, 0, false);
        }
        if (ok && !floor) {
            s.where[lab] = to;
            to = from;
        }
        benchmark::DoNotOptimize(ok);
    }
    record(state, name, before);
}

const int CLOCKS[] = {64, 512, 2048};
const int COPIES[] = {1, 16};

std::string case_name(const char* op, int clocks, int copies, const char* who) {
    return std::string(op) + "/N" + std::to_string(clocks) + "/C" + std::to_string(copies) + "/" + who;
}

// ---- usable-location queries ----
// is_location_usable with 0, 10^3 and 10^5 unusable locations (the caller's
// list, so every query runs all three membership tests; the locations are drawn
// from a 1000 x 1000 square, as 10^5 exceed the grid), half of the queries on
// unusable locations. The peer is the same three-set test over std::unordered_set
// with Boost's pair hash.

using LOCATION = std::pair<int, int>;
using STD_LOCATION_SET = std::unordered_set<LOCATION, boost::hash<LOCATION>>;
constexpr int LOCATION_SQUARE = 1000;
constexpr size_t LOCATION_QUERIES = 1 << 16;
const int DEAD_LOCATIONS[] = {0, 1000, 100000};

struct STD_USABLE_LOCATIONS {
    STD_LOCATION_SET rcf, empty_netlist, caller;
    bool is_location_usable(int x, int y, bool ignore_rcf, bool ignore_empty_netlist) const {
        const LOCATION l(x, y);
        if (!ignore_empty_netlist && empty_netlist.count(l)) return false;
        if (!ignore_rcf && rcf.count(l)) return false;
        return caller.count(l) == 0;
    }
};

struct USABLE_LOCATION_DATA {
    LCHIP_USABLE_LOCATION_TRACKER ours;
    STD_USABLE_LOCATIONS peer;
    std::vector<LOCATION> queries;
};

const USABLE_LOCATION_DATA& usable_location_data(int dead) {
    static std::map<int, USABLE_LOCATION_DATA> all;
    auto found = all.find(dead);
    if (found != all.end()) return found->second;
    device();  // the tracker reads the current device
    USABLE_LOCATION_DATA& d = all[dead];
    std::mt19937 random(unsigned(dead) + 17);
    STD_LOCATION_SET chosen;
    while (chosen.size() < size_t(dead))
        chosen.insert({int(random() % LOCATION_SQUARE), int(random() % LOCATION_SQUARE)});
    const std::vector<LOCATION> list(chosen.begin(), chosen.end());
    d.ours.initialize(list);
    d.peer.caller.insert(list.begin(), list.end());
    for (size_t i = 0; i < LOCATION_QUERIES; ++i) {
        if (!list.empty() && i % 2 == 0)
            d.queries.push_back(list[random() % list.size()]);
        else
            d.queries.push_back({int(random() % LOCATION_SQUARE), int(random() % LOCATION_SQUARE)});
    }
    return d;
}

template <class TRACKER>
void bm_usable(benchmark::State& state, const std::string& name, const TRACKER& tracker,
               const std::vector<LOCATION>& queries) {
    size_t i = 0;
    const long before = g_allocations.load();
    for (auto _ : state) {
        const LOCATION& q = queries[i++ & (LOCATION_QUERIES - 1)];
        benchmark::DoNotOptimize(tracker.is_location_usable(q.first, q.second, false, false));
    }
    record(state, name, before);
}

std::string usable_case_name(int dead, const char* who) {
    return "is_location_usable/dead:" + std::to_string(dead) + "/" + who;
}

void register_usable_location_cases() {
    for (int dead : DEAD_LOCATIONS) {
        const std::string ours = usable_case_name(dead, "ours"), peer = usable_case_name(dead, "std_unordered_set");
        benchmark::RegisterBenchmark(ours.c_str(), [=](benchmark::State& state) {
            bm_usable(state, ours, usable_location_data(dead).ours, usable_location_data(dead).queries);
        })->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(peer.c_str(), [=](benchmark::State& state) {
            bm_usable(state, peer, usable_location_data(dead).peer, usable_location_data(dead).queries);
        })->Unit(benchmark::kNanosecond);
    }
}

bool is_usable_location_case(const std::string& case_name) { return case_name.starts_with("is_location_usable/"); }

}  // namespace

int main(int argc, char** argv) {
    for (int copies : COPIES) {
        for (int clocks : CLOCKS) {
            for (const char* op : {"can_place_block accepted", "can_place_block refused", "move"}) {
                for (WHO who : {OURS, FLOOR, COUNTER_ONLY}) {
                    const std::string kind = op;
                    if (kind == "move" && who == COUNTER_ONLY) continue;
                    const std::string name =
                        case_name(op, clocks, copies, who == OURS ? "ours" : who == FLOOR ? "floor" : "counter");
                    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                        if (kind == "move")
                            bm_move(state, name, clocks, copies, who == FLOOR);
                        else
                            bm_check(state, name, clocks, copies, kind == "can_place_block refused", who);
                    })->Unit(benchmark::kNanosecond);
                }
            }
        }
    }
    register_usable_location_cases();
    benchmark::Initialize(&argc, argv);
    bench_support::RATIO_REPORTER reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bench_support::COLUMN allocations{"ours allocs", 3,
                                            [](const std::string& c) { return g_allocations_per_op[c + "/ours"]; }};
    bench_support::RATIO_TABLE placement_table;
    placement_table.companions = {"counter"};
    placement_table.columns = {
        allocations, {"counter alone ns", 1, [&](const std::string& c) { return reporter.ns(c + "/counter"); }}};
    placement_table.only = [](const std::string& c) { return !is_usable_location_case(c); };
    bench_support::print_ratio_table(reporter, placement_table);
    // Set-up figures of every setup the cases built; the ratio leaves the id cache out.
    const int regions = int(device().rowclock_regions.size());
    const long locations = long(WIDTH) * HEIGHT;
    // Bytes per cached entry: the id cache over its entries, heap blocks of long lists included.
    std::printf("\n%-22s %18s %16s %16s %16s %9s %14s %12s\n", "setup", "initialize_devices", "bytes per copy",
                "of it id cache", "bound", "ratio", "cache entries", "B per entry");
    for (const auto& [key, f] : g_setup_figures) {
        const auto [clocks, copies] = key;
        const long bound = 2L * regions * clocks * 4 + 32L * locations;
        const long without_cache = f.bytes_per_copy - f.cache_bytes_per_copy;
        std::printf("N%-5d C%-14d %15.1f ms %16ld %16ld %16ld %8.2fx %14ld %12.1f\n", clocks, copies, f.initialize_ms,
                    f.bytes_per_copy, f.cache_bytes_per_copy, bound, double(without_cache) / double(bound),
                    f.cache_entries, double(f.cache_bytes_per_copy) / double(std::max(f.cache_entries, 1L)));
    }
    bench_support::RATIO_TABLE usable_table;
    usable_table.columns = {allocations};
    usable_table.only = is_usable_location_case;
    bench_support::print_ratio_table(reporter, usable_table);
    g_setup.reset();
    benchmark::Shutdown();
    return 0;
}

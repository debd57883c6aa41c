// is_location_usable with 0, 10^3 and 10^5 unusable locations (the caller's
// list, so every query runs all three membership tests), half of the queries on
// unusable locations. The peer is the same three-set test over
// std::unordered_set with Boost's pair hash. Ends with a table of ns per query.
#include <benchmark/benchmark.h>

#include <boost/functional/hash.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cfg.h"
#include "dygr_device_graph.h"
#include "lchip_usable_location_tracker.h"
#include "zhd_partition.h"

namespace {

using LOCATION = std::pair<int, int>;
constexpr int GRID = 1000;  // locations are drawn from a GRID x GRID square
constexpr size_t QUERIES = 1 << 16;

// The literal reference: three standard sets tested in the tracker's order.
struct STD_TRACKER {
    using SET = std::unordered_set<LOCATION, boost::hash<LOCATION>>;
    SET rcf, empty_netlist, caller;
    bool is_location_usable(int x, int y, bool ignore_rcf, bool ignore_empty_netlist) const {
        const LOCATION l(x, y);
        if (!ignore_empty_netlist && empty_netlist.count(l)) return false;
        if (!ignore_rcf && rcf.count(l)) return false;
        return caller.count(l) == 0;
    }
};

struct DATA {
    LCHIP_USABLE_LOCATION_TRACKER ours;
    STD_TRACKER peer;
    std::vector<LOCATION> queries;
};

const DATA& data_for(int dead) {
    static std::map<int, DATA> all;
    auto found = all.find(dead);
    if (found != all.end()) return found->second;
    DATA& d = all[dead];
    std::mt19937 random(unsigned(dead) + 17);
    std::unordered_set<LOCATION, boost::hash<LOCATION>> chosen;
    while (chosen.size() < size_t(dead)) chosen.insert({int(random() % GRID), int(random() % GRID)});
    const std::vector<LOCATION> list(chosen.begin(), chosen.end());
    d.ours.initialize(list);
    d.peer.caller.insert(list.begin(), list.end());
    for (size_t i = 0; i < QUERIES; ++i) {
        if (!list.empty() && i % 2 == 0)
            d.queries.push_back(list[random() % list.size()]);
        else
            d.queries.push_back({int(random() % GRID), int(random() % GRID)});
    }
    return d;
}

template <class TRACKER>
void bm_query(benchmark::State& state, const TRACKER& tracker, const std::vector<LOCATION>& queries) {
    size_t i = 0;
    for (auto _ : state) {
        const LOCATION& q = queries[i++ & (QUERIES - 1)];
        benchmark::DoNotOptimize(tracker.is_location_usable(q.first, q.second, false, false));
    }
}

std::map<std::string, double> g_ns;

class TABLE_REPORTER : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) g_ns[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

const int DEAD[] = {0, 1000, 100000};

std::string case_name(int dead) { return "is_location_usable/dead:" + std::to_string(dead); }

}  // namespace

int main(int argc, char** argv) {
    // A device and an empty design, so initialising the tracker finds nothing but the caller's list.
    DMGR_UTILITY::set_current_device(std::make_unique<DEV_DEVICE>(DEV_FAMILY_VESKAR, GRID, GRID));
    DMGR_UTILITY::get_current_device()->get_die_info()->get_dygr_die_info()->get_route_info()->finalize();
    ZHD_ROOT::get().create_design("");
    for (int dead : DEAD) {
        data_for(dead);
        benchmark::RegisterBenchmark((case_name(dead) + "/ours").c_str(), [dead](benchmark::State& s) {
            const DATA& d = data_for(dead);
            bm_query(s, d.ours, d.queries);
        });
        benchmark::RegisterBenchmark((case_name(dead) + "/std_unordered_set").c_str(), [dead](benchmark::State& s) {
            const DATA& d = data_for(dead);
            bm_query(s, d.peer, d.queries);
        });
    }
    benchmark::Initialize(&argc, argv);
    TABLE_REPORTER reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-36s %10s %-20s %10s %8s\n", "case", "ours ns", "peer", "peer ns", "ratio");
    for (int dead : DEAD) {
        const double ours = g_ns[case_name(dead) + "/ours"];
        const double peer = g_ns[case_name(dead) + "/std_unordered_set"];
        if (ours == 0 || peer == 0) continue;
        std::printf("%-36s %10.1f %-20s %10.1f %8.2f\n", case_name(dead).c_str(), ours, "std_unordered_set", peer,
                    ours / peer);
    }
    benchmark::Shutdown();
    return 0;
}

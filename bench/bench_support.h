#pragma once
// Benchmark support: the reporter every benchmark binary runs its cases with,
// and the ratio table that ends each binary.
//
// A case is registered as "<case>/<implementation>". The reporter prints the
// console output as usual and keeps the time per iteration of every run: the
// median when --benchmark_repetitions asks for several runs, else the single
// run. The table then has one row per case and peer: case, ours, peer, the
// peer's time and the ratio ours / peer (three significant digits), followed by
// the binary's own columns (allocations per call, ...). "ours" is compared with
// every other implementation of its case except the companions, which a binary
// shows in columns of its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

class RATIO_REPORTER : public benchmark::ConsoleReporter {
public:
    struct RESULT {
        std::string name;  // "<case>/<implementation>"
        double ns = 0;     // per iteration
        bool median = false;
    };

    // Colours only on a terminal: a reporter handed to the library keeps the options it is given.
    RATIO_REPORTER() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) keep(run);
        ConsoleReporter::ReportRuns(runs);
    }

    // Nanoseconds per iteration of the run "<case>/<implementation>"; 0 when it did not run.
    double ns(const std::string& name) const {
        const auto found = m_index.find(name);
        return found == m_index.end() ? 0 : m_results[found->second].ns;
    }

    // Every run, in the order the runs first reported.
    const std::vector<RESULT>& results() const { return m_results; }

private:
    static std::string without_suffix(std::string name, const std::string& suffix) {
        if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
        return name;
    }

    void keep(const Run& run) {
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.error_occurred || (!median && run.run_type != Run::RT_Iteration)) return;
        const std::string name = without_suffix(without_suffix(run.run_name.str(), "/manual_time"), "/real_time");
        const auto [found, added] = m_index.try_emplace(name, m_results.size());
        if (added) m_results.push_back({name});
        RESULT& result = m_results[found->second];
        if (result.median && !median) return;
        result.ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        result.median = median;
    }

    std::vector<RESULT> m_results;
    std::map<std::string, std::size_t> m_index;
};

// A column of a binary's own, after the ratio: its value for a case.
struct COLUMN {
    std::string title;
    int precision;
    std::function<double(const std::string& case_name)> value;
};

struct RATIO_TABLE {
    const char* unit = "ns";  // of the time columns: "ns" or "ms"
    int precision = 1;        // digits after the point in the time columns
    std::vector<std::string> companions;  // implementations shown in columns instead of compared
    std::vector<COLUMN> columns;
    std::function<bool(const std::string& case_name)> only;  // the cases of this table; all when empty
};

inline void print_ratio_table(const RATIO_REPORTER& reporter, const RATIO_TABLE& table = {}) {
    struct CASE {
        std::string name;
        std::vector<std::string> peers;
        bool has_ours = false;
    };
    std::vector<CASE> cases;
    std::map<std::string, std::size_t> index;
    std::size_t case_width = 4, peer_width = 4;
    for (const RATIO_REPORTER::RESULT& result : reporter.results()) {
        const std::size_t slash = result.name.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string name = result.name.substr(0, slash), impl = result.name.substr(slash + 1);
        if (table.only && !table.only(name)) continue;
        const auto [found, added] = index.try_emplace(name, cases.size());
        if (added) cases.push_back({name, {}, false});
        CASE& c = cases[found->second];
        if (impl == "ours") {
            c.has_ours = true;
        } else if (std::find(table.companions.begin(), table.companions.end(), impl) == table.companions.end()) {
            c.peers.push_back(impl);
            peer_width = std::max(peer_width, impl.size());
        }
        case_width = std::max(case_width, name.size());
    }
    const double scale = std::string(table.unit) == "ms" ? 1e-6 : 1.0;
    const int cw = static_cast<int>(case_width), pw = static_cast<int>(peer_width);
    const std::string ours_title = std::string("ours ") + table.unit, peer_title = std::string("peer ") + table.unit;
    std::printf("\n%-*s %12s %-*s %12s %8s", cw, "case", ours_title.c_str(), pw, "peer", peer_title.c_str(), "ratio");
    for (const COLUMN& column : table.columns) std::printf(" %12s", column.title.c_str());
    std::printf("\n");
    for (const CASE& c : cases) {
        if (!c.has_ours) continue;
        const double ours = reporter.ns(c.name + "/ours");
        for (const std::string& peer : c.peers) {
            const double theirs = reporter.ns(c.name + "/" + peer);
            std::printf("%-*s %12.*f %-*s %12.*f %8.3g", cw, c.name.c_str(), table.precision, ours * scale, pw,
                        peer.c_str(), table.precision, theirs * scale, ours / theirs);
            for (const COLUMN& column : table.columns) {
                const int width = std::max<int>(12, static_cast<int>(column.title.size()));
                std::printf(" %*.*f", width, column.precision, column.value(c.name));
            }
            std::printf("\n");
        }
    }
}

}  // namespace bench_support

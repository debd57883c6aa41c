// Backward searches of the clock-region utilities on small routing graphs: the
// depth budget and stop kinds of the nearest-fanin search, the unbounded search,
// the mux search with its stop kinds, and the same answers as the searches without
// a visited set on random graphs (which would not end on the reconvergent ones).
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "dygr_device_graph.h"
#include "lchip_clock_region_util.h"
#include "msg.h"

namespace {

// What the searches return when nothing matches; the reference searches below use the same value
// so that results compare directly.
constexpr unsigned NONE = 0xFFFFFFFFu;
// A kind that is neither searched for nor a stop in these tests, so searches simply pass through
// it.
constexpr DEV_ELEMENT_ENUM PLAIN = DEV_ELEMENT_LAB_CLK;

// Builds a routing graph in a fixed order: add elements, feed them, then call done once and
// search. The graph owns the routing data, so the pointer from done is valid only while the GRAPH
// lives.
class GRAPH {
public:
    // The elements share one position, and the running counter is what tells those of the same
    // kind apart.
    unsigned add(DEV_ELEMENT_ENUM element) { return m_info.add_element(element, 1, 1, 0, m_next++); }
    // `to` gets `from` as its next fanin.
    void feed(unsigned from, unsigned to) { m_info.add_edge(from, to); }
    const DYGR_ROUTE_INFO* done() {
        m_info.finalize();
        return &m_info;
    }
    DYGR_ROUTE_INFO& info() { return m_info; }

private:
    DYGR_ROUTE_INFO m_info;
    int m_next = 0;
};

unsigned short element_of(const DYGR_ROUTE_INFO* info, unsigned gid) {
    return static_cast<unsigned short>(info->get_dygr_route_element(gid)->get_element_enum());
}

std::vector<unsigned> fanins(const DYGR_ROUTE_INFO* info, unsigned gid) {
    std::vector<unsigned> result;
    // Setting the top bit turns the edge's source into the gid form used for lookups, so a result
    // can be passed straight back to element_of.
    for (auto it = info->begin_fanin_gids(gid), end = info->end_fanin_gids(gid); it != end; ++it)
        result.push_back((*it).from | 0x80000000u);
    return result;
}

// The searches as first written: no visited set.
unsigned literal_nearest(const DYGR_ROUTE_INFO* info, unsigned start, unsigned short wanted) {
    // Each entry carries the steps it has left. From 10 at the start, an element ten steps away
    // arrives with 0: it is still compared, but its fanins are not queued, so an eleventh step
    // never happens.
    std::deque<std::pair<unsigned, int>> queue{{start, 10}};
    while (!queue.empty()) {
        const auto [gid, depth] = queue.front();
        queue.pop_front();
        const unsigned short e = element_of(info, gid);
        // The match is tested before the stop kinds and the budget, so the start itself can be the
        // answer and so can an element that would not be expanded. First in, first out order makes
        // the first match a nearest one.
        if (e == wanted) return gid;
        if (e == DEV_ELEMENT_NO_EXPAND_B || e == DEV_ELEMENT_NO_EXPAND_A || depth <= 0) continue;
        for (unsigned f : fanins(info, gid)) queue.emplace_back(f, depth - 1);
    }
    return NONE;
}

// Depth first with a stack: fanins are pushed in order and popped in reverse, so the branch of the
// last fanin is exhausted before an earlier one is looked at. It ends only on acyclic graphs.
unsigned literal_mux(const DYGR_ROUTE_INFO* info, unsigned mux) {
    std::vector<unsigned> stack{mux};
    while (!stack.empty()) {
        const unsigned gid = stack.back();
        stack.pop_back();
        const unsigned short e = element_of(info, gid);
        if (e == DEV_ELEMENT_ROWCLK || e == DEV_ELEMENT_SCLKMUX) return gid;
        // A stop kind ends only its own branch; entries still on the stack are searched as usual.
        if (e == DEV_ELEMENT_HIPI_SITE || e == DEV_ELEMENT_MUX_STOP_A || e == DEV_ELEMENT_MUX_STOP_B) continue;
        for (unsigned f : fanins(info, gid)) stack.push_back(f);
    }
    return NONE;
}

class ClockRegionUtil : public ::testing::Test {
protected:
    void SetUp() override {
        // Turns reported internal errors into exceptions, which the EXPECT_THROW in the unknown
        // gid test relies on.
        MSG_INTERNAL_ERROR::throw_on_report();
        DMGR_UTILITY::reset();
    }
};

TEST_F(ClockRegionUtil, NearestFaninHasADepthBudgetAndStopKinds) {
    GRAPH g;
    std::vector<unsigned> chain{g.add(PLAIN)};
    // Elements 10 and 11 are both row clocks, at ten and eleven steps from chain[0], just inside
    // and just outside the budget.
    for (int i = 1; i <= 11; ++i) chain.push_back(g.add(i == 10 || i == 11 ? DEV_ELEMENT_ROWCLK : PLAIN));
    // Each element feeds the one before it, so a backward search from chain[0] climbs the indices.
    for (size_t i = 1; i < chain.size(); ++i) g.feed(chain[i], chain[i - 1]);
    const unsigned blocked_start = g.add(PLAIN);
    const unsigned stop = g.add(DEV_ELEMENT_NO_EXPAND_B);
    const unsigned above_stop = g.add(DEV_ELEMENT_ROWCLK);
    g.feed(stop, blocked_start);
    g.feed(above_stop, stop);
    const DYGR_ROUTE_INFO* info = g.done();
    EXPECT_EQ(lchip_find_nearest_fanin_re_gid_of_type(info, chain[0], DEV_ELEMENT_ROWCLK), chain[10]);
    // From here chain[11] is ten steps away and within the budget too, but chain[10] at nine steps
    // is nearer and wins.
    EXPECT_EQ(lchip_find_nearest_fanin_re_gid_of_type(info, chain[1], DEV_ELEMENT_ROWCLK), chain[10]);
    EXPECT_EQ(lchip_find_nearest_fanin_re_gid_of_type(info, chain[10], DEV_ELEMENT_ROWCLK), chain[10]);
    EXPECT_EQ(lchip_find_nearest_fanin_re_gid_of_type(info, blocked_start, DEV_ELEMENT_ROWCLK), NONE);
    // Eleven steps are one too many.
    EXPECT_EQ(lchip_find_nearest_fanin_re_gid_of_type(info, chain[0], DEV_ELEMENT_SCLKMUX), NONE);
    EXPECT_EQ(lchip_find_fanin_re_gid_of_type(info, chain[0], DEV_ELEMENT_ROWCLK), chain[10]);
    // The unbounded search ignores the stop kind that blocked the nearest search from the same
    // start.
    EXPECT_EQ(lchip_find_fanin_re_gid_of_type(info, blocked_start, DEV_ELEMENT_ROWCLK), above_stop);
    EXPECT_EQ(lchip_find_fanin_re_gid_of_type(info, blocked_start, DEV_ELEMENT_SCLKMUX), NONE);
}

// The row clock fed first is one step from the mux and the other target two steps away behind via,
// yet the latter is expected: fanin order decides, not distance.
TEST_F(ClockRegionUtil, MuxSearchStopsAtItsKindsAndFindsTheLastFaninFirst) {
    GRAPH g;
    const unsigned mux = g.add(DEV_ELEMENT_HIPI_CLK_MUX);
    const unsigned first = g.add(DEV_ELEMENT_ROWCLK);
    const unsigned via = g.add(PLAIN);
    const unsigned last = g.add(DEV_ELEMENT_SCLKMUX);
    g.feed(first, mux);
    g.feed(via, mux);
    g.feed(last, via);
    // One mux gets three fanins, each a different stop kind with a row clock behind it. NONE
    // therefore requires all three to hold; passing through a single one would return its row
    // clock.
    const unsigned blocked = g.add(DEV_ELEMENT_HIPI_CLK_MUX);
    for (DEV_ELEMENT_ENUM stop_kind :
         {DEV_ELEMENT_HIPI_SITE, DEV_ELEMENT_MUX_STOP_A, DEV_ELEMENT_MUX_STOP_B}) {
        const unsigned stop = g.add(stop_kind);
        const unsigned rowclock = g.add(DEV_ELEMENT_ROWCLK);
        g.feed(stop, blocked);
        g.feed(rowclock, stop);
    }
    const DYGR_ROUTE_INFO* info = g.done();
    EXPECT_EQ(lchip_find_rowclock_re_gid_driving_mux(info, mux), last);
    EXPECT_EQ(lchip_find_rowclock_re_gid_driving_mux(info, first), first);
    EXPECT_EQ(lchip_find_rowclock_re_gid_driving_mux(info, blocked), NONE);
}

// Fifty stacked diamonds: 2^50 paths. Without a visited set neither search ends.
TEST_F(ClockRegionUtil, ReconvergentAndCyclicGraphsEnd) {
    GRAPH g;
    const unsigned start = g.add(PLAIN);
    unsigned bottom = start;
    // Each round adds three elements and doubles the number of paths, giving 151 elements in
    // total. No row clock exists, so a search can answer NONE only after running out of elements.
    for (int i = 0; i < 50; ++i) {
        const unsigned left = g.add(PLAIN), right = g.add(PLAIN), top = g.add(PLAIN);
        g.feed(left, bottom);
        g.feed(right, bottom);
        g.feed(top, left);
        g.feed(top, right);
        bottom = top;
    }
    g.feed(start, bottom);  // and a cycle back to the start
    const DYGR_ROUTE_INFO* info = g.done();
    EXPECT_EQ(lchip_find_rowclock_re_gid_driving_mux(info, start), NONE);
    EXPECT_EQ(lchip_find_nearest_fanin_re_gid_of_type(info, start, DEV_ELEMENT_ROWCLK), NONE);
    EXPECT_EQ(lchip_find_fanin_re_gid_of_type(info, start, DEV_ELEMENT_ROWCLK), NONE);
}

TEST_F(ClockRegionUtil, SameAnswersAsWithoutVisitedSetOnRandomAcyclicGraphs) {
    // The seed is fixed and printed with the graph number on failure, so a failing graph can be
    // built again.
    const unsigned seed = 77031u;
    std::mt19937 random(seed);
    // Four of the nine entries are plain, which keeps many paths open past the targets and stops.
    // The index range 0 to 8 used for drawing must follow the length of this list.
    const DEV_ELEMENT_ENUM kinds[] = {PLAIN, PLAIN, PLAIN, PLAIN, DEV_ELEMENT_ROWCLK, DEV_ELEMENT_SCLKMUX,
                                      DEV_ELEMENT_NO_EXPAND_B, DEV_ELEMENT_HIPI_SITE,
                                      DEV_ELEMENT_MUX_STOP_A};
    for (int graph = 0; graph < 40; ++graph) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", graph " + std::to_string(graph));
        GRAPH g;
        std::vector<unsigned> nodes;
        const int n = 40;
        for (int i = 0; i < n; ++i)
            nodes.push_back(g.add(kinds[std::uniform_int_distribution<int>(0, 8)(random)]));
        // Edges only from higher to lower index: acyclic, with much reconvergence.
        for (int to = 0; to < n; ++to)
            for (int k = 0; k < 2; ++k) {
                // Drawing n means no edge, which also keeps the range valid for the last element:
                // for to = 39 it is 40 to 40. Both draws may pick the same source, giving a
                // duplicate edge.
                const int from = std::uniform_int_distribution<int>(to + 1, n)(random);
                if (from < n) g.feed(nodes[from], nodes[to]);
            }
        const DYGR_ROUTE_INFO* info = g.done();
        for (int s = 0; s < n; s += 3) {
            // Skipping visited elements must not change the answer: breadth first, the first visit
            // has the largest budget left, so a later one can reach nothing new.
            EXPECT_EQ(lchip_find_nearest_fanin_re_gid_of_type(info, nodes[s], DEV_ELEMENT_ROWCLK),
                      literal_nearest(info, nodes[s], DEV_ELEMENT_ROWCLK));
            // Depth first on an acyclic graph, an element met again has already been searched
            // without a hit, so skipping it keeps the same first match.
            EXPECT_EQ(lchip_find_rowclock_re_gid_driving_mux(info, nodes[s]), literal_mux(info, nodes[s]));
        }
    }
}

TEST_F(ClockRegionUtil, UnknownGidIsAnInternalError) {
    GRAPH g;
    g.add(PLAIN);
    const DYGR_ROUTE_INFO* info = g.done();
    // The gid has the usual top bit, but its index is far beyond the single element added. Such a
    // start must raise an error, unlike a search that finds nothing and returns NONE.
    EXPECT_THROW(lchip_find_fanin_re_gid_of_type(info, 0x8000FFFFu, DEV_ELEMENT_ROWCLK), MSG_INTERNAL_ERROR_EXCEPTION);
}

}  // namespace

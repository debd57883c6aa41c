// The hipi manager's rowclock moves: the inputs that share a branch, the three
// kinds of move (a LAB register, a register at a LAB-clock-fed hipi site, any other
// input), the delay bookkeeping and the head of the new routes, the refusals that
// change nothing, and random move streams checked for the routing's properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "expect_internal_error.h"
#include "hipi_move_design.h"
#include "hipi_routing_checks.h"
#include "hipi_test_support.h"

namespace {

constexpr const char* HIPI_PATH = "legality/lchip/lchip_hipi_manager";
using D = HIPI_MOVE_DESIGN;
using ITERMS = std::vector<const CDB_ATOM_ITERM*>;

class HipiMovesTest : public HipiPlaceDbTest {};

// What a move may change beyond the snapshot of the test support: the LAB records.
struct MOVE_STATE {
    struct LAB {
        int clka_gid, clkb_gid;
        LCHIP_HIPI_SIGNAL clka_signal, clkb_signal;
        std::uint64_t same_signal_on_both;
        LABCLK_ALLOCATION allocation;
        bool operator==(const LAB&) const = default;
    };
    HIPI_CONTEXT_STATE manager;
    std::vector<LAB> labs;
    std::size_t sublocations = 0;
    bool operator==(const MOVE_STATE&) const = default;

    static MOVE_STATE of(const LCHIP_HIPI_MANAGER::IMPL& impl) {
        MOVE_STATE state{HIPI_CONTEXT_STATE::of(impl), {}, impl.lab_sublocations.size()};
        for (const LCHIP_HIPI_LABCLK_RESOURCE& lab : impl.labclk_resources.elements())
            state.labs.push_back({lab.clka_gid, lab.clkb_gid, lab.clka_signal, lab.clkb_signal, lab.same_signal_on_both,
                                  lab.labclk_allocation});
        return state;
    }
};

std::set<const CDB_ATOM_ITERM*> as_set(const ITERMS& list) {
    return std::set<const CDB_ATOM_ITERM*>(list.begin(), list.end());
}

// The gid of a routed input's parent, DEV_ILLEGAL_GLOBAL_ID when it has no routing.
unsigned parent_gid(const CDB_RE_ROUTING& routing, const CDB_ATOM_ITERM* input) {
    const int node = routing.get_iterm_node(input);
    if (node == -1) return DEV_ILLEGAL_GLOBAL_ID;
    return unsigned(routing.get_entry(routing.get_parent(node)));
}

// Every tree of the routing, by the output term it starts from (null: a virtual source).
std::map<const CDB_ATOM_OTERM*, std::string> trees_by_source(const CDB_RE_ROUTING& routing) {
    std::map<const CDB_ATOM_OTERM*, std::string> trees;
    for (int root = routing.m_forest.first_root; root != -1; root = routing.raw_next_sibling(root)) {
        if (routing.is_connection(root)) continue;
        trees[routing_source_of(routing, root)] += routing_subtree_shape(routing, root) + "\n";
    }
    return trees;
}

// The routing's properties after a move of a clock of `moved`: a sound record whose
// device links are route-graph edges and whose gids stand once (and the context's gid
// map in step); every routed clock input reached from its own source only; the trees
// of the other clocks as they were; no routed rowclock among the free ones.
void expect_move_properties(D& d, const CDB_ATOM_OTERM* moved,
                            const std::map<const CDB_ATOM_OTERM*, std::string>& before) {
    ASSERT_TRUE(d.impl().router);
    expect_sound_routing(*d.impl().router);
    const CDB_RE_ROUTING& routing = d.routing();
    for (const CDB_ATOM_NODE* atom : d.atoms) {
        const CDB_ATOM_ITERM* input = D::clock_input(atom);
        for (int node : routing.get_iterm_nodes(input)) {
            const int root = lchip_get_routing_root(routing, node);
            ASSERT_NE(root, -1);
            EXPECT_EQ(routing.get_node(root).get_oterm(), input->get_source(CDB_TRAVERSE_LEAVES))
                << atom->get_name() << " is reached from another source";
        }
    }
    const std::map<const CDB_ATOM_OTERM*, std::string> after = trees_by_source(routing);
    EXPECT_EQ(after.count(nullptr), 0u) << "a tree without a source";
    for (const auto& [source, shape] : before)
        if (source != moved) {
            EXPECT_EQ(after.count(source) ? after.at(source) : "", shape) << "another clock changed";
        }
    LCHIP_HIPI_MANAGER& m = *d.manager;
    for (std::size_t r = 0; r < d.device.rowclock_regions.size(); ++r)
        for (unsigned gid : m.get_unused_rowclocks(d.rowclock(int(r), 0)))
            EXPECT_EQ(d.impl().router->find_re_id(gid), -1) << "routed rowclock " << gid << " is listed free";
}

bool is_free(LCHIP_HIPI_MANAGER& m, unsigned rowclock) {
    const std::vector<unsigned>& free = m.get_unused_rowclocks(rowclock);
    return std::find(free.begin(), free.end(), rowclock) != free.end();
}

// ---------------------------------------------------------------- LAB registers

// A LAB register's move takes the inputs of its LAB clock along. They go to the other
// LAB clock unless another rowclock than the new one feeds it; the head of the new
// routes is the spine tap and the rowclock (with the cascade select of a booked delay),
// or the output stage below a routed rowclock.
TEST_F(HipiMovesTest, LabRegisterMoves) {
    enum OTHER { NONE, ON_CLKB };
    const struct CASE {
        const char* name;
        int from;     // ff1 and ff2 on CLKA from this rowclock
        OTHER other;  // ff3 on CLKB
        int other_rowclock;
        int other_delay;       // the delay kind ff3's route passes (0: none)
        int to, booked_delay;  // the move, and a delay booked on its rowclock first
        int labclk;            // where the inputs end: 0 CLKA, 1 CLKB
        int delay;             // the delay of their routes
        bool new_head;         // the rowclock was free: a spine-tap leg to it
    } cases[] = {
        {"to a free rowclock", 4, NONE, 0, 0, 11, 0, 1, -1, true},
        {"to the rowclock of the other LAB clock", 4, ON_CLKB, 11, 0, 11, 0, 1, -1, false},
        {"the other LAB clock fed from another rowclock", 4, ON_CLKB, 11, 0, 10, 0, 0, -1, true},
        {"to a free rowclock with a booked delay", 4, NONE, 0, 0, 5, 2, 1, 2, true},
        {"to a routed rowclock whose routes pass a delay", 11, ON_CLKB, 10, 2, 10, 0, 1, 2, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        D d;
        CDB_ATOM_OTERM* a = d.clock("a");
        CDB_ATOM_NODE* ff1 = d.lab_register(0, 1, 0, "ff1");
        CDB_ATOM_NODE* ff2 = d.lab_register(0, 1, 0, "ff2");
        d.route_to_lab_clock(ff1, c.from, 0);
        d.route_to_lab_clock(ff2, c.from, 0);
        CDB_ATOM_NODE* ff3 = nullptr;
        if (c.other == ON_CLKB) {
            ff3 = d.lab_register(0, 1, 0, "ff3");
            if (c.other_delay == 0) {
                d.route_to_lab_clock(ff3, c.other_rowclock, 1);
            } else {
                LCHIP_ROWCLK_ROUTER r;
                r.initialize(d.chip.get(), "test", false);
                const unsigned stage = d.device.rowclock_regions[0].delay_stages[std::size_t(c.other_rowclock)];
                unsigned delay = DEV_ILLEGAL_GLOBAL_ID;
                for (auto it = d.device.route_info->begin_fanout_gids(stage);
                     it != d.device.route_info->end_fanout_gids(stage); ++it)
                    if (lchip_hipi_element_of(d.device.route_info, (*it).to) ==
                        DEV_ELEMENT_ENUM(DEV_ELEMENT_ROWCLK_DELAY_1 + c.other_delay - 1))
                        delay = (*it).to;
                r.route_iterms_through_gids(
                    {D::clock_input(ff3)},
                    {int(d.spine_tap(0)), int(d.rowclock(0, c.other_rowclock)), int(delay), int(d.labclk(1, 0, 1))});
            }
        }
        LCHIP_HIPI_MANAGER& m = d.finish();
        const unsigned to = d.rowclock(0, c.to);
        if (c.booked_delay != 0) m.assign_rowclock_to_delay(to, c.booked_delay);
        const int capacity = LCHIP_CRC_TEST_ACCESS::regions(d.counter())[0].capacity;
        const auto before = trees_by_source(d.routing());

        const ITERMS list = m.move_iterm_to_rowclock(D::clock_input(ff1), to);

        EXPECT_EQ(as_set(list), (std::set<const CDB_ATOM_ITERM*>{D::clock_input(ff2)}));
        expect_move_properties(d, a, before);
        const unsigned labclk = d.labclk(1, 0, c.labclk);
        for (const CDB_ATOM_NODE* ff : {ff1, ff2, ff3}) {
            if (!ff) continue;
            SCOPED_TRACE(ff->get_name());
            EXPECT_EQ(parent_gid(d.routing(), D::clock_input(ff)), ff == ff3 ? d.labclk(1, 0, 1) : labclk);
            EXPECT_EQ(m.get_routed_rowclock(D::clock_input(ff)).first,
                      ff == ff3 ? d.rowclock(0, c.other_rowclock) : to);
        }
        EXPECT_EQ(m.get_routed_rowclock_delay(D::clock_input(ff1)), c.delay);
        const std::vector<unsigned> path = routing_gids_above(d.routing(), D::clock_input(ff1));
        ASSERT_GE(path.size(), 4u);
        EXPECT_EQ(path[1], d.spine_tap(0));
        EXPECT_EQ(path[2], to);
        // A routed rowclock is joined where it is: the spine tap keeps one link to it.
        const int tap = d.impl().router->find_re_id(d.spine_tap(0));
        int links = 0;
        for (int child : d.routing().children(tap)) links += d.routing().get_entry(child) == int(to);
        EXPECT_EQ(links, 1);
        EXPECT_EQ(is_free(m, d.rowclock(0, c.from)), c.from != c.other_rowclock || c.other == NONE);
        EXPECT_FALSE(is_free(m, to));
        // The new rowclock becomes the clock's rowclock of the region when it was free;
        // a delayed one is reserved on the counter instead.
        const LCHIP_HIPI_CLOCK_RESOURCE& record = d.impl().clock_resources.at(a);
        if (c.new_head && c.booked_delay == 0 && c.other == NONE) {
            EXPECT_EQ(record.rowclock_per_region.at(0), int(to));
        }
        EXPECT_EQ(LCHIP_CRC_TEST_ACCESS::regions(d.counter())[0].capacity, capacity - (c.booked_delay != 0));
    }
}

// A route through the given gids, from the clock's spine tap in sector 0.
void route_through(D& d, const CDB_ATOM_NODE* atom, std::vector<unsigned> gids) {
    LCHIP_ROWCLK_ROUTER r;
    r.initialize(d.chip.get(), "test", false);
    ZTL_SMALL_VECTOR<int> waypoints{
        int(d.spine_tap(d.clock_index(D::clock_input(atom)->get_source(CDB_TRAVERSE_LEAVES))))};
    for (unsigned gid : gids) waypoints.push_back(int(gid));
    r.route_iterms_through_gids({D::clock_input(atom)}, waypoints);
}

// The delay kind element (1-3) below rowclock k's delay stage in region 0.
unsigned delay_kind(const D& d, int k, int kind) {
    const unsigned stage = d.device.rowclock_regions[0].delay_stages[std::size_t(k)];
    for (auto it = d.device.route_info->begin_fanout_gids(stage); it != d.device.route_info->end_fanout_gids(stage);
         ++it)
        if (lchip_hipi_element_of(d.device.route_info, (*it).to) ==
            DEV_ELEMENT_ENUM(DEV_ELEMENT_ROWCLK_DELAY_1 + kind - 1))
            return (*it).to;
    return DEV_ILLEGAL_GLOBAL_ID;
}

bool passes(const std::vector<unsigned>& path, unsigned gid) {
    return std::find(path.begin(), path.end(), gid) != path.end();
}

// LAB registers at register sublocations share the branch with the registers of their
// half ALE, unless a register at a hipi site of the LAB has another clock: then with the
// LAB clock's inputs. A half-ALE partner of another clock shares nothing. A sublocation
// the LAB library lacks reads as the default, and the lookup adds no entry.
TEST_F(HipiMovesTest, LabRegistersShareTheirBranchWithTheirHalfAle) {
    enum HIPI { NO_HIPI, HIPI_OTHER_CLOCK, HIPI_SAME_CLOCK };
    const struct CASE {
        const char* name;
        HIPI hipi;
        bool partner_of_other_clock;
        bool sublocation_missing;
        std::vector<const char*> expected;
    } cases[] = {
        {"the half ALE's partner", NO_HIPI, false, false, {"ff1"}},
        {"a hipi register of another clock: the LAB clock's inputs", HIPI_OTHER_CLOCK, false, false, {"ff1", "ff3"}},
        {"a hipi register of the same clock", HIPI_SAME_CLOCK, false, false, {"ff1"}},
        {"a partner of another clock", NO_HIPI, true, false, {}},
        {"a sublocation the LAB library lacks", NO_HIPI, false, true, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Half-ALE slot s holds sublocations 3s and 3s + 1 (registers) and 3s + 2 (a hipi register).
        D d(DEVICE_BUILDER(8, 4)
                .family(DEV_FAMILY_KW29)
                .rowclock_regions(4, 2)
                .rowclocks_per_region(12)
                .lab_clocks_share_fanins()
                .lab_sublocation_pattern({LAB::LAB_SUBLOCATION_KIND_REGISTER, LAB::LAB_SUBLOCATION_KIND_REGISTER,
                                          LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER})
                .lab_sublocation_blocks()
                .hipi_sites_per_lab(1));
        d.clock("a");
        d.clock("b");
        std::map<std::string, CDB_ATOM_NODE*> ffs;
        for (const auto& [name, z] : std::vector<std::pair<std::string, int>>{{"ff0", 0}, {"ff1", 1}, {"ff3", 3}}) {
            const int clk = name == "ff1" && c.partner_of_other_clock ? 1 : 0;
            CDB_ATOM_NODE* ff = d.lab_register(clk, 1, 0, name);
            d.builder.place(ff, d.lab(1, 0).sublocation_blocks[std::size_t(z)]);
            d.route_to_lab_clock(ff, clk == 0 ? 4 : 5, clk);
            ffs[name] = ff;
        }
        if (c.hipi != NO_HIPI) d.site_register(c.hipi == HIPI_OTHER_CLOCK ? 1 : 0, 1, 0, 0, "h");
        LCHIP_HIPI_MANAGER& m = d.finish();
        if (c.sublocation_missing) d.impl().lab_sublocations.erase(0);
        const std::size_t sublocations = d.impl().lab_sublocations.size();
        ITERMS list;
        const int branch = m.get_same_rowclock_shared_iterms(D::clock_input(ffs["ff0"]), list);
        EXPECT_EQ(branch, device_nodes_of(d.routing()).at(d.labclk(1, 0, 0)));
        std::set<const CDB_ATOM_ITERM*> expected;
        for (const char* name : c.expected) expected.insert(D::clock_input(ffs[name]));
        EXPECT_EQ(as_set(list), expected);
        EXPECT_EQ(d.impl().lab_sublocations.size(), sublocations);
        if (c.sublocation_missing) {
            EXPECT_THROW(lchip_hipi_half_ale_slot(d.impl(), d.lab(1, 0).sublocation_blocks[0]), std::out_of_range);
        }
    }
}

// Below a LAB-clock-fed register's LAB clock: the inputs below its device children (each
// once even with two sinks in a row) and the MLABs right below it; the result is the LAB
// clock's node. Any other input: every input below the branch, itself included.
TEST_F(HipiMovesTest, SharedInputsOfLabClockFedAndOtherRegisters) {
    D d;
    d.clock("a");
    CDB_ATOM_NODE* h0 = d.site_register(0, 1, 0, 0, "h0");
    CDB_ATOM_NODE* h2 = d.site_register(0, 1, 0, 2, "h2");
    CDB_ATOM_NODE* m0 = d.mlab(0, 1, 0, "m0");
    CDB_ATOM_NODE* ff = d.lab_register(0, 1, 0, "ff");
    CDB_ATOM_NODE* p1 = d.site_register(0, 1, 0, D::PMUX_SITE, "p1");
    d.route_to_site(h0, 4);
    d.route_to_site(h2, 4);
    d.route_to_lab_clock(m0, 4, 0);
    d.route_to_lab_clock(ff, 4, 0);
    d.route_to_site(p1, 0);
    {
        TREE_WRITER t(d.routing());
        t.sink(device_nodes_of(d.routing()).at(d.lab(1, 0).hipi_muxes[2]), D::clock_input(h2));
    }
    LCHIP_HIPI_MANAGER& m = d.finish();
    const std::map<unsigned, int> nodes = device_nodes_of(d.routing());
    ITERMS list;
    EXPECT_EQ(m.get_same_rowclock_shared_iterms(D::clock_input(h0), list), nodes.at(d.labclk(1, 0, 0)));
    EXPECT_EQ(list, (ITERMS{D::clock_input(h2), D::clock_input(m0)}));
    list.clear();
    EXPECT_EQ(m.get_same_rowclock_shared_iterms(D::clock_input(p1), list), nodes.at(d.lab(1, 0).pmux_pair_mux));
    EXPECT_EQ(list, ITERMS{D::clock_input(p1)});
    list.clear();
    CDB_ATOM_NODE* unrouted = d.site_register(0, 2, 0, D::PMUX_SITE, "unrouted");
    EXPECT_EQ(m.get_same_rowclock_shared_iterms(D::clock_input(unrouted), list), -1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(d.impl().router, nullptr);  // the query needs no context
}

// ---------------------------------------------------------------- LAB-clock-fed registers

// Every input below the LAB clock gets a route of its own to its hipi clock mux, through
// the inversion tap when it is inverted and the delay tap of its pulse width; an MLAB
// below the LAB clock itself returns there.
TEST_F(HipiMovesTest, LabClockFedMovesRouteEachInputThroughItsOwnTaps) {
    const struct CASE {
        const char* name;
        int moved;  // 0: h0 (inverted), 1: h2 (pulse width 2)
    } cases[] = {{"the inverted input moves", 0}, {"a plain input moves", 1}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();  // pulse widths are kept by atom address
        D d;
        CDB_ATOM_OTERM* a = d.clock("a");
        CDB_ATOM_NODE* h0 = d.site_register(0, 1, 0, 0, "h0");
        D::clock_input(h0)->set_inverted(true);
        CDB_ATOM_NODE* h2 = d.site_register(0, 1, 0, 2, "h2");
        NETLIST_BUILDER::pulse_width(h2, 2);
        CDB_ATOM_NODE* h4 = d.site_register(0, 1, 0, 4, "h4");
        CDB_ATOM_NODE* m0 = d.mlab(0, 1, 0, "m0");
        for (const CDB_ATOM_NODE* h : {h0, h2, h4}) d.route_to_site(h, 4);
        d.route_to_lab_clock(m0, 4, 0);
        LCHIP_HIPI_MANAGER& m = d.finish();
        const auto before = trees_by_source(d.routing());
        const CDB_ATOM_NODE* moved = c.moved == 0 ? h0 : h2;

        const ITERMS list = m.move_iterm_to_rowclock(D::clock_input(moved), d.rowclock(0, 11));

        std::set<const CDB_ATOM_ITERM*> expected{D::clock_input(h0), D::clock_input(h2), D::clock_input(h4),
                                                 D::clock_input(m0)};
        expected.erase(D::clock_input(moved));
        EXPECT_EQ(as_set(list), expected);
        expect_move_properties(d, a, before);
        const DEVICE_DESCRIPTION::LAB_SITE& lab = d.lab(1, 0);
        const unsigned inversion = lab.lab_clock_inversions[0], delay = lab.lab_clock_delays[0][D::delay_tap(2)];
        for (const CDB_ATOM_NODE* h : {h0, h2, h4}) {
            SCOPED_TRACE(h->get_name());
            const std::vector<unsigned> path = routing_gids_above(d.routing(), D::clock_input(h));
            const std::size_t site = h == h0 ? 0 : h == h2 ? 2 : 4;
            EXPECT_EQ(path.back(), lab.hipi_muxes[site]);
            EXPECT_EQ(passes(path, inversion), h == h0);
            EXPECT_EQ(passes(path, delay), h == h2);
            EXPECT_EQ(m.get_routed_rowclock(D::clock_input(h)).first, d.rowclock(0, 11));
        }
        EXPECT_EQ(parent_gid(d.routing(), D::clock_input(m0)), lab.lab_clocks[0]);
        EXPECT_EQ(d.impl().labclk_resources(1, 0).labclk_allocation, LABCLK_ALLOCATION::CLKA);
        EXPECT_TRUE(is_free(m, d.rowclock(0, 4)));
    }
}

// With CLKA still routed (a LAB flip-flop of the clock stays there) the inputs take CLKB,
// and the LAB record counts the signal on both LAB clocks.
TEST_F(HipiMovesTest, LabClockFedMoveTakesClkbWhileClkaStaysRouted) {
    D d;
    d.clock("a");
    CDB_ATOM_NODE* h1 = d.site_register(0, 1, 0, 1, "h1");
    CDB_ATOM_NODE* h0 = d.site_register(0, 1, 0, 0, "h0");
    CDB_ATOM_NODE* ff = d.lab_register(0, 1, 0, "ff");
    d.route_to_site(h0, 4);
    d.route_to_lab_clock(ff, 4, 0);
    d.route_to_site(h1, 11);
    LCHIP_HIPI_MANAGER& m = d.finish();
    const ITERMS list = m.move_iterm_to_rowclock(D::clock_input(h0), d.rowclock(0, 11));
    EXPECT_TRUE(list.empty());
    // Site 0 hangs from CLKA only: the route to it from CLKB is not in the route graph.
    EXPECT_TRUE(d.routing().get_iterm_nodes(D::clock_input(h0)).empty());
    EXPECT_TRUE(logged_containing("no route through the waypoints, 1 clock inputs left unrouted"));
    EXPECT_EQ(d.impl().labclk_resources(1, 0).labclk_allocation, LABCLK_ALLOCATION::CLKB);
    EXPECT_EQ(parent_gid(d.routing(), D::clock_input(ff)), d.labclk(1, 0, 0));
}

// ---------------------------------------------------------------- other inputs

// A register on a P-mux pair: its branch is the pair's mux, every input below it moves.
TEST_F(HipiMovesTest, GeneralMoveReroutesTheBranchFromTheNewRowclock) {
    D d;
    CDB_ATOM_OTERM* a = d.clock("a");
    CDB_ATOM_NODE* p1 = d.site_register(0, 1, 0, D::PMUX_SITE, "p1");
    CDB_ATOM_NODE* p2 = d.site_register(0, 2, 1, D::PMUX_SITE, "p2");
    d.route_to_site(p1, 0);
    d.route_to_site(p2, 0);
    LCHIP_HIPI_MANAGER& m = d.finish();
    const auto before = trees_by_source(d.routing());
    const ITERMS list = m.move_iterm_to_rowclock(D::clock_input(p1), d.rowclock(0, 6));
    EXPECT_EQ(list, ITERMS{D::clock_input(p1)});
    expect_move_properties(d, a, before);
    EXPECT_EQ(parent_gid(d.routing(), D::clock_input(p1)), d.lab(1, 0).pmux_pair_mux);
    EXPECT_EQ(m.get_routed_rowclock(D::clock_input(p1)).first, d.rowclock(0, 6));
    EXPECT_EQ(m.get_routed_rowclock(D::clock_input(p2)).first, d.rowclock(0, 0));
}

// An input with two routing nodes below one LAB clock: the branch's leaves are unrouted
// once each, the input gets both sinks back, and a virtual leaf there keeps its place.
TEST_F(HipiMovesTest, GeneralMoveUnroutesEachLeafOnceAndKeepsVirtualLeaves) {
    D d;
    CDB_ATOM_OTERM* a = d.clock("a");
    CDB_ATOM_NODE* m0 = d.mlab(0, 1, 0, "m0");
    CDB_ATOM_NODE* m1 = d.mlab(0, 1, 0, "m1");
    d.route_to_lab_clock(m0, 4, 0);
    d.route_to_lab_clock(m1, 4, 0);
    {
        TREE_WRITER t(d.routing());
        const int clka = device_nodes_of(d.routing()).at(d.labclk(1, 0, 0));
        t.sink(clka, D::clock_input(m0));
        t.virtual_sink(clka);
    }
    LCHIP_HIPI_MANAGER& m = d.finish();
    const auto before = trees_by_source(d.routing());
    const ITERMS list = m.move_iterm_to_rowclock(D::clock_input(m0), d.rowclock(0, 4));
    EXPECT_EQ(as_set(list), (std::set<const CDB_ATOM_ITERM*>{D::clock_input(m0), D::clock_input(m1)}));
    expect_move_properties(d, a, before);
    const int clka = d.impl().router->find_re_id(d.labclk(1, 0, 0));
    ASSERT_NE(clka, -1);
    int virtual_leaves = 0;
    for (int child : d.routing().children(clka)) virtual_leaves += d.routing().get_entry(child) == -1;
    EXPECT_EQ(virtual_leaves, 1);
    EXPECT_EQ(d.routing().get_iterm_nodes(D::clock_input(m0)).size(), 2u);
    for (int node : d.routing().get_iterm_nodes(D::clock_input(m0))) EXPECT_EQ(d.routing().get_parent(node), clka);
}

// ---------------------------------------------------------------- the head and the routes

// Moving the only input of a rowclock onto that rowclock: the unroute frees it, so the
// new route comes from the spine tap again, and from the clock's own tree.
TEST_F(HipiMovesTest, MoveOntoTheRowclockTheUnrouteFreesStartsAtTheSpineTap) {
    D d;
    CDB_ATOM_OTERM* a = d.clock("a");
    CDB_ATOM_NODE* ff = d.lab_register(0, 1, 0, "ff");
    d.route_to_lab_clock(ff, 4, 0);
    LCHIP_HIPI_MANAGER& m = d.finish();
    const auto before = trees_by_source(d.routing());
    EXPECT_TRUE(m.move_iterm_to_rowclock(D::clock_input(ff), d.rowclock(0, 4)).empty());
    expect_move_properties(d, a, before);
    const std::vector<unsigned> path = routing_gids_above(d.routing(), D::clock_input(ff));
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path[1], d.spine_tap(0));
    EXPECT_EQ(path[2], d.rowclock(0, 4));
    EXPECT_EQ(path.back(), d.labclk(1, 0, 1));
    EXPECT_FALSE(is_free(m, d.rowclock(0, 4)));
}

// A rowclock from which the route graph does not reach the LAB clocks: the inputs are
// left unrouted with a debug line, and the rowclock is neither taken nor entered.
TEST_F(HipiMovesTest, RouteTheRouteGraphLacksLeavesTheInputsUnrouted) {
    D d;
    CDB_ATOM_OTERM* a = d.clock("a");
    CDB_ATOM_NODE* ff1 = d.lab_register(0, 1, 0, "ff1");
    CDB_ATOM_NODE* ff2 = d.lab_register(0, 1, 0, "ff2");
    d.route_to_lab_clock(ff1, 4, 0);
    d.route_to_lab_clock(ff2, 4, 0);
    LCHIP_HIPI_MANAGER& m = d.finish();
    const auto before = trees_by_source(d.routing());
    EXPECT_EQ(m.move_iterm_to_rowclock(D::clock_input(ff1), d.rowclock(0, 0)), ITERMS{D::clock_input(ff2)});
    expect_move_properties(d, a, before);
    for (const CDB_ATOM_NODE* ff : {ff1, ff2}) EXPECT_TRUE(d.routing().get_iterm_nodes(D::clock_input(ff)).empty());
    EXPECT_TRUE(logged_containing("Rowclock move of ff1 to rowclock " + std::to_string(d.rowclock(0, 0)) +
                                  ": no route through the waypoints, 2 clock inputs left unrouted"));
    EXPECT_TRUE(is_free(m, d.rowclock(0, 0)));
    EXPECT_TRUE(is_free(m, d.rowclock(0, 4)));
    EXPECT_TRUE(d.impl().clock_resources.at(a).rowclock_per_region.empty());
}

// An input with two routing nodes (one below each LAB clock, from two rowclocks): both
// are unrouted before the input is routed again, once.
TEST_F(HipiMovesTest, InputsWithSeveralRoutingNodesLoseThemAll) {
    enum KIND { LAB_REGISTER, LAB_CLOCK_FED };
    for (KIND kind : {LAB_REGISTER, LAB_CLOCK_FED}) {
        SCOPED_TRACE(kind == LAB_REGISTER ? "LAB register" : "LAB-clock-fed register");
        D d;
        CDB_ATOM_OTERM* a = d.clock("a");
        CDB_ATOM_NODE* reg = kind == LAB_REGISTER ? d.lab_register(0, 1, 0, "r") : d.site_register(0, 1, 0, 0, "r");
        if (kind == LAB_REGISTER) {
            d.route_to_lab_clock(reg, 4, 0);
            d.route_to_lab_clock(reg, 11, 1);
        } else {
            d.route_to_site(reg, 4);
            TREE_WRITER t(d.routing());
            t.sink(device_nodes_of(d.routing()).at(d.lab(1, 0).hipi_muxes[0]), D::clock_input(reg));
        }
        LCHIP_HIPI_MANAGER& m = d.finish();
        ASSERT_EQ(d.routing().get_iterm_nodes(D::clock_input(reg)).size(), 2u);
        const auto before = trees_by_source(d.routing());
        m.move_iterm_to_rowclock(D::clock_input(reg), d.rowclock(0, 5));
        expect_move_properties(d, a, before);
        EXPECT_EQ(d.routing().get_iterm_nodes(D::clock_input(reg)).size(), 1u);
        EXPECT_EQ(m.get_routed_rowclock(D::clock_input(reg)).first, d.rowclock(0, 5));
        EXPECT_TRUE(is_free(m, d.rowclock(0, 4)));
        EXPECT_TRUE(is_free(m, d.rowclock(0, 11)));
    }
}

// The delay the input's routing passes replaces the table's entry of its rowclock.
TEST_F(HipiMovesTest, MoveRecordsTheDelayOfTheInputsRoutedRowclock) {
    const struct CASE {
        const char* name;
        int routed_delay;  // -1: no delay element; 0: the delay stage alone
        int table_before;
        int table_after;  // -1: no entry
    } cases[] = {
        {"a routed delay replaces the entry", 2, 1, 2},
        {"delay 0 removes the entry", 0, 3, -1},
        {"no delay element records nothing", -1, 2, 2},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        D d;
        d.clock("a");
        CDB_ATOM_NODE* ff = d.lab_register(0, 1, 0, "ff");
        const unsigned k = d.rowclock(0, 10);
        std::vector<unsigned> gids{k};
        if (c.routed_delay == 0) gids.push_back(d.device.rowclock_regions[0].delay_stages[10]);
        if (c.routed_delay > 0) gids.push_back(delay_kind(d, 10, c.routed_delay));
        gids.push_back(d.labclk(1, 0, 0));
        route_through(d, ff, gids);
        LCHIP_HIPI_MANAGER& m = d.finish();
        ASSERT_EQ(m.get_routed_rowclock_delay(D::clock_input(ff)), c.routed_delay);
        m.get_unused_rowclocks(k);  // the context: it reads the delays of the routing first
        d.impl().rowclock_delays[k] = c.table_before;
        m.move_iterm_to_rowclock(D::clock_input(ff), d.rowclock(0, 11));
        const auto it = d.impl().rowclock_delays.find(k);
        EXPECT_EQ(it == d.impl().rowclock_delays.end() ? -1 : it->second, c.table_after);
    }
}

// ---------------------------------------------------------------- refusals

// A move that would join another clock's tree, a rowclock another clock owns, or a branch
// that stays routed from another rowclock is refused: an empty list, nothing changed.
TEST_F(HipiMovesTest, RefusedMovesChangeNothing) {
    const struct CASE {
        const char* name;
        int to;
        const char* reason;
    } cases[] = {
        {"the rowclock carries another clock", 5, "the rowclock carries another clock"},
        {"the rowclock belongs to another clock", 11, "belongs to another clock"},
        {"the tap-off stays routed from the old rowclock", 10, "which is routed from another gid"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        D d;
        d.clock("a");
        CDB_ATOM_OTERM* b = d.clock("b");
        CDB_ATOM_NODE* ff1 = d.lab_register(0, 1, 0, "ff1");
        CDB_ATOM_NODE* ff2 = d.lab_register(0, 1, 1, "ff2");  // same column: tap-off 4 of column 1
        CDB_ATOM_NODE* fb = d.lab_register(1, 2, 0, "fb");
        d.route_to_lab_clock(ff1, 4, 0);
        d.route_to_lab_clock(ff2, 4, 0);
        d.route_to_lab_clock(fb, 5, 0);
        LCHIP_HIPI_MANAGER& m = d.finish();
        m.get_unused_rowclocks(d.rowclock(0, 0));
        d.impl().router->reserve_free_rowclock(0, d.rowclock(0, 11), b);
        const MOVE_STATE before = MOVE_STATE::of(d.impl());
        EXPECT_TRUE(m.move_iterm_to_rowclock(D::clock_input(ff1), d.rowclock(0, c.to)).empty());
        EXPECT_TRUE(MOVE_STATE::of(d.impl()) == before);
        EXPECT_TRUE(logged_containing(std::string("Rowclock move of ff1 to rowclock ") +
                                      std::to_string(d.rowclock(0, c.to)) + " refused: "));
        EXPECT_TRUE(logged_containing(c.reason));
        EXPECT_EQ(parent_gid(d.routing(), D::clock_input(ff1)), d.labclk(1, 0, 0));
    }
}

// A rowclock whose sector no spine tap of the clock reaches is the internal error of each
// kind of move, raised before anything changes.
TEST_F(HipiMovesTest, RowclockOutsideTheClocksSectorsIsAnInternalErrorThatChangesNothing) {
    const struct CASE {
        const char* name;
        int kind;  // 0 LAB register, 1 LAB-clock-fed register, 2 P-mux register
        int line;
    } cases[] = {{"LAB register", 0, 3533}, {"LAB-clock-fed register", 1, 3662}, {"P-mux register", 2, 3804}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        D d(D::device_builder(8, 4, /*sector_width=*/4));
        d.clock("a");
        CDB_ATOM_NODE* reg = c.kind == 0   ? d.lab_register(0, 1, 0, "r")
                             : c.kind == 1 ? d.site_register(0, 1, 0, 0, "r")
                                           : d.site_register(0, 1, 0, D::PMUX_SITE, "r");
        if (c.kind == 0)
            d.route_to_lab_clock(reg, 4, 0);
        else
            d.route_to_site(reg, c.kind == 1 ? 4 : 0);
        LCHIP_HIPI_MANAGER& m = d.finish();
        m.get_unused_rowclocks(d.rowclock(0, 0));
        const MOVE_STATE before = MOVE_STATE::of(d.impl());
        const int region = d.device.rowclock_region_at(5, 0);  // in the second sector
        const MSG_INTERNAL_ERROR_EXCEPTION e =
            internal_error_of([&] { m.move_iterm_to_rowclock(D::clock_input(reg), d.rowclock(region, 11)); });
        EXPECT_EQ(e.condition, "The rowclock is not inside the clock region");
        EXPECT_EQ(e.path, HIPI_PATH);
        EXPECT_EQ(e.line, c.line);
        EXPECT_TRUE(MOVE_STATE::of(d.impl()) == before);
    }
}

// Bad input: no input, a gid that is no rowclock (both before the context is made), and
// a clock without a record (the record lookup's exception).
TEST_F(HipiMovesTest, BadInputIsRefusedBeforeAnyChange) {
    D d;
    CDB_ATOM_OTERM* a = d.clock("a");
    CDB_ATOM_NODE* ff = d.lab_register(0, 1, 0, "ff");
    d.route_to_lab_clock(ff, 4, 0);
    LCHIP_HIPI_MANAGER& m = d.finish();
    expect_internal_error([&] { m.move_iterm_to_rowclock(nullptr, d.rowclock(0, 5)); },
                          "input && m_impl->chip_db_entry && m_impl->route_info", HIPI_PATH);
    expect_internal_error([&] { m.move_iterm_to_rowclock(D::clock_input(ff), d.labclk(1, 0, 0)); },
                          "Invalid rowclock_gid " + std::to_string(d.labclk(1, 0, 0)), HIPI_PATH);
    EXPECT_EQ(d.impl().router, nullptr);
    m.get_unused_rowclocks(d.rowclock(0, 0));
    d.impl().clock_resources.erase(a);
    const MOVE_STATE before = MOVE_STATE::of(d.impl());
    try {
        m.move_iterm_to_rowclock(D::clock_input(ff), d.rowclock(0, 5));
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "ZTL_HASH_LITE key-not-found");
    }
    EXPECT_TRUE(MOVE_STATE::of(d.impl()) == before);
}

// ---------------------------------------------------------------- random move streams

// Random designs routed through the router's services, then random moves of random clock
// inputs (to rowclocks of their region, now and then of another); after every move the
// routing keeps its properties, the moved inputs hang from the new rowclock or are left
// unrouted, and a refused move (an empty list with its debug line, or an internal error)
// leaves the whole state as it was.
TEST_F(HipiMovesTest, RandomMoveStreamsKeepTheRoutingsProperties) {
    constexpr unsigned SEED = 20240620;
    int moved = 0, refused = 0, errors = 0, unrouted = 0;
    for (unsigned round = 0; round < 8; ++round) {
        const unsigned seed = SEED + round;
        SCOPED_TRACE("seed " + std::to_string(seed));
        reset_router_host_state();  // pulse widths are kept by atom address
        std::mt19937 rng(seed);
        D d(D::device_builder(8, 4, round % 2 == 0 ? 0 : 4));
        d.build_random(rng, 2 + int(round % 3), 2);
        LCHIP_HIPI_MANAGER& m = d.finish();
        m.get_unused_rowclocks(d.rowclock(0, 0));
        auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
        for (int step = 0; step < 60 && !HasFailure(); ++step) {
            const CDB_ATOM_NODE* atom = d.atoms[pick(d.atoms.size())];
            CDB_ATOM_ITERM* input = D::clock_input(atom);
            if (d.routing().get_iterm_nodes(input).empty()) continue;
            const unsigned rowclock = m.get_routed_rowclock(input).first;
            const int region =
                pick(5) == 0 ? int(pick(d.device.rowclock_regions.size()))
                             : d.impl().device.m_clock_region_lookup.get_clock_region(rowclock, d.device.route_info);
            // Mostly a rowclock from which the route graph reaches the input's kind of branch.
            const bool pmux = atom->get_location_index() == d.lab_site_of(atom, D::PMUX_SITE);
            const std::vector<int> reaching =
                pmux ? std::vector<int>(std::begin(D::PMUX_ROWCLOCKS), std::end(D::PMUX_ROWCLOCKS))
                     : std::vector<int>(std::begin(D::LAB_CLOCK_ROWCLOCKS), std::end(D::LAB_CLOCK_ROWCLOCKS));
            const int k = pick(4) == 0 ? int(pick(D::ROWCLOCKS)) : reaching[pick(reaching.size())];
            const unsigned to = d.rowclock(region, k);
            SCOPED_TRACE("step " + std::to_string(step) + ": " + atom->get_name() + " to " + std::to_string(to));
            const MOVE_STATE before = MOVE_STATE::of(d.impl());
            const auto trees = trees_by_source(d.routing());
            MSG_CHANNEL::instance().clear_lines();
            ITERMS list;
            try {
                list = m.move_iterm_to_rowclock(input, to);
            } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
                EXPECT_EQ(e.condition, "The rowclock is not inside the clock region");
                EXPECT_TRUE(MOVE_STATE::of(d.impl()) == before);
                ++errors;
                continue;
            }
            if (logged_containing(" refused: ")) {
                EXPECT_TRUE(list.empty());
                EXPECT_TRUE(MOVE_STATE::of(d.impl()) == before);
                ++refused;
                continue;
            }
            ++moved;
            expect_move_properties(d, input->get_source(CDB_TRAVERSE_LEAVES), trees);
            list.push_back(input);
            for (const CDB_ATOM_ITERM* iterm : list) {
                if (d.routing().get_iterm_nodes(iterm).empty()) {
                    ++unrouted;
                    continue;
                }
                EXPECT_EQ(m.get_routed_rowclock(iterm).first, to) << iterm->get_my_node()->get_name();
            }
        }
    }
    std::printf("seed %u: %d moves, %d refused, %d internal errors, %d inputs left unrouted\n", SEED, moved, refused,
                errors, unrouted);
    EXPECT_GT(moved, 100);
    EXPECT_GT(refused, 10);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- the full pass on a move design

// The full pass takes the modifiable routing of the hipi registers away, which gives a
// LAB clock branch without other sinks back up to the spine tap, and its rowclock with
// it; each clock then gets a rowclock of the region again. Only rowclocks of its tap-off
// class reach a LAB clock or a P-mux here: the pass takes a free one that reaches the
// register's first waypoint, and every register is routed again, from its own clock.
TEST_F(HipiMovesTest, FullPassRoutesEveryRegisterAgainFromARowclockThatReachesIt) {
    constexpr int clocks = 16;
    D d(D::device_builder(4, 4).rowclock_regions(4, 1).spine_taps_per_sector(clocks));
    for (int c = 0; c < clocks; ++c) d.clock("clk" + std::to_string(c));
    int serial = 0;
    auto name = [&] { return "r" + std::to_string(serial++); };
    std::vector<CDB_ATOM_NODE*> registers;
    for (const DEVICE_DESCRIPTION::LAB_SITE& lab : d.device.labs) {
        // Four LAB flip-flops on CLKA, three registers at CLKB-fed sites, one on the P-mux
        // pair with a clock of its own in the region.
        const int region = d.device.rowclock_region_at(lab.x, lab.y);
        const int on_clka = 2 * region % clocks, on_clkb = (2 * region + 1) % clocks;
        const int column = lab.x % 4, pmux_clock = (2 * region + 2 + column) % clocks;
        for (int i = 0; i < 4; ++i) d.route_to_lab_clock(d.lab_register(on_clka, lab.x, lab.y, name()), 4, 0);
        for (int site : {1, 3, 5}) {
            registers.push_back(d.site_register(on_clkb, lab.x, lab.y, site, name()));
            d.route_to_site(registers.back(), 5);
        }
        registers.push_back(d.site_register(pmux_clock, lab.x, lab.y, D::PMUX_SITE, name()));
        d.route_to_site(registers.back(), column);
    }
    LCHIP_HIPI_MANAGER& m = d.finish();
    EXPECT_TRUE(m.get_illegal_hipi_re_gids().empty());
    m.commit_clock_routing();
    const CDB_RE_ROUTING& routing = d.routing();
    for (const CDB_ATOM_NODE* reg : registers) {
        const CDB_ATOM_ITERM* input = D::clock_input(reg);
        EXPECT_TRUE(m.is_legal(reg->get_location_index()).first) << reg->get_name();
        ASSERT_FALSE(routing.get_iterm_nodes(input).empty()) << reg->get_name() << " is left unrouted";
        const int root = lchip_get_routing_root(routing, routing.get_iterm_node(input));
        ASSERT_NE(root, -1);
        EXPECT_EQ(routing.get_node(root).get_oterm(), input->get_source(CDB_TRAVERSE_LEAVES)) << reg->get_name();
    }
    for (const CDB_ATOM_NODE* atom : d.atoms)
        EXPECT_FALSE(routing.get_iterm_nodes(D::clock_input(atom)).empty()) << atom->get_name();
}

}  // namespace

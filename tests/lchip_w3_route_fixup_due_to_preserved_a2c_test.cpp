// The preserved-A2C rowclock route fix-up on the synthetic clock network. The
// device has one rowclock region and one sector over the columns LAB, LAB, DSP,
// LAB. A preserved register's clock input is tied (through its port map) to a
// LAB's "rowclk_buf[n]", whose nearest rowclock above is rowclock 5 - n, or to
// "CLKA" (LAB clock 0, rowclock 5). Rowclock k reaches tap-offs t = k % 6 and
// k % 6 + 6 of every column, and tap-off t the LAB clock 5 - t % 6, so routing
// below LAB clocks can only move between rowclocks k and k + 6.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "a2c.h"
#include "cdb_chip_db_entry.h"
#include "cdb_re_routing_modifier.h"
#include "cfg.h"
#include "dbcm_bundle.h"
#include "device_builder.h"
#include "lchip_rowclock_router_path.h"
#include "lchip_w3_route_fixup_due_to_preserved_a2c.h"
#include "msg.h"
#include "netlist_builder.h"
#include "zhd_partition.h"

namespace {

using GIDS = std::vector<unsigned>;
constexpr const char* FIXUP_PATH = "legality/lchip/lchip_w3_route_fixup_due_to_preserved_a2c";

// Public, so that the table cases can set the fixture up.
class A2cFixup : public ::testing::Test {
public:
    void TearDown() override { reset(); }
    void reset() {
        modifier.reset();
        entry.reset();
        ZHD_ROOT::get().reset();
        CFG_STORE::instance().clear();
        A2C_INTERFACE::reset();
        DBCM_BUNDLE_SINGLETON::reset();
        DMGR_UTILITY::reset();
    }
    // Everything of an earlier build goes; new, empty netlists.
    void start() {
        reset();
        netlist = std::make_unique<CDB_ATOM_NETLIST>();
        kept_netlist = std::make_unique<CDB_ATOM_NETLIST>();
        child_netlist = std::make_unique<CDB_ATOM_NETLIST>();
        nb = std::make_unique<NETLIST_BUILDER>(*netlist);
        kept_count = 0;
    }
    // The device, a chip entry over the netlist with an empty routing, and the
    // flow design: the top partition and a fixed (preserved) child partition.
    void build(int rowclocks = 12) {
        start();
        device = DEVICE_BUILDER(4, 1).columns("LLDL").rowclocks_per_region(rowclocks).build();
        make_entry(DEV_FAMILY_VESKAR);
        make_design();
    }
    void make_design() {
        ZHD_DESIGN& design = ZHD_ROOT::get().create_design("");
        top = design.add_partition("top", nullptr, netlist.get());
        kept_netlist->set_modifiable(false);
        kept = design.add_partition("kept", top, kept_netlist.get());
    }
    void make_entry(int base_family) {
        modifier.reset();
        const DYGR_ROUTE_INFO* route_info = DMGR_UTILITY::get_current_device()->get_die_info()->get_dygr_die_info()->get_route_info();
        auto routing = std::make_unique<CDB_RE_ROUTING>(route_info, "chip");
        routing->attach_atom_netlist(netlist.get());
        entry = std::make_unique<CDB_CHIP_DB_ENTRY>(netlist.get(), std::move(routing), base_family);
        modifier = std::make_unique<CDB_RE_ROUTING_MODIFIER>(entry->get_routing(), "test");
    }
    CDB_RE_ROUTING& routing() { return entry->get_routing(); }

    // A global clock that drives one ordinary register's clock.
    CDB_ATOM_OTERM* clock_source(const std::string& name) {
        CDB_ATOM_OTERM* clk = nb->global_clock(name);
        nb->clock(clk, nb->atom(CDB_ATOM_KIND::LAB_FF, name + "_ff"));
        return clk;
    }
    // A register of the preserved partition clocked by `clk`, placed in the LAB at
    // x, its clock input tied to that LAB's port of the name.
    CDB_ATOM_NODE* preserved_register(CDB_ATOM_OTERM* clk, int x, const std::string& port) {
        CDB_ATOM_NODE* ff = nb->atom(CDB_ATOM_KIND::LAB_FF, "kept" + std::to_string(++kept_count));
        nb->clock(clk, ff);
        const DEVICE_DESCRIPTION::LAB_SITE& lab = *device.lab_at(x, 0);
        nb->place(ff, lab.block);
        ff->set_modifiable(false);
        U2B2_PORT_MAP_DB& db = *DBCM_BUNDLE_SINGLETON::get_bundle()->get_u2b2_port_map_db();
        const U2B2_LOGICAL_PORT input = U2B2_LOGICAL_PORT_FACTORY::create(ff->get_input_term_by_type(DB_PORT_CLK));
        db.erase(input);
        db.add(input, {U2B2_PORT_MAP_TYPE_DEVICE_PORT, lab.block, DYGR_BLOCK_PORT_CLOCK_INPUT, ZSYM(port)});
        return ff;
    }
    // Preserved registers of `clk` that take the rowclocks of these indexes (0 to 5).
    void bind(CDB_ATOM_OTERM* clk, std::initializer_list<int> rowclocks) {
        for (int k : rowclocks) {
            preserved_register(clk, 0, "rowclk_buf[" + std::to_string(5 - k) + "]");
            bound_to[rowclock(k)].insert(clk);
        }
    }

    unsigned rowclock(int k) const { return device.rowclock_regions[0].routing_gids[k]; }
    unsigned tapoff(int x, int t) const { return device.tapoff(0, x, t); }
    unsigned tap(int j = 0) const { return device.sectors[0].routing_gids[j]; }
    const DEVICE_DESCRIPTION::LAB_SITE& lab(int x) const { return *device.lab_at(x, 0); }
    unsigned dsp_port() const { return device.block_at(2, 0)->clock_port; }

    // Routes clk through spine tap j to its rowclock node; answers the rowclock node.
    int route_rowclock(CDB_ATOM_OTERM* clk, int k, int j = 0) {
        const int source = modifier->insert_source(clk);
        return chain(chain(source, {tap(j)}), {rowclock(k)});
    }
    int chain(int parent, const GIDS& gids) {
        for (unsigned g : gids) parent = modifier->append_child(parent, int(dygr_node_of_gid(g)));
        return parent;
    }
    // Below the node: the gids, then a virtual sink.
    void branch(int parent, const GIDS& gids) { modifier->insert_virtual_sink(chain(parent, gids)); }

    // The forest in pre-order, one line per node: depth and gid, "v" for a virtual
    // node, the term's node name for a port; gids mapped through `renamed`.
    std::string describe(const std::map<unsigned, unsigned>& renamed = {}) {
        std::ostringstream os;
        const CDB_RE_ROUTING& r = routing();
        for (auto it = r.begin_preorder(); it != r.end_preorder(); ++it) {
            const int n = *it;
            os << r.get_depth(n) << ' ';
            const int entry = r.get_entry(n);
            if (CDB_RE_ROUTING::is_routing_element(entry)) {
                auto found = renamed.find(unsigned(entry));
                os << (found == renamed.end() ? unsigned(entry) : found->second);
            } else if (entry == -1) {
                os << 'v';
            } else {
                const CDB_RE_PORT_INFO& port = r.port_info[entry];
                os << (port.is_output_atom_port() ? r.ports[entry].oterm->get_my_node()->get_name()
                                                  : r.ports[entry].iterm->get_my_node()->get_name());
            }
            os << '\n';
        }
        return os.str();
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const MSG_LINE& l : MSG_CHANNEL::instance().lines()) out.push_back(l.text);
        return out;
    }
    bool fixup() {
        modifier.reset();  // the fix-up's edit is the only one open
        MSG_CHANNEL::instance().clear_lines();
        return lchip_route_fixup_for_preserved_a2c(entry.get());
    }
    // The fix-up stops with this internal error and leaves the routing as it was.
    void expect_refused(const std::string& condition, int line = -1) {
        const std::string before = describe();
        try {
            fixup();
            ADD_FAILURE() << "no internal error";
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.condition, condition);
            EXPECT_EQ(e.path, FIXUP_PATH);
            if (line >= 0) {
                EXPECT_EQ(e.line, line);
            }
        }
        EXPECT_EQ(describe(), before);
    }

    DEVICE_DESCRIPTION device;
    std::unique_ptr<CDB_ATOM_NETLIST> netlist, kept_netlist, child_netlist;
    std::unique_ptr<NETLIST_BUILDER> nb;
    std::map<unsigned, std::set<const CDB_ATOM_OTERM*>> bound_to;  // rowclock -> sources bound to it
    std::unique_ptr<CDB_CHIP_DB_ENTRY> entry;
    std::unique_ptr<CDB_RE_ROUTING_MODIFIER> modifier;
    ZHD_PARTITION* top = nullptr;
    ZHD_PARTITION* kept = nullptr;
    int kept_count = 0;
};

// t's preserved register takes rowclock 0; s routes through it to a LAB clock
// sink of LAB 1; rowclocks 1 to 5 are bound too, so s moves to rowclock 6.
TEST_F(A2cFixup, RoutingMovesToTheFreeRowclockWithItsTapoffsAndLabClocks) {
    build();
    CDB_ATOM_OTERM* t = clock_source("t");
    CDB_ATOM_OTERM* s = clock_source("s");
    bind(t, {0, 1, 2, 3, 4, 5});
    branch(route_rowclock(s, 0), {tapoff(1, 0), lab(1).lab_clocks[5], lab(1).rowclk_bufs[5]});
    const std::string before = describe({{rowclock(0), rowclock(6)}});
    ASSERT_TRUE(fixup());
    EXPECT_EQ(describe(), before);
    EXPECT_EQ(routing().check_invariants(), "");
    const std::vector<std::string> want = {
        "Moving rowclk " + std::to_string(rowclock(0)) + " to " + std::to_string(rowclock(6)),
        "Moving rowclk_tapoff from " + std::to_string(tapoff(1, 0)) + " to " + std::to_string(tapoff(1, 0)),
        "Moving lab_re from " + std::to_string(lab(1).lab_clocks[5]) + " to " + std::to_string(lab(1).lab_clocks[5]),
    };
    EXPECT_EQ(lines(), want);
    ASSERT_FALSE(routing().m_open_transactions.size());
}

// Below a tap-off only the DSP clock port, which every tap-off of its column drives:
// rowclock 0 moves to rowclock 1, its tap-off 0 to tap-off 1 of the same column.
TEST_F(A2cFixup, TapoffMovesWithinItsColumnAndIndexGroup) {
    for (int old_tapoff : {0, 6}) {
        SCOPED_TRACE("tap-off " + std::to_string(old_tapoff));
        build();
        CDB_ATOM_OTERM* t = clock_source("t");
        CDB_ATOM_OTERM* s = clock_source("s");
        bind(t, {0});
        const int r = route_rowclock(s, 0);
        branch(r, {tapoff(2, old_tapoff), dsp_port()});
        const std::string before =
            describe({{rowclock(0), rowclock(1)}, {tapoff(2, old_tapoff), tapoff(2, old_tapoff + 1)}});
        ASSERT_TRUE(fixup());
        EXPECT_EQ(describe(), before);
        EXPECT_EQ(routing().check_invariants(), "");
    }
}

// s has a preserved register of its own on rowclock 3: its routing on t's
// rowclock 0 joins rowclock 3 rather than the first free one (1).
TEST_F(A2cFixup, RoutingMergesOntoTheSourcesOwnBoundRowclock) {
    build();
    CDB_ATOM_OTERM* t = clock_source("t");
    CDB_ATOM_OTERM* s = clock_source("s");
    bind(t, {0});
    bind(s, {3});
    branch(route_rowclock(s, 0), {tapoff(2, 0), dsp_port()});
    const std::string before = describe({{rowclock(0), rowclock(3)}, {tapoff(2, 0), tapoff(2, 3)}});
    ASSERT_TRUE(fixup());
    EXPECT_EQ(describe(), before);
}

TEST_F(A2cFixup, NothingHappensWithoutAConflict) {
    struct CASE {
        const char* name;
        void (*setup)(A2cFixup&);
    };
    const CASE cases[] = {
        {"switch off",
         [](A2cFixup&) { CFG_STORE::instance().set("lchip_do_route_fixup_to_honour_preserved_a2c_rowclk", "off"); }},
        {"no flow design", [](A2cFixup&) { ZHD_ROOT::get().reset(); }},
        {"kept partition modifiable", [](A2cFixup& f) { f.kept_netlist->set_modifiable(true); }},
        {"kept partition partially reconfigured", [](A2cFixup& f) { f.kept->set_pr_partition(true); }},
        {"kept partition with a modifiable child of its own id",
         [](A2cFixup& f) {
             ZHD_PARTITION* child =
                 ZHD_ROOT::get().get_design("")->add_partition("child", f.kept, f.child_netlist.get());
             child->set_starts_own_partition_id(true);
         }},
        {"another family", [](A2cFixup& f) { f.make_entry(DEV_FAMILY_KW28); }},
        {"rowclock of no other source", [](A2cFixup& f) { f.bind(f.clock_source("u"), {4}); }},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        CDB_ATOM_OTERM* s = clock_source("s");
        const int r = route_rowclock(s, 0);
        branch(r, {tapoff(2, 0), dsp_port()});
        c.setup(*this);
        // A conflict on rowclock 0 unless the case bound another one.
        if (std::string(c.name) != "rowclock of no other source") bind(clock_source("t"), {0});
        const std::string before = describe();
        EXPECT_FALSE(fixup());
        EXPECT_EQ(describe(), before);
        EXPECT_TRUE(lines().empty());
    }
}

// A modifiable child that numbers its contents with its parent's id keeps the
// parent preserved.
TEST_F(A2cFixup, ModifiableChildOfTheParentsIdKeepsThePartitionPreserved) {
    build();
    ZHD_ROOT::get().get_design("")->add_partition("child", kept, child_netlist.get());
    CDB_ATOM_OTERM* s = clock_source("s");
    branch(route_rowclock(s, 0), {tapoff(2, 0), dsp_port()});
    bind(clock_source("t"), {0});
    EXPECT_TRUE(fixup());
}

// The move pass refuses what it cannot do before its first edit.
TEST_F(A2cFixup, RegionWithEveryRowclockBoundOrInUse) {
    build(6);
    CDB_ATOM_OTERM* t = clock_source("t");
    bind(t, {0, 1, 2, 3, 4, 5});
    branch(route_rowclock(clock_source("s"), 0), {tapoff(2, 0), dsp_port()});
    expect_refused("Failed to fix-up routing since all rowclocks are used", 252);
}

// With 8 rowclocks, rowclock 3 reaches tap-off 3 only: tap-off 6 of rowclock 0 has
// no counterpart in its index group.
TEST_F(A2cFixup, TapoffWithoutCounterpart) {
    build(8);
    CDB_ATOM_OTERM* s = clock_source("s");
    bind(clock_source("t"), {0});
    bind(s, {3});
    branch(route_rowclock(s, 0), {tapoff(2, 6), dsp_port()});
    expect_refused("Could not find ROWCLK_TAPOFF gid", 306);
}

// A LAB clock without a replacement keeps its gid only when the new tap-off
// drives it.
TEST_F(A2cFixup, LabClockKeepsItsGidOnlyOnADeviceEdge) {
    // 7 rowclocks: bound 0 to 5 leave rowclock 6, which shares rowclock 0's tap-offs.
    build(7);
    CDB_ATOM_OTERM* s = clock_source("s");
    CDB_ATOM_NODE* sink = nb->atom(CDB_ATOM_KIND::LAB_FF, "sink");
    nb->clock(s, sink);
    bind(clock_source("t"), {0, 1, 2, 3, 4, 5});
    // The LAB clock has no device child, only the register's clock input.
    const int lab_clock = chain(route_rowclock(s, 0), {tapoff(1, 0), lab(1).lab_clocks[5]});
    modifier->insert_sink(lab_clock, sink->get_input_term_by_type(DB_PORT_CLK), false);
    const std::string before = describe({{rowclock(0), rowclock(6)}});
    ASSERT_TRUE(fixup());
    EXPECT_EQ(describe(), before);
    EXPECT_EQ(lines().size(), 2u);  // the rowclock and the tap-off

    // 12 rowclocks: rowclock 0 moves to 1, whose tap-off 1 drives LAB clock 4, not 5.
    for (bool device_child : {false, true}) {
        SCOPED_TRACE(device_child ? "LAB clock above its rowclock buffer" : "LAB clock above a sink");
        build(12);
        CDB_ATOM_OTERM* s2 = clock_source("s");
        bind(clock_source("t"), {0});
        const int r = route_rowclock(s2, 0);
        if (device_child)
            branch(r, {tapoff(1, 0), lab(1).lab_clocks[5], lab(1).rowclk_bufs[5]});
        else
            branch(r, {tapoff(1, 0), lab(1).lab_clocks[5]});
        const std::string text = "Failed to fix-up routing since " + std::to_string(tapoff(1, 1)) + " (" +
                                 lchip_route_element_label(device.route_info, tapoff(1, 1)) + ") of forest id ";
        const std::string before2 = describe();
        try {
            fixup();
            ADD_FAILURE() << "no internal error";
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.condition.substr(0, text.size()), text);
            EXPECT_NE(e.condition.find("does not drive " + std::to_string(lab(1).lab_clocks[5])), std::string::npos)
                << e.condition;
        }
        EXPECT_EQ(describe(), before2);
    }
}

// Moves that would put one gid on two live nodes are refused, naming the gid and both nodes.
TEST_F(A2cFixup, GidAlreadyCarriedByALiveNode) {
    // The source's own bound rowclock 3 is in its tree already.
    build();
    CDB_ATOM_OTERM* s = clock_source("s");
    bind(clock_source("t"), {0});
    bind(s, {3});
    const int source = modifier->insert_source(s);
    const int spine = chain(source, {tap()});
    const int on_0 = chain(spine, {rowclock(0)});
    branch(on_0, {tapoff(2, 0), dsp_port()});
    const int on_3 = chain(spine, {rowclock(3)});
    branch(on_3, {tapoff(1, 3), lab(1).lab_clocks[2], lab(1).rowclk_bufs[2]});
    expect_refused("Failed to fix-up routing since gid " + std::to_string(rowclock(3)) + " (" +
                   lchip_route_element_label(device.route_info, rowclock(3)) + ") for forest id " +
                   std::to_string(on_0) + " is already carried by forest id " + std::to_string(on_3));

    // Rowclocks 0 and 6 share their tap-offs: s moves from t's rowclock 1 to the
    // free rowclock 6, whose tap-off 0 of column 1 u's routing on rowclock 0 has.
    build();
    CDB_ATOM_OTERM* u = clock_source("u");
    CDB_ATOM_OTERM* s2 = clock_source("s");
    bind(clock_source("t"), {1, 2, 3, 4, 5});
    const int u_tapoff = chain(route_rowclock(u, 0), {tapoff(1, 0)});
    modifier->insert_virtual_sink(u_tapoff);
    const int s_tapoff = chain(route_rowclock(s2, 1), {tapoff(1, 1)});
    modifier->insert_virtual_sink(s_tapoff);
    expect_refused("Failed to fix-up routing since gid " + std::to_string(tapoff(1, 0)) + " (" +
                   lchip_route_element_label(device.route_info, tapoff(1, 0)) + ") for forest id " +
                   std::to_string(s_tapoff) + " is already carried by forest id " + std::to_string(u_tapoff));
}

// A moved node without children keeps its place (and its parent keeps it).
TEST_F(A2cFixup, ChildlessTapoffKeepsItsPlace) {
    build();
    CDB_ATOM_OTERM* s = clock_source("s");
    bind(clock_source("t"), {0});
    const int r = route_rowclock(s, 0);
    chain(r, {tapoff(2, 0)});
    const std::string before = describe({{rowclock(0), rowclock(1)}, {tapoff(2, 0), tapoff(2, 1)}});
    ASSERT_TRUE(fixup());
    EXPECT_EQ(describe(), before);
    EXPECT_EQ(routing().check_invariants(), "");
}

// Two preserved inputs of different sources behind one rowclock: the first keeps
// it, and the second source's routing through it counts as conflicting.
TEST_F(A2cFixup, FirstPreservedSourceKeepsASharedRowclock) {
    build();
    CDB_ATOM_OTERM* first = clock_source("first");
    CDB_ATOM_OTERM* second = clock_source("second");
    bind(first, {0});
    bind(second, {0});
    branch(route_rowclock(first, 0), {tapoff(2, 0), dsp_port()});
    EXPECT_FALSE(fixup());  // the first source's own routing
    build();
    first = clock_source("first");
    second = clock_source("second");
    bind(first, {0});
    bind(second, {0});
    branch(route_rowclock(second, 0), {tapoff(2, 0), dsp_port()});
    EXPECT_TRUE(fixup());
}

// The backward search from a preserved port sees each gid once: a cycle without a
// rowclock above the port ends, and the input is skipped.
TEST_F(A2cFixup, PortWithACycleAndNoRowclockAboveIsSkipped) {
    start();
    auto dev = std::make_unique<DEV_DEVICE>(DEV_FAMILY_VESKAR, 2, 1);
    DYGR_DIE_INFO* die = dev->get_die_info()->get_dygr_die_info();
    DYGR_ROUTE_INFO& route = *die->get_route_info();
    DYGR_PLACE_INFO& place = *die->get_place_info();
    const unsigned block = place.add_block(DEV_ELEMENT_LAB, 0, 0, 0);
    const unsigned port = route.add_element(DEV_ELEMENT_LAB_CLK, 0, 0, 0, 0);
    const unsigned a = route.add_element(DEV_ELEMENT_ROWCLK_TAPOFF, 0, 0, 0, 0);
    const unsigned b = route.add_element(DEV_ELEMENT_ROWCLK_TAPOFF, 0, 0, 0, 1);
    const unsigned spine = route.add_element(DEV_ELEMENT_SPINE_TAP, 0, 0, 0, 0);
    const unsigned row = route.add_element(DEV_ELEMENT_ROWCLK, 0, 0, 0, 0);
    route.add_edge(a, port);
    route.add_edge(b, a);
    route.add_edge(a, b);
    route.add_edge(spine, row);
    route.add_block_port(block, DYGR_BLOCK_PORT_CLOCK_INPUT, "CLKA", port);
    place.get_clock_region_info().add_clock_region(DYGR_CLOCK_REGION_ROWCLOCK, {0, 0}, {1, 0}, {row});
    route.finalize();
    DMGR_UTILITY::set_current_device(std::move(dev));
    make_entry(DEV_FAMILY_VESKAR);
    make_design();

    CDB_ATOM_OTERM* t = clock_source("t");
    CDB_ATOM_NODE* ff = nb->atom(CDB_ATOM_KIND::LAB_FF, "kept");
    nb->clock(t, ff);
    nb->place(ff, block);
    ff->set_modifiable(false);
    chain(chain(modifier->insert_source(clock_source("s")), {spine}), {row});
    EXPECT_FALSE(fixup());
}

// Random designs: preserved registers of random sources on random rowclocks and
// random routing of the sources, each on a rowclock of its own. After a fix-up
// that went through, a rowclock bound to sources is used only by one of them, no
// gid is on two nodes, every link is a device edge, and every source keeps its
// sinks; a refused fix-up changed nothing.
TEST_F(A2cFixup, RandomDesignsLeaveNoConflictAndSoundRouting) {
    const unsigned seed = 91827;
    std::mt19937 rng(seed);
    int moved = 0, refused = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        build(rng() % 2 ? 12 : 7);
        bound_to.clear();
        const int rowclocks = device.rowclocks_per_region;
        std::vector<CDB_ATOM_OTERM*> sources;
        for (int i = 0; i < 3; ++i) sources.push_back(clock_source("c" + std::to_string(i)));
        for (int i = 0; i < 4; ++i) {
            CDB_ATOM_OTERM* src = sources[rng() % sources.size()];
            const int k = int(rng() % 6);
            bind(src, {k});
        }
        // Routing: each source through its own spine tap, rowclock and column, to
        // the column's DSP port or a LAB clock.
        std::set<int> used;
        std::map<const CDB_ATOM_OTERM*, int> sinks_of;
        std::vector<int> columns = {0, 1, 2, 3};
        std::shuffle(columns.begin(), columns.end(), rng);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            CDB_ATOM_OTERM* src = sources[i];
            const int k = int(rng() % rowclocks);
            if (!used.insert(k).second) continue;
            const int r = route_rowclock(src, k, int(i));
            const int column = columns[i];
            const int t = k % 6 + (rng() % 2 && k % 6 + 6 < rowclocks ? 6 : 0);
            if (column == 2)
                branch(r, {tapoff(2, t), dsp_port()});
            else
                branch(r, {tapoff(column, t), lab(column).lab_clocks[5 - t % 6], lab(column).rowclk_bufs[5 - t % 6]});
            sinks_of[src] = 1;
        }
        const std::string before = describe();
        bool done = false;
        try {
            done = fixup();
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION&) {
            ++refused;
            EXPECT_EQ(describe(), before);
            continue;
        }
        moved += done;
        const CDB_RE_ROUTING& r = routing();
        EXPECT_EQ(r.check_invariants(), "");
        std::set<unsigned> seen;
        for (int n : r.nodes()) {
            const int entry = r.get_entry(n);
            if (!CDB_RE_ROUTING::is_routing_element(entry)) continue;
            const unsigned gid = unsigned(entry);
            EXPECT_TRUE(seen.insert(gid).second) << "gid twice: " << gid;
            const int p = r.get_parent(n);
            if (p != -1 && CDB_RE_ROUTING::is_routing_element(r.get_entry(p))) {
                bool edge = false;
                for (auto it = device.route_info->begin_fanout_gids(unsigned(r.get_entry(p))),
                          end = device.route_info->end_fanout_gids(unsigned(r.get_entry(p)));
                     !(it == end); ++it)
                    edge = edge || (*it).to == gid;
                EXPECT_TRUE(edge) << r.get_entry(p) << " -> " << gid;
            }
            // A rowclock bound to sources is used only by one of them.
            auto bound = bound_to.find(gid);
            if (bound == bound_to.end()) continue;
            const CDB_ATOM_OTERM* source = r.ports[r.get_entry(lchip_get_routing_root(r, n))].oterm;
            EXPECT_TRUE(bound->second.count(source)) << "rowclock " << gid << " of another source";
        }
        for (const auto& [src, count] : sinks_of) {
            const int root = r.get_oterm_node(src);
            ASSERT_NE(root, -1);
            int leaves = 0;
            for (auto it = r.begin_leaves(root); it != r.end_leaves(); ++it) ++leaves;
            EXPECT_EQ(leaves, count);
        }
    }
    EXPECT_GT(moved, 20);
    EXPECT_GT(refused, 0);
}

}  // namespace

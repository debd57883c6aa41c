// The hipi manager's core-atom clocks: which inputs take part, unrouting and routing
// one of them again in the incremental context, bringing the context in step with
// routing the host wrote itself, forgetting a gid; and that clock records are read
// without adding one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "a2c.h"
#include "expect_internal_error.h"
#include "hipi_manager_fixture.h"
#include "hipi_routing_checks.h"

namespace {

constexpr const char* HIPI_PATH = "legality/lchip/lchip_hipi_manager";
constexpr const char* ROUTER_PATH = "legality/lchip/lchip_rowclock_router";

class HipiCoreAtomsTest : public RowclockRouterTest {};

CDB_ATOM_ITERM* clock_of(const CDB_ATOM_NODE* atom) {
    return atom->get_input_term_by_type(atom->is_mlab() ? DB_PORT_MLAB_CLK_A : DB_PORT_CLK, 0);
}

std::string mapping_of(const CDB_ATOM_ITERM* input) {
    const std::vector<ZSYM>& ports = A2C_INTERFACE::get_instance()->get_atom_mapping(input);
    return ports.empty() ? "" : ports.front().str();
}

// Which input term of an atom of each kind takes part, on family 29 and on family 51.
TEST_F(HipiCoreAtomsTest, SupportedClockInputsByKindPortTypeGlobalAndFamily) {
    struct CASE {
        const char* name;
        CDB_ATOM_KIND kind;
        int port_type;
        bool global;
        bool on_29, on_51;
    };
    using K = CDB_ATOM_KIND;
    const CASE cases[] = {
        {"LAB flip-flop clock", K::LAB_FF, DB_PORT_CLK, true, true, true},
        {"LAB flip-flop enable", K::LAB_FF, DB_PORT_ENABLE, true, true, true},
        {"LAB flip-flop secondary clock", K::LAB_FF, DB_PORT_SECONDARY_CLK, true, true, true},
        {"LAB flip-flop clear: a clock only on 51", K::LAB_FF, DB_PORT_CLEAR, true, false, true},
        {"LAB flip-flop data", K::LAB_FF, DB_PORT_DATA_IN, true, false, false},
        {"LAB flip-flop clock, not global", K::LAB_FF, DB_PORT_CLK, false, false, false},
        {"DSP clear on every family", K::DSP_MAC, DB_PORT_CLEAR, true, true, true},
        {"DSP clock", K::DSP_FP, DB_PORT_CLK, true, true, true},
        {"DSP secondary clock", K::DSP_MULT, DB_PORT_SECONDARY_CLK, true, true, true},
        {"DSP data", K::DSP_MAC, DB_PORT_DATA_IN, true, false, false},
        {"RAM enable", K::RAM, DB_PORT_ENABLE, true, true, true},
        {"RAM clock A", K::RAM, DB_PORT_MLAB_CLK_A, true, true, true},
        {"RAM clock B", K::RAM, DB_PORT_MLAB_CLK_B, true, true, true},
        {"RAM clock enable A", K::RAM, DB_PORT_RAM_CLK_ENABLE_A, true, true, true},
        {"RAM clock enable B", K::RAM, DB_PORT_RAM_CLK_ENABLE_B, true, true, true},
        {"RAM address clock enable A", K::RAM, DB_PORT_RAM_ADDR_CLK_ENABLE_A, true, true, true},
        {"RAM address clock enable B", K::RAM, DB_PORT_RAM_ADDR_CLK_ENABLE_B, true, true, true},
        {"RAM read clock", K::RAM, DB_PORT_RAM_READ_CLK, true, true, true},
        {"RAM write clock", K::RAM, DB_PORT_RAM_WRITE_CLK, true, true, true},
        {"RAM port 7 is no RAM clock", K::RAM, DB_PORT_CLK, true, false, false},
        {"RAM clock A, not global", K::RAM, DB_PORT_MLAB_CLK_A, false, false, false},
        {"MLAB enable", K::MLAB, DB_PORT_ENABLE, true, true, true},
        {"MLAB clock A", K::MLAB, DB_PORT_MLAB_CLK_A, true, true, true},
        {"MLAB clock B", K::MLAB, DB_PORT_MLAB_CLK_B, true, true, true},
        {"MLAB read clock is no MLAB clock", K::MLAB, DB_PORT_RAM_READ_CLK, true, false, false},
        {"MLAB clear", K::MLAB, DB_PORT_CLEAR, true, false, false},
        {"LUT cell", K::LUT_CELL, DB_PORT_CLK, true, false, false},
        {"clock gate", K::CLOCK_GATE, DB_PORT_CLK, true, false, false},
    };
    for (DEV_FAMILY_ENUM family : {DEV_FAMILY_KW29, DEV_FAMILY_VESKAR}) {
        DMGR_UTILITY::reset();
        ROUTER_FIXTURE f(DEVICE_BUILDER(4, 2).family(family));
        CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
        for (const CASE& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on family " + std::to_string(family));
            CDB_ATOM_NODE* atom = f.builder.atom(c.kind, c.name);
            CDB_ATOM_ITERM* input = f.netlist.add_iterm(atom, c.port_type, "probe");
            EXPECT_FALSE(LCHIP_HIPI_MANAGER::supports_core_atom_clock(input)) << "not connected";
            f.builder.drive(clk, input, c.global);
            EXPECT_EQ(LCHIP_HIPI_MANAGER::supports_core_atom_clock(input),
                      family == DEV_FAMILY_KW29 ? c.on_29 : c.on_51);
        }
    }
    EXPECT_FALSE(LCHIP_HIPI_MANAGER::supports_core_atom_clock(nullptr));
}

// A hipi register's clock takes part when it is global or, on family 51 only, when the
// register's output first drives an MLAB's port-83 input; its other inputs follow the
// rules of a LAB flip-flop.
TEST_F(HipiCoreAtomsTest, SupportedClockInputsOfHipiRegisters) {
    struct CASE {
        const char* name;
        bool global;
        CDB_ATOM_KIND fanout_kind;  // the atom the register's output first drives
        int fanout_port;
        bool on_29, on_51;
    };
    using K = CDB_ATOM_KIND;
    const CASE cases[] = {
        {"global", true, K::LUT_CELL, DB_PORT_DATA_A, true, true},
        {"not global, drives an MLAB's port 83", false, K::MLAB, DB_PORT_MLAB_CORE_CLK, false, true},
        {"not global, drives an MLAB's clock", false, K::MLAB, DB_PORT_MLAB_CLK_A, false, false},
        {"not global, drives a LAB flip-flop's port 83", false, K::LAB_FF, DB_PORT_MLAB_CORE_CLK, false, false},
        {"not global, drives nothing", false, K::OTHER, -1, false, false},
    };
    for (DEV_FAMILY_ENUM family : {DEV_FAMILY_KW29, DEV_FAMILY_VESKAR}) {
        DMGR_UTILITY::reset();
        ROUTER_FIXTURE f(DEVICE_BUILDER(4, 2).family(family));
        CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
        for (const CASE& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on family " + std::to_string(family));
            CDB_ATOM_NODE* reg = f.builder.atom(K::LAB_FF, c.name);
            reg->traits().hipi_marked_reg = true;
            if (c.fanout_port != -1) {
                CDB_ATOM_NODE* sink = f.builder.atom(c.fanout_kind, std::string(c.name) + " sink");
                f.builder.drive(f.builder.output(reg), f.netlist.add_iterm(sink, c.fanout_port, "probe"));
            }
            f.builder.drive(clk, clock_of(reg), c.global);
            EXPECT_EQ(LCHIP_HIPI_MANAGER::supports_core_atom_clock(clock_of(reg)),
                      family == DEV_FAMILY_KW29 ? c.on_29 : c.on_51);
            // The register's enable is a LAB flip-flop's: only a global one.
            CDB_ATOM_ITERM* enable = reg->get_input_term_by_type(DB_PORT_ENABLE, 0);
            f.builder.drive(clk, enable, c.global);
            EXPECT_EQ(LCHIP_HIPI_MANAGER::supports_core_atom_clock(enable), c.global);
        }
    }
}

// Family 29, four rowclock regions of 4 x 2 with six rowclocks, rowclock 1 of every
// region delayed. Clock a, from spine tap 0, in region 0:
//   rowclock 1 (delayed) -> its delay stage -> tap-off 1 of column 1 -> LAB clock 4 of (1, 0) -> d_ff
//   rowclock 5 -> tap-off 5 of column 2 -> LAB clock 0 (CLKA) of (2, 0) -> l_ff, l_ff2
// and n_ff at (3, 0), a register of a without routing.
struct CORE_ATOM_DESIGN : HIPI_MANAGER_FIXTURE {
    CDB_ATOM_OTERM* a = builder.global_clock("a");
    CDB_ATOM_NODE* d_ff = placed_register(a, 1, 0, "d_ff");
    CDB_ATOM_NODE* l_ff = placed_register(a, 2, 0, "l_ff");
    CDB_ATOM_NODE* l_ff2 = placed_register(a, 2, 0, "l_ff2");
    CDB_ATOM_NODE* n_ff = placed_register(a, 3, 0, "n_ff");
    int a_tap = -1;

    static DEVICE_BUILDER device_builder(DEV_FAMILY_ENUM family) {
        return DEVICE_BUILDER(8, 4).family(family).rowclock_regions(4, 2).rowclocks_per_region(6).delayed_rowclocks(
            {1});
    }
    explicit CORE_ATOM_DESIGN(DEV_FAMILY_ENUM family = DEV_FAMILY_KW29) : HIPI_MANAGER_FIXTURE(device_builder(family)) {
        TREE_WRITER t(routing());
        a_tap = t.chain(t.source(a), {device.global_clocks[0], spine_tap(0)});
        t.sink(t.chain(a_tap, {rowclock(0, 1), device.rowclock_regions[0].delay_stages[1], device.tapoff(0, 1, 1),
                               lab(1, 0).lab_clocks[4]}),
               clock_of(d_ff));
        const int clka = t.chain(a_tap, {rowclock(0, 5), device.tapoff(0, 2, 5), lab(2, 0).lab_clocks[0]});
        t.sink(clka, clock_of(l_ff));
        t.sink(clka, clock_of(l_ff2));
    }
    LCHIP_ROWCLK_ROUTER& router() { return *impl().router; }
    // Makes the incremental context the way any rowclock query does.
    void make_context() { manager->get_unused_rowclocks(rowclock(0, 0)); }
    std::vector<unsigned> unused_rowclocks() { return manager->get_unused_rowclocks(rowclock(0, 0)); }
};

// Family 29: the last input below a LAB clock gives it back to its LAB record, and a
// delayed rowclock no longer routed goes back to the counter; the other inputs keep
// their routing and the A2C mapping stays (only family 51 deletes it).
TEST_F(HipiCoreAtomsTest, UnrouteGivesBackTheLabClockAndTheDelayedRowclockItLeavesUnused) {
    CORE_ATOM_DESIGN d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    LCHIP_HIPI_MANAGER::IMPL& impl = d.impl();
    const LCHIP_HIPI_SIGNAL a{d.a, false};
    LCHIP_HIPI_LABCLK_RESOURCE& lab = impl.labclk_resources(2, 0);
    lab.assign_labclk(a, DEV_ILLEGAL_GLOBAL_ID, lab.clka_gid, /*skip_slot=*/true, impl);
    lab.assign_labclk(a, DEV_ILLEGAL_GLOBAL_ID, lab.clkb_gid, /*skip_slot=*/true, impl);
    ASSERT_EQ(lab.same_signal_on_both, 1u);
    const unsigned delayed = d.rowclock(0, 1);
    d.counter().reserve_delayed_rowclock(delayed, d.device.route_info);
    const int capacity = LCHIP_CRC_TEST_ACCESS::regions(d.counter())[0].capacity;
    A2C_INTERFACE::get_instance()->set_atom_mapping(clock_of(d.l_ff), ZSYM::use("rowclk_buf[0]"), 0);

    m.incremental_unroute_core_atom_clock(clock_of(d.l_ff));
    ASSERT_TRUE(impl.router);
    EXPECT_EQ(d.routing().get_iterm_node(clock_of(d.l_ff)), -1);
    EXPECT_NE(d.router().find_re_id(lab.clka_gid), -1) << "l_ff2 still uses CLKA";
    EXPECT_EQ(lab.same_signal_on_both, 1u);
    EXPECT_EQ(mapping_of(clock_of(d.l_ff)), "rowclk_buf[0]");

    m.incremental_unroute_core_atom_clock(clock_of(d.l_ff2));
    EXPECT_EQ(d.router().find_re_id(lab.clka_gid), -1);
    EXPECT_EQ(lab.same_signal_on_both, 0u);
    EXPECT_EQ(lab.clkb_signal, a) << "the signal stays on the other LAB clock";
    EXPECT_EQ(lab.clka_signal, (LCHIP_HIPI_SIGNAL{nullptr, false}));
    EXPECT_EQ(LCHIP_CRC_TEST_ACCESS::regions(d.counter())[0].capacity, capacity) << "rowclock 5 is not delayed";
    const std::vector<unsigned> free_after_labs = d.unused_rowclocks();
    EXPECT_NE(std::find(free_after_labs.begin(), free_after_labs.end(), d.rowclock(0, 5)), free_after_labs.end());

    m.incremental_unroute_core_atom_clock(clock_of(d.d_ff));
    EXPECT_EQ(d.router().find_re_id(delayed), -1);
    EXPECT_EQ(LCHIP_CRC_TEST_ACCESS::regions(d.counter())[0].capacity, capacity + 1);
    EXPECT_NE(d.router().find_re_id(d.spine_tap(0)), -1) << "the spine tap stays";
    expect_sound_routing(d.router());

    // An input without routing changes nothing.
    const HIPI_CONTEXT_STATE before = HIPI_CONTEXT_STATE::of(impl);
    m.incremental_unroute_core_atom_clock(clock_of(d.n_ff));
    EXPECT_TRUE(HIPI_CONTEXT_STATE::of(impl) == before);
}

TEST_F(HipiCoreAtomsTest, UnrouteOnFamily51DeletesTheMappingOfModifiableAtomsOnly) {
    CORE_ATOM_DESIGN d(DEV_FAMILY_VESKAR);
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    A2C_INTERFACE& a2c = *A2C_INTERFACE::get_instance();
    a2c.set_atom_mapping(clock_of(d.l_ff), ZSYM::use("rowclk_buf[0]"), 0);
    a2c.set_atom_mapping(clock_of(d.l_ff2), ZSYM::use("rowclk_buf[0]"), 0);
    d.l_ff2->set_modifiable(false);
    m.incremental_unroute_core_atom_clock(clock_of(d.l_ff));
    m.incremental_unroute_core_atom_clock(clock_of(d.l_ff2));
    EXPECT_EQ(mapping_of(clock_of(d.l_ff)), "");
    EXPECT_EQ(mapping_of(clock_of(d.l_ff2)), "rowclk_buf[0]");
    EXPECT_EQ(d.routing().get_iterm_node(clock_of(d.l_ff2)), -1);
}

// A routed input comes back from its source's rowclock of the region, reached from
// the source's spine taps; a second input of the LAB shares the port.
TEST_F(HipiCoreAtomsTest, CommitRoutesTheInputInItsSourcesTree) {
    CORE_ATOM_DESIGN d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    m.incremental_unroute_core_atom_clock(clock_of(d.d_ff));
    ASSERT_EQ(d.router().find_re_id(d.rowclock(0, 1)), -1);
    m.incremental_commit_core_atom_clock_routing(clock_of(d.d_ff));
    m.incremental_commit_core_atom_clock_routing(clock_of(d.n_ff));
    for (const CDB_ATOM_NODE* ff : {d.d_ff, d.n_ff}) {
        SCOPED_TRACE(ff->get_name());
        const int node = d.routing().get_iterm_node(clock_of(ff));
        ASSERT_NE(node, -1);
        const unsigned rowclock = m.get_routed_rowclock(clock_of(ff)).first;
        EXPECT_EQ(rowclock, d.rowclock(0, 5)) << "a's rowclock of region 0";
        EXPECT_TRUE(d.router().is_routed_from(d.a, rowclock));
    }
    expect_sound_routing(d.router());

    // Committing an input that has routing changes nothing.
    const HIPI_CONTEXT_STATE before = HIPI_CONTEXT_STATE::of(d.impl());
    m.incremental_commit_core_atom_clock_routing(clock_of(d.n_ff));
    EXPECT_TRUE(HIPI_CONTEXT_STATE::of(d.impl()) == before);
    EXPECT_EQ(d.routing().get_iterm_nodes(clock_of(d.n_ff)).size(), 1u);
}

// An input routed below its LAB's CLKA or CLKB records its signal on that LAB clock
// (an MLAB without a slot); once both LAB clocks are routed with one signal, that
// signal counts as being on both.
TEST_F(HipiCoreAtomsTest, CommitRecordsTheLabClockTheInputLandsOn) {
    CORE_ATOM_DESIGN d;
    CDB_ATOM_NODE* mlab = d.builder.atom(CDB_ATOM_KIND::MLAB, "mlab");
    d.builder.clock(d.a, mlab);
    d.builder.place(mlab, d.lab(2, 0).block);
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    LCHIP_HIPI_MANAGER::IMPL& impl = d.impl();
    LCHIP_HIPI_LABCLK_RESOURCE& lab = impl.labclk_resources(2, 0);
    const LCHIP_HIPI_SIGNAL a{d.a, false};

    m.incremental_commit_core_atom_clock_routing(clock_of(d.l_ff));
    EXPECT_EQ(lab.clka_signal, a);
    EXPECT_EQ(lab.signals.size(), 1u);
    EXPECT_EQ(lab.same_signal_on_both, 0u) << "CLKB is not routed";
    EXPECT_EQ(lab.half_ale_signals[0].size(), 1u) << "the flip-flop at z 0 takes slot 0";
    m.incremental_commit_core_atom_clock_routing(clock_of(d.l_ff2));
    EXPECT_EQ(lab.signals.size(), 1u) << "the signal is recorded once";

    // The host routes the MLAB below CLKB itself.
    m.incremental_unroute_core_atom_clock(clock_of(d.l_ff2));
    {
        TREE_WRITER t(d.routing());
        const int tap = device_nodes_of(d.routing()).at(d.spine_tap(0));
        t.sink(t.chain(tap, {d.rowclock(0, 4), d.device.tapoff(0, 2, 4), d.lab(2, 0).lab_clocks[1]}),
               clock_of(mlab));
    }
    m.incremental_sync_clock_routing(clock_of(mlab), nullptr);
    EXPECT_EQ(lab.same_signal_on_both, 0u) << "only a LAB flip-flop's sync looks at its LAB";
    m.incremental_sync_clock_routing(clock_of(d.l_ff), nullptr);
    EXPECT_EQ(lab.same_signal_on_both, 1u) << "both LAB clocks carry a, the one signal";
    lab.same_signal_on_both = 0;
    m.incremental_commit_core_atom_clock_routing(clock_of(mlab));
    EXPECT_EQ(lab.same_signal_on_both, 1u);
    EXPECT_EQ(lab.clkb_signal, LCHIP_HIPI_SIGNAL{}) << "a is on CLKA already";
    EXPECT_EQ(lab.half_ale_signals[0].size(), 1u);
}

// A hipi register's clock that takes part without being global (family 51, its output
// drives an MLAB's port 83) has a source with no clock record. Unrouting uses an empty
// temporary map and adds no record; a commit is refused as a source without spine taps
// is, before anything changes.
TEST_F(HipiCoreAtomsTest, SourcesWithoutClockRecordGetNone) {
    HIPI_MANAGER_FIXTURE f(DEVICE_BUILDER(8, 4).family(DEV_FAMILY_VESKAR).rowclock_regions(4, 2).hipi_sites_per_lab(1));
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    CDB_ATOM_NODE* maker = f.builder.atom(CDB_ATOM_KIND::LAB_CELL, "maker");
    f.builder.drive(clk, maker->get_input_term_by_type(DB_PORT_DATA_A, 0), true);
    CDB_ATOM_NODE* reg = f.hipi_register("reg", 1, 0);
    f.builder.drive(f.builder.output(maker), clock_of(reg));
    CDB_ATOM_NODE* mlab = f.builder.atom(CDB_ATOM_KIND::MLAB, "mlab");
    f.builder.drive(f.builder.output(reg), f.netlist.add_iterm(mlab, DB_PORT_MLAB_CORE_CLK, "core_clk"));
    ASSERT_TRUE(LCHIP_HIPI_MANAGER::supports_core_atom_clock(clock_of(reg)));
    {
        TREE_WRITER t(f.routing());
        t.sink(t.chain(t.source(f.builder.output(maker)), {f.lab(1, 0).lab_clocks[0]}), clock_of(reg));
    }
    LCHIP_HIPI_MANAGER& m = f.make_manager();
    m.get_unused_rowclocks(f.rowclock(0, 0));  // the context
    const CDB_ATOM_OTERM* source = f.builder.output(maker);
    ASSERT_EQ(f.impl().clock_resources.find(source), f.impl().clock_resources.end());

    const auto records_before = HIPI_CONTEXT_STATE::of(f.impl()).records;

    m.incremental_unroute_core_atom_clock(clock_of(reg));
    EXPECT_EQ(f.routing().get_iterm_node(clock_of(reg)), -1);
    EXPECT_EQ(f.impl().clock_resources.find(source), f.impl().clock_resources.end());
    EXPECT_TRUE(HIPI_CONTEXT_STATE::of(f.impl()).records == records_before);

    const HIPI_CONTEXT_STATE before = HIPI_CONTEXT_STATE::of(f.impl());
    expect_internal_error([&] { m.incremental_commit_core_atom_clock_routing(clock_of(reg)); },
                          "!reachable_sclks.empty()", ROUTER_PATH);
    EXPECT_TRUE(HIPI_CONTEXT_STATE::of(f.impl()) == before) << "nothing changes, no record is added";

    m.incremental_sync_clock_routing(clock_of(reg), nullptr);
    EXPECT_EQ(f.impl().clock_resources.find(source), f.impl().clock_resources.end());
}

// Family 51: a LAB flip-flop of atom type 392 or an MLAB takes the LAB port of the
// rowclock above it ("rowclk_buf[N]", N = (11 - index) % 6); other flip-flops keep
// theirs. The routing the host wrote enters the gid map and its rowclock becomes the
// source's.
TEST_F(HipiCoreAtomsTest, SyncMapsAlmFlipFlopsAndMlabsToTheirRowclocksPort) {
    HIPI_MANAGER_FIXTURE f(DEVICE_BUILDER(8, 4).family(DEV_FAMILY_VESKAR).rowclock_regions(4, 2));
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    CDB_ATOM_NODE* alm_ff = f.placed_register(clk, 1, 0, "alm_ff");
    alm_ff->traits().alm_ff = true;
    ASSERT_EQ(alm_ff->get_atom_type(), DB_ATOM_TYPE_ALM_FF);
    CDB_ATOM_NODE* plain_ff = f.placed_register(clk, 1, 0, "plain_ff");
    CDB_ATOM_NODE* mlab = f.builder.atom(CDB_ATOM_KIND::MLAB, "mlab");
    f.builder.clock(clk, mlab);
    f.builder.place(mlab, f.lab(2, 0).block);
    int tap = -1;
    {
        TREE_WRITER t(f.routing());
        tap = t.chain(t.source(clk), {f.device.global_clocks[0], f.spine_tap(0)});
    }
    LCHIP_HIPI_MANAGER& m = f.make_manager();
    m.get_unused_rowclocks(f.rowclock(0, 0));
    {
        TREE_WRITER t(f.routing());
        const int k7 = t.chain(tap, {f.rowclock(0, 7)});
        const int column1 = t.chain(k7, {f.device.tapoff(0, 1, 7), f.lab(1, 0).lab_clocks[4]});
        t.sink(column1, clock_of(alm_ff));
        t.sink(column1, clock_of(plain_ff));
        t.sink(t.chain(k7, {f.device.tapoff(0, 2, 7), f.lab(2, 0).lab_clocks[4]}), clock_of(mlab));
    }
    for (CDB_ATOM_NODE* atom : {alm_ff, plain_ff, mlab}) m.incremental_sync_clock_routing(clock_of(atom), nullptr);
    EXPECT_EQ(mapping_of(clock_of(alm_ff)), "rowclk_buf[4]");
    EXPECT_EQ(mapping_of(clock_of(mlab)), "rowclk_buf[4]");
    EXPECT_EQ(mapping_of(clock_of(plain_ff)), "");
    expect_sound_routing(*f.impl().router);
    EXPECT_TRUE(f.impl().router->is_routed_from(clk, f.rowclock(0, 7)));
    EXPECT_EQ(as_map(f.impl().clock_resources.find(clk)->second.rowclock_per_region).at(0), int(f.rowclock(0, 7)));
    const std::vector<unsigned>& unused = m.get_unused_rowclocks(f.rowclock(0, 0));
    EXPECT_EQ(std::find(unused.begin(), unused.end(), f.rowclock(0, 7)), unused.end());
}

TEST_F(HipiCoreAtomsTest, SyncRefusalsChangeNothing) {
    HIPI_MANAGER_FIXTURE f(DEVICE_BUILDER(8, 4).family(DEV_FAMILY_VESKAR).rowclock_regions(4, 2).hipi_sites_per_lab(2));
    CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
    CDB_ATOM_NODE* unplaced = f.builder.atom(CDB_ATOM_KIND::LAB_FF, "unplaced");
    f.builder.clock(clk, unplaced);
    CDB_ATOM_NODE* reg = f.hipi_register("reg", 1, 0);
    f.builder.clock(clk, reg);
    CDB_ATOM_NODE* sink_ff = f.placed_register(clk, 2, 0, "sink_ff");
    LCHIP_HIPI_MANAGER& m = f.make_manager();

    expect_internal_error([&] { m.incremental_sync_clock_routing(clock_of(unplaced), nullptr); },
                          "atom->get_location_index() != DEV_ILLEGAL_GLOBAL_ID", HIPI_PATH);
    EXPECT_FALSE(f.impl().router) << "refused before the context is made";

    // The host routes the register's clock; the register stands at a routing element, its
    // copy's sink does not reach its site, and the site is not routed: refused before the
    // claim above the input would tell the context of that routing.
    m.get_unused_rowclocks(f.rowclock(0, 0));
    {
        TREE_WRITER t(f.routing());
        t.sink(t.chain(t.source(clk), {f.device.global_clocks[0], f.spine_tap(0), f.rowclock(0, 5),
                                       f.device.tapoff(0, 1, 5), f.lab(1, 0).lab_clocks[0]}),
               clock_of(reg));
    }
    const HIPI_CONTEXT_STATE before = HIPI_CONTEXT_STATE::of(f.impl());
    expect_internal_error([&] { m.incremental_sync_clock_routing(clock_of(reg), clock_of(sink_ff)); },
                          "hipi_re_id != ZGL::INVALID_ID", HIPI_PATH);
    EXPECT_TRUE(HIPI_CONTEXT_STATE::of(f.impl()) == before);

    // Without the copy's sink the call ends after that claim.
    m.incremental_sync_clock_routing(clock_of(reg), nullptr);
    EXPECT_NE(f.impl().router->find_re_id(f.rowclock(0, 5)), -1);
    expect_sound_routing(*f.impl().router);
    EXPECT_TRUE(HIPI_CONTEXT_STATE::of(f.impl()).routing_dump == before.routing_dump);
}

// Registers at hipi sites whose copies' routing the host wrote: each copy's tree is split
// at the register's site (once), and on family 51 the first register below the P-mux
// choice above its clock holds "PMUX".
TEST_F(HipiCoreAtomsTest, SyncOfRegisterCopiesSplitsAtTheirSitesAndMarksThePmuxHolder) {
    for (DEV_FAMILY_ENUM family : {DEV_FAMILY_VESKAR, DEV_FAMILY_KW29}) {
        SCOPED_TRACE("family " + std::to_string(family));
        DMGR_UTILITY::reset();
        reset_router_host_state();
        using SITE = DEVICE_BUILDER::HIPI_SITE;
        HIPI_MANAGER_FIXTURE f(DEVICE_BUILDER(8, 4)
                                   .family(family)
                                   .rowclock_regions(4, 2)
                                   .hipi_sites_per_lab(2)
                                   .hipi_site_layout({SITE{DEVICE_BUILDER::HIPI_MUX::PMUX}}));
        CDB_ATOM_OTERM* clk = f.builder.global_clock("clk");
        CDB_ATOM_NODE* regs[2] = {f.hipi_register("r0", 1, 0, 0), f.hipi_register("r1", 1, 0, 1)};
        CDB_ATOM_NODE* sinks[2] = {f.placed_register(clk, 1, 0, "s0"), f.placed_register(clk, 1, 0, "s1")};
        auto data_of = [](const CDB_ATOM_NODE* atom) { return atom->get_input_term_by_type(DB_PORT_DATA_IN, 0); };
        for (CDB_ATOM_NODE* reg : regs) f.builder.clock(clk, reg);
        const DEVICE_DESCRIPTION::LAB_SITE& lab = f.lab(1, 0);
        LCHIP_HIPI_MANAGER& m = f.make_manager();
        m.get_unused_rowclocks(f.rowclock(0, 0));
        int site_nodes[2] = {-1, -1};
        {
            TREE_WRITER t(f.routing());
            const int mux = t.chain(t.source(clk), {f.device.global_clocks[0], f.spine_tap(0), f.rowclock(0, 4),
                                                    f.device.tapoff(0, 1, 4), lab.pmuxes[0], lab.pmux_mux});
            for (CDB_ATOM_NODE* reg : regs) t.sink(mux, clock_of(reg));
            for (int k = 0; k < 2; ++k) {
                site_nodes[k] = t.chain(t.virtual_source(), {lab.hipi_sites[std::size_t(k)]});
                t.sink(t.dev(site_nodes[k], lab.lab_clocks[2 + k]), data_of(sinks[k]));
            }
        }
        A2C_INTERFACE& a2c = *A2C_INTERFACE::get_instance();
        for (int k = 0; k < 2; ++k) {
            m.incremental_sync_clock_routing(clock_of(regs[k]), data_of(sinks[k]));
            const CDB_RE_ROUTING& routing = f.routing();
            const int output = routing.raw_parent(site_nodes[k]);
            ASSERT_TRUE(routing.is_connection(output)) << "the site hangs below the register's output";
            EXPECT_EQ(routing.ports[std::size_t(routing.get_entry(output))].oterm, f.builder.output(regs[k]));
            const int input = routing.get_paired_node(output);
            EXPECT_EQ(routing.ports[std::size_t(routing.get_entry(input))].iterm, data_of(regs[k]));
            EXPECT_EQ(routing.get_parent(site_nodes[k]), routing.raw_parent(input));
            EXPECT_EQ(f.impl().router->find_re_id(lab.hipi_sites[std::size_t(k)]), site_nodes[k]);
        }
        const bool veskar = family == DEV_FAMILY_VESKAR;
        EXPECT_EQ(a2c.get_atom_metadata(regs[0], ZSYM::use("PMUX")).str(), veskar ? "PMUX" : "");
        EXPECT_EQ(a2c.get_atom_metadata(regs[1], ZSYM::use("PMUX")).str(), "") << "r0 is the first leaf";

        // The trees are split already: a second sync splits nothing.
        const std::string routing_before = HIPI_CONTEXT_STATE::of(f.impl()).routing_dump;
        m.incremental_sync_clock_routing(clock_of(regs[0]), data_of(sinks[0]));
        EXPECT_EQ(HIPI_CONTEXT_STATE::of(f.impl()).routing_dump, routing_before);
    }
}

// Forgetting a gid needs a context and never makes one; the node stays.
TEST_F(HipiCoreAtomsTest, MarkingAGidUnusedForgetsItInTheContextOnly) {
    CORE_ATOM_DESIGN d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    m.incremental_mark_routing_gid_unused(d.rowclock(0, 5));
    EXPECT_FALSE(d.impl().router);
    d.make_context();
    const std::string routing_before = HIPI_CONTEXT_STATE::of(d.impl()).routing_dump;
    ASSERT_NE(d.router().find_re_id(d.rowclock(0, 5)), -1);
    m.incremental_mark_routing_gid_unused(d.rowclock(0, 5));
    EXPECT_EQ(d.router().find_re_id(d.rowclock(0, 5)), -1);
    EXPECT_NE(d.router().find_re_id(d.spine_tap(0)), -1);
    EXPECT_EQ(HIPI_CONTEXT_STATE::of(d.impl()).routing_dump, routing_before);
    m.incremental_mark_routing_gid_unused(d.rowclock(0, 5));  // again: nothing
    EXPECT_EQ(d.router().find_re_id(d.rowclock(0, 5)), -1);
}

// Inputs the test refuses are ignored by every operation, and make no context.
TEST_F(HipiCoreAtomsTest, RefusedInputsAreIgnored) {
    CORE_ATOM_DESIGN d;
    LCHIP_HIPI_MANAGER& m = d.make_manager();
    CDB_ATOM_ITERM* data = d.d_ff->get_input_term_by_type(DB_PORT_DATA_IN, 0);
    const HIPI_CONTEXT_STATE before = HIPI_CONTEXT_STATE::of(d.impl());
    for (CDB_ATOM_ITERM* input : {static_cast<CDB_ATOM_ITERM*>(nullptr), data}) {
        m.incremental_unroute_core_atom_clock(input);
        m.incremental_commit_core_atom_clock_routing(input);
        m.incremental_sync_clock_routing(input, nullptr);
    }
    EXPECT_TRUE(HIPI_CONTEXT_STATE::of(d.impl()) == before);
    EXPECT_FALSE(d.impl().router);
}

}  // namespace

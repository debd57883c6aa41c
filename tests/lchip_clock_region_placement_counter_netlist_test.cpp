// The counter on netlists: numbering of global signals, the data / dedicated
// classification of inputs, duplicated fanout, the depop workaround modes, the
// emulation readback reservation of freeze, and the dump files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "a2c.h"
#include "cdb_chip_db_entry.h"
#include "cfg.h"
#include "counter_fixture.h"
#include "hdb_derived_option.h"
#include "lchip_clock_region_util.h"
#include "msg.h"
#include "netlist_builder.h"
#include "read_file.h"
#include "zhd_partition.h"

namespace {

using COUNTER = LCHIP_CLOCK_REGION_PLACEMENT_COUNTER;

// Gives a test an empty netlist with a builder on it, and process-wide stores that are cleared
// before and after it runs. A test connects atoms first, then calls init() on a counter, which
// numbers the global sources, and then asks that counter for ids or looks up messages in the
// shared channel. The order matters because a source connected after init() has no id. data_of()
// and dedicated_of() run the same per-atom calculation and each keep one half of its result.
class CounterNetlist : public ::testing::Test {
protected:
    void SetUp() override {
        CFG_STORE::instance().clear();
        HDB_OPTION_STORE::instance().clear();
        lchip_crc_reset_process_state_for_tests();
        // Internal errors must arrive as exceptions, since many tests catch them with
        // EXPECT_THROW. This has to be set before a test body touches a counter.
        MSG_INTERNAL_ERROR::throw_on_report();
        MSG_CHANNEL::instance().reset();
    }
    // Runs before the fixture's members are destroyed, so the design registered in ZHD_ROOT is
    // dropped while the chip entry it points to and the netlist still exist.
    void TearDown() override {
        CFG_STORE::instance().clear();
        HDB_OPTION_STORE::instance().clear();
        lchip_crc_reset_process_state_for_tests();
        DMGR_UTILITY::reset();
        ZHD_ROOT::get().reset();
        A2C_INTERFACE::reset();
    }
    // The flow's design "" with a chip database entry of this base family.
    ZHD_DESIGN& design_of_family(int family) {
        // The fixture owns the entry and the design gets a raw pointer to it. A second call in one
        // test destroys the earlier entry, so nothing obtained from that entry may be used
        // afterwards.
        m_chip = std::make_unique<CDB_CHIP_DB_ENTRY>(&netlist, std::make_unique<CDB_RE_ROUTING>(), family);
        ZHD_DESIGN& design = ZHD_ROOT::get().create_design("");
        design.set_chip_db_entry(m_chip.get());
        return design;
    }
    // Compares whole lines, not substrings, so an expected text must include its leading spaces.
    // It sees what the channel has gathered since the last reset() or clear_lines().
    static bool logged(const std::string& text) {
        for (const MSG_LINE& line : MSG_CHANNEL::instance().lines())
            if (line.text == text) return true;
        return false;
    }
    // Starts from empty containers because the calculation appends to what it is given. Repeated
    // ids are kept: a clock that counts twice on one input comes back as {0, 0}.
    static std::vector<int> data_of(const COUNTER& counter, const CDB_ATOM_NODE* atom) {
        COUNTER::DATA_CLOCK_IDS data;
        COUNTER::DEDICATED_CLOCK_IDS dedicated;
        counter.calculate_clock_ids_for_atom(data, dedicated, atom, false);
        return {data.begin(), data.end()};
    }
    // Each pair is a clock id and a partition id, where -1 means that no partition is attached.
    // For example, {2, -1} is signal 2 outside any counted partition.
    static std::vector<std::pair<int, int>> dedicated_of(const COUNTER& counter, const CDB_ATOM_NODE* atom) {
        COUNTER::DATA_CLOCK_IDS data;
        COUNTER::DEDICATED_CLOCK_IDS dedicated;
        counter.calculate_clock_ids_for_atom(data, dedicated, atom, false);
        return {dedicated.begin(), dedicated.end()};
    }
    // The netlist is declared ahead of the builder and the chip entry because both refer to it:
    // members are built in this order and destroyed in reverse.
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b{netlist};
    std::unique_ptr<CDB_CHIP_DB_ENTRY> m_chip;
};

// The mark makes the counter look through the register: a sink fed by its output is charged to
// whatever drives the register's DB_PORT_DATA_IN.
CDB_ATOM_NODE* hipi_register(NETLIST_BUILDER& b, const std::string& name) {
    CDB_ATOM_NODE* reg = b.atom(CDB_ATOM_KIND::LAB_FF, name);
    reg->traits().hipi_marked_reg = true;
    return reg;
}

// Ids follow the order of the atoms in the netlist, not the order of the connect calls. clk_b is
// connected first and clk_a last, yet clk_a gets 0, clk_b inside the black box gets 1 and clk_c
// gets 2. The pass descends into the black box where it meets it, ahead of the atoms added later.
TEST_F(CounterNetlist, NumbersSourcesInFirstSeenOrderThroughBlackBoxesAndHipiChains) {
    CDB_ATOM_OTERM* clk_a = b.global_clock("clk_a");
    CDB_ATOM_NODE* ff1 = b.atom(CDB_ATOM_KIND::LAB_FF, "ff1");
    CDB_ATOM_BLACKBOX* bb = b.blackbox("bb");
    NETLIST_BUILDER inner(*bb->get_child_netlist());
    CDB_ATOM_OTERM* clk_b = inner.global_clock("clk_b");
    CDB_ATOM_NODE* ff2 = inner.atom(CDB_ATOM_KIND::LAB_FF, "ff2");
    inner.clock(clk_b, ff2);
    CDB_ATOM_OTERM* clk_c = b.global_clock("clk_c");
    CDB_ATOM_NODE* h1 = hipi_register(b, "h1");
    CDB_ATOM_NODE* h2 = hipi_register(b, "h2");
    CDB_ATOM_NODE* ff3 = b.atom(CDB_ATOM_KIND::LAB_FF, "ff3");
    b.drive(clk_c, h1->get_input_term_by_type(DB_PORT_DATA_IN));
    b.drive(b.output(h1), h2->get_input_term_by_type(DB_PORT_DATA_IN));
    // From ff3 the search goes back through h2 and h1 to clk_c. No id is given to the outputs of
    // h1 and h2, which is why the lookup for h1's output returns nullopt.
    b.clock(b.output(h2), ff3);
    b.clock(clk_a, ff1);
    CDB_ATOM_NODE* ff4 = b.atom(CDB_ATOM_KIND::LAB_FF, "ff4");
    // A second sink of clk_a adds no new signal; it shares id 0.
    b.clock(clk_a, ff4);

    COUNTER counter;
    counter.init(&netlist, DEV_FAMILY_VESKAR, COUNTER::OFF);
    ASSERT_EQ(counter.get_num_global_signals(), 3);
    EXPECT_EQ(counter.get_global_oterm_for_signal_id(0), clk_a);
    EXPECT_EQ(counter.get_global_oterm_for_signal_id(1), clk_b);
    // The register behind two hipi-marked registers counts against their source.
    EXPECT_EQ(counter.get_global_oterm_for_signal_id(2), clk_c);
    EXPECT_EQ(counter.get_global_signal_id_for_oterm(clk_c), std::optional<int>(2));
    EXPECT_EQ(counter.get_global_signal_id_for_oterm(b.output(h1)), std::nullopt);
    EXPECT_EQ(dedicated_of(counter, ff3), (std::vector<std::pair<int, int>>{{2, -1}}));
    EXPECT_EQ(dedicated_of(counter, ff4), (std::vector<std::pair<int, int>>{{0, -1}}));
    EXPECT_EQ(dedicated_of(counter, ff2), (std::vector<std::pair<int, int>>{{1, -1}}));
    EXPECT_TRUE(logged("LCHIP_CRC::init() Initialized with 3 global signals, family=VESKAR, m_veskar_style_clocking=true, "
                       "leim_hipi_workaround_mode=OFF"));
    // init again: the ids stay.
    counter.init(&netlist, DEV_FAMILY_VESKAR, COUNTER::OFF);
    EXPECT_EQ(counter.get_num_global_signals(), 3);
    EXPECT_EQ(counter.get_global_oterm_for_signal_id(2), clk_c);
    // Iterm lookups do not look through hipi registers.
    EXPECT_EQ(counter.get_global_signal_id_for_iterm(ff3->get_input_term_by_type(DB_PORT_CLK)),
              std::make_pair(COUNTER::NONE, -1));
    EXPECT_EQ(counter.get_global_signal_id_for_iterm(ff1->get_input_term_by_type(DB_PORT_CLK)),
              std::make_pair(COUNTER::DEDICATED, 0));
    EXPECT_EQ(counter.get_global_signal_id_for_iterm(nullptr), std::make_pair(COUNTER::NONE, -1));
}

// A chain of marked registers can fail to reach a source in two ways, and they surface at
// different times. An open end passes init() with no signal numbered and fails when ids are
// calculated, while a loop already fails in init().
TEST_F(CounterNetlist, HipiRegisterWithoutPort20SourceAndHipiCycles) {
    CDB_ATOM_NODE* dangling = hipi_register(b, "dangling");
    CDB_ATOM_NODE* ff = b.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    b.clock(b.output(dangling), ff);
    COUNTER counter;
    counter.init(&netlist, DEV_FAMILY_VESKAR, COUNTER::OFF);
    EXPECT_EQ(counter.get_num_global_signals(), 0);
    // The clock ids of the register meet the dangling chain: an internal error, not a null dereference.
    EXPECT_THROW(data_of(counter, ff), MSG_INTERNAL_ERROR_EXCEPTION);

    CDB_ATOM_NETLIST looped;
    NETLIST_BUILDER l(looped);
    CDB_ATOM_NODE* h1 = hipi_register(l, "h1");
    CDB_ATOM_NODE* h2 = hipi_register(l, "h2");
    l.drive(l.output(h1), h2->get_input_term_by_type(DB_PORT_DATA_IN));
    l.drive(l.output(h2), h1->get_input_term_by_type(DB_PORT_DATA_IN));
    // The clock of this register leads into the loop: h2, h1, then h2 again with no source in
    // between. init() must report that instead of walking on forever.
    l.clock(l.output(h2), l.atom(CDB_ATOM_KIND::LAB_FF, "victim"));
    COUNTER cyclic;
    EXPECT_THROW(cyclic.init(&looped, DEV_FAMILY_VESKAR, COUNTER::OFF), MSG_INTERNAL_ERROR_EXCEPTION);
}

// The two query paths treat a source without an id differently. The per-atom calculation throws
// std::bad_optional_access, while the lookup by iterm answers NONE with -1.
TEST_F(CounterNetlist, UnnumberedSourceThrowsBadOptionalAccess) {
    CDB_ATOM_OTERM* clk = b.global_clock("clk");
    CDB_ATOM_NODE* ff = b.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    COUNTER counter;
    counter.init(&netlist, DEV_FAMILY_VESKAR, COUNTER::OFF);
    b.clock(clk, ff);  // connected after numbering
    EXPECT_THROW(data_of(counter, ff), std::bad_optional_access);
    EXPECT_EQ(counter.get_global_signal_id_for_iterm(ff->get_input_term_by_type(DB_PORT_CLK)),
              std::make_pair(COUNTER::NONE, -1));
}

// One input to classify: the atom kind, the port type, whether the counter is set up for VESKAR,
// and the expected class. When data is false the input must count as dedicated.
struct CLASSIFICATION_CASE {
    CDB_ATOM_KIND kind;
    int port_type;
    bool veskar;
    bool data;
};

TEST_F(CounterNetlist, DataOrDedicatedByKindPortTypeAndVeskarClocking) {
    // On VESKAR, LUT and LAB cells give data even on DB_PORT_CLK. Registers and DSP atoms give
    // dedicated on clock, enable and clear, and data on their other ports here. MLAB has clock and
    // enable ports of its own, so plain DB_PORT_CLK is data there. RAM and IO rows are dedicated
    // even on data ports. The two rows with veskar false expect dedicated where the same input is
    // data on VESKAR.
    const CLASSIFICATION_CASE cases[] = {
        {CDB_ATOM_KIND::LUT_CELL, DB_PORT_DATA_A, true, true},
        {CDB_ATOM_KIND::LUT_CELL, DB_PORT_DATA_A, false, false},
        {CDB_ATOM_KIND::LAB_CELL, DB_PORT_DATA_A, true, true},
        {CDB_ATOM_KIND::LAB_CELL, DB_PORT_CLK, true, true},
        {CDB_ATOM_KIND::LAB_FF, DB_PORT_CLK, true, false},
        {CDB_ATOM_KIND::LAB_FF, DB_PORT_ENABLE, true, false},
        {CDB_ATOM_KIND::LAB_FF, DB_PORT_CLEAR, true, false},
        {CDB_ATOM_KIND::LAB_FF, DB_PORT_DATA_A, true, true},
        {CDB_ATOM_KIND::LAB_FF, DB_PORT_DATA_IN, true, true},
        {CDB_ATOM_KIND::LAB_FF, DB_PORT_DATA_IN, false, false},
        {CDB_ATOM_KIND::DSP_MAC, DB_PORT_CLK, true, false},
        {CDB_ATOM_KIND::DSP_FP, DB_PORT_DATA_IN, true, true},
        {CDB_ATOM_KIND::DSP_MULT, DB_PORT_CLEAR, true, false},
        {CDB_ATOM_KIND::MLAB, DB_PORT_MLAB_CLK_B, true, false},
        {CDB_ATOM_KIND::MLAB, DB_PORT_MLAB_CLK_A, true, false},
        {CDB_ATOM_KIND::MLAB, DB_PORT_MLAB_ENABLE_A, true, false},
        {CDB_ATOM_KIND::MLAB, DB_PORT_MLAB_ENABLE_B, true, false},
        {CDB_ATOM_KIND::MLAB, DB_PORT_ENABLE, true, false},
        {CDB_ATOM_KIND::MLAB, DB_PORT_CLK, true, true},
        {CDB_ATOM_KIND::MLAB, 43, true, true},
        {CDB_ATOM_KIND::RAM, DB_PORT_DATA_IN, true, false},
        {CDB_ATOM_KIND::RAM, DB_PORT_CLK, true, false},
        {CDB_ATOM_KIND::IO, DB_PORT_DATA_A, true, false},
    };
    for (const CLASSIFICATION_CASE& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)) + " port " + std::to_string(c.port_type) +
                     (c.veskar ? " veskar" : ""));
        CDB_ATOM_NETLIST n;
        NETLIST_BUILDER nb(n);
        CDB_ATOM_OTERM* clk = nb.global_clock("clk");
        CDB_ATOM_NODE* atom = nb.atom(c.kind, "atom");
        atom->traits().num_lut_inputs = 4;  // no duplicated fanout here
        // The input is added by hand so that each port type in the table, including the bare
        // number 43, can be put on its atom kind. It is connected before init() so that clk gets
        // an id.
        CDB_ATOM_ITERM* term = n.add_iterm(atom, c.port_type, "probe");
        nb.drive(clk, term, true);
        COUNTER counter;
        counter.init(&n, c.veskar ? DEV_FAMILY_VESKAR : DEV_FAMILY_KW28, COUNTER::OFF);
        const std::vector<int> data = data_of(counter, atom);
        const std::vector<std::pair<int, int>> dedicated = dedicated_of(counter, atom);
        // The input must land in exactly one of the two lists. Checking both sizes also catches an
        // input that is counted in each of them.
        EXPECT_EQ(data.size(), c.data ? 1u : 0u);
        EXPECT_EQ(dedicated.size(), c.data ? 0u : 1u);
        // The lookup by iterm must give the same class as the per-atom calculation.
        EXPECT_EQ(counter.get_global_signal_id_for_iterm(term).first, c.data ? COUNTER::DATA : COUNTER::DEDICATED);
    }
}

// One LUT shape and the number of times a global signal on a single data input must be counted for
// it.
struct FANOUT_CASE {
    const char* name;
    CDB_ATOM_KIND kind;
    int lut_inputs;
    bool connect_input_f;
    bool treat_6lut_as_fanout_one;
    size_t data_entries;
};

// A global data signal counts twice on a 6-input LUT, and also on a 5-input LUT whose input F is
// connected. The rule does not reach a 7-input LUT, even with F connected, nor a 6-input LAB cell,
// and the option turns the doubling off.
TEST_F(CounterNetlist, DuplicatedFanoutOfSixInputLuts) {
    const FANOUT_CASE cases[] = {
        {"6-input LUT", CDB_ATOM_KIND::LUT_CELL, 6, false, false, 2},
        {"5-input LUT with input F used", CDB_ATOM_KIND::LUT_CELL, 5, true, false, 2},
        {"5-input LUT", CDB_ATOM_KIND::LUT_CELL, 5, false, false, 1},
        {"7-input LUT", CDB_ATOM_KIND::LUT_CELL, 7, true, false, 1},
        {"6-input LAB cell", CDB_ATOM_KIND::LAB_CELL, 6, false, false, 1},
        {"6-input LUT as fanout one", CDB_ATOM_KIND::LUT_CELL, 6, false, true, 1},
    };
    for (const FANOUT_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        lchip_crc_reset_process_state_for_tests();
        // The option is written for every case, as "off" too, so that no case takes over the
        // setting of the one before. It must be in place before the counter is created and
        // initialized.
        CFG_STORE::instance().set("lchip_treat_6lut_as_fanout_one", c.treat_6lut_as_fanout_one ? "on" : "off");
        CDB_ATOM_NETLIST n;
        NETLIST_BUILDER nb(n);
        CDB_ATOM_OTERM* clk = nb.global_clock("clk");
        CDB_ATOM_NODE* lut = nb.atom(c.kind, "lut");
        lut->traits().num_lut_inputs = c.lut_inputs;
        nb.drive(clk, lut->get_input_term_by_type(DB_PORT_DATA_A), true);
        // Input F is driven by an ordinary LUT output, not a global signal. It adds no entry of
        // its own, so a second entry can come only from the doubling of the signal on input A.
        if (c.connect_input_f)
            nb.drive(nb.output(nb.atom(CDB_ATOM_KIND::LUT_CELL, "other")), lut->get_input_term_by_type(DB_PORT_LUT_DATA_F));
        COUNTER counter;
        counter.init(&n, DEV_FAMILY_VESKAR, COUNTER::OFF);
        // The parentheses build data_entries copies of id 0, so a count of 2 expects {0, 0}. The
        // id is 0 because clk is the single global signal of this netlist.
        EXPECT_EQ(data_of(counter, lut), std::vector<int>(c.data_entries, 0));
    }
}

// The mode decides who pays for the clock of a depop candidate: the register itself with OFF, the
// atom it drives with the sink mode, or both. The LUT has no global input of its own, so any entry
// it shows comes from the candidate. That entry stays dedicated although it arrives through a LUT
// data input.
TEST_F(CounterNetlist, DepopCandidateClocksAreChargedToTheirSinks) {
    CDB_ATOM_OTERM* clk = b.global_clock("clk");
    CDB_ATOM_NODE* candidate = b.atom(CDB_ATOM_KIND::LAB_FF, "candidate");
    candidate->traits().depop_ff_candidate = true;
    b.clock(clk, candidate);
    CDB_ATOM_NODE* lut = b.atom(CDB_ATOM_KIND::LUT_CELL, "lut");
    b.drive(b.output(candidate), lut->get_input_term_by_type(DB_PORT_DATA_A));
    const std::vector<std::pair<int, int>> clock0 = {{0, -1}};
    const std::vector<std::pair<int, int>> none;
    const struct {
        COUNTER::LEIM_HIPI_WORKAROUND_MODE mode;
        std::vector<std::pair<int, int>> candidate, lut;
    } cases[] = {
        {COUNTER::OFF, clock0, none},
        {COUNTER::COUNT_HIPI_SIGNALS_IN_SINK, none, clock0},
        {COUNTER::COUNT_HIPI_SIGNALS_IN_DRIVER_AND_SINK, clock0, clock0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        COUNTER counter;
        counter.init(&netlist, DEV_FAMILY_VESKAR, c.mode);
        EXPECT_EQ(dedicated_of(counter, candidate), c.candidate);
        EXPECT_EQ(dedicated_of(counter, lut), c.lut);
    }
    COUNTER counter;
    // The value 3 matches none of the three modes above, and init() has to reject it rather than
    // fall back to one of them.
    EXPECT_THROW(counter.init(&netlist, DEV_FAMILY_VESKAR, static_cast<COUNTER::LEIM_HIPI_WORKAROUND_MODE>(3)),
                 MSG_INTERNAL_ERROR_EXCEPTION);
}

// With LUT_MODE set to LUT6 and one mapped port, the port name decides: leimd1 and leimc0 count
// twice, dataa once. With two mapped ports the name no longer decides and the number of LUT inputs
// does, which gives one here because the LUT has 4.
TEST_F(CounterNetlist, A2cConstraintsDecideDuplicatedFanoutOfLut6) {
    CDB_ATOM_OTERM* clk = b.global_clock("clk");
    CDB_ATOM_NODE* lut = b.atom(CDB_ATOM_KIND::LUT_CELL, "lut");
    lut->traits().num_lut_inputs = 4;  // the LUT-input rule alone would count once
    CDB_ATOM_ITERM* term = lut->get_input_term_by_type(DB_PORT_DATA_A);
    b.drive(clk, term, true);
    COUNTER counter;
    // One init() serves all cases. The LUT metadata is set later, so the calculation must read it
    // at each call and not keep an answer from initialization.
    counter.init(&netlist, DEV_FAMILY_VESKAR, COUNTER::OFF);
    A2C_INTERFACE& a2c = *A2C_INTERFACE::get_instance();
    const struct {
        const char* name;
        const char* lut_mode;
        std::vector<const char*> ports;
        size_t data_entries;
    } cases[] = {
        {"LUT6 mapped to leimd1", "LUT6", {"leimd1"}, 2},
        {"LUT6 mapped to leimc0", "LUT6", {"leimc0"}, 2},
        {"LUT6 mapped to another port", "LUT6", {"dataa"}, 1},
        {"LUT6 with two ports: LUT-input rule", "LUT6", {"leimd1", "leimd0"}, 1},
        {"other LUT mode", "LUT5", {"leimd1"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        A2C_INTERFACE::reset();
        a2c.set_atom_metadata(lut, ZSYM("LUT_MODE"), ZSYM(c.lut_mode));
        // The position in the list is passed as the index, so the two-port case leaves the same
        // iterm with two separate mappings.
        for (size_t i = 0; i < c.ports.size(); ++i) a2c.set_atom_mapping(term, ZSYM(c.ports[i]), static_cast<int>(i));
        EXPECT_EQ(data_of(counter, lut), std::vector<int>(c.data_entries, 0));
    }
}

// The clock of a RAM in a partition is reported with that partition's id, provided the counter is
// initialized for KW29 and the option is not off. Otherwise the pair carries -1, as it does for a
// register in the same partition.
TEST_F(CounterNetlist, RamInputsOfPartitionsOnTheirFamily) {
    CDB_ATOM_OTERM* clk = b.global_clock("clk");
    b.clock(clk, b.atom(CDB_ATOM_KIND::LAB_FF, "top_ff"));
    // The partition's netlist is a black box's child; the clock enters through its port.
    CDB_ATOM_BLACKBOX* bb = b.blackbox("pr_block");
    CDB_ATOM_ITERM* port = bb->add_port_input(DB_PORT_CLK, "clk_in");
    b.drive(clk, port, true);
    CDB_ATOM_NETLIST& child_netlist = *bb->get_child_netlist();
    NETLIST_BUILDER c(child_netlist);
    CDB_ATOM_NODE* ram = c.atom(CDB_ATOM_KIND::RAM, "ram");
    CDB_ATOM_NODE* ff = c.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    // Inside the child netlist the clock is represented by the oterm equivalent to the black box
    // port. The counter must trace it back to clk outside, so both atoms report id 0 and no second
    // signal appears.
    c.drive(cdb_hier_get_equivalent_oterm(port), ram->get_input_term_by_type(DB_PORT_CLK), true);
    c.drive(cdb_hier_get_equivalent_oterm(port), ff->get_input_term_by_type(DB_PORT_CLK), true);
    ZHD_DESIGN& design = design_of_family(DEV_FAMILY_KW29);
    ZHD_PARTITION* top = design.add_partition("top", nullptr, &netlist);
    ZHD_PARTITION* pr = design.add_partition("pr", top, &child_netlist);
    pr->set_pr_partition(true);
    pr->set_starts_own_partition_id(true);
    const std::vector<std::pair<int, int>> with_partition = {{0, pr->get_id()}};
    const std::vector<std::pair<int, int>> without = {{0, -1}};
    {
        COUNTER counter;
        counter.init(&netlist, DEV_FAMILY_KW29, COUNTER::OFF);
        EXPECT_EQ(dedicated_of(counter, ram), with_partition);
        EXPECT_EQ(dedicated_of(counter, ff), without);  // only RAM inputs carry partitions
    }
    {
        COUNTER counter;
        // The design still belongs to KW29 here. The family passed to init() is what turns the
        // partition ids off.
        counter.init(&netlist, DEV_FAMILY_KW28, COUNTER::OFF);
        EXPECT_EQ(dedicated_of(counter, ram), without);
    }
    {
        CFG_STORE::instance().set("lchip_enable_kw_pr_m20k_placement_counter", "off");
        COUNTER counter;
        counter.init(&netlist, DEV_FAMILY_KW29, COUNTER::OFF);
        EXPECT_EQ(dedicated_of(counter, ram), without);
    }
}

TEST_F(CounterNetlist, VerboseClockIdsLogEveryInput) {
    CDB_ATOM_OTERM* clk = b.global_clock("clk");
    CDB_ATOM_NODE* ff = b.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    b.clock(clk, ff);
    COUNTER counter;
    counter.init(&netlist, DEV_FAMILY_VESKAR, COUNTER::OFF);
    // The 7 plays an entry left by an earlier atom. It has to survive the call, yet the final
    // message must say 0 DATA, since that line counts what this atom added and not the size of the
    // container.
    COUNTER::DATA_CLOCK_IDS data{7};
    COUNTER::DEDICATED_CLOCK_IDS dedicated;
    counter.calculate_clock_ids_for_atom(data, dedicated, ff, true);
    EXPECT_EQ(data.size(), 1u);  // appended to, never cleared
    EXPECT_TRUE(logged("LCHIP_CRC::   iterm: [clk]: global DEDICATED, driven by oterm clk|outclk (CLOCK_ID 0)"));
    EXPECT_TRUE(logged("LCHIP_CRC::   iterm: [d]: skipped (unconnected or not global)"));
    EXPECT_TRUE(logged("LCHIP_CRC::   0 DATA, 1 DEDICATED signals"));
}

// The histogram lines come in the order of the chained (data, dedicated) table: key
// (1, 0) sits in bucket 7 and key (0, 8) in bucket 8, the reverse of their sorted order.
TEST_F(CounterNetlist, DistributionSummaryFollowsTheChainedHistogramOrder) {
    CDB_ATOM_OTERM* clk = b.global_clock("clk");
    CDB_ATOM_NODE* wide = b.atom(CDB_ATOM_KIND::LAB_FF, "wide");
    b.clock(clk, wide);
    b.drive(clk, wide->get_input_term_by_type(DB_PORT_ENABLE), true);
    b.drive(clk, wide->get_input_term_by_type(DB_PORT_CLEAR), true);
    // Together with clock, enable and clear this makes 3 + 5 = 8 dedicated inputs, all on the same
    // clock. The histogram counts each connected input, not distinct signals, which gives the key
    // (0, 8).
    for (int i = 0; i < 5; ++i) b.drive(clk, netlist.add_iterm(wide, DB_PORT_ENABLE, "ena" + std::to_string(i)), true);
    CDB_ATOM_NODE* data_ff = b.atom(CDB_ATOM_KIND::LAB_FF, "data_ff");
    b.drive(clk, data_ff->get_input_term_by_type(DB_PORT_DATA_IN), true);
    COUNTER counter;
    counter.init(&netlist, DEV_FAMILY_VESKAR, COUNTER::OFF);
    // Drops the messages of init() so that the positions computed below refer to the summary
    // alone.
    MSG_CHANNEL::instance().clear_lines();
    counter.print_global_signal_summary_over_atom_distribution();
    std::vector<std::string> lines;
    for (const MSG_LINE& line : MSG_CHANNEL::instance().lines()) lines.push_back(line.text);
    const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
    const auto ff = at("    FF: 2");
    // at() returns the number of lines when a text is missing. Stopping here keeps the two
    // position checks below from being measured against a heading that was not printed.
    ASSERT_LT(ff, static_cast<long>(lines.size()));
    EXPECT_EQ(at("        1 with 1 global data and 0 global clock"), ff + 1);
    EXPECT_EQ(at("        1 with 0 global data and 8 global clock"), ff + 2);
}

// ---------------------------------------------------------------------------
// Freeze: the emulation readback reservation and the dump files
// ---------------------------------------------------------------------------

class CounterFreeze : public CounterNetlist {
protected:
    void make(int num_clocks) {
        design_of_family(DEV_FAMILY_VESKAR);
        // An 8 by 4 grid cut into regions 4 wide and 2 high gives 2 x 2 = 4 regions with ids 0 to
        // 3. Region 0 covers (0,0) to (3,1) and holds the edge LAB; region 3 covers (4,2) to
        // (7,3).
        device = DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).edge_lab(0, 0).build();
        // The last value is the capacity of each region, seen later as "out of 6" in the placement
        // dump. Clocks clk0, clk1 and so on each drive one register, ff0, ff1 and so on.
        setup_counter(counter, netlist, device, {num_clocks, false, false, 6});
    }
    DEVICE_DESCRIPTION device;
    COUNTER counter;
};

// A marked source alone has no effect. Without the rowclk0 switch, freeze() still completes but
// reserves nothing in any of the four regions.
TEST_F(CounterFreeze, NoReadbackSourceCommitsNothing) {
    make(2);
    HDB_OPTION_STORE::instance().set("clk0", 1200, 0);
    counter.freeze();  // the switch is off
    EXPECT_TRUE(counter.frozen());
    for (short r = 0; r < 4; ++r) EXPECT_EQ(counter.get_count_and_capacity(r).first, 0);
    EXPECT_TRUE(logged("Disabling readback clock rowclock handling on non-W3 device"));
}

TEST_F(CounterFreeze, ReadbackClockIsLockedInEveryRegion) {
    make(2);
    CFG_STORE::instance().set("lchip_readback_clock_on_rowclk0", "on");
    // Option 1200 with the value 0 makes clk1 a readback source. clk0 carries the same option with
    // the value 1 and must not be picked up, so exactly one source is found.
    HDB_OPTION_STORE::instance().set("clk1", 1200, 0);
    HDB_OPTION_STORE::instance().set("clk0", 1200, 1);
    counter.freeze();
    for (short r = 0; r < 4; ++r) EXPECT_EQ(counter.get_count_and_capacity(r).first, 1);
    // Middle of each region's bottom row: regions are 4 wide and 2 high.
    EXPECT_EQ(counter.get_locked_count(1, 0), 1);
    // Region 3 spans x from 4 to 7 and y from 2 to 3, so its reservation sits at (5, 2), just as
    // region 0 has its own at (1, 0). The last argument is the clock id.
    EXPECT_TRUE(counter.is_clock_locked(5, 2, 1));
    EXPECT_FALSE(counter.is_clock_locked(5, 2, 0));
    EXPECT_TRUE(logged("Found 1 rowclk0 clock source(s)"));
    // Ordinary uncommits leave it; uncommit_all makes it again.
    counter.uncommit({}, {{1, -1}}, 1, 0, nullptr, nullptr, false);
    EXPECT_EQ(counter.get_locked_count(1, 0), 1);
    // Clearing everything must not lose the reservation: each region ends with a count of 1 again,
    // not 0.
    counter.uncommit_all();
    for (short r = 0; r < 4; ++r) EXPECT_EQ(counter.get_count_and_capacity(r).first, 1);
}

// One reservation per region has room for a single readback clock, so freeze() refuses to choose
// between two sources.
TEST_F(CounterFreeze, TwoReadbackSourcesAreAnInternalError) {
    make(2);
    CFG_STORE::instance().set("lchip_readback_clock_on_rowclk0", "on");
    HDB_OPTION_STORE::instance().set("clk0", 1200, 0);
    HDB_OPTION_STORE::instance().set("clk1", 1200, 0);
    EXPECT_THROW(counter.freeze(), MSG_INTERNAL_ERROR_EXCEPTION);
}

// A readback source that the numbering never met (connected after init) has no clock id.
TEST_F(CounterFreeze, ReadbackSourceWithoutClockIdIsAnInternalError) {
    make(1);
    CDB_ATOM_OTERM* late = b.global_clock("late");
    b.clock(late, b.atom(CDB_ATOM_KIND::LAB_FF, "late_ff"));
    CFG_STORE::instance().set("lchip_readback_clock_on_rowclk0", "on");
    HDB_OPTION_STORE::instance().set("late", 1200, 0);
    // A plain EXPECT_THROW would accept any internal error. The condition text is compared to make
    // sure that the missing clock id is what stopped freeze().
    try {
        counter.freeze();
        ADD_FAILURE() << "no internal error";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "Readback clock must be global");
    }
    // The error must come before the first reservation is made, leaving no region partly
    // committed.
    for (short r = 0; r < 4; ++r) EXPECT_EQ(counter.get_count_and_capacity(r).first, 0);
}

// The search for sources depends on the family of the current design and not on a counter, so this
// test sets up none. With no design, or with one of family KW28, a correctly marked source is
// still ignored.
TEST_F(CounterFreeze, ReadbackSourcesOnlyOnTheirFamily) {
    CFG_STORE::instance().set("lchip_readback_clock_on_rowclk0", "on");
    CDB_ATOM_OTERM* clk = b.global_clock("rb");
    b.clock(clk, b.atom(CDB_ATOM_KIND::LAB_FF, "ff"));
    HDB_OPTION_STORE::instance().set("rb", 1200, 0);
    EXPECT_EQ(LCHIP_EMULATION_READBACK_CLOCKING::get_sources(&netlist).size(), 0u);  // no design
    design_of_family(DEV_FAMILY_KW28);
    EXPECT_EQ(LCHIP_EMULATION_READBACK_CLOCKING::get_sources(&netlist).size(), 0u);
    design_of_family(DEV_FAMILY_VESKAR);
    const auto sources = LCHIP_EMULATION_READBACK_CLOCKING::get_sources(&netlist);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(*sources.begin(), clk);
    // A source whose only global fanout lies inside a black box qualifies too.
    CDB_ATOM_NETLIST nested;
    NETLIST_BUILDER nb(nested);
    CDB_ATOM_OTERM* outer = nb.global_clock("outer");
    CDB_ATOM_BLACKBOX* bb = nb.blackbox("bb");
    CDB_ATOM_ITERM* port = bb->add_port_input(DB_PORT_CLK, "clk_in");
    // The connection to the port is deliberately not global. The global use is the register clock
    // inside the black box, so the search has to follow the port into the child netlist to accept
    // outer.
    nb.drive(outer, port, false);
    NETLIST_BUILDER inner(*bb->get_child_netlist());
    inner.clock(cdb_hier_get_equivalent_oterm(port), inner.atom(CDB_ATOM_KIND::LAB_FF, "ff"));
    HDB_OPTION_STORE::instance().set("outer", 1200, 0);
    EXPECT_EQ(LCHIP_EMULATION_READBACK_CLOCKING::get_sources(&nested).size(), 1u);
}

TEST_F(CounterFreeze, PlacementAndNetlistDumps) {
    make(3);
    // Lowers region 3 from 6 to 5. The dump then lists that region although it is empty, while
    // regions 1 and 2, empty with their capacity unchanged, are left out.
    counter.set_clock_region_capacity(5, 3, true);
    // Eleven data uses of clock 0 take two rowclocks and the one dedicated use of clock 2 takes
    // one. Region 0 therefore reads 2 + 1 = 3 out of 6, with clock 1 missing from its list.
    counter.commit({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {{2, -1}}, 1, 0, nullptr, nullptr, /*lock=*/false,
                   /*report=*/false);
    counter.dump_placement_to_file("crc_placement_dump.txt", false);
    const std::string placement =
        "(Clock #): (Oterm Name) Compressed Map\n"
        "0: clk0|outclk\n"
        "1: clk1|outclk\n"
        "2: clk2|outclk\n"
        "\n\n"
        "(Rowclock Region #): bbox(xmin,ymin)(xmax,ymax): (count) out of (capacity)\n"
        " Edge LAB: (x,y) ...\n"
        " (Clock #1):(Count) (Clock #2):(Count) ...\n\n"
        "0: bbox(0,0)(3,1): 3 out of 6\n"
        " Edge LAB: (0,0)\n"
        " 0:2 2:1\n\n"
        "3: bbox(4,2)(7,3): 0 out of 5\n"
        " Edge LAB:\n"
        "\n\n"
        "\n\n";
    EXPECT_EQ(read_file("crc_placement_dump.txt"), placement);
    counter.dump_atom_netlist_to_file("crc_netlist_dump.txt");
    // Clock atoms and registers alternate, so ffN is atom 2N + 1. The clock atoms have no global
    // inputs and print empty sets. An entry such as "2 - -1" is signal 2 with no partition.
    const std::string atoms =
        "Atom (Atom ID): (Atom Name)\n"
        " GLOBAL DATA SIGNALS: { ... }\n"
        " GLOBAL DEDICATED SIGNALS: { ... }\n"
        "\n"
        "Atom 0: clk0\n GLOBAL DATA SIGNALS: { }\n GLOBAL DEDICATED SIGNALS: { }\n\n"
        "Atom 1: ff0\n GLOBAL DATA SIGNALS: { }\n GLOBAL DEDICATED SIGNALS: { 0 - -1 }\n\n"
        "Atom 2: clk1\n GLOBAL DATA SIGNALS: { }\n GLOBAL DEDICATED SIGNALS: { }\n\n"
        "Atom 3: ff1\n GLOBAL DATA SIGNALS: { }\n GLOBAL DEDICATED SIGNALS: { 1 - -1 }\n\n"
        "Atom 4: clk2\n GLOBAL DATA SIGNALS: { }\n GLOBAL DEDICATED SIGNALS: { }\n\n"
        "Atom 5: ff2\n GLOBAL DATA SIGNALS: { }\n GLOBAL DEDICATED SIGNALS: { 2 - -1 }\n\n";
    EXPECT_EQ(read_file("crc_netlist_dump.txt"), atoms);
    // A counter that was never initialized has no netlist to walk. The dump must still write a
    // file that says so.
    COUNTER empty;
    empty.dump_atom_netlist_to_file("crc_empty_dump.txt");
    EXPECT_EQ(read_file("crc_empty_dump.txt"), "No atom netlist\n");
    // A path that cannot be opened is an internal error, so a missing dump does not go unnoticed.
    EXPECT_THROW(counter.dump_placement_to_file("/no/such/dir/x.txt", true), MSG_INTERNAL_ERROR_EXCEPTION);
    for (const char* path : {"crc_placement_dump.txt", "crc_netlist_dump.txt", "crc_empty_dump.txt"})
        std::filesystem::remove(path);
}

TEST_F(CounterFreeze, FreezeDumpsAreNumberedAcrossCounters) {
    CFG_STORE::instance().set("lchip_dump_rowclock_files_on_init", "on");
    make(1);
    counter.freeze();
    // The copy is taken from a counter that is already frozen and is then frozen again. Its files
    // get number 1 and not 0, so the numbering runs on across counters and the copy does not
    // overwrite the first pair of files.
    COUNTER second = counter;
    second.freeze();
    for (const char* path : {"lchip_rowclock_init_placement_0.txt", "lchip_rowclock_init_atom_netlist_0.txt",
                             "lchip_rowclock_init_placement_1.txt", "lchip_rowclock_init_atom_netlist_1.txt"}) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        std::filesystem::remove(path);
    }
    EXPECT_TRUE(logged("LCHIP_CRC::lchip_dump_rowclock_files_on_init(1)"));
}

TEST_F(CounterFreeze, Prints) {
    make(2);
    // Puts one dedicated use of clock 1 at (5, 3), which lies in region 3. The prints below must
    // therefore show one region with 1 rowclock and three with none.
    counter.commit({}, {{1, -1}}, 5, 3, nullptr, nullptr, /*lock=*/false, /*report=*/false);
    MSG_CHANNEL::instance().clear_lines();
    counter.print_settings();
    EXPECT_TRUE(logged("    LCHIP_CRC Rule Name: LCHIP_CLOCK_REGION_PLACEMENT_COUNTER_RULE_VK"));
    EXPECT_TRUE(logged("    lchip_rowclock_region_max_capacity (): 100"));
    // With two arguments the region is found from a location, here (5, 3) in region 3. With one
    // argument the number is the region id itself, so 0 to 3 are valid on this device and 4 is an
    // internal error.
    counter.print_clock_region_placement(5, 3);
    EXPECT_TRUE(logged("LCHIP_CRC::print   region_id=3, bbox=(4,2)(7,3)"));
    EXPECT_TRUE(logged("LCHIP_CRC::print   CLOCK_ID 1, global oterm=\"clk1|outclk\", rowclk_count=1"));
    EXPECT_TRUE(logged("LCHIP_CRC::CLOCK_ID_COUNT_INFO::   num_usage_of_1_rowclk=1, num_usage_of_2_rowclk=0"));
    counter.print_clock_region_placement(0);
    EXPECT_TRUE(logged("LCHIP_CRC::print   edge LAB at (0,0)"));
    EXPECT_THROW(counter.print_clock_region_placement(4), MSG_INTERNAL_ERROR_EXCEPTION);
    counter.print_clock_region_usage_summary();
    EXPECT_TRUE(logged("    Num Regions using 0 rowclocks: 3"));
    EXPECT_TRUE(logged("    Num Regions using 1 rowclocks: 1"));
    counter.print_global_signal_summary();
    EXPECT_TRUE(logged("    CLOCK_ID 1: clk1|outclk"));
    // Both registers have the same profile, one dedicated clock and no data signal, so they share
    // a single histogram line with a count of 2.
    counter.print_global_signal_summary_over_atom_distribution();
    EXPECT_TRUE(logged("    FF: 2"));
    EXPECT_TRUE(logged("        2 with 0 global data and 1 global clock"));
    counter.print_atom_netlist_verbose();
    EXPECT_TRUE(logged("Atom 1 ff0: [LAB_FF] (FF)"));
    EXPECT_TRUE(logged("LCHIP_CRC::print_atom_netlist_verbose END"));
}

}  // namespace

// Top-level device routing ports of placed atoms' terms: the device bundle's
// port map for ordinary placements, the first hipi clock mux for the clock input
// of a register at a hipi site, nothing for unplaced atoms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cut_dev_dygr_dbcm_util.h"
#include "dbcm_bundle.h"
#include "device_builder.h"
#include "dygr_device_graph.h"
#include "hipi_util.h"
#include "lchip_clock_region_util.h"
#include "msg.h"
#include "netlist_builder.h"
#include "u2b2_port_map_db.h"

namespace {

// Copies the result into a plain vector so that EXPECT_EQ can compare it, order included, with an
// expected list, and an empty result equals {}.
std::vector<unsigned> as_vector(const ZTL_SMALL_VECTOR<unsigned>& gids) { return {gids.begin(), gids.end()}; }

// The bundle is fetched anew on every call, so a test that builds another device or edits the map
// works on the current map, not on a reference kept from earlier.
U2B2_PORT_MAP_DB& port_map() { return *DBCM_BUNDLE_SINGLETON::get_bundle()->get_u2b2_port_map_db(); }

// A LAB / RAM / DSP device with two hipi sites per LAB and a netlist of one clock.
class TopLevelPorts : public ::testing::Test {
protected:
    void SetUp() override {
        // The current device is process-wide state, so whatever an earlier test left is cleared
        // before this one is built.
        DMGR_UTILITY::reset();
        // The column letters repeat over the six columns: 0 and 3 are LABs, 1 is RAM, 2 is DSP.
        // That is why the tests can ask for lab_at(3, y) as a second LAB away from column 0.
        device = DEVICE_BUILDER(6, 2).columns("LRD").hipi_sites_per_lab(2).build();
        clk = builder.global_clock("clk");
    }
    void TearDown() override {
        // Port-map values outlive the netlist that produced them, so the bundle is dropped too;
        // otherwise the tests that expect num_ports() to be 0 would depend on what ran before.
        DBCM_BUNDLE_SINGLETON::reset();
        DMGR_UTILITY::reset();
    }

    // Needs clk, which SetUp creates. The atom comes back unplaced, and each test chooses the
    // location itself.
    CDB_ATOM_NODE* clocked(CDB_ATOM_KIND kind, const std::string& name) {
        CDB_ATOM_NODE* atom = builder.atom(kind, name);
        builder.clock(clk, atom);
        return atom;
    }
    // Takes term 0 of the port type. An MLAB has its clock under DB_PORT_MLAB_CLK_A, so that case
    // passes the type explicitly.
    CDB_ATOM_ITERM* clock_input(CDB_ATOM_NODE* atom, int port_type = DB_PORT_CLK) {
        return atom->get_input_term_by_type(port_type, 0);
    }

    DEVICE_DESCRIPTION device;
    CDB_ATOM_NETLIST netlist;
    // Holds on to netlist, so it has to stay declared after it: members are constructed in
    // declaration order.
    NETLIST_BUILDER builder{netlist};
    CDB_ATOM_OTERM* clk = nullptr;
};

// builder.place is what fills the port map here; the test adds no values itself. The register and
// the MLAB share one LAB block, and both clocks must resolve to the same CLKA port.
TEST_F(TopLevelPorts, OrdinaryPlacementsReadTheBlockClockPorts) {
    const DEVICE_DESCRIPTION::LAB_SITE& lab = *device.lab_at(0, 1);
    const DEVICE_DESCRIPTION::BLOCK_SITE& ram = *device.block_at(1, 0);
    const DEVICE_DESCRIPTION::BLOCK_SITE& dsp = *device.block_at(2, 1);
    CDB_ATOM_NODE* ff = clocked(CDB_ATOM_KIND::LAB_FF, "ff");
    CDB_ATOM_NODE* mlab = builder.atom(CDB_ATOM_KIND::MLAB, "mlab");
    CDB_ATOM_NODE* mem = clocked(CDB_ATOM_KIND::RAM, "ram");
    CDB_ATOM_NODE* mac = clocked(CDB_ATOM_KIND::DSP_MAC, "dsp");
    builder.place(ff, lab.block);
    builder.place(mlab, lab.block);
    builder.place(mem, ram.block);
    builder.place(mac, dsp.block);

    struct CASE {
        const char* name;
        const CDB_ATOM_ITERM* iterm;
        std::vector<unsigned> expected;
    };
    // An empty expected list means the term is valid but has no device port, which is an ordinary
    // answer and not an error.
    const CASE cases[] = {
        {"LAB register clock -> CLKA", clock_input(ff), {lab.lab_clocks[0]}},
        {"LAB register data input has no device port", ff->get_input_term_by_type(DB_PORT_DATA_IN, 0), {}},
        {"MLAB clock -> CLKA", clock_input(mlab, DB_PORT_MLAB_CLK_A), {lab.lab_clocks[0]}},
        {"RAM clock -> clk", clock_input(mem), {ram.clock_port}},
        {"DSP clock -> clk", clock_input(mac), {dsp.clock_port}},
        {"RAM data input", mem->get_input_term_by_type(DB_PORT_DATA_IN, 0), {}},
    };
    for (const CASE& c : cases) {
        // Stops the whole test on a missing term, before it is handed to the lookup.
        ASSERT_NE(c.iterm, nullptr) << c.name;
        EXPECT_EQ(as_vector(lchip_get_top_level_iport_re_gids(c.iterm)), c.expected) << c.name;
    }
    // Outputs have no device ports on this device.
    EXPECT_TRUE(lchip_get_top_level_oport_re_gids(builder.output(ff)).empty());
}

// Works on the register's output because placement records nothing for it, so the values under q
// are exactly those of the current case.
TEST_F(TopLevelPorts, PortMapValuesOfOtherTypesAndWithoutPortsAreLeftOut) {
    const DEVICE_DESCRIPTION::LAB_SITE& lab = *device.lab_at(0, 0);
    CDB_ATOM_NODE* ff = clocked(CDB_ATOM_KIND::LAB_FF, "ff");
    builder.place(ff, lab.block);
    const U2B2_LOGICAL_PORT q = U2B2_LOGICAL_PORT_FACTORY::create(builder.output(ff));
    // The port kind and the block are the same in all values, leaving the map type and the port
    // name as the only things that decide the result.
    const int kind = DYGR_BLOCK_PORT_CLOCK_INPUT;
    struct CASE {
        const char* name;
        std::vector<U2B2_PORT_MAP_VALUE> values;
        std::vector<unsigned> expected;
    };
    // In the case with four values, the first and third are block-internal and skipped; the second
    // and fourth give lab_clocks[1] for CLKB and rowclk_bufs[5], in the order they were added.
    const CASE cases[] = {
        {"none", {}, {}},
        {"single of type 1", {{U2B2_PORT_MAP_TYPE_DEVICE_PORT, lab.block, kind, ZSYM("rowclk_buf[2]")}},
         {lab.rowclk_bufs[2]}},
        {"single of another type", {{U2B2_PORT_MAP_TYPE_BLOCK_INTERNAL, lab.block, kind, ZSYM("CLKB")}}, {}},
        {"stores: other types passed over, order kept",
         {{U2B2_PORT_MAP_TYPE_BLOCK_INTERNAL, lab.block, kind, ZSYM("CLKA")},
          {U2B2_PORT_MAP_TYPE_DEVICE_PORT, lab.block, kind, ZSYM("CLKB")},
          {U2B2_PORT_MAP_TYPE_BLOCK_INTERNAL, lab.block, kind, ZSYM("rowclk_buf[0]")},
          {U2B2_PORT_MAP_TYPE_DEVICE_PORT, lab.block, kind, ZSYM("rowclk_buf[5]")}},
         {lab.lab_clocks[1], lab.rowclk_bufs[5]}},
        {"a value naming no port of the block is dropped",
         {{U2B2_PORT_MAP_TYPE_DEVICE_PORT, lab.block, kind, ZSYM("no_such_port")},
          {U2B2_PORT_MAP_TYPE_DEVICE_PORT, lab.block, kind, ZSYM("CLKA")}},
         {lab.lab_clocks[0]}},
    };
    for (const CASE& c : cases) {
        // Values accumulate under one key, so each case starts by clearing it. Without this,
        // rowclk_bufs[2] from the second case would still show up in the third, which expects
        // nothing.
        port_map().erase(q);
        for (const U2B2_PORT_MAP_VALUE& v : c.values) port_map().add(q, v);
        EXPECT_EQ(as_vector(lchip_get_top_level_oport_re_gids(builder.output(ff))), c.expected) << c.name;
    }
}

TEST_F(TopLevelPorts, HipiPlacementGivesTheFirstHipiClockMuxOfTheClockInputOnly) {
    const DEVICE_DESCRIPTION::LAB_SITE& lab = *device.lab_at(3, 0);
    // The second of the LAB's two sites is used, so an answer that always took the LAB's first
    // site would be noticed.
    const unsigned site = lab.hipi_sites.at(1);
    CDB_ATOM_NODE* ff = clocked(CDB_ATOM_KIND::LAB_FF, "hipi_ff");
    builder.place(ff, site);
    // The expected mux is asked for by site, and index 0 is the rule under test: further muxes of
    // the site must not appear in the result.
    const unsigned mux = HIPI::UTIL(device.device).get_hipi_clk_muxes(site).at(0);

    EXPECT_EQ(as_vector(lchip_get_top_level_iport_re_gids(clock_input(ff))), std::vector<unsigned>{mux});
    EXPECT_TRUE(lchip_get_top_level_iport_re_gids(ff->get_input_term_by_type(DB_PORT_DATA_IN, 0)).empty());
    // Confirms that the mux above was found from the location, since the map holds nothing it
    // could have come from.
    EXPECT_EQ(port_map().num_ports(), 0u) << "a hipi placement records no port-map values";

    // The output goes through the port map even at a hipi site.
    const U2B2_LOGICAL_PORT q = U2B2_LOGICAL_PORT_FACTORY::create(builder.output(ff));
    // The value names the LAB block while the atom sits on a hipi site; the port is resolved from
    // the block in the value, not from the atom's location.
    port_map().add(q, {U2B2_PORT_MAP_TYPE_DEVICE_PORT, lab.block, DYGR_BLOCK_PORT_CLOCK_INPUT, ZSYM("CLKB")});
    EXPECT_EQ(as_vector(lchip_get_top_level_oport_re_gids(builder.output(ff))),
              std::vector<unsigned>{lab.lab_clocks[1]});

    // A routing element that is not a hipi site: no port.
    builder.place(ff, lab.lab_clocks[0]);
    EXPECT_TRUE(lchip_get_top_level_iport_re_gids(clock_input(ff)).empty());
}

TEST_F(TopLevelPorts, UnplacedAtomsHaveNoPortsEvenWithPortMapValues) {
    CDB_ATOM_NODE* ff = clocked(CDB_ATOM_KIND::LAB_FF, "ff");
    EXPECT_TRUE(lchip_get_top_level_iport_re_gids(clock_input(ff)).empty());
    builder.place(ff, device.lab_at(0, 0)->block);
    // Shows that the same term does have a port once placed, so the empty results before and after
    // are due to the missing placement.
    ASSERT_EQ(lchip_get_top_level_iport_re_gids(clock_input(ff)).size(), 1u);
    port_map().add(U2B2_LOGICAL_PORT_FACTORY::create(builder.output(ff)),
                   {U2B2_PORT_MAP_TYPE_DEVICE_PORT, device.lab_at(0, 0)->block, DYGR_BLOCK_PORT_CLOCK_INPUT,
                    ZSYM("CLKA")});

    // Setting the location directly bypasses the builder and leaves the map filled, which is the
    // state this check needs; builder.place would have removed the values.
    ff->set_location_index(CDB_ATOM_UNPLACED);  // stale port-map values are not read for an unplaced atom
    EXPECT_TRUE(lchip_get_top_level_iport_re_gids(clock_input(ff)).empty());
    EXPECT_TRUE(lchip_get_top_level_oport_re_gids(builder.output(ff)).empty());

    builder.place(ff, CDB_ATOM_UNPLACED);
    // The count of zero covers the output value added by hand as well as the clock value recorded
    // by the placement.
    EXPECT_EQ(port_map().num_ports(), 0u) << "unplacing through the builder drops the values";
}

TEST_F(TopLevelPorts, ReplacingMovesTheMappingAndANewDeviceStartsEmpty) {
    CDB_ATOM_NODE* ff = clocked(CDB_ATOM_KIND::LAB_FF, "ff");
    builder.place(ff, device.lab_at(0, 0)->block);
    // Placing again without unplacing first must replace the old value. If it were merely added
    // to, the result would hold two clocks and differ from the single one expected.
    builder.place(ff, device.lab_at(3, 1)->block);
    EXPECT_EQ(as_vector(lchip_get_top_level_iport_re_gids(clock_input(ff))),
              std::vector<unsigned>{device.lab_at(3, 1)->lab_clocks[0]});

    // No reset comes before this build, so the empty map is the effect of building a new device
    // alone.
    device = DEVICE_BUILDER(6, 2).columns("LRD").build();
    EXPECT_EQ(port_map().num_ports(), 0u);
}

TEST_F(TopLevelPorts, TermsOfTwoHierarchiesWithEqualAtomIdsAreKeptApart) {
    CDB_ATOM_NETLIST other;
    NETLIST_BUILDER other_builder(other);
    CDB_ATOM_OTERM* other_clk = other_builder.global_clock("clk");
    CDB_ATOM_NODE* a = clocked(CDB_ATOM_KIND::LAB_FF, "ff");
    CDB_ATOM_NODE* b = other_builder.atom(CDB_ATOM_KIND::LAB_FF, "ff");
    other_builder.clock(other_clk, b);
    // Precondition of the test: both netlists were filled in the same sequence, clock first and
    // then the register, so the ids coincide. With different ids the checks below would prove
    // nothing.
    ASSERT_EQ(a->get_id(), b->get_id());
    builder.place(a, device.lab_at(0, 0)->block);
    // If ports were keyed by atom id alone, this placement would disturb the entry of a, and the
    // lookup for a would no longer give just the clock of LAB (0, 0).
    other_builder.place(b, device.lab_at(3, 0)->block);
    EXPECT_EQ(as_vector(lchip_get_top_level_iport_re_gids(clock_input(a))),
              std::vector<unsigned>{device.lab_at(0, 0)->lab_clocks[0]});
    EXPECT_EQ(as_vector(lchip_get_top_level_iport_re_gids(clock_input(b))),
              std::vector<unsigned>{device.lab_at(3, 0)->lab_clocks[0]});
}

TEST_F(TopLevelPorts, NoCurrentDeviceIsAnInternalErrorForAPlacedAtom) {
    CDB_ATOM_NODE* ff = clocked(CDB_ATOM_KIND::LAB_FF, "ff");
    builder.place(ff, device.lab_at(0, 0)->block);
    // The atom keeps its location, so the lookups below cannot take the early way out that
    // unplaced atoms have.
    DMGR_UTILITY::reset();
    EXPECT_THROW(lchip_get_top_level_iport_re_gids(clock_input(ff)), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(lchip_get_top_level_oport_re_gids(builder.output(ff)), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(lchip_get_top_level_iport_re_gids(nullptr), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST(DygrDbcmUtil, IsSharedPerDieAndDevice) {
    // There is no fixture here, so the test clears the global state itself, before and after.
    DMGR_UTILITY::reset();
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(2, 1).build();
    auto a = cut_dev_obtain_dygr_dbcm_util(d.device->get_die_info(), d.device);
    auto b = cut_dev_obtain_dygr_dbcm_util(d.device->get_die_info(), d.device);
    // Both handles are still held, so equal addresses mean one shared object and not memory that
    // was reused.
    EXPECT_EQ(a.get(), b.get());
    // Resolves a value directly, with no atom, placement or port map involved: CLKB of the LAB
    // block is lab_clocks[1].
    EXPECT_EQ(a->get_top_level_dygr_port_gid({U2B2_PORT_MAP_TYPE_DEVICE_PORT, d.lab_at(1, 0)->block,
                                              DYGR_BLOCK_PORT_CLOCK_INPUT, ZSYM("CLKB")}),
              d.lab_at(1, 0)->lab_clocks[1]);
    // A default value names no port and yields the illegal id instead of an error.
    EXPECT_EQ(a->get_top_level_dygr_port_gid({}), DEV_ILLEGAL_GLOBAL_ID);
    DMGR_UTILITY::reset();
    DBCM_BUNDLE_SINGLETON::reset();
}

}  // namespace

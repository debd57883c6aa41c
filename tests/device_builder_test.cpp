// The synthetic device builder: the device graphs it makes agree with its own description.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cdb_re_routing_modifier.h"
#include "cga_interface.h"
#include "clk_block_db.h"
#include "clock_routing_builder.h"
#include "device_builder.h"
#include "dygr_device_graph.h"
#include "msg.h"
#include "netlist_builder.h"
#include "route_graph_edges.h"

namespace {

// A linear search, adequate for the short fanin and fanout lists it is used on. It ignores
// position, so checks on order have to compare vectors.
bool contains(const std::vector<unsigned>& v, unsigned g) { return std::find(v.begin(), v.end(), g) != v.end(); }

// Unlike the hipi fixture this one holds no description. The tests keep their own as a local, and
// the fixture only cleans up after them.
class DeviceBuilderTest : public ::testing::Test {
protected:
    // Needed after each test because the builder installs its device as the current one, and
    // family traits and the storage mode outlive the description.
    void TearDown() override { DMGR_UTILITY::reset(); }
};

// Counts blocks through the place info and compares each LAB with the builder's description, so
// that later tests can use the description in place of queries to the graph.
TEST_F(DeviceBuilderTest, SmallDeviceSitesAndCurrentDevice) {
    // The column string repeats over the width: x = 0 and 4 are L, 1 and 5 are M, 2 and 6 are D, 3
    // and 7 are R. Regions of 4 by 2 divide the 8 by 4 grid into four, and one sector covers it
    // all.
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(8, 4).columns("LMDR").rowclock_regions(4, 2).sectors(8, 4).build();
    ASSERT_EQ(DMGR_UTILITY::get_current_device(), d.device);
    const DYGR_DIE_INFO* die = d.device->get_die_info()->get_dygr_die_info();
    EXPECT_EQ(die->get_place_info(), d.place_info);
    EXPECT_EQ(die->get_route_info(), d.route_info);
    EXPECT_EQ(d.device->get_basic_info().get_family_enum(), DEV_FAMILY_VESKAR);
    EXPECT_EQ(d.place_info->get_width(), 8);
    EXPECT_EQ(d.place_info->get_height(), 4);
    // Columns L M D R repeat: 4 LAB-type columns of which 2 MLAB-capable, 2 DSP, 2 RAM.
    EXPECT_EQ(d.place_info->get_block_gids(DEV_ELEMENT_LAB).size(), 16u);
    EXPECT_EQ(d.place_info->get_block_gids(DEV_ELEMENT_DSP).size(), 8u);
    EXPECT_EQ(d.place_info->get_block_gids(DEV_ELEMENT_RAM).size(), 8u);
    int mlab = 0;
    for (unsigned gid : d.place_info->get_block_gids(DEV_ELEMENT_LAB)) {
        const DYGR_PLACE_BLOCK* block = d.place_info->get_place_block(gid);
        ASSERT_NE(block, nullptr);
        const DEVICE_DESCRIPTION::LAB_SITE* lab = d.lab_at(block->get_x(), block->get_y());
        ASSERT_NE(lab, nullptr);
        EXPECT_EQ(lab->block, gid);
        // Whether a LAB is MLAB-capable is read from the block's physical implementation, since
        // the element kind is DEV_ELEMENT_LAB for both column letters.
        const bool capable = block->get_physical_implementation()->get_phys_impl_enum() == DEV_PHYS_IMPL_MLAB_CAPABLE_LAB;
        EXPECT_EQ(capable, lab->mlab_capable);
        // The bool adds 0 or 1, so the sum must be the two M columns times four rows, which is 8.
        mlab += capable;
    }
    EXPECT_EQ(mlab, 8);
    // Column 2 holds DSP blocks. lab_at answers with a null pointer there, so callers that scan
    // the grid must test the result, while block_at finds the block.
    EXPECT_EQ(d.lab_at(2, 0), nullptr);
    EXPECT_EQ(d.block_at(2, 0)->type, DEV_ELEMENT_DSP);
    // Coordinates outside the grid give an empty list and not an error.
    EXPECT_EQ(d.place_info->get_block_gids_at(-1, 0).size(), 0u);
    EXPECT_EQ(d.rowclock_regions.size(), 4u);
    EXPECT_EQ(d.sectors.size(), 1u);
    // Rowclocks exist per region, 4 regions times the default of 12. Spine taps exist per sector,
    // and the default is 4 for the single sector.
    EXPECT_EQ(d.route_info->gids(DEV_ELEMENT_ROWCLK).size(), 4u * 12u);
    EXPECT_EQ(d.route_info->gids(DEV_ELEMENT_SPINE_TAP).size(), 4u);
}

// Follows the clock network downstream from the spine taps to the LAB ports and checks the rule
// that links a rowclock's number to the port it reaches. Later code can then work out the port
// without a search.
TEST_F(DeviceBuilderTest, ClockNetworkReachesEveryLabPortByTheIndexRule) {
    // Columns 2 and 5 are DSP. The grid has four regions and two sectors, each sector covering two
    // regions, so the link from a region to its sector is really put to use.
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(6, 4).columns("LLD").rowclock_regions(3, 2).sectors(6, 2).build();
    const DYGR_ROUTE_INFO* route = d.route_info;
    for (std::size_t r = 0; r < d.rowclock_regions.size(); ++r) {
        const auto& region = d.rowclock_regions[r];
        ASSERT_EQ(region.routing_gids.size(), 12u);
        // Spine taps of the region's sector drive every rowclock.
        for (unsigned rowclock : region.routing_gids)
            for (unsigned tap : d.sectors[std::size_t(region.sector)].routing_gids)
                EXPECT_TRUE(contains(fanin_gids(route, rowclock), tap));
        for (int k = 0; k < 12; ++k) {
            const unsigned rowclock = region.routing_gids[std::size_t(k)];
            const DYGR_ROUTE_ELEMENT* e = route->get_dygr_route_element(rowclock);
            EXPECT_EQ(e->get_element_enum(), DEV_ELEMENT_ROWCLK);
            EXPECT_EQ(e->get_index(), k);
            // A rowclock is registered at the low corner of its region with its number as the
            // index, so it can be looked up from the region box alone.
            EXPECT_EQ(route->get_gid(DEV_ELEMENT_ROWCLK, region.box.x_lo, region.box.y_lo, 0, k), rowclock);
            // Each LAB of the region is reached at port (11 - k) % 6 through a tap-off and a LAB clock.
            for (int y = region.box.y_lo; y <= region.box.y_hi; ++y)
                for (int x = region.box.x_lo; x <= region.box.x_hi; ++x) {
                    const auto* lab = d.lab_at(x, y);
                    // The region also contains a DSP column, and the port rule applies to LABs
                    // only.
                    if (lab == nullptr) continue;
                    // Rowclock 0 gives port 5, rowclock 5 gives port 0, and rowclock 6 gives port
                    // 5 again. With 12 rowclocks, each of the six ports can therefore be reached
                    // from two of them, k and k + 6.
                    const int port = (11 - k) % 6;
                    // Searches two levels of fanout for the LAB clock with the expected number,
                    // which must in turn drive the buffer of the same number. A path to a
                    // different port does not count.
                    bool reached = false;
                    for (unsigned tapoff : fanout_gids(route, rowclock)) {
                        // Holds on this device because no rowclock is delayed. A delayed one would
                        // also drive its delay stage.
                        EXPECT_EQ(route->get_dygr_route_element(tapoff)->get_element_enum(), DEV_ELEMENT_ROWCLK_TAPOFF);
                        for (unsigned labclk : fanout_gids(route, tapoff))
                            if (labclk == lab->lab_clocks[port] && contains(fanout_gids(route, labclk), lab->rowclk_bufs[port]))
                                reached = true;
                    }
                    EXPECT_TRUE(reached) << "rowclock " << k << " LAB " << x << "," << y;
                    // The port name carries the computed number, so the lookup by name has to lead
                    // to the same buffer as the walk through the graph.
                    const std::string name = "rowclk_buf[" + std::to_string(port) + "]";
                    EXPECT_EQ(route->get_block_icd_port_gid(lab->block, DYGR_BLOCK_PORT_CLOCK_INPUT, name), lab->rowclk_bufs[port]);
                }
        }
    }
    const auto* dsp = d.block_at(2, 0);
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(route->get_block_icd_port_gid(dsp->block, DYGR_BLOCK_PORT_CLOCK_INPUT, "clk"), dsp->clock_port);
    // A DSP block has one clock port, fed from 12 elements, as many as the region has rowclocks. A
    // LAB spreads them over six ports.
    EXPECT_EQ(fanin_gids(route, dsp->clock_port).size(), 12u);
    // The buffer names belong to LABs. On a DSP block the lookup must fail with the illegal id and
    // not fall back to another port.
    EXPECT_EQ(route->get_block_icd_port_gid(dsp->block, DYGR_BLOCK_PORT_CLOCK_INPUT, "rowclk_buf[0]"), DEV_ILLEGAL_GLOBAL_ID);
    const auto* lab = d.lab_at(0, 0);
    // CLKA and CLKB stand for LAB clocks 0 and 1, one level above the rowclk_buf ports. The two
    // groups of names lead to different elements, even though both are clock inputs of the same
    // block.
    EXPECT_EQ(route->get_block_icd_port_gid(lab->block, DYGR_BLOCK_PORT_CLOCK_INPUT, "CLKA"), lab->lab_clocks[0]);
    EXPECT_EQ(route->get_block_icd_port_gid(lab->block, DYGR_BLOCK_PORT_CLOCK_INPUT, "CLKB"), lab->lab_clocks[1]);
    EXPECT_EQ(route->get_block_icd_port_gid(lab->block, DYGR_BLOCK_PORT_CLOCK_TAP, "CLKA"), DEV_ILLEGAL_GLOBAL_ID);
}

// An edge LAB has an extra element between the tap-offs and its LAB clocks. Its neighbour in the
// same row is checked too, to show that the setting affects only the LAB it names.
TEST_F(DeviceBuilderTest, EdgeLabsAreReachedOnlyThroughTheCrossRegionElement) {
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(4, 2).edge_lab(3, 1).build();
    const DYGR_ROUTE_INFO* route = d.route_info;
    const auto* edge = d.lab_at(3, 1);
    const auto* normal = d.lab_at(2, 1);
    ASSERT_TRUE(edge->edge);
    for (int n = 0; n < 6; ++n) {
        // Exactly one fanin means there is no direct tap-off left beside the cross-region element,
        // which a walk could otherwise take by mistake.
        const std::vector<unsigned> edge_in = fanin_gids(route, edge->lab_clocks[n]);
        ASSERT_EQ(edge_in.size(), 1u);
        EXPECT_EQ(route->get_dygr_route_element(edge_in[0])->get_element_enum(), DEV_ELEMENT_CROSS_REGION_CLK);
        for (unsigned g : fanin_gids(route, normal->lab_clocks[n]))
            EXPECT_EQ(route->get_dygr_route_element(g)->get_element_enum(), DEV_ELEMENT_ROWCLK_TAPOFF);
    }
}

// Changes several defaults together. The rowclocks use another element kind, so code that searches
// for DEV_ELEMENT_ROWCLK alone finds nothing on such a device.
TEST_F(DeviceBuilderTest, VariantsRowclockKindHipiSitesAndFamily) {
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(2, 2)
                                     .family(DEV_FAMILY_KW29)
                                     .rowclock_element(DEV_ELEMENT_SCLKMUX)
                                     .rowclocks_per_region(4)
                                     .hipi_sites_per_lab(3)
                                     .build();
    EXPECT_TRUE(d.route_info->gids(DEV_ELEMENT_ROWCLK).empty());
    // The 2 by 2 device has a single region here, so the total equals the number of rowclocks per
    // region.
    EXPECT_EQ(d.route_info->gids(DEV_ELEMENT_SCLKMUX).size(), 4u);
    EXPECT_EQ(d.device->get_family_enum(), DEV_FAMILY_KW29);
    // The two families differ in this trait by default. The trait test further down relies on KW29
    // not having it.
    EXPECT_FALSE(DEV_FAMILY_MANAGER::test_trait_of(DEV_FAMILY_KW29, DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING));
    EXPECT_TRUE(DEV_FAMILY_MANAGER::test_trait_of(DEV_FAMILY_VESKAR, DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING));
    const auto* lab = d.lab_at(1, 1);
    ASSERT_EQ(lab->hipi_sites.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const unsigned site = lab->hipi_sites[i];
        // The gid of a hipi site carries this bit. A placed atom's location index shows the same
        // bit when the atom sits on a site, which the netlist test checks.
        EXPECT_NE(site & DYGR_GID_BIT, 0u);
        EXPECT_EQ(d.route_info->get_dygr_route_element(site)->get_element_enum(), DEV_ELEMENT_HIPI_SITE);
        // site <- hipi clock mux <- 2890 <- LAB clock i % 2
        const std::vector<unsigned> mux = fanin_gids(d.route_info, site);
        ASSERT_EQ(mux.size(), 1u);
        EXPECT_EQ(d.route_info->get_dygr_route_element(mux[0])->get_element_enum(), DEV_ELEMENT_HIPI_CLK_MUX);
        const std::vector<unsigned> buf = fanin_gids(d.route_info, mux[0]);
        ASSERT_EQ(buf.size(), 1u);
        // Clocks alternate by site number: sites 0 and 2 lead back to LAB clock 0, site 1 to LAB
        // clock 1.
        EXPECT_EQ(fanin_gids(d.route_info, buf[0]), std::vector<unsigned>{lab->lab_clocks[i % 2]});
    }
}

// Some mistakes are refused as soon as they are given, others only when the device is built,
// because they depend on several settings together.
TEST_F(DeviceBuilderTest, RefusesIncoherentParameters) {
    // The constructor itself refuses a width of zero, and the next line shows columns() refusing
    // an unknown letter. Neither needs a call to build().
    EXPECT_THROW(DEVICE_BUILDER(0, 4), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(DEVICE_BUILDER(4, 4).columns("LX"), MSG_INTERNAL_ERROR_EXCEPTION);
    // Column 1 is a DSP column under "LD", so there is no LAB to make an edge LAB of. Only build()
    // can tell, once the columns and the edge list are both known.
    EXPECT_THROW(DEVICE_BUILDER(4, 4).columns("LD").edge_lab(1, 0).build(), MSG_INTERNAL_ERROR_EXCEPTION);
    // Box bounds are inclusive, so both regions contain the cell at x = 2, y = 2. The boxes would
    // have to be disjoint to be accepted.
    EXPECT_THROW(DEVICE_BUILDER(4, 4).rowclock_region({0, 0, 2, 2}).rowclock_region({2, 2, 3, 3}).build(),
                 MSG_INTERNAL_ERROR_EXCEPTION);
    // With a width of 4 the last column is 3, so an upper bound of 4 reaches outside the grid.
    EXPECT_THROW(DEVICE_BUILDER(4, 4).sector({0, 0, 4, 3}).build(), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_EQ(DMGR_UTILITY::get_current_device(), nullptr);  // a refused build leaves no device
}

// Works out the size of a big graph by hand and compares totals. Because the totals cover the
// whole graph, an element or edge created twice or left out shows up even if no single lookup
// would notice.
TEST_F(DeviceBuilderTest, LargeDeviceCounts) {
    const DEVICE_DESCRIPTION d =
        DEVICE_BUILDER(300, 200).columns("LLLMLLDLLLRL").rowclock_regions(30, 10).sectors(60, 50).build();
    // The column string has 12 letters and repeats 25 times over a width of 300. Ten of its
    // letters are L or M, which makes 250 LAB columns and 50,000 LABs.
    const std::size_t lab_columns = 25 * 10, labs = lab_columns * 200;
    EXPECT_EQ(d.labs.size(), labs);
    EXPECT_EQ(d.place_info->get_block_gids(DEV_ELEMENT_LAB).size(), labs);
    EXPECT_EQ(d.place_info->get_block_gids(DEV_ELEMENT_DSP).size(), 25u * 200u);
    EXPECT_EQ(d.place_info->get_block_gids(DEV_ELEMENT_RAM).size(), 25u * 200u);
    EXPECT_EQ(d.rowclock_regions.size(), 10u * 20u);
    EXPECT_EQ(d.sectors.size(), 5u * 4u);
    // Rowclocks count per region, 200 times 12. Tap-offs count per column, per row of regions and
    // per rowclock: 300 times 20 times 12 is 72,000.
    const std::size_t rowclocks = 200 * 12, tapoffs = 300 * 20 * 12, spine_taps = 20 * 4, gclks = 4;
    // A LAB has twelve clock elements, six LAB clocks and six buffers. The 50 DSP and RAM columns
    // give one clock port per block, 10,000 in total.
    const std::size_t lab_elements = labs * 12, block_ports = 2 * 25 * 200;
    EXPECT_EQ(d.route_info->gids(DEV_ELEMENT_ROWCLK).size(), rowclocks);
    EXPECT_EQ(d.route_info->gids(DEV_ELEMENT_ROWCLK_TAPOFF).size(), tapoffs);
    // With these numbers the sum is 2,400 + 72,000 + 80 + 4 + 600,000 + 10,000 = 684,484 elements.
    // A new kind of element in the default network needs its own term here.
    EXPECT_EQ(d.route_info->get_num_elements(), rowclocks + tapoffs + spine_taps + gclks + lab_elements + block_ports);
    EXPECT_GT(d.route_info->get_num_elements(), 600000u);
    // gclk->tap, tap->rowclock (4 per rowclock), rowclock->tapoff (2 per tapoff), tapoff->labclk (2 per labclk),
    // labclk->port, tapoff->block port (12 per block)
    const std::size_t edges = spine_taps + rowclocks * 4 + tapoffs * 2 + labs * 6 * 2 + labs * 6 + block_ports * 12;
    // The terms add up to 1,173,680. The LAB clocks account for most of them, with two edges in
    // and one out for each of the 300,000.
    EXPECT_EQ(d.route_info->get_num_edges(), edges);
    // The far corner of the grid, where a mistake in the coordinate arithmetic would show first.
    // Column 299 is the last letter of the pattern, an L.
    const auto* lab = d.lab_at(299, 199);
    ASSERT_NE(lab, nullptr);
    EXPECT_EQ(d.route_info->get_gid(DEV_ELEMENT_LAB_CLK, 299, 199, 0, 5), lab->lab_clocks[5]);
}

}  // namespace

#include "cdb_re_routing.h"
#include "netlist_builder.h"
#include "zhd_partition.h"

namespace {

// Both settings apply to the process and not to one device, which is why the built description can
// be dropped and the settings still be read.
TEST_F(DeviceBuilderTest, FamilyTraitsAndStorageMode) {
    DEVICE_BUILDER(2, 2).family(DEV_FAMILY_KW29).family_trait(DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING).storage_mode(DYGR::UDM).build();
    EXPECT_TRUE(DEV_FAMILY_MANAGER::test_trait_of(DEV_FAMILY_KW29, DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING));
    EXPECT_TRUE(DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::get_is_udm_mode());
    // Reset is called here on purpose to show that it takes back both the trait and the mode. The
    // fixture resets again afterwards, so a second reset must be harmless.
    DMGR_UTILITY::reset();
    EXPECT_FALSE(DEV_FAMILY_MANAGER::test_trait_of(DEV_FAMILY_KW29, DEV_FAMILY_TRAIT_HAS_VESKAR_STYLE_CLOCKING));
    EXPECT_FALSE(DYGR_SINGLETON_MANAGER<DYGR_ROUTE_INFO>::get_is_udm_mode());
}

// Places atoms on a built device, tries the refusals of the netlist builder, and finally hangs the
// netlist into a design with a preserved partition. The parts build on each other and share one
// netlist.
TEST_F(DeviceBuilderTest, NetlistOnADeviceInAFewLines) {
    // Width 4 with "LLD" gives LABs in columns 0, 1 and 3 and DSP blocks in column 2. That makes 6
    // LABs, and 12 flip-flops at two per LAB.
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(4, 2).columns("LLD").hipi_sites_per_lab(1).build();
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_OTERM* clk0 = b.global_clock("clk0");
    CDB_ATOM_OTERM* clk1 = b.global_clock("clk1");
    const std::vector<CDB_ATOM_NODE*> ffs = b.fill_labs(d, 2, {clk0, clk1});
    ASSERT_EQ(ffs.size(), d.labs.size() * 2);
    for (std::size_t i = 0; i < ffs.size(); ++i) {
        // The flip-flops come back grouped by LAB in the order of d.labs, so flip-flops 0 and 1
        // are in LAB 0, and 2 and 3 in LAB 1.
        const DEVICE_DESCRIPTION::LAB_SITE& lab = d.labs[i / 2];
        EXPECT_EQ(ffs[i]->get_location_index(), lab.block);
        const CDB_ATOM_ITERM* clk = ffs[i]->get_input_term_by_type(DB_PORT_CLK);
        EXPECT_TRUE(clk->is_global());
        // The clocks take turns by LAB and not by flip-flop: LAB 0 uses clk0, LAB 1 clk1, LAB 2
        // clk0 again. The flip-flops within a LAB share a clock.
        EXPECT_EQ(clk->get_source(CDB_TRAVERSE_LEAVES), (i / 2) % 2 == 0 ? clk0 : clk1);
    }
    // Each flip-flop hangs on exactly one of the clocks, so the two fanout counts must add up to
    // the number of flip-flops.
    EXPECT_EQ(clk0->get_num_raw_fanouts() + clk1->get_num_raw_fanouts(), ffs.size());
    CDB_ATOM_NODE* hipi = b.atom(CDB_ATOM_KIND::LAB_FF, "hipi");
    hipi->traits().hipi_marked_reg = true;
    // An atom may be placed on a route element as well as on a place block. Here the location is
    // the gid of a hipi site, recognisable by DYGR_GID_BIT.
    b.place(hipi, d.labs[0].hipi_sites[0]);
    EXPECT_NE(hipi->get_location_index() & DYGR_GID_BIT, 0u);
    CDB_ATOM_NODE* dsp = b.atom(CDB_ATOM_KIND::DSP_MAC, "dsp");
    b.place(dsp, d.block_at(2, 1)->block);
    EXPECT_TRUE(dsp->is_dsp());
    EXPECT_EQ(b.atom(CDB_ATOM_KIND::CLOCK_GATE, "gate")->get_output_term_by_type(DB_PORT_GATE_CLK_OUT)->get_port_type(),
              DB_PORT_GATE_CLK_OUT);
    // atom() refuses this kind. A black box has a child netlist and is made with blackbox(), as a
    // later test does.
    EXPECT_THROW(b.atom(CDB_ATOM_KIND::BLACKBOX, "bb"), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(b.clock(clk0, b.atom(CDB_ATOM_KIND::IO, "pin")), MSG_INTERNAL_ERROR_EXCEPTION);

    // The design root is shared by the whole process and the fixture does not reset it. It is
    // emptied here in case an earlier test left something behind, and again at the end.
    ZHD_ROOT::get().reset();
    ZHD_DESIGN& design = ZHD_ROOT::get().create_design("");
    // The top partition gets a plain pointer to the local netlist, so the netlist must outlive the
    // design. The reset at the end of the test removes the design first.
    ZHD_PARTITION* top = design.add_partition("top", nullptr, &netlist);
    auto hidden = std::make_unique<CDB_ATOM_NETLIST>();
    // The atom has to be added while the netlist can still be changed. Once it is handed to the
    // preserved partition, the netlist is no longer modifiable.
    NETLIST_BUILDER(*hidden).atom(CDB_ATOM_KIND::LAB_FF, "hidden_ff");
    ZHD_PARTITION* preserved =
        add_preserved_partition(design, top, "kept", std::move(hidden), std::make_unique<CDB_RE_ROUTING>());
    EXPECT_TRUE(preserved->is_preserved());
    EXPECT_FALSE(preserved->get_netlist()->is_modifiable());
    // The preserved partition can be reached in two ways, directly and through the model in its
    // stored database. Both must give the same netlist object, not a copy.
    EXPECT_EQ(cdb_model_cast<CDB_ATOM_ZDB_MODEL>(preserved->get_stored_db(ZHD_PRESERVED_DB_KIND)->get_model("netlist"))
                  ->get_netlist(),
              preserved->get_netlist());
    EXPECT_FALSE(top->is_preserved());
    ZHD_ROOT::get().reset();
}

// A delayed rowclock drives its delay stage, which drives the rowclock's tap-offs;
// the clock block database marks the rowclock as delayed.
TEST_F(DeviceBuilderTest, DelayedRowclocksHaveAStageAndANodeType) {
    // One region with six rowclocks, of which only number 2 is delayed. The other five serve as
    // the comparison.
    const DEVICE_DESCRIPTION d =
        DEVICE_BUILDER(4, 2).family(DEV_FAMILY_KW29).rowclocks_per_region(6).delayed_rowclocks({2}).build();
    const DEVICE_DESCRIPTION::REGION& region = d.rowclock_regions[0];
    const CLK::BLOCK_DB* db = CLK::obtain_block_db(DMGR_UTILITY::get_current_device());
    ASSERT_NE(db, nullptr);
    for (int k = 0; k < 6; ++k) {
        const unsigned stage = region.delay_stages[k];
        EXPECT_EQ(db->get_node_type(region.routing_gids[k]), k == 2 ? CLK_NODE_TYPE_DELAYED_ROWCLK : CLK_NODE_TYPE_NONE);
        if (k != 2) {
            // The illegal id keeps the list aligned with the rowclock numbers. It must be tested
            // before the stage is looked up as a route element.
            EXPECT_EQ(stage, DEV_ILLEGAL_GLOBAL_ID);
            continue;
        }
        EXPECT_EQ(d.route_info->get_dygr_route_element(stage)->get_element_enum(), DEV_ELEMENT_ROWCLK_DELAY_STAGE);
        EXPECT_TRUE(contains(fanout_gids(d.route_info, region.routing_gids[k]), stage));
        for (int x = 0; x < 4; ++x) {
            // The stage has to reach the tap-off in every column of the region, always the one
            // numbered like the rowclock.
            EXPECT_TRUE(contains(fanout_gids(d.route_info, stage), d.tapoff(0, x, 2)));
            // The stage adds a driver to the tap-off and does not take over from what was there,
            // so two fanins are expected.
            EXPECT_EQ(fanin_gids(d.route_info, d.tapoff(0, x, 2)).size(), 2u);
        }
    }
    // Asking for the database of no device is allowed and gives a null pointer.
    EXPECT_EQ(CLK::obtain_block_db(nullptr), nullptr);
    // Without the option no device has stages.
    const DEVICE_DESCRIPTION plain = DEVICE_BUILDER(4, 2).build();
    EXPECT_TRUE(plain.route_info->gids(DEV_ELEMENT_ROWCLK_DELAY_STAGE).empty());
}

TEST_F(DeviceBuilderTest, RowclockQueryAndEnclosingBlocks) {
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(4, 2).build();
    // The query is true for the rowclock only. The spine tap directly above it and the illegal id
    // both answer false.
    EXPECT_TRUE(d.route_info->is_rowclock_gid(d.rowclock_regions[0].routing_gids[3]));
    EXPECT_FALSE(d.route_info->is_rowclock_gid(d.sectors[0].routing_gids[0]));
    EXPECT_FALSE(d.route_info->is_rowclock_gid(DEV_ILLEGAL_GLOBAL_ID));
    // This build replaces the current device, and from here on only the new description is used.
    // It repeats the query for the other rowclock kind, which must be recognised as well.
    const DEVICE_DESCRIPTION m = DEVICE_BUILDER(4, 2).rowclock_element(DEV_ELEMENT_SCLKMUX).build();
    EXPECT_TRUE(m.route_info->is_rowclock_gid(m.rowclock_regions[0].routing_gids[0]));
    // No block is enclosed by another after a build, and -1 says so. That is why the index is
    // signed and the gid is converted before it is compared.
    for (const DEVICE_DESCRIPTION::LAB_SITE& lab : m.labs) EXPECT_EQ(m.place_info->get_enclosing_block_index(lab.block), -1);
    m.place_info->set_enclosing_block_index(m.labs[1].block, m.labs[0].block);
    EXPECT_EQ(m.place_info->get_enclosing_block_index(m.labs[1].block), int(m.labs[0].block));
}

// The routing a flow leaves before rowclock routing: clock i through GCLK i to
// spine tap i of every sector, each tap ending in a virtual sink.
TEST_F(DeviceBuilderTest, SpineTapRoutingOfTheGlobalClocks) {
    // Sectors of 4 by 2 on a width of 8 give two sectors, so each clock has to branch from its
    // GCLK to two spine taps.
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(8, 2).sectors(4, 2).build();
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    const std::vector<const CDB_ATOM_OTERM*> clocks{b.global_clock("c0"), b.global_clock("c1")};
    CDB_RE_ROUTING routing(d.route_info);
    routing.attach_atom_netlist(&netlist);
    const std::vector<SPINE_TAP_ROUTE> routes = route_clocks_to_spine_taps(routing, d, clocks);
    ASSERT_EQ(routes.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(routing.get_oterm_node(clocks[i]), routes[i].source);
        // Entries are signed because -1 marks a node without a device element. They are converted
        // to unsigned for the comparison with gids.
        EXPECT_EQ(unsigned(routing.get_entry(routes[i].gclk)), d.global_clocks[i]);
        ASSERT_EQ(routes[i].taps.size(), 2u);
        for (std::size_t s = 0; s < 2; ++s) {
            // The clock's number chooses the tap within each sector: clock 1 takes tap 1 in sector
            // 0 and tap 1 in sector 1. Two clocks therefore never meet on a tap.
            EXPECT_EQ(unsigned(routing.get_entry(routes[i].taps[s])), d.sectors[s].routing_gids[i]);
            EXPECT_EQ(routing.get_parent(routes[i].taps[s]), routes[i].gclk);
            // Below the tap there is a placeholder child with the entry -1. It closes the branch
            // where no rowclock has been chosen yet.
            EXPECT_EQ(routing.get_first_child(routes[i].taps[s]), routes[i].virtual_sinks[s]);
            EXPECT_EQ(routing.get_entry(routes[i].virtual_sinks[s]), -1);
        }
    }
    // The helper works inside a named transaction and must have ended it, otherwise the name would
    // not be the last in this list.
    EXPECT_EQ(routing.m_ended_transactions.back().name, "spine_tap_routing");
    EXPECT_EQ(routing.check_invariants(), "");
    // The default device has four spine taps per sector. A fifth clock finds none with its number
    // and is refused, even though this list repeats the same clock.
    const std::vector<const CDB_ATOM_OTERM*> too_many(5, clocks[0]);
    EXPECT_THROW(route_clocks_to_spine_taps(routing, d, too_many), MSG_INTERNAL_ERROR_EXCEPTION);
}

// The netlist stand-ins the router reads: an output term's path and the clock-gate attribute.
TEST_F(DeviceBuilderTest, TermPathsAndTheClockGateAttribute) {
    CDB_ATOM_NETLIST netlist;
    NETLIST_BUILDER b(netlist);
    CDB_ATOM_BLACKBOX* bb = b.blackbox("bb");
    // A second builder works on the black box's inner netlist. The path of the inner term then
    // starts with the box, followed by the atom and the port.
    CDB_ATOM_OTERM* inner = NETLIST_BUILDER(*bb->get_child_netlist()).global_clock("clk");
    EXPECT_EQ(inner->get_string_hpath(), "bb|clk|outclk");
    CDB_ATOM_NODE* gate = b.atom(CDB_ATOM_KIND::CLOCK_GATE, "gate");
    CGA_INTERFACE& cga = *cga_current_interface();
    // A gate with no trait and no stored value reads as OTHER.
    EXPECT_EQ(cga.get_atom_enum_attribute(gate, CGA_ATTRIBUTE_CLOCK_GATE_ENABLE_TYPE), CDB_CLOCK_GATE_ENABLE_OTHER);
    gate->traits().sector_level_clock_gate = true;
    EXPECT_EQ(cga.get_atom_enum_attribute(gate, CGA_ATTRIBUTE_CLOCK_GATE_ENABLE_TYPE), CDB_CLOCK_GATE_ENABLE_SECTOR_LEVEL);
    // A value that is set explicitly takes precedence over the one derived from the trait.
    cga.set_atom_enum_attribute(gate, CGA_ATTRIBUTE_CLOCK_GATE_ENABLE_TYPE, 3);
    EXPECT_EQ(cga.get_atom_enum_attribute(gate, CGA_ATTRIBUTE_CLOCK_GATE_ENABLE_TYPE), 3);
    // Reset drops the stored value, and the read falls back to the trait, hence SECTOR_LEVEL and
    // not OTHER. It also leaves the shared interface without this test's value.
    cga.reset();
    EXPECT_EQ(cga.get_atom_enum_attribute(gate, CGA_ATTRIBUTE_CLOCK_GATE_ENABLE_TYPE), CDB_CLOCK_GATE_ENABLE_SECTOR_LEVEL);
}

TEST_F(DeviceBuilderTest, UnfedRowclocksHaveNoSpineTapAbove) {
    // Rowclocks 2 and 7 are left without drivers in each of the four regions. Such a rowclock
    // cannot be reached from a global clock, yet it still exists and keeps its number.
    const DEVICE_DESCRIPTION d = DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).unfed_rowclocks({2, 7}).build();
    for (const DEVICE_DESCRIPTION::REGION& region : d.rowclock_regions)
        for (int k = 0; k < d.rowclocks_per_region; ++k) {
            const std::vector<unsigned> in = fanin_gids(d.route_info, region.routing_gids[std::size_t(k)]);
            // The other rowclocks must keep the full number of spine taps of their sector, so the
            // option removes edges only where it was asked to.
            EXPECT_EQ(in.size(), k == 2 || k == 7 ? 0u : d.sectors[std::size_t(region.sector)].routing_gids.size())
                << k;
            // Below it the network is the same.
            EXPECT_FALSE(fanout_gids(d.route_info, region.routing_gids[std::size_t(k)]).empty());
        }
}

// Gate sites: per spine tap of a sector, an input port fed by the tap and an output
// port that drives the sector's rowclocks, named on the block by port type; the
// stop query holds where an element drives rowclocks.
TEST_F(DeviceBuilderTest, SectorClockGateSitesPerSpineTap) {
    // Two sectors with three spine taps and two gates per tap make 12 sites. The three counts are
    // all different from the defaults or from each other where it matters, so mixed-up indices
    // show.
    const DEVICE_DESCRIPTION d =
        DEVICE_BUILDER(8, 4).rowclock_regions(4, 2).sectors(4, 4).spine_taps_per_sector(3).sector_clock_gates_per_spine_tap(2).build();
    ASSERT_EQ(d.gate_sites.size(), 2u * 3u * 2u);
    EXPECT_EQ(d.place_info->get_block_gids(DEV_ELEMENT_CLOCK_GATE_SITE).size(), d.gate_sites.size());
    // The arguments are sector, tap and gate. With two gates per tap the valid numbers are 0 and
    // 1, and number 2 gives a null pointer.
    EXPECT_EQ(d.gate_site(1, 2, 2), nullptr);
    std::set<unsigned> blocks;
    for (int s = 0; s < 2; ++s)
        for (int j = 0; j < 3; ++j)
            for (int g = 0; g < 2; ++g) {
                SCOPED_TRACE("sector " + std::to_string(s) + " tap " + std::to_string(j) + " gate " + std::to_string(g));
                const DEVICE_DESCRIPTION::GATE_SITE* site = d.gate_site(s, j, g);
                ASSERT_NE(site, nullptr);
                // The sites of a sector share one grid position, its low corner, so coordinates
                // cannot tell them apart. Collecting the gids shows that each site is a block of
                // its own.
                blocks.insert(site->block);
                const DYGR_PLACE_BLOCK* block = d.place_info->get_place_block(site->block);
                EXPECT_EQ(block->get_x(), d.sectors[s].box.x_lo);
                EXPECT_EQ(block->get_y(), d.sectors[s].box.y_lo);
                const DYGR_BLK_PHYSICAL_IMPLEMENTATION* impl = block->get_physical_implementation();
                const DYGR_BLK_PORT_INFO* in = impl->get_port_info_by_enum(DB_PORT_GATE_CLK_IN);
                const DYGR_BLK_PORT_INFO* out = impl->get_port_info_by_enum(DB_PORT_GATE_CLK_OUT);
                ASSERT_TRUE(in && out);
                // A port type the block does not have gives a null pointer, so callers have to
                // test the result before reading its gids.
                EXPECT_EQ(impl->get_port_info_by_enum(DB_PORT_CLK), nullptr);
                EXPECT_EQ(std::vector<unsigned>(in->begin_valid_gids(), in->end_valid_gids()),
                          std::vector<unsigned>{site->input_port});
                EXPECT_EQ(std::vector<unsigned>(out->begin_valid_gids(), out->end_valid_gids()),
                          std::vector<unsigned>{site->output_port});
                // The input port is fed by the site's own tap and by nothing else, so gates on
                // different taps never share a clock.
                EXPECT_EQ(fanin_gids(d.route_info, site->input_port),
                          std::vector<unsigned>{d.sectors[s].routing_gids[std::size_t(j)]});
                // The graph has no edge from the input port to the output port. A downstream walk
                // from the spine tap therefore ends at the gate and does not pass through it.
                EXPECT_TRUE(fanout_gids(d.route_info, site->input_port).empty());
                std::vector<unsigned> rowclocks;
                // Collected by region and then by rowclock number. The comparison is between
                // vectors, so the output port has to drive the rowclocks in this same order.
                for (const DEVICE_DESCRIPTION::REGION& r : d.rowclock_regions)
                    if (r.sector == s) rowclocks.insert(rowclocks.end(), r.routing_gids.begin(), r.routing_gids.end());
                EXPECT_EQ(fanout_gids(d.route_info, site->output_port), rowclocks);
                EXPECT_TRUE(d.route_info->drives_rowclocks(site->output_port));
                EXPECT_FALSE(d.route_info->drives_rowclocks(site->input_port));
            }
    EXPECT_EQ(blocks.size(), d.gate_sites.size());
    // Other blocks keep the shared implementation, without ports.
    const DYGR_PLACE_BLOCK* lab = d.place_info->get_place_block(d.lab_at(0, 0)->block);
    // The gate ports must not appear on a LAB, which would happen if they had been added to the
    // implementation the other blocks share.
    EXPECT_EQ(lab->get_physical_implementation()->get_port_info_by_enum(DB_PORT_GATE_CLK_IN), nullptr);
    // The query looks at what an element drives, not at what it is: a spine tap qualifies, while a
    // rowclock, which drives tap-offs, does not.
    EXPECT_TRUE(d.route_info->drives_rowclocks(d.sectors[0].routing_gids[0]));
    EXPECT_FALSE(d.route_info->drives_rowclocks(d.rowclock_regions[0].routing_gids[0]));
    EXPECT_FALSE(d.route_info->drives_rowclocks(DEV_ILLEGAL_GLOBAL_ID));
    EXPECT_TRUE(DEVICE_BUILDER(4, 2).build().gate_sites.empty());
    // Three gates per tap are refused by the setter at once, without a build. Two, as used above,
    // are accepted.
    EXPECT_THROW(DEVICE_BUILDER(4, 2).sector_clock_gates_per_spine_tap(3), MSG_INTERNAL_ERROR_EXCEPTION);
}

}  // namespace

// The device builder's hipi clock network: every element the hipi manager walks to
// is where its walks expect it, and without the options the device is the old one.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "clk_block_db.h"
#include "cut_dev_hipi_util.h"
#include "device_builder.h"
#include "dygr_device_graph.h"
#include "hipi_util.h"
#include "lblk_lab.h"
#include "lchip_clock_region_util.h"
#include "msg.h"
#include "route_graph_edges.h"

namespace {

using HIPI_MUX = DEVICE_BUILDER::HIPI_MUX;
using HIPI_SITE = DEVICE_BUILDER::HIPI_SITE;

// Each test assigns a freshly built device to the shared description, and the helpers read that
// description at call time, so they answer for whichever device was built last. A gid saved before
// a rebuild belongs to the earlier device and must not be handed to a helper afterwards.
class DeviceBuilderHipiTest : public ::testing::Test {
protected:
    // A build changes process-wide state: the current device, the storage mode and the family
    // traits. Resetting here keeps one test's UDM mode or added trait from leaking into the next.
    void TearDown() override { DMGR_UTILITY::reset(); }
    DEV_ELEMENT_ENUM element(unsigned gid) const { return at(gid).get_element_enum(); }
    // The lookup result is dereferenced unchecked, so the gid must name an existing route element.
    // Checks that may meet DEV_ILLEGAL_GLOBAL_ID compare the gid itself and stay away from this
    // helper.
    const DYGR_ROUTE_ELEMENT& at(unsigned gid) const { return *d.route_info->get_dygr_route_element(gid); }
    // Fanin order is part of what these tests check, since the walks follow the first fanin. On an
    // element without fanins at(0) throws std::out_of_range, which gtest reports as a failure of
    // the test.
    unsigned first_fanin(unsigned gid) const { return fanin_gids(d.route_info, gid).at(0); }
    // Drops order and duplicates, for the checks where only membership or the number of distinct
    // drivers matters. Checks on order use the plain vector from fanin_gids.
    std::set<unsigned> fanin_set(unsigned gid) const {
        const std::vector<unsigned> in = fanin_gids(d.route_info, gid);
        return {in.begin(), in.end()};
    }
    // The tap-offs of a LAB's column in its rowclock region.
    std::set<unsigned> column_tapoffs(const DEVICE_DESCRIPTION::LAB_SITE& lab) const {
        // The result depends on the LAB's column and region only, so two LABs one above the other
        // in the same region get the same set. Being a std::set it is sorted, which std::includes
        // relies on later.
        std::set<unsigned> tapoffs;
        const int region = d.rowclock_region_at(lab.x, lab.y);
        for (int t = 0; t < d.rowclocks_per_region; ++t) tapoffs.insert(d.tapoff(region, lab.x, t));
        return tapoffs;
    }
    // Empty until a test builds a device. Loops over modes, families or options overwrite it on
    // each pass.
    DEVICE_DESCRIPTION d;
};

// The baseline for the optional features. With columns "LD" on a width of 4, LABs stand at x = 0
// and 2 and DSP blocks at x = 1 and 3, which the port lookups further down depend on.
TEST_F(DeviceBuilderHipiTest, WithoutTheOptionsSitesStayAsTheyWere) {
    d = DEVICE_BUILDER(4, 2).columns("LD").hipi_sites_per_lab(3).build();
    // Three elements that only appear on request: sublocation blocks, P-muxes and rowclock delay
    // stages. Finding one here would mean that an option had become a default.
    EXPECT_TRUE(d.place_info->get_block_gids(DEV_ELEMENT_LAB_SUBLOCATION).empty());
    EXPECT_TRUE(d.route_info->gids(DEV_ELEMENT_PMUX).empty());
    EXPECT_TRUE(d.route_info->gids(DEV_ELEMENT_ROWCLK_DELAY_STAGE).empty());
    for (const DEVICE_DESCRIPTION::LAB_SITE& lab : d.labs)
        for (std::size_t i = 0; i < lab.hipi_sites.size(); ++i) {
            const unsigned site = lab.hipi_sites[i];
            // Without a layout or sublocation blocks, the sites of a LAB share z = 0 and are told
            // apart by their index alone. They also belong to the LAB's own place block, not to a
            // block of their own.
            EXPECT_EQ(at(site).get_z(), 0);
            EXPECT_EQ(at(site).get_index(), int(i));
            EXPECT_EQ(d.place_info->get_route_element_block(site), d.place_info->get_place_block(lab.block));
            EXPECT_TRUE(fanout_gids(d.route_info, site).empty());
            // The utility must find exactly one mux per site, the one the builder recorded under
            // the same position i. The two lists in the description run in parallel.
            EXPECT_EQ(HIPI::UTIL(d.device).get_hipi_clk_muxes(site), std::vector<unsigned>{lab.hipi_muxes[i]});
            // Being a hipi site does not make an element a hipi node. That is a separate mark, set
            // explicitly at the end of this test.
            EXPECT_FALSE(d.route_info->is_hipi_node(site));
        }
    // The LAB library's default: one hipi-register sublocation per half-ALE slot.
    for (const auto& [z, s] : LAB::INFO(d.device).get_lab_sublocation_info()) {
        // With one sublocation per slot, z counts half-ALEs directly: z = 5 is half 1 of ALE 2.
        // Once a longer pattern is set these formulas no longer hold, as the sublocation test
        // below shows.
        EXPECT_EQ(s.kind, LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER);
        EXPECT_EQ(s.half_index, z % 2);
        EXPECT_EQ(s.ale_index, z / 2);
    }
    // "CLKA" and "CLKB" of the LAB block type resolve to LAB clocks 0 and 1 at any LAB.
    for (int n = 0; n < 2; ++n) {
        const char* name = n == 0 ? "CLKA" : "CLKB";
        const int index = d.route_info->get_block_type_port_index(DEV_ELEMENT_LAB, DYGR_BLOCK_PORT_CLOCK_INPUT, name);
        EXPECT_EQ(index, n);
        // A port index found by block type is not tied to a place. It becomes an element only
        // together with coordinates, here the LAB at x = 2, y = 1.
        EXPECT_EQ(d.route_info->get_port_element_gid(DEV_ELEMENT_LAB_CLK, 2, 1, index), d.lab_at(2, 1)->lab_clocks[n]);
    }
    // The same name under another port kind, or on another block type, must not resolve. The index
    // lookup signals this with -1, whereas the gid lookups answer DEV_ILLEGAL_GLOBAL_ID.
    EXPECT_EQ(d.route_info->get_block_type_port_index(DEV_ELEMENT_LAB, DYGR_BLOCK_PORT_CLOCK_TAP, "CLKA"), -1);
    EXPECT_EQ(d.route_info->get_block_type_port_index(DEV_ELEMENT_DSP, DYGR_BLOCK_PORT_CLOCK_INPUT, "CLKA"), -1);
    EXPECT_EQ(d.route_info->get_port_element_gid(DEV_ELEMENT_LAB_CLK, 1, 0, 0), DEV_ILLEGAL_GLOBAL_ID);  // a DSP column

    // The mark is set through the device's own route info and read back through the description's
    // pointer, so the check below passes only if both lead to the same graph.
    DYGR_ROUTE_INFO& route = *d.device->get_die_info()->get_dygr_die_info()->get_route_info();
    route.mark_hipi_node(d.labs[0].hipi_sites[1]);
    EXPECT_TRUE(d.route_info->is_hipi_node(d.labs[0].hipi_sites[1]));
    // The query has to accept the illegal id and answer false, so a caller may pass on a failed
    // lookup without testing it first.
    EXPECT_FALSE(d.route_info->is_hipi_node(DEV_ILLEGAL_GLOBAL_ID));
}

// Builds one LAB layout that mixes ten sites of different mux kinds, then walks upstream from each
// site's mux and compares the path with the layout entry. The whole check runs once per storage
// mode, as the graph must read the same in both.
TEST_F(DeviceBuilderHipiTest, HipiMuxesOfEveryKind) {
    // The position in this list matters as well as the content: LAB-clock kinds take LAB clock i %
    // 2, so site 0 uses clock 0 and site 1 uses clock 1. Of the two chain sites, one has 3 links
    // and a selector 2 wide, the other 8 links and a selector 3 wide. The last site has two
    // selection fanins, one through 3 delay elements to tap-off 1 and one through a single bypass
    // to tap-off 4.
    const std::vector<HIPI_SITE> layout = {
        {HIPI_MUX::LAB_CLOCK_FED, 0},    {HIPI_MUX::LAB_CLOCK, 1},  {HIPI_MUX::PMUX_PAIR, 2},
        {HIPI_MUX::PMUX_PAIR_0, 0},      {HIPI_MUX::PMUX_PAIR_1, 1}, {HIPI_MUX::PMUX, 2},
        {HIPI_MUX::CHAIN, 0, DEV_ELEMENT_NONE, 3, 2}, {HIPI_MUX::CHAIN, 1, DEV_ELEMENT_NONE, 8, 3},
        {HIPI_MUX::PMUX_PAIR, 2},
        {HIPI_MUX::DELAY_FANINS, 1, DEV_ELEMENT_NONE, 0, 2,
         {{DEVICE_BUILDER::FANIN_PATH::DELAY_CHAIN, 3, 1}, {DEVICE_BUILDER::FANIN_PATH::BYPASS, 1, 4}}},
    };
    for (DYGR::MODE mode : {DYGR::NORMAL, DYGR::UDM}) {
        SCOPED_TRACE(mode == DYGR::NORMAL ? "mode 0" : "mode 1");
        // Regions of 4 by 2 on an 8 by 4 grid give four regions, so a mux wired to the rowclocks
        // of a neighbouring region would be noticed. The site count is taken from the layout, so
        // each entry is used once per LAB.
        d = DEVICE_BUILDER(8, 4)
                .rowclock_regions(4, 2)
                .rowclocks_per_region(6)
                .hipi_sites_per_lab(int(layout.size()))
                .hipi_site_layout(layout)
                .storage_mode(mode)
                .build();
        // Constructed after the build and inside the loop because it works on one given device. A
        // utility kept from the first mode would refer to the device that has since been replaced.
        const HIPI::UTIL util(d.device);
        for (const DEVICE_DESCRIPTION::LAB_SITE& lab : d.labs) {
            const std::set<unsigned> tapoffs = column_tapoffs(lab);
            // Checks two things at once: the element has n distinct fanins, and each of them is a
            // tap-off of this LAB's column and region. Counting distinct gids catches a selector
            // that was given the same tap-off twice.
            auto fed_by_tapoffs = [&](unsigned gid, std::size_t n) {
                const std::set<unsigned> in = fanin_set(gid);
                EXPECT_EQ(in.size(), n);
                EXPECT_TRUE(std::includes(tapoffs.begin(), tapoffs.end(), in.begin(), in.end()));
            };
            // An assertion and not an expectation, because the loop below indexes hipi_sites by
            // layout position and would run past the end of a shorter list.
            ASSERT_EQ(lab.hipi_sites.size(), layout.size());
            for (std::size_t i = 0; i < layout.size(); ++i) {
                SCOPED_TRACE("site " + std::to_string(i));
                const unsigned site = lab.hipi_sites[i], mux = lab.hipi_muxes[i];
                EXPECT_EQ(util.get_hipi_clk_muxes(site), std::vector<unsigned>{mux});
                EXPECT_EQ(util.get_lab_hipi_type(site), layout[i].lab_hipi_type);
                EXPECT_EQ(at(site).get_z(), int(i));  // the i-th hipi-register sublocation
                // Every hipi mux is driven by a rowclock of the LAB's region.
                const unsigned rowclock = lchip_find_rowclock_re_gid_driving_mux(d.route_info, mux);
                const int region = d.rowclock_region_at(lab.x, lab.y);
                const auto& rowclocks = d.rowclock_regions[std::size_t(region)].routing_gids;
                // Membership in the list of the LAB's own region is tested, so a rowclock with the
                // right index from another region fails.
                EXPECT_NE(std::find(rowclocks.begin(), rowclocks.end(), rowclock), rowclocks.end());
                // From here on each mux kind has its own upstream shape. The cases start at the
                // mux and step through first fanins, so they also fix the order in which the
                // builder connects fanins.
                switch (layout[i].mux) {
                    // There is one element between the mux and the LAB clock: mux, then
                    // LAB_CLK_TO_HIPI_MUX, then LAB clock i % 2.
                    case HIPI_MUX::LAB_CLOCK_FED:
                        EXPECT_EQ(element(mux), DEV_ELEMENT_HIPI_CLK_MUX);
                        EXPECT_EQ(element(first_fanin(mux)), DEV_ELEMENT_LAB_CLK_TO_HIPI_MUX);
                        EXPECT_EQ(first_fanin(first_fanin(mux)), lab.lab_clocks[i % 2]);
                        break;
                    // No separate mux element exists for this kind. The LAB clock itself is what
                    // the site's fanin leads to, so the mux gid and the LAB clock gid are equal.
                    case HIPI_MUX::LAB_CLOCK:
                        EXPECT_EQ(mux, lab.lab_clocks[i % 2]);
                        break;
                    // The layout has this kind at sites 2 and 8, and both must report the same
                    // gid: the pair mux exists once per LAB and is shared by its sites.
                    case HIPI_MUX::PMUX_PAIR:
                        EXPECT_EQ(mux, lab.pmux_pair_mux);
                        EXPECT_EQ(element(mux), DEV_ELEMENT_HIPI_CLK_MUX);
                        EXPECT_EQ(fanin_gids(d.route_info, mux),
                                  (std::vector<unsigned>{lab.pmux_pair[0], lab.pmux_pair[1]}));
                        for (unsigned p : lab.pmux_pair) {
                            EXPECT_EQ(element(p), DEV_ELEMENT_PMUX);
                            // The P-muxes of a pair may also drive the single-input muxes of the
                            // next two kinds. A walk that takes the first fanout has to land on
                            // the pair mux whatever else is connected.
                            EXPECT_EQ(fanout_gids(d.route_info, p).at(0), mux);  // the pair's 1930 comes first
                            fed_by_tapoffs(p, 2);
                        }
                        break;
                    // These two have the same element kind as the mux of an unpaired P-mux and
                    // differ only in their fanins. PMUX_PAIR_0 takes the first P-mux of the pair
                    // and PMUX_PAIR_1 the second, with one fanin each.
                    case HIPI_MUX::PMUX_PAIR_0:
                    case HIPI_MUX::PMUX_PAIR_1:
                        EXPECT_EQ(element(mux), DEV_ELEMENT_HIPI_CLK_MUX_PAIR);
                        EXPECT_EQ(fanin_gids(d.route_info, mux),
                                  std::vector<unsigned>{lab.pmux_pair[layout[i].mux == HIPI_MUX::PMUX_PAIR_0 ? 0 : 1]});
                        break;
                    case HIPI_MUX::PMUX:
                        EXPECT_EQ(mux, lab.pmux_mux);
                        EXPECT_EQ(element(mux), DEV_ELEMENT_HIPI_CLK_MUX_PAIR);
                        EXPECT_EQ(fanin_gids(d.route_info, mux), (std::vector<unsigned>{lab.pmuxes[0], lab.pmuxes[1]}));
                        // These P-muxes are separate from the pair above. Their complete fanout
                        // list is compared, since one extra HIPI_CLK_MUX among the fanouts would
                        // make them look like a pair.
                        for (unsigned p : lab.pmuxes) {
                            EXPECT_EQ(fanout_gids(d.route_info, p), std::vector<unsigned>{mux});  // no 1930: no pair
                            fed_by_tapoffs(p, 2);
                        }
                        break;
                    case HIPI_MUX::CHAIN: {
                        EXPECT_EQ(element(mux), DEV_ELEMENT_HIPI_CLK_MUX);
                        // chain_length single-fanin elements, then the 266 one step further.
                        unsigned g = mux;
                        // For the site with 3 links this steps through three HIPI_CHAIN elements
                        // and leaves g on the last. The next step must then reach
                        // GLOBAL_LOCAL_SEL, so a chain one link too long or too short fails.
                        for (int k = 0; k < layout[i].chain_length; ++k) {
                            // A chain link with two fanins would make the walk ambiguous, and one
                            // with none would make first_fanin throw. The assertion ends the test
                            // before either can happen.
                            ASSERT_EQ(fanin_gids(d.route_info, g).size(), 1u);
                            g = first_fanin(g);
                            EXPECT_EQ(element(g), DEV_ELEMENT_HIPI_CHAIN);
                        }
                        ASSERT_EQ(fanin_gids(d.route_info, g).size(), 1u);
                        g = first_fanin(g);
                        EXPECT_EQ(element(g), DEV_ELEMENT_GLOBAL_LOCAL_SEL);
                        // The selector is where the path widens again. Its fanin count is the
                        // chain width, and all its fanins are tap-offs of the LAB's own column.
                        fed_by_tapoffs(g, std::size_t(layout[i].chain_width));
                        break;
                    }
                    // These kinds are checked in a test of their own near the end of the file.
                    // Failing here keeps somebody from adding them to this layout and having them
                    // pass without a check.
                    case HIPI_MUX::LAB_CLOCK_FED_AND_PMUX:
                    case HIPI_MUX::SHARED_PMUX:
                        ADD_FAILURE() << "not in this layout";
                        break;
                    case HIPI_MUX::DELAY_FANINS: {
                        EXPECT_EQ(element(mux), DEV_ELEMENT_HIPI_CLK_MUX);
                        const std::vector<unsigned> fanins = fanin_gids(d.route_info, mux);
                        // The loop below reads exactly two entries, from fanins and from
                        // sel_fanins alike, so this layout entry needs two paths.
                        ASSERT_EQ(fanins.size(), 2u);
                        const int region = d.rowclock_region_at(lab.x, lab.y);
                        for (int k = 0; k < 2; ++k) {
                            // Fanin k of the mux corresponds to path k of the layout entry.
                            // Swapping the two in the builder would fail, as they differ in
                            // length, link kind and tap-off.
                            const DEVICE_BUILDER::SEL_FANIN& path = layout[i].sel_fanins[k];
                            unsigned g = fanins[std::size_t(k)];
                            EXPECT_EQ(element(g), DEV_ELEMENT_HIPI_SEL_FANIN);
                            // A direct path has no links whatever its length field says. For the
                            // other kinds the length counts the elements between the selection
                            // fanin and the end of the path.
                            const int links = path.path == DEVICE_BUILDER::FANIN_PATH::DIRECT ? 0 : path.length;
                            for (int j = 0; j < links; ++j) {
                                ASSERT_EQ(fanin_gids(d.route_info, g).size(), 1u);
                                g = first_fanin(g);
                                // Within a path the links are of one kind: a bypass path is made
                                // of bypass elements only, the other paths of delay elements.
                                EXPECT_EQ(element(g), path.path == DEVICE_BUILDER::FANIN_PATH::BYPASS
                                                          ? DEV_ELEMENT_DELAY_CHAIN_BYPASS
                                                          : DEV_ELEMENT_DELAY_CHAIN);
                            }
                            // After the loop g is the last link, or the selection fanin itself on
                            // a direct path. It ends in exactly one tap-off, or in nothing for
                            // NO_TAPOFF.
                            if (path.path == DEVICE_BUILDER::FANIN_PATH::NO_TAPOFF)
                                EXPECT_TRUE(fanin_gids(d.route_info, g).empty());
                            else
                                EXPECT_EQ(fanin_gids(d.route_info, g),
                                          std::vector<unsigned>{d.tapoff(region, lab.x, path.tapoff)});
                        }
                        break;
                    }
                }
            }
        }
    }
}

// With a sublocation pattern and sublocation blocks the sites move from the LAB block to blocks of
// their own. The test follows the z numbering through the library's table, the place blocks and
// the route elements, which have to agree.
TEST_F(DeviceBuilderHipiTest, SublocationsSiteTypesAndPlaceBlocks) {
    // The pattern is repeated for each half-ALE slot, so a slot takes three consecutive z values
    // and its hipi register is the last of them.
    const std::vector<int> pattern = {LAB::LAB_SUBLOCATION_KIND_COMBINATIONAL, LAB::LAB_SUBLOCATION_KIND_REGISTER,
                                      LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER};
    // Four sites share a layout of two entries, which is therefore used twice: sites 0 and 2 get
    // the first entry, sites 1 and 3 the second.
    d = DEVICE_BUILDER(2, 1)
            .hipi_sites_per_lab(4)
            .hipi_site_layout({{HIPI_MUX::LAB_CLOCK_FED, 2}, {HIPI_MUX::LAB_CLOCK_FED, 0}})
            .lab_sublocation_pattern(pattern)
            .lab_sublocation_blocks()
            .build();
    const auto sublocations = LAB::INFO(d.device).get_lab_sublocation_info();
    // The number of slots comes from the LAB library and not from a literal, so the test keeps up
    // with the library's LAB size. It also serves as the limit on sites at the end of the test.
    const int slots = LUTIL_DEVICE::get_num_bles_per_lab() / LUTIL_DEVICE::get_num_bles_per_half_ale();
    ASSERT_EQ(sublocations.size(), std::size_t(3 * slots));
    // Traced for z = 10: 10 % 3 = 1 gives a register, 10 / 3 = 3 is an odd slot and so half 1, and
    // 10 / 6 = 1 is the ALE.
    for (const auto& [z, s] : sublocations) {
        EXPECT_EQ(s.kind, pattern[std::size_t(z % 3)]) << z;
        EXPECT_EQ(s.half_index, (z / 3) % 2) << z;
        EXPECT_EQ(s.ale_index, z / 6) << z;
    }
    for (const DEVICE_DESCRIPTION::LAB_SITE& lab : d.labs) {
        // The blocks are stored by z, one per entry of the library's table. That lets the loop
        // below use the position in the vector as the expected z.
        ASSERT_EQ(lab.sublocation_blocks.size(), sublocations.size());
        for (std::size_t z = 0; z < lab.sublocation_blocks.size(); ++z) {
            const DYGR_PLACE_BLOCK* block = d.place_info->get_place_block(lab.sublocation_blocks[z]);
            EXPECT_EQ(block->get_element_enum(), DEV_ELEMENT_LAB_SUBLOCATION);
            EXPECT_EQ(block->get_x(), lab.x);
            EXPECT_EQ(block->get_z(), int(z));
        }
        for (std::size_t i = 0; i < lab.hipi_sites.size(); ++i) {
            const unsigned site = lab.hipi_sites[i];
            // Site 0 is at z = 2, site 1 at z = 5 and site 3 at z = 11.
            const int z = 3 * int(i) + 2;  // the hipi-register sublocation of slot i
            EXPECT_EQ(at(site).get_z(), z);
            // With a layout the element's index carries the entry's LAB hipi type, not the site
            // number: sites 0 and 2 answer 2, sites 1 and 3 answer 0. Here z tells the sites
            // apart.
            EXPECT_EQ(at(site).get_index(), i % 2 == 0 ? 2 : 0);
            // The route element now belongs to the sublocation block at the same z. In the
            // baseline test the answer was the LAB block.
            EXPECT_EQ(d.place_info->get_route_element_block(site)->get_z(), z);
            EXPECT_EQ(sublocations.at(z).kind, LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER);
        }
    }
    // More sites than hipi-register sublocations is refused.
    EXPECT_THROW(DEVICE_BUILDER(2, 1).hipi_sites_per_lab(slots + 1).lab_sublocation_blocks().build(),
                 MSG_INTERNAL_ERROR_EXCEPTION);
}

// A layout entry may name the element that its site drives first. Apart from that the sites are
// identical, so a difference in their fanouts can only come from this field.
TEST_F(DeviceBuilderHipiTest, FirstFanoutsOfSites) {
    // The list is used twice, to make the layout and to check it, so site i must drive an element
    // of kind fanouts[i]. The closing DEV_ELEMENT_NONE stands for a site that drives nothing.
    const DEV_ELEMENT_ENUM fanouts[] = {DEV_ELEMENT_LAB_CLK, DEV_ELEMENT_LOCAL_OUTPUT_A, DEV_ELEMENT_LOCAL_OUTPUT_B,
                                        DEV_ELEMENT_HIPI_OUTPUT, DEV_ELEMENT_NONE};
    std::vector<HIPI_SITE> layout;
    for (DEV_ELEMENT_ENUM e : fanouts) layout.push_back({HIPI_MUX::LAB_CLOCK_FED, 0, e});
    d = DEVICE_BUILDER(4, 2).rowclock_regions(2, 1).hipi_sites_per_lab(5).hipi_site_layout(layout).build();
    const DEVICE_DESCRIPTION::LAB_SITE& lab = *d.lab_at(3, 1);
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const std::vector<unsigned> out = fanout_gids(d.route_info, lab.hipi_sites[i]);
        // Has to be handled before the assertion below, which demands one fanout, and before
        // out[0] is read.
        if (fanouts[i] == DEV_ELEMENT_NONE) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << i;
        EXPECT_EQ(element(out[0]), fanouts[i]);
        // The driven element has to lie in the site's own LAB, otherwise a fanout connected to the
        // same element kind elsewhere would pass.
        EXPECT_EQ(at(out[0]).get_x(), lab.x);
        EXPECT_EQ(at(out[0]).get_y(), lab.y);
        // The site drives LAB clock 2, which lies outside the two clocks, 0 and 1, that
        // LAB-clock-fed muxes draw on.
        if (fanouts[i] == DEV_ELEMENT_LAB_CLK) {
            EXPECT_EQ(out[0], lab.lab_clocks[2]);
        }
    }
}

// Builds the device with and without sharing, and includes one edge LAB, because its clocks have
// an extra element in between that the option must respect as well.
TEST_F(DeviceBuilderHipiTest, LabClocksZeroAndOneCanShareTheirFanins) {
    for (bool share : {false, true}) {
        d = DEVICE_BUILDER(4, 2).edge_lab(0, 0).lab_clocks_share_fanins(share).build();
        for (const DEVICE_DESCRIPTION::LAB_SITE& lab : d.labs) {
            // An edge LAB's clocks are fed through their 279 elements.
            auto feeders = [&](int n) {
                // For an edge LAB the direct fanin is a single element per clock. Comparing the
                // direct fanins there would always show a difference, so the lambda looks one
                // level further up.
                const unsigned clock = lab.lab_clocks[n];
                return lab.edge ? fanin_set(first_fanin(clock)) : fanin_set(clock);
            };
            // Unshared, the clocks have two feeders each and the sets differ. Shared, both clocks
            // have the same four, as many as the two separate pairs add up to.
            EXPECT_EQ(feeders(0) == feeders(1), share) << lab.x << "," << lab.y;
            EXPECT_EQ(feeders(0).size(), share ? 4u : 2u);
            // LAB clock 2 stands for the clocks the option leaves alone: it keeps two feeders in
            // both passes.
            EXPECT_EQ(feeders(2).size(), 2u);
        }
    }
}

// Covers delay elements placed below the rowclock: the rowclock drives a stage, the stage drives
// three delay elements of different kinds, and each of those drives the rowclock's tap-offs. The
// block database must give each of these nodes its own type.
TEST_F(DeviceBuilderHipiTest, DelayKindsUnderTheDelayStages) {
    d = DEVICE_BUILDER(4, 2).rowclock_regions(2, 2).delayed_rowclocks({1, 8}).rowclock_delay_kinds().build();
    const CLK::BLOCK_DB* db = CLK::obtain_block_db(d.device);
    // The database must be the device's own object and not a copy.
    ASSERT_EQ(db, &d.device->get_clock_block_db());
    // This array and the one after it are parallel: position k pairs an element kind with the node
    // type the database must report for it. New kinds have to be added to both in the same place.
    const DEV_ELEMENT_ENUM kinds[] = {DEV_ELEMENT_ROWCLK_DELAY_1, DEV_ELEMENT_ROWCLK_DELAY_2,
                                      DEV_ELEMENT_ROWCLK_DELAY_3};
    const int types[] = {CLK_NODE_TYPE_DELAY_1, CLK_NODE_TYPE_DELAY_2, CLK_NODE_TYPE_DELAY_3};
    for (const DEVICE_DESCRIPTION::REGION& region : d.rowclock_regions)
        for (int k = 0; k < d.rowclocks_per_region; ++k) {
            SCOPED_TRACE("rowclock " + std::to_string(k));
            const unsigned rowclock = region.routing_gids[std::size_t(k)];
            // delay_stages runs parallel to routing_gids, with one entry per rowclock. Rowclocks
            // without a stage hold DEV_ILLEGAL_GLOBAL_ID, so the position remains the rowclock
            // number.
            const unsigned stage = region.delay_stages[std::size_t(k)];
            // Only rowclocks 1 and 8 were requested. The others must have neither a stage nor a
            // node type, which shows that the option does not spill over.
            if (k != 1 && k != 8) {
                EXPECT_EQ(stage, DEV_ILLEGAL_GLOBAL_ID);
                EXPECT_EQ(db->get_node_type(rowclock), CLK_NODE_TYPE_NONE);
                continue;
            }
            EXPECT_EQ(db->get_node_type(rowclock), CLK_NODE_TYPE_DELAYED_ROWCLK);
            // The stage counts as delay 0, and the three elements beneath it as delays 1 to 3.
            EXPECT_EQ(db->get_node_type(stage), CLK_NODE_TYPE_DELAY_0);
            std::set<unsigned> driven;  // the rowclock's own tap-offs
            // The filter is needed because a delayed rowclock also drives its stage, which is not
            // a tap-off.
            for (unsigned t : fanout_gids(d.route_info, rowclock))
                if (element(t) == DEV_ELEMENT_ROWCLK_TAPOFF) driven.insert(t);
            const std::vector<unsigned> delays = fanout_gids(d.route_info, stage);
            // The stage drives tap-offs directly as well as the delay elements. Leaving out the
            // rowclock's own tap-offs must leave exactly three fanouts.
            ASSERT_EQ(std::count_if(delays.begin(), delays.end(), [&](unsigned g) { return driven.count(g) == 0; }), 3);
            for (int kind = 0; kind < 3; ++kind) {
                const auto it =
                    std::find_if(delays.begin(), delays.end(), [&](unsigned g) { return element(g) == kinds[kind]; });
                ASSERT_NE(it, delays.end());
                EXPECT_EQ(db->get_node_type(*it), types[kind]);
                const std::vector<unsigned> out = fanout_gids(d.route_info, *it);
                // Compared as sets, as the order of tap-offs under a delay element does not matter
                // here. Each delay must reach the same tap-offs as the rowclock, with none missing
                // or added.
                EXPECT_EQ(std::set<unsigned>(out.begin(), out.end()), driven);
            }
        }
    // An element without a delay role answers CLK_NODE_TYPE_NONE.
    EXPECT_EQ(db->get_node_type(d.labs[0].lab_clocks[0]), CLK_NODE_TYPE_NONE);
}

// Every P-mux, of a pair or not, gets two core input ports among its fanins; the
// utility answers them in fanin order, and none for anything else.
TEST_F(DeviceBuilderHipiTest, PmuxCoreInputPorts) {
    // The pass without core inputs proves that the ports come from the option and are not always
    // there.
    for (const bool core_inputs : {false, true}) {
        SCOPED_TRACE(core_inputs ? "with core inputs" : "without");
        d = DEVICE_BUILDER(4, 2)
                .hipi_sites_per_lab(2)
                .hipi_site_layout({{HIPI_MUX::PMUX_PAIR, 2}, {HIPI_MUX::PMUX, 0}})
                .pmux_core_inputs(core_inputs)
                .build();
        const DEVICE_DESCRIPTION::LAB_SITE& lab = *d.lab_at(1, 0);
        for (unsigned pmux : {lab.pmux_pair[0], lab.pmux_pair[1], lab.pmuxes[0], lab.pmuxes[1]}) {
            // The utility's answer is compared with a list gathered independently from the P-mux's
            // fanins, so the test does not rely on the utility to check itself.
            const auto [first, second] = CUT_DEV_HIPI_UTIL::get_w3_hipi_core_input_ports(d.route_info, pmux);
            std::vector<unsigned> ports;
            for (unsigned fanin : fanin_gids(d.route_info, pmux))
                if (element(fanin) == DEV_ELEMENT_PMUX_CORE_INPUT) ports.push_back(fanin);
            if (!core_inputs) {
                EXPECT_EQ(first, DEV_ILLEGAL_GLOBAL_ID);
                EXPECT_EQ(second, DEV_ILLEGAL_GLOBAL_ID);
                EXPECT_TRUE(ports.empty());
                // Continues with the next P-mux only. The checks on other elements after this loop
                // still run in both passes.
                continue;
            }
            EXPECT_EQ(ports, (std::vector<unsigned>{first, second}));
            EXPECT_NE(first, second);
            // The core input ports have no drivers in the graph, so an upstream walk ends there.
            for (unsigned port : ports) EXPECT_TRUE(fanin_gids(d.route_info, port).empty());
            EXPECT_EQ(fanin_gids(d.route_info, pmux).size(), 4u);  // and its two tap-offs
        }
        // A mux, a LAB clock and the illegal id are not P-muxes, and the answer must be a pair of
        // illegal ids in each case, even on a device whose P-muxes do have the ports.
        for (unsigned other : {lab.pmux_pair_mux, lab.lab_clocks[0], DEV_ILLEGAL_GLOBAL_ID})
            EXPECT_EQ(CUT_DEV_HIPI_UTIL::get_w3_hipi_core_input_ports(d.route_info, other),
                      std::make_pair(DEV_ILLEGAL_GLOBAL_ID, DEV_ILLEGAL_GLOBAL_ID));
    }
}

// Compares a device without taps to one with them. On the second, each of LAB clocks 0 and 1 gains
// an inversion and four delays, which can be found by port name and also feed the element in front
// of the hipi mux.
TEST_F(DeviceBuilderHipiTest, LabClockTapsAreKindFourPortsOfLabClocksZeroAndOne) {
    d = DEVICE_BUILDER(4, 2).columns("LD").hipi_sites_per_lab(2).build();
    EXPECT_EQ(d.route_info->get_block_type_port_index(DEV_ELEMENT_LAB, DYGR_BLOCK_PORT_CLOCK_TAP, "LABCLK0_INV"), -1);
    // The taps are LAB_CLK elements too, so a count of six per LAB shows that none was added when
    // the option is off.
    EXPECT_EQ(d.route_info->gids(DEV_ELEMENT_LAB_CLK).size(), 6u * d.labs.size());

    d = DEVICE_BUILDER(4, 2).columns("LD").hipi_sites_per_lab(2).lab_clock_taps().build();
    for (const DEVICE_DESCRIPTION::LAB_SITE& lab : d.labs)
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE("LAB clock " + std::to_string(c));
            // Resolves a name in two ways, by block type index plus coordinates and directly by
            // block, and requires the same gid from both.
            auto port = [&](const std::string& name) {
                const int index =
                    d.route_info->get_block_type_port_index(DEV_ELEMENT_LAB, DYGR_BLOCK_PORT_CLOCK_TAP, name);
                EXPECT_EQ(d.route_info->get_block_icd_port_gid(lab.block, DYGR_BLOCK_PORT_CLOCK_TAP, name),
                          d.route_info->get_port_element_gid(DEV_ELEMENT_LAB_CLK, lab.x, lab.y, index));
                return d.route_info->get_port_element_gid(DEV_ELEMENT_LAB_CLK, lab.x, lab.y, index);
            };
            const unsigned inversion = port("LABCLK" + std::to_string(c) + "_INV");
            EXPECT_EQ(inversion, lab.lab_clock_inversions[c]);
            EXPECT_EQ(element(inversion), DEV_ELEMENT_LAB_CLK);
            // The inversion hangs on its own LAB clock alone, so the tap of clock 0 never depends
            // on clock 1.
            EXPECT_EQ(fanin_gids(d.route_info, inversion), std::vector<unsigned>{lab.lab_clocks[c]});
            const unsigned to_mux = first_fanin(lab.hipi_muxes[std::size_t(c)]);  // site c is fed by LAB clock c
            for (int k = 0; k < 4; ++k) {
                // The port names count from 1 and the description from 0: k = 0 is the port ending
                // in _DLY1, k = 3 the one ending in _DLY4.
                const unsigned delay = port("LABCLK" + std::to_string(c) + "_PHI1_DLY" + std::to_string(k + 1));
                EXPECT_EQ(delay, lab.lab_clock_delays[c][k]);
                // A delay can take the clock or its inversion, in that order. The order matters to
                // walks that follow the first fanin back to the LAB clock.
                EXPECT_EQ(fanin_gids(d.route_info, delay), (std::vector<unsigned>{lab.lab_clocks[c], inversion}));
                EXPECT_TRUE(fanin_set(to_mux).count(delay));
            }
            // The hipi mux stays LAB-clock fed: the LAB clock is still the 2890's first fanin.
            EXPECT_EQ(first_fanin(to_mux), lab.lab_clocks[c]);
            EXPECT_TRUE(fanin_set(to_mux).count(inversion));
        }
}

// The rules apply only when the option and the family come together, so all four combinations are
// built and only one of them may change the muxes.
TEST_F(DeviceBuilderHipiTest, FamilyRulesGiveFamily51NoLabClockHipiMuxes) {
    // The first two entries depend on a LAB clock and the third does not. The third must come out
    // the same in all four combinations.
    const std::vector<HIPI_SITE> layout = {{HIPI_MUX::LAB_CLOCK_FED, 0}, {HIPI_MUX::LAB_CLOCK, 1},
                                           {HIPI_MUX::PMUX_PAIR, 2}};
    for (DEV_FAMILY_ENUM family : {DEV_FAMILY_VESKAR, DEV_FAMILY_KW29})
        for (bool rules : {false, true}) {
            SCOPED_TRACE(std::to_string(family) + (rules ? " with rules" : ""));
            d = DEVICE_BUILDER(2, 1)
                    .family(family)
                    .hipi_sites_per_lab(3)
                    .hipi_site_layout(layout)
                    .family_hipi_rules(rules)
                    .build();
            const bool replaced = rules && family == DEV_FAMILY_VESKAR;
            for (const DEVICE_DESCRIPTION::LAB_SITE& lab : d.labs) {
                // When the rules apply, both LAB-clock sites are moved to the LAB's unpaired P-mux
                // mux and so share one gid.
                EXPECT_EQ(lab.hipi_muxes[0] == lab.pmux_mux, replaced);
                EXPECT_EQ(lab.hipi_muxes[1] == lab.pmux_mux, replaced);
                EXPECT_EQ(lab.hipi_muxes[2], lab.pmux_pair_mux);
                // With the replacement there must be no such element left on the whole device, not
                // merely none in use. Without it, site 0 requires one.
                EXPECT_EQ(d.route_info->gids(DEV_ELEMENT_LAB_CLK_TO_HIPI_MUX).empty(), replaced);
            }
        }
}

// Here the delays are above the rowclock and not below it. Going upstream the path is rowclock,
// cascade select, stage, three delays, spine taps. It is run for both rowclock element kinds,
// since the cascade must not depend on the kind.
TEST_F(DeviceBuilderHipiTest, CascadeStagesAboveDelayedRowclocks) {
    for (DEV_ELEMENT_ENUM kind : {DEV_ELEMENT_ROWCLK, DEV_ELEMENT_SCLKMUX}) {
        d = DEVICE_BUILDER(4, 2)
                .rowclock_regions(2, 2)
                .rowclock_element(kind)
                .delayed_rowclocks({2})
                .rowclock_cascade_stages()
                .build();
        const CLK::BLOCK_DB* db = CLK::obtain_block_db(d.device);
        const int types[] = {CLK_NODE_TYPE_DELAY_1, CLK_NODE_TYPE_DELAY_2, CLK_NODE_TYPE_DELAY_3};
        for (const DEVICE_DESCRIPTION::REGION& region : d.rowclock_regions) {
            // The fanins are compared with this list as a vector, so the spine taps must be
            // connected in the order in which the sector lists them.
            const std::vector<unsigned>& taps = d.sectors[std::size_t(region.sector)].routing_gids;
            for (int k = 0; k < d.rowclocks_per_region; ++k) {
                const unsigned rowclock = region.routing_gids[std::size_t(k)];
                const std::vector<unsigned> in = fanin_gids(d.route_info, rowclock);
                if (k != 2) {
                    EXPECT_EQ(in, taps);
                    continue;
                }
                // The cascade select comes first, the spine taps after it.
                ASSERT_EQ(in.size(), taps.size() + 1);
                EXPECT_TRUE(std::equal(taps.begin(), taps.end(), in.begin() + 1));
                // The select is the first fanin, so a walk along first fanins goes into the
                // cascade. The direct way from the spine taps remains available behind it.
                const unsigned sel = in[0];
                EXPECT_EQ(element(sel), DEV_ELEMENT_CASCADE_SEL);
                ASSERT_EQ(fanin_gids(d.route_info, sel).size(), 1u);
                const unsigned stage = first_fanin(sel);
                // In the cascade the stage itself has the type DELAYED_ROWCLK, whereas the stage
                // under a rowclock in the earlier test has DELAY_0.
                EXPECT_EQ(db->get_node_type(stage), CLK_NODE_TYPE_DELAYED_ROWCLK);
                const std::vector<unsigned> delays = fanin_gids(d.route_info, stage);
                ASSERT_EQ(delays.size(), 3u);
                for (int kind_index = 0; kind_index < 3; ++kind_index) {
                    EXPECT_EQ(db->get_node_type(delays[std::size_t(kind_index)]), types[kind_index]);
                    // Each delay is fed by the full list of the sector's spine taps, so the
                    // cascade can carry the same clocks as the direct connection.
                    EXPECT_EQ(fanin_gids(d.route_info, delays[std::size_t(kind_index)]), taps);
                }
            }
        }
    }
}

// Covers the two path kinds missing from the big layout: one with no links at all, and one whose
// links end without a driver.
TEST_F(DeviceBuilderHipiTest, SelectionFaninsStraightFromATapOffOrFromNone) {
    const std::vector<HIPI_SITE> layout = {
        {HIPI_MUX::DELAY_FANINS, 0, DEV_ELEMENT_NONE, 0, 2,
         {{DEVICE_BUILDER::FANIN_PATH::DIRECT, 0, 2}, {DEVICE_BUILDER::FANIN_PATH::NO_TAPOFF, 2, 0}}}};
    d = DEVICE_BUILDER(2, 1).hipi_sites_per_lab(1).hipi_site_layout(layout).build();
    // The second LAB is used, at x = 1, so a tap-off mistakenly taken from column 0 would not
    // match.
    const DEVICE_DESCRIPTION::LAB_SITE& lab = d.labs[1];
    const std::vector<unsigned> fanins = fanin_gids(d.route_info, lab.hipi_muxes[0]);
    ASSERT_EQ(fanins.size(), 2u);
    EXPECT_EQ(fanin_gids(d.route_info, fanins[0]), std::vector<unsigned>{d.tapoff(0, lab.x, 2)});
    // The path of length 2 is followed by hand: selection fanin, first delay element, second delay
    // element, and then an empty fanin list.
    const unsigned chain = first_fanin(fanins[1]);
    EXPECT_EQ(element(chain), DEV_ELEMENT_DELAY_CHAIN);
    EXPECT_EQ(element(first_fanin(chain)), DEV_ELEMENT_DELAY_CHAIN);
    EXPECT_TRUE(fanin_gids(d.route_info, first_fanin(chain)).empty());
}

}  // namespace

// Covers the two mux kinds that the big layout leaves out. A mux fed by a LAB clock has a P-mux as
// its second fanin, and another site uses the same P-mux through a mux of its own.
TEST_F(DeviceBuilderHipiTest, LabClockFedMuxSharingItsPmux) {
    // The site that borrows the P-mux comes before the one with the combined mux, so the sharing
    // must not depend on which is listed first.
    const std::vector<HIPI_SITE> layout = {
        {HIPI_MUX::SHARED_PMUX, 0}, {HIPI_MUX::LAB_CLOCK_FED_AND_PMUX, 1}, {HIPI_MUX::LAB_CLOCK_FED, 0}};
    d = DEVICE_BUILDER(4, 2).rowclocks_per_region(12).hipi_sites_per_lab(3).hipi_site_layout(layout).build();
    for (const DEVICE_DESCRIPTION::LAB_SITE& lab : d.labs) {
        // The combined mux is at site 1, yet the checks below expect LAB clock 0. The i % 2 rule
        // of plain LAB-clock sites does not apply to it.
        const unsigned shared = lab.hipi_muxes[1];
        // A LAB-clock-fed 1930 whose second fanin is a P-mux whose first fanout it is.
        EXPECT_EQ(shared, lab.shared_pmux_mux);
        EXPECT_EQ(element(shared), DEV_ELEMENT_HIPI_CLK_MUX);
        EXPECT_EQ(element(first_fanin(shared)), DEV_ELEMENT_LAB_CLK_TO_HIPI_MUX);
        EXPECT_EQ(first_fanin(first_fanin(shared)), lab.lab_clocks[0]);
        EXPECT_EQ(fanin_gids(d.route_info, shared), (std::vector<unsigned>{first_fanin(shared), lab.shared_pmux}));
        EXPECT_EQ(element(lab.shared_pmux), DEV_ELEMENT_PMUX);
        // The P-mux drives two muxes. The combined one must be its first fanout, as with the mux
        // of a pair.
        EXPECT_EQ(fanout_gids(d.route_info, lab.shared_pmux).at(0), shared);
        EXPECT_EQ(fanin_gids(d.route_info, lab.shared_pmux).size(), 2u);
        // The other site of the shared P-mux, and LAB clock 0's 2890 shared with a plain LAB-clock-fed site.
        EXPECT_EQ(element(lab.hipi_muxes[0]), DEV_ELEMENT_HIPI_CLK_MUX_PAIR);
        EXPECT_EQ(fanin_gids(d.route_info, lab.hipi_muxes[0]), std::vector<unsigned>{lab.shared_pmux});
        // Site 2 is even and so uses LAB clock 0. Both muxes must hang on the same intermediate
        // element, which is not duplicated per site.
        EXPECT_EQ(first_fanin(lab.hipi_muxes[2]), first_fanin(shared));
    }
}

// Normally a layout starts again in each LAB. With this option it continues: with three entries
// and two sites, LAB 0 gets entries 0 and 1, LAB 1 gets 2 and 0, LAB 2 gets 1 and 2, and LAB 3
// starts over.
TEST_F(DeviceBuilderHipiTest, LayoutAcrossLabsRunsOnFromLabToLab) {
    const std::vector<HIPI_SITE> layout = {{HIPI_MUX::LAB_CLOCK, 0}, {HIPI_MUX::PMUX, 1}, {HIPI_MUX::CHAIN, 2}};
    d = DEVICE_BUILDER(4, 2).rowclocks_per_region(6).hipi_sites_per_lab(2).hipi_site_layout(layout)
            .hipi_layout_across_labs()
            .build();
    // The sequence repeats after three LABs, so fewer would leave some combinations of site and
    // entry unseen.
    ASSERT_GE(d.labs.size(), 3u);
    for (std::size_t n = 0; n < d.labs.size(); ++n)
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE("LAB " + std::to_string(n) + " site " + std::to_string(i));
            const DEVICE_DESCRIPTION::LAB_SITE& lab = d.labs[n];
            // For LAB 1, site 1 this is (2 * 1 + 1) % 3 = 0, the LAB clock entry. The running
            // number depends on the order of d.labs.
            const HIPI_SITE& spec = layout[(2 * n + i) % layout.size()];
            const unsigned mux = lab.hipi_muxes[i];
            EXPECT_EQ(HIPI::UTIL(d.device).get_lab_hipi_type(lab.hipi_sites[i]), spec.lab_hipi_type);
            switch (spec.mux) {
                case HIPI_MUX::LAB_CLOCK: EXPECT_EQ(mux, lab.lab_clocks[i]); break;
                case HIPI_MUX::PMUX: EXPECT_EQ(mux, lab.pmux_mux); break;
                // What remains is the chain entry. It gives no chain length, so the selector must
                // directly follow the mux, with no link in between.
                default: EXPECT_EQ(element(first_fanin(mux)), DEV_ELEMENT_GLOBAL_LOCAL_SEL); break;
            }
        }
}

// The device builder's hipi clock network: hipi sites with their hipi clock muxes,
// the P-mux network, LAB sublocations and the delay kinds of delayed rowclocks.
#include <algorithm>
#include <string>

#include "device_builder.h"
#include "lblk_lab.h"
#include "msg.h"

// Adds the clock elements around each LAB's hipi sites and around delayed rowclocks to the route
// graph, and writes the LAB-level ids into the caller's LAB description. The setters only store
// options; the const add_ functions read them while a device is being made. The LAB functions need
// the LAB's block, its LAB clocks and its region's tap-offs to exist already, and the delay kinds
// need the region's delay stages too. Muxes shared by several sites are made when the first site
// asks for them. The order of edge calls matters throughout, because first fanins and first
// fanouts carry meaning.
static constexpr const char* SOURCE_PATH = "host/device_builder_hipi";
// The do/while wrapper makes the check a single statement, so it can be the body of a loop without
// braces, as in hipi_site_layout. The text of the condition becomes the report's message.
#define BUILDER_REQUIRE(cond) \
    do { \
        if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, "DYGR", SOURCE_PATH, __LINE__); \
    } while (0)

// Besides marking an absent element, this value means "not made yet" for the muxes that are
// created on first use.
static constexpr unsigned NONE = DEV_ILLEGAL_GLOBAL_ID;

// Chain limits are checked for each entry, whatever its mux kind. The sel_fanins limits are
// checked only when a DELAY_FANINS site is built. An empty list brings back the default
// LAB_CLOCK_FED sites.
DEVICE_BUILDER& DEVICE_BUILDER::hipi_site_layout(std::vector<HIPI_SITE> sites) {
    for (const HIPI_SITE& site : sites) BUILDER_REQUIRE(site.chain_length >= 0 && site.chain_width >= 1);
    m_hipi_layout = std::move(sites);
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::hipi_layout_across_labs(bool on) {
    m_hipi_layout_across_labs = on;
    return *this;
}
// An empty list is refused because an empty member already stands for the default pattern of one
// hipi-register sublocation per slot.
DEVICE_BUILDER& DEVICE_BUILDER::lab_sublocation_pattern(std::vector<int> kinds) {
    BUILDER_REQUIRE(!kinds.empty());
    m_sublocation_pattern = std::move(kinds);
    return *this;
}
// This also moves the hipi sites to the z of their sublocations, even when no layout is set, since
// hipi_sites_at_sublocations() tests this flag as well.
DEVICE_BUILDER& DEVICE_BUILDER::lab_sublocation_blocks(bool on) {
    m_sublocation_blocks = on;
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::lab_clocks_share_fanins(bool on) {
    m_lab_clocks_share_fanins = on;
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::rowclock_delay_kinds(bool on) {
    m_rowclock_delay_kinds = on;
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::pmux_core_inputs(bool on) {
    m_pmux_core_inputs = on;
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::lab_clock_taps(bool on) {
    m_lab_clock_taps = on;
    return *this;
}
// Takes effect only while the family is DEV_FAMILY_VESKAR; the replacement is made site by site in
// add_hipi_sites, and the stored layout keeps its original mux kinds.
DEVICE_BUILDER& DEVICE_BUILDER::family_hipi_rules(bool on) {
    m_family_hipi_rules = on;
    return *this;
}
DEVICE_BUILDER& DEVICE_BUILDER::rowclock_cascade_stages(bool on) {
    m_rowclock_cascade_stages = on;
    return *this;
}

std::string DEVICE_BUILDER::lab_clock_inversion_port(int clock) { return "LABCLK" + std::to_string(clock) + "_INV"; }
// The delay argument counts from 0 but the name counts from 1: clock 1, delay 0 gives
// "LABCLK1_PHI1_DLY1".
std::string DEVICE_BUILDER::lab_clock_delay_port(int clock, int delay) {
    return "LABCLK" + std::to_string(clock) + "_PHI1_DLY" + std::to_string(delay + 1);
}

// Works in three stages: list the sublocations, build each site with the mux that clocks it, then
// add the LAB clock taps. A null region is allowed and leaves out the tap-off edges, while the
// elements are still made. A non-null region must contain the LAB's column, because its tap-off
// table is indexed by x - x_lo. lab_number matters only when the layout runs across LABs.
void DEVICE_BUILDER::add_hipi_sites(DYGR_ROUTE_INFO& route, DYGR_PLACE_INFO& place,
                                    DEVICE_DESCRIPTION::LAB_SITE& lab, const DEVICE_DESCRIPTION::REGION* region,
                                    int lab_number) const {
    const int x = lab.x, y = lab.y;
    // The sublocations as the LAB library lists them; hipi sites take the hipi-register ones.
    const std::vector<int> pattern = m_sublocation_pattern.empty()
                                         ? std::vector<int>{LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER}
                                         : m_sublocation_pattern;
    const int per_slot = int(pattern.size());
    const int slots = LUTIL_DEVICE::get_num_bles_per_lab() / LUTIL_DEVICE::get_num_bles_per_half_ale();
    const int sublocations = slots * per_slot;
    // Holds the z of each hipi-register sublocation in rising order, so entry i is the place of
    // site i. With a two-kind pattern whose second kind is the hipi register, it holds 1, 3, 5 and
    // so on.
    std::vector<int> register_z;
    for (int z = 0; z < sublocations; ++z)
        if (pattern[std::size_t(z % per_slot)] == LAB::LAB_SUBLOCATION_KIND_HIPI_REGISTER) register_z.push_back(z);
    if (m_sublocation_blocks)
        for (int z = 0; z < sublocations; ++z)
            lab.sublocation_blocks.push_back(place.add_block(DEV_ELEMENT_LAB_SUBLOCATION, x, y, z));

    // Tap-off t of the LAB's column (none outside every rowclock region).
    auto feed_from_tapoff = [&](int t, unsigned to) {
        // Without a region there is no tap-off table to index, so the target simply gets no edge.
        if (region == nullptr) return;
        const std::size_t rowclocks = std::size_t(m_rowclocks);
        // The table holds m_rowclocks entries per column. With 12 rowclocks, t = 3 in the region's
        // third column is entry 2 * 12 + 3 = 27. The modulo keeps t inside its column: with 4
        // rowclocks, t = 5 uses tap-off 1.
        route.add_edge(region->tapoffs[std::size_t(x - region->box.x_lo) * rowclocks + std::size_t(t) % rowclocks], to);
    };
    // first_index keeps the two groups apart. With 0 the P-muxes get indexes 0 and 1 and tap-offs
    // 0, 1 and 2, 3; with 2 they get indexes 2 and 3 and tap-offs 4, 5 and 6, 7. Core inputs are
    // connected before the tap-offs so that they stay the first fanins.
    auto two_pmuxes = [&](int first_index, unsigned (&pmuxes)[2], DEV_ELEMENT_ENUM mux_kind, int mux_z) {
        for (int k = 0; k < 2; ++k) {
            pmuxes[k] = route.add_element(DEV_ELEMENT_PMUX, x, y, 0, first_index + k);
            if (!m_pmux_core_inputs) continue;
            for (int port = 0; port < 2; ++port)
                route.add_edge(route.add_element(DEV_ELEMENT_PMUX_CORE_INPUT, x, y, 0, 2 * (first_index + k) + port),
                               pmuxes[k]);
        }
        // The mux both feed comes first among their fanouts: it decides whether they are a pair.
        const unsigned mux = route.add_element(mux_kind, x, y, mux_z, 0);
        for (int k = 0; k < 2; ++k) {
            route.add_edge(pmuxes[k], mux);
            feed_from_tapoff(2 * first_index + 2 * k, pmuxes[k]);
            feed_from_tapoff(2 * first_index + 2 * k + 1, pmuxes[k]);
        }
        return mux;
    };

    // One 2890 element per LAB clock, made on first use and shared by the sites of that clock. An
    // entry still NONE after the site loop tells add_lab_clock_taps that there is nothing to feed.
    unsigned to_hipi_mux[2] = {NONE, NONE};
    auto labclk_to_hipi_mux = [&](int clock) {
        if (to_hipi_mux[clock] == NONE) {
            to_hipi_mux[clock] = route.add_element(DEV_ELEMENT_LAB_CLK_TO_HIPI_MUX, x, y, 0, clock);
            // Connected at creation, so the LAB clock is the element's first fanin, ahead of the
            // taps added later.
            route.add_edge(lab.lab_clocks[clock], to_hipi_mux[clock]);
        }
        return to_hipi_mux[clock];
    };
    // The shared P-mux and the LAB-clock-fed 1930 it feeds, made together so that the
    // 1930 is the P-mux's first fanout and the 2890 its first fanin.
    auto shared_pmux = [&]() {
        if (lab.shared_pmux != NONE) return;
        lab.shared_pmux = route.add_element(DEV_ELEMENT_PMUX, x, y, 0, 4);
        feed_from_tapoff(8, lab.shared_pmux);
        feed_from_tapoff(9, lab.shared_pmux);
        // Uses z 2 because z 0 holds the sites' own muxes and z 1 the pair's mux, which would
        // otherwise share kind and index with it.
        lab.shared_pmux_mux = route.add_element(DEV_ELEMENT_HIPI_CLK_MUX, x, y, 2, 0);
        route.add_edge(labclk_to_hipi_mux(0), lab.shared_pmux_mux);
        route.add_edge(lab.shared_pmux, lab.shared_pmux_mux);
    };
    for (int i = 0; i < m_hipi_sites; ++i) {
        // Across LABs the count continues: with 3 sites per LAB and 5 layout entries, site 1 of
        // LAB 2 has index 1 + 2 * 3 = 7 and follows entry 7 % 5 = 2.
        const std::size_t spec_index =
            std::size_t(i) + (m_hipi_layout_across_labs ? std::size_t(lab_number) * std::size_t(m_hipi_sites) : 0);
        // A copy, since the family rule below may replace its mux kind.
        HIPI_SITE spec = m_hipi_layout.empty() ? HIPI_SITE{} : m_hipi_layout[spec_index % m_hipi_layout.size()];
        if (m_family_hipi_rules && m_family == DEV_FAMILY_VESKAR &&
            (spec.mux == HIPI_MUX::LAB_CLOCK_FED || spec.mux == HIPI_MUX::LAB_CLOCK ||
             spec.mux == HIPI_MUX::LAB_CLOCK_FED_AND_PMUX))
            spec.mux = HIPI_MUX::PMUX;
        const int clock = i % 2;
        unsigned mux = NONE;
        switch (spec.mux) {
            case HIPI_MUX::LAB_CLOCK_FED:
                mux = route.add_element(DEV_ELEMENT_HIPI_CLK_MUX, x, y, 0, i);
                route.add_edge(labclk_to_hipi_mux(clock), mux);
                break;
            case HIPI_MUX::LAB_CLOCK_FED_AND_PMUX:
                shared_pmux();
                mux = lab.shared_pmux_mux;
                break;
            case HIPI_MUX::SHARED_PMUX:
                // Must come before this site's own mux is connected; otherwise that mux could
                // become the shared P-mux's first fanout.
                shared_pmux();
                mux = route.add_element(DEV_ELEMENT_HIPI_CLK_MUX_PAIR, x, y, 0, i);
                route.add_edge(lab.shared_pmux, mux);
                break;
            case HIPI_MUX::LAB_CLOCK:
                mux = lab.lab_clocks[clock];
                break;
            case HIPI_MUX::PMUX_PAIR:
            case HIPI_MUX::PMUX_PAIR_0:
            case HIPI_MUX::PMUX_PAIR_1:
                // The first site of any of the three pair kinds builds the whole pair, so the 1930
                // exists and is each P-mux's first fanout even if every site here uses a single
                // P-mux.
                if (lab.pmux_pair_mux == NONE)
                    lab.pmux_pair_mux = two_pmuxes(0, lab.pmux_pair, DEV_ELEMENT_HIPI_CLK_MUX, 1);
                mux = lab.pmux_pair_mux;
                if (spec.mux != HIPI_MUX::PMUX_PAIR) {
                    mux = route.add_element(DEV_ELEMENT_HIPI_CLK_MUX_PAIR, x, y, 0, i);
                    route.add_edge(lab.pmux_pair[spec.mux == HIPI_MUX::PMUX_PAIR_0 ? 0 : 1], mux);
                }
                break;
            case HIPI_MUX::PMUX:
                if (lab.pmux_mux == NONE) lab.pmux_mux = two_pmuxes(2, lab.pmuxes, DEV_ELEMENT_HIPI_CLK_MUX_PAIR, 1);
                mux = lab.pmux_mux;
                break;
            case HIPI_MUX::CHAIN: {
                unsigned top = route.add_element(DEV_ELEMENT_GLOBAL_LOCAL_SEL, x, y, 0, i);
                for (int t = 0; t < spec.chain_width; ++t) feed_from_tapoff(t, top);
                // Builds from the 266 element down to the mux, so link 0 is the one next to the
                // mux. Length 2 gives 266, link 1, link 0, 1930; length 0 connects the 266
                // straight to the 1930. The site number as z keeps the links of different sites
                // apart.
                for (int k = spec.chain_length - 1; k >= 0; --k) {
                    const unsigned link = route.add_element(DEV_ELEMENT_HIPI_CHAIN, x, y, i, k);
                    route.add_edge(top, link);
                    top = link;
                }
                mux = route.add_element(DEV_ELEMENT_HIPI_CLK_MUX, x, y, 0, i);
                route.add_edge(top, mux);
                break;
            }
            case HIPI_MUX::DELAY_FANINS:
                mux = route.add_element(DEV_ELEMENT_HIPI_CLK_MUX, x, y, 0, i);
                for (int k = 0; k < 2; ++k) {
                    const SEL_FANIN& path = spec.sel_fanins[k];
                    // A length below 64 keeps the link indexes of the two paths apart, as path k
                    // starts at 64 * k: the first path ends at 62 at most and the second starts at
                    // 64.
                    BUILDER_REQUIRE((path.path == FANIN_PATH::DIRECT || (path.length >= 1 && path.length < 64)) &&
                                    path.tapoff >= 0);
                    const unsigned fanin = route.add_element(DEV_ELEMENT_HIPI_SEL_FANIN, x, y, i, k);
                    unsigned top = fanin;
                    if (path.path != FANIN_PATH::DIRECT) {
                        const DEV_ELEMENT_ENUM kind =
                            path.path == FANIN_PATH::BYPASS ? DEV_ELEMENT_DELAY_CHAIN_BYPASS : DEV_ELEMENT_DELAY_CHAIN;
                        // Builds upward from the 3412 element: each new link feeds the previous
                        // one, and top ends as the far end, where the tap-off connects.
                        for (int j = 0; j < path.length; ++j) {
                            const unsigned link = route.add_element(kind, x, y, i, 64 * k + j);
                            route.add_edge(link, top);
                            top = link;
                        }
                    }
                    if (path.path != FANIN_PATH::NO_TAPOFF) feed_from_tapoff(path.tapoff, top);
                    route.add_edge(fanin, mux);
                }
                break;
        }
        int z = 0;
        if (hipi_sites_at_sublocations()) {
            BUILDER_REQUIRE(std::size_t(i) < register_z.size());  // a hipi-register sublocation per site
            z = register_z[std::size_t(i)];
        }
        const int index = spec.lab_hipi_type >= 0 ? spec.lab_hipi_type : i;
        const unsigned site = route.add_element(DEV_ELEMENT_HIPI_SITE, x, y, z, index);
        route.add_edge(mux, site);
        place.set_route_element_block(site, m_sublocation_blocks ? lab.sublocation_blocks[std::size_t(z)] : lab.block);
        // LAB clocks 2 to 5 only. Clocks 0 and 1 can feed the hipi muxes, so driving them from a
        // site could close a loop.
        if (spec.first_fanout == DEV_ELEMENT_LAB_CLK)
            route.add_edge(site, lab.lab_clocks[2 + i % 4]);
        else if (spec.first_fanout != DEV_ELEMENT_NONE) {
            BUILDER_REQUIRE(spec.fanout_rows >= 0);
            // Wraps past the top row: with height 4, a LAB at y 3 and 2 rows up lands on row 1.
            // The check above rules out negative offsets, which could give a negative row.
            const int row = (y + spec.fanout_rows) % m_height;
            route.add_edge(site, route.add_element(spec.first_fanout, x, row, 2, i));
        }
        // Both lists grow together, so entry i of each belongs to site i. Sites that share a mux
        // repeat its id, and a LAB_CLOCK site records the LAB clock itself.
        lab.hipi_sites.push_back(site);
        lab.hipi_muxes.push_back(mux);
    }
    // Runs after the site loop, when it is settled which 2890 elements exist.
    if (m_lab_clock_taps) add_lab_clock_taps(route, lab, to_hipi_mux);
}

// Each delay element has two fanins, the LAB clock first and then its inversion. The indexes
// follow the LAB's own six clocks: clock 1 has its inversion at 7 and its delay 2 at 8 + 4 + 2 =
// 14.
void DEVICE_BUILDER::add_lab_clock_taps(DYGR_ROUTE_INFO& route, DEVICE_DESCRIPTION::LAB_SITE& lab,
                                        const unsigned (&to_hipi_mux)[2]) const {
    for (int c = 0; c < 2; ++c) {
        const unsigned clock = lab.lab_clocks[c];
        const unsigned inversion =
            route.add_element(DEV_ELEMENT_LAB_CLK, lab.x, lab.y, 0, LAB_CLOCK_INVERSION_INDEX + c);
        route.add_edge(clock, inversion);
        route.add_block_port(lab.block, DYGR_BLOCK_PORT_CLOCK_TAP, lab_clock_inversion_port(c), inversion);
        lab.lab_clock_inversions[c] = inversion;
        for (int d = 0; d < LAB_CLOCK_DELAYS; ++d) {
            const unsigned delay = route.add_element(DEV_ELEMENT_LAB_CLK, lab.x, lab.y, 0, lab_clock_delay_index(c, d));
            route.add_edge(clock, delay);
            route.add_edge(inversion, delay);
            route.add_block_port(lab.block, DYGR_BLOCK_PORT_CLOCK_TAP, lab_clock_delay_port(c, d), delay);
            lab.lab_clock_delays[c][d] = delay;
        }
        // No site of this LAB used the clock's 2890 element, so the taps keep their ports but
        // drive no hipi mux.
        if (to_hipi_mux[c] == NONE) continue;
        route.add_edge(inversion, to_hipi_mux[c]);
        for (int d = 0; d < LAB_CLOCK_DELAYS; ++d) route.add_edge(lab.lab_clock_delays[c][d], to_hipi_mux[c]);
    }
}

// The path is spine taps, three delay elements, stage, selector, rowclock. The rowclock must have
// no fanin yet, or the selector would not be its first. The delay elements share index k and
// differ by z, and with no spine taps they are left without fanins.
void DEVICE_BUILDER::add_rowclock_cascade(DYGR_ROUTE_INFO& route, CLK::BLOCK_DB& block_db, unsigned rowclock, int k,
                                          const DEVICE_RECT& box, const std::vector<unsigned>& spine_taps) const {
    const CLK_DELAY_NODE_TYPE types[] = {CLK_NODE_TYPE_DELAY_1, CLK_NODE_TYPE_DELAY_2, CLK_NODE_TYPE_DELAY_3};
    const unsigned sel = route.add_element(DEV_ELEMENT_CASCADE_SEL, box.x_lo, box.y_lo, 0, k);
    const unsigned stage = route.add_element(DEV_ELEMENT_CASCADE_STAGE, box.x_lo, box.y_lo, 0, k);
    block_db.set_node_type(stage, CLK_NODE_TYPE_DELAYED_ROWCLK);
    for (int d = 0; d < 3; ++d) {
        const unsigned delay = route.add_element(DEV_ELEMENT_CASCADE_DELAY, box.x_lo, box.y_lo, d, k);
        block_db.set_node_type(delay, types[d]);
        for (unsigned tap : spine_taps) route.add_edge(tap, delay);
        route.add_edge(delay, stage);
    }
    route.add_edge(stage, sel);
    route.add_edge(sel, rowclock);
}

void DEVICE_BUILDER::add_rowclock_delay_kinds(DYGR_ROUTE_INFO& route, CLK::BLOCK_DB& block_db,
                                              const DEVICE_DESCRIPTION::REGION& region) const {
    const DEVICE_RECT& box = region.box;
    const DEV_ELEMENT_ENUM delays[] = {DEV_ELEMENT_ROWCLK_DELAY_1, DEV_ELEMENT_ROWCLK_DELAY_2,
                                       DEV_ELEMENT_ROWCLK_DELAY_3};
    const CLK_DELAY_NODE_TYPE types[] = {CLK_NODE_TYPE_DELAY_1, CLK_NODE_TYPE_DELAY_2, CLK_NODE_TYPE_DELAY_3};
    for (int k = 0; k < m_rowclocks; ++k) {
        const unsigned stage = region.delay_stages[std::size_t(k)];
        // Only delayed rowclocks have a stage; the others get no delay elements.
        if (stage == NONE) continue;
        // With delay kinds on, the stage itself counts as delay 0, and its three fanouts take
        // delays 1 to 3 in the order of the two arrays above.
        block_db.set_node_type(stage, CLK_NODE_TYPE_DELAY_0);
        for (int d = 0; d < 3; ++d) {
            const unsigned delay = route.add_element(delays[d], box.x_lo, box.y_lo, 0, k);
            block_db.set_node_type(delay, types[d]);
            route.add_edge(stage, delay);
            // The tap-offs the rowclock drives: t % 6 == k % 6 in every column.
            for (std::size_t i = 0; i < region.tapoffs.size(); ++i)
                if (int(i % std::size_t(m_rowclocks)) % 6 == k % 6) route.add_edge(delay, region.tapoffs[i]);
        }
    }
}

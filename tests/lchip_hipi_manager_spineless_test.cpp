// Clock routing of the spineless flow: random hipi designs through the flow (the copy
// is a sound routing in which every clock input hangs in a tree of its own clock, a
// register is left out only where another clock's routing blocks its way, and the
// entry stays exactly as it was), and the edge cases of the flow and its path builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "expect_internal_error.h"
#include "hipi_design_fixture.h"
#include "hipi_pass_state.h"
#include "hipi_routed_design.h"
#include "hipi_routing_properties.h"
#include "lchip_clock_region_util.h"
#include "lchip_hipi_manager_impl.h"
#include "lchip_rowclock_router_path.h"
#include "rowclock_router_fixture.h"

namespace {

using SpinelessFlowTest = HipiDesignTest;

using SITE = HIPI_DESIGN::SITE;

const CDB_ATOM_OTERM* source_of(const CDB_ATOM_NODE* reg) { return clock_of(reg)->get_source(CDB_TRAVERSE_LEAVES); }

unsigned mux_of(const HIPI_DESIGN& d, int lab, int site) { return d.lab(lab).hipi_muxes[std::size_t(site)]; }
unsigned rowclock_of(const HIPI_DESIGN& d, int lab, int site) {
    return lchip_find_rowclock_re_gid_driving_mux(d.device.route_info, mux_of(d, lab, site));
}

// The clock sources of the clock inputs below each root of the routing.
std::map<int, std::set<const CDB_ATOM_OTERM*>> clock_sources_per_root(const CDB_RE_ROUTING& routing) {
    std::map<int, std::set<const CDB_ATOM_OTERM*>> sources;
    for (int n : routing.nodes()) {
        const CDB_ATOM_ITERM* iterm = lchip_hipi_input_term_of(routing, n);
        if (iterm && is_clock_port_type(iterm->get_port_type()))
            sources[routing_root_of(routing, n)].insert(iterm->get_source(CDB_TRAVERSE_LEAVES));
    }
    return sources;
}

// Whether the tree of the root is the source's: the source's own tree, or a virtual
// tree whose clock inputs all have that source.
bool tree_is_of(const CDB_RE_ROUTING& routing, int root, const CDB_ATOM_OTERM* source,
                const std::map<int, std::set<const CDB_ATOM_OTERM*>>& sources) {
    if (routing.get_entry(root) != -1) return routing_source_of(routing, root) == source;
    const auto it = sources.find(root);
    return it != sources.end() && it->second == std::set<const CDB_ATOM_OTERM*>{source};
}

// Each routed clock input of the registers hangs only in trees of its own clock.
void expect_routed_in_trees_of_their_clocks(const CDB_RE_ROUTING& routing, const std::vector<CDB_ATOM_NODE*>& regs) {
    const auto sources = clock_sources_per_root(routing);
    for (const CDB_ATOM_NODE* reg : regs)
        for (int n : routing.get_iterm_nodes(clock_of(reg)))
            EXPECT_TRUE(tree_is_of(routing, routing_root_of(routing, n), source_of(reg), sources))
                << reg->get_name() << " hangs in a tree of another clock";
}

// Every node of the entry is in the copy with its entry and its parent.
void expect_entry_kept_in_copy(const CDB_RE_ROUTING& entry, const CDB_RE_ROUTING& copy) {
    for (int n : entry.nodes()) {
        ASSERT_TRUE(copy.is_live(n)) << "node " << n;
        EXPECT_EQ(copy.get_entry(n), entry.get_entry(n)) << "node " << n;
        EXPECT_EQ(copy.get_parent(n), entry.get_parent(n)) << "node " << n;
    }
}

// The gids on some route-graph path from `from` to `to`.
std::set<unsigned> gids_between(const DYGR_ROUTE_INFO* route_info, unsigned from, unsigned to) {
    auto reach = [&](unsigned start, bool forward) {
        std::set<unsigned> seen{start};
        std::vector<unsigned> stack{start};
        while (!stack.empty()) {
            const unsigned g = stack.back();
            stack.pop_back();
            for (unsigned next : forward ? fanout_gids(route_info, g) : fanin_gids(route_info, g))
                if (seen.insert(next).second) stack.push_back(next);
        }
        return seen;
    };
    const std::set<unsigned> below = reach(from, true), above = reach(to, false);
    std::set<unsigned> between;
    for (unsigned g : below)
        if (above.count(g)) between.insert(g);
    return between;
}

// A placed register the copy leaves without routing has no hipi mux, no rowclock above
// it, or another clock's routing on its way from that rowclock to its hipi mux (for a LAB
// clock hipi mux, to one of the LAB's two LAB clocks, which the LAB record chooses from).
void expect_unrouted_only_where_blocked(const HIPI_DESIGN& d, const CDB_RE_ROUTING& copy, int& unrouted) {
    const DYGR_ROUTE_INFO* route_info = d.device.route_info;
    const auto sources = clock_sources_per_root(copy);
    std::map<unsigned, std::vector<int>> nodes_of_gid;
    for (int n : copy.nodes())
        if (CDB_RE_ROUTING::is_routing_element(copy.get_entry(n)))
            nodes_of_gid[unsigned(copy.get_entry(n))].push_back(n);
    for (const CDB_ATOM_NODE* reg : d.placed_registers()) {
        if (!copy.get_iterm_nodes(clock_of(reg)).empty()) continue;
        ++unrouted;
        const unsigned mux = lchip_get_first_hipi_clk_mux(reg->get_location_index());
        const unsigned rowclock = lchip_find_rowclock_re_gid_driving_mux(route_info, mux);
        if (mux == DEV_ILLEGAL_GLOBAL_ID || rowclock == DEV_ILLEGAL_GLOBAL_ID) continue;
        std::vector<unsigned> ends{mux};
        if (lchip_hipi_element_of(route_info, mux) == DEV_ELEMENT_LAB_CLK) {
            const DYGR_ROUTE_ELEMENT* element = route_info->get_dygr_route_element(mux);
            for (const char* port : {"CLKA", "CLKB"})
                ends.push_back(lchip_get_lab_clock_port_gid(element->get_x(), element->get_y(), route_info, port));
        }
        bool blocked = false;
        for (unsigned end : ends)
            for (unsigned g : gids_between(route_info, rowclock, end))
                for (int n : nodes_of_gid[g])
                    blocked |= !tree_is_of(copy, routing_root_of(copy, n), source_of(reg), sources);
        EXPECT_TRUE(blocked) << reg->get_name() << " left unrouted with a free way";
    }
}

CDB_RE_ROUTING run_flow(const HIPI_DESIGN& d) {
    return lchip_create_hipi_clock_routing_for_spineless_flow(d.chip.get());
}

// ---------------------------------------------------------------- random designs

class SpinelessFlowRandomTest : public SpinelessFlowTest, public ::testing::WithParamInterface<DEV_FAMILY_ENUM> {};

// Random designs, every register placed where the device can serve it, no clock routed
// below its spine taps but the LAB flip-flops': the copy is a sound routing that keeps
// every node of the entry, each clock input it routes hangs in a tree of its own clock
// only, no rowclock carries two clocks, and a register is left out only where another
// clock blocks its way. The entry's routing (dump and transaction log) is unchanged.
TEST_P(SpinelessFlowRandomTest, CopyIsSoundAndTheEntryUnchanged) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        reset_router_host_state();
        reset_hipi_process_state();
        PLACE_DB::reset();
        HIPI_DESIGN d({.family = GetParam(), .width = 8, .height = 8, .registers = 120, .seed = seed});
        d.place_registers([](unsigned, CDB_ATOM_OTERM*, bool) { return true; });
        const CDB_RE_ROUTING& entry = d.chip->get_routing();
        const HIPI_ROUTING_STATE before = HIPI_ROUTING_STATE::of(entry);

        const CDB_RE_ROUTING copy = run_flow(d);
        EXPECT_TRUE(HIPI_ROUTING_STATE::of(entry) == before) << "the entry's routing changed";
        ASSERT_FALSE(copy.m_ended_transactions.empty());
        EXPECT_EQ(copy.m_ended_transactions.back().name, LCHIP_MODIFIER_SPINELESS_FLOW);
        expect_sound_routing_record(copy, d.device.route_info);
        expect_rowclocks_carry_one_source(copy, d.device.route_info);
        expect_entry_kept_in_copy(entry, copy);
        expect_routed_in_trees_of_their_clocks(copy, d.placed_registers());
        std::vector<CDB_ATOM_NODE*> in_their_source_trees;
        for (CDB_ATOM_NODE* reg : d.placed_registers()) {
            const CDB_RE_ROUTING::NODE_LIST& nodes = copy.get_iterm_nodes(clock_of(reg));
            if (!nodes.empty() && copy.get_entry(routing_root_of(copy, nodes[0])) != -1)
                in_their_source_trees.push_back(reg);
        }
        expect_clock_inputs_routed_from_their_sources(copy, in_their_source_trees);
        int unrouted = 0;
        expect_unrouted_only_where_blocked(d, copy, unrouted);
        const int placed = int(d.placed_registers().size());
        ASSERT_GT(placed, 40);
        // One rowclock serves every hipi mux of a region, so each region routes the first
        // clock that reaches it (and all its registers) and leaves the other clocks out.
        EXPECT_GE(placed - unrouted, 12) << "seed " << seed << ": " << unrouted << " of " << placed << " unrouted";
        std::printf("seed %u family %d: %d of %d placed registers routed\n", seed, int(GetParam()), placed - unrouted,
                    placed);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, SpinelessFlowRandomTest,
                         ::testing::Values(DEV_FAMILY_KW28, DEV_FAMILY_KW29, DEV_FAMILY_VESKAR),
                         [](const auto& info) { return "family" + std::to_string(int(info.param)); });

// ---------------------------------------------------------------- edge cases

int root_of_input(const CDB_RE_ROUTING& routing, const CDB_ATOM_NODE* reg) {
    const int n = routing.get_iterm_node(clock_of(reg));
    return n == -1 ? -1 : routing_root_of(routing, n);
}

// The rowclock index (in the region of LAB l) of the rowclock above a site's hipi mux.
int rowclock_index(const HIPI_DESIGN& d, int l, int site) {
    const DEVICE_DESCRIPTION::LAB_SITE& lab = d.lab(l);
    const auto& gids = d.device.rowclock_regions[std::size_t(d.device.rowclock_region_at(lab.x, lab.y))].routing_gids;
    for (std::size_t k = 0; k < gids.size(); ++k)
        if (gids[k] == rowclock_of(d, l, site)) return int(k);
    return -1;
}

struct EDGE_CASE {
    const char* name;
    DEV_FAMILY_ENUM family;
    // Builds the hand-made design and returns the check of the copy.
    std::function<std::function<void(const CDB_RE_ROUTING& copy)>(HIPI_DESIGN& d)> build;
    std::function<void(HIPI_DESIGN_OPTIONS&)> options = {};
};

const EDGE_CASE EDGE_CASES[] = {
    {"a register routed in the entry keeps its routing", DEV_FAMILY_KW28,
     [](HIPI_DESIGN& d) {
         CDB_ATOM_NODE* routed = d.add_register(d.clocks[0]);
         CDB_ATOM_NODE* other = d.add_register(d.clocks[0]);
         d.place_register(routed, 1, SITE::UNPAIRED);
         d.place_register(other, 2, SITE::UNPAIRED);
         {
             CDB_RE_ROUTING_MODIFIER modifier(d.chip->get_routing(), "by_hand");
             modifier.insert_sink(modifier.insert_source(d.clocks[0]), clock_of(routed), false);
         }
         const std::vector<int> nodes(d.chip->get_routing().get_iterm_nodes(clock_of(routed)).begin(),
                                      d.chip->get_routing().get_iterm_nodes(clock_of(routed)).end());
         return std::function<void(const CDB_RE_ROUTING&)>([=](const CDB_RE_ROUTING& copy) {
             const CDB_RE_ROUTING::NODE_LIST& after = copy.get_iterm_nodes(clock_of(routed));
             EXPECT_EQ(std::vector<int>(after.begin(), after.end()), nodes);
             EXPECT_TRUE(routing_gids_above(copy, clock_of(routed)).empty());
             EXPECT_FALSE(copy.get_iterm_nodes(clock_of(other)).empty());
         });
     }},
    {"a design without hipi registers gives an exact copy", DEV_FAMILY_KW29,
     [](HIPI_DESIGN& d) {
         d.add_lab_flip_flops(1, 0, 0, 2);
         std::ostringstream os;
         d.chip->get_routing().debug_dump(os);
         return std::function<void(const CDB_RE_ROUTING&)>([dump = os.str()](const CDB_RE_ROUTING& copy) {
             std::ostringstream after;
             copy.debug_dump(after);
             EXPECT_EQ(after.str(), dump);
         });
     }},
    {"two registers of one clock on one rowclock share the first one's nodes", DEV_FAMILY_KW28,
     [](HIPI_DESIGN& d) {
         CDB_ATOM_NODE* first = d.add_register(d.clocks[1]);
         CDB_ATOM_NODE* second = d.add_register(d.clocks[1]);
         d.place_register(first, 1, SITE::LAB_CLOCK_FED_0);
         d.place_register(second, 2, SITE::LAB_CLOCK_FED_0);
         EXPECT_EQ(rowclock_of(d, 1, SITE::LAB_CLOCK_FED_0), rowclock_of(d, 2, SITE::LAB_CLOCK_FED_0));
         return std::function<void(const CDB_RE_ROUTING&)>([=](const CDB_RE_ROUTING& copy) {
             const std::vector<unsigned> a = routing_gids_above(copy, clock_of(first));
             const std::vector<unsigned> b = routing_gids_above(copy, clock_of(second));
             ASSERT_FALSE(a.empty());
             ASSERT_FALSE(b.empty());
             EXPECT_EQ(root_of_input(copy, first), root_of_input(copy, second));
             // The second joins at the deepest gid of its path the first one entered.
             std::size_t common = 0;
             while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
             ASSERT_GT(common, 0u);
             const int join =
                 copy.get_common_ancestor(copy.get_iterm_node(clock_of(first)), copy.get_iterm_node(clock_of(second)));
             EXPECT_EQ(unsigned(copy.get_entry(join)), a[common - 1]);
             for (std::size_t i = common; i < b.size(); ++i)
                 EXPECT_EQ(std::count(a.begin(), a.end(), b[i]), 0) << "gid " << b[i] << " on both branches";
         });
     }},
    {"a path without routed gids starts at a virtual source", DEV_FAMILY_KW29,
     [](HIPI_DESIGN& d) {
         CDB_ATOM_NODE* reg = d.add_register(d.clocks[0], /*inverted=*/true, /*pulse_width=*/2);
         d.place_register(reg, 1, SITE::LAB_CLOCK_FED_1);
         return std::function<void(const CDB_RE_ROUTING&)>([=, &d](const CDB_RE_ROUTING& copy) {
             const int root = root_of_input(copy, reg);
             ASSERT_NE(root, -1);
             EXPECT_EQ(copy.get_entry(root), -1);
             const std::vector<unsigned> gids = routing_gids_above(copy, clock_of(reg));
             EXPECT_EQ(gids.front(), rowclock_of(d, 1, SITE::LAB_CLOCK_FED_1));
             EXPECT_EQ(gids.back(), mux_of(d, 1, SITE::LAB_CLOCK_FED_1));
         });
     }},
    {"a register joins the existing tree of its clock on its rowclock", DEV_FAMILY_KW28,
     [](HIPI_DESIGN& d) {
         const int k = rowclock_index(d, 1, SITE::PAIR_MUX);
         EXPECT_GE(k, 0);
         d.add_lab_flip_flops(2, k, 0, 1);  // clock k routed on that rowclock
         CDB_ATOM_NODE* reg = d.add_register(d.clocks[std::size_t(k)]);
         d.place_register(reg, 1, SITE::PAIR_MUX);
         return std::function<void(const CDB_RE_ROUTING&)>([=, &d](const CDB_RE_ROUTING& copy) {
             const int root = root_of_input(copy, reg);
             ASSERT_NE(root, -1);
             EXPECT_EQ(routing_source_of(copy, root), d.clocks[std::size_t(k)]);
         });
     }},
    // Without the check of the tree's clock the register would join the tree of clock k
    // at the rowclock and short the two clocks.
    {"a register of another clock does not join a tree of the rowclock's clock", DEV_FAMILY_KW28,
     [](HIPI_DESIGN& d) {
         const int k = rowclock_index(d, 1, SITE::PAIR_MUX);
         EXPECT_GE(k, 0);
         d.add_lab_flip_flops(2, k, 0, 1);
         CDB_ATOM_NODE* reg = d.add_register(d.clocks[std::size_t(k + 1) % d.clocks.size()]);
         d.place_register(reg, 1, SITE::PAIR_MUX);
         return std::function<void(const CDB_RE_ROUTING&)>([=, &d](const CDB_RE_ROUTING& copy) {
             EXPECT_TRUE(copy.get_iterm_nodes(clock_of(reg)).empty());
             expect_rowclocks_carry_one_source(copy, d.device.route_info);
         });
     }},
    // The first register's path starts a virtual source for its clock: a second register of
    // that clock joins it, one of another clock (the same rowclock) is left out.
    {"a virtual source started for one clock takes no other clock", DEV_FAMILY_VESKAR,
     [](HIPI_DESIGN& d) {
         CDB_ATOM_NODE* first = d.add_register(d.clocks[0]);
         CDB_ATOM_NODE* other_clock = d.add_register(d.clocks[1]);
         CDB_ATOM_NODE* same_clock = d.add_register(d.clocks[0]);
         d.place_register(first, 1, SITE::UNPAIRED);
         d.place_register(other_clock, 2, SITE::UNPAIRED);
         d.place_register(same_clock, 3, SITE::UNPAIRED);
         EXPECT_EQ(rowclock_of(d, 1, SITE::UNPAIRED), rowclock_of(d, 2, SITE::UNPAIRED));
         EXPECT_EQ(rowclock_of(d, 1, SITE::UNPAIRED), rowclock_of(d, 3, SITE::UNPAIRED));
         return std::function<void(const CDB_RE_ROUTING&)>([=](const CDB_RE_ROUTING& copy) {
             const int root = root_of_input(copy, first);
             ASSERT_NE(root, -1);
             EXPECT_EQ(copy.get_entry(root), -1);
             EXPECT_EQ(root_of_input(copy, same_clock), root);
             EXPECT_TRUE(copy.get_iterm_nodes(clock_of(other_clock)).empty());
         });
     }},
    {"on a device without rowclock elements the sector-clock muxes are the rowclocks", DEV_FAMILY_KW28,
     [](HIPI_DESIGN& d) {
         EXPECT_TRUE(d.device.route_info->gids(DEV_ELEMENT_ROWCLK).empty());
         const int k = rowclock_index(d, 1, SITE::LAB_CLOCK_FED_0);
         EXPECT_GE(k, 0);
         d.add_lab_flip_flops(2, k, 0, 1);
         CDB_ATOM_NODE* reg = d.add_register(d.clocks[std::size_t(k)]);
         d.place_register(reg, 1, SITE::LAB_CLOCK_FED_0);
         return std::function<void(const CDB_RE_ROUTING&)>([=, &d](const CDB_RE_ROUTING& copy) {
             const int root = root_of_input(copy, reg);
             ASSERT_NE(root, -1);
             EXPECT_EQ(routing_source_of(copy, root), d.clocks[std::size_t(k)]);
             expect_sound_routing_record(copy, d.device.route_info);
         });
     },
     [](HIPI_DESIGN_OPTIONS& o) { o.rowclock_element = DEV_ELEMENT_SCLKMUX; }},
    // Without the check a register without hipi mux reaches the selection-point walk of the
    // resource tables, an internal error.
    {"a register without hipi mux is passed over", DEV_FAMILY_KW29,
     [](HIPI_DESIGN& d) {
         CDB_ATOM_NODE* no_mux = d.add_register(d.clocks[0]);
         CDB_ATOM_NODE* reg = d.add_register(d.clocks[0]);
         d.builder.place(no_mux, d.lab(1).block);
         d.place_register(reg, 2, SITE::PAIR_FIRST);
         EXPECT_EQ(lchip_get_first_hipi_clk_mux(no_mux->get_location_index()), DEV_ILLEGAL_GLOBAL_ID);
         return std::function<void(const CDB_RE_ROUTING&)>([=](const CDB_RE_ROUTING& copy) {
             EXPECT_TRUE(copy.get_iterm_nodes(clock_of(no_mux)).empty());
             EXPECT_FALSE(copy.get_iterm_nodes(clock_of(reg)).empty());
         });
     }},
    {"a register without a rowclock above its hipi mux is passed over", DEV_FAMILY_KW28,
     [](HIPI_DESIGN& d) {
         CDB_ATOM_NODE* outside = d.add_register(d.clocks[0]);
         CDB_ATOM_NODE* inside = d.add_register(d.clocks[0]);
         d.place_register(outside, 3, SITE::LAB_CLOCK_FED_0);
         d.place_register(inside, 0, SITE::LAB_CLOCK_FED_0);
         EXPECT_EQ(rowclock_of(d, 3, SITE::LAB_CLOCK_FED_0), DEV_ILLEGAL_GLOBAL_ID);
         return std::function<void(const CDB_RE_ROUTING&)>([=](const CDB_RE_ROUTING& copy) {
             EXPECT_TRUE(copy.get_iterm_nodes(clock_of(outside)).empty());
             EXPECT_FALSE(copy.get_iterm_nodes(clock_of(inside)).empty());
         });
     },
     [](HIPI_DESIGN_OPTIONS& o) {
         o.rowclock_region_boxes = {{0, 0, 1, 1}};
     }},
};

// A table of the flow's edge cases, each on a small hand-made design; in every case the
// entry's routing stays as it was and the copy is a sound routing.
TEST_F(SpinelessFlowTest, EdgeCases) {
    for (const EDGE_CASE& c : EDGE_CASES) {
        SCOPED_TRACE(c.name);
        reset_router_host_state();
        reset_hipi_process_state();
        PLACE_DB::reset();
        HIPI_DESIGN_OPTIONS o = HIPI_DESIGN::small_options(c.family);
        if (c.options) c.options(o);
        HIPI_DESIGN d(o);
        const auto check = c.build(d);
        const HIPI_ROUTING_STATE before = HIPI_ROUTING_STATE::of(d.chip->get_routing());
        const CDB_RE_ROUTING copy = run_flow(d);
        EXPECT_TRUE(HIPI_ROUTING_STATE::of(d.chip->get_routing()) == before);
        expect_sound_routing_record(copy, d.device.route_info);
        expect_routed_in_trees_of_their_clocks(copy, d.registers);
        check(copy);
    }
}

// On family 51 there are no LAB clock records: a LAB clock hipi mux (on a device that has
// them there) is an internal error, and the entry is untouched.
TEST_F(SpinelessFlowTest, LabClockHipiMuxWithoutLabRecordsIsAnInternalError) {
    HIPI_DESIGN_OPTIONS o = HIPI_DESIGN::small_options(DEV_FAMILY_VESKAR);
    o.family_hipi_rules = false;
    HIPI_DESIGN d(o);
    CDB_ATOM_NODE* reg = d.add_register(d.clocks[0]);
    d.place_register(reg, 1, SITE::LAB_CLOCK_B);
    const HIPI_ROUTING_STATE before = HIPI_ROUTING_STATE::of(d.chip->get_routing());
    expect_internal_error([&] { (void)run_flow(d); }, "LAB clock hipi mux without LAB clock records",
                          "legality/lchip/lchip_hipi_manager");
    EXPECT_TRUE(HIPI_ROUTING_STATE::of(d.chip->get_routing()) == before);
}

// ---------------------------------------------------------------- the path builder

// The builder on its own: a waypoint that names no element, or a leg without a path,
// writes nothing; a path joins its own clock's tree below the deepest routed gid, and its
// new nodes enter the map; a path whose deepest routed gid lies in another clock's tree
// writes nothing.
TEST_F(SpinelessFlowTest, PathBuilderWritesOnlyInTreesOfTheSinksClock) {
    HIPI_DESIGN d(HIPI_DESIGN::small_options(DEV_FAMILY_KW28));
    const DYGR_ROUTE_INFO* route_info = d.device.route_info;
    CDB_ATOM_NODE* first = d.add_register(d.clocks[0]);
    CDB_ATOM_NODE* other_clock = d.add_register(d.clocks[1]);
    CDB_ATOM_NODE* same_clock = d.add_register(d.clocks[0]);
    const unsigned rowclock = rowclock_of(d, 1, SITE::CHAIN), mux = mux_of(d, 1, SITE::CHAIN);
    ASSERT_NE(rowclock, DEV_ILLEGAL_GLOBAL_ID);
    CDB_RE_ROUTING& routing = d.chip->get_routing();
    CDB_RE_ROUTING_MODIFIER modifier(routing, "builder");
    ZTL::DENSE_HASH_MAP<unsigned, int> gid_map;
    gid_map.emplace(rowclock,
                    modifier.append_child(modifier.insert_source(d.clocks[0]), int(dygr_node_of_gid(rowclock))));
    auto dump = [&] {
        std::ostringstream os;
        routing.debug_dump(os);
        return os.str();
    };
    auto append = [&](const ZTL_SMALL_VECTOR<unsigned>& waypoints, const CDB_ATOM_NODE* reg) {
        lchip_hipi_append_clock_path(waypoints, route_info, HIPI_DESIGN::clock_input(reg), &modifier, gid_map);
    };
    const std::string start = dump();
    struct REFUSED {
        const char* name;
        ZTL_SMALL_VECTOR<unsigned> waypoints;
    };
    const REFUSED refused[] = {{"a lone waypoint naming no element", {DEV_ILLEGAL_GLOBAL_ID}},
                               {"a first waypoint naming no element", {DEV_ILLEGAL_GLOBAL_ID, mux}},
                               {"a last waypoint naming no element", {rowclock, DEV_ILLEGAL_GLOBAL_ID}},
                               {"a leg against the signal flow", {mux, rowclock}}};
    for (const REFUSED& r : refused) {
        append(r.waypoints, first);
        EXPECT_EQ(dump(), start) << r.name;
        EXPECT_EQ(gid_map.size(), 1u) << r.name;
    }

    append({rowclock, mux}, first);
    const std::vector<unsigned> path = routing_gids_above(routing, clock_of(first));
    ASSERT_GE(path.size(), 2u);
    EXPECT_EQ(path.front(), rowclock);
    EXPECT_EQ(path.back(), mux);
    EXPECT_EQ(routing_source_of(routing, root_of_input(routing, first)), d.clocks[0]);
    EXPECT_EQ(gid_map.size(), path.size());
    for (unsigned gid : path) EXPECT_EQ(routing.get_entry(gid_map.at(gid)), int(gid));

    const std::string with_first = dump();
    append({rowclock, mux}, other_clock);
    EXPECT_EQ(dump(), with_first);
    append({rowclock, mux}, same_clock);
    EXPECT_EQ(routing.get_parent(routing.get_iterm_node(clock_of(same_clock))), gid_map.at(mux));
    EXPECT_EQ(gid_map.size(), path.size());
    expect_sound_routing_record(routing, route_info);
}

}  // namespace

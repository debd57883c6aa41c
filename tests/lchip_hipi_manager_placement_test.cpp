// Hipi placement legality and the conflict listing: a case per conflict type, the
// orders of the checks, the mended faults (lookups that never add a clock record,
// one classification of a placement's resources, counting points, the LAB grid of
// family 51, type 2 sites, the items of the listing), the open case of a hipi mux
// without rowclock, and random streams of every operation over every kind of hipi
// mux, checked after each call against a recount from the placement list.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cfg.h"
#include "counter_fixture.h"
#include "expect_internal_error.h"
#include "hipi_manager_fixture.h"
#include "hipi_manager_state.h"
#include "route_graph_edges.h"

namespace {

using namespace hipi_fixture;
using CONFLICT = LCHIP_HIPI_CONFLICT;
using SIGNAL = LCHIP_HIPI_SIGNAL;
constexpr unsigned NO_GID = DEV_ILLEGAL_GLOBAL_ID;
constexpr const char* PATH = "legality/lchip/lchip_hipi_manager";

class HipiPlacementTest : public RowclockRouterTest {
protected:
    void TearDown() override {
        lchip_hipi_reset_hidden_gids();
        lchip_hipi_reset_cached_switches_for_tests();
        lchip_crc_reset_edge_lab_cache();
        RowclockRouterTest::TearDown();
    }
};

std::map<SIGNAL, int> counts_of(const LCHIP_HIPI_USAGE_LIST& list) {
    std::map<SIGNAL, int> counts;
    for (const LCHIP_HIPI_SIGNAL_USAGE& u : list) counts[{u.oterm, u.inverted}] += u.count;
    return counts;
}

std::string text_of(const std::vector<CONFLICT>& conflicts) {
    std::ostringstream out;
    for (const CONFLICT& c : conflicts) {
        out << CONFLICT::describe_conflict_type(c.type) << " x" << c.amount << " {";
        for (const CONFLICT::ITEM& item : c.items) {
            out << " " << item.clock << (item.inverted ? "~" : "") << "@";
            for (unsigned gid : item.hipi_gids) out << gid << ",";
        }
        out << " }\n";
    }
    return out.str();
}

// ---------------------------------------------------------------- one case per conflict type

TEST_F(HipiPlacementTest, EachConflictTypeFromCheckPlaceAndListing) {
    struct CASE {
        const char* name;
        // Sets the world up and returns the gid, clock and inversion of the placement under test.
        std::function<std::tuple<unsigned, CDB_ATOM_OTERM*, bool>(HIPI_WORLD&)> setup;
        CONFLICT::TYPE type;
    };
    const CASE cases[] = {
        {"legal", [](HIPI_WORLD& w) { return std::make_tuple(w.site(0, 0, PMUX_A), w.clocks[0], false); },
         CONFLICT::NO_CONFLICT},
        {"second clock at a site",
         [](HIPI_WORLD& w) {
             w.manager->place(w.site(0, 0, PMUX_A), w.clocks[0], false, true);
             return std::make_tuple(w.site(0, 0, PMUX_A), w.clocks[1], false);
         },
         CONFLICT::REGISTER_OVERUSE},
        {"outside the clock's regions",
         [](HIPI_WORLD& w) {
             w.clock_record(0).routed_region_boxes = {LCHIP_HIPI_BOX(4, 0, 7, 1)};  // region 1 only
             return std::make_tuple(w.site(0, 0, PMUX_A), w.clocks[0], false);
         },
         CONFLICT::OUTSIDE_OF_CLOCK_REGION},
        {"refused by partial reconfiguration",
         [](HIPI_WORLD& w) {
             w.impl().has_pr_partition = true;
             ZHD_DESIGN& design = *ZHD_ROOT::get().get_design("");
             for (unsigned pmux : w.lab(0, 0).pmuxes) design.forbid_hipi_gid(pmux);
             return std::make_tuple(w.site(0, 0, PMUX_A), w.clocks[0], false);
         },
         CONFLICT::RESTRICTED_BY_PR},
        {"third clock on a P-mux of capacity 2",
         [](HIPI_WORLD& w) {
             w.manager->place(w.site(0, 0, PMUX_A), w.clocks[0], false, true);
             w.manager->place(w.site(0, 0, PMUX_B), w.clocks[1], false, true);
             return std::make_tuple(w.site(0, 0, PMUX_C), w.clocks[2], false);
         },
         CONFLICT::PMUX_OVERUSE},
        {"third clock on a LAB's two LAB clocks",
         [](HIPI_WORLD& w) {
             // One source on the LAB-clock-fed sites, once inverted: two signals.
             w.manager->place(w.site(0, 0, LAB_FED), w.clocks[0], false, true);
             w.manager->place(w.site(0, 0, LAB_FED_COUNTED_AT_LAB), w.clocks[0], true, true);
             return std::make_tuple(w.site(0, 0, LAB_CLOCK_0), w.clocks[2], false);
         },
         CONFLICT::LABCLK_OVERUSE},
        {"a region's every rowclock taken",
         [](HIPI_WORLD& w) {
             for (int i = 0; i < 6; ++i)
                 w.impl().device.m_counter.commit({}, {{w.clock_id(w.clocks[std::size_t(i + 1)]), -1}}, 0, 0, nullptr,
                                                  nullptr, /*lock=*/false, /*report=*/false);
             return std::make_tuple(w.site(0, 0, PMUX_A), w.clocks[0], false);
         },
         CONFLICT::ROWCLOCK_OVERUSE},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        HIPI_WORLD w(standard_device(), 8);
        const auto [gid, clock, inverted] = c.setup(w);
        const bool merging = w.impl().placements.find(gid) != w.impl().placements.end();
        const HIPI_MANAGER_STATE before = hipi_state_of(*w.manager);
        const auto [legal, merge, type] = w.manager->can_merge(gid, clock, inverted, true);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(legal, c.type == CONFLICT::NO_CONFLICT);
        EXPECT_EQ(merge, merging && c.type != CONFLICT::REGISTER_OVERUSE);
        EXPECT_EQ(w.manager->can_place(gid, clock, inverted, true),
                  std::make_pair(c.type == CONFLICT::NO_CONFLICT, c.type));
        EXPECT_EQ(hipi_state_of(*w.manager), before);

        EXPECT_EQ(w.manager->place(gid, clock, inverted, true), c.type == CONFLICT::NO_CONFLICT);
        EXPECT_EQ(w.manager->is_legal(gid).second, c.type);
        const std::vector<CONFLICT> conflicts = w.manager->get_illegal_hipi_re_gids();
        if (c.type == CONFLICT::NO_CONFLICT) {
            EXPECT_TRUE(conflicts.empty()) << text_of(conflicts);
        } else {
            ASSERT_EQ(conflicts.size(), 1u) << text_of(conflicts);
            EXPECT_EQ(conflicts[0].type, c.type);
            EXPECT_EQ(conflicts[0].amount, 1);
            bool named = false;
            for (const CONFLICT::ITEM& item : conflicts[0].items)
                named |= item.clock == clock && std::count(item.hipi_gids.begin(), item.hipi_gids.end(), gid) > 0;
            EXPECT_TRUE(named) << text_of(conflicts);
        }
    }
}


// ---------------------------------------------------------------- the checks' orders and the Part's edge cases

TEST_F(HipiPlacementTest, SameSignalMergesAndASecondClockIsARegisterOveruseOnlyAfterTheResources) {
    HIPI_WORLD w;
    const unsigned a = w.site(0, 0, PMUX_A), b = w.site(0, 0, PMUX_B), c = w.site(0, 0, PMUX_C);
    ASSERT_TRUE(w.manager->place(a, w.clocks[0], false, true));
    EXPECT_EQ(w.manager->can_merge(a, w.clocks[0], false, true), std::make_tuple(true, true, CONFLICT::NO_CONFLICT));
    EXPECT_EQ(w.manager->can_place(a, w.clocks[0], false, true), std::make_pair(false, CONFLICT::NO_CONFLICT));
    EXPECT_EQ(w.manager->can_merge(a, w.clocks[0], true, true),
              std::make_tuple(false, false, CONFLICT::REGISTER_OVERUSE));  // the inverted clock is another signal
    ASSERT_TRUE(w.manager->place(b, w.clocks[1], false, true));
    // The P-mux (capacity 2) is full: its refusal comes before the site's, with merge true.
    EXPECT_EQ(w.manager->can_merge(b, w.clocks[2], false, true), std::make_tuple(false, true, CONFLICT::PMUX_OVERUSE));
    EXPECT_EQ(w.manager->can_place(c, w.clocks[2], false, true), std::make_pair(false, CONFLICT::PMUX_OVERUSE));

    // Placing one signal twice: two entries, the second place is illegal, one unplace takes one back.
    EXPECT_FALSE(w.manager->place(a, w.clocks[0], false, true));
    EXPECT_EQ(w.impl().placements.at(a).size(), 2u);
    EXPECT_EQ(w.manager->is_legal(a), std::make_pair(false, CONFLICT::REGISTER_OVERUSE));
    w.manager->unplace(a, w.clocks[0], false);
    EXPECT_EQ(w.impl().placements.at(a).size(), 1u);
    EXPECT_EQ(w.manager->is_legal(a), std::make_pair(true, CONFLICT::NO_CONFLICT));
}

TEST_F(HipiPlacementTest, ClockThatIsNoGlobalSignalIsNeitherCountedNorRegionTested) {
    HIPI_WORLD w;
    const HIPI_MANAGER_STATE before = hipi_state_of(*w.manager);
    const unsigned gid = w.site(0, 0, PMUX_A);
    EXPECT_EQ(w.manager->can_place(gid, w.local, false, true), std::make_pair(true, CONFLICT::NO_CONFLICT));
    EXPECT_TRUE(w.manager->place(gid, w.local, false, true));
    EXPECT_EQ(hipi_state_of(*w.manager).sections.at("counter"), before.sections.at("counter"));
    EXPECT_TRUE(w.impl().outside_region_placements.empty());
    EXPECT_EQ(w.manager->is_legal(gid), std::make_pair(true, CONFLICT::NO_CONFLICT));
}

// Fault: looking a clock up added a default record, so the partial-reconfiguration rule
// ("the clock has no record", "clock_resources is empty") changed its answer after the
// first query. A clock without record now reads as the default record and adds none.
TEST_F(HipiPlacementTest, ClockWithoutRoutingRecordReadsAsTheDefaultRecordAndAddsNone) {
    HIPI_WORLD w;
    // Partial reconfiguration refuses the P-muxes of PMUX_A to clocks with a record.
    w.impl().has_pr_partition = true;
    for (unsigned pmux : w.lab(0, 0).pmuxes) ZHD_ROOT::get().get_design("")->forbid_hipi_gid(pmux);
    const unsigned gid = w.site(0, 0, PMUX_A);
    EXPECT_EQ(w.manager->can_place(gid, w.clocks[1], false, false), std::make_pair(false, CONFLICT::RESTRICTED_BY_PR));

    w.impl().clock_resources.erase(w.clocks[0]);
    const std::size_t records = w.impl().clock_resources.size();
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        // Strict: no routed region box holds the point; else no compiler-placed region to leave.
        const auto expected = strict ? std::make_pair(false, CONFLICT::OUTSIDE_OF_CLOCK_REGION)
                                     : std::make_pair(true, CONFLICT::NO_CONFLICT);
        for (int repeat = 0; repeat < 2; ++repeat)
            EXPECT_EQ(w.manager->can_place(gid, w.clocks[0], false, strict), expected);
        EXPECT_EQ(w.impl().clock_resources.size(), records);
    }
    EXPECT_TRUE(w.manager->place(gid, w.clocks[0], false, false));
    EXPECT_EQ(w.manager->is_legal(gid), std::make_pair(false, CONFLICT::OUTSIDE_OF_CLOCK_REGION));
    EXPECT_EQ(w.impl().clock_resources.size(), records);

    // Without any clock record the rule allows every clock, however often it is asked.
    w.manager->unplace_all();
    w.impl().clock_resources.clear();
    for (int repeat = 0; repeat < 2; ++repeat)
        EXPECT_EQ(w.manager->can_place(gid, w.clocks[1], false, false), std::make_pair(true, CONFLICT::NO_CONFLICT));
    EXPECT_TRUE(w.impl().clock_resources.empty());
}

// Fault: recording took a LAB-clock-fed mux whose 2890 is also one P-mux of a pair for
// the pair, checking and removal for the LAB: the LAB was undercounted and the pair
// never released. Every operation now sorts the placement the same way.
TEST_F(HipiPlacementTest, LabClockFedMuxSharingAPairsFaninCountsOnItsLab) {
    HIPI_WORLD w;
    const DEVICE_DESCRIPTION::LAB_SITE& lab = w.lab(0, 0);
    const unsigned shared_mux = w.mux(0, 0, LAB_FED_AND_PMUX), feeder = fanin_gids(w.f.device.route_info, shared_mux)[0];
    ASSERT_TRUE(w.manager->place(w.site(0, 0, SHARED_PMUX), w.clocks[0], false, true));
    ASSERT_EQ(w.impl().pmux_pair_resources.size(), 1u);  // the pair (2890, shared P-mux)
    EXPECT_EQ(w.impl().pmux_pair_resources[0].fanin_gids, (std::array<unsigned, 2>{feeder, lab.shared_pmux}));
    const std::string pair_before = hipi_text(w.impl().pmux_pair_resources[0]);

    const unsigned fed = w.site(0, 0, LAB_FED_AND_PMUX);
    EXPECT_EQ(w.manager->can_place(fed, w.clocks[1], false, true), std::make_pair(true, CONFLICT::NO_CONFLICT));
    ASSERT_TRUE(w.manager->place(fed, w.clocks[1], false, true));
    EXPECT_EQ(counts_of(w.lab_record(0, 0).signals), (std::map<SIGNAL, int>{{{w.clocks[1], false}, 1}}));
    EXPECT_EQ(hipi_text(w.impl().pmux_pair_resources[0]), pair_before);

    // Two more LAB clock users (the LAB-clock-fed one of the same source, inverted): the
    // LAB's conflict names each gid with its own signal.
    ASSERT_TRUE(w.manager->place(w.site(0, 0, LAB_FED_COUNTED_AT_LAB), w.clocks[1], true, true));
    EXPECT_FALSE(w.manager->place(w.site(0, 0, LAB_CLOCK_1), w.clocks[3], false, true));
    EXPECT_EQ(text_of(w.manager->get_illegal_hipi_re_gids()),
              text_of({[&] {
                  CONFLICT c;
                  c.type = CONFLICT::LABCLK_OVERUSE;
                  c.amount = 1;
                  c.items = {{{fed}, false, w.clocks[1]},
                             {{w.site(0, 0, LAB_FED_COUNTED_AT_LAB)}, true, w.clocks[1]},
                             {{w.site(0, 0, LAB_CLOCK_1)}, false, w.clocks[3]}};
                  return c;
              }()}));

    w.manager->unplace(fed, w.clocks[1], false);
    EXPECT_EQ(lchip_hipi_usage_find(w.lab_record(0, 0).signals, {w.clocks[1], false}), -1);
    EXPECT_TRUE(w.impl().pmux_resources[w.impl().pmux_index.at(feeder)].signals.empty());
    EXPECT_EQ(hipi_text(w.impl().pmux_pair_resources[0]), pair_before);
}

// Fault: unplace_all took a placement back at the region's low corner, is_legal and the
// listing read the counter there, while place counts where the site's LAB-side fanout
// is. PAIR_FIRST is counted two rows up, in another region; LAB_FED_COUNTED_AT_LAB at
// its LAB, an edge LAB, where the corner is none.
TEST_F(HipiPlacementTest, EveryOperationCountsWherePlaceCounted) {
    HIPI_WORLD w(standard_device(), 9);
    const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER empty = w.counter();
    ASSERT_TRUE(w.counter().is_edge_lab(1, 1));
    ASSERT_FALSE(w.counter().is_edge_lab(0, 0));
    ASSERT_TRUE(w.manager->place(w.site(0, 0, PAIR_FIRST), w.clocks[0], false, true));
    ASSERT_TRUE(w.manager->place(w.site(1, 1, LAB_FED_COUNTED_AT_LAB), w.clocks[1], true, true));
    EXPECT_EQ(w.counter().get_count(0, 2), 1);
    EXPECT_EQ(w.counter().get_count(0, 0), 1);
    w.manager->unplace_all();
    expect_same_state(w.counter(), empty);

    // Region of (0, 2) full: the placement counted there is the rowclock overuse.
    for (int c = 1; c <= 6; ++c)
        w.impl().device.m_counter.commit({}, {{w.clock_id(w.clocks[std::size_t(c)]), -1}}, 0, 2, nullptr, nullptr,
                                         /*lock=*/false, /*report=*/false);
    const unsigned gid = w.site(0, 0, PAIR_FIRST);
    EXPECT_EQ(w.manager->can_place(gid, w.clocks[0], false, true), std::make_pair(false, CONFLICT::ROWCLOCK_OVERUSE));
    EXPECT_FALSE(w.manager->place(gid, w.clocks[0], false, true));
    EXPECT_EQ(w.manager->is_legal(gid), std::make_pair(false, CONFLICT::ROWCLOCK_OVERUSE));
    CONFLICT expected;
    expected.type = CONFLICT::ROWCLOCK_OVERUSE;
    expected.amount = 1;
    expected.items = {{{gid}, false, w.clocks[0]}};
    EXPECT_EQ(text_of(w.manager->get_illegal_hipi_re_gids()), text_of({expected}));
    // A clock locked in the region is no part of its conflict.
    w.manager->unplace(gid);
    w.impl().device.m_counter.commit({}, {{w.clock_id(w.clocks[0]), -1}}, 0, 2, nullptr, nullptr, /*lock=*/true,
                                     /*report=*/false);
    EXPECT_FALSE(w.manager->place(gid, w.clocks[0], false, true));
    EXPECT_TRUE(w.manager->get_illegal_hipi_re_gids().empty());
}

// Fault: on family 51 the LAB grid is never built, yet LAB clock muxes read their LAB's
// record. Without a grid the LAB records take no part; the P-mux record of a
// LAB-clock-fed mux still counts.
TEST_F(HipiPlacementTest, WithoutLabGridLabClocksTakeNoPart) {
    HIPI_WORLD w(standard_device(), 4, /*lab_grid=*/false);
    ASSERT_TRUE(w.impl().labclk_resources.empty());
    const int sites[] = {LAB_CLOCK_0, LAB_CLOCK_1, LAB_CLOCK_TYPE_2, LAB_FED_COUNTED_AT_LAB};
    for (int k = 0; k < 4; ++k) {
        const unsigned gid = w.site(0, 0, sites[k]);
        EXPECT_EQ(w.manager->can_place(gid, w.clocks[std::size_t(k)], false, true),
                  std::make_pair(true, CONFLICT::NO_CONFLICT));
        EXPECT_TRUE(w.manager->place(gid, w.clocks[std::size_t(k)], false, true));
        EXPECT_EQ(w.manager->is_legal(gid), std::make_pair(true, CONFLICT::NO_CONFLICT));
    }
    // LAB_FED shares LAB_FED_AND_PMUX's 2890, whose record carries one signal.
    ASSERT_TRUE(w.manager->place(w.site(0, 0, LAB_FED), w.clocks[0], false, true));
    EXPECT_FALSE(w.manager->place(w.site(0, 0, LAB_FED_AND_PMUX), w.clocks[1], false, true));
    const std::vector<CONFLICT> conflicts = w.manager->get_illegal_hipi_re_gids();
    ASSERT_EQ(conflicts.size(), 1u) << text_of(conflicts);
    EXPECT_EQ(conflicts[0].type, CONFLICT::PMUX_OVERUSE);
    w.manager->unplace_all();
    EXPECT_TRUE(w.impl().labclk_resources.empty());
}

// Fault: the LAB-clock-fed sites of a LAB took two clock sources as long as the LAB's
// two LAB clocks held them, but the routing gives every LAB-clock-fed register of a LAB
// the one LAB clock the LAB is allocated, and stopped on the second source. A second
// source there is a LAB clock overuse now; one source, inverted or not, still passes.
TEST_F(HipiPlacementTest, LabClockFedSitesOfALabShareOneClockSource) {
    const struct {
        const char* name;
        bool clkb_preserved;  // CLKB keeps clocks[1] preserved
        int clock;            // of the second LAB-clock-fed placement (the first: clocks[0])
        bool inverted;
        bool legal;
    } cases[] = {{"the same source", false, 0, false, true},
                 {"the same source inverted", false, 0, true, true},
                 {"another source", false, 1, false, false},
                 {"another source that CLKB carries", true, 1, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HIPI_WORLD w;
        LCHIP_HIPI_LABCLK_RESOURCE& lab = w.lab_record(0, 0);
        if (c.clkb_preserved)
            lab.assign_labclk({w.clocks[1], false}, w.site(0, 0, LAB_CLOCK_1), lab.clkb_gid, /*skip_slot=*/true,
                              w.impl());
        const unsigned first = w.site(0, 0, LAB_FED), second = w.site(0, 0, LAB_FED_COUNTED_AT_LAB);
        ASSERT_TRUE(w.manager->place(first, w.clocks[0], false, true));
        const HIPI_MANAGER_STATE before = hipi_state_of(*w.manager);
        const std::string lab_before = hipi_text(lab);
        CDB_ATOM_OTERM* clock = w.clocks[std::size_t(c.clock)];
        const auto check = w.manager->can_place(second, clock, c.inverted, true);
        EXPECT_EQ(check, std::make_pair(c.legal, c.legal ? CONFLICT::NO_CONFLICT : CONFLICT::LABCLK_OVERUSE));
        EXPECT_EQ(hipi_state_of(*w.manager), before);

        EXPECT_EQ(w.manager->place(second, clock, c.inverted, true), c.legal);
        EXPECT_EQ(w.manager->is_legal(first), check);
        EXPECT_EQ(w.manager->is_legal(second), check);
        std::vector<CONFLICT> expected;
        if (!c.legal) {
            CONFLICT& lab_conflict = expected.emplace_back();
            lab_conflict.type = CONFLICT::LABCLK_OVERUSE;
            lab_conflict.amount = 1;
            lab_conflict.items = {{{first}, false, w.clocks[0]}, {{second}, c.inverted, clock}};
        }
        EXPECT_EQ(text_of(w.manager->get_illegal_hipi_re_gids()), text_of(expected));
        // Taking it back leaves the LAB as it was (the new P-mux record stays, empty).
        w.manager->unplace(second, clock, c.inverted);
        EXPECT_EQ(hipi_text(lab), lab_before);
        EXPECT_EQ(w.manager->is_legal(first), std::make_pair(true, CONFLICT::NO_CONFLICT));
    }
}

// Fault: the check of a LAB hipi type 2 site ignored that placing it makes the signal
// CLKA's, which counts a LAB clock more when CLKB keeps the same signal preserved.
TEST_F(HipiPlacementTest, TypeTwoSiteIsJudgedByTheStatePlacingMakes) {
    const struct {
        const char* name;
        int signal;  // of the type 2 placement: 0 is CLKB's preserved signal, 1 another LAB user's, 2 new
        bool legal;
    } cases[] = {{"CLKB's preserved signal after another signal", 0, false},
                 {"the other signal", 1, true},
                 {"a third signal", 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HIPI_WORLD w;
        LCHIP_HIPI_LABCLK_RESOURCE& lab = w.lab_record(0, 0);
        lab.assign_labclk({w.clocks[0], false}, w.site(0, 0, LAB_CLOCK_1), lab.clkb_gid, /*skip_slot=*/true, w.impl());
        ASSERT_TRUE(w.manager->place(w.site(0, 0, LAB_FED), w.clocks[1], false, true));
        const unsigned gid = w.site(0, 0, LAB_CLOCK_TYPE_2);
        const auto check = w.manager->can_place(gid, w.clocks[std::size_t(c.signal)], false, true);
        EXPECT_EQ(check, std::make_pair(c.legal, c.legal ? CONFLICT::NO_CONFLICT : CONFLICT::LABCLK_OVERUSE));
        EXPECT_EQ(w.manager->place(gid, w.clocks[std::size_t(c.signal)], false, true), check.first);
        EXPECT_EQ(w.manager->is_legal(gid), check);
    }
    {
        SCOPED_TRACE("CLKB's preserved signal first: both LAB clocks carry it");
        HIPI_WORLD w;
        LCHIP_HIPI_LABCLK_RESOURCE& lab = w.lab_record(0, 0);
        lab.assign_labclk({w.clocks[0], false}, w.site(0, 0, LAB_CLOCK_1), lab.clkb_gid, /*skip_slot=*/true, w.impl());
        EXPECT_TRUE(w.manager->place(w.site(0, 0, LAB_CLOCK_TYPE_2), w.clocks[0], false, true));
        EXPECT_EQ(lab.same_signal_on_both, 1u);
        EXPECT_EQ(w.manager->can_place(w.site(0, 0, LAB_FED), w.clocks[1], false, true),
                  std::make_pair(false, CONFLICT::LABCLK_OVERUSE));
    }
}

// The open case: no rowclock drives the hipi mux, so there is no counting point, no
// commit and no rowclock test; the strict region test fails, the other passes while
// the clock has no compiler-placed region.
TEST_F(HipiPlacementTest, HipiMuxWithoutRowclockAboveIsNeitherCountedNorInsideARegion) {
    HIPI_WORLD w(standard_device(), 8);
    for (int c = 1; c <= 6; ++c)
        w.impl().device.m_counter.commit({}, {{w.clock_id(w.clocks[std::size_t(c)]), -1}}, 0, 0, nullptr, nullptr,
                                         /*lock=*/false, /*report=*/false);  // region 0 full
    const HIPI_MANAGER_STATE before = hipi_state_of(*w.manager);
    const unsigned gid = w.site(0, 0, NO_ROWCLOCK);
    EXPECT_EQ(w.manager->can_merge(gid, w.clocks[0], false, false), std::make_tuple(true, false, CONFLICT::NO_CONFLICT));
    EXPECT_EQ(w.manager->can_merge(gid, w.clocks[0], false, true),
              std::make_tuple(false, false, CONFLICT::OUTSIDE_OF_CLOCK_REGION));
    ASSERT_TRUE(w.manager->place(gid, w.clocks[0], false, false));
    EXPECT_EQ(hipi_state_of(*w.manager).sections.at("counter"), before.sections.at("counter"));
    EXPECT_EQ(w.manager->is_legal(gid), std::make_pair(false, CONFLICT::OUTSIDE_OF_CLOCK_REGION));  // strict, always
    w.manager->unplace(gid, w.clocks[0], false);
    EXPECT_EQ(hipi_state_of(*w.manager).sections.at("counter"), before.sections.at("counter"));
    EXPECT_TRUE(w.impl().placements.empty());

    EXPECT_FALSE(w.manager->place(gid, w.clocks[0], false, true));
    EXPECT_EQ(w.impl().outside_region_placements.at(gid), w.clocks[0]);
    w.clock_record(7).routed_region_bbox = LCHIP_HIPI_BOX(0, 0, 7, 3);
    EXPECT_EQ(w.manager->can_place(w.site(1, 0, NO_ROWCLOCK), w.clocks[7], false, false),
              std::make_pair(false, CONFLICT::OUTSIDE_OF_CLOCK_REGION));
}

// A stored P-mux record whose capacity is not its selection point's is a broken
// precondition, reported before anything is recorded.
TEST_F(HipiPlacementTest, StoredPmuxRecordOfAnotherCapacityIsAnInternalError) {
    HIPI_WORLD w;
    ASSERT_TRUE(w.manager->place(w.site(0, 0, PMUX_A), w.clocks[0], false, true));
    w.impl().pmux_resources.at(w.impl().pmux_index.at(w.lab(0, 0).pmuxes[0])).capacity = 3;
    const HIPI_MANAGER_STATE before = hipi_state_of(*w.manager);
    expect_internal_error([&] { w.manager->place(w.site(0, 0, PMUX_B), w.clocks[1], false, true); },
                          "capacity == pmux_res.capacity()", PATH);
    EXPECT_EQ(hipi_state_of(*w.manager), before);
}

TEST_F(HipiPlacementTest, BrokenPreconditionsAreInternalErrors) {
    HIPI_WORLD w;
    const unsigned gid = w.site(0, 0, PMUX_A), rowclock = w.f.rowclock(0, 0);
    const struct {
        const char* name;
        std::function<void()> call;
        const char* condition;
    } cases[] = {
        {"null clock", [&] { w.manager->can_merge(gid, nullptr, false, true); }, "clock"},
        {"null clock placed", [&] { w.manager->place(gid, nullptr, false, true); }, "clock"},
        {"no hipi gid", [&] { w.manager->can_place(rowclock, w.clocks[0], false, true); },
         "is_hipi_gid(m_impl->route_info, m_impl->place_info, place_gid)"},
        {"no hipi gid placed", [&] { w.manager->batch_place(rowclock, w.clocks[0], false, true); },
         "is_hipi_gid(m_impl->route_info, m_impl->place_info, place_gid)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HIPI_MANAGER_STATE before = hipi_state_of(*w.manager);
        expect_internal_error(c.call, c.condition, PATH);
        EXPECT_EQ(hipi_state_of(*w.manager), before);
    }
    // A hipi site the route graph marks that has no hipi clock mux.
    DYGR_ROUTE_INFO& route = *w.f.device.device->get_die_info()->get_dygr_die_info()->get_route_info();
    route.mark_hipi_node(rowclock);
    expect_internal_error([&] { w.manager->place(rowclock, w.clocks[0], false, true); },
                          "hipi_mux_gid != DEV_ILLEGAL_GLOBAL_ID", PATH);
}

// ---------------------------------------------------------------- partial reconfiguration and hidden atoms

TEST_F(HipiPlacementTest, PartialReconfigurationPermission) {
    struct CASE {
        const char* name;
        int site;
        std::function<void(HIPI_WORLD&)> setup;
        bool allowed;
    };
    auto forbid = [](unsigned gid) { ZHD_ROOT::get().get_design("")->forbid_hipi_gid(gid); };
    const CASE cases[] = {
        {"every P-mux fanin allowed", PMUX_A, [](HIPI_WORLD&) {}, true},
        {"one P-mux fanin forbidden", PMUX_A, [&](HIPI_WORLD& w) { forbid(w.lab(0, 0).pmuxes[1]); }, false},
        {"switch off", PMUX_A,
         [&](HIPI_WORLD& w) {
             CFG_STORE::instance().set("zhd_enable_shared_pmux_splitting", "off");
             forbid(w.lab(0, 0).pmuxes[1]);
         },
         true},
        {"no partial-reconfiguration partition", PMUX_A,
         [&](HIPI_WORLD& w) {
             w.impl().has_pr_partition = false;
             forbid(w.lab(0, 0).pmuxes[1]);
         },
         true},
        {"the clock's routing passes a fanin", PMUX_A,
         [&](HIPI_WORLD& w) {
             forbid(w.lab(0, 0).pmuxes[1]);
             w.clock_record(0).pmux_and_local_sel_gids.insert(w.lab(0, 0).pmuxes[0]);
         },
         true},
        {"splitter data: first split gid not preserved", PMUX_A,
         [&](HIPI_WORLD& w) {
             ZPR::SPLITTER_DATA& split = ZHD_ROOT::get().get_design("")->get_pr_interface().create_splitter_data();
             split.add_split_gid(w.lab(0, 0).pmuxes[1]);
             w.clock_record(0).pmux_and_local_sel_gids.insert(w.lab(0, 0).pmuxes[0]);
         },
         false},
        {"splitter data: first split gid preserved", PMUX_A,
         [&](HIPI_WORLD& w) {
             ZPR::SPLITTER_DATA& split = ZHD_ROOT::get().get_design("")->get_pr_interface().create_splitter_data();
             split.add_split_gid(w.lab(0, 0).pmuxes[1]);
             w.impl().preserved_hipi_mux_gids.insert(w.lab(0, 0).pmuxes[1]);
         },
         true},
        {"LAB clock mux", LAB_CLOCK_0, [&](HIPI_WORLD& w) { forbid(w.lab(0, 0).lab_clocks[0]); }, true},
        {"LAB-clock-fed mux", LAB_FED_AND_PMUX, [&](HIPI_WORLD& w) { forbid(w.lab(0, 0).shared_pmux); }, true},
        {"global local select above a chain", CHAIN_2,
         [&](HIPI_WORLD& w) {
             const unsigned sel =
                 fanin_gids(w.f.device.route_info, fanin_gids(w.f.device.route_info,
                                                              fanin_gids(w.f.device.route_info, w.mux(0, 0, CHAIN_2))[0])[0])[0];
             forbid(sel);
         },
         false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        CFG_STORE::instance().clear();
        lchip_hipi_reset_cached_switches_for_tests();
        HIPI_WORLD w;  // with a design of its own
        w.impl().has_pr_partition = true;
        c.setup(w);
        const LCHIP_HIPI_GID_INFO info = w.impl().gid_info(w.site(0, 0, c.site));
        EXPECT_EQ(lchip_hipi_is_allowed_by_pr(w.impl(), info.hipi_mux, info.select, w.clocks[0]), c.allowed);
        EXPECT_EQ(w.manager->can_place(w.site(0, 0, c.site), w.clocks[0], false, true).second,
                  c.allowed ? CONFLICT::NO_CONFLICT : CONFLICT::RESTRICTED_BY_PR);
        EXPECT_EQ(w.manager->place(w.site(0, 0, c.site), w.clocks[0], false, true), c.allowed);
        EXPECT_EQ(w.impl().pr_restricted_placements.size(), c.allowed ? 0u : 1u);
    }
}

// The global local select lies at most nine first fanins above the hipi mux.
TEST_F(HipiPlacementTest, GlobalLocalSelectWalkIsBoundedAndNeedsFanins) {
    std::vector<HIPI_SITE> layout(3);
    layout[0] = {HIPI_MUX::CHAIN, 0, DEV_ELEMENT_NONE, 8, 1};  // the 266 nine steps up
    layout[1] = {HIPI_MUX::CHAIN, 1, DEV_ELEMENT_NONE, 9, 1};  // ten steps
    layout[2] = standard_layout()[NO_ROWCLOCK];                // first fanins end without one
    HIPI_WORLD w(DEVICE_BUILDER(4, 2).rowclocks_per_region(6).hipi_sites_per_lab(3).hipi_site_layout(layout));
    w.impl().has_pr_partition = true;
    auto allowed = [&](int site) {
        const LCHIP_HIPI_GID_INFO info = w.impl().gid_info(w.site(0, 0, site));
        return lchip_hipi_is_allowed_by_pr(w.impl(), info.hipi_mux, info.select, w.clocks[0]);
    };
    EXPECT_TRUE(allowed(0));
    expect_internal_error([&] { allowed(1); }, "Expected to find global local sel", PATH);
    expect_internal_error([&] { allowed(2); }, "itr != route_info->end_fanin_gids(pmux_gid)", PATH);
}

TEST_F(HipiPlacementTest, HiddenAtomsKeepTheirPmuxes) {
    HIPI_WORLD w;
    const DYGR_ROUTE_INFO* route = w.f.device.route_info;
    const unsigned pmux_mux = w.mux(0, 0, PMUX_A), pair_mux = w.mux(0, 0, PAIR_MUX);
    lchip_hipi_hidden_pmux_gids().insert(w.lab(0, 0).pmuxes[1]);
    EXPECT_FALSE(lchip_hipi_is_mux_allowed_by_hidden_atoms(route, pmux_mux));
    EXPECT_TRUE(lchip_hipi_is_mux_allowed_by_hidden_atoms(route, pair_mux));              // other P-muxes
    EXPECT_TRUE(lchip_hipi_is_mux_allowed_by_hidden_atoms(route, w.lab(0, 0).lab_clocks[0]));  // no 1930 / 1931
    EXPECT_EQ(w.manager->can_place(w.site(0, 0, PMUX_A), w.clocks[0], false, true),
              std::make_pair(false, CONFLICT::RESTRICTED_BY_PR));
    EXPECT_FALSE(w.manager->place(w.site(0, 0, PMUX_A), w.clocks[0], false, true));
    EXPECT_EQ(w.impl().pr_restricted_placements.at(w.site(0, 0, PMUX_A)), w.clocks[0]);
    lchip_hipi_hidden_hipi_mux_gids().insert(pmux_mux);  // a hidden register's own mux
    EXPECT_TRUE(lchip_hipi_is_mux_allowed_by_hidden_atoms(route, pmux_mux));
    EXPECT_EQ(w.manager->can_place(w.site(0, 0, PMUX_B), w.clocks[0], false, true),
              std::make_pair(true, CONFLICT::NO_CONFLICT));
    // The PR entry goes with the gid's last signal.
    w.manager->unplace(w.site(0, 0, PMUX_A), w.clocks[0], false);
    EXPECT_TRUE(w.impl().pr_restricted_placements.empty());
}

// ---------------------------------------------------------------- the conflict listing

TEST_F(HipiPlacementTest, ListingEdgeCases) {
    HIPI_WORLD w(standard_device(), 8);
    EXPECT_TRUE(w.manager->get_illegal_hipi_re_gids().empty());
    const HIPI_MANAGER_STATE before = hipi_state_of(*w.manager);

    // The same signal twice at a gid: one register conflict with two equal items.
    const unsigned a = w.site(0, 0, PMUX_A);
    w.manager->place(a, w.clocks[0], true, true);
    w.manager->place(a, w.clocks[0], true, true);
    CONFLICT twice;
    twice.type = CONFLICT::REGISTER_OVERUSE;
    twice.amount = 1;
    twice.items = {{{a}, true, w.clocks[0]}, {{a}, true, w.clocks[0]}};
    EXPECT_EQ(text_of(w.manager->get_illegal_hipi_re_gids()), text_of({twice}));
    w.manager->unplace(a);
    EXPECT_EQ(hipi_state_of(*w.manager).sections.at("counter"), before.sections.at("counter"));

    // Three signals on one P-mux record of capacity 2 from three gids: one conflict.
    const int sites[] = {PMUX_A, PMUX_B, PMUX_C};
    for (int k = 0; k < 3; ++k) w.manager->place(w.site(0, 0, sites[k]), w.clocks[std::size_t(k)], false, true);
    CONFLICT record;
    record.type = CONFLICT::PMUX_OVERUSE;
    record.amount = 1;
    for (int k = 0; k < 3; ++k) record.items.push_back({{w.site(0, 0, sites[k])}, false, w.clocks[std::size_t(k)]});
    const HIPI_MANAGER_STATE placed = hipi_state_of(*w.manager);
    EXPECT_EQ(text_of(w.manager->get_illegal_hipi_re_gids()), text_of({record}));
    EXPECT_EQ(w.manager->is_legal(w.site(0, 0, PMUX_C)), std::make_pair(false, CONFLICT::PMUX_OVERUSE));
    EXPECT_EQ(hipi_state_of(*w.manager), placed);
}

// Fault: the listing took an item at the index usage_find gave (-1 for a signal the
// list lacks), searched a shared slot a loaded pair does not have, and shifted LAB
// indexes as if the preserved signals came first. An item is now the signal's rank
// among the LAB's signals that neither LAB clock keeps, and a signal without an
// index gets an item of its own.
TEST_F(HipiPlacementTest, ListingItemsOfPreservedAndLoadedSignals) {
    {
        SCOPED_TRACE("a LAB whose CLKA signal came last");
        HIPI_WORLD w;
        LCHIP_HIPI_LABCLK_RESOURCE& lab = w.lab_record(0, 0);
        lab.assign_labclk({w.clocks[0], false}, w.site(0, 0, LAB_CLOCK_1), lab.clkb_gid, /*skip_slot=*/true, w.impl());
        const unsigned x = w.site(0, 0, LAB_FED), y = w.site(0, 0, LAB_FED_COUNTED_AT_LAB),
                       z = w.site(0, 0, LAB_CLOCK_TYPE_2);
        w.manager->place(x, w.clocks[1], false, true);
        w.manager->place(y, w.clocks[2], false, true);
        w.manager->place(z, w.clocks[3], false, true);  // CLKA's signal now
        CONFLICT expected;
        expected.type = CONFLICT::LABCLK_OVERUSE;
        expected.amount = 2;
        expected.items = {{{x}, false, w.clocks[1]}, {{y}, false, w.clocks[2]}};
        EXPECT_EQ(text_of(w.manager->get_illegal_hipi_re_gids()), text_of({expected}));
    }
    {
        SCOPED_TRACE("a pair whose P-mux lists both hold a loaded signal");
        HIPI_WORLD w;
        const DEVICE_DESCRIPTION::LAB_SITE& lab = w.lab(0, 0);
        LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair = w.impl().pmux_pair_resources.emplace_back(lab.pmux_pair[0], lab.pmux_pair[1]);
        w.impl().pmux_pair_index.insert({lab.pmux_pair[0], 0});
        w.impl().pmux_pair_index.insert({lab.pmux_pair[1], 0});
        for (auto& list : pair.fanin_signals) lchip_hipi_usage_add(list, {w.clocks[0], false});
        const unsigned s = w.site(0, 0, PAIR_SECOND), m = w.site(0, 0, PAIR_MUX), f = w.site(0, 1, PAIR_MUX);
        w.manager->place(s, w.clocks[0], false, true);
        w.manager->place(m, w.clocks[1], false, true);
        w.manager->place(f, w.clocks[2], false, true);  // LAB (0, 1) has a pair of its own
        w.manager->place(w.site(0, 0, PAIR_FIRST), w.clocks[2], false, true);
        const std::vector<CONFLICT> conflicts = w.manager->get_illegal_hipi_re_gids();
        ASSERT_EQ(conflicts.size(), 2u) << text_of(conflicts);
        // The pair: three signals (amount 1); the shared signal's entry has no slot and an item of its own.
        EXPECT_EQ(conflicts[0].type, CONFLICT::PMUX_OVERUSE);
        EXPECT_EQ(conflicts[0].amount, 1);
        std::map<unsigned, CDB_ATOM_OTERM*> named;
        for (const CONFLICT::ITEM& item : conflicts[0].items)
            for (unsigned gid : item.hipi_gids) named[gid] = item.clock;
        EXPECT_EQ(named, (std::map<unsigned, CDB_ATOM_OTERM*>{
                             {s, w.clocks[0]}, {m, w.clocks[1]}, {w.site(0, 0, PAIR_FIRST), w.clocks[2]}}));
        // The pair's first P-mux: its list held the loaded signal and now another.
        EXPECT_EQ(conflicts[1].type, CONFLICT::PMUX_OVERUSE);
        EXPECT_EQ(conflicts[1].amount, 1);
    }
}

// ---------------------------------------------------------------- random streams against a recount

// What the resources, the counter and the conflicts should hold, recounted from the
// placement list with the device's own description (which mux kind each site has).
struct RECOUNT {
    HIPI_WORLD& w;
    std::vector<HIPI_SITE> layout = standard_layout();
    std::map<unsigned, std::tuple<int, int, int>> where;  // site gid -> (x, y, site number)

    explicit RECOUNT(HIPI_WORLD& world) : w(world) {
        for (const DEVICE_DESCRIPTION::LAB_SITE& lab : w.f.device.labs)
            for (std::size_t i = 0; i < lab.hipi_sites.size(); ++i) where[lab.hipi_sites[i]] = {lab.x, lab.y, int(i)};
    }

    HIPI_MUX kind(int i) const { return layout[std::size_t(i)].mux; }
    unsigned first_fanin(unsigned gid) const { return fanin_gids(w.f.device.route_info, gid).at(0); }

    // The counting point of a site of the standard layout.
    std::optional<std::pair<int, int>> point(int x, int y, int i) const {
        if (i == NO_ROWCLOCK) return std::nullopt;
        if (i == LAB_FED_COUNTED_AT_LAB) return std::make_pair(x, y);
        if (i == PAIR_FIRST) return std::make_pair(x, (y + 2) % w.f.device.height);
        return corner(x, y, i);
    }
    std::optional<std::pair<int, int>> corner(int x, int y, int i) const {
        if (i == NO_ROWCLOCK) return std::nullopt;
        const DEVICE_RECT& box = w.f.device.rowclock_regions[std::size_t(w.f.device.rowclock_region_at(x, y))].box;
        return std::make_pair(box.x_lo, box.y_lo);
    }

    // Per resource, the signals its placements put there.
    std::map<std::pair<int, int>, std::map<SIGNAL, int>> labs, labclk_fed;
    std::map<std::tuple<int, int, int>, std::map<SIGNAL, int>> slots;
    std::map<unsigned, std::map<SIGNAL, int>> records;  // by the selection point's first fanin
    std::map<unsigned, std::uint64_t> record_capacity;
    std::map<unsigned, std::map<SIGNAL, int>> destinations;
    struct PAIR {
        std::map<SIGNAL, int> signals, sides[2];
    };
    std::map<unsigned, PAIR> pairs;  // by the pair's first P-mux
    LCHIP_CLOCK_REGION_PLACEMENT_COUNTER counter;

    // Where the placement's resources are: (LAB, slot, record key and capacity, destination, pair key and side).
    struct RESOURCES {
        bool lab = false;
        int slot = -1;
        unsigned record = NO_GID;
        std::uint64_t capacity = 0;
        bool placed_terms = false;
        bool labclk_fed = false;
        unsigned destination = NO_GID;
        unsigned pair = NO_GID;
        int side = -1;
    };
    RESOURCES resources_of(int x, int y, int i) const {
        const DEVICE_DESCRIPTION::LAB_SITE& lab = w.lab(x, y);
        const unsigned mux = lab.hipi_muxes[std::size_t(i)];
        RESOURCES r;
        switch (kind(i)) {
            case HIPI_MUX::LAB_CLOCK:
                r.lab = true;
                if (layout[std::size_t(i)].lab_hipi_type != 2) r.slot = i / 2;
                break;
            case HIPI_MUX::LAB_CLOCK_FED:
            case HIPI_MUX::LAB_CLOCK_FED_AND_PMUX:
                r = {true, -1, first_fanin(mux), 1, true, true};
                break;
            case HIPI_MUX::PMUX_PAIR:
                r.pair = lab.pmux_pair[0];
                break;
            case HIPI_MUX::PMUX_PAIR_0:
            case HIPI_MUX::PMUX_PAIR_1:
                r.pair = lab.pmux_pair[0];
                r.side = kind(i) == HIPI_MUX::PMUX_PAIR_0 ? 0 : 1;
                break;
            case HIPI_MUX::SHARED_PMUX:
                r.pair = first_fanin(lab.shared_pmux_mux);
                r.side = 1;
                break;
            case HIPI_MUX::PMUX:
                r.record = lab.pmuxes[0];
                r.capacity = 2;
                break;
            case HIPI_MUX::CHAIN:
                if (i == CHAIN_2) {
                    const unsigned local_sel = first_fanin(first_fanin(first_fanin(mux)));
                    r.record = first_fanin(local_sel);
                    r.destination = local_sel;
                } else {
                    r.record = r.destination = first_fanin(mux);
                }
                r.capacity = 1;
                break;
            case HIPI_MUX::DELAY_FANINS:
                r.record = first_fanin(mux);
                r.capacity = 1;
                r.destination = mux;
                break;
        }
        return r;
    }

    void recount(const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER& empty_counter) {
        labs.clear(), labclk_fed.clear(), slots.clear(), records.clear(), destinations.clear(), pairs.clear();
        counter = empty_counter;
        for (const auto& [gid, list] : w.impl().placements) {
            const auto [x, y, i] = where.at(gid);
            const RESOURCES r = resources_of(x, y, i);
            for (const auto& [clock, inverted] : list) {
                const SIGNAL signal{clock, inverted};
                if (r.lab) ++labs[{x, y}][signal];
                if (r.labclk_fed) ++labclk_fed[{x, y}][signal];
                if (r.slot >= 0) ++slots[{x, y, r.slot}][signal];
                if (r.record != NO_GID) {
                    ++records[r.record][signal];
                    record_capacity[r.record] = r.capacity;
                }
                if (r.destination != NO_GID) ++destinations[r.destination][signal];
                if (r.pair != NO_GID) {
                    ++pairs[r.pair].signals[signal];
                    if (r.side >= 0) ++pairs[r.pair].sides[r.side][signal];
                }
                const auto p = point(x, y, i);
                const auto id = counter.get_global_signal_id_for_oterm(clock);
                if (id && p) counter.commit({}, {{*id, -1}}, p->first, p->second, nullptr, nullptr, false, false);
            }
        }
    }

    // The clock sources of a LAB's LAB-clock-fed signals, which share one LAB clock.
    static int sources(const std::map<SIGNAL, int>& signals) {
        std::set<const CDB_ATOM_OTERM*> found;
        for (const auto& [signal, count] : signals) found.insert(signal.first);
        return int(found.size());
    }

    static std::uint64_t shared(const PAIR& pair) {
        std::uint64_t n = 0;
        for (const auto& [signal, count] : pair.sides[0]) n += pair.sides[1].count(signal);
        return n;
    }

    // The manager's resources hold what the recount gives.
    void expect_resources() {
        const LCHIP_HIPI_MANAGER::IMPL& impl = w.impl();
        for (const DEVICE_DESCRIPTION::LAB_SITE& lab : w.f.device.labs) {
            const LCHIP_HIPI_LABCLK_RESOURCE& record = impl.labclk_resources(lab.x, lab.y);
            EXPECT_EQ(counts_of(record.signals), (labs[{lab.x, lab.y}])) << "LAB " << lab.x << "," << lab.y;
            EXPECT_EQ(counts_of(record.labclk_fed_signals), (labclk_fed[{lab.x, lab.y}]))
                << "LAB " << lab.x << "," << lab.y;
            for (std::size_t k = 0; k < record.half_ale_signals.size(); ++k)
                EXPECT_EQ(counts_of(record.half_ale_signals[k]), (slots[{lab.x, lab.y, int(k)}]))
                    << "LAB " << lab.x << "," << lab.y << " slot " << k;
        }
        std::map<unsigned, std::map<SIGNAL, int>> by_record;
        for (const auto& [t, signals] : records) {
            const auto it = impl.pmux_index.find(t);
            ASSERT_TRUE(it != impl.pmux_index.end()) << "no P-mux record for " << t;
            EXPECT_EQ(impl.pmux_resources[it->second].capacity, record_capacity[t]);
            for (const auto& [signal, n] : signals) by_record[it->second][signal] += n;
        }
        for (std::size_t r = 0; r < impl.pmux_resources.size(); ++r)
            EXPECT_EQ(counts_of(impl.pmux_resources[r].signals), by_record[unsigned(r)]) << "P-mux record " << r;
        for (const auto& [key, list] : impl.gid_signal_usages)
            EXPECT_EQ(counts_of(list), destinations[key]) << "destination " << key;
        for (const auto& [key, signals] : destinations)
            EXPECT_TRUE(impl.gid_signal_usages.find(key) != impl.gid_signal_usages.end()) << "destination " << key;
        for (const LCHIP_HIPI_PMUX_PAIR_RESOURCE& pair : impl.pmux_pair_resources) {
            const PAIR& expected = pairs[pair.fanin_gids[0]];
            EXPECT_EQ(counts_of(pair.signals), expected.signals) << "pair " << pair.fanin_gids[0];
            EXPECT_EQ(counts_of(pair.fanin_signals[0]), expected.sides[0]) << "pair " << pair.fanin_gids[0];
            EXPECT_EQ(counts_of(pair.fanin_signals[1]), expected.sides[1]) << "pair " << pair.fanin_gids[0];
            EXPECT_EQ(pair.shared_count, shared(expected)) << "pair " << pair.fanin_gids[0];
        }
        SCOPED_TRACE("counter");
        expect_same_state(impl.device.m_counter, counter);
    }

    // is_legal of a gid from the recount.
    CONFLICT::TYPE legality(unsigned gid) {
        const auto placed = w.impl().placements.find(gid);
        if (placed == w.impl().placements.end() || placed->second.empty()) return CONFLICT::NO_CONFLICT;
        if (placed->second.size() > 1) return CONFLICT::REGISTER_OVERUSE;
        const auto [x, y, i] = where.at(gid);
        const SIGNAL signal{placed->second[0].first, placed->second[0].second};
        const auto id = counter.get_global_signal_id_for_oterm(signal.first);
        const auto c = corner(x, y, i);
        if (id) {
            const auto record = w.impl().clock_resources.find(signal.first);
            const bool inside = c && record != w.impl().clock_resources.end() &&
                                lchip_point_in_boxes(record->second.routed_region_boxes, c->first, c->second);
            if (!inside) return CONFLICT::OUTSIDE_OF_CLOCK_REGION;
        }
        const RESOURCES r = resources_of(x, y, i);
        if (r.lab && labs[{x, y}].size() > 2) return CONFLICT::LABCLK_OVERUSE;
        if (r.labclk_fed && sources(labclk_fed[{x, y}]) > 1) return CONFLICT::LABCLK_OVERUSE;
        if (r.slot >= 0 && slots[{x, y, r.slot}].size() > 1) return CONFLICT::LABCLK_OVERUSE;
        if (r.record != NO_GID && records[r.record].size() > r.capacity) return CONFLICT::PMUX_OVERUSE;
        if (r.destination != NO_GID && destinations[r.destination].size() > 1) return CONFLICT::PMUX_OVERUSE;
        if (r.pair != NO_GID) {
            const PAIR& pair = pairs[r.pair];
            if (shared(pair) + pair.signals.size() > 2) return CONFLICT::PMUX_OVERUSE;
            if (r.side >= 0 && pair.sides[r.side].size() > 1) return CONFLICT::PMUX_OVERUSE;
        }
        const auto p = point(x, y, i);
        if (id && p) {
            const auto [count, capacity] = counter.get_count_and_capacity(p->first, p->second);
            if (count > capacity) return CONFLICT::ROWCLOCK_OVERUSE;
        }
        return CONFLICT::NO_CONFLICT;
    }

    // The listing: amounts as the recount gives them, every item's gids holding its signal.
    void expect_conflicts(const std::vector<CONFLICT>& conflicts,
                          const std::map<unsigned, const CDB_ATOM_OTERM*>& outside) {
        const LCHIP_HIPI_MANAGER::IMPL& impl = w.impl();
        std::multiset<std::pair<int, int>> expected, found;  // (type, amount)
        for (const auto& [gid, list] : impl.placements)
            if (list.size() > 1) expected.insert({CONFLICT::REGISTER_OVERUSE, int(list.size()) - 1});
        std::set<int> regions;
        for (const auto& [gid, list] : impl.placements) {
            const auto [x, y, i] = where.at(gid);
            const auto p = point(x, y, i);
            if (!p) continue;
            const auto [count, capacity] = counter.get_count_and_capacity(p->first, p->second);
            const bool counted = std::any_of(list.begin(), list.end(), [&](const auto& entry) {
                return counter.get_global_signal_id_for_oterm(entry.first).has_value();
            });
            if (count > capacity && counted &&
                regions.insert(impl.device.m_clock_region_lookup.get_clock_region(p->first, p->second)).second)
                expected.insert({CONFLICT::ROWCLOCK_OVERUSE, count - capacity});
        }
        std::map<unsigned, std::uint64_t> record_of_key;
        std::map<unsigned, std::set<SIGNAL>> record_signals;
        for (const auto& [t, signals] : records) {
            const unsigned r = impl.pmux_index.at(t);
            record_of_key[r] = record_capacity[t];
            for (const auto& entry : signals) record_signals[r].insert(entry.first);
        }
        for (const auto& [r, signals] : record_signals)
            if (signals.size() > record_of_key[r])
                expected.insert({CONFLICT::PMUX_OVERUSE, int(signals.size() - record_of_key[r])});
        for (const auto& [key, signals] : destinations)
            if (signals.size() > 1) expected.insert({CONFLICT::PMUX_OVERUSE, int(signals.size()) - 1});
        for (const auto& [key, pair] : pairs) {
            const std::uint64_t b = shared(pair) + pair.signals.size();
            if (b > 2) expected.insert({CONFLICT::PMUX_OVERUSE, int(b) - 2});
            for (const auto& side : pair.sides)
                if (side.size() > 1) expected.insert({CONFLICT::PMUX_OVERUSE, int(side.size()) - 1});
        }
        for (const auto& [lab, signals] : labs)
            if (signals.size() > 2)
                expected.insert({CONFLICT::LABCLK_OVERUSE, int(signals.size()) - 2});
            else if (const int n = sources(labclk_fed[lab]); n > 1)
                expected.insert({CONFLICT::LABCLK_OVERUSE, n - 1});
        for (const auto& [gid, list] : impl.placements) {
            const auto [x, y, i] = where.at(gid);
            const int slot = resources_of(x, y, i).slot;
            if (slot >= 0 && slots[{x, y, slot}].size() > 1)
                for (std::size_t k = 0; k < list.size(); ++k) expected.insert({CONFLICT::LABCLK_OVERUSE, 1});
        }
        const std::map<unsigned, const CDB_ATOM_OTERM*> entered(impl.outside_region_placements.begin(),
                                                                impl.outside_region_placements.end());
        EXPECT_EQ(entered, outside);
        for (std::size_t k = 0; k < outside.size(); ++k) expected.insert({CONFLICT::OUTSIDE_OF_CLOCK_REGION, 1});

        for (const CONFLICT& c : conflicts) {
            found.insert({c.type, c.amount});
            for (const CONFLICT::ITEM& item : c.items)
                for (unsigned gid : item.hipi_gids) {
                    const auto placed = impl.placements.find(gid);
                    ASSERT_TRUE(placed != impl.placements.end()) << "gid " << gid << " holds nothing";
                    // Outside and PR entries keep the clock of the placement that made them
                    // until the gid's last signal goes, so their gid need not hold it any more.
                    const bool entry = c.type == CONFLICT::OUTSIDE_OF_CLOCK_REGION || c.type == CONFLICT::RESTRICTED_BY_PR;
                    // Those and rowclock items name the clock alone (inverted false).
                    const bool term_only = entry || c.type == CONFLICT::ROWCLOCK_OVERUSE;
                    if (term_only) {
                        EXPECT_FALSE(item.inverted);
                    }
                    const bool holds = entry || std::any_of(placed->second.begin(), placed->second.end(), [&](const auto& e) {
                        return e.first == item.clock && (term_only || e.second == item.inverted);
                    });
                    EXPECT_TRUE(holds) << "gid " << gid << " lacks the item's signal in " << text_of({c});
                }
        }
        EXPECT_EQ(found, expected) << text_of(conflicts);
    }
};

// Two managers of one chip entry, one without the per-gid facts cache, driven by the
// same random operations over six LABs of every region; after each call both are in
// the same state, that state is what the recount of the placement list gives, and
// queries and no-op unplaces change nothing.
TEST_F(HipiPlacementTest, RandomStreamsAgreeWithTheRecountAndWithoutTheCache) {
    const std::pair<int, int> labs[] = {{0, 0}, {1, 1}, {2, 0}, {5, 1}, {1, 2}, {6, 3}};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        HIPI_WORLD w(standard_device(), 9);
        std::unique_ptr<LCHIP_HIPI_MANAGER> uncached = w.make_manager();
        lchip_hipi_build_lab_grid(LCHIP_HIPI_MANAGER_ACCESS::impl(*uncached));
        LCHIP_HIPI_MANAGER_ACCESS::impl(*uncached).use_gid_info_cache = false;
        // Some clocks serve only the left half of the device, one has a compiler-placed region.
        for (int c : {1, 4, 7}) w.clock_record(c).routed_region_boxes = {LCHIP_HIPI_BOX(0, 0, 3, 3)};
        w.clock_record(5).routed_region_bbox = LCHIP_HIPI_BOX(0, 0, 7, 1);
        for (int c : {1, 4, 7, 5})
            LCHIP_HIPI_MANAGER_ACCESS::impl(*uncached).clock_resources.at(w.clocks[std::size_t(c)]) = w.clock_record(c);
        const LCHIP_CLOCK_REGION_PLACEMENT_COUNTER empty_counter = w.counter();
        RECOUNT model(w);
        std::map<unsigned, const CDB_ATOM_OTERM*> outside;
        std::mt19937 random(seed);
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        auto any_gid = [&]() {
            const auto [x, y] = labs[pick(6)];
            return w.site(x, y, pick(NUM_SITES));
        };
        auto any_clock = [&]() { return pick(10) == 9 ? w.local : w.clocks[std::size_t(pick(9))]; };
        auto expect_same_states = [&](const char* after) {
            const HIPI_MANAGER_STATE ours = hipi_state_of(*w.manager), theirs = hipi_state_of(*uncached);
            ASSERT_EQ(ours, theirs) << "after " << after << ours.describe_difference(theirs);
        };

        for (int step = 0; step < 400 && !HasFailure(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const int op = pick(100);
            const HIPI_MANAGER_STATE before = hipi_state_of(*w.manager);
            bool changes = true;
            if (op < 40) {
                const unsigned gid = any_gid();
                CDB_ATOM_OTERM* clock = any_clock();
                const bool inverted = pick(4) == 0, strict = pick(3) != 0;
                const bool empty = w.impl().placements.find(gid) == w.impl().placements.end();
                const auto check = w.manager->can_place(gid, clock, inverted, strict);
                ASSERT_EQ(uncached->can_place(gid, clock, inverted, strict), check);
                ASSERT_EQ(hipi_state_of(*w.manager), before) << "can_place changed the state";
                // The model's outside entry: the region test at the counting point.
                const auto [x, y, i] = model.where.at(gid);
                const auto p = model.point(x, y, i);
                const LCHIP_HIPI_CLOCK_RESOURCE* record =
                    clock == w.local ? nullptr : &w.clock_record(int(std::find(w.clocks.begin(), w.clocks.end(), clock) - w.clocks.begin()));
                if (record) {
                    const bool inside = strict ? p && lchip_point_in_boxes(record->routed_region_boxes, p->first, p->second)
                                               : !record->routed_region_bbox.is_valid() ||
                                                     (p && record->routed_region_bbox.contains({p->first, p->second}));
                    if (!inside) outside.insert({gid, clock});
                }
                if (op < 32) {
                    const bool placed = w.manager->place(gid, clock, inverted, strict);
                    ASSERT_EQ(uncached->place(gid, clock, inverted, strict), placed);
                    if (empty) {
                        EXPECT_EQ(placed, check.first) << "can_place and place of an empty gid";
                    }
                } else {
                    w.manager->batch_place(gid, clock, inverted, strict);
                    uncached->batch_place(gid, clock, inverted, strict);
                }
            } else if (op < 58 && !w.impl().placements.empty()) {
                auto it = w.impl().placements.begin();
                for (int k = pick(int(w.impl().placements.size())); k > 0; --k) ++it;
                const unsigned gid = it->first;
                const auto entry = it->second[std::size_t(pick(int(it->second.size())))];
                if (op < 50) {
                    w.manager->unplace(gid, entry.first, entry.second);
                    uncached->unplace(gid, entry.first, entry.second);
                } else {
                    w.manager->unplace(gid);
                    uncached->unplace(gid);
                }
            } else if (op < 60) {
                // No-op unplaces: a signal the gid does not hold, a gid holding nothing.
                const unsigned gid = any_gid();
                const auto placed = w.impl().placements.find(gid);
                if (placed == w.impl().placements.end()) {
                    w.manager->unplace(gid);
                    w.manager->unplace(gid, w.clocks[0], false);
                } else if (std::none_of(placed->second.begin(), placed->second.end(),
                                        [&](const auto& e) { return e.first == w.clocks[8] && e.second; })) {
                    w.manager->unplace(gid, w.clocks[8], true);
                }
                changes = false;
            } else if (op < 61) {
                w.manager->unplace_all();
                uncached->unplace_all();
            } else if (op < 90) {
                const unsigned gid = any_gid();
                CDB_ATOM_OTERM* clock = any_clock();
                const bool inverted = pick(2) == 0, strict = pick(2) == 0;
                ASSERT_EQ(w.manager->can_merge(gid, clock, inverted, strict),
                          uncached->can_merge(gid, clock, inverted, strict));
                ASSERT_EQ(w.manager->is_legal(gid), uncached->is_legal(gid));
                changes = false;
            } else {
                const std::vector<CONFLICT> conflicts = w.manager->get_illegal_hipi_re_gids();
                ASSERT_EQ(text_of(conflicts), text_of(uncached->get_illegal_hipi_re_gids()));
                model.recount(empty_counter);
                model.expect_conflicts(conflicts, outside);
                changes = false;
            }
            if (!changes) {
                const HIPI_MANAGER_STATE after = hipi_state_of(*w.manager);
                ASSERT_EQ(after, before) << "a query or no-op changed" << after.describe_difference(before);
                continue;
            }
            // Outside entries live until the gid's last signal goes.
            for (auto it = outside.begin(); it != outside.end();)
                it = w.impl().placements.find(it->first) == w.impl().placements.end() ? outside.erase(it) : std::next(it);
            expect_same_states("a change");
            model.recount(empty_counter);
            model.expect_resources();
            for (const auto& [gid, where] : model.where) {
                if (w.impl().placements.find(gid) == w.impl().placements.end()) continue;
                ASSERT_EQ(w.manager->is_legal(gid).second, model.legality(gid)) << "is_legal of " << gid;
            }
        }
        model.recount(empty_counter);
        model.expect_conflicts(w.manager->get_illegal_hipi_re_gids(), outside);
    }
}
}  // namespace

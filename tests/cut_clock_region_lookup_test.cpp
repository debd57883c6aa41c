// Clock-region lookup of region types 3 and 7, checked against the device builder's
// own description: boxes, location and gid answers, free lists through reserve /
// restore / reorder round trips (with a randomized comparison to a literal model),
// copies, and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cut_clock_region_lookup.h"
#include "device_builder.h"
#include "dygr_device_graph.h"
#include "msg.h"

namespace {

// The fixture builds one small device and loads two lookups from it, one for rowclock regions and
// one for sectors, while the builder's description d supplies the expected answers. Loading fills
// region boxes and lists of free routing gids; reserving takes a gid out of its region's list and
// restoring puts it back in its ordered place. The tests compare queries, reservations, copies,
// moves and the dump with d or with a small model. The reorder test stands apart and builds its
// own die, because it needs gids whose order differs from their element indices.
class ClockRegionLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        d = DEVICE_BUILDER(8, 4).columns("LLDL").rowclock_regions(4, 2).sectors(8, 2).spine_taps_per_sector(3).build();
        rowclocks.load_clock_region_mapping_from_dygr(d.place_info, d.route_info, DYGR_CLOCK_REGION_ROWCLOCK, d.family);
        sectors.load_clock_region_mapping_from_dygr(d.place_info, d.route_info, DYGR_CLOCK_REGION_SECTOR, d.family);
    }
    // The reset is a static call rather than one on d, and googletest runs TearDown even after a
    // fatal failure in a test body, so it is not skipped when an ASSERT stops a test early.
    void TearDown() override { DMGR_UTILITY::reset(); }
    DEVICE_DESCRIPTION d;
    CUT_DEV_CLOCK_REGION_LOOKUP rowclocks, sectors;
};

TEST_F(ClockRegionLookupTest, AnswersMatchTheDescription) {
    struct CASE {
        const char* name;
        const CUT_DEV_CLOCK_REGION_LOOKUP* lookup;
        // Besides holding the expected regions, this pointer identifies the row: the location loop
        // compares it with the address of d.sectors to choose the matching oracle.
        const std::vector<DEVICE_DESCRIPTION::REGION>* regions;
    };
    const CASE cases[] = {{"rowclock regions", &rowclocks, &d.rowclock_regions}, {"sectors", &sectors, &d.sectors}};
    for (const CASE& c : cases) {
        const CUT_DEV_CLOCK_REGION_LOOKUP& lookup = *c.lookup;
        // This is fatal on a mismatch because the loop below uses the lookup's region ids as
        // indices into the expected vector.
        ASSERT_EQ(std::size_t(lookup.num_clock_region_ids()), c.regions->size()) << c.name;
        for (short r = 0; r < lookup.num_clock_region_ids(); ++r) {
            const DEVICE_DESCRIPTION::REGION& region = (*c.regions)[std::size_t(r)];
            int x0, y0, x1, y1;
            lookup.get_clock_region_size(r, &x0, &y0, &x1, &y1);
            EXPECT_EQ((DEVICE_RECT{x0, y0, x1, y1}), region.box) << c.name << " " << r;
            EXPECT_EQ(lookup.get_routing_gids(r), region.routing_gids) << c.name << " " << r;
            for (unsigned gid : region.routing_gids) {
                EXPECT_EQ(lookup.get_clock_region(gid, d.route_info), r);
                EXPECT_EQ(lookup.get_clock_region(dygr_node_of_gid(gid), d.route_info), r);  // either gid form
                EXPECT_TRUE(lookup.is_clock_region_routing_gid(gid, d.route_info));
            }
        }
        // The range runs one step past the grid on each side. For a width of 8 and a height of 4
        // that is 10 by 6 locations, and those outside must answer -1 with an empty gid list.
        for (int y = -1; y <= d.height; ++y)
            for (int x = -1; x <= d.width; ++x) {
                const int expected = c.regions == &d.sectors ? d.sector_at(x, y) : d.rowclock_region_at(x, y);
                EXPECT_EQ(lookup.get_clock_region(x, y), expected) << c.name << " " << x << "," << y;
                const std::vector<unsigned> none;
                EXPECT_EQ(lookup.get_routing_gids(x, y),
                          expected < 0 ? none : (*c.regions)[std::size_t(expected)].routing_gids);
            }
    }
    // Other gids answer the region of their element's location; unknown gids none.
    const auto* lab = d.lab_at(5, 3);
    // A lab clock is not in a region's routing list, so its region has to come from the location
    // of its element. That needs the route info, which is why the same gid answers -1 when the
    // pointer is null.
    EXPECT_EQ(rowclocks.get_clock_region(lab->lab_clocks[0], d.route_info), d.rowclock_region_at(5, 3));
    EXPECT_FALSE(rowclocks.is_clock_region_routing_gid(lab->lab_clocks[0], d.route_info));
    EXPECT_EQ(rowclocks.get_clock_region(lab->lab_clocks[0], nullptr), -1);
    EXPECT_EQ(rowclocks.get_clock_region(dygr_gid_of_node(0x7FFFFFF0u), d.route_info), -1);
    EXPECT_EQ(rowclocks.get_clock_region(DEV_ILLEGAL_GLOBAL_ID, d.route_info), -1);
    // Membership is judged per lookup: a gid that routes a sector is not a routing gid for the
    // rowclock lookup.
    EXPECT_FALSE(rowclocks.is_clock_region_routing_gid(d.sectors[0].routing_gids[0], d.route_info));
    EXPECT_EQ(rowclocks.get_region_type(), DYGR_CLOCK_REGION_ROWCLOCK);
}

TEST_F(ClockRegionLookupTest, ReserveAndRestoreRoundTrips) {
    const std::vector<unsigned> all = d.rowclock_regions[1].routing_gids;
    // Without a gid argument the first free one is taken. After this call and the next, all[0] and
    // all[5] are gone, so the list is two shorter and starts at all[1].
    EXPECT_EQ(rowclocks.reserve_re_gid_from_region(1), all[0]);
    EXPECT_EQ(rowclocks.reserve_re_gid_from_region(1, all[5]), all[5]);
    EXPECT_EQ(rowclocks.reserve_re_gid_from_region(1, all[5]), DEV_ILLEGAL_GLOBAL_ID);  // not free any more
    EXPECT_EQ(rowclocks.reserve_re_gid_from_region(2, all[6]), DEV_ILLEGAL_GLOBAL_ID);  // another region's gid
    EXPECT_EQ(rowclocks.get_routing_gids(1).size(), all.size() - 2);
    EXPECT_EQ(rowclocks.get_routing_gids(1)[0], all[1]);
    EXPECT_EQ(rowclocks.get_routing_gids(2), d.rowclock_regions[2].routing_gids);  // other regions untouched
    // Restoring 5 before 0 and still getting the original sequence shows that a gid returns to its
    // old position instead of being appended.
    EXPECT_EQ(rowclocks.restore_re_gid(all[5], d.route_info), 1);
    EXPECT_EQ(rowclocks.restore_re_gid(all[5], d.route_info), 1);  // already free: no duplicate
    EXPECT_EQ(rowclocks.restore_re_gid(all[0], d.route_info), 1);
    EXPECT_EQ(rowclocks.get_routing_gids(1), all);
    // Draining a region.
    for (unsigned gid : all) EXPECT_EQ(rowclocks.reserve_re_gid_from_region(1), gid);
    EXPECT_EQ(rowclocks.reserve_re_gid_from_region(1), DEV_ILLEGAL_GLOBAL_ID);
    EXPECT_TRUE(rowclocks.get_routing_gids(1).empty());
    // Giving the gids back in reverse would leave a reversed list if restore appended, so equality
    // with the original order is a real check.
    for (auto it = all.rbegin(); it != all.rend(); ++it) rowclocks.restore_re_gid(*it, d.route_info);
    EXPECT_EQ(rowclocks.get_routing_gids(1), all);
    // Refusals change nothing.
    EXPECT_EQ(rowclocks.reserve_re_gid_from_region(-1), DEV_ILLEGAL_GLOBAL_ID);
    EXPECT_EQ(rowclocks.reserve_re_gid_from_region(99), DEV_ILLEGAL_GLOBAL_ID);
    // The gid exists and is free, but the region id is out of range, so the id must be checked
    // whatever the gid is.
    EXPECT_EQ(rowclocks.reserve_re_gid_from_region(99, all[0]), DEV_ILLEGAL_GLOBAL_ID);
    // get_clock_region would answer a lab clock by its location, but restore accepts just the gids
    // that belong to a region's list and returns -1 for others.
    EXPECT_EQ(rowclocks.restore_re_gid(d.lab_at(0, 0)->lab_clocks[0], d.route_info), -1);
    EXPECT_TRUE(rowclocks.get_routing_gids(short(-1)).empty());
    EXPECT_TRUE(rowclocks.get_routing_gids(short(99)).empty());
    // A bad id throws here, unlike the reserve and list calls above, which answer with an illegal
    // gid or an empty list.
    EXPECT_THROW(rowclocks.get_clock_region_size(99, nullptr, nullptr, nullptr, nullptr), MSG_INTERNAL_ERROR_EXCEPTION);
    // Starting from -5, a value no box on the grid has, proves that the call wrote the output.
    int x0 = -5;
    rowclocks.get_clock_region_size(3, &x0, nullptr, nullptr, nullptr);  // null outputs are skipped
    EXPECT_EQ(x0, d.rowclock_regions[3].box.x_lo);
}

TEST_F(ClockRegionLookupTest, CopiesAreIndependent) {
    CUT_DEV_CLOCK_REGION_LOOKUP copy = rowclocks;
    // The reservation is made in the copy alone; the original's list must stay whole, so free
    // lists cannot be shared between copies.
    const unsigned taken = copy.reserve_re_gid_from_region(0);
    EXPECT_EQ(rowclocks.get_routing_gids(0), d.rowclock_regions[0].routing_gids);
    EXPECT_EQ(copy.get_routing_gids(0).size(), d.rowclock_regions[0].routing_gids.size() - 1);
    CUT_DEV_CLOCK_REGION_LOOKUP moved = std::move(copy);
    // The move carries the reservation state along: the gid taken from the copy can be given back
    // to the moved-to object, which then holds the full list again.
    EXPECT_EQ(moved.restore_re_gid(taken, d.route_info), 0);
    EXPECT_EQ(moved.get_routing_gids(0), d.rowclock_regions[0].routing_gids);
    CUT_DEV_CLOCK_REGION_LOOKUP empty;
    EXPECT_EQ(empty.num_clock_region_ids(), 0);
    EXPECT_EQ(empty.get_clock_region(0, 0), -1);
}

// Every answer of a lookup over the grid and one step around it: regions, boxes and free lists.
std::vector<std::vector<long long>> answers_of(const CUT_DEV_CLOCK_REGION_LOOKUP& lookup, const DEVICE_DESCRIPTION& d) {
    std::vector<std::vector<long long>> answers;
    std::vector<long long> at;
    for (int y = -1; y <= d.height; ++y)
        for (int x = -1; x <= d.width; ++x) at.push_back(lookup.get_clock_region(x, y));
    // The first row holds the region of each location; the rows after it describe one region each.
    // An empty lookup therefore yields a single row.
    answers.push_back(at);
    for (short r = 0; r < lookup.num_clock_region_ids(); ++r) {
        int x0, y0, x1, y1;
        lookup.get_clock_region_size(r, &x0, &y0, &x1, &y1);
        // A region's row is its four box coordinates followed by its free gids in order, so
        // comparing rows also catches a changed order. The long long element holds negative ints
        // and large unsigned gids without wrapping.
        std::vector<long long> region{x0, y0, x1, y1};
        for (unsigned gid : lookup.get_routing_gids(r)) region.push_back(gid);
        answers.push_back(region);
    }
    return answers;
}

TEST_F(ClockRegionLookupTest, MovedFromLookupIsEmptyAndSelfMoveKeepsEverything) {
    // Snapshots of the loaded and the empty state are taken first, so later comparisons do not
    // depend on objects that have been moved from.
    const auto loaded = answers_of(rowclocks, d);
    const CUT_DEV_CLOCK_REGION_LOOKUP empty;
    const auto none = answers_of(empty, d);
    const unsigned gid = d.rowclock_regions[0].routing_gids[0];

    CUT_DEV_CLOCK_REGION_LOOKUP by_construction = rowclocks;
    CUT_DEV_CLOCK_REGION_LOOKUP taker(std::move(by_construction));
    CUT_DEV_CLOCK_REGION_LOOKUP by_assignment = rowclocks;
    // The target starts out loaded with sectors, so the move assignment must replace existing
    // content and not merely fill an empty object.
    CUT_DEV_CLOCK_REGION_LOOKUP assigned = sectors;
    assigned = std::move(by_assignment);
    EXPECT_EQ(answers_of(taker, d), loaded);
    EXPECT_EQ(answers_of(assigned, d), loaded);
    // Reading moved-from objects is deliberate here: the class promises that they behave like a
    // default-constructed lookup. Looping over pointers applies the same checks to move
    // construction and move assignment without copying the objects.
    for (CUT_DEV_CLOCK_REGION_LOOKUP* moved_from : {&by_construction, &by_assignment}) {
        EXPECT_EQ(moved_from->num_clock_region_ids(), 0);
        EXPECT_EQ(answers_of(*moved_from, d), none);  // every location outside, read without touching memory
        EXPECT_EQ(moved_from->get_clock_region(gid, d.route_info), -1);
        EXPECT_FALSE(moved_from->is_clock_region_routing_gid(gid, d.route_info));
        EXPECT_EQ(moved_from->reserve_re_gid_from_region(0), DEV_ILLEGAL_GLOBAL_ID);
        EXPECT_EQ(moved_from->restore_re_gid(gid, d.route_info), -1);
        // Loading again makes it whole.
        moved_from->load_clock_region_mapping_from_dygr(d.place_info, d.route_info, DYGR_CLOCK_REGION_ROWCLOCK,
                                                        d.family);
        EXPECT_EQ(answers_of(*moved_from, d), loaded);
    }

    CUT_DEV_CLOCK_REGION_LOOKUP& same = rowclocks;  // through a reference, which compilers do not warn about
    rowclocks = std::move(same);
    EXPECT_EQ(answers_of(rowclocks, d), loaded);
}

TEST_F(ClockRegionLookupTest, RandomReserveRestoreAgreesWithALiteralModel) {
    // The seed is fixed and printed with the step in each failure message, so a failing sequence
    // can be replayed exactly.
    const unsigned seed = 7001;
    std::mt19937 rng(seed);
    // The model keeps the reserved gids per region. The free list it predicts is the device's list
    // for that region with these left out, in unchanged order.
    std::vector<std::set<unsigned>> taken(d.rowclock_regions.size());
    for (int step = 0; step < 2000; ++step) {
        const short r = short(rng() % d.rowclock_regions.size());
        const std::vector<unsigned>& all = d.rowclock_regions[std::size_t(r)].routing_gids;
        // Drawn on every step, even when the chosen operation ignores it. Moving or skipping a
        // draw would change the whole sequence that the seed produces.
        const unsigned gid = all[rng() % all.size()];
        switch (rng() % 3) {
        // Reserve without a gid: the model scans for the first gid not taken, and if the region is
        // drained the expected answer stays the illegal gid.
        case 0: {
            unsigned expected = DEV_ILLEGAL_GLOBAL_ID;
            for (unsigned g : all)
                if (!taken[std::size_t(r)].count(g)) {
                    expected = g;
                    break;
                }
            ASSERT_EQ(rowclocks.reserve_re_gid_from_region(r), expected) << "seed " << seed << " step " << step;
            if (expected != DEV_ILLEGAL_GLOBAL_ID) taken[std::size_t(r)].insert(expected);
            break;
        }
        case 1: {
            // insert reports true when the gid was not yet taken, so one call both updates the
            // model and tells whether the reservation should succeed. For a gid already taken the
            // set stays as it was.
            const bool was_free = taken[std::size_t(r)].insert(gid).second;
            ASSERT_EQ(rowclocks.reserve_re_gid_from_region(r, gid), was_free ? gid : DEV_ILLEGAL_GLOBAL_ID)
                << "seed " << seed << " step " << step;
            break;
        }
        default:
            // Erasing a gid that is not in the set does nothing, which matches the lookup:
            // restoring a free gid still answers its region and adds no duplicate.
            taken[std::size_t(r)].erase(gid);
            ASSERT_EQ(rowclocks.restore_re_gid(gid, d.route_info), r) << "seed " << seed << " step " << step;
        }
        std::vector<unsigned> free;
        for (unsigned g : all)
            if (!taken[std::size_t(r)].count(g)) free.push_back(g);
        // The full list is compared after each step, not just the returned gid, so a wrong
        // position shows up at the step that caused it.
        ASSERT_EQ(rowclocks.get_routing_gids(r), free) << "seed " << seed << " step " << step;
    }
}

TEST(ClockRegionLookupReorder, RouterOrderIsElementIndexOrder) {
    DYGR_DIE_INFO die(4, 4);
    DYGR_ROUTE_INFO& route = *die.get_route_info();
    std::vector<unsigned> gids;
    // The elements get indices 3, 1, 2, 0 in that order, so gids[0] has index 3 and gids[3] has
    // index 0. Device order and index order thus differ, and the test can tell them apart.
    for (int index : {3, 1, 2, 0}) gids.push_back(route.add_element(DEV_ELEMENT_ROWCLK, 0, 0, 0, index));
    route.finalize();
    die.get_place_info()->get_clock_region_info().add_clock_region(DYGR_CLOCK_REGION_ROWCLOCK, {0, 0}, {3, 3}, gids);
    CUT_DEV_CLOCK_REGION_LOOKUP lookup;
    lookup.load_clock_region_mapping_from_dygr(die.get_place_info(), &route, DYGR_CLOCK_REGION_ROWCLOCK, 0);
    EXPECT_EQ(lookup.get_routing_gids(0), gids);  // the device graph's order after loading
    // Index 3 is reserved before the reorder, so the test also covers a gid that is absent from
    // the free list while the order changes.
    EXPECT_EQ(lookup.reserve_re_gid_from_region(0), gids[0]);
    lookup.reorder_re_gids_for_rowclock_router();
    // Indices 0, 1 and 2 in turn. The reserved gids[0] must not reappear through reordering; once
    // restored it goes last, as index 3.
    const std::vector<unsigned> by_index = {gids[3], gids[1], gids[2]};
    EXPECT_EQ(lookup.get_routing_gids(0), by_index);
    lookup.restore_re_gid(gids[0], &route);  // restoring keeps the router's order
    EXPECT_EQ(lookup.get_routing_gids(0), (std::vector<unsigned>{gids[3], gids[1], gids[2], gids[0]}));
    EXPECT_EQ(lookup.reserve_re_gid_from_region(0), gids[3]);  // index 0 first
    // A gid listed twice in the device graph is refused.
    die.get_place_info()->get_clock_region_info().add_clock_region(DYGR_CLOCK_REGION_ROWCLOCK, {0, 0}, {0, 0},
                                                                   {gids[0]});
    // gids[0] now sits in both the first region and the new one. A gid can map to one region only,
    // so the load throws instead of picking one.
    EXPECT_THROW(lookup.load_clock_region_mapping_from_dygr(die.get_place_info(), &route, DYGR_CLOCK_REGION_ROWCLOCK, 0),
                 MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(ClockRegionLookupTest, DumpDescribesEveryRegion) {
    // The message channel is a shared instance, so lines from earlier work are dropped before the
    // dump is counted.
    MSG_CHANNEL::instance().clear_lines();
    // One reservation makes the free count differ from the total in region 2, so a dump that
    // printed the same number twice would fail.
    rowclocks.reserve_re_gid_from_region(2);
    rowclocks.dump_clock_region_info();
    const auto& lines = MSG_CHANNEL::instance().lines();
    // The dump must write one line per region; this is fatal because the loop uses the line number
    // as the region id.
    ASSERT_EQ(lines.size(), d.rowclock_regions.size());
    for (std::size_t r = 0; r < lines.size(); ++r) {
        const DEVICE_RECT& b = d.rowclock_regions[r].box;
        const std::size_t total = d.rowclock_regions[r].routing_gids.size();
        // The 3 before the colon is the rowclock region type. With 8 gids in total, region 2 would
        // read "free 7/8:" and the other regions "free 8/8:".
        const std::string head = "clock region 3:" + std::to_string(r) + " (" + std::to_string(b.x_lo) + "," +
                                 std::to_string(b.y_lo) + ")-(" + std::to_string(b.x_hi) + "," +
                                 std::to_string(b.y_hi) + ") free " + std::to_string(r == 2 ? total - 1 : total) +
                                 "/" + std::to_string(total) + ":";
        // The comparison covers the text up to the final colon and leaves what follows it open. A
        // line shorter than the expected head fails the comparison without an out-of-range access,
        // since substr clips the length.
        EXPECT_EQ(lines[r].text.substr(0, head.size()), head);
        EXPECT_EQ(lines[r].tag, "CUT");
    }
}

}  // namespace

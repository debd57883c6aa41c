/*
 * Checks integer boxes with inclusive corners: their memory layout, the empty default, extension,
 * intersection, area, and the merging of box lists. Fixed tables pin exact results, including the
 * order of a merged list and coordinates at the limits of int. A seeded random test then compares
 * the points covered before and after merging, which does not depend on how the boxes were joined.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "msg.h"
#include "ztl_bbox_sys.h"

namespace {

using BOX = ZTL::BBOX<2, int, ZTL::DEFAULT_COORDINATE_SPACE>;

// Turns a list into one string in list order, so comparing two strings checks both contents and
// order, and a failure prints the coordinates.
std::string to_text(const std::vector<BOX>& boxes) {
    std::string text;
    for (const BOX& b : boxes)
        text += "(" + std::to_string(b.m_min_point[0]) + "," + std::to_string(b.m_min_point[1]) + ")-(" +
                std::to_string(b.m_max_point[0]) + "," + std::to_string(b.m_max_point[1]) + ") ";
    return text;
}

TEST(ZtlBboxTest, LayoutOfTheBoxes) {
    EXPECT_EQ(sizeof(ZTL::BBOX<2, short>), 8u);
    EXPECT_EQ(alignof(ZTL::BBOX<2, short>), 2u);
    EXPECT_EQ(sizeof(BOX), 16u);
    const ZTL::BBOX<2, short> box(1, 2, 3, 4);
    short raw[4];
    std::memcpy(raw, &box, sizeof raw);
    EXPECT_EQ(raw[0], 1);  // min x, min y, max x, max y
    EXPECT_EQ(raw[1], 2);
    EXPECT_EQ(raw[2], 3);
    EXPECT_EQ(raw[3], 4);
}

TEST(ZtlBboxTest, DefaultBoxIsTheEmptyOne) {
    const BOX box;
    EXPECT_FALSE(box.is_valid());
    // The default has max below min on both axes. Corners are inclusive, so equal corners, as in
    // (2,2)-(2,2), still hold one point and are valid.
    EXPECT_EQ(box, BOX(1, 1, 0, 0));
    EXPECT_TRUE(BOX(2, 2, 2, 2).is_valid());
    EXPECT_FALSE(BOX(0, 0, 5, -1).is_valid());
}

TEST(ZtlBboxTest, ExtendIntersectionAndArea) {
    // Intersection takes the larger min and the smaller max on each axis without tidying up, so
    // disjoint boxes yield an inverted box: (0,0)-(1,1) with (3,-1)-(4,0) gives (3,0)-(1,0).
    // Callers have to test is_valid() on the result. Extending by an invalid box leaves a valid
    // one as it was.
    struct CASE {
        BOX a, b, extended, intersection;
    } cases[] = {
        {BOX(), BOX(2, 3, 4, 5), BOX(2, 3, 4, 5), BOX(2, 3, 0, 0)},
        {BOX(2, 3, 4, 5), BOX(), BOX(2, 3, 4, 5), BOX(2, 3, 0, 0)},
        {BOX(0, 0, 1, 1), BOX(3, -1, 4, 0), BOX(0, -1, 4, 1), BOX(3, 0, 1, 0)},
        {BOX(0, 0, 2, 2), BOX(1, 0, 3, 2), BOX(0, 0, 3, 2), BOX(1, 0, 2, 2)},
        {BOX(5, 5, 4, 4), BOX(7, 7, 6, 6), BOX(7, 7, 6, 6), BOX(7, 7, 4, 4)},  // invalid takes other as it is
    };
    for (const CASE& c : cases) {
        BOX e = c.a;
        e.extend(c.b);
        EXPECT_EQ(e, c.extended) << to_text({c.a, c.b});
        EXPECT_EQ(c.a.intersection(c.b), c.intersection) << to_text({c.a, c.b});
    }
    // Inclusive corners make the side 2 - 0 + 1 = 3, so the area is 9, not 4.
    EXPECT_EQ(BOX(0, 0, 2, 2).area(), 9);
    EXPECT_EQ(BOX(-100000, -100000, 100000, 100000).area(), 200001ll * 200001ll);
    try {
        (void)BOX().area();
        FAIL();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "m_max_point.at(idim) >= m_min_point.at(idim)");
        EXPECT_EQ(e.path, "h/ztl_bbox_sys");
        EXPECT_EQ(e.line, 532);
    }
    // The whole int plane has 2^64 points: more than an area can hold, refused rather than overflowed.
    constexpr int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // A full int range has 2^32 values, so each side has to be computed in more than 32 bits.
    EXPECT_EQ(BOX(lo, 0, hi, 0).area(), 4294967296ll);
    EXPECT_EQ(BOX(0, lo, hi, -1).area(), 1ll << 62);
    EXPECT_THROW((void)BOX(lo, lo, hi, hi).area(), MSG_INTERNAL_ERROR_EXCEPTION);
    // 2^32 columns by 2^31 rows is 2^63 points, one more than a signed 64-bit area can hold. The
    // 2^31 by 2^31 box above it gives 2^62 and still fits.
    EXPECT_THROW((void)BOX(lo, 0, hi, hi).area(), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_TRUE(BOX(0, 0, 2, 2).contains({2, 0}));
    EXPECT_FALSE(BOX(0, 0, 2, 2).contains({3, 0}));
    EXPECT_THROW((void)BOX().m_min_point.at(2), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST(ZtlBboxTest, NormalizeBoxList) {
    // Boxes join when they overlap or touch and agree on the other axis. "offset" touches in x but
    // has rows 0 to 1 against 1 to 2, so it stays as two boxes. "huge apart" leaves only column -1
    // uncovered, and that gap is enough to keep the halves separate.
    struct CASE {
        const char* name;
        std::vector<BOX> in, out;
    } cases[] = {
        {"empty", {}, {}},
        {"only invalid", {BOX(), BOX(3, 3, 2, 5)}, {}},
        {"side by side", {BOX(0, 0, 1, 1), BOX(2, 0, 3, 1)}, {BOX(0, 0, 3, 1)}},
        {"offset", {BOX(2, 1, 3, 2), BOX(0, 0, 1, 1)}, {BOX(0, 0, 1, 1), BOX(2, 1, 3, 2)}},
        {"overlapping", {BOX(1, 0, 3, 2), BOX(0, 0, 2, 2)}, {BOX(0, 0, 3, 2)}},
        {"run of three", {BOX(2, 0, 2, 1), BOX(0, 0, 0, 1), BOX(1, 0, 1, 1)}, {BOX(0, 0, 2, 1)}},
        // x pass: (0,0)-(0,0) and (0,1)-(0,1) merge into (0,0)-(0,1); (1,0) cannot join it.
        {"L shape", {BOX(0, 0, 0, 0), BOX(1, 0, 1, 0), BOX(0, 1, 0, 1)}, {BOX(1, 0, 1, 0), BOX(0, 0, 0, 1)}},
        {"duplicate", {BOX(4, 4, 5, 5), BOX(4, 4, 5, 5)}, {BOX(4, 4, 5, 5)}},
        {"invalid dropped", {BOX(0, 0, 1, 1), BOX(), BOX(0, 2, 1, 3)}, {BOX(0, 0, 1, 3)}},
        {"contained", {BOX(0, 0, 9, 9), BOX(3, 3, 4, 4)}, {BOX(0, 0, 9, 9)}},
        // A 2 x 2 grid of regions becomes one box over two rounds of passes.
        {"grid", {BOX(0, 0, 4, 4), BOX(5, 5, 9, 9), BOX(0, 5, 4, 9), BOX(5, 0, 9, 4)}, {BOX(0, 0, 9, 9)}},
        // Stacked rows merge in the y pass; the result is sorted by y first.
        {"rows", {BOX(0, 3, 5, 3), BOX(0, 0, 5, 2), BOX(7, 0, 7, 0)}, {BOX(7, 0, 7, 0), BOX(0, 0, 5, 3)}},
        // Halves of the whole int plane: areas of 2^63 each, merged without overflow.
        {"huge halves",
         {BOX(0, INT_MIN, INT_MAX, INT_MAX), BOX(INT_MIN, INT_MIN, -1, INT_MAX)},
         {BOX(INT_MIN, INT_MIN, INT_MAX, INT_MAX)}},
        {"huge apart",
         {BOX(INT_MIN, INT_MIN, -2, INT_MAX), BOX(0, INT_MIN, INT_MAX, INT_MAX)},
         {BOX(INT_MIN, INT_MIN, -2, INT_MAX), BOX(0, INT_MIN, INT_MAX, INT_MAX)}},
    };
    for (const CASE& c : cases) {
        std::vector<BOX> boxes = c.in;
        BOX::normalize_box_list(boxes);
        // Comparing text makes the output order part of the expectation, not just the set of
        // boxes.
        EXPECT_EQ(to_text(boxes), to_text(c.out)) << c.name;
    }
}

// Normalisation keeps exactly the covered points, and no two result boxes can
// be merged any more along the last sort.
TEST(ZtlBboxTest, NormalizedListsCoverTheSamePoints) {
    const unsigned seed = 99;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(0, 7), count_of(0, 8);
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<BOX> boxes;
        for (int n = count_of(rng); n > 0; --n) {
            const int x = coord(rng), y = coord(rng);
            // coord / 3 is 0, 1 or 2, so boxes are one to three points wide. In every fifth trial
            // max y is lowered by one, which makes a box invalid whenever its height step was 0.
            boxes.emplace_back(x, y, x + coord(rng) / 3, y + coord(rng) / 3 - (trial % 5 == 0 ? 1 : 0));
        }
        // Coordinates stay small enough to list every covered point. Invalid input boxes add
        // nothing to the expected set, so dropping them is correct.
        std::set<std::pair<int, int>> before, after;
        for (const BOX& b : boxes)
            if (b.is_valid())
                for (int x = b.m_min_point[0]; x <= b.m_max_point[0]; ++x)
                    for (int y = b.m_min_point[1]; y <= b.m_max_point[1]; ++y) before.insert({x, y});
        std::vector<BOX> normalized = boxes;
        BOX::normalize_box_list(normalized);
        for (const BOX& b : normalized) {
            ASSERT_TRUE(b.is_valid());
            for (int x = b.m_min_point[0]; x <= b.m_max_point[0]; ++x)
                for (int y = b.m_min_point[1]; y <= b.m_max_point[1]; ++y) after.insert({x, y});
        }
        ASSERT_EQ(before, after) << "seed " << seed << " trial " << trial << " " << to_text(boxes);
        ASSERT_LE(normalized.size(), boxes.size());
        // Normalising a normalised list must leave it unchanged, order included.
        std::vector<BOX> again = normalized;
        BOX::normalize_box_list(again);
        ASSERT_EQ(to_text(again), to_text(normalized)) << "seed " << seed << " trial " << trial;
    }
}

}  // namespace

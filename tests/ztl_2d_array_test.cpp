/*
 * Exercises the two-dimensional array: where an element lands in storage, what a resize does to
 * old contents, and which requests are refused. Elements are written through the (row, column)
 * form and read back through the flat views, so the two forms of access check each other.
 */
#include <gtest/gtest.h>

#include "msg.h"
#include "ztl_2d_array_sys.h"

namespace {

TEST(Ztl2dArrayTest, RowMajorLayout) {
    EXPECT_EQ(sizeof(ZTL_2D_ARRAY<int>), 32u);
    // A device of nx = 3 columns and ny = 2 rows: rows are x, columns are y.
    ZTL_2D_ARRAY<int> table(3, 2, -1);
    EXPECT_EQ(table.num_rows(), 3);
    EXPECT_EQ(table.num_cols(), 2);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y) table(x, y) = 10 * x + y;
    EXPECT_EQ(table.elements(), (std::vector<int>{0, 1, 10, 11, 20, 21}));
    // The flat index is row * num_cols + column, so row 2, column 1 of a table with 2 columns is 2
    // * 2 + 1 = 5.
    EXPECT_EQ(table[2 * 2 + 1], 21);
}

TEST(Ztl2dArrayTest, ResizeReinitialisesEveryElement) {
    ZTL_2D_ARRAY<int> table(2, 2, 7);
    table(1, 1) = 3;
    table.resize(2, 2, 0);
    EXPECT_EQ(table.elements(), (std::vector<int>(4, 0)));
    table.resize(1, 3, 5);
    EXPECT_EQ(table.elements(), (std::vector<int>(3, 5)));
    table.resize(0, 4, 1);
    EXPECT_TRUE(table.empty());
    ZTL_2D_ARRAY<bool> flags(2, 3, false);
    flags(1, 2) = true;
    EXPECT_TRUE(flags(1, 2));
    EXPECT_FALSE(flags(0, 2));
}

TEST(Ztl2dArrayTest, BadSizesAndIndexesAreInternalErrors) {
    struct CASE {
        int rows, cols;
    } cases[] = {{-1, 2}, {2, -1}, {-3, -3}};
    for (const CASE& c : cases) {
        try {
            ZTL_2D_ARRAY<int> table(c.rows, c.cols, 0);
            FAIL();
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            // Both refusals throw the same type; e.line tells them apart, 120 from the constructor
            // and 150 from resize.
            EXPECT_EQ(e.condition, "num_rows >= 0 && num_cols >= 0");
            EXPECT_EQ(e.path, "h/ztl_2d_array_sys");
            EXPECT_EQ(e.line, 120);
        }
        ZTL_2D_ARRAY<int> table(1, 1, 4);
        try {
            table.resize(c.rows, c.cols, 0);
            FAIL();
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.line, 150);
        }
        EXPECT_EQ(table.num_rows(), 1);  // a refused resize changes nothing
        EXPECT_EQ(table(0, 0), 4);
    }
    ZTL_2D_ARRAY<int> table(2, 3, 0);
    EXPECT_THROW(table(2, 0), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(table(0, 3), MSG_INTERNAL_ERROR_EXCEPTION);
    EXPECT_THROW(table(-1, 0), MSG_INTERNAL_ERROR_EXCEPTION);
    // A 2 by 3 table has flat indexes 0 to 5, so 6 is the first one refused.
    EXPECT_THROW(table[6], MSG_INTERNAL_ERROR_EXCEPTION);
}

}  // namespace

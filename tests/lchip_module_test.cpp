#include <gtest/gtest.h>

#include "lchip_internal_error.h"

TEST(InternalErrorTest, ReportThrowsUnderTheTestHandler) {
    try {
        LCHIP_INTERNAL_ERROR_AT("n > saved_capacity", "legality/lchip/lchip_manager");
        FAIL() << "report returned";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "n > saved_capacity");
        EXPECT_EQ(e.tag, "LCHIP");
        EXPECT_EQ(e.path, "legality/lchip/lchip_manager");
        EXPECT_GT(e.line, 0);
    }
}

/*
 * Checks that the enum wrapper acts as a plain int that can be set, copied, compared and read
 * through a base pointer, and that it adds no storage to its base.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "ztl_enum_type_sys.h"

namespace {

enum class GATE_KIND { SECTOR = 0, OTHER = 3 };

TEST(ZtlEnumTypeTest, WrapsOneIntValue) {
    ZTL_ENUM_TYPE<GATE_KIND> kind(0);
    EXPECT_EQ(kind.get_int_value(), 0);
    EXPECT_FALSE(kind != 0);
    kind.set_int_value(3);  // as a host query fills it
    ZTL_ENUM_TYPE<GATE_KIND> copy = kind;
    EXPECT_TRUE(copy != 0);
    EXPECT_EQ(copy.get_int_value(), static_cast<int>(GATE_KIND::OTHER));
    EXPECT_EQ(sizeof(ZTL_ENUM_TYPE<GATE_KIND>), sizeof(ZTL_ENUM_BASE));
    // Deleting through a base pointer, as below, is undefined without this.
    static_assert(std::has_virtual_destructor_v<ZTL_ENUM_TYPE<GATE_KIND>>);
    ZTL_ENUM_BASE* owned = new ZTL_ENUM_TYPE<GATE_KIND>(3);
    EXPECT_EQ(owned->get_int_value(), 3);
    delete owned;  // through the base's virtual destructor
}

}  // namespace

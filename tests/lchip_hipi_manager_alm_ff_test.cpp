// The hipi manager's ALM flip-flop port maps.
#include <gtest/gtest.h>

namespace {}  // namespace

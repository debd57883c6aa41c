#pragma once
// Asserts that a call ends in the internal-error report with the given condition
// text and source path (the test environment makes the report throw).
#include <gtest/gtest.h>

#include <string>

#include "msg.h"

template <class CALL>
void expect_internal_error(CALL&& call, const std::string& condition, const std::string& path) {
    try {
        call();
        ADD_FAILURE() << "no internal error; expected \"" << condition << "\"";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, condition);
        EXPECT_EQ(e.path, path);
    }
}

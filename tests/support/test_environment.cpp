// Every test binary starts from a clean host: internal errors throw, the
// configuration is empty and the message channel holds no lines.
#include <gtest/gtest.h>

#include "cfg.h"
#include "msg.h"

namespace {
class HOST_ENVIRONMENT : public ::testing::Environment {
public:
    void SetUp() override {
        MSG_INTERNAL_ERROR::throw_on_report();
        CFG_STORE::instance().clear();
        MSG_CHANNEL::instance().reset();
    }
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new HOST_ENVIRONMENT);
}  // namespace

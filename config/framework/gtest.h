// GoogleTest glue for tests of dialogs: framework failures (unexpected boxes, gestures a person cannot
// make, unanswered modal dialogs) become test failures, and a fixture gives each test a driver.
//
//   class ServerNameDlgTest : public framework::test::DialogTest {};
//   TEST_F(ServerNameDlgTest, ...) { driver.Open(dlg); driver.Type(1008, "X"); driver.PressOK(); }
#pragma once

#include <gtest/gtest.h>

#include "config/framework/headless.h"

namespace framework::test {

inline void UseGTestFailures() {
    SetFailureSink([](const std::string& message) { ADD_FAILURE() << message; });
}

// Installs the gtest failure sink for the lifetime of the object.
struct ScopedGTestFailures {
    ScopedGTestFailures() { UseGTestFailures(); }
    ~ScopedGTestFailures() { SetFailureSink(nullptr); }
};

class DialogTest : public ::testing::Test {
  protected:
    ScopedGTestFailures failures_;  // first in, last out: the driver's own checks still report
    headless::Driver driver;
};

}  // namespace framework::test

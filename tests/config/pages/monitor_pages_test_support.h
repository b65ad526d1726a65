// Shared parts of the page tests: a host root with the settings key, a headless driver whose failures
// fail the test (every shown message is a box the test must expect), and a registry dump to compare
// what a page wrote with a table.
#pragma once

#include <string>
#include <vector>

#include "config/app/monitor_page.h"
#include "config/framework/gtest.h"
#include "tests/support/testing.h"

namespace pagestest {

inline constexpr const char* kCV = "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion";
inline constexpr const char* kApplyQuestion = "must be restarted";
inline constexpr const char* kApplyCaption = "Apply Changes Now";

// Every value of the key at keyPath and of the keys below it (depth first, subkeys in name order), one
// line each in the order the values were written: "Sub\Key|Name=12" or "Sub\Key|Name='text'" ("" for
// the key itself). Empty when the key does not exist.
std::vector<std::string> DumpKey(const std::string& keyPath);

class PageTest : public kvpxtest::HostTest {
  protected:
    PageTest();
    ~PageTest() override;
    // Closes the sheet while the pages it holds still exist: they are members of the derived fixtures,
    // which go before this fixture's destructor runs (so a page is never a local of a test body).
    void TearDown() override;
    // Opens a plain sheet holding the page (OnInitDialog has run).
    void Open(CMonitorPage& page);
    // Presses Apply and answers the restart question with No.
    void ApplyAndDecline();
    // The box texts shown so far.
    std::vector<std::string> BoxTexts() const;

    framework::test::ScopedGTestFailures failures_;
    framework::headless::Driver driver;
    framework::PropertySheet sheet{"Sheet"};
};

}  // namespace pagestest

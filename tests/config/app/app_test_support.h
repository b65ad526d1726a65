// Shared parts of the utility's tests: a fixture with its own host root and a headless driver, pages
// that write one registry value each, a recorder standing in for programs the utility starts, and the
// monitor service registered as a plain /bin/sleep program.
#pragma once

#include <string>
#include <vector>

#include "config/app/monitor_page.h"
#include "config/framework/gtest.h"
#include "platform/service_manager.h"
#include "tests/support/testing.h"

namespace cfgtest {

inline constexpr const char* kCV = "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion";
inline constexpr const char* kLocalCaption = "Kolvane Pyxon Configuration Utility - Local Machine";

// What the test pages did, in order ("write Disk Space", ...).
extern std::vector<std::string> g_events;

// A page with one edit field (2001) written to the value `valueName` under CV when applied, and a check
// box (2002) that a Settings-like page uses for StartAutomatically.
class ValuePage : public CMonitorPage {
  public:
    ValuePage(const std::string& caption, std::string valueName, bool settingsLike = false);
    bool OnInitDialog() override;

  protected:
    void SaveSettings() override;
    int StartAutomaticallyOnApply() override;

  private:
    std::string valueName_;
    bool settingsLike_;
};

// Registers a ValuePage at a slot of the sheet.
void RegisterValuePage(int slot, const std::string& caption, const std::string& valueName,
                       bool settingsLike = false);

// The fixture: a host root with a known computer name, a driver whose failures fail the test, the
// sheet's pages cleared.
class UtilityTest : public kvpxtest::HostTest {
  protected:
    UtilityTest();
    ~UtilityTest() override;
    // Runs the utility with these arguments; returns InitInstance's result.
    bool RunUtility(const std::vector<std::string>& args);
    // A value under CV of the registry of a host root ("" when missing).
    static std::string ReadString(const std::string& hostRoot, const std::string& name);

    framework::test::ScopedGTestFailures failures_;
    framework::headless::Driver driver;
};

// A program in a directory put first in PATH that appends its arguments, one line per run, to a file.
class ProgramRecorder {
  public:
    ProgramRecorder(const std::string& dir, const std::string& name);
    ~ProgramRecorder();
    const std::string& program() const { return program_; }
    // Waits (real time, a few seconds at most) until the program has run `runs` times; its lines.
    std::vector<std::string> WaitForRuns(size_t runs = 1) const;

  private:
    std::string program_, output_, oldPath_;
};

// The monitor service kvPXUlvar registered as "/bin/sleep 60" on the local host (or a mapped server),
// stopped again at the end.
class SleepService {
  public:
    explicit SleepService(const std::string& machine = "");
    ~SleepService();
    bool Start();
    uint32_t State() const;
    uint32_t ProcessId() const;

  private:
    platform::ScHandle manager_ = nullptr, service_ = nullptr;
};

}  // namespace cfgtest

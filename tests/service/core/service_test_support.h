// Shared pieces of the in-process service tests: the settings the service needs, the log lines it wrote
// and a recorder in place of the service manager's status reports.
#pragma once

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "tests/support/testing.h"

namespace servicetest {

// Creates CV and writes Home, DataDirectory, HTMLTargetDirectory and ImagesDirectory below the root
// (the home directory is created; the others are left to the service).
void SeedDirectories(const kvpxtest::TempHostRoot& root);
void SetString(const char* name, const std::string& value);
void SetDword(const char* name, unsigned value);

// The lines of the log file, each as "LEVEL module function: message" (time stamp removed).
std::vector<std::string> LogLines(const kvpxtest::TempHostRoot& root);
// The messages of the lines written by this module and function, in order.
std::vector<std::string> LogMessages(const kvpxtest::TempHostRoot& root,
                                     const std::string& moduleAndFunction);
bool LogHas(const kvpxtest::TempHostRoot& root, const std::string& line);

// Installs itself as the status sender of the process and keeps every report.
class StatusRecorder {
  public:
    StatusRecorder();
    std::vector<platform::ServiceStatus> Reports();
    // The last reported state (0 when none).
    uint32_t LastState();
    // Waits (real time, at most 60 s) until a report of this state was made.
    bool WaitForState(uint32_t state);

  private:
    static bool Record(const platform::ServiceStatus& status);
};

// Polls (real time) until pred holds, at most 60 s: a loaded machine can be slow.
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 12000; ++i) {
        if (pred()) return true;
        ::usleep(5000);
    }
    return pred();
}

}  // namespace servicetest

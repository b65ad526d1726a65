/*
 * Backs the in-process service tests: it writes the settings the service reads into the registry
 * key through kvPXREG, reads the log file back as lines without their time stamps, and records
 * status reports. The StatusRecorder constructor points g_ServiceStatusSender at the static
 * Record, so a report from any thread lands in one process-wide vector. Reports hands out a copy
 * taken under the lock, and WaitForState polls those copies.
 */
#include "tests/service/core/service_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "service/core/state.h"

namespace servicetest {
namespace {

// The lock and the vector are allocated on the heap and never destroyed, so a thread that still
// reports while the process exits cannot reach a destroyed object.
std::mutex& ReportsLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::vector<platform::ServiceStatus>& RecordedReports() {
    static auto* reports = new std::vector<platform::ServiceStatus>;
    return *reports;
}

}  // namespace

void SetString(const char* name, const std::string& value) {
    kvPXREG_CreateKey(kCurrentVersionKey);
    // The key is created first so that the write cannot fail for want of it. A failed write fails
    // the calling test through ASSERT_EQ.
    ASSERT_EQ(kvPXREG_WriteString(kCurrentVersionKey, name, value.c_str()), 0);
}

void SetDword(const char* name, unsigned value) {
    kvPXREG_CreateKey(kCurrentVersionKey);
    ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, name, value), 0);
}

void SeedDirectories(const kvpxtest::TempHostRoot& root) {
    ::mkdir((root / "home").c_str(), 0755);
    SetString("Home", root / "home");
    SetString("DataDirectory", root / "data");
    SetString("HTMLTargetDirectory", root / "html");
    SetString("ImagesDirectory", root / "images");
}

std::vector<std::string> LogLines(const kvpxtest::TempHostRoot& root) {
    std::istringstream in(kvpxtest::ReadFile(root / "logs/KVNPX.LOG"));
    std::vector<std::string> lines;
    std::string line;
    // A line such as "2026-03-01 14:05:09.123 INFO   mod fn: msg" has its 24-character stamp cut
    // off and the padding after the level reduced to one blank, which gives "INFO mod fn: msg".
    // Lines too short to hold a stamp, or with no text after the level, are passed over.
    while (std::getline(in, line)) {
        // "2026-03-01 14:05:09.123 INFO   module function: message"
        if (line.size() < 24) continue;
        std::string rest = line.substr(24);
        size_t level = rest.find(' ');
        size_t text = rest.find_first_not_of(' ', level);
        if (level == std::string::npos || text == std::string::npos) continue;
        lines.push_back(rest.substr(0, level) + " " + rest.substr(text));
    }
    return lines;
}

std::vector<std::string> LogMessages(const kvpxtest::TempHostRoot& root,
                                     const std::string& moduleAndFunction) {
    std::vector<std::string> messages;
    for (const std::string& line : LogLines(root)) {
        // The level ends at the first blank, and the module and function name must follow straight
        // after it.
        size_t start = line.find(' ') + 1;
        std::string prefix = moduleAndFunction + ": ";
        if (line.compare(start, prefix.size(), prefix) == 0)
            messages.push_back(line.substr(start + prefix.size()));
    }
    return messages;
}

// Only a whole line matches: a wanted text that is just part of a line is not found.
bool LogHas(const kvpxtest::TempHostRoot& root, const std::string& wanted) {
    for (const std::string& line : LogLines(root)) {
        if (line == wanted) return true;
    }
    return false;
}

StatusRecorder::StatusRecorder() {
    g_ServiceStatusSender = Record;
}

bool StatusRecorder::Record(const platform::ServiceStatus& status) {
    std::lock_guard<std::mutex> lock(ReportsLock());
    RecordedReports().push_back(status);
    return true;
}

std::vector<platform::ServiceStatus> StatusRecorder::Reports() {
    std::lock_guard<std::mutex> lock(ReportsLock());
    return RecordedReports();
}

uint32_t StatusRecorder::LastState() {
    std::lock_guard<std::mutex> lock(ReportsLock());
    return RecordedReports().empty() ? 0 : RecordedReports().back().currentState;
}

// This holds once any report so far had the state, even if later reports moved on from it.
bool StatusRecorder::WaitForState(uint32_t state) {
    return Eventually([&] {
        for (const auto& report : Reports()) {
            if (report.currentState == state) return true;
        }
        return false;
    });
}

}  // namespace servicetest

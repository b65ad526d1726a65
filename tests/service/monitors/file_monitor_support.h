// The file monitor tests' fixture: a host root with the settings key and a data directory, drive T:
// mapped to a directory of the test, a fake clock started at the real time (so that files made now are
// made "now"), registry entries under CV\Files, file times set with utimensat, and a recorder of the
// alerts that a check raises.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "service/monitors/file_monitor.h"
#include "tests/service/alerting/alert_test_support.h"

namespace filetest {

// One CV\Files\File<n> entry; values left at their defaults are not written unless said.
struct Entry {
    DWORD enabled = 1;
    DWORD checkType = 2;
    std::string file = "T:\\data\\*";
    DWORD compareType = 0;
    DWORD threshold = 0;
    DWORD thresholdType = 0;
    DWORD isDirectory = 0;
    DWORD includeSubdirectories = 0;
    DWORD ignoreNoFileErrors = 0;
    DWORD requiredFileCount = 0;
    std::string exclude;
    std::string excludeDirs;
    std::optional<DWORD> saveNames;  // missing unless set
    DWORD actionToTake = 0;
    std::string command;
    DWORD nonNotificationPeriod = 0;
    DWORD scanType = 0;
    std::string scanTime;
    std::string name = "Data check";
    DWORD alertLevel = 1;
};

// An alert as the loop handed it to NotifyError.
struct RaisedAlert {
    std::string title, appName, message;
    std::optional<std::string> details[3];
    int autoResponse = 0;
};

inline std::string EntryKey(int n) {
    return std::string(kCurrentVersionKey) + "\\Files\\File" + std::to_string(n);
}

inline int64_t RealNowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class FileMonitorTest : public alerttest::AlertStoreTest {
  protected:
    void SetUp() override {
        AlertStoreTest::SetUp();
        clock = std::make_unique<platform::ScopedFakeClock>(RealNowMillis());
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", root.path().c_str());
        g_FirstRun = 0;
        g_NotifyRunningActions = 1;
        files = root / "files";
        ASSERT_EQ(::mkdir(files.c_str(), 0755), 0);
        ASSERT_TRUE(platform::MapDrive("T:", files));
        ASSERT_EQ(kvPXREG_CreateKey((std::string(kCurrentVersionKey) + "\\Files").c_str()), 1);
        operations = FileCycleOperations();
        operations.notify = [this](const AlertRequest& a) {
            RaisedAlert r;
            r.title = a.title;
            r.appName = a.appName;
            r.message = a.message;
            for (int i = 0; i < 3; ++i)
                if (a.details[i]) r.details[i] = a.details[i];
            r.autoResponse = a.autoResponse;
            alerts.push_back(r);
            return 1;
        };
    }
    void TearDown() override { clock.reset(); }
    platform::FakeClock& Clock() { return **clock; }

    static void WriteEntry(int n, const Entry& e) {
        std::string key = EntryKey(n);
        ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
        const char* k = key.c_str();
        kvPXREG_WriteDword(k, "Enabled", e.enabled);
        kvPXREG_WriteDword(k, "CheckType", e.checkType);
        kvPXREG_WriteString(k, "File", e.file.c_str());
        kvPXREG_WriteDword(k, "CompareType", e.compareType);
        kvPXREG_WriteDword(k, "Threshold", e.threshold);
        kvPXREG_WriteDword(k, "ThresholdType", e.thresholdType);
        kvPXREG_WriteDword(k, "IsDirectory", e.isDirectory);
        // The utility writes this name with a capital D; names match without regard to case.
        kvPXREG_WriteDword(k, "IncludeSubDirectories", e.includeSubdirectories);
        kvPXREG_WriteDword(k, "IgnoreNoFileErrors", e.ignoreNoFileErrors);
        kvPXREG_WriteDword(k, "RequiredFileCount", e.requiredFileCount);
        kvPXREG_WriteString(k, "Exclude", e.exclude.c_str());
        kvPXREG_WriteString(k, "ExcludeDirs", e.excludeDirs.c_str());
        if (e.saveNames) kvPXREG_WriteDword(k, "SaveNames", *e.saveNames);
        kvPXREG_WriteDword(k, "ActionToTake", e.actionToTake);
        kvPXREG_WriteString(k, "Command", e.command.c_str());
        kvPXREG_WriteDword(k, "NonNotificationPeriod", e.nonNotificationPeriod);
        kvPXREG_WriteDword(k, "ScanType", e.scanType);
        kvPXREG_WriteString(k, "ScanTime", e.scanTime.c_str());
        kvPXREG_WriteString(k, "Name", e.name.c_str());
        kvPXREG_WriteDword(k, "AlertLevel", e.alertLevel);
    }

    // Writes the entry as File1 and loads it.
    FileCheck& Load(const Entry& e) {
        WriteEntry(1, e);
        checks.clear();
        DWORD interval = 0;
        EXPECT_EQ(FileMonitor_Config(&checks, &interval), 1);
        return checks.front();
    }

    // One run of the check; the alerts it raised since the last call.
    std::vector<RaisedAlert> Run(FileCheck& check) {
        alerts.clear();
        tick += 1000;
        RunFileCheck(&check, tick, operations);
        return alerts;
    }

    std::string Native(const std::string& relative) const { return files + "/" + relative; }
    void MakeDir(const std::string& relative) const { ASSERT_EQ(::mkdir(Native(relative).c_str(), 0755), 0); }
    void RemoveDir(const std::string& relative) const { ASSERT_EQ(::rmdir(Native(relative).c_str()), 0); }
    void RemoveFile(const std::string& relative) const { ASSERT_EQ(::unlink(Native(relative).c_str()), 0); }
    // A file of the size (sparse), created or resized.
    void MakeFile(const std::string& relative, off_t size = 0) const {
        int fd = ::open(Native(relative).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << relative;
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    // Sets the last-write time to the fake clock's now plus offsetSeconds.
    void SetWriteTime(const std::string& relative, int64_t offsetSeconds) const {
        int64_t at = platform::NowUtcMillis() / 1000 + offsetSeconds;
        timespec times[2] = {{at, 0}, {at, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Native(relative).c_str(), times, 0), 0) << relative;
    }

    std::unique_ptr<platform::ScopedFakeClock> clock;
    std::string files;
    FileCheckList checks;
    CycleOperations operations;
    std::vector<RaisedAlert> alerts;
    DWORD tick = 5000;
};

}  // namespace filetest

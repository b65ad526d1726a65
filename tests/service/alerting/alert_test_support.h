// Shared pieces of the alert recording and automatic action tests: a host root with the settings key and
// a data directory, the service state the alerts need, and recorders in place of the activity feed and
// the console hand-over.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/ini.h"
#include "service/core/state.h"
#include "tests/support/testing.h"

namespace alerttest {

// State shared by every test in the process; lock guards both lists, because the recorders can be
// called from threads other than the one reading them.
struct Recorded {
    std::mutex lock;
    std::vector<std::string> activity;  // each line's arguments joined
    std::vector<std::string> consoles;  // "time|title|message"
};

inline Recorded& Records() {
    // Made on first use and kept for the whole process; AlertStoreTest::SetUp empties it for each
    // test.
    static Recorded records;
    return records;
}

// Takes the place of traceActivity. types has one letter per argument: 's' a string (null shows as
// "(null)"), 'l' a long, 'i' an int. Any other letter stops the walk and leaves later arguments
// unread. For example (12, "s", "Waiting for notification") records "12:Waiting for notification".
// It always returns 0.
inline int RecordActivity(int component, const char* types, ...) {
    std::string line = std::to_string(component) + ":";
    va_list args;
    va_start(args, types);
    for (const char* t = types; *t; ++t) {
        if (*t == 's') {
            const char* s = va_arg(args, const char*);
            line += s ? s : "(null)";
        } else if (*t == 'l') {
            line += std::to_string(va_arg(args, long));
        } else if (*t == 'i') {
            line += std::to_string(va_arg(args, int));
        } else {
            break;
        }
    }
    va_end(args);
    // The lock is held only for the push; the line is built before it is taken.
    std::lock_guard<std::mutex> guard(Records().lock);
    Records().activity.push_back(line);
    return 0;
}

inline int RecordConsoleAlert(const char* timeText, const char* title, const char* message) {
    std::lock_guard<std::mutex> guard(Records().lock);
    // All three texts must be non-null: they are read without the null check the activity recorder
    // does.
    Records().consoles.push_back(std::string(timeText) + "|" + title + "|" + message);
    return 0;
}

class AlertStoreTest : public kvpxtest::HostTest {
protected:
    void SetUp() override {
        ASSERT_EQ(kvPXREG_CreateKey(kCurrentVersionKey), 1);
        data = root / "data";
        // mkdir fails on a directory that already exists, so each test needs a new host root.
        ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
        // The data path is copied into the fixed global buffer and cut off if it does not fit.
        std::snprintf(g_DataDirectory, sizeof g_DataDirectory, "%s", data.c_str());
        std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FS1");
        g_EnableConsoleSupport = 1;
        {
            std::lock_guard<std::mutex> guard(Records().lock);
            Records().activity.clear();
            Records().consoles.clear();
        }
        // The recorders are set after the lists are emptied, so no line from an earlier test is
        // left.
        g_Components.traceActivity = RecordActivity;
        g_Components.notifyConsolesOfAlert = RecordConsoleAlert;
    }

    static void SetDword(const char* name, DWORD value) {
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, name, value), 0);
    }
    static DWORD Dword(const char* name) {
        // Starts at 0xFFFFFFFF so that a failed read shows as that value rather than as 0.
        DWORD value = 0xFFFFFFFF;
        kvPXREG_ReadDword(kCurrentVersionKey, name, &value, nullptr);
        return value;
    }
    static std::string String(const char* name) {
        // A read that leaves the buffer untouched returns "<missing>".
        char value[1024] = "<missing>";
        kvPXREG_ReadString(kCurrentVersionKey, name, value, sizeof value, nullptr);
        return value;
    }

    // The native path of alert file n, and the path the queue names it by.
    std::string AlertFile(int n) const { return data + "/ULV" + std::to_string(n) + ".err"; }
    std::string QueuedName(int n) const { return data + "\\ULV" + std::to_string(n) + ".err"; }
    std::string Queue() const { return data + "/Unsent.ulv"; }

    static std::string Key(const std::string& file, const char* key) {
        // IniGetString gives "<missing>" for a key the file's Default section lacks.
        return platform::IniGetString("Default", key, "<missing>", file);
    }
    static std::vector<std::string> Keys(const std::string& file) {
        std::vector<std::string> keys;
        platform::IniKeys("Default", file, keys);
        return keys;
    }
    // The alert files in the data directory (ULV*.err), by number.
    std::vector<int> AlertNumbers() const {
        std::vector<int> numbers;
        // Each number up to 5000 is tried with stat, so files numbered higher are not found.
        for (int n = 1; n <= 5000; ++n) {
            struct stat st {};
            if (::stat(AlertFile(n).c_str(), &st) == 0) numbers.push_back(n);
        }
        return numbers;
    }
    std::string Log() const { return kvpxtest::ReadFile(root / "logs/KVNPX.LOG"); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    static std::vector<std::string> Activity() {
        // Returns a copy taken under the lock, so callers can look at it while the recorders go on
        // writing.
        std::lock_guard<std::mutex> guard(Records().lock);
        return Records().activity;
    }
    static std::vector<std::string> Consoles() {
        std::lock_guard<std::mutex> guard(Records().lock);
        return Records().consoles;
    }

    std::string data;
};

}  // namespace alerttest

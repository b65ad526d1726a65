/*
 * Keeps the alert log for the alert thread, with all shared state in one process-lifetime
 * AlertLogState guarded by its mutex. Each public entry point takes the lock, then FixSettings
 * reads the paths and MaxStoredMsgs once per run. Appends are a single whole write, except every
 * kAlertLogRewriteEvery-th one, which RewriteWithRecord turns into a rewrite through a temporary
 * file that keeps only the newest records. ReadWholeLine lets counting and copying handle lines of
 * any length.
 */
#include "service/alerting/alert_log.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "service/alerting/alert_progress.h"
#include "service/core/activity.h"
#include "service/core/state.h"

namespace {

constexpr const char* kModule = "kvPXAlertNotification";
namespace alertfile = schema::alerting::alertfile;
constexpr const char* kSection = alertfile::kSection;
constexpr const char* kLogName = "AlertLog.txt";
constexpr const char* kProductName = "Kolvane Pyxon File And Print Monitor";
constexpr const char* kProductVersion = "4.6";
constexpr int kHeaderRuleLength = 74;
// The line buffer starts this large and grows by the step as long lines need.
constexpr size_t kLineBufferStart = 1040;
constexpr size_t kLineBufferStep = 260;

// Shared by AppendAlertLog, AlertLogHoldsRecord and ForgetAlertLogSettings, and only touched under
// lock. appendCounter starts at kAlertLogRewriteEvery, so the first append of a run rewrites the
// log.
struct AlertLogState {
    std::mutex lock;
    bool settingsRead = false;
    std::string logPath;
    std::string rewritePath;
    int maxStored = kAlertLogDefaultRecords;
    int appendCounter = kAlertLogRewriteEvery;
};

AlertLogState& State() {
    static auto* state = new AlertLogState;  // lives until the process ends
    return *state;
}

// The caller holds the state's lock.
void FixSettings(AlertLogState& state) {
    if (state.settingsRead) return;
    state.logPath = std::string(g_DataDirectory) + "\\" + kLogName;
    state.rewritePath = state.logPath + ".tmp";
    DWORD maxStored = 0;
    // A failed registry read counts as 0, which picks the default below.
    if (kvPXREG_ReadDword(kCurrentVersionKey, schema::alerting::MaxStoredMsgs, &maxStored, nullptr) != 0)
        maxStored = 0;
    // 0 or a value too large for int gives 50 records, while 200 keeps 200.
    state.maxStored =
        maxStored == 0 || maxStored > 0x7FFFFFFF ? kAlertLogDefaultRecords : static_cast<int>(maxStored);
    state.settingsRead = true;
}

// Reads one line with its line feed (when it has one) into line; false at the end of the file. Throws
// std::bad_alloc when the line does not fit into memory.
bool ReadWholeLine(FILE* file, std::vector<char>& buffer, std::string& line) {
    line.clear();
    if (buffer.size() < kLineBufferStart) buffer.resize(kLineBufferStart);
    // fgets reads at most size - 1 characters, so a long line arrives in several pieces that are
    // joined in line.
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), file) != nullptr) {
        size_t length = std::strlen(buffer.data());
        line.append(buffer.data(), length);
        if (length > 0 && buffer[length - 1] == '\n') return true;
        // A full buffer with no line feed grows, so the next piece is read in fewer calls; for
        // example, 1039 characters read into 1040 grows it to 1300.
        if (length + 1 == buffer.size()) buffer.resize(buffer.size() + kLineBufferStep);
    }
    // A last line without a line feed still counts; an empty line here means the end of the file.
    return !line.empty();
}

bool WriteText(FILE* file, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

std::string ReadKey(const std::string& file, const char* key, size_t limit) {
    // A missing key gives "N/A", which is then cut to the limit like any other value.
    std::string value = platform::IniGetString(kSection, key, "N/A", file);
    if (value.size() > limit) value.resize(limit);
    return value;
}

// The record of an alert message file.
std::string RecordOf(const std::string& alertFile) {
    // Time and title are cut to 29 and 255 characters; the message is taken whole.
    return AlertLogRecord(ReadKey(alertFile, alertfile::Time, kAlertLogTimeLength),
                          ReadKey(alertFile, alertfile::ErrorTitle, kAlertLogTitleLength),
                          platform::IniGetString(kSection, alertfile::Message.name, "N/A", alertFile));
}

void LogOpenFailure(const char* before, const std::string& path, const char* after) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "AppendAlertLog", "sss", before, path.c_str(), after);
}

// Writes the header, the newest old records and the new record to the rewrite file and renames it over
// the log. The caller holds the state's lock.
int RewriteWithRecord(const AlertLogState& state, const std::string& record) {
    constexpr const char* kOpenFailed = "Unable to open the Alert log ";
    constexpr const char* kEntriesMissing = ". One or more entries will be missing";
    platform::UniqueFile output(platform::OpenNative(state.rewritePath, "wb"));
    if (!output) {
        LogOpenFailure(kOpenFailed, state.rewritePath, kEntriesMissing);
        return 0;
    }
    bool ok = WriteText(output.get(), AlertLogHeader(g_ComputerName));
    platform::UniqueFile log(platform::OpenNative(state.logPath, "rb"));
    if (ok && log) {
        int records = CountAlertLogRecords(log.get());
        // Skips the old header, since a fresh one was just written, and keeps maxStored - 1 old
        // records. With 9 header lines and maxStored 50: 60 records give first 21, copying records
        // 12 to 60 (49 of them) before the new one; 30 records give first 10, keeping all of them.
        int first = records < state.maxStored ? kAlertLogHeaderLines + 1
                                              : records - state.maxStored + kAlertLogHeaderLines + 2;
        ok = RewriteAlertLog(log.get(), output.get(), first) == 1;
    }
    // The old log is closed before it is replaced below.
    log.reset();
    ok = ok && WriteText(output.get(), record);
    // The new log is on disk before it takes the old one's place.
    ok = ok && std::fflush(output.get()) == 0 && ::fsync(fileno(output.get())) == 0;
    // fclose runs even after a failure so the handle is always released; release() stops
    // UniqueFile from closing it a second time.
    ok = std::fclose(output.release()) == 0 && ok;
    if (!ok || !platform::MoveFile(state.rewritePath, state.logPath, true)) {
        // The old log stays as it was.
        platform::DeleteFile(state.rewritePath);
        LogOpenFailure(kOpenFailed, state.rewritePath, kEntriesMissing);
        return 0;
    }
    return 1;
}

}  // namespace

std::string AlertLogHeader(const char* computerName) {
    char line[kPathBufferSize + 128];
    std::string header = "\n";
    std::snprintf(line, sizeof line, "Monitor: %s\n", kProductName);
    header += line;
    header += std::string("Version: ") + kProductVersion + "\n";
    header += "\n";
    std::snprintf(line, sizeof line, "Recent Alerts generated from %s will be listed below\n",
                  computerName ? computerName : "");
    header += line;
    header += std::string(kHeaderRuleLength, '-') + "\n";
    header += "\n";
    std::snprintf(line, sizeof line, "%-19s\t%-30s\tDetails or Message\n", "Date/Time",
                  "Error Source/Check Title");
    header += line;
    header += "\n";
    return header;
}

std::string AlertLogRecord(const std::string& time, const std::string& title, const std::string& message) {
    // Time and title are bounded, so the fixed part fits; the message is appended whole.
    char fixed[kAlertLogTimeLength + kAlertLogTitleLength + 64];
    // Cut again for direct callers; %-19s pads a short time, while a longer one (up to 29) just
    // pushes the tab along.
    std::snprintf(fixed, sizeof fixed, "%-19s\t%-30s\t", time.substr(0, kAlertLogTimeLength).c_str(),
                  title.substr(0, kAlertLogTitleLength).c_str());
    return fixed + message + "\n";
}

int AppendAlertLog(const char* alertFilePath, int initialise) {
    AlertLogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    FixSettings(state);

    if (initialise == 1) {
        g_Components.traceActivity(kActivityAlertNotify, "ss", "Initialising alert log ",
                                   state.logPath.c_str());
        // Set to the threshold so the increment of the next append reaches it and causes a
        // rewrite.
        state.appendCounter = kAlertLogRewriteEvery;
        platform::UniqueFile existing(platform::OpenNative(state.logPath, "rb"));
        if (!existing) {
            // A log that cannot be created now is created by the first rewrite; a header that a full
            // disk cut short is not left behind.
            std::string native;
            if (platform::ToNativePath(state.logPath, native)) {
                platform::AppendWholeNative(native, AlertLogHeader(g_ComputerName));
            }
        }
        return 1;
    }

    g_Components.traceActivity(kActivityAlertNotify, "ss", "Appending alert details to ",
                               state.logPath.c_str());
    const std::string alertFile = alertFilePath ? alertFilePath : "";
    // Opened only to check that the alert file can be read; its keys are read by name through the
    // INI functions.
    platform::UniqueFile alert(platform::OpenNative(alertFile, "rb"));
    if (!alert) {
        LogOpenFailure("Unable to open the Alert file ", alertFile, ". No entry will be written");
        return 0;
    }
    alert.reset();
    // After a rewrite the counter is 0, so appends 1 to 49 go straight to the end and the 50th
    // rewrites again. The counter advances even when the write below fails.
    ++state.appendCounter;

    try {
        const std::string record = RecordOf(alertFile);
        if (state.appendCounter < kAlertLogRewriteEvery) {
            // One write, whole or not at all: a record a full disk cut short goes again, so the retry
            // does not join its record to half of one.
            std::string native;
            const bool ok =
                platform::ToNativePath(state.logPath, native) && platform::AppendWholeNative(native, record);
            if (!ok) {
                LogOpenFailure("Unable to open the Alert Log ", state.logPath,
                               ". One or more entries may be missing");
                return 0;
            }
            return 1;
        }
        state.appendCounter = 0;
        return RewriteWithRecord(state, record);
    } catch (const std::bad_alloc&) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "AppendAlertLog", "s",
                      "Insufficient memory available to write the Alert Log");
        return 0;
    }
}

bool AlertLogHoldsRecord(const char* alertFilePath) {
    AlertLogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    FixSettings(state);
    try {
        // Builds the record the same way AppendAlertLog does and checks it against the end of the
        // log; running out of memory answers false.
        return FileTailHolds(state.logPath, RecordOf(alertFilePath ? alertFilePath : ""));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int RewriteAlertLog(FILE* log, FILE* output, int firstLine) {
    if (log == nullptr || output == nullptr) return 0;
    try {
        std::rewind(log);
        std::vector<char> buffer;
        std::string line;
        // Numbers are 1-based; lines before firstLine are read and dropped.
        for (int number = 1; ReadWholeLine(log, buffer, line); ++number) {
            // A failed write returns 0 without a log line, unlike running out of memory.
            if (number >= firstLine && !WriteText(output, line)) return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "RewriteAlertLog", "s",
                      "Insufficient memory available to count Alert Log records");
        return 0;
    }
}

int CountAlertLogRecords(FILE* log) {
    if (log == nullptr) return 0;
    try {
        std::rewind(log);
        std::vector<char> buffer;
        std::string line;
        int lines = 0;
        while (ReadWholeLine(log, buffer, line)) ++lines;
        // A log shorter than the header gives a negative count, which RewriteWithRecord treats as
        // fewer than maxStored, so every line after the header is kept.
        return lines - kAlertLogHeaderLines;
    } catch (const std::bad_alloc&) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "CountAlertLogRecords", "s",
                      "Insufficient memory available to count Alert Log records");
        return 0;
    }
}

void ForgetAlertLogSettings() {
    AlertLogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // The next call reads the registry and paths again, and its first append rewrites the log.
    state.settingsRead = false;
    state.appendCounter = kAlertLogRewriteEvery;
}

#include "service/alerting/unsent_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/disk_reserve.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "service/alerting/alert_progress.h"
#include "service/core/state.h"
#include "service/core/text_helpers.h"

namespace {

constexpr const char* kModule = "kvPXAlertNotification";

// Creates a new temporary file beside the native path, exclusively and close-on-exec (mode 0600). The
// name ends in ".tmp", so a file left by a crash is purged with the other temporary files at start-up.
platform::UniqueFile CreateTemporaryBeside(const std::string& nativePath, std::string& temporaryPath) {
    size_t slash = nativePath.rfind('/');
    std::string directory = slash == std::string::npos ? "." : nativePath.substr(0, slash);
    std::string name = nativePath.substr(slash == std::string::npos ? 0 : slash + 1);
    size_t dot = name.rfind('.');
    temporaryPath = directory + "/" + name.substr(0, dot) + ".XXXXXX.tmp";
    std::vector<char> pattern(temporaryPath.begin(), temporaryPath.end());
    pattern.push_back('\0');
    int fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        platform::SetLastErrorFromErrno(errno);
        return nullptr;
    }
    temporaryPath = pattern.data();
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        platform::SetLastErrorFromErrno(errno);
        close(fd);
        unlink(temporaryPath.c_str());
    }
    return platform::UniqueFile(file);
}

}  // namespace

int CheckFileForFile(const char* queuePath, const char* alertFilePath) {
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    platform::UniqueFile queue(platform::OpenNative(queuePath, "a+"));
    if (!queue) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "CheckFileForFile", "ss",
                      "Unable to open the unsent message file ", queuePath);
        return 0;
    }
    std::rewind(queue.get());
    char line[kQueueCheckLineSize];
    while (std::fgets(line, sizeof line, queue.get()) != nullptr) {
        TruncateAtControlChar(line);
        if (std::strcmp(line, alertFilePath) == 0) return 1;
    }
    return 0;
}

void AddToUnsentMsgFile(const char* alertFilePath, const char* queuePath) {
    AppendToUnsentQueue(alertFilePath, queuePath);
}

bool AppendToUnsentQueue(const char* alertFilePath, const char* queuePath) {
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    std::string native;
    if (!platform::ToNativePath(queuePath, native)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "AddToUnsentMsgFile", "ss",
                      "Couldn't open the unsent message file ", queuePath);
        return false;
    }
    // One write of the whole line: a line is in the queue whole or not at all. A full disk takes room
    // from the data directory's reserve, leaving what the marks of the deliveries under way need.
    const std::string line = std::string(alertFilePath) + "\r\n";
    if (platform::WithDiskRoom(
            native, [&] { return platform::AppendWholeNative(native, line); }, kRoomKeptForMarks))
        return true;
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "AddToUnsentMsgFile", "ss",
                  platform::FileExists(queuePath) ? "Couldn't write to the unsent message file "
                                                  : "Couldn't open the unsent message file ",
                  queuePath);
    return false;
}

namespace {

// Calls each(line) for every line of content, cut at its first control character (its line end
// included), until each returns false.
template <class Each>
void ForEachQueuedLine(std::string_view content, Each each) {
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string_view::npos) end = content.size();
        size_t cut = pos;
        while (cut < end && static_cast<int8_t>(content[cut]) >= 20) ++cut;
        if (!each(content.substr(pos, cut - pos))) return;
        pos = end + 1;
    }
}

}  // namespace

QueuedAlertFiles::QueuedAlertFiles(const char* queuePath) {
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    if (!platform::ReadWholeFile(queuePath, content_)) content_.clear();
}

bool QueuedAlertFiles::AnyLineIs(std::string_view text) const {
    bool found = false;
    ForEachQueuedLine(content_, [&](std::string_view line) {
        found = line == text;
        return !found;
    });
    return found;
}

bool QueuedAlertFiles::Contains(const std::string& alertFilePath) const {
    if (!linesGathered_) {
        linesGathered_ = true;
        ForEachQueuedLine(content_, [&](std::string_view line) {
            lines_.insert(line);
            return true;
        });
    }
    return lines_.count(alertFilePath) != 0;
}

bool QueuedAlertFiles::ContainsNumbered(const std::string& prefix, uint64_t n,
                                        const std::string& suffix) const {
    if (numberedCalls_ == 0 || prefix != numberedPrefix_ || suffix != numberedSuffix_) {
        numberedCalls_ = 0;
        numberedPrefix_ = prefix;
        numberedSuffix_ = suffix;
    }
    if (numberedCalls_ == 0) {
        numberedCalls_ = 1;
        return AnyLineIs(prefix + std::to_string(n) + suffix);
    }
    if (numberedCalls_ == 1) {
        numberedCalls_ = 2;
        numbers_.clear();
        ForEachQueuedLine(content_, [&](std::string_view line) {
            if (line.size() <= prefix.size() + suffix.size() || line.substr(0, prefix.size()) != prefix ||
                line.substr(line.size() - suffix.size()) != suffix)
                return true;
            const std::string_view digits =
                line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
            // Only the digits a number is written with: no sign, no leading zero, no more than fit.
            if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return true;
            uint64_t number = 0;
            for (char c : digits) {
                const uint64_t digit = static_cast<uint64_t>(c - '0');
                if (c < '0' || c > '9' || number > (UINT64_MAX - digit) / 10) return true;
                number = number * 10 + digit;
            }
            numbers_.insert(number);
            return true;
        });
    }
    return numbers_.count(n) != 0;
}

namespace {

// One try of ReplaceWithRemainingFile from the queue file's position `from`; false with the last error
// set and `failure` naming the step that failed (the temporary file removed).
bool ReplaceQueueOnce(FILE* queueFile, long from, const std::string& nativeQueue, std::string& temporaryPath,
                      const char*& failure) {
    failure = "Unable to open the temporary file ";
    platform::UniqueFile temporary = CreateTemporaryBeside(nativeQueue, temporaryPath);
    if (!temporary) return false;
    failure = "Unable to write the temporary file ";
    char line[kQueueCopyLineSize];
    bool ok = std::fseek(queueFile, from, SEEK_SET) == 0;
    bool remaining = false;
    while (ok && std::fgets(line, sizeof line, queueFile) != nullptr) {
        remaining = true;
        if (std::fputs(line, temporary.get()) == EOF) ok = false;
    }
    if (ok && std::ferror(queueFile)) {
        platform::SetLastError(platform::kErrorReadFault);
        ok = false;
    }
    // The queue keeps its permission bits; lines that remain are on disk before they replace the old
    // queue. An empty queue has nothing to lose: it replaces the old one without a sync.
    struct stat queueStat {};
    if (ok && stat(nativeQueue.c_str(), &queueStat) == 0)
        fchmod(fileno(temporary.get()), queueStat.st_mode & 07777);
    ok = ok && std::fflush(temporary.get()) == 0 && (!remaining || fsync(fileno(temporary.get())) == 0);
    if (!ok && platform::GetLastError() != platform::kErrorReadFault) platform::SetLastErrorFromErrno(errno);
    if (std::fclose(temporary.release()) != 0 && ok) {
        platform::SetLastErrorFromErrno(errno);
        ok = false;
    }
    if (ok && !platform::MoveFile(temporaryPath, nativeQueue, true)) {
        failure = "Unable to replace the unsent message file ";
        ok = false;
    }
    if (!ok) unlink(temporaryPath.c_str());
    return ok;
}

}  // namespace

int ReplaceWithRemainingFile(platform::UniqueFile queueFile, const char* queuePath) {
    constexpr const char* kFunction = "ReplaceWithRemainingFile";
    platform::CriticalSectionGuard queueGuard(g_AlertQueueLock);
    std::string nativeQueue;
    if (queueFile == nullptr || !platform::ToNativePath(queuePath, nativeQueue)) return 0;
    const long from = std::ftell(queueFile.get());
    if (from < 0) return 0;

    // A full disk takes room from the data directory's reserve, and the rest is copied again.
    std::string temporaryPath;
    const char* failure = "";
    if (platform::WithDiskRoom(nativeQueue, [&] {
            return ReplaceQueueOnce(queueFile.get(), from, nativeQueue, temporaryPath, failure);
        }))
        return 1;
    const long error = static_cast<long>(platform::GetLastError());
    if (std::strcmp(failure, "Unable to replace the unsent message file ") == 0)
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "sssl", failure, queuePath,
                      ". Error: ", error);
    else
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "ss", failure, temporaryPath.c_str());
    return 0;
}

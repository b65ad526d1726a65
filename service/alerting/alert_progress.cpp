#include "service/alerting/alert_progress.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/disk_reserve.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

namespace alertfile = schema::alerting::alertfile;
constexpr const char* kMailSentKey = alertfile::MailSentTo;
constexpr const char* kDelayedSentKey = alertfile::DelayedMailSentTo;
constexpr const char* kRetryKey = alertfile::MailRetry;
constexpr const char* kFailedKey = alertfile::MailFailedTo;
constexpr const char* kDelayedKey = alertfile::SMTPDelayed;
constexpr const char* kDeliveryRetryKey = alertfile::DeliveryRetry;
constexpr const char* kDatabaseAttemptKey = alertfile::DatabaseAttempt;
constexpr const char* kEngineEntryKey = alertfile::EngineEntryDone;
constexpr const char* kNetSendSentKey = alertfile::NetSendSentTo;
constexpr const char* kStartedKey = alertfile::DeliveryStarted;
constexpr const char* kModule = "kvPXAlertNotification";
constexpr const char* kChannels[] = {kChannelEMail,    kChannelNetSend,     kChannelDataFile,
                                     kChannelDatabase, kChannelAlertEngine, kChannelAlertLog};

// Splits "key=value" with the blanks around both trimmed; false for a line without "=".
bool SplitLine(const std::string& line, std::string& key, std::string& value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    auto trim = [](std::string s) {
        size_t b = s.find_first_not_of(" \t\r\n");
        size_t e = s.find_last_not_of(" \t\r\n");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// One line appended with a single write; it lands in the file's last, and only, section. A full disk
// takes room from the data directory's reserve; a line cut short is cut off again.
bool AppendLine(const std::string& alertFilePath, const std::string& line) {
    std::string native;
    if (!platform::ToNativePath(alertFilePath, native)) return false;
    std::string text = line;
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    text += "\r\n";
    platform::AppendOptions options;
    options.create = false;
    options.ownLine = true;
    return platform::WithDiskRoom(native, [&] { return platform::AppendWholeNative(native, text, options); });
}

// Rewrites the file: lines for which drop holds are left out, then extra lines are added at the end.
template <class Drop>
bool Rewrite(const std::string& alertFilePath, Drop drop, const std::vector<std::string>& extra) {
    std::string text;
    if (!platform::ReadWholeFile(alertFilePath, text)) return false;
    std::string out;
    for (const std::string& line : Lines(text)) {
        std::string key, value;
        if (SplitLine(line, key, value) && drop(key)) continue;
        out += line + "\r\n";
    }
    for (const std::string& line : extra) out += line + "\r\n";
    std::string native;
    if (!platform::ToNativePath(alertFilePath, native)) return false;
    return platform::WithDiskRoom(native, [&] { return platform::ReplaceNativeFileAtomically(native, out); });
}

// A write of marks that could not be made yet.
enum class HeldKind { kAppend, kFlag, kClear };
struct HeldMark {
    std::string path;
    HeldKind kind;
    std::string line;                 // kAppend only
    std::vector<std::string> failed;  // kFlag only: the MailFailedTo lines
};

// Every write of marks, and the marks held in memory, under this lock. It is taken last: nothing is
// locked while it is held.
struct Marks {
    std::mutex lock;
    std::vector<HeldMark> held;
};

Marks& TheMarks() {
    static auto* marks = new Marks;  // lives until the process ends
    return *marks;
}

bool DropForFlag(const std::string& key) {
    return strcasecmp(key.c_str(), kDelayedKey) == 0 || strcasecmp(key.c_str(), kRetryKey) == 0 ||
           strcasecmp(key.c_str(), kFailedKey) == 0 || strcasecmp(key.c_str(), kChannelEMail) == 0;
}

bool DropForClear(const std::string& key) {
    return strcasecmp(key.c_str(), kDelayedKey) == 0 || strcasecmp(key.c_str(), kRetryKey) == 0 ||
           strcasecmp(key.c_str(), kFailedKey) == 0 || strcasecmp(key.c_str(), kDelayedSentKey) == 0;
}

std::vector<std::string> FlagLines(const HeldMark& mark) {
    std::vector<std::string> lines = {std::string(kDelayedKey) + "=TRUE", std::string(kRetryKey) + "=Y"};
    for (const std::string& entry : mark.failed) lines.push_back(std::string(kFailedKey) + "=" + entry);
    lines.push_back(std::string(kChannelEMail) + "=Y");
    return lines;
}

// One write of marks; the caller holds the marks' lock.
bool WriteMark(const HeldMark& mark) {
    switch (mark.kind) {
        case HeldKind::kAppend:
            return AppendLine(mark.path, mark.line);
        case HeldKind::kFlag:
            return Rewrite(mark.path, DropForFlag, FlagLines(mark));
        case HeldKind::kClear:
            return Rewrite(mark.path, DropForClear, {std::string(kDelayedKey) + "=FALSE"});
    }
    return false;
}

// Writes a mark now, or holds it (after the marks of the same file held before it, which keep their
// order). The caller holds the marks' lock.
bool WriteOrHold(Marks& marks, HeldMark mark) {
    bool earlierHeld = false;
    for (const HeldMark& held : marks.held) earlierHeld = earlierHeld || held.path == mark.path;
    if (!earlierHeld && WriteMark(mark)) return true;
    if (!earlierHeld) {
        const char* what = mark.kind == HeldKind::kAppend ? mark.line.c_str()
                           : mark.kind == HeldKind::kFlag ? "SMTPDelayed=TRUE"
                                                          : "SMTPDelayed=FALSE";
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "MarkAlertDelivery", "sssss", "Unable to write ", what,
                      " to the Alert file ", mark.path.c_str(),
                      ". The mark is kept in memory and written once the file can be written");
    }
    marks.held.push_back(std::move(mark));
    return false;
}

bool Write(HeldMark mark) {
    Marks& marks = TheMarks();
    std::lock_guard<std::mutex> guard(marks.lock);
    return WriteOrHold(marks, std::move(mark));
}

void Apply(const std::string& line, AlertProgress& progress) {
    std::string key, value;
    if (!SplitLine(line, key, value)) return;
    if (strcasecmp(key.c_str(), kMailSentKey) == 0) {
        progress.mailSent.insert(value);
    } else if (strcasecmp(key.c_str(), kDelayedSentKey) == 0) {
        progress.delayedSent.insert(value);
    } else if (strcasecmp(key.c_str(), kRetryKey) == 0) {
        progress.mailRetry = value == "Y";
    } else if (strcasecmp(key.c_str(), kFailedKey) == 0) {
        progress.mailFailed.insert(value);
    } else if (strcasecmp(key.c_str(), kDeliveryRetryKey) == 0) {
        progress.deliveryRetry = value == "Y";
    } else if (strcasecmp(key.c_str(), kDatabaseAttemptKey) == 0) {
        // "Y", or the row's key.
        if (!value.empty() && value != "N") {
            progress.databaseAttempt = true;
            progress.databaseKey = value == "Y" ? std::string() : value;
        }
    } else if (strcasecmp(key.c_str(), kNetSendSentKey) == 0) {
        progress.netSendSent.insert(value);
    } else if (strcasecmp(key.c_str(), kStartedKey) == 0) {
        progress.started = progress.started || value == "Y";
    } else if (strcasecmp(key.c_str(), kEngineEntryKey) == 0) {
        progress.engineEntries.insert(value);
    } else if (value == "Y") {
        for (const char* channel : kChannels)
            if (strcasecmp(key.c_str(), channel) == 0) progress.channels.insert(channel);
    }
}

}  // namespace

AlertProgress ReadAlertProgress(const std::string& alertFilePath, std::string* textRead) {
    AlertProgress progress;
    Marks& marks = TheMarks();
    std::lock_guard<std::mutex> guard(marks.lock);
    std::string text;
    if (platform::ReadWholeFile(alertFilePath, text)) {
        for (const std::string& line : Lines(text)) Apply(line, progress);
    } else {
        text.clear();
    }
    if (textRead != nullptr) *textRead = std::move(text);
    for (const HeldMark& held : marks.held) {
        if (held.path != alertFilePath) continue;
        if (held.kind == HeldKind::kAppend) {
            Apply(held.line, progress);
        } else if (held.kind == HeldKind::kFlag) {
            progress.mailRetry = true;
            progress.mailFailed = std::set<std::string>(held.failed.begin(), held.failed.end());
            progress.channels.insert(kChannelEMail);
        } else {
            progress.mailRetry = false;
            progress.mailFailed.clear();
            progress.delayedSent.clear();
        }
    }
    return progress;
}

namespace {
HeldMark AppendMark(const std::string& path, const std::string& key, const std::string& value) {
    return HeldMark{path, HeldKind::kAppend, key + "=" + value, {}};
}
}  // namespace

bool MarkChannelDone(const std::string& alertFilePath, const char* channel) {
    return Write(AppendMark(alertFilePath, channel, "Y"));
}

std::string MarkedEntry(const std::string& entry) {
    std::string marked;
    for (char c : platform::TrimBlanks(entry)) {
        if (c == '\r') {
            marked += "%0D";
        } else if (c == '\n') {
            marked += "%0A";
        } else {
            marked += c;
        }
    }
    return marked;
}

bool MarkMailSent(const std::string& alertFilePath, const std::string& entry, bool delayed) {
    return Write(AppendMark(alertFilePath, delayed ? kDelayedSentKey : kMailSentKey, MarkedEntry(entry)));
}

bool MarkDeliveryRetry(const std::string& alertFilePath, bool waiting) {
    return Write(AppendMark(alertFilePath, kDeliveryRetryKey, waiting ? "Y" : "N"));
}

bool MarkDatabaseAttempt(const std::string& alertFilePath, const std::string& key) {
    return Write(AppendMark(alertFilePath, kDatabaseAttemptKey, key.empty() ? std::string("Y") : key));
}

bool MarkNetSendSent(const std::string& alertFilePath, const std::string& name) {
    return Write(AppendMark(alertFilePath, kNetSendSentKey, MarkedEntry(name)));
}

bool MarkDeliveryStarted(const std::string& alertFilePath) {
    return Write(AppendMark(alertFilePath, kStartedKey, "Y"));
}

bool FileTailHolds(const std::string& path, const std::string& text) {
    platform::UniqueFile file(platform::OpenNative(path, "rb"));
    if (!file || text.empty()) return false;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file.get());
    if (size < 0) return false;
    const long tail = static_cast<long>(std::min<size_t>(text.size() + 64 * 1024, static_cast<size_t>(size)));
    if (std::fseek(file.get(), size - tail, SEEK_SET) != 0) return false;
    std::string content(static_cast<size_t>(tail), '\0');
    content.resize(std::fread(content.data(), 1, content.size(), file.get()));
    return content.find(text) != std::string::npos;
}

bool MarkEngineEntryDone(const std::string& alertFilePath, const std::string& entry) {
    return Write(AppendMark(alertFilePath, kEngineEntryKey, MarkedEntry(entry)));
}

bool FlagMailForRetry(const std::string& alertFilePath, const std::vector<std::string>& failed) {
    HeldMark mark{alertFilePath, HeldKind::kFlag, "", {}};
    for (const std::string& entry : failed) mark.failed.push_back(MarkedEntry(entry));
    return Write(std::move(mark));
}

bool NoteMailFailed(const std::string& alertFilePath, const std::vector<std::string>& failed) {
    bool written = true;
    for (const std::string& entry : failed)
        written = Write(AppendMark(alertFilePath, kFailedKey, MarkedEntry(entry))) && written;
    return written;
}

bool ClearMailRetry(const std::string& alertFilePath) {
    return Write(HeldMark{alertFilePath, HeldKind::kClear, "", {}});
}

bool WriteHeldMarks() {
    Marks& marks = TheMarks();
    std::lock_guard<std::mutex> guard(marks.lock);
    std::vector<HeldMark> held;
    held.swap(marks.held);
    std::set<std::string> failed;
    for (HeldMark& mark : held) {
        // A file whose earlier mark still fails keeps the later ones too, in their order.
        if (failed.count(mark.path) == 0 && WriteMark(mark)) continue;
        failed.insert(mark.path);
        marks.held.push_back(std::move(mark));
    }
    return marks.held.empty();
}

bool MarksHeld() {
    Marks& marks = TheMarks();
    std::lock_guard<std::mutex> guard(marks.lock);
    return !marks.held.empty();
}

bool MarksHeldFor(const std::string& alertFilePath) {
    Marks& marks = TheMarks();
    std::lock_guard<std::mutex> guard(marks.lock);
    for (const HeldMark& held : marks.held)
        if (held.path == alertFilePath) return true;
    return false;
}

bool RoomForMarks(const std::string& alertFilePath) {
    std::string native;
    if (!platform::ToNativePath(alertFilePath, native)) return true;
    return platform::DiskRoomFor(native) >= 2 * kRoomKeptForMarks;
}

void ForgetHeldMarksForTesting() {
    Marks& marks = TheMarks();
    std::lock_guard<std::mutex> guard(marks.lock);
    marks.held.clear();
}

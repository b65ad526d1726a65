/*
 * Records how far delivery of an alert file has got, as key=value lines in that file, and reads
 * that progress back. Each mark is either one line appended to the file or a rewrite of the whole
 * file that drops some keys and adds new lines. A mark that cannot be written is held in memory,
 * behind any held marks of the same file, until WriteHeldMarks writes it. ReadAlertProgress reads
 * the file and then applies that file's held marks, both under the marks' lock, so callers see
 * held marks as if they were already written.
 */
#include "service/alerting/alert_progress.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/clock.h"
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
constexpr const char* kEngineLaunchedKey = alertfile::EngineEntryLaunched;
constexpr const char* kNetSendSentKey = alertfile::NetSendSentTo;
constexpr const char* kStartedKey = alertfile::DeliveryStarted;
constexpr const char* kModule = "kvPXAlertNotification";
// The channel keys that Apply counts as done when their value is "Y".
constexpr const char* kChannels[] = {kChannelEMail,    kChannelNetSend,     kChannelDataFile,
                                     kChannelDatabase, kChannelAlertEngine, kChannelAlertLog};

constexpr std::string_view kBlanks = " \t\r\n";

// The text without the blanks (and line ends) around it.
std::string_view Trimmed(std::string_view text) {
    // For example " \ta b\r" gives "a b"; a text of blanks only gives an empty view.
    const size_t b = text.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    return text.substr(b, text.find_last_not_of(kBlanks) - b + 1);
}

// Splits "key=value" with the blanks around both trimmed; false for a line without "=". The views are
// into line.
bool SplitLine(std::string_view line, std::string_view& key, std::string_view& value) {
    // Only the first "=" splits the line, so "Key = a=b" gives key "Key" and value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trimmed(line.substr(0, eq));
    value = Trimmed(line.substr(eq + 1));
    return true;
}

// A key as the C string comparison of names sees it: up to its first NUL.
bool KeyIs(std::string_view key, std::string_view name) {
    // A key with an embedded NUL matches by the part before it, the same way Apply compares keys.
    const size_t nul = key.find('\0');
    return platform::EqualsNoCase(nul == std::string_view::npos ? key : key.substr(0, nul), name);
}

// The lines of text (views into it), each without its line end (LF or CR LF); a last line without one
// counts, an empty text has none.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    // "a\r\nb" gives "a" and "b"; "a\n" gives only "a"; "\n\n" gives two empty lines.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// One line appended with a single write; it lands in the file's last, and only, section. A full disk
// takes room from the data directory's reserve; a line cut short is cut off again.
bool AppendLine(const std::string& alertFilePath, const std::string& line) {
    std::string native;
    if (!platform::ToNativePath(alertFilePath, native)) return false;
    std::string text = line;
    // Turning CR and LF into blanks keeps a value from ending its line and starting a key of its
    // own.
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    text += "\r\n";
    platform::AppendOptions options;
    // Appending is set not to create the file (create is off).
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
    for (std::string_view line : Lines(text)) {
        std::string_view key, value;
        // Only key lines can be dropped, so the section line and lines without "=" are always
        // kept; every kept line is ended with CR LF again.
        if (SplitLine(line, key, value) && drop(key)) continue;
        out.append(line);
        out += "\r\n";
    }
    for (const std::string& line : extra) out += line + "\r\n";
    std::string native;
    if (!platform::ToNativePath(alertFilePath, native)) return false;
    // The new text replaces the file in one step, so a reader sees either the old file or the new
    // one.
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
    // The lock is held for the whole time a mark is written, so held marks and file writes cannot
    // interleave between threads.
    std::mutex lock;
    std::vector<HeldMark> held;
};

Marks& TheMarks() {
    static auto* marks = new Marks;  // lives until the process ends
    return *marks;
}

// The keys that FlagLines writes again are dropped first, so flagging a file twice leaves one set
// of them.
bool DropForFlag(std::string_view key) {
    return KeyIs(key, kDelayedKey) || KeyIs(key, kRetryKey) || KeyIs(key, kFailedKey) ||
           KeyIs(key, kChannelEMail);
}

bool DropForClear(std::string_view key) {
    // The keys dropped when a retry is cleared. The EMail channel line is kept, unlike in
    // DropForFlag.
    return KeyIs(key, kDelayedKey) || KeyIs(key, kRetryKey) || KeyIs(key, kFailedKey) ||
           KeyIs(key, kDelayedSentKey);
}

std::vector<std::string> FlagLines(const HeldMark& mark) {
    // For failed {"a","b"} this gives SMTPDelayed=TRUE, MailRetry=Y, MailFailedTo=a,
    // MailFailedTo=b, and EMail=Y last.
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
    // Reached only for a kind outside the three above.
    return false;
}

// Writes a mark now, or holds it (after the marks of the same file held before it, which keep their
// order). The caller holds the marks' lock.
bool WriteOrHold(Marks& marks, HeldMark mark) {
    bool earlierHeld = false;
    // If an earlier mark of the same path is held, this one is held without trying to write it.
    // Otherwise a later append could land in the file before a held rewrite.
    for (const HeldMark& held : marks.held) earlierHeld = earlierHeld || held.path == mark.path;
    if (!earlierHeld && WriteMark(mark)) return true;
    // Only a write that was tried and failed is logged; a mark held behind earlier ones is not.
    // Both cases return false.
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

void Apply(std::string_view line, AlertProgress& progress) {
    std::string_view key, value;
    if (!SplitLine(line, key, value)) return;
    // The names are compared as C strings: up to the key's first NUL.
    key = key.substr(0, key.find('\0'));
    if (platform::EqualsNoCase(key, kMailSentKey)) {
        progress.mailSent.emplace(value);
    } else if (platform::EqualsNoCase(key, kDelayedSentKey)) {
        progress.delayedSent.emplace(value);
    } else if (platform::EqualsNoCase(key, kRetryKey)) {
        // A later line overrides an earlier one, so the last MailRetry line decides. DeliveryRetry
        // works the same way below.
        progress.mailRetry = value == "Y";
    } else if (platform::EqualsNoCase(key, kFailedKey)) {
        progress.mailFailed.emplace(value);
    } else if (platform::EqualsNoCase(key, kDeliveryRetryKey)) {
        progress.deliveryRetry = value == "Y";
    } else if (platform::EqualsNoCase(key, kDatabaseAttemptKey)) {
        // "Y", or the row's key.
        if (!value.empty() && value != "N") {
            progress.databaseAttempt = true;
            progress.databaseKey = value == "Y" ? std::string() : std::string(value);
        }
    } else if (platform::EqualsNoCase(key, kNetSendSentKey)) {
        progress.netSendSent.emplace(value);
    } else if (platform::EqualsNoCase(key, kStartedKey)) {
        // Once any DeliveryStarted line says "Y", later lines cannot unset started.
        progress.started = progress.started || value == "Y";
    } else if (platform::EqualsNoCase(key, kEngineEntryKey)) {
        progress.engineEntries.emplace(value);
    } else if (platform::EqualsNoCase(key, kEngineLaunchedKey)) {
        // The value is "<entry> <boot id>". It counts as an entry only when it was launched in the
        // current boot: "job X" counts while BootId() is "X". An empty BootId or an empty entry
        // never counts.
        const size_t blank = value.rfind(' ');
        if (blank != std::string_view::npos && blank > 0 && !platform::BootId().empty() &&
            value.substr(blank + 1) == platform::BootId())
            progress.engineEntries.emplace(value.substr(0, blank));
    } else if (value == "Y") {
        for (const char* channel : kChannels)
            if (platform::EqualsNoCase(key, channel)) progress.channels.insert(channel);
    }
}

}  // namespace

AlertProgress ReadAlertProgress(const std::string& alertFilePath, std::string* textRead) {
    AlertProgress progress;
    Marks& marks = TheMarks();
    // The file is read under the marks' lock, so no mark can be written or held between reading
    // the file and applying the held marks.
    std::lock_guard<std::mutex> guard(marks.lock);
    std::string text;
    if (platform::ReadWholeFile(alertFilePath, text)) {
        for (std::string_view line : Lines(text)) Apply(line, progress);
    } else {
        // A file that cannot be read gives empty text, but the held marks of its path are still
        // applied.
        text.clear();
    }
    if (textRead != nullptr) *textRead = std::move(text);
    for (const HeldMark& held : marks.held) {
        // Paths are compared exactly as given, so a held mark counts only for the same spelling of
        // the path.
        if (held.path != alertFilePath) continue;
        if (held.kind == HeldKind::kAppend) {
            Apply(held.line, progress);
        } else if (held.kind == HeldKind::kFlag) {
            // A held flag replaces the failed set, in the same way the rewrite drops the file's
            // MailFailedTo lines.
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
    // The entry is trimmed first; then "a\r\nb" becomes "a%0D%0Ab", so the whole entry stays on
    // its own line.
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
    // False for empty text or a file that cannot be opened.
    platform::UniqueFile file(platform::OpenNative(path, "rb"));
    if (!file || text.empty()) return false;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file.get());
    if (size < 0) return false;
    // Only the last text.size() + 64 KiB are searched. A 10 KiB file with a 20-byte text is read
    // whole, while in a 1 MiB file the text must lie near the end.
    const long tail = static_cast<long>(std::min<size_t>(text.size() + 64 * 1024, static_cast<size_t>(size)));
    if (std::fseek(file.get(), size - tail, SEEK_SET) != 0) return false;
    std::string content(static_cast<size_t>(tail), '\0');
    // The view is shortened to what was actually read.
    content.resize(std::fread(content.data(), 1, content.size(), file.get()));
    return content.find(text) != std::string::npos;
}

bool MarkEngineEntryDone(const std::string& alertFilePath, const std::string& entry) {
    return Write(AppendMark(alertFilePath, kEngineEntryKey, MarkedEntry(entry)));
}

bool MarkEngineEntryLaunched(const std::string& alertFilePath, const std::string& entry) {
    // The current boot id is added, so Apply ignores the launch after a restart.
    return Write(
        AppendMark(alertFilePath, kEngineLaunchedKey, MarkedEntry(entry) + " " + platform::BootId()));
}

bool FlagMailForRetry(const std::string& alertFilePath, const std::vector<std::string>& failed) {
    HeldMark mark{alertFilePath, HeldKind::kFlag, "", {}};
    // Each failed entry is stored in its marked form; FlagLines and ReadAlertProgress both use
    // this form.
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
    // Marks are taken out and retried in their order; any that fail go back in the same order.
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
    // A path that cannot be translated counts as having room.
    if (!platform::ToNativePath(alertFilePath, native)) return true;
    // The rule is at least twice kRoomKeptForMarks free on the file's disk.
    return platform::DiskRoomFor(native) >= 2 * kRoomKeptForMarks;
}

void ForgetHeldMarksForTesting() {
    Marks& marks = TheMarks();
    std::lock_guard<std::mutex> guard(marks.lock);
    marks.held.clear();
}

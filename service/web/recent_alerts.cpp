#include "service/web/recent_alerts.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_time.h"
#include "service/core/config_status.h"
#include "service/core/state.h"
#include "service/web/http_request.h"
#include "service/web/page_templates.h"
#include "service/web/web_replies.h"
#include "service/web/web_server.h"

namespace {

constexpr int kTemplateRecentErrors = 112;
constexpr int kTemplateConfigCheck = 109;
constexpr const char* kErrorsPageName = "UlvarErrors";
constexpr const char* kConfigPageName = "PXConfigCheck";
constexpr const char* kAlertSection = schema::alerting::alertfile::kSection;
// Room of the Time text of an alert file, with its NUL.
constexpr uint32_t kTimeSize = 260;
// Room of the other short texts of an alert file and of the status file.
constexpr uint32_t kTextSize = 1024;
// The message buffer is the file's MessageSize plus this.
constexpr long kMessageSlack = 5;
// The copy of the table file reads lines in steps of this many characters.
constexpr size_t kLineStep = 2000;
constexpr int kLevelCount = 10;

// The ring size, read once and kept while it is non-zero.
std::atomic<DWORD> g_MaxStoredMsgs{0};

// While the setting is missing (no alert numbered yet) the ring has the size the numbering will give it.
DWORD MaxStoredMsgs() {
    if (g_MaxStoredMsgs.load() == 0) {
        DWORD value = 0;
        if (kvPXREG_ReadDword(kCurrentVersionKey, schema::alerting::MaxStoredMsgs, &value, nullptr) != 0)
            value = 0;
        g_MaxStoredMsgs = value;
    }
    const DWORD kept = g_MaxStoredMsgs.load();
    return kept != 0 ? kept : kDefaultMaxStoredMsgs;
}

void LogError(const char* function, const char* a, const char* b = "", const char* c = "") {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kPageModule, function, "sss", a, b ? b : "", c ? c : "");
}

const char* IconOfType(int type) {
    switch (type) {
        case 1:
            return "images/Disk.bmp";
        case 2:
            return "images/Monitor.bmp";
        case 4:
            return "images/File.bmp";
        case 8:
            return "images/Counter.bmp";
        case 15:
        case 16:
            return "images/Error.bmp";
        default:
            return nullptr;
    }
}

void WriteTableHead(std::ostream& out) {
    out << "<div align=\"center\">\n"
           "<center>\n"
           "<table border=\"0\" cellpadding=\"5\" cellspacing=\"0\" width=\"93%\" height=\"67\">\n"
           "<tr>\n"
           "<td width=\"4%\" height=\"21\"><font size=\"2\" face=\"Arial\"><b><i>&nbsp;</i></b></font></td>\n"
           "<td width=\"14%\" height=\"21\"><font size=\"2\" "
           "face=\"Arial\"><b><i>Date/Time</i></b></font></td>\n"
           "<td width=\"18%\" height=\"21\"><font size=\"2\" face=\"Arial\"><b><i>Source/Title&nbsp;</i></b>"
           "</font></td>\n"
           "<td width=\"74%\" height=\"21\"><font size=\"2\" face=\"Arial\"><b><i>Details or Message</i></b>"
           "</font></td>\n"
           "</tr>\n"
           "<tr>\n"
           "<td width=\"4%\" height=\"1\">&nbsp;</td>\n"
           "<td width=\"14%\" height=\"1\">&nbsp;</td>\n"
           "<td width=\"18%\" height=\"1\">&nbsp;</td>\n"
           "<td width=\"74%\" height=\"1\">&nbsp;</td>\n"
           "</tr>\n";
}

// ---- the string table of the configuration-check page ---------------------------------------------

struct PageText {
    int id;
    const char* text;
};

#define PX_HEADING(image, text)                                                                             \
    "<center><table border=\"0\" cellpadding=\"3\" cellspacing=\"0\" width=\"775\">\n<tr><td width=\"8%\">" \
    "<img src=\"" image                                                                                     \
    "\" width=\"32\" height=\"32\" border=\"0\"></td><td width=\"92%\"><font face=\"Arial\" "               \
    "size=\"3\"><b>" text "</b></font></td></tr>\n"
#define PX_SPACER "<tr><td colspan=\"2\">&nbsp;</td></tr>\n"
#define PX_ROW(content)                                                                          \
    "<tr><td width=\"8%\">&nbsp;</td><td width=\"92%\"><font face=\"Arial\" size=\"2\">" content \
    "</font></td></tr>\n"
#define PX_CLOSE "</table></center>\n"
#define PX_AFTER "<br>\n"

constexpr PageText kPageTexts[] = {
    {80,
     "<center><font face=\"Arial\" size=\"2\"><b>The requested alert has been triggered. Please check that "
     "notifications/scripts were sent correctly ...</b></font></center>\n"},
    {81, "<br>\n<center><IMG height=3 src=\"images/Line2.jpg\" width=775 border=0></center>\n"},
    {82,
     "<center><font face=\"Arial\" size=\"2\"><b><i>No configuration issues were detected on the server for "
     "this Pyxon Monitor</i></b></font></center>\n"},
    {139, PX_HEADING("images/Settings.bmp", "Configuration Status ...") PX_CLOSE},
    {83, PX_HEADING("images/Settings.bmp", "Server-specific Monitoring Failures ...")},
    {140, PX_HEADING("images/File.bmp", "File Monitoring Failures ...")},
    {99, PX_HEADING("images/Counter.bmp", "Performance Monitoring Failures ...")},
    {113, PX_HEADING("images/EventLog.bmp", "Event Log Monitoring Failures ...")},
    {120, PX_HEADING("images/File.bmp", "Log File Monitoring Failures ...")},
    {84, PX_SPACER},
    {141, PX_SPACER},
    {100, PX_SPACER},
    {114, PX_SPACER},
    {121, PX_SPACER},
    {85, PX_ROW("<i>All enabled configuration options are working correctly ...</i>")},
    {144, PX_ROW("<i>All enabled configuration options are working correctly ...</i>")},
    {101, PX_ROW("<i>All enabled configuration options are working correctly ...</i>")},
    {115, PX_ROW("<i>All enabled configuration options are working correctly ...</i>")},
    {122, PX_ROW("<i>All enabled configuration options are working correctly ...</i>")},
    {86, PX_ROW("<b>No server-specific checks are currently enabled.</b> This is not an error, but key "
                "monitoring checks of this server are missed.")},
    {145, PX_ROW("<b>No Files are currently being monitored.</b> Changes to files or directories are not "
                 "reported.")},
    {102, PX_ROW("<b>No Performance Counters are currently being monitored.</b> Performance issues cannot be "
                 "reacted to or notified.")},
    {116, PX_ROW("<b>No Event Logs are are currently being monitored.</b> Many applications write warnings "
                 "and errors to these logs.")},
    {123, PX_ROW("<b>No log file is currently being monitored.</b>")},
    {87, PX_ROW("The following server-specific checks cannot be performed and have been disabled on this "
                "server ...")},
    {147, PX_ROW("The following files files cannot be monitored at the present time ...")},
    {104, PX_ROW("The following Performance Checks cannot be monitored at the present time. The software "
                 "providing them may not be installed or running; the Pyxon Monitor retries periodically.")},
    {118, PX_ROW("The following Event Logs cannot be monitored and have been disabled on this server ...")},
    {125, PX_ROW("The following log files cannot be monitored at the present time and have been disabled on "
                 "this server ...")},
    {134, PX_ROW("One or more permanent errors are preventing Event Logs from being monitored on this host. "
                 "More information may be available in the local error log file.")},
    {149, PX_ROW("One or more permanent errors are preventing Log Files from being monitored on this host. "
                 "More information may be available in the local error log file.")},
    {135, PX_ROW("One or more monitored Event Logs have been disabled because no keywords were specified for "
                 "them. To correct this, please run the Pyxon Monitor's Configuration Utility.")},
    {150, PX_ROW("One or more monitored Log Files have been disabled because no keywords were specified for "
                 "them. To correct this, please run the Pyxon Monitor's Configuration Utility.")},
    {88, PX_SPACER PX_CLOSE},
    {146, PX_SPACER PX_CLOSE},
    {103, PX_SPACER PX_CLOSE},
    {117, PX_SPACER PX_CLOSE},
    {124, PX_SPACER PX_CLOSE},
    {89, PX_AFTER},
    {148, PX_AFTER},
    {105, PX_AFTER},
    {119, PX_AFTER},
    {126, PX_AFTER},
    {127, "<center><IMG height=3 src=\"images/Line1.jpg\" width=775 border=0></center>\n"},
    {128, PX_HEADING("images/EMail-InOut.bmp", "Notification &amp; Alert Verification ...")},
    {129, PX_SPACER},
    {130,
     PX_ROW("This option checks that alerts and notifications can be sent from this Pyxon Monitor. Select "
            "an alert level and click the button.")},
    {131,
     PX_ROW("Trigger an alert using with this alert level : <select name=\"hAlertLevel\" size=\"1\">"
            "<option value=\"1\" selected>Alert Level 1</option><option value=\"2\">Alert Level 2</option>"
            "<option value=\"4\">Alert Level 3</option><option value=\"8\">Alert Level 4</option>"
            "<option value=\"16\">Alert Level 5</option><option value=\"32\">Alert Level 6</option>"
            "<option value=\"64\">Alert Level 7</option><option value=\"128\">Alert Level 8</option>"
            "<option value=\"256\">Alert Level 9</option><option value=\"512\">Alert Level 10</option>"
            "</select>")},
    {132, PX_SPACER},
    {133, PX_ROW("To trigger the alert : <input type=\"submit\" name=\"hTriggerAlert\" value=\"Click Here\" "
                 "style=\"color: #FFFFFF; background-color: #FF0000; font-family: Arial\">")},
    {137, "</table>\n</center>\n</form>\n"},
};

#undef PX_HEADING
#undef PX_SPACER
#undef PX_ROW
#undef PX_CLOSE
#undef PX_AFTER

void WritePageText(std::ostream& out, int id) {
    for (const PageText& entry : kPageTexts) {
        if (entry.id == id) {
            out << entry.text;
            return;
        }
    }
}

struct StatusSectionLayout {
    const char* section;
    int heading[2];
    int noneEnabled;
    int listIntro;
    int allWorking;
    int permanent;   // 0: none
    int noKeywords;  // 0: none
    int closing;
    int spacer;
    bool reasons;
};

constexpr StatusSectionLayout kStatusLayout[] = {
    {"Server-Specific", {83, 84}, 86, 87, 85, 0, 0, 88, 89, true},
    {"File-specific", {140, 141}, 145, 147, 144, 0, 0, 146, 148, true},
    {"Performance", {99, 100}, 102, 104, 101, 0, 0, 103, 105, false},
    {"EventLogs", {113, 114}, 116, 118, 115, 134, 135, 117, 119, false},
    {"LogFiles", {120, 121}, 123, 125, 122, 149, 150, 124, 126, true},
};

bool KeySet(const char* section, const char* key, const std::string& file) {
    char value[kTextSize] = {};
    platform::IniGetString(section, key, "", value, sizeof value, file);
    return value[0] != '\0';
}

// One section of the configuration status file; the caller holds g_StateLock.
void WriteStatusSection(std::ostream& out, const StatusSectionLayout& layout, const std::string& file) {
    WritePageText(out, layout.heading[0]);
    WritePageText(out, layout.heading[1]);
    if (KeySet(layout.section, "NoConfigValues", file)) {
        WritePageText(out, layout.noneEnabled);
    } else {
        int n = 1;
        for (;; ++n) {
            const std::string suffix = std::to_string(n);
            char title[kTextSize] = {};
            platform::IniGetString(layout.section, ("Title" + suffix).c_str(), "", title, sizeof title, file);
            if (title[0] == '\0') break;
            if (n == 1) WritePageText(out, layout.listIntro);
            out << "<tr><td width=\"8%\" valign=\"top\"><img src=\"images/Redbullet.gif\" width=\"12\" "
                   "height=\"12\" border=\"0\"></td><td width=\"92%\"><font face=\"Arial\" size=\"2\">"
                << HtmlEscape(title) << "</font></td></tr>\n";
            if (!layout.reasons) continue;
            char reason[kTextSize] = {};
            platform::IniGetString(layout.section, ("Reason" + suffix).c_str(), "", reason, sizeof reason,
                                   file);
            if (reason[0] == '\0') continue;
            out << "<tr><td width=\"8%\">&nbsp;</td><td width=\"92%\"><font face=\"Arial\" size=\"2\" "
                   "color=\"#FF0000\"><i>"
                << HtmlEscape(reason) << "</i></font></td></tr>\n";
        }
        if (n == 1) {
            // A permanent or no-keywords mark takes the place of the all-working text.
            if (layout.permanent && KeySet(layout.section, "PermanentError", file)) {
                WritePageText(out, layout.permanent);
            } else if (layout.noKeywords && KeySet(layout.section, "NoKeywordError", file)) {
                WritePageText(out, layout.noKeywords);
            } else {
                WritePageText(out, layout.allWorking);
            }
        }
    }
    WritePageText(out, layout.closing);
    WritePageText(out, layout.spacer);
}

// The level number of an alert level mask: 1 .. 10 for 1, 2, 4, ... 512; 10 for any other mask.
int LevelOfMask(DWORD mask) {
    for (int level = 1; level <= kLevelCount; ++level) {
        if (mask == (DWORD{1} << (level - 1))) return level;
    }
    return kLevelCount;
}

// The mask of the hAlertLevel text: its number, 1 when that is 0 or not a number.
DWORD MaskOfText(const char* text, size_t length) {
    const std::string value(text ? text : "", text ? length : 0);
    char* end = nullptr;
    const unsigned long number = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || end == value.c_str() || *end != '\0' || number == 0 || number > 0xFFFFFFFFUL)
        return 1;
    return DWORD(number);
}

// Raises the test alert when the query asks for it; true when it did.
bool TriggerTestAlert(const char* query, size_t queryLength) {
    if (!query || queryLength == 0) return false;
    const std::optional<std::string> level = GetFormValue(query, queryLength, "hAlertLevel");
    if (!GetFormValue(query, queryLength, "hTriggerAlert")) return false;
    const DWORD mask = level ? MaskOfText(level->c_str(), level->size()) : MaskOfText(nullptr, 0);
    char message[kTextSize] = {};
    std::snprintf(message, sizeof message,
                  "*** Test Message *** This is a test alert generated by the Kolvane Pyxon File and Print "
                  "Monitor on %s, alert level %d. No action need be taken in response to this message ...",
                  g_ComputerName, LevelOfMask(mask));
    // The alert queue may be held by a delivery for as long as a mail server takes to answer: that wait
    // holds no place among the answers being computed.
    AnswerWaitScope outsideTheCount;
    NotifyError(ErrorTypeGeneral, mask, 0, "Configuration Test E-mail Alert", "Configuration Test Alert",
                message, "Kolvane Test Only", nullptr, nullptr, 0);
    return true;
}

}  // namespace

namespace {

// The keys of an alert file that a row shows.
enum RowKey { kRowTime, kRowType, kRowAppName, kRowTitle, kRowMessageSize, kRowMessage, kRowKeys };

// The values of the row's keys in an alert file's "Default" section, read with one open of the file:
// names without regard to case, the first of several keys of one name counting, blanks around names and
// values trimmed, lines ending in CR LF or LF (as the INI reader takes them); a key that is not there is
// empty.
bool ReadAlertKeys(const std::string& file, std::array<std::string, kRowKeys>& values) {
    namespace alertfile = schema::alerting::alertfile;
    const std::array<std::string_view, kRowKeys> names = {
        alertfile::Time.name,       alertfile::ErrorType.name,   alertfile::AppName.name,
        alertfile::ErrorTitle.name, alertfile::MessageSize.name, alertfile::Message.name};
    std::string content;
    if (!platform::ReadWholeFile(file, content)) return false;
    auto trim = [](std::string_view v) {
        const size_t first = v.find_first_not_of(" \t");
        return first == std::string_view::npos ? std::string_view()
                                               : v.substr(first, v.find_last_not_of(" \t") - first + 1);
    };
    std::array<bool, kRowKeys> found{};
    size_t missing = kRowKeys;
    bool inSection = false, seen = false;
    const std::string_view text(content);
    size_t pos = 0;
    while (pos < text.size() && missing > 0) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view t = trim(line);
        if (!t.empty() && t[0] == '[') {
            const size_t close = t.find(']');
            const std::string_view name = close == std::string_view::npos ? "" : trim(t.substr(1, close - 1));
            // Only the first section of the name counts.
            inSection = platform::EqualsNoCase(name, "default") && !seen;
            if (inSection) seen = true;
            continue;
        }
        if (!inSection || t.empty() || t[0] == ';') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        for (size_t k = 0; k < kRowKeys; ++k) {
            if (!found[k] && platform::EqualsNoCase(key, names[k])) {
                found[k] = true;
                --missing;
                values[k].assign(trim(line.substr(eq + 1)));
                break;
            }
        }
    }
    return true;
}

// The leading integer of a value, as the INI reader takes it.
long LeadingNumber(const std::string& value) {
    return std::strtol(value.c_str(), nullptr, 10);
}

}  // namespace

int WritePageDetail_Error(std::ostream& out, const char* alertFile) {
    if (!alertFile) return 0;
    std::array<std::string, kRowKeys> keys;
    if (!ReadAlertKeys(alertFile, keys)) return 0;
    const std::string timeText = keys[kRowTime].substr(0, kTimeSize - 1);
    if (timeText.empty()) return 0;
    const int type = int(LeadingNumber(keys[kRowType]));
    std::string source = keys[kRowAppName];
    if (source.empty()) source = keys[kRowTitle];
    source = source.substr(0, kTextSize - 1);
    const long size = LeadingNumber(keys[kRowMessageSize]);
    // The message is read into room for MessageSize and a little more, as the file promises.
    std::string message = keys[kRowMessage];
    const size_t room = size_t(size < 0 ? 0 : size) + kMessageSlack - 1;
    if (message.size() > room) message.resize(room);

    out << "<tr>\n";
    if (const char* icon = IconOfType(type)) {
        out << "<td width=\"4%\" height=\"21\" valign=\"top\"><img src=\"" << icon
            << "\" width=\"32\" height=\"32\" border=\"0\"></td>\n";
    } else {
        out << "<td width=\"4%\" height=\"21\" valign=\"top\">&nbsp;</td>\n";
    }
    out << "<td width=\"14%\" height=\"21\" valign=\"top\"><font size=\"2\" face=\"Arial\">"
        << HtmlEscape(timeText.c_str()) << "</font></td>\n";
    out << "<td width=\"18%\" height=\"21\" valign=\"top\"><font size=\"2\" face=\"Arial\"><b>"
        << HtmlEscape(source.c_str()) << "</b></font></td>\n";
    out << "<td width=\"74%\" height=\"21\" valign=\"top\"><font size=\"2\" face=\"Arial\">"
        << HtmlEscape(message.c_str()) << "</font></td>\n";
    out << "</tr>\n";
    return 1;
}

void WriteErrorsPageEnd(std::ostream& out) {
    out << "</TABLE>\n";
    WritePageFooter(kErrorsPageName, out);
    out << "</body>\n"
           "</html>\n";
}

namespace {

// The ring size as the table walks it: alert numbers are ints, so a larger setting counts as the largest
// number an alert file can carry.
DWORD RingSize() {
    const DWORD ring = MaxStoredMsgs();
    return ring > schema::alerting::MaxStoredMsgs.max ? schema::alerting::MaxStoredMsgs.max : ring;
}

// The alert number of a file name "ULV<n>.err" as AlertFilePath writes it (letter case aside); 0 for any
// other name.
DWORD NumberOfAlertFileName(const std::string& name) {
    constexpr size_t kPrefix = 3;  // "ULV"
    constexpr size_t kSuffix = 4;  // ".err"
    if (name.size() <= kPrefix + kSuffix || strncasecmp(name.c_str(), "ULV", kPrefix) != 0 ||
        strcasecmp(name.c_str() + name.size() - kSuffix, ".err") != 0)
        return 0;
    const std::string digits = name.substr(kPrefix, name.size() - kPrefix - kSuffix);
    if (digits.size() > 10 || digits[0] == '0') return 0;
    uint64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + uint64_t(c - '0');
    }
    return number > schema::alerting::MaxStoredMsgs.max ? 0 : DWORD(number);
}

// Where alert n comes in the walk of BuildHTMLErrorFile: ring steps from the newest number down, wrapping
// from 1 to the ring size; false for a number the walk never reaches.
bool PlaceInWalk(uint64_t n, uint64_t newest, uint64_t ring, uint64_t& place) {
    if (n == 0 || ring == 0) return false;
    if (n <= newest) {
        place = newest - n;
    } else if (n <= ring) {
        place = newest + ring - n;
    } else {
        return false;
    }
    return place < ring;
}

// What a rebuild compares of an alert file: its size, last-write, creation and status-change times
// (nanoseconds; the creation time is the last status change where the file system keeps no birth time).
struct FileState {
    bool regular = false;
    uint64_t size = 0;
    uint64_t written = 0;
    uint64_t created = 0;
    uint64_t changed = 0;  // the last status change (a change of the file's mode, too)
};

bool StateOf(int directory, const char* name, int flags, FileState& out) {
    struct statx sx {};
    if (::statx(directory, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    auto nanos = [](const struct statx_timestamp& t) { return uint64_t(t.tv_sec) * 1000000000u + t.tv_nsec; };
    out.regular = S_ISREG(sx.stx_mode);
    out.size = sx.stx_size;
    out.written = nanos(sx.stx_mtime);
    out.created = (sx.stx_mask & STATX_BTIME) ? nanos(sx.stx_btime) : nanos(sx.stx_ctime);
    out.changed = nanos(sx.stx_ctime);
    return true;
}

// The table's row of one alert file as last read, and the file's state then. A row is taken again only
// while the file's size and times are unchanged and it was last written before the read began (a file
// written in the same tick of the file system's clock could change again without a new time).
struct StoredRow {
    uint64_t size = 0;
    uint64_t written = 0;
    uint64_t created = 0;
    uint64_t changed = 0;
    uint64_t readFrom = 0;  // the file system's time when the read began
    std::string html;       // empty: the file gives no row
};

struct RowStore {
    std::mutex lock;  // one rebuild at a time; held across the file reads, never with g_ErrorsTableLock
    std::map<DWORD, StoredRow> rows;
};

RowStore& Rows() {
    static auto* store = new RowStore;  // lives until the process ends
    return *store;
}

}  // namespace

int BuildHTMLErrorFile() {
    RowStore& store = Rows();
    std::lock_guard<std::mutex> rebuild(store.lock);
    const DWORD ring = RingSize();
    // The table is written beside its place and renamed over it, so a page always reads a whole table
    // and a table that cannot be written leaves the previous one in place.
    const std::string tablePath = g_ErrorsTablePath;
    const std::string nextPath = tablePath + ".new";
    platform::UniqueFile next(platform::OpenNative(nextPath, "wb"));
    FileState stamp;
    if (!next || !StateOf(fileno(next.get()), "", AT_EMPTY_PATH, stamp)) {
        LogError("BuildHTMLErrorFile", "Unable to open the file ", g_ErrorsTablePath);
        if (next) {
            next.reset();
            platform::DeleteFile(nextPath);
        }
        return 0;
    }
    std::ostringstream out;
    WriteTableHead(out);
    // The numbering's own last number when the registry could not take it (a full disk).
    const DWORD newest = NewestAlertNumber();
    if (newest == 0) {
        out << "<tr>\n<td width=\"4%\">&nbsp;</td>\n<td width=\"96%\" colspan=\"3\"><font size=\"2\" "
               "face=\"Arial\"><i>No errors or alerts have yet been sent from this server "
               "...</i></font></td>\n"
               "</tr>\n";
    } else {
        // Only the alert files that exist are read, and of those only the ones that changed since the
        // last rebuild: a rebuild costs what the stored alerts cost, whatever the ring size.
        std::map<DWORD, StoredRow> rows;
        std::vector<std::pair<uint64_t, DWORD>> walk;
        std::string dataDirectory;
        DIR* listing = platform::ToNativePath(g_DataDirectory, dataDirectory)
                           ? ::opendir(dataDirectory.c_str())
                           : nullptr;
        for (struct dirent* entry = listing ? ::readdir(listing) : nullptr; entry != nullptr;
             entry = ::readdir(listing)) {
            const DWORD n = NumberOfAlertFileName(entry->d_name);
            uint64_t place = 0;
            FileState state;
            if (n == 0 || rows.count(n) || !PlaceInWalk(n, newest, ring, place) ||
                !StateOf(::dirfd(listing), entry->d_name, 0, state) || !state.regular)
                continue;
            StoredRow row;
            auto kept = store.rows.find(n);
            if (kept != store.rows.end() && kept->second.size == state.size &&
                kept->second.written == state.written && kept->second.created == state.created &&
                kept->second.changed == state.changed && kept->second.written < kept->second.readFrom) {
                row = std::move(kept->second);
            } else {
                row.size = state.size;
                row.written = state.written;
                row.created = state.created;
                row.changed = state.changed;
                row.readFrom = stamp.written;
                std::ostringstream html;
                WritePageDetail_Error(html, AlertFilePath(int(n)).c_str());
                row.html = html.str();
            }
            if (!row.html.empty()) walk.emplace_back(place, n);
            rows.emplace(n, std::move(row));
        }
        if (listing) ::closedir(listing);
        store.rows = std::move(rows);
        std::sort(walk.begin(), walk.end());
        for (const auto& [place, n] : walk) out << store.rows[n].html;
    }
    WriteErrorsPageEnd(out);
    const std::string text = out.str();
    bool ok = std::fwrite(text.data(), 1, text.size(), next.get()) == text.size();
    ok = std::fclose(next.release()) == 0 && ok;
    if (ok) {
        platform::CriticalSectionGuard guard(g_ErrorsTableLock);
        ok = platform::MoveFile(nextPath, tablePath, true);
    }
    if (!ok) {
        LogError("BuildHTMLErrorFile", "Unable to open the file ", g_ErrorsTablePath);
        platform::DeleteFile(nextPath);
        // The rows are read afresh next time, so nothing kept can be newer than the table.
        store.rows.clear();
        return 0;
    }
    return 1;
}

void RebuildErrorsTable() {
    BuildHTMLErrorFile();
}

void WriteErrorsPageHeader(std::ostream& out, int alertCount, const char*) {
    const std::string dateText = FormatLongDateTime();
    TemplateFiller filler(kTemplateRecentErrors, out);
    std::string marker;
    while (filler.Next(marker)) {
        if (marker == "LOCALSERVER") {
            out << HtmlEscape(g_ComputerName);
        } else if (marker == "HTML-HEADER-START") {
            if (WritePageHeader(kErrorsPageName, "Pyxon Monitor - Recent Errors/Alerts", out)) {
                filler.SkipBuiltInHeader();
            }
        } else if (marker == "NO-ERRORS") {
            out << alertCount;
        } else if (marker == "DATE-TIME") {
            out << HtmlEscape(dateText);
        } else if (marker == "VERSION-TEXT") {
            out << "Version " << kPageVersion;
        }
    }
}

int BuildCompleteHTMLErrorFile(const char* pageFile, const char*, const char* cookieText) {
    const DWORD ring = MaxStoredMsgs();
    PageFile page(pageFile);
    if (!page.IsOpen()) {
        LogError("BuildCompleteHTMLErrorFile", "Unable to open the file ", pageFile);
        return 0;
    }
    std::ostream& out = page.out();
    WriteErrorsPageHeader(out, int(ring > 0x7FFFFFFF ? 0x7FFFFFFF : ring), cookieText);
    // The table is replaced whole by a rename, so the open file is one whole table, copied without the
    // lock.
    FILE* table = nullptr;
    {
        platform::CriticalSectionGuard guard(g_ErrorsTableLock);
        table = platform::OpenNative(g_ErrorsTablePath, "r");
    }
    if (!table) {
        LogError("BuildCompleteHTMLErrorFile", "Unable to generate because the data file ", g_ErrorsTablePath,
                 " does not exist");
        page.Close();
        return 0;
    }
    std::unique_ptr<FILE, platform::FileCloser> closer(table);
    // Lines of any length are copied whole; the buffer grows in steps.
    std::vector<char> buffer;
    try {
        buffer.resize(kLineStep);
        size_t got;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), table)) > 0) out.write(buffer.data(), got);
    } catch (const std::bad_alloc&) {
        LogError("BuildCompleteHTMLErrorFile", "Insufficient memory available to read inbound file");
        return 0;
    }
    return page.Close() ? 1 : 0;
}

int BuildHTMLConfigCheck(const char* pageFile, const char* query, size_t queryLength, const char*,
                         const char*) {
    const bool triggered = TriggerTestAlert(query, queryLength);
    PageFile page(pageFile);
    if (!page.IsOpen()) {
        LogError("BuildHTMLConfigCheck", "Unable to write to the file ", pageFile,
                 " whilst generating the Configuration Status page");
        return 0;
    }
    std::ostream& out = page.out();
    TemplateFiller filler(kTemplateConfigCheck, out);
    std::string marker;
    while (filler.Next(marker)) {
        if (marker == "LOCALSERVER" || marker == "SERVER") {
            out << HtmlEscape(g_ComputerName);
        } else if (marker == "HTML-HEADER-START") {
            if (WritePageHeader(kConfigPageName, "Pyxon Monitor - Verify Configuration", out)) {
                filler.SkipBuiltInHeader();
            }
        } else if (marker == "VERSION-TEXT") {
            out << "Version " << kPageVersion;
        } else if (marker == "HTML-FOOTER") {
            break;
        }
    }
    if (triggered) {
        WritePageText(out, 80);
        WritePageText(out, 81);
    }
    const std::string statusFile = ConfigStatusFilePath();
    if (platform::FileExists(statusFile)) {
        platform::CriticalSectionGuard guard(g_StateLock);
        for (const StatusSectionLayout& layout : kStatusLayout) WriteStatusSection(out, layout, statusFile);
    } else {
        WritePageText(out, 139);
        WritePageText(out, 82);
    }
    for (int id = 127; id <= 133; ++id) WritePageText(out, id);
    WritePageText(out, 137);
    WritePageFooter(kConfigPageName, out);
    out << "</BODY>\n</HTML>\n";
    return page.Close() ? 1 : 0;
}

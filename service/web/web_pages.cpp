/*
 * Builds the server's HTML pages (status, performance log, home and logon) into page files. For
 * each page it walks a template's markers with TemplateFiller and writes the content for each
 * marker at its place. Data sections come from the monitor procedures in g_Components through a
 * ReportRequest on the page stream; the home page's links come from the INI sections listed under
 * Installed. Each builder opens a PageFile and, if that fails, logs and returns 0. Otherwise it
 * returns 1 only when the file closes successfully.
 */
#include "service/web/web_pages.h"

#include <cstring>
#include <string>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/ini.h"
#include "platform/service_manager.h"
#include "platform/sync.h"
#include "service/alerting/alert_time.h"
#include "service/core/state.h"
#include "service/monitors/monitor_contract.h"
#include "service/web/page_templates.h"
#include "service/web/web_replies.h"

namespace {

constexpr const char* kUnableToWrite = "Unable to write to the file ";
constexpr const char* kWhileStatus = " whilst generating the HTML status page";
constexpr const char* kWhilePerformance = " whilst generating the Performance Log page";
constexpr const char* kWhileHome = " whilst generating the PX home page";
constexpr const char* kWhileLogon = " whilst generating the Logon page";

namespace web = schema::web;

// Used when the registry value cannot be read or is 0.
constexpr DWORD kDefaultRefreshSeconds = web::WebJSRefreshTime.defaultNumber;
// The most characters of section names read from section Installed.
constexpr uint32_t kInstalledNamesLimit = 3000;
// Room of the texts read for the home page's links, with their NUL.
constexpr uint32_t kLinkHostSize = web::WebHomeURLPrefix.max + 1;
constexpr uint32_t kIconSize = web::Icon.max + 1;
constexpr uint32_t kMonitorNameSize = web::PyxonMonitorName.max + 1;
constexpr uint32_t kReportTextSize = web::ReportName.max + 1;
// The three report buffers are all sized by ReportName's maximum, so this check keeps URLName and
// Description within that room.
static_assert(web::URLName.max == web::ReportName.max && web::Description.max == web::ReportName.max);

// The status page's sections, in page order: which monitor writes each, the mode of its request, and
// whether it is written under g_RecentRecordsLock. The procedures come from g_Components, so a monitor
// that is still its stand-in writes nothing.
struct StatusSection {
    // The member is read from g_Components each time the page is built, so the procedure present
    // at that moment is the one asked.
    ComponentThreadProc ServiceComponents::*monitor;
    int mode;
    bool underRecentRecordsLock;
};
// The performance monitor is asked with mode 3 here, while the performance log page asks it with
// mode 1.
constexpr StatusSection kStatusSections[] = {
    {&ServiceComponents::fileMonitor, 0, false},        {&ServiceComponents::serverMonitor, 0, false},
    {&ServiceComponents::performanceMonitor, 3, false}, {&ServiceComponents::diskSpaceMonitor, 0, false},
    {&ServiceComponents::eventLogMonitor, 0, true},     {&ServiceComponents::logFileMonitor, 0, true},
};

// A null page file name is logged as an empty name.
void LogCannotWrite(const char* function, const char* pageFile, const char* what) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kPageModule, function, "sss", kUnableToWrite, pageFile ? pageFile : "",
                  what);
}

// A null procedure writes nothing. The monitor writes its section straight into out, given value
// and mode.
void AskMonitor(ComponentThreadProc monitor, std::ostream& out, int value, int mode) {
    if (!monitor) return;
    ReportRequest request;
    request.output = &out;
    request.value = value;
    request.mode = mode;
    monitor(&request);
}

// The header markers of templates 126 and 113 (the built-in header's LOCALSERVER and CURRENTDATETIME,
// or a custom header in its place).
void FillReportMarker(const std::string& marker, TemplateFiller& filler, std::ostream& out,
                      const char* pageName, const char* title, const std::string& dateText) {
    // Any other marker writes nothing.
    if (marker == "LOCALSERVER") {
        out << HtmlEscape(g_ComputerName);
    } else if (marker == "HTML-HEADER-START") {
        // Only when WritePageHeader returns true is the template's built-in header skipped;
        // otherwise the filler goes on with it.
        if (WritePageHeader(pageName, title, out)) filler.SkipBuiltInHeader();
    } else if (marker == "CURRENTDATETIME") {
        out << HtmlEscape(dateText);
    } else if (marker == "VERSION") {
        out << kPageVersion;
    }
}

// A text of a page of this server: "/" and a name, never an address elsewhere ("//host", "/\host") or a
// script, so that the logon form cannot post the password anywhere else.
bool IsLocalTarget(const char* text, size_t length) {
    // For example, "/report" and "/" pass, while "//host", "/\host", "report" and an empty text
    // fail.
    if (!text || length == 0 || text[0] != '/') return false;
    // The second character is checked only when there is one, so "/" alone is accepted.
    if (length > 1 && (text[1] == '/' || text[1] == '\\')) return false;
    return true;
}

// The links of one monitor from its section of the INI file as read once for the page.
int WriteMonitorLinks(std::ostream& out, const char* section, const platform::IniSnapshot& ini) {
    if (!section) return 0;
    char prefix[kLinkHostSize] = {};
    // On a failed read the prefix is cleared, so the links fall back to the computer name.
    if (kvPXREG_ReadString(kCurrentVersionKey, web::WebHomeURLPrefix, prefix, sizeof prefix, nullptr) != 0)
        prefix[0] = '\0';
    const std::string linkHost = prefix[0] != '\0' ? prefix : g_ComputerName;
    const long port = ini.GetInt(section, web::Port.name, 0);
    // A missing or zero port means the monitor gets no links at all.
    if (port == 0) return 0;
    char icon[kIconSize] = {};
    char monitorName[kMonitorNameSize] = {};
    ini.GetString(section, web::Icon, "", icon, sizeof icon);
    ini.GetString(section, web::PyxonMonitorName, "", monitorName, sizeof monitorName);
    // A monitor without a name also writes nothing.
    if (monitorName[0] == '\0') return 0;

    bool started = false;
    // Entries are numbered from 1, and the first empty ReportName ends the list. With ReportName1
    // and ReportName2 set but ReportName3 absent, only 1 and 2 are tried, and anything after the
    // gap is never read.
    for (int n = 1;; ++n) {
        char reportName[kReportTextSize] = {};
        char urlName[kReportTextSize] = {};
        char description[kReportTextSize] = {};
        ini.GetString(section, web::ReportName.Format(n).c_str(), "", reportName, sizeof reportName);
        if (reportName[0] == '\0') break;
        ini.GetString(section, web::URLName.Format(n).c_str(), "", urlName, sizeof urlName);
        ini.GetString(section, web::Description.Format(n).c_str(), "", description, sizeof description);
        // An entry without a URL name or a description is skipped, but the numbering goes on.
        if (urlName[0] == '\0' || description[0] == '\0') continue;
        // The monitor's heading is written once, just before its first complete entry, so a
        // monitor with no complete entries leaves no empty table.
        if (!started) {
            started = true;
            out << "&nbsp;<br>\n<center>\n<TABLE border=0 cellPadding=0 cellSpacing=0 height=1 width=780>\n"
                << "<TBODY>\n<tr><TD colSpan=3 height=1 width=776>&nbsp;</td></tr>\n<tr>\n"
                << "<TD colSpan=3 height=1 width=776><B>";
            if (icon[0] != '\0') {
                out << "<IMG border=0 height=32 width=32 align=absmiddle src=\"images/" << HtmlEscape(icon)
                    << "\">&nbsp;&nbsp;";
            } else {
                out << "&nbsp;";
            }
            out << "<FONT face=Arial size=2>" << HtmlEscape(monitorName) << "</FONT></B></td>\n</tr>\n";
        }
        out << "<tr>\n<td width=\"40\" height=\"21\">&nbsp;</td>\n<td width=\"32\" height=\"21\">"
            << "<P align=center><FONT face=Arial size=2><IMG border=0 height=12 src=\"images/Redbullet.gif\" "
               "width=12></FONT></P></TD>\n"
            << "<td width=\"679\" height=\"21\"><FONT face=Arial size=2><a href=\"http://"
            << HtmlEscape(linkHost) << ":" << port << "/" << HtmlEscape(urlName) << "\">"
            << HtmlEscape(reportName) << "</a>&nbsp;-&nbsp;" << HtmlEscape(description)
            << "</FONT></td>\n</tr>\n";
    }
    // 0 when no link was written, 1 otherwise.
    if (!started) return 0;
    out << "</table>\n</center>\n";
    return 1;
}

}  // namespace

long StatusRefreshIntervalMs() {
    DWORD seconds = 0;
    if (kvPXREG_ReadDword(kCurrentVersionKey, web::WebJSRefreshTime, &seconds, nullptr) != 0 ||
        seconds == 0) {
        seconds = kDefaultRefreshSeconds;
    }
    // The script takes the interval as a number; a huge setting is kept within what it can hold.
    const long long ms = static_cast<long long>(seconds) * 1000;
    // For example, 3000000 s gives 3000000000 ms, which is above 2147483647 and so becomes
    // 2147483647. Even the largest DWORD times 1000 fits in long long.
    return ms > 2147483647LL ? 2147483647L : long(ms);
}

int BuildHTMLStatusFile(const char* pageFile, int autoRefresh, const char*, const char*) {
    // Taken once before writing, so every date marker on the page shows the same time.
    const std::string dateText = FormatLongDateTime();
    PageFile page(pageFile);
    if (!page.IsOpen()) {
        LogCannotWrite("BuildHTMLStatusFile", pageFile, kWhileStatus);
        return 0;
    }
    std::ostream& out = page.out();
    const long interval = StatusRefreshIntervalMs();
    const std::string pageName = MakePageName("Status");
    TemplateFiller filler(kTemplateCurrentStatus, out);
    std::string marker;
    while (filler.Next(marker)) {
        if (marker == "UPDATEINTERVAL") {
            out << interval;
        } else if (marker == "REFRESHCLICKED") {
            // Only the exact value 1 ticks the box.
            if (autoRefresh == 1) out << "CHECKED";
        } else if (marker == "DATA") {
            // One look at the service database's commit header for the whole page, not one per row.
            platform::ServiceLookScope looks;
            // Sections are written in table order. The lock is taken per section and released
            // between them, so it is never held while the other monitors write.
            for (const StatusSection& section : kStatusSections) {
                if (section.underRecentRecordsLock) {
                    platform::CriticalSectionGuard guard(g_RecentRecordsLock);
                    AskMonitor(g_Components.*section.monitor, out, 0, section.mode);
                } else {
                    AskMonitor(g_Components.*section.monitor, out, 0, section.mode);
                }
            }
        } else if (marker == "HTML-FOOTER") {
            WritePageFooter(pageName.c_str(), out);
        } else {
            // Any remaining marker (server name, header, date, version) goes to FillReportMarker.
            FillReportMarker(marker, filler, out, pageName.c_str(),
                             "Pyxon Monitor - Current Monitoring Status", dateText);
        }
    }
    // A page that could not be written whole is not sent.
    return page.Close() ? 1 : 0;
}

int BuildHTMLPerformanceLoggingFile(const char* pageFile, int records, const char*, const char*) {
    const std::string dateText = FormatLongDateTime();
    PageFile page(pageFile);
    if (!page.IsOpen()) {
        LogCannotWrite("BuildHTMLPerformanceLoggingFile", pageFile, kWhilePerformance);
        return 0;
    }
    std::ostream& out = page.out();
    const std::string pageName = MakePageName("PerfLog");
    TemplateFiller filler(kTemplatePerformanceHistory, out);
    std::string marker;
    while (filler.Next(marker)) {
        if (marker == "DATA") {
            // The records count is passed to the monitor as the request value.
            AskMonitor(g_Components.performanceMonitor, out, records, 1);
        } else if (marker == "HTML-FOOTER") {
            WritePageFooter(pageName.c_str(), out);
        } else {
            FillReportMarker(marker, filler, out, pageName.c_str(), "Pyxon Monitor - Performance Log History",
                             dateText);
        }
    }
    return page.Close() ? 1 : 0;
}

// Unlike the report pages, the home page has no date or report markers; any unlisted marker writes
// nothing.
int BuildHome(const char* pageFile) {
    PageFile page(pageFile);
    if (!page.IsOpen()) {
        LogCannotWrite("BuildHome", pageFile, kWhileHome);
        return 0;
    }
    std::ostream& out = page.out();
    TemplateFiller filler(kTemplateHome, out);
    std::string marker;
    while (filler.Next(marker)) {
        if (marker == "GENERIC-HEADER") {
            WriteGenericHeader("PXHOME", "Pyxon Monitor Home Page", "Welcome to Kolvane.",
                               "Available reports are listed below", out);
        } else if (marker == "DATA") {
            // The file is read once for the page, not once per key.
            const platform::IniSnapshot ini(std::string(g_HomeDirectory) + "\\" + web::kIniFileName);
            // The buffer starts zeroed, so a failed or empty read yields no names.
            char names[kInstalledNamesLimit] = {};
            ini.GetString(web::kInstalledSection, nullptr, "", names, sizeof names);
            // The names arrive one after another, each ended by a NUL, and an empty name ends the
            // list.
            for (const char* name = names; *name; name += std::strlen(name) + 1)
                WriteMonitorLinks(out, name, ini);
        } else if (marker == "HTML-FOOTER") {
            WritePageFooter("PXHOME", out);
        }
    }
    return page.Close() ? 1 : 0;
}

int WriteHomeMonitorLinks(std::ostream& out, const char* section, const char* iniPath) {
    if (!section || !iniPath) return 0;
    // This reads the file anew on each call, unlike BuildHome, which shares one snapshot for all
    // monitors.
    const platform::IniSnapshot ini(iniPath);
    return WriteMonitorLinks(out, section, ini);
}

int BuildLogon(const char* pageFile, const char* query, size_t queryLength, const char*) {
    PageFile page(pageFile);
    if (!page.IsOpen()) {
        LogCannotWrite("BuildLogon", pageFile, kWhileLogon);
        return 0;
    }
    std::ostream& out = page.out();
    TemplateFiller filler(kTemplateLogon, out);
    std::string marker;
    while (filler.Next(marker)) {
        if (marker == "GENERIC-HEADER") {
            WriteGenericHeader("PXLOGON", "Pyxon Monitor Web Logon", "Please login to Kolvane.",
                               "To continue, please enter your login information below", out);
        } else if (marker == "TargetHTTP") {
            // strnlen never reads past queryLength, so the query need not be NUL-terminated. A
            // null query gives length 0 and writes no target.
            const size_t length = query ? strnlen(query, queryLength) : 0;
            // A target that is not local is left out entirely rather than altered.
            if (IsLocalTarget(query, length)) out << HtmlEscape(std::string_view(query, length));
        } else if (marker == "HTML-FOOTER") {
            WritePageFooter("PXLOGON", out);
        }
    }
    return page.Close() ? 1 : 0;
}

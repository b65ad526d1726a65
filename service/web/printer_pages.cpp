/*
 * Builds the printer pages of the web monitor: the print-queue list, the printer status page with
 * its per-printer and per-job actions, the printer summary grid and the port-redirect form. Each
 * Build function holds a spooler pass, opens a PageFile and checks the session. It then reads the
 * request values, matched by name in any letter case, and walks its template with TemplateFiller,
 * writing the content of each marker it knows. Actions arrive as Action values in the links these
 * pages write, and run when the Message marker is reached. The two operation tables map those
 * action names to spooler operation codes and to the success and failure texts. Text from the
 * request or the spooler is HTML-escaped before it is written, and every link carries the
 * session's form token.
 */
#include "service/web/printer_pages.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/form_token.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "service/alerting/alert_time.h"
#include "service/core/state.h"
#include "service/monitors/printer_monitor.h"
#include "service/monitors/printer_ops.h"
#include "service/web/http_request.h"
#include "service/web/page_templates.h"
#include "service/web/web_pages.h"
#include "service/web/web_replies.h"
#include "service/web/web_sessions.h"

namespace {

using platform::JobInfo2;
using platform::PrinterInfo2;

// These are the log module and function names, so each error entry names the page builder that
// wrote it.
constexpr const char* kModule = "kvPXUlvarHTML";
constexpr const char* kPrintQFunction = "BuildHTMLPrintQFile";
constexpr const char* kPrintersFunction = "BuildHTMLPrintersFile";
constexpr const char* kSummaryFunction = "BuildHTMLPrinterSummaryFile";
constexpr const char* kRedirectFunction = "BuildHTMLPrinterRedirectFile";

constexpr const char* kRed = "#D3302C";
constexpr const char* kGreenBackground = "bgcolor=#008000";
constexpr const char* kGreenFont = "color=#FFFFFF";
constexpr const char* kGreyBar = "<font color=\"#808080\"> | </font>";
// This is the placeholder first option of the port list. A Port value equal to it in any letter
// case counts as no port chosen.
constexpr const char* kSelectPort = "------ Please select a port ------";

// The three pieces are written as one error entry; pieces that are not passed are empty strings.
void LogError(const char* function, const std::string& a, const std::string& b = "",
              const std::string& c = "") {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "sss", a.c_str(), b.c_str(), c.c_str());
}

void LogErrorCode(const char* function, const std::string& head, const std::string& name, uint32_t code) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "sssl", head.c_str(), name.c_str(), ". Error ",
                  long(code));
}

std::string Esc(const std::string& text) {
    return HtmlEscape(text);
}

const char* OnOff(bool on) {
    return on ? "ON" : "OFF";
}

// An absent value is off, and "on" in any letter case is on.
bool IsOn(const std::optional<std::string>& value) {
    return value && strcasecmp(value->c_str(), "ON") == 0;
}

// Texts no longer than the limit are returned unchanged; longer ones keep their first limit chars.
std::string Cut(std::string text, size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

std::string CookieOf(const char* cookieText) {
    return Cut(cookieText ? cookieText : "", kPrinterPageCookieLimit);
}

// A job id made of decimal digits only (at most what a job id holds); anything else is 0.
DWORD JobIdOf(const std::optional<std::string>& value) {
    // At most 10 digits fit in unsigned long long without overflow, and values above 32 bits are
    // then rejected. "4294967296" gives 0, and so does "0"; the callers treat 0 as no job.
    if (!value || value->empty() || value->size() > 10) return 0;
    unsigned long long id = 0;
    for (char c : *value) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
        id = id * 10 + unsigned(c - '0');
    }
    return id > 0xFFFFFFFFULL ? 0 : DWORD(id);
}

// A link: the page and its parameters, each value percent-encoded, the whole made safe for an attribute.
std::string Link(const char* page, std::initializer_list<std::pair<const char*, std::string>> parameters) {
    // The parameter names are literals and are not encoded. Link("UlvarPrintQ.kvp", {{"Printer",
    // "A B"}}) builds "UlvarPrintQ.kvp?Printer=A%20B", then the token pair, and then escapes the
    // whole.
    std::string href = page;
    char separator = '?';
    for (const auto& [name, value] : parameters) {
        href += separator;
        href += name;
        href += '=';
        href += LinkValue(value);
        // The first pair follows '?' and the rest follow '&'. With no parameters, the token alone
        // follows '?'.
        separator = '&';
    }
    // Every link of these pages may carry an action: each carries the session's form token.
    const std::string token = FormTokenParameter();
    if (!token.empty()) {
        href += separator;
        href += token;
    }
    return Esc(href);
}

// An attribute text of the status texts (" bgcolor=#D3302C"), nothing when empty.
std::string Attribute(const char* text) {
    // The leading space lets the result follow a tag or attribute directly: "bgcolor=#008000"
    // becomes " bgcolor=#008000".
    return text && *text ? std::string(" ") + text : std::string();
}

// Owns one spooler handle and closes it in the destructor; copying is deleted, so it is closed
// once. get() is null when the open failed.
class OpenedPrinter {
  public:
    explicit OpenedPrinter(const std::string& name) {
        // The handle is reset to null on failure, so the destructor closes only a handle that was
        // opened.
        if (!platform::OpenPrinter(name, &handle_, 0)) handle_ = nullptr;
    }
    ~OpenedPrinter() {
        if (handle_) platform::ClosePrinter(handle_);
    }
    OpenedPrinter(const OpenedPrinter&) = delete;
    OpenedPrinter& operator=(const OpenedPrinter&) = delete;
    platform::PrinterHandle get() const { return handle_; }

  private:
    platform::PrinterHandle handle_ = nullptr;
};

// The local printers in the spooler's order. On failure the page text for it (logged).
bool EnumerateLocalPrinters(const char* function, std::vector<PrinterInfo2>& printers, std::string& failure) {
    // This is the spooler's two-call pattern: the first call, with no buffer, only learns the size
    // needed. Any failure other than insufficient buffer is a real error.
    uint32_t needed = 0;
    if (!platform::EnumPrinters(platform::kPrinterEnumLocal, nullptr, &needed) &&
        platform::GetLastError() != platform::kErrorInsufficientBuffer) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "sl",
                      "Unable to enumerate available printers. Error ", long(platform::GetLastError()));
        failure = "Unable to list available printers at the present time ...";
        return false;
    }
    try {
        printers.clear();
        // needed is in bytes; divided by the record size it gives only a size hint for the vector
        // that EnumPrinters fills.
        printers.reserve(needed / sizeof(PrinterInfo2) + 1);
        if (!platform::EnumPrinters(platform::kPrinterEnumLocal, &printers, &needed)) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "sl",
                          "Unable to enumerate available printers. Error ", long(platform::GetLastError()));
            failure = "Unable to list available printers at the present time ...";
            return false;
        }
    } catch (const std::bad_alloc&) {
        LogError(function, "Insufficient memory available to retrieve printer information");
        failure = "Insufficient memory available to retrieve printer information at the present time ...";
        return false;
    }
    return true;
}

// Whether an action may act on the printer: the spooler has it and the monitor watches it. When not, the
// reason is the thread's last error.
bool IsManagedPrinter(const std::string& name) {
    // An empty name gets an error code set, so the log line of the caller's failed action carries
    // one.
    if (name.empty()) {
        platform::SetLastError(platform::kErrorInvalidPrinterName);
        return false;
    }
    {
        // The handle lives only in this block: opening it only tests that the spooler knows the
        // printer. On failure, OpenPrinter's own error stays as the last error.
        OpenedPrinter printer(name);
        if (!printer.get()) return false;
    }
    // A printer the spooler has but the monitor does not watch is refused too, with an error code
    // set for the log.
    if (!IsPrinterMonitored(name.c_str())) {
        platform::SetLastError(platform::kErrorInvalidPrinterName);
        return false;
    }
    return true;
}

// OutputQueueInfo and OutputPrinterJobList index rows 0 to 3 of this table alongside the labels
// Pause, Continue, Restart and Delete, so the row order must match those labels.
struct DocumentOperation {
    const char* action;
    int code;
    const char* success;  // with the document and printer names
    const char* logText;
    const char* failure;  // with the document name
};
constexpr DocumentOperation kDocumentOperations[] = {
    {"PausePrint", kJobOperationPause, "Document %s on printer %s is being paused ...",
     "Cannot pause the print job on the printer ",
     "<font color=\"#D3302C\">Unable to pause the document %s at the present time ...</font>"},
    {"ResumePrint", kJobOperationResume, "Document %s on printer %s is being queued to print ...",
     "Cannot continue/resume the print job on the printer ",
     "<font color=\"#D3302C\">Unable to requeue the document %s at the present time ...</font>"},
    {"RestartPrint", kJobOperationRestart, "Document %s on printer %s is being restarted ...",
     "Cannot restart the print job on the printer ",
     "<font color=\"#D3302C\">Unable to restart the printing of the document %s at the present time "
     "...</font>"},
    {"DeletePrint", kJobOperationDelete,
     "Document %s on printer %s is being deleted (this may take a few moments) ...",
     "Cannot delete the print job on the printer ",
     "<font color=\"#D3302C\">Unable to delete the document %s at the present time ...</font>"},
};

// Each row sets one of the two codes and passes the None value for the other; both go to
// ChangePrinter.
struct PrinterOperation {
    const char* action;
    int printerOperation;
    int queueOperation;
    const char* success;  // with the printer name
    const char* logText;
    const char* failure;  // with the printer name
};
constexpr PrinterOperation kPrinterOperations[] = {
    {"PausePrinter", kPrinterOperationPause, kQueueOperationNone, "Printer %s is being paused ...",
     "Cannot pause the printer ",
     "<font color=\"#D3302C\">Unable to pause the printer %s at the present time ...</font>"},
    {"ResumePrinter", kPrinterOperationResume, kQueueOperationNone, "Printing on %s is being resumed ...",
     "Cannot continue/resume the printer ",
     "<font color=\"#D3302C\">Unable to resume the printer %s at the present time ...</font>"},
    {"DeleteAll", kPrinterOperationPurge, kQueueOperationNone,
     "All queued documents for printer %s are being deleted (this may take a few moments) ...",
     "Cannot pruge all jobs from the printer ",
     "<font color=\"#D3302C\">Unable to delete all queued documents for the printer %s at the present time "
     "...</font>"},
    {"TakeOffline", kPrinterOperationNone, kQueueOperationOffline,
     "Printer queue %s is being taken off-line ...", "Unable to set the required status for the printer ",
     "<font color=\"#D3302C\">Unable to take the printer queue %s off-line at the present time ...</font>"},
    {"BringOnline", kPrinterOperationNone, kQueueOperationOnline,
     "Printer queue %s is being brought on-line ...", "Unable to set the required status for the printer ",
     "<font color=\"#D3302C\">Unable to bring the printer queue %s on-line at the present time ...</font>"},
};

// Replaces each "%s" of the pattern in turn with the (already escaped) texts.
std::string Fill(const char* pattern, std::initializer_list<std::string> texts) {
    // For example, Fill("Document %s on printer %s", {"a", "b"}) gives "Document a on printer b".
    // A "%s" left over after the texts run out is copied as it stands, and surplus texts are
    // ignored. The pattern's own markup is copied raw.
    std::string out;
    auto next = texts.begin();
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && next != texts.end()) {
            out += *next++;
            // This skips the 's' of the "%s" just replaced.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// The document operation of the action, when it is one; its message (nothing when it is none of them).
std::string DocumentAction(const char* function, const std::string& action, const std::string& printer,
                           const std::string& document, DWORD jobId) {
    for (const DocumentOperation& op : kDocumentOperations) {
        // The action name is matched in any letter case.
        if (strcasecmp(action.c_str(), op.action) != 0) continue;
        // The && stops before ChangePrintJob when the printer is unknown or unwatched, so no job
        // of such a printer is changed.
        bool done = IsManagedPrinter(printer) &&
                    ChangePrintJob(nullptr, printer.c_str(), document.c_str(), jobId, op.code) != 0;
        if (done) return Fill(op.success, {Esc(document), Esc(printer)});
        // The last error comes from whichever step failed, IsManagedPrinter or ChangePrintJob.
        LogErrorCode(function, op.logText, printer, platform::GetLastError());
        return Fill(op.failure, {Esc(document)});
    }
    // An action that is not a document operation yields an empty text, so the page shows no
    // message.
    return "";
}

// The printer operation of the action; false when the action is none of them.
bool PrinterAction(const std::string& action, const std::string& printer, std::string& message) {
    // Returns true once the action is a printer operation, whether it succeeded or failed, so the
    // caller does not also try it as a document action.
    for (const PrinterOperation& op : kPrinterOperations) {
        if (strcasecmp(action.c_str(), op.action) != 0) continue;
        bool done = IsManagedPrinter(printer) &&
                    ChangePrinter(nullptr, printer.c_str(), op.printerOperation, op.queueOperation) != 0;
        if (done) {
            message = Fill(op.success, {Esc(printer)});
        } else {
            LogErrorCode(kPrintersFunction, op.logText, printer, platform::GetLastError());
            message = Fill(op.failure, {Esc(printer)});
        }
        return true;
    }
    return false;
}

// Common steps of the display pages up to the session check; false when the page cannot be built.
bool StartDisplayPage(const char* function, PageFile& page, const char* pageFile, const std::string& cookie,
                      const char* clientAddress) {
    // When the page cannot be opened, nothing is closed here; PageFile's destructor closes it.
    if (!page.IsOpen()) {
        LogError(function, "Unable to write to the file ", pageFile ? pageFile : "",
                 " whilst generating the Current Printer Activity page");
        return false;
    }
    // Only a result of 1 counts as a valid session. On any other result the page is closed
    // unfinished and the builder returns 0.
    if (ManageWebSessions(kSessionCheck, cookie.c_str(), clientAddress ? clientAddress : "") != 1) {
        LogError(function, "Internal Error - session details missing for session ", LoggedSessionId(cookie),
                 ". The user is not be logged on. Processing cannot continue with this page");
        page.Close();
        return false;
    }
    return true;
}

// The box is posted with value ON and is checked when refresh is on, so the setting survives each
// reload of the form.
std::string AutoRefreshBox(bool on) {
    return std::string("<input type=\"checkbox\" name=\"AutoRefresh\" onclick=checkClicked() value=\"ON\"") +
           (on ? " Checked" : "") + ">\n";
}

// The markers every display page fills the same way; true when the marker was one of them.
bool FillCommonMarker(const std::string& marker, TemplateFiller& filler, std::ostream& out,
                      const char* pageName, const char* title, const std::string& dateText) {
    // Returning true lets the caller's else-if chain skip the marker. Some markers are accepted in
    // two spellings, since the templates use both.
    if (marker == "LOCALSERVER" || marker == "LocalServer") {
        out << Esc(g_ComputerName);
    } else if (marker == "UPDATEINTERVAL" || marker == "UPDATETIME") {
        out << StatusRefreshIntervalMs();
    } else if (marker == "HTML-HEADER-START") {
        // When a custom header was written, the template's own header up to its end marker is
        // skipped.
        if (WritePageHeader(pageName, title, out)) filler.SkipBuiltInHeader();
    } else if (marker == "TIMENOW") {
        out << Esc(dateText);
    } else if (marker == "HTML-FOOTER") {
        // Writes either the custom footer or the built-in one.
        WritePageFooter(pageName, out);
    } else {
        return false;
    }
    return true;
}

// Only 1 and 99 get names; any other priority, such as 50, is shown as its number.
std::string PriorityText(uint32_t priority) {
    if (priority == 1) return "Low";
    if (priority == 99) return "High";
    return std::to_string(priority);
}

// A total of 0 is taken as unknown and gives "? of ?". More pages printed than the total, such as
// 9 of 7, gives "? of 7".
std::string PagesText(const JobInfo2& job) {
    if (job.totalPages == 0) return "? of ?";
    if (job.pagesPrinted > job.totalPages) return "? of " + std::to_string(job.totalPages);
    return std::to_string(job.pagesPrinted) + " of " + std::to_string(job.totalPages);
}

// background and font come from Attribute with their leading space. text goes in raw, so callers
// escape it first.
std::string Cell(const char* width, const std::string& background, const std::string& font,
                 const std::string& text, const char* size = "1") {
    return std::string("<td width=\"") + width + "\"" + background + "><font face=Arial size=" + size + font +
           ">" + text + "</font></td>\n";
}

// Reads the printer's jobs (information first, then as many jobs as it counts); false when it cannot.
bool ReadQueue(const char* function, platform::PrinterHandle handle, const std::string& name,
               std::vector<JobInfo2>& jobs) {
    // The printer's information is read only for its job count, which bounds the EnumJobs call.
    // Jobs added after the count was read are not listed.
    PrinterInfo2 info;
    uint32_t needed = 0;
    try {
        if (!platform::GetPrinter(handle, nullptr, &needed) &&
            platform::GetLastError() != platform::kErrorInsufficientBuffer) {
            LogErrorCode(function, "Unable to retrieve printer information for printer ", name,
                         platform::GetLastError());
            return false;
        }
        if (!platform::GetPrinter(handle, &info, &needed)) {
            LogErrorCode(function, "Unable to retrieve printer information for printer ", name,
                         platform::GetLastError());
            return false;
        }
    } catch (const std::bad_alloc&) {
        LogError(function, "Insufficient memory available to retrieve printer information for ", name);
        return false;
    }
    try {
        // This uses the same two-call pattern as the printer information: size first, then the
        // listing into jobs.
        if (!platform::EnumJobs(handle, 0, info.jobs, nullptr, &needed) &&
            platform::GetLastError() != platform::kErrorInsufficientBuffer) {
            LogErrorCode(function, "Unable to retrieve print queue information for printer ", name,
                         platform::GetLastError());
            return false;
        }
        if (!platform::EnumJobs(handle, 0, info.jobs, &jobs, &needed)) {
            LogErrorCode(function, "Unable to retrieve print queue information for printer ", name,
                         platform::GetLastError());
            return false;
        }
    } catch (const std::bad_alloc&) {
        LogError(function, "Insufficient memory available to retrieve print queue information for ", name);
        return false;
    }
    return true;
}

// text goes in raw; red adds the red colour attribute to the font.
std::string SpanningRow(int columns, const std::string& text, bool red) {
    return "<tr><td colspan=\"" + std::to_string(columns) + "\"><i><font face=Arial size=1" +
           (red ? std::string(" color=\"") + kRed + "\"" : std::string()) + ">" + text +
           "</font></i></td></tr>\n";
}

// A request value of the queue and printer pages, cut to the longest printer or document name.
std::optional<std::string> NameValue(const char* query, size_t queryLength, const char* name) {
    // The value is cut to the longest printer or document name before any page uses it.
    std::optional<std::string> v = PrinterPageValue(query, queryLength, name);
    if (v) *v = Cut(*v, kPrinterPageNameLimit);
    return v;
}
}  // namespace

std::optional<std::string> PrinterPageValue(const char* query, size_t queryLength, const char* name) {
    // A missing query or name means no value, never an empty one.
    if (!query || !name) return std::nullopt;
    std::optional<std::string> found;
    ForEachFormPair(query, queryLength, [&](std::string_view rawName, std::string_view rawValue) {
        // A POST body follows the query after "?&"; the "?" belongs to neither.
        if (!rawName.empty() && rawName.front() == '?') rawName.remove_prefix(1);
        if (!platform::EqualsNoCase(DecodeFormText(rawName), name)) return false;
        // For "Printer=P1?&Action=X", the pair Printer=P1? gives "P1", and ?&Action=X is read by
        // its name Action.
        if (!rawValue.empty() && rawValue.back() == '?') rawValue.remove_suffix(1);
        found = DecodeFormText(rawValue);
        // true reports the match to ForEachFormPair.
        return true;
    });
    return found;
}

std::string RedirectPortOfRequest(const char* query, size_t queryLength) {
    // Without a Printer value there is no redirect, whatever Port says.
    if (!PrinterPageValue(query, queryLength, "Printer")) return {};
    const std::optional<std::string> port = PrinterPageValue(query, queryLength, "Port");
    if (!port || strcasecmp(port->c_str(), kSelectPort) == 0) return {};
    return Cut(*port, kRedirectPortLimit);
}

// Letters, digits and - _ . ~ are kept; every other byte becomes %XX in upper-case hex. "A B&C"
// becomes "A%20B%26C".
std::string LinkValue(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Returns the number of job rows written, and 0 when the printer cannot be opened or read
// (logged). BuildHTMLPrintQFile adds these counts up to decide whether to write its no-jobs row.
int OutputQueueInfo(std::ostream& out, const PrinterInfo2& printer, const char* filter,
                    const char* autoRefresh) {
    const std::string& name = printer.printerName;
    OpenedPrinter opened(name);
    if (!opened.get()) {
        LogErrorCode("OutputQueueInfo", "Unable to open the printer ", name, platform::GetLastError());
        return 0;
    }
    std::vector<JobInfo2> jobs;
    if (!ReadQueue("OutputQueueInfo", opened.get(), name, jobs)) return 0;
    const bool refresh = autoRefresh && strcasecmp(autoRefresh, "ON") == 0;
    int rows = 0;
    for (const JobInfo2& job : jobs) {
        char text[kPrinterStatusTextSize] = {};
        char font[kColourAttributeSize] = {};
        char background[kColourAttributeSize] = {};
        int error = 0;
        GetJobStatusText(job.status, text, font, background, &error, 0);
        const std::string bg = Attribute(background);
        const std::string fg = Attribute(font);
        out << "<tr>\n";
        out << Cell("15%", bg, fg, Esc(job.printerName)) << Cell("15%", bg, fg, Esc(job.document))
            << Cell("8%", bg, fg, Esc(job.userName))
            << Cell("10%", bg, fg, std::to_string(job.position) + " - " + PriorityText(job.priority))
            << Cell("7%", bg, fg, PagesText(job))
            << Cell("8%", bg, fg, std::to_string(job.size / 1024) + "&nbsp;")
            << Cell("12%", "", "", "&nbsp;&nbsp;&nbsp;" + Esc(text) + "&nbsp;");
        out << "<td width=\"25%\"><font face=Arial size=1>";
        const char* labels[] = {"Pause", "Continue", "Restart", "Delete"};
        // i picks both the label and the table row, so the Pause link carries PausePrint, and so
        // on.
        for (size_t i = 0; i < 4; ++i) {
            if (i) out << kGreyBar;
            // The links return to the queue page and carry the hPrinter filter and the refresh
            // state, so the page keeps both after an action.
            out << "<a href=\""
                << Link("UlvarPrintQ.kvp", {{"Action", kDocumentOperations[i].action},
                                            {"JobID", std::to_string(job.jobId)},
                                            {"Document", job.document},
                                            {"Printer", job.printerName},
                                            {"hPrinter", filter ? filter : ""},
                                            {"AutoRefresh", OnOff(refresh)}})
                << "\">" << labels[i] << "</a>";
        }
        out << "</font></td>\n</tr>\n";
        ++rows;
    }
    return rows;
}

int OutputPrinterDetails(std::ostream& out, const PrinterInfo2& printer, const char* printerName,
                         const char* autoRefresh, const char* showPrintQ) {
    char text[kPrinterStatusTextSize] = {};
    char font[kColourAttributeSize] = {};
    char background[kColourAttributeSize] = {};
    GetPrinterStatusText(1, 1, printer, text, font, background);
    std::string bg = Attribute(background);
    std::string fg = Attribute(font);
    // An empty background means the status shows no problem, and the printer's name is then shown
    // in green.
    if (!*background) {
        bg = Attribute(kGreenBackground);
        fg = Attribute(kGreenFont);
    }
    const std::string name = printerName ? printerName : "";
    const bool refresh = autoRefresh && strcasecmp(autoRefresh, "ON") == 0;
    const bool show = showPrintQ && strcasecmp(showPrintQ, "ON") == 0;
    auto label = [&](const char* caption, const std::string& value) {
        return std::string("<td align=\"right\"><font face=Arial size=1><b>") + caption +
               "</b></font></td>\n<td><font face=Arial size=1>" + value + "</font></td>\n";
    };
    out << "<div align=\"left\">\n<table border=\"0\" cellpadding=\"2\" cellspacing=\"0\" width=\"100%\">\n";
    // ViewPrintQ is in neither operation table, and the link has no JobID, so following it runs
    // nothing. It only reloads the status page with the ShowPrintQ and AutoRefresh values passed
    // through as they came.
    out << "<tr>\n<td rowspan=\"4\" width=\"15%\"><a href=\""
        << Link("UlvarPrinters.kvp", {{"Action", "ViewPrintQ"},
                                      {"Printer", name},
                                      {"ShowPrintQ", showPrintQ ? showPrintQ : ""},
                                      {"AutoRefresh", autoRefresh ? autoRefresh : ""}})
        << "\"><img src=\"images/Printer.bmp\" width=\"32\" height=\"32\" border=\"0\"></a></td>\n"
        << label("Current Status :&nbsp;", Esc(text)) << "</tr>\n";
    out << "<tr>\n" << label("Queue Length :&nbsp;", std::to_string(printer.jobs) + "&nbsp;") << "</tr>\n";
    out << "<tr>\n" << label("Port :&nbsp;", Esc(printer.portName)) << "</tr>\n";
    out << "<tr>\n" << label("Share Name :&nbsp;", Esc(printer.shareName)) << "</tr>\n";
    out << "<tr>\n<td" << bg << "><font face=Arial size=2" << fg << "><b>" << Esc(name)
        << "</b></font></td>\n"
        << "<td>&nbsp;</td>\n<td><font face=Arial size=1>";
    struct Entry {
        const char* caption;
        const char* action;
        bool queue;  // an off-line or on-line entry
    };
    // TakeOffLine and BringOnLine match the table's TakeOffline and BringOnline, because the
    // actions are compared in any letter case.
    const Entry entries[] = {{"Pause Printing", "PausePrinter", false},
                             {"Continue Printing", "ResumePrinter", false},
                             {"Delete All Jobs", "DeleteAll", false},
                             {"Take Queue Off-Line", "TakeOffLine", true},
                             {"Bring Queue On-line", "BringOnLine", true}};
    // The queue's off-line state cannot be set through the spooler of that platform version.
    const bool oldPlatform = platform::WindowsMajorVersion() == 4;
    // On that platform version the two queue entries are written as grey text with no link.
    for (const Entry& entry : entries) {
        if (entry.queue && oldPlatform) {
            out << "<font color=\"#808080\">" << entry.caption << "</font>";
        } else {
            out << "<a href=\""
                << Link("UlvarPrinters.kvp", {{"Action", entry.action},
                                              {"Printer", name},
                                              {"ShowPrintQ", OnOff(show)},
                                              {"Autorefresh", OnOff(refresh)}})
                << "\">" << entry.caption << "</a>";
        }
        // A bar follows every entry, including the last, so it also separates the entries from the
        // Redirect link.
        out << kGreyBar;
    }
    out << "<a href=\"" << Link("UlvarRedirect.kvp", {{"Printer", name}}) << "\">Redirect Print Queue</a>";
    out << "</font></td>\n</tr>\n<tr><td colspan=\"3\">&nbsp;</td></tr>\n</table>\n</div>\n";
    return 1;
}

// The two blank leading columns indent the job list under the details table. Its eight columns are
// what the colspan rows count on.
int OutputPrinterJobList(std::ostream& out, const PrinterInfo2& printer, const char* autoRefresh,
                         const char* showPrintQ) {
    const bool refresh = autoRefresh && strcasecmp(autoRefresh, "ON") == 0;
    const bool show = showPrintQ && strcasecmp(showPrintQ, "ON") == 0;
    out << "<table border=\"0\" cellpadding=\"2\" cellspacing=\"0\" width=\"100%\">\n<tr>\n"
           "<td width=\"15%\">&nbsp;</td>\n<td width=\"14%\">&nbsp;</td>\n";
    for (const char* heading : {"Document", "User", "Pos.", "Size (Kb)", "&nbsp;&nbsp;Status", "Action"}) {
        out << "<td bgcolor=\"#CCCCCC\"><font face=Arial size=1><b>" << heading << "</b></font></td>\n";
    }
    out << "</tr>\n<tr><td colspan=\"8\">&nbsp;</td></tr>\n";
    OpenedPrinter opened(printer.printerName);
    if (opened.get()) {
        uint32_t needed = 0;
        // The sizing call succeeds or reports insufficient buffer when it can say how much is
        // needed. A needed size of 0 means the queue is empty.
        const bool sized = platform::EnumJobs(opened.get(), 0, printer.jobs, nullptr, &needed) ||
                           platform::GetLastError() == platform::kErrorInsufficientBuffer;
        std::vector<JobInfo2> jobs;
        if (sized && needed == 0) {
            out << "<tr><td>&nbsp;</td><td>&nbsp;</td><td colspan=\"6\"><i><font face=Arial size=1>No "
                   "documents "
                   "are currently queued on this printer ...</font></i></td></tr>\n";
        } else if (sized) {
            // A failed listing or a failed allocation leaves jobs empty, so only the header and
            // closing rows are written.
            try {
                if (!platform::EnumJobs(opened.get(), 0, printer.jobs, &jobs, &needed)) jobs.clear();
            } catch (const std::bad_alloc&) {
                jobs.clear();
            }
        }
        for (const JobInfo2& job : jobs) {
            char text[kPrinterStatusTextSize] = {};
            char font[kColourAttributeSize] = {};
            char background[kColourAttributeSize] = {};
            int error = 0;
            GetJobStatusText(job.status, text, font, background, &error, 0);
            const std::string bg = Attribute(background);
            const std::string fg = Attribute(font);
            out << "<tr>\n<td>&nbsp;</td>\n<td>&nbsp;</td>\n"
                << Cell("", bg, fg, Esc(job.document)) << Cell("", bg, fg, Esc(job.userName))
                << Cell("", bg, fg, std::to_string(job.position) + "&nbsp;")
                << Cell("", bg, fg, std::to_string(job.size / 1024) + "&nbsp;")
                << Cell("", "", "", "&nbsp;&nbsp;&nbsp;" + Esc(text) + "&nbsp;")
                << "<td><font face=Arial size=1>";
            const char* labels[] = {"Pause", "Continue", "Restart", "Delete"};
            for (size_t i = 0; i < 4; ++i) {
                if (i) out << kGreyBar;
                // These links return to the status page and carry ShowPrintQ, so the job list
                // stays shown after the action.
                out << "<a href=\""
                    << Link("UlvarPrinters.kvp", {{"Action", kDocumentOperations[i].action},
                                                  {"JobID", std::to_string(job.jobId)},
                                                  {"Document", job.document},
                                                  {"Printer", job.printerName},
                                                  {"AutoRefresh", OnOff(refresh)},
                                                  {"ShowPrintQ", OnOff(show)}})
                    << "\">" << labels[i] << "</a>";
            }
            out << "</font></td>\n</tr>\n";
        }
    }
    out << "<tr><td colspan=\"8\">&nbsp;</td></tr>\n<tr><td colspan=\"8\"><hr></td></tr>\n"
           "<tr><td colspan=\"8\">&nbsp;</td></tr>\n</table>\n";
    return 1;
}

// Writes a printer's row only on its pass: pass 1 for a printer whose status has a background
// colour, and pass 0 for the others. It returns 1 either way.
int OutputPrinterSummary(int pass, std::ostream& out, const PrinterInfo2& printer) {
    char text[kPrinterStatusTextSize] = {};
    char font[kColourAttributeSize] = {};
    char background[kColourAttributeSize] = {};
    GetPrinterStatusText(0, 1, printer, text, font, background);
    const bool problem = *background != '\0';
    if (problem != (pass == 1)) return 1;
    const std::string bg = Attribute(problem ? background : kGreenBackground);
    const std::string fg = Attribute(problem ? font : kGreenFont);
    auto cell = [&](const char* width, const std::string& value) {
        return std::string("<td width=\"") + width + "\"" + bg + " align=\"center\"><font face=Arial size=2" +
               fg + "><b>" + value + "</b></font></td>\n";
    };
    out << cell("33%", Esc(printer.printerName)) << cell("33%", Esc(text))
        << cell("34%", std::to_string(printer.jobs) + " Queued");
    return 1;
}

// The placeholder option is selected only when no current port is given. A given port selects the
// port whose name matches it in any letter case.
void OutputPortList(std::ostream& out, const char* currentPort) {
    out << "<select size=\"1\" name=\"Port\">\n";
    out << (currentPort ? "<option>" : "<option selected>") << kSelectPort << "</option>\n";
    std::vector<platform::PortInfo1> ports;
    uint32_t needed = 0;
    bool read = false;
    try {
        // The listing call runs only after the sizing call succeeded or reported insufficient
        // buffer. On failure only the placeholder option is listed.
        read = (platform::EnumPorts(nullptr, &needed) ||
                platform::GetLastError() == platform::kErrorInsufficientBuffer) &&
               platform::EnumPorts(&ports, &needed);
        if (!read) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "OutputPortList", "sl",
                          "Unable to enumerate local printer ports. Error", long(platform::GetLastError()));
        }
    } catch (const std::bad_alloc&) {
        LogError("OutputPortList", "Insufficient memory available to enumerate local printer ports");
    }
    if (read) {
        for (const platform::PortInfo1& port : ports) {
            const bool selected = currentPort && strcasecmp(port.name.c_str(), currentPort) == 0;
            out << (selected ? "<option selected>" : "<option>") << Esc(port.name) << "</option>\n";
        }
    }
    out << "</select>\n";
}

int BuildHTMLPrintQFile(const char* pageFile, const char* query, size_t queryLength,
                        const char* clientAddress, const char* cookieText) {
    // One connection, and one wait at most, per page; none once the server is being stopped.
    platform::SpoolerPass spooler(&g_WebServerStopEvent);
    const std::string dateText = FormatLongDateTime();
    const std::string cookie = CookieOf(cookieText);
    PageFile page(pageFile);
    if (!StartDisplayPage(kPrintQFunction, page, pageFile, cookie, clientAddress)) return 0;

    // Every value is cut by NameValue to the longest printer or document name.
    auto value = [&](const char* name) { return NameValue(query, queryLength, name); };
    const auto filter = value("hPrinter");
    const auto action = value("Action");
    const auto printer = value("Printer");
    const DWORD jobId = JobIdOf(value("JobId"));
    const auto document = value("Document");
    const bool refresh = IsOn(value("AutoRefresh"));
    // An empty hPrinter is treated as no filter.
    const bool filtered = filter && !filter->empty();

    std::ostream& out = page.out();
    TemplateFiller filler(kTemplatePrintQueue, out);
    std::string marker;
    while (filler.Next(marker)) {
        if (FillCommonMarker(marker, filler, out, "ULVARPRINTQ",
                             "Pyxon File & Print Monitor - Print Queue Summary", dateText)) {
        } else if (marker == "VERSION") {
            out << kPageVersion;
        } else if (marker == "Printer") {
            if (filtered) {
                out << "<input type=\"text\" name=\"hPrinter\" size=\"27\" value=\"" << Esc(*filter)
                    << "\">\n";
            } else {
                out << "<input type=\"text\" name=\"hPrinter\" size=\"27\">\n";
            }
        } else if (marker == "AutoRefresh") {
            out << AutoRefreshBox(refresh);
        } else if (marker == "Message") {
            // With no Action, the default text is written. An action without a nonzero job id or a
            // printer writes nothing, and on this page only document actions run.
            if (!action) {
                out << "The current Print Queue on this server is displayed below ...";
            } else if (jobId != 0 && printer) {
                out << DocumentAction(kPrintQFunction, *action, *printer, document.value_or(""), jobId);
            }
        } else if (marker == "DATA") {
            std::vector<PrinterInfo2> printers;
            std::string failure;
            const bool read = EnumerateLocalPrinters(kPrintQFunction, printers, failure);
            // After a failed listing, printers stays empty, so the not-monitored row is written as
            // well.
            if (!read) out << SpanningRow(8, failure, true);
            bool monitoredSeen = false;
            int rows = 0;
            for (const PrinterInfo2& p : printers) {
                // The filter must equal the whole printer name, in any letter case.
                if (filtered && strcasecmp(p.printerName.c_str(), filter->c_str()) != 0) continue;
                if (!IsPrinterMonitored(p.printerName.c_str())) continue;
                monitoredSeen = true;
                rows += OutputQueueInfo(out, p, filter ? filter->c_str() : nullptr, OnOff(refresh));
            }
            // A monitored printer with an empty queue, or a filter matching no monitored printer,
            // gives rows 0 and so this row. When no printer is monitored, both this row and the
            // next are written.
            if (read && rows == 0) {
                out << SpanningRow(8,
                                   "There are no jobs currently queued (for the selected printer) to be "
                                   "printed on this server  ...",
                                   false);
            }
            if (!monitoredSeen) {
                out << SpanningRow(8, "No printers are currently being monitored on this server ...", true);
            }
        }
    }
    // The page counts as built only when Close reports that everything was written.
    return page.Close() ? 1 : 0;
}

int BuildHTMLPrintersFile(const char* pageFile, const char* query, size_t queryLength,
                          const char* clientAddress, const char* cookieText) {
    // One connection, and one wait at most, per page; none once the server is being stopped.
    platform::SpoolerPass spooler(&g_WebServerStopEvent);
    const std::string dateText = FormatLongDateTime();
    const std::string cookie = CookieOf(cookieText);
    PageFile page(pageFile);
    if (!StartDisplayPage(kPrintersFunction, page, pageFile, cookie, clientAddress)) return 0;

    auto value = [&](const char* name) { return NameValue(query, queryLength, name); };
    const auto action = value("Action");
    const auto printer = value("Printer");
    const DWORD jobId = JobIdOf(value("JobId"));
    const auto document = value("Document");
    const auto autoRefresh = value("AutoRefresh");
    const auto showPrintQ = value("ShowPrintQ");
    // Only the presence of btnRefresh is tested; its value is not.
    const bool refreshButton = value("btnRefresh").has_value();
    const bool refresh = IsOn(autoRefresh);
    const bool show = IsOn(showPrintQ);

    std::ostream& out = page.out();
    TemplateFiller filler(kTemplatePrinters, out);
    std::string marker;
    while (filler.Next(marker)) {
        if (FillCommonMarker(marker, filler, out, "ULVARPRINTERS",
                             "Pyxon File & Print Monitor - Printer Status", dateText)) {
        } else if (marker == "VERSION-TEXT") {
            out << "Version " << kPageVersion;
        } else if (marker == "ShowPrintQueue") {
            out << "<input type=\"checkbox\" name=\"ShowPrintQ\" name=ShowPrintQ onclick=checkClicked() "
                   "value=\"ON\""
                << (show ? " Checked" : "") << ">\n";
        } else if (marker == "AutoRefresh") {
            out << AutoRefreshBox(refresh);
        } else if (marker == "Message") {
            // The form's own refresh never acts.
            if (!refreshButton && action && printer) {
                std::string message;
                // The action is tried as a printer operation first. Only when it is none of them,
                // and a nonzero job id was given, is it tried as a document operation.
                if (!PrinterAction(*action, *printer, message) && jobId != 0) {
                    message =
                        DocumentAction(kPrintersFunction, *action, *printer, document.value_or(""), jobId);
                }
                out << message;
            }
        } else if (marker == "DATA") {
            std::vector<PrinterInfo2> printers;
            std::string failure;
            if (!EnumerateLocalPrinters(kPrintersFunction, printers, failure)) {
                out << "<font color=\"" << kRed << "\">" << failure << "</font>\n";
            }
            bool monitoredSeen = false;
            for (const PrinterInfo2& p : printers) {
                if (!IsPrinterMonitored(p.printerName.c_str())) continue;
                monitoredSeen = true;
                OutputPrinterDetails(out, p, p.printerName.c_str(),
                                     autoRefresh ? autoRefresh->c_str() : nullptr,
                                     showPrintQ ? showPrintQ->c_str() : nullptr);
                // show is true only when ShowPrintQ was given, so showPrintQ has a value here.
                if (show) {
                    OutputPrinterJobList(out, p, autoRefresh ? autoRefresh->c_str() : nullptr,
                                         showPrintQ->c_str());
                }
            }
            if (!monitoredSeen) {
                out << "<font color=\"#D3302C\">No printers are currently being monitored on this server "
                       "...</font>";
            }
        }
    }
    return page.Close() ? 1 : 0;
}

int BuildHTMLPrinterSummaryFile(const char* pageFile, const char* query, size_t queryLength,
                                const char* clientAddress, const char* cookieText) {
    // One connection, and one wait at most, per page; none once the server is being stopped.
    platform::SpoolerPass spooler(&g_WebServerStopEvent);
    const std::string dateText = FormatLongDateTime();
    const std::string cookie = CookieOf(cookieText);
    PageFile page(pageFile);
    if (!StartDisplayPage(kSummaryFunction, page, pageFile, cookie, clientAddress)) return 0;
    // This value is not cut; only IsOn reads it.
    const bool refresh = IsOn(PrinterPageValue(query, queryLength, "AutoRefresh"));

    std::ostream& out = page.out();
    TemplateFiller filler(kTemplatePrinterSummary, out);
    std::string marker;
    while (filler.Next(marker)) {
        if (FillCommonMarker(marker, filler, out, "ULVARPRINTERSUMMARY",
                             "Pyxon File & Print Monitor - Printer Summary", dateText)) {
        } else if (marker == "VERSION-TEXT") {
            out << kPageVersion;
        } else if (marker == "AutoRefresh") {
            out << AutoRefreshBox(refresh);
        } else if (marker == "DATA") {
            std::vector<PrinterInfo2> printers;
            std::string failure;
            bool monitoredSeen = false;
            if (!EnumerateLocalPrinters(kSummaryFunction, printers, failure)) {
                out << "<font color=\"" << kRed << "\">" << failure << "</font>\n";
            } else {
                out << "<div align=\"center\">\n<center>\n"
                       "<table border=\"0\" cellpadding=\"3\" cellspacing=\"0\" width=\"100%\">\n";
                // Pass 1 runs first, so printers with a problem head the table.
                for (int pass = 1; pass >= 0; --pass) {
                    for (const PrinterInfo2& p : printers) {
                        if (!IsPrinterMonitored(p.printerName.c_str())) continue;
                        monitoredSeen = true;
                        // A row only for a printer of this pass.
                        std::ostringstream row;
                        OutputPrinterSummary(pass, row, p);
                        // An empty row belongs to the other pass and is left out, so no empty tr
                        // is written.
                        if (!row.str().empty()) out << "<tr>\n" << row.str() << "</tr>\n";
                    }
                }
                out << "</table>\n</div>\n";
            }
            if (!monitoredSeen) {
                out << "<font color=\"#D3302C\">No printers/print queues are currently being monitored on "
                       "this server "
                       "...</font>";
            }
        }
    }
    return page.Close() ? 1 : 0;
}

int BuildHTMLPrinterRedirectFile(const char* pageFile, const char* query, size_t queryLength,
                                 const char* clientAddress, const char* cookieText) {
    // One connection, and one wait at most, per page; none once the server is being stopped.
    platform::SpoolerPass spooler(&g_WebServerStopEvent);
    const std::string cookie = CookieOf(cookieText);
    PageFile page(pageFile);
    if (!page.IsOpen()) {
        LogError(kRedirectFunction, "Unable to write to the file ", pageFile ? pageFile : "",
                 " whilst generating the Current Printer Activity page");
        return 0;
    }
    // A missing query stops the page before the session check; Printer and Port must come from the
    // query.
    if (!query) {
        page.Close();
        LogError(
            kRedirectFunction,
            "Internal Error - no inbound parameters available. The user may not be logged on. Processing "
            "cannot continue with this page");
        return 0;
    }
    if (ManageWebSessions(kSessionCheck, cookie.c_str(), clientAddress ? clientAddress : "") != 1) {
        LogError(kRedirectFunction, "Internal Error - session details missing for session ",
                 LoggedSessionId(cookie),
                 ". The user is not be logged on. Processing cannot continue with this page");
        page.Close();
        return 0;
    }
    std::optional<std::string> printer = PrinterPageValue(query, queryLength, "Printer");
    if (!printer) {
        page.Close();
        LogError(kRedirectFunction,
                 "Local printer has not been specified. Processing cannot continue with this page");
        return 0;
    }
    *printer = Cut(*printer, kPrinterPageNameLimit);
    // A Port given as the placeholder passes an empty current port to OutputPortList, which then
    // matches no port.
    const bool portGiven = PrinterPageValue(query, queryLength, "Port").has_value();
    const std::string portText = RedirectPortOfRequest(query, queryLength);

    std::ostream& out = page.out();
    TemplateFiller filler(kTemplatePrinterRedirect, out);
    std::string marker;
    bool redirected = false;
    // After a successful redirect, the page's end has already been written, so the rest of the
    // template is dropped.
    while (!redirected && filler.Next(marker)) {
        if (marker == "LOCALSERVER") {
            out << Esc(g_ComputerName);
        } else if (marker == "HTML-HEADER-START") {
            if (WritePageHeader("ULVARREDIRECT", "Pyxon File & Print Monitor - Redirect Print Queue", out)) {
                filler.SkipBuiltInHeader();
            }
        } else if (marker == "VERSION") {
            out << kPageVersion;
        } else if (marker == "HIDDENLOCALPRINTER") {
            out << "<input type=\"hidden\" name=\"Printer\" size=\"20\" value=\"" << Esc(*printer) << "\">\n";
        } else if (marker == "MESSAGETEXT") {
            // No port chosen means no redirect is tried and no message is written.
            if (portText.empty()) continue;
            // Only a result of 1 from RedirectPrinter counts as success.
            if (IsManagedPrinter(*printer) && RedirectPrinter(printer->c_str(), portText.c_str()) == 1) {
                out << "<p align=\"center\"><b>Printer " << Esc(*printer) << " has been redirected to port "
                    << Esc(portText) << "<br></b></p>\n"
                    << "<p align=\"center\"><a href=\"UlvarPrinters.kvp\">Click here</a> to view the current "
                       "Printer "
                       "status.<br></p>\n"
                    << "</FORM></DIV><FONT face=Arial size=2>\n"
                    << "<P align=center><FONT face=Arial size=4><IMG align=center border=0 height=3 "
                       "src=\"images/Line2.jpg\" width=600></FONT></P></FONT>\n";
                WritePageFooter("ULVARREDIRECT", out);
                out << "</BODY></HTML>\n";
                redirected = true;
            } else {
                // The error code is read first, so the log line carries the code of the failed
                // step.
                const uint32_t code = platform::GetLastError();
                kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kRedirectFunction, "sssssl",
                              "Unable to redirect the printer ", printer->c_str(), " to the port ",
                              portText.c_str(), ". Error ", long(code));
                out << "<p align=\"center\"><font color=\"#D3302C\"><b>Unable to redirect queued prints on "
                    << Esc(*printer) << " to port " << Esc(portText) << " ...<br></b></font></p>\n";
            }
        } else if (marker == "PRINTERQUEUE") {
            out << Esc(*printer);
        } else if (marker == "PORTLIST") {
            // The current port is passed only when the request named one; otherwise the
            // placeholder option is selected.
            OutputPortList(out, portGiven ? portText.c_str() : nullptr);
        } else if (marker == "HTML-FOOTER") {
            WritePageFooter("ULVARREDIRECT", out);
        }
    }
    return page.Close() ? 1 : 0;
}

// The file section of the status page. Check names, statuses and file names come from the configuration
// and the file system: every such text is HTML-escaped where it enters the page.
#include <cstdio>

#include "common/html_escape.h"
#include "platform/files.h"
#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/monitors/file_monitor.h"

namespace {

// The same colour marks both an alert status and the names that are still affected.
constexpr const char* kAlertColour = "#D3302C";

void BlankRow(std::ostream& out) {
    out << "<tr><td colspan=\"5\">&nbsp;</td></tr>\n";
}

}  // namespace

void WriteFileCheckStatusCell(std::ostream& out, const FileCheck& check) {
    std::optional<std::string> names;
    // For kTooFewCreated, names stays empty, so saved names never appear in its cell.
    if (check.CheckType != FileCheckType::kTooFewCreated) names = JoinAffectedNames(check);
    out << "<td>";
    // The two special status texts are matched case-insensitively before any other non-empty
    // status is shown as an alert.
    if (check.Status && platform::EqualsNoCase(*check.Status, "N/A")) {
        out << "[Not Yet Checked or Disabled]";
    } else if (check.Status && platform::EqualsNoCase(*check.Status, "Check in Progress ...")) {
        out << "<i>Check is currently in progress ...</i>";
    } else if (check.Status && !check.Status->empty()) {
        // Any other non-empty status is an alert text, escaped before it enters the page.
        out << "<font color=\"" << kAlertColour << "\">" << HtmlEscape(*check.Status) << "</font>";
    } else {
        // snprintf cuts the text off to fit the 96-byte buffer; a long value cannot overrun it.
        char lead[96];
        // LastValue -1 means no value is known yet, so none is shown.
        if (check.LastValue == -1)
            std::snprintf(lead, sizeof lead, "No alert on recent check ");
        else
            std::snprintf(lead, sizeof lead, "No alert on recent check (last known value %ld) ",
                          long(check.LastValue));
        // A check can show no alert while names saved earlier are still affected; those names are
        // then shown in the alert colour.
        if (names) {
            out << lead << "<font color=\"" << kAlertColour
                << "\">but the following files/directories continue to be affected ... " << HtmlEscape(*names)
                << "</font>";
        } else if (check.LastValue == -1) {
            out << "OK";
        } else {
            char ok[64];
            std::snprintf(ok, sizeof ok, "OK (last known value %ld)", long(check.LastValue));
            out << ok;
        }
    }
    out << "</td>";
}

void WriteFileMonitorSection(std::ostream& out, const FileCheckList& list, int loaded) {
    g_Components.traceActivity(kActivityFileMonitor, "s", "Generating web data");
    out << "<center>\n<table width=\"777\" border=\"0\" cellspacing=\"0\" cellpadding=\"2\">\n"
           "<colgroup><col width=\"30\"><col width=\"200\"><col width=\"130\"><col width=\"204\">"
           "<col width=\"202\"></colgroup>\n"
           "<tr><td colspan=\"5\"><hr></td></tr>\n"
           "<tr><td><img src=\"images/File.bmp\" width=\"32\" height=\"32\"></td>"
           "<td colspan=\"4\"><b>File Monitoring Status ...</b></td></tr>\n";
    BlankRow(out);
    // With loaded 0 there is only the "not monitored" row and no header row.
    if (loaded == 0) {
        out << "<tr><td></td><td colspan=\"4\"><i>Not being monitored ...</i></td></tr>\n";
    } else {
        out << "<tr><td></td><td><b>File Path/Check Name</b></td><td><b>Last Checked</b></td>"
               "<td><b>Trigger Alert When</b></td><td><b>Last Known Status</b></td></tr>\n";
        BlankRow(out);
        for (const FileCheck& check : list) {
            // Only checks whose Active is exactly 1 get a row.
            if (check.Active != 1) continue;
            // An empty LastChecked is shown as "N/A"; every text from the configuration is
            // escaped.
            out << "<tr><td></td><td>" << HtmlEscape(check.Name) << "</td><td>"
                << (check.LastChecked.empty() ? std::string("N/A") : HtmlEscape(check.LastChecked))
                << "</td><td>" << HtmlEscape(DescribeTrigger(check)) << "</td>";
            WriteFileCheckStatusCell(out, check);
            out << "</tr>\n";
        }
    }
    BlankRow(out);
    out << "</table>\n</center>\n";
}

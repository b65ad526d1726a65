/*
 * Builds and sends the daily alert summary by e-mail. CheckForSummary wakes every
 * kSummaryCheckMillis, and when the day of the month differs from the one it last saw it calls
 * SendSummary for the period since the previous send (or since the thread started). SendSummary
 * takes and zeroes the shared g_SummaryCounters under g_StateLock, renders the subject and body,
 * and mails them to the list from BuildSummaryRecipientList. Each period end becomes the next
 * period start, so periods join without a gap.
 */
#include "service/alerting/daily_summary.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/ini.h"
#include "platform/sync.h"
#include "service/alerting/contacts.h"
#include "service/core/activity.h"
#include "service/core/service_main.h"
#include "service/core/state.h"

namespace {

constexpr const char* kModule = "kvPXSummary";
constexpr size_t kAddressSize = schema::alerting::EMail.max + 1;
constexpr const char* kWebServerIni = schema::web::kIniFileName;
constexpr const char* kWebServerSection = schema::web::kOwnSection;
// The web server listens on this port when its settings name none (or 0).
constexpr int kDefaultWebPort = 80;

// The port of this monitor's web server, as the web server itself reads it.
int WebServerPort() {
    const std::string ini = std::string(g_HomeDirectory) + "\\" + kWebServerIni;
    const int port = platform::IniGetInt(kWebServerSection, schema::web::Port.name, 0, ini);
    // A missing Port reads as 0, the same as an explicit 0, and both give port 80.
    return port == 0 ? kDefaultWebPort : port;
}

// The counts since the last summary; they start again from 0 at once, so an alert raised while the
// summary is being sent counts in the next one.
SummaryCounts TakeCounts() {
    // The copy and the reset happen under one hold of g_StateLock, so an increment cannot fall
    // between them and be lost.
    platform::CriticalSectionGuard guard(g_StateLock);
    SummaryCounts counts{g_SummaryCounters[0], g_SummaryCounters[1], g_SummaryCounters[2],
                         g_SummaryCounters[3]};
    for (long& counter : g_SummaryCounters) counter = 0;
    return counts;
}

void SendSummary(const std::string& periodStart, const std::string& periodEnd) {
    // The counts are taken and reset before anything else, so a return below (no memory, no
    // recipients) drops this period's counts instead of carrying them into the next summary.
    const SummaryCounts counts = TakeCounts();
    std::string subject, body;
    try {
        subject = SummarySubject(periodEnd);
        body = SummaryBody(periodStart, periodEnd, g_ComputerName, counts,
                           g_EnableWebReports == 1 ? WebServerPort() : 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::vector<char> list(kRecipientListSize, '\0');
    if (BuildSummaryRecipientList(list.data(), list.size()) < 1) return;
    SendEMailMessage("System Summary", subject.c_str(), body.c_str(), list.data());
}

}  // namespace

std::string FormatSummaryPeriodTime(const platform::LocalTime& time) {
    char text[32];
    // Every field is zero-padded to two digits, so hour 9 and minute 5 print as "09:05"; year %
    // 100 keeps only the last two digits of the year.
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d", time.day, time.month, time.year % 100,
                  time.hour, time.minute);
    return text;
}

std::string SummarySubject(const std::string& periodEnd) {
    return "Kolvane Pyxon File & Print Monitor Summary Report @ " + periodEnd;
}

std::string SummaryBody(const std::string& periodStart, const std::string& periodEnd,
                        const std::string& computer, const SummaryCounts& counts, int webPort) {
    const std::string rule(59, '-');
    std::string body;
    auto line = [&body](const std::string& text) { body += text + "\r\n"; };
    line("The following alerts or exceptions were detected and reported by Kolvane between " + periodStart +
         " and " + periodEnd + " from server " + computer + ".");
    line("");
    line(rule);
    line("No. Monitor-Specific errors : " + std::to_string(counts.monitorSpecific));
    line("No. Disk Space errors : " + std::to_string(counts.diskSpace));
    line("No. Event Log/Log File errors : " + std::to_string(counts.logs));
    line("No. Performance-related errors : " + std::to_string(counts.performance));
    line(rule);
    line("");
    if (webPort != 0) {
        line("More information on these recent alerts can be seen at http://" + computer + ":" +
             std::to_string(webPort) + "/UlvarErrors.htm.");
        line("");
    }
    line("Thank you for choosing the Kolvane Pyxon File & Print Monitor as your monitoring solution!");
    line("For further information please visit http://www.kolvane.com/");
    line("");
    // The cut counts characters only and may end the body in the middle of a line.
    if (body.size() > kSummaryBodyLimit) body.resize(kSummaryBodyLimit);
    return body;
}

int BuildSummaryRecipientList(char* output, size_t outputSize) {
    if (!output || outputSize == 0) return 0;
    output[0] = '\0';
    std::string list;
    int count = 0;
    for (int n = 1;; ++n) {
        BOOL wanted = 0;
        if (kvPXREG_ReadBool(kContactsKeyPath, schema::alerting::DailyReport.Format(n).c_str(), &wanted,
                             nullptr) != 0)
            break;
        // A contact whose flag reads but is not 1 is skipped, and the scan goes on to n+1.
        if (wanted != 1) continue;
        char address[kAddressSize] = {};
        if (kvPXREG_ReadString(kContactsKeyPath, schema::alerting::EMail.Format(n).c_str(), address,
                               sizeof address, nullptr) != 0)
            continue;
        const std::string entry = address;
        // The 3 leaves room for the comma, the NUL and one spare. With outputSize 7000 and a list
        // of 6990, an entry of at most 6 characters fits. A dropped contact does not stop the
        // scan, so a shorter later address may still fit.
        if (list.size() + entry.size() + 3 >= outputSize) {
            kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, "BuildSummaryRecipientList", "sss",
                          "Unable to notify ", address, " - too many users specified");
            continue;
        }
        if (!list.empty()) list += ",";
        list += entry;
        ++count;
    }
    // Copies the NUL as well. An empty list writes just "", and the size check above keeps
    // list.size() + 1 below outputSize.
    std::memcpy(output, list.c_str(), list.size() + 1);
    return count;
}

DWORD CheckForSummary(void*) {
    g_Components.traceActivity(kActivitySummary, "s",
                               "Retrieving & sending summary information to configured e-mails");
    ParkComponentThread();

    platform::LocalTime now = platform::NowLocal();
    int day = now.day;
    std::string periodStart = FormatSummaryPeriodTime(now);
    for (;;) {
        // Any result other than a timeout ends the thread, whether the stop event was set or the
        // wait failed.
        if (g_StopEvent.Wait(kSummaryCheckMillis) != platform::kWaitTimeout) {
            kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, "CheckForSummary", "s",
                          "The Server is being shutdown. The thread will close");
            return 0;
        }
        now = platform::NowLocal();
        // Only the day of the month is compared, so the summary goes out at the first wake after
        // midnight, up to 15 minutes late.
        if (now.day == day) continue;
        const std::string periodEnd = FormatSummaryPeriodTime(now);
        SendSummary(periodStart, periodEnd);
        day = now.day;
        periodStart = periodEnd;
    }
}

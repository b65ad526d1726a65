// The daily summary: once a day, at the first 15-minute pass after midnight, an e-mail that counts the
// alerts of the past day by category (g_SummaryCounters) goes to the e-mail contacts whose
// "DailyReport<n>" is set. Levels and schedules do not apply, and the default mail server is used for all.
//
// Log lines carry the module "kvPXSummary".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"

typedef uint32_t DWORD;

// How often the summary thread looks whether the day has changed.
constexpr uint64_t kSummaryCheckMillis = 15 * 60 * 1000;
// The longest summary body, in characters.
constexpr size_t kSummaryBodyLimit = 1999;

// Writes the addresses of the e-mail contacts that receive the summary into output, separated by ",".
// The list ends at the first contact without "DailyReport<n>"; a contact whose address does not fit is
// dropped with a log line. Returns the number of addresses written.
int BuildSummaryRecipientList(char* output, size_t outputSize);

// The thread procedure of slot 10: parks, then every 15 minutes until g_StopEvent is set sends the
// summary when the day of the month has changed, and starts counting again. arg is not used.
DWORD CheckForSummary(void* arg);

// ---- the summary's texts, rendered here only ----

// The counts of one summary, in the order of g_SummaryCounters.
struct SummaryCounts {
    long monitorSpecific = 0;
    long diskSpace = 0;
    long logs = 0;
    long performance = 0;
};

// A period end as the summary writes it: "dd/mm/yy hh:mm", always day first.
std::string FormatSummaryPeriodTime(const platform::LocalTime& time);
// "Kolvane Pyxon File & Print Monitor Summary Report @ <end>".
std::string SummarySubject(const std::string& periodEnd);
// The body (lines end in CR LF), cut at kSummaryBodyLimit characters. webPort 0 leaves out the link to
// the recent-errors page.
std::string SummaryBody(const std::string& periodStart, const std::string& periodEnd,
                        const std::string& computer, const SummaryCounts& counts, int webPort);

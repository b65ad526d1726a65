// The printer pass of the services-and-printers monitor: up to six checks per configured printer of the
// local spooler, the printer and print-document responses (ActionToTake 5 to 14) with the network message
// to a document's owner, and the printer part of the monitor's status-page section.
//
// The printers are loaded once per run of the monitor thread (LoadMonitoredPrinters, from
// UlvarServer_Config) and published for the run (PublishMonitoredPrinters) so that the status section and
// the printer pages of the web server (IsPrinterMonitored) see them; they are withdrawn when the thread
// ends. Only the monitor thread changes a check; page writers read a check's shown value and status text,
// which the monitor stores under a lock of this module, so a page never reads a half-written text.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "platform/spooler.h"
#include "service/monitors/monitor_contract.h"

// The six checks, by their registry key names (also their titles in alerts and LastRebootedFor), in the
// order they are loaded.
inline constexpr const char* kCheckErrorConditions = schema::printers::CheckErrorConditions;
inline constexpr const char* kCheckQueueLength = schema::printers::CheckQueueLength;
inline constexpr const char* kCheckDocumentSize = schema::printers::CheckDocumentSize;
inline constexpr const char* kCheckPageCount = schema::printers::CheckPageCount;
inline constexpr const char* kCheckPrinterPaused = schema::printers::CheckPrinterPaused;
inline constexpr const char* kCheckPrinterOffline = schema::printers::CheckPrinterOffline;
inline constexpr int kPrinterCheckCount = 6;
extern const char* const kPrinterCheckNames[kPrinterCheckCount];

// The registry value Printer is read with room for this many characters.
inline constexpr size_t kPrinterNameLimit = schema::printers::Printer.max;
// Room of a check name and of its status text, counting the NUL.
inline constexpr size_t kPrinterCheckTextSize = 256;
// The longest notice of a document response that the document checks keep for their success notice.
inline constexpr size_t kRememberedNoticeLimit = 259;

// Kinds of CheckPrinterQueueJobSize.
constexpr int kMeasureDocumentSize = 1;
constexpr int kMeasurePageCount = 2;

struct PrinterCheck {
    CheckSettings settings;  // Enabled, AlertLevel, ActionToTake, Command (port of 10), ...
    CheckRuntime runtime;    // LastAlertTick, FailureCount, RebootOnFailure
    int NotifyOwner = 0;     // tell the document's owner after a document response
    int IncludePaused = 0;   // count paused documents too
    DWORD Threshold = 0;     // queue length, document size (Kb) or page count
    char name[kPrinterCheckTextSize] = {};
    int kind = 0;  // the index of name in kPrinterCheckNames
    // Shown on the status page (written through the monitor's lock): the last measured number, -1 = none
    // (the status text is shown instead), and the last status text.
    int value = -1;
    char status[kPrinterCheckTextSize] = {};
};

struct MonitoredPrinter {
    std::string name;  // as known to the spooler (at most kPrinterNameLimit characters)
    std::vector<PrinterCheck> checks;
};

using PrinterList = std::vector<MonitoredPrinter>;

// Reads CV\Printers\Printer<n> (n = 1, 2, ... until Printer cannot be read) with their six check keys;
// loads a printer only with at least one enabled check, and only its enabled checks. Forgets the
// PrintActionWaitTime of the previous run. Returns the number of printers loaded.
int LoadMonitoredPrinters(PrinterList* printers);

// Makes the list the one the status section and IsPrinterMonitored see (null: none, as when the monitor
// does not run).
void PublishMonitoredPrinters(std::shared_ptr<PrinterList> printers);

// 1 when the published list has a printer of that name (letter case ignored), else 0.
int IsPrinterMonitored(const char* printerName);

// One printer pass at the tick count of this cycle: every due check of every printer.
void RunPrinterPass(PrinterList& printers, DWORD tick);

// The checks (handle null when the printer could not be opened). 1 when the check ended failing (alerted,
// or its response raised its own alert), else 0; CheckPrinterQueueJobSize: 1 only when the queue cannot
// be read.
int CheckPrinterStatus(platform::PrinterHandle handle, MonitoredPrinter* printer, PrinterCheck* check,
                       DWORD tick);
int CheckPrinterPaused(platform::PrinterHandle handle, MonitoredPrinter* printer, PrinterCheck* check,
                       DWORD tick);
int CheckPrinterOffline(platform::PrinterHandle handle, MonitoredPrinter* printer, PrinterCheck* check,
                        DWORD tick);
int CheckPrinterQueueLength(platform::PrinterHandle handle, MonitoredPrinter* printer, PrinterCheck* check,
                            DWORD tick);
int CheckPrinterQueueJobSize(int kind, platform::PrinterHandle handle, MonitoredPrinter* printer,
                             PrinterCheck* check, DWORD tick);

// The check's response. 1 nothing run, 2 carried out (*notice set), 3 the response failed and raised its
// own alert (or a generic response returned 3). Codes 0 to 4 and anything outside 5 to 14 are the generic
// responses of RunSpecifiedActions.
int RunSpecifiedPrinterActions(platform::PrinterHandle handle, const char* statusText, DWORD jobId,
                               const char* documentName, const char* ownerName, MonitoredPrinter* printer,
                               PrinterCheck* check, std::string* notice);

// The printer part of the services-and-printers section of the status page. monitored: the monitor has
// configured items and PrinterInterval is not 0. lastChecked: the time of the last printer pass ("N/A"
// before the first).
void WritePrinterStatusSection(std::ostream& out, bool monitored, const std::string& lastChecked);

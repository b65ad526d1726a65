/*
 * Runs the services part of the services-and-printers monitor thread and serves its status page.
 * SpecificMonitor loads the configuration through UlvarServer_Config, switches off services that
 * are not installed with VerifyLocalServices, then loops, running each enabled service check
 * through RunServiceCheck and the printer pass, each on its own interval. Service state comes from
 * the service control manager via CheckServiceRunningWith, which turns a service state into a pass
 * or failure and a status phrase. MonitorRecords holds the loaded checks, the intervals and the
 * last-checked times, which WriteReport reads when the thread is started with a ReportRequest
 * instead. UlvarServer_Config has to run before VerifyLocalServices and the loop, because both
 * work on the records it fills.
 */
#include "service/monitors/service_monitor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "common/html_escape.h"
#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/service_manager.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_time.h"
#include "service/alerting/automatic_actions.h"
#include "service/core/activity.h"
#include "service/core/check_helpers.h"
#include "service/core/config_status.h"
#include "service/core/state.h"
#include "service/monitors/monitor_start.h"
#include "service/monitors/printer_monitor.h"
#include "service/monitors/standard_cycle.h"

// The schema's list of catalogue titles and this table must have the same length, so a row added
// on only one side fails to compile.
static_assert(std::size(schema::services::CatalogueTitles) == kServiceCatalogueSize);
// Each row holds the title (the registry key name), the display name shown on the status page, and
// the default service name, which a non-empty Service value in the row's key replaces.
// UlvarServer_Config and VerifyLocalServices index the loaded catalogue in this same order.
const ServiceCatalogueRow kServiceCatalogue[kServiceCatalogueSize] = {
    {schema::services::AlerterCheck, "Alerter Service", "Alerter"},
    {schema::services::DfsCheck, "Dist. File System (DFS)", "Dfs"},
    {schema::services::DtcCheck, "Dist. Transaction Coordinator (DTC)", "MSDTC"},
    {schema::services::EventLogCheck, "Event Log Service", "Eventlog"},
    {schema::services::FileReplicationCheck, "File Replication Service", "NtFrs"},
    {schema::services::IndexingCheck, "Indexing Service", "cisvc"},
    {schema::services::MessengerCheck, "Messenger Service", "Messenger"},
    {schema::services::SamCheck, "Security Accounts Manager (SAM) Service", "SAMSs"},
    {schema::services::PrintSpoolerCheck, "Printer Spooler", "Spooler"},
    {schema::services::RemovableStorageCheck, "Removable Storage Service", "NtmsSvc"},
    {schema::services::TaskSchedulerCheck, "Task Scheduler", "Schedule"},
    {schema::services::UpsCheck, "Uninterruptable Power Supply (UPS) Service", "UPS"},
    {schema::services::WmiCheck, "Windows Mgt. Instrumentation (WMI)", "WinMgmt"},
    {schema::services::WindowsTimeCheck, "Windows Time Service", "W32Time"},
};

namespace {

constexpr const char* kModule = "kvPXUlvarServerMonitor";
constexpr const char* kStatusSection = "Server-specific";

const MonitorProfile kProfile{
    kActivityFilePrintMonitor,
    kModule,
    "SpecificMonitor",
    kStatusSection,
    "There are no monitoring tasks to perform or the monitoring interval is disabled. "
    "The File & Print Specific Monitor will close",
    WarmUpLine::kWhenValueSet};

// The key of the Ulvar settings under the current-version key. VerifyLocalServices records it,
// with a catalogue row's title, in the configuration status file.
std::string UlvarKey() {
    return std::string(kCurrentVersionKey) + "\\" + schema::services::UlvarKey;
}
// The per-row key under the current-version key. A catalogue check's Enabled flag, its settings
// and its Service override are read from here.
std::string CatalogueKey(const char* title) {
    return std::string(kCurrentVersionKey) + "\\" + schema::services::CatalogueCheckKeyPath(title);
}

// The text cut to the room of out (a status row copies one for every service on every page).
void CopyText(char* out, size_t size, const char* text) {
    // A zero size leaves out untouched, because there is no room even for the NUL.
    if (size == 0) return;
    const char* from = text ? text : "";
    // strnlen stops at size - 1, so the result always ends in a NUL: with size 4 and text
    // "abcdef", out gets "abc". A null text is copied as an empty string.
    const size_t n = strnlen(from, size - 1);
    std::memcpy(out, from, n);
    out[n] = '\0';
}

// The rules every loaded check follows: ActionToTake 2 becomes the reboot flag; 5 restarts the
// watched service itself, so Command names it.
void ApplyActionRules(ServiceCheck* check) {
    check->runtime.RebootOnFailure = check->settings.ActionToTake == kActionReboot ? 1 : 0;
    // RestartService overwrites any Command read from the registry. The callers run this after the
    // Service override (catalogue) or the Name value (custom) is read, so Command gets the final
    // service name.
    if (!check->runtime.RebootOnFailure && check->settings.ActionToTake == kActionRestartService)
        CopyText(check->settings.Command, sizeof check->settings.Command, check->serviceName);
}

int Notify(int errorType, DWORD level, const char* title, const char* source, std::string message,
           const char* info1, int autoResponse) {
    // The message is copied into a writable, NUL-terminated buffer of its own that stays valid for
    // the whole NotifyError call. The remaining arguments pass through, with 0 and two nulls in
    // fixed places.
    std::vector<char> text(message.begin(), message.end());
    text.push_back('\0');
    return NotifyError(errorType, level, 0, title, source, text.data(), info1, nullptr, nullptr,
                       autoResponse);
}

std::string Format(const char* format, const char* a, const char* b = "", const char* c = "",
                   const char* d = "") {
    // Two passes. The first snprintf, with no buffer, only measures the length. The second writes
    // into a string of n + 1 chars, and the resize then drops the trailing NUL. The format ignores
    // arguments it does not use, so the empty defaults let a one-%s format take a single value. A
    // negative count (an encoding error) gives an empty string.
    int n = std::snprintf(nullptr, 0, format, a, b, c, d);
    if (n < 0) return {};
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, a, b, c, d);
    out.resize(size_t(n));
    return out;
}

// What the status page reads while the thread runs (without a lock; a stale value is accepted).
struct MonitorRecords {
    // The thread fills these at start. WriteReport walks them while the loop changes their runtime
    // fields and VerifyLocalServices changes their Enabled flags.
    ServiceCatalogue catalogue;
    CustomServiceList custom;
    // The number of configured items from UlvarServer_Config. When it is 0, the page shows both
    // sections as not monitored.
    std::atomic<int> configured{0};
    std::atomic<DWORD> serviceInterval{0};  // seconds
    std::atomic<DWORD> printerInterval{0};  // seconds
    // Guards the two last-checked strings. Readers copy them under the lock and write them out
    // after releasing it.
    std::mutex textLock;
    // Stays "N/A" until the first pass of its kind finishes.
    std::string servicesChecked = "N/A";
    std::string printersChecked = "N/A";
};

MonitorRecords& Records() {
    static MonitorRecords* records = new MonitorRecords;  // outlives the thread: the page may still read
    return *records;
}

void SetServicesChecked() {
    // The time text is formatted before the lock is taken, so the lock is held only for the
    // assignment.
    std::string now = FormatTimeNow();
    std::lock_guard<std::mutex> guard(Records().textLock);
    Records().servicesChecked = now;
}

void SetPrintersChecked() {
    std::string now = FormatTimeNow();
    std::lock_guard<std::mutex> guard(Records().textLock);
    Records().printersChecked = now;
}

// The printers of this run are what the status page and the printer pages see until the thread ends.
class PublishedPrinters {
  public:
    // Publishes the list on construction and publishes null on destruction. The list is therefore
    // visible while the thread's scope holds this object, and it is withdrawn on every return
    // path.
    explicit PublishedPrinters(std::shared_ptr<PrinterList> printers) {
        PublishMonitoredPrinters(std::move(printers));
    }
    ~PublishedPrinters() { PublishMonitoredPrinters(nullptr); }
    PublishedPrinters(const PublishedPrinters&) = delete;
    PublishedPrinters& operator=(const PublishedPrinters&) = delete;
};

// The manager is the page's, opened once for all its rows; without one each row tries on its own.
void AppendStatusRow(std::string& rows, const ServiceCheck& check, platform::ScHandle manager) {
    // The phrase from CheckServiceRunningWith goes into status. Only a failing service shows it,
    // in red; a running one shows "Running OK".
    char status[kServiceStatusSize] = {};
    const int failed = manager ? CheckServiceRunningWith(manager, check.serviceName, status, sizeof status)
                               : CheckServiceRunning(check.serviceName, status);
    // Names and phrases come from the registry and the service manager: escaped, as the printer rows are.
    rows += "<tr><td>";
    AppendHtmlEscaped(rows, check.displayName);
    rows += "</td><td>";
    if (failed) {
        rows += "<font color=\"#D3302C\">";
        AppendHtmlEscaped(rows, status);
        rows += "</font>";
    } else {
        rows += "Running OK";
    }
    rows += "</td></tr>\n";
}

void WriteReport(const ReportRequest& request) {
    if (!request.output) return;
    std::ostream& out = *request.output;
    g_Components.traceActivity(kActivityFilePrintMonitor, "s", "Generating web data");
    MonitorRecords& r = Records();
    std::string checked, printersChecked;
    {
        std::lock_guard<std::mutex> guard(r.textLock);
        checked = r.servicesChecked;
        printersChecked = r.printersChecked;
    }
    // The printer section comes first. It counts as monitored only when a configuration was loaded
    // and the printer interval is non-zero.
    WritePrinterStatusSection(out, r.configured != 0 && r.printerInterval != 0, printersChecked);
    out << "<center><table width=\"777\">\n"
        << "<tr><td><img src=\"images/Monitor.bmp\"> Local Service Status ...</td>"
        << "<td align=\"right\">Last Checked: " << checked << "</td></tr>\n";
    // Services show as not monitored when nothing was configured or the service interval is 0,
    // even if printers are being monitored.
    if (r.configured == 0 || r.serviceInterval == 0) {
        out << "<tr><td colspan=\"2\"><i>Not being monitored ...</i></td></tr>\n</table></center>\n";
        return;
    }
    out << "<tr><th>Service Name</th><th>Current Status</th></tr>\n";
    // One connection serves all rows. The destructor closes it on every way out of the function,
    // and a null handle makes each row open its own.
    struct Manager {
        platform::ScHandle handle = platform::OpenSCManager("", platform::kScManagerConnect);
        ~Manager() {
            if (handle) platform::CloseServiceHandle(handle);
        }
    } manager;
    int shown = 0;
    std::string rows;
    // Rows are gathered into one string and written with a single write at the end. About 80 chars
    // are reserved for each possible row.
    rows.reserve((std::size(r.catalogue) + r.custom.size()) * 80);
    for (const ServiceCheck& check : r.catalogue)
        if (check.settings.Enabled) {
            AppendStatusRow(rows, check, manager.handle);
            ++shown;
        }
    if (!r.custom.empty()) {
        // The spacer appears only when catalogue rows were shown above it. The custom heading
        // appears whenever custom services were loaded, whether or not any is enabled.
        if (shown) rows += "<tr><td colspan=\"2\">&nbsp;</td></tr>\n";
        rows += "<tr><td colspan=\"2\"><b>Custom Services ...</b></td></tr>\n";
        for (const ServiceCheck& check : r.custom)
            if (check.settings.Enabled) {
                AppendStatusRow(rows, check, manager.handle);
                ++shown;
            }
    }
    // shown counts catalogue and custom rows together, so this message appears only when neither
    // list has an enabled check.
    if (!shown)
        rows += "<tr><td colspan=\"2\"><i>No monitored Services are currently enabled ...</i></td></tr>\n";
    rows += "<tr><td colspan=\"2\">&nbsp;</td></tr>\n</table></center>\n";
    out.write(rows.data(), std::streamsize(rows.size()));
}

}  // namespace

int UlvarServer_Config(ServiceCatalogue catalogue, DWORD* serviceInterval, DWORD* printerInterval,
                       CustomServiceList* customServices, PrinterList* printers) {
    using schema::printers::PrinterInterval;
    using schema::services::UlvarInterval;
    // The pass intervals' ranges are the schema's: the longest interval the service keeps.
    const DWORD serviceDefault = UlvarInterval.defaultNumber, printerDefault = PrinterInterval.defaultNumber;
    // A value that cannot be read takes the schema default. Both values then go through
    // ClampSetting with their schema entry.
    kvPXREG_ReadDword(kCurrentVersionKey, UlvarInterval, serviceInterval, &serviceDefault);
    kvPXREG_ReadDword(kCurrentVersionKey, PrinterInterval, printerInterval, &printerDefault);
    *serviceInterval = ClampSetting(kModule, "UlvarServer_Config", UlvarInterval, *serviceInterval);
    *printerInterval = ClampSetting(kModule, "UlvarServer_Config", PrinterInterval, *printerInterval);
    int count = 0;
    std::string missing;
    // Each row is reset and given its names first. So a row whose key is missing, or whose Enabled
    // is 0, still has its title, display name and default service name.
    for (int i = 0; i < kServiceCatalogueSize; ++i) {
        ServiceCheck& check = catalogue[i];
        check = ServiceCheck{};
        const ServiceCatalogueRow& row = kServiceCatalogue[i];
        CopyText(check.title, sizeof check.title, row.title);
        CopyText(check.displayName, sizeof check.displayName, row.displayName);
        CopyText(check.serviceName, sizeof check.serviceName, row.serviceName);
        std::string key = CatalogueKey(row.title);
        DWORD enabled = 0;
        // A failed read of Enabled means the row's key is missing. The title joins the
        // comma-separated list for the single alert below, and the row is not counted.
        if (kvPXREG_ReadDword(key.c_str(), schema::check::Enabled, &enabled, nullptr) != 0) {
            if (!missing.empty()) missing += ", ";
            missing += row.title;
            continue;
        }
        if (enabled == 0) continue;
        ++count;
        ReadCheckSettings(key.c_str(), &check.settings);
        // Set to 1 after ReadCheckSettings, whatever non-zero value Enabled was read as.
        check.settings.Enabled = 1;
        char service[kServiceTextSize] = {};
        // A non-empty Service value replaces the default service name. An empty or unreadable one
        // keeps the default.
        if (kvPXREG_ReadString(key.c_str(), schema::services::Service, service, sizeof service, nullptr) ==
                0 &&
            service[0])
            CopyText(check.serviceName, sizeof check.serviceName, service);
        ApplyActionRules(&check);
    }
    if (!missing.empty())
        Notify(ErrorTypeMonitorSpecific, 1023, "File & Print Server Monitor Error",
               "File & Print Server Monitoring",
               Format("One or more File & Print server specific checks could not be initialised because "
                      "configuration information is missing. Please re-run Setup to correct this error. The "
                      "following options have been disabled ... %s",
                      missing.c_str()),
               nullptr, 0);

    customServices->clear();
    // Custom services are numbered from 1. The first number whose Enabled cannot be read ends the
    // list, while a key whose Enabled is not exactly 1 is skipped and the scan goes on. With keys
    // 1, 2 and 3, where key 2 has Enabled 0 and there is no key 4, services 1 and 3 are loaded.
    for (int n = 1;; ++n) {
        std::string key = std::string(kCurrentVersionKey) + "\\" + schema::services::CustomServiceKeyPath(n);
        DWORD enabled = 0;
        if (kvPXREG_ReadDword(key.c_str(), schema::check::Enabled, &enabled, nullptr) != 0) break;
        if (enabled != 1) continue;
        try {
            // A failed allocation is logged and stops the reading. The custom services loaded so
            // far are kept.
            customServices->emplace_back();
        } catch (const std::bad_alloc&) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "UlvarServer_Config", "s",
                          "Insufficient memory available while allocating custom Services");
            break;
        }
        ServiceCheck& check = customServices->back();
        ReadCheckSettings(key.c_str(), &check.settings);
        kvPXREG_ReadString(key.c_str(), schema::services::Name, check.serviceName, sizeof check.serviceName,
                           nullptr);
        kvPXREG_ReadString(key.c_str(), schema::services::DisplayName, check.displayName,
                           sizeof check.displayName, nullptr);
        // A custom service's title is its display name, which was read just above.
        CopyText(check.title, sizeof check.title, check.displayName);
        ApplyActionRules(&check);
        check.settings.Enabled = 1;
        ++count;
    }
    // Printers add to the count only when a list is passed; LoadMonitoredPrinters fills that list.
    if (printers) count += LoadMonitoredPrinters(printers);
    return count;
}

void VerifyLocalServices(ServiceCatalogue catalogue, CustomServiceList* customServices) {
    platform::ScHandle manager = platform::OpenSCManager("", platform::kScManagerConnect);
    // If the service control manager cannot be reached, nothing is switched off and every enabled
    // check stays enabled.
    if (!manager) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "VerifyLocalServices", "s",
                      "Unable to connect to the SCM");
        return;
    }
    // n numbers the entries in the configuration status file. Catalogue and custom services share
    // it, so each missing service gets the next number, starting at 1.
    int n = 1;
    auto verify = [&](ServiceCheck& check, bool inCatalogue) {
        // Disabled checks and checks without a service name are not verified.
        if (!check.settings.Enabled || !check.serviceName[0]) return;
        // Opening with query-status access only tests that the service exists; the handle is
        // closed at once.
        platform::ScHandle service =
            platform::OpenService(manager, check.serviceName, platform::kServiceQueryStatus);
        if (service) {
            platform::CloseServiceHandle(service);
            return;
        }
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "VerifyLocalServices", "sss", "The service ",
                      check.serviceName, " does not exist on this host");
        // On the first run a missing service is only logged and recorded, not alerted.
        if (!g_FirstRun)
            Notify(
                ErrorTypeMonitorSpecific, check.settings.AlertLevel, "Monitor/Configuration Error",
                ("Service " + std::string(check.serviceName)).c_str(),
                Format("The service %s cannot be monitored because it is not installed on this host. Please "
                       "report this error to the System Administrator",
                       check.serviceName),
                check.serviceName, 0);
        std::string ulvar = UlvarKey();
        // A catalogue entry records the Ulvar key and its title with the entry; a custom service
        // passes nulls for both.
        WriteConfigStatus(kStatusSection, "Title", n, check.title, inCatalogue ? ulvar.c_str() : nullptr,
                          inCatalogue ? check.title : nullptr);
        WriteConfigStatus(kStatusSection, "Reason", n, "Service does not exist on this server", nullptr,
                          nullptr);
        ++n;
        // Disables the check only for the rest of this run; this code writes nothing back to the
        // registry.
        check.settings.Enabled = 0;
    };
    for (int i = 0; i < kServiceCatalogueSize; ++i) verify(catalogue[i], true);
    for (ServiceCheck& check : *customServices) verify(check, false);
    platform::CloseServiceHandle(manager);
}

int CheckServiceRunning(const char* serviceName, char* status, size_t statusSize) {
    // A null name is treated as an empty one, both in the log text and in the query.
    const char* name = serviceName ? serviceName : "";
    platform::ScHandle manager = platform::OpenSCManager("", platform::kScManagerConnect);
    if (!manager) {
        // Failing to reach the manager counts as not running (1).
        CopyText(status, statusSize, "Unable to contact the Service Control Manager");
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "CheckServiceRunning", "sss",
                      "Cannot verify a service - unable to connect to the SCM. The check is '", name, "'.");
        return 1;
    }
    const int result = CheckServiceRunningWith(manager, name, status, statusSize);
    platform::CloseServiceHandle(manager);
    return result;
}

int CheckServiceRunningWith(platform::ScHandle manager, const char* serviceName, char* status,
                            size_t statusSize) {
    const char* name = serviceName ? serviceName : "";
    platform::ServiceStatus current;
    bool queried = false;
    // A false return means the service could not be found. The status then reads "not installed on
    // this host" and the check fails.
    if (!platform::QueryServiceStatusByName(manager, name, &current, &queried)) {
        CopyText(status, statusSize, "not installed on this host");
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "CheckServiceRunning", "sss",
                      "Cannot verify a service - the service does not exist on this server. The check is '",
                      name, "'.");
        return 1;
    }
    // A failed query leaves the state stopped: the service cannot be shown to run.
    if (!queried) current.currentState = platform::kServiceStopped;
    // Stopped is the default phrase and result, so any state not listed, stopped included, fails.
    // Start pending and continue pending count as running, since the service is on its way up.
    // Stop pending, pause pending and paused all fail.
    const char* phrase = "is stopped on this host";
    int result = 1;
    switch (current.currentState) {
        case platform::kServiceStartPending:
            phrase = "is start pending";
            result = 0;
            break;
        case platform::kServiceStopPending:
            phrase = "is being stopped on this host";
            break;
        case platform::kServiceRunning:
            phrase = "is running";
            result = 0;
            break;
        case platform::kServiceContinuePending:
            phrase = "is continue pending";
            result = 0;
            break;
        case platform::kServicePausePending:
            phrase = "is being paused on this host";
            break;
        case platform::kServicePaused:
            phrase = "is paused on this host";
            break;
        default:
            break;
    }
    CopyText(status, statusSize, phrase);
    return result;
}

void RunServiceCheck(ServiceCheck* check, DWORD tick) {
    CycleCheck cycle;
    cycle.title = check->title;
    cycle.errorType = ErrorTypeMonitorSpecific;
    cycle.settings = &check->settings;
    cycle.runtime = &check->runtime;
    // details[0] carries the service name into the response and the alert; the other two details
    // stay null.
    cycle.details[0] = check->serviceName;
    // The lambdas below capture these by reference. They stay valid because RunStandardCycle
    // returns before this function does.
    const char* title = check->title;
    const char* name = check->serviceName;
    CycleTexts texts;
    texts.alertTitle = "Service Not Running";
    // status is the phrase from CheckServiceRunning. With a notice, the alert says the response
    // failed and quotes the notice; without one, it is the plain failure text.
    texts.failedAlert = [&](const std::string& status, const std::string* notice) {
        if (notice)
            return Format(
                "Automatic response failed. The check %s failed because the service %s %s. %s but the "
                "problem persists. Further investigation is now required ...",
                title, name, status.c_str(), notice->c_str());
        return Format("The check %s failed because the service %s %s ...", title, name, status.c_str());
    };
    texts.responseSucceeded = [&](const std::string& notice) {
        return Format("Automatic response was successful. The check %s previously failed. %s.", title,
                      notice.c_str());
    };
    RunStandardCycle(
        cycle, tick,
        [&](std::string* failureText) {
            char status[kServiceStatusSize] = {};
            // Each test opens its own connection to the service manager. On a failure the phrase
            // becomes the failure text, and the cycle may call this test a second time after a
            // response.
            if (!CheckServiceRunning(name, status)) return true;
            *failureText = status;
            return false;
        },
        texts, ServiceCycleOperations());
}

DWORD SpecificMonitor(void* arg) {
    // A non-null argument is a report request from the status page. The thread writes the page and
    // returns without monitoring.
    if (arg) {
        WriteReport(*static_cast<ReportRequest*>(arg));
        return 0;
    }
    ParkMonitorThread();
    g_Components.traceActivity(kActivityFilePrintMonitor, "s", kRetrievingConfiguration);
    MonitorRecords& r = Records();
    DWORD serviceMinutes = 0, printerSeconds = 0;
    auto printerList = std::make_shared<PrinterList>();
    // UlvarServer_Config fills the shared records in place, so the page sees the checks of this
    // run.
    int configured =
        UlvarServer_Config(r.catalogue, &serviceMinutes, &printerSeconds, &r.custom, printerList.get());
    // Published before any of the returns below, so the printer pages see this run's printers
    // until the thread ends.
    PublishedPrinters published(printerList);
    PrinterList& printers = *printerList;
    g_ServerConfigLoaded = 1;
    // Both within kMaxIntervalSeconds, and every timer and wait below in 64 bits: nothing wraps.
    const int64_t serviceInterval = int64_t(serviceMinutes) * 60;
    const int64_t printerInterval = printerSeconds;
    r.serviceInterval = DWORD(serviceInterval);
    r.printerInterval = DWORD(printerInterval);
    r.configured = configured;
    // The thread ends when nothing is configured or neither kind of pass has an interval.
    if (configured == 0 || (serviceInterval == 0 && printerInterval == 0)) {
        EndWithNoConfiguration(kProfile);
        return 0;
    }
    g_Components.traceActivity(kActivityFilePrintMonitor, "s", "Verifying services");
    // Runs once, before monitoring starts, so a service that is missing now stays switched off for
    // the whole run.
    VerifyLocalServices(r.catalogue, &r.custom);
    if (!WaitForMonitoringStart(kProfile)) return 0;

    // The timers count down in seconds to the next pass of each kind. Starting at 0, they make the
    // first cycle run both passes. wait carries the seconds until the next due pass from the cycle
    // to the wait function.
    int64_t serviceTimer = 0, printerTimer = 0, wait = 0;
    // The time the passes of a cycle took counts against the cycle's wait (and, beyond the wait, against
    // both timers), so that a slow pass (a print spooler that does not answer) delays neither kind of pass
    // beyond its interval.
    uint64_t cycleStart = 0;
    RunPolledLoop(
        kProfile,
        [&](DWORD tick) {
            cycleStart = platform::UptimeMillis();
            // A zero interval turns its kind of pass off for the whole run. A timer at or below 0
            // means the pass is due.
            if (serviceInterval != 0 && serviceTimer <= 0) {
                g_Components.traceActivity(kActivityFilePrintMonitor, "s", "Verifying status of services");
                for (ServiceCheck& check : r.catalogue)
                    if (check.settings.Enabled) RunServiceCheck(&check, tick);
                // The last-checked time is set after the catalogue and again after the custom
                // services, so the page's time moves on while the custom checks are still running.
                SetServicesChecked();
                g_Components.traceActivity(kActivityFilePrintMonitor, "s",
                                           "Verifying status of custom services");
                for (ServiceCheck& check : r.custom)
                    if (check.settings.Enabled) RunServiceCheck(&check, tick);
                SetServicesChecked();
            }
            if (printerInterval != 0 && printerTimer <= 0) {
                RunPrinterPass(printers, tick);
                SetPrintersChecked();
            }
            // Only a timer that has run out is reset to a full interval; a timer still running
            // keeps its remainder. With intervals 300 and 60, the timers are 300 and 60 after the
            // first cycle, and wait is 60.
            if (serviceInterval > 0 && serviceTimer < 1) serviceTimer = serviceInterval;
            if (printerInterval > 0 && printerTimer < 1) printerTimer = printerInterval;
            // The wait is the sooner of the enabled timers; when one kind is off, only the other
            // counts.
            if (printerInterval == 0)
                wait = serviceTimer;
            else if (serviceInterval == 0)
                wait = printerTimer;
            else
                wait = std::min(serviceTimer, printerTimer);
            g_Components.traceActivity(kActivityFilePrintMonitor, "sls", "Waiting for next check time in ",
                                       long(wait), " seconds");
        },
        [&] {
            // Sets the LastAlertTick of every service and printer check back to 0, the value a
            // passing run leaves.
            for (ServiceCheck& check : r.catalogue) check.runtime.LastAlertTick = 0;
            for (ServiceCheck& check : r.custom) check.runtime.LastAlertTick = 0;
            for (MonitoredPrinter& printer : printers)
                for (PrinterCheck& check : printer.checks) check.runtime.LastAlertTick = 0;
        },
        [&] {
            // The cycle's own time counts against its wait. With a wait of 60 s and passes that
            // took 70 s, late is 10 and both timers drop by 70: the printer timer goes from 60 to
            // -10, and the returned wait is 0 ms, so the printer pass runs again at once. late is
            // in whole seconds, so an overrun of less than one second is not charged.
            const uint64_t ms = uint64_t(wait) * 1000;
            const uint64_t spent = platform::UptimeMillis() - cycleStart;
            const int64_t late = spent > ms ? int64_t((spent - ms) / 1000) : 0;
            serviceTimer -= wait + late;
            printerTimer -= wait + late;
            // The milliseconds left of the wait, never below 0 even when the passes took longer
            // than the wait.
            return ms - std::min(ms, spent);
        });
    return 0;
}

// The services-and-printers monitor thread (slot 4): watches the chosen services of the local host
// (14 built-in checks and any number of custom ones), responds when one is not running and alerts. The
// printer pass of the same loop is in printer_monitor.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "service/monitors/monitor_contract.h"
#include "service/monitors/printer_monitor.h"

// Room of a service name, title, display name and status phrase, counting the NUL.
inline constexpr size_t kServiceTextSize = 256;
inline constexpr size_t kServiceStatusSize = 260;

// One service check: a catalogue row or a custom service.
struct ServiceCheck {
    CheckSettings settings;  // Enabled, AlertLevel, ActionToTake, Command, CountBeforeAction, ...
    CheckRuntime runtime;    // LastAlertTick, FailureCount, RebootOnFailure
    char title[kServiceTextSize] = {};
    char displayName[kServiceTextSize] = {};
    char serviceName[kServiceTextSize] = {};
};

// The built-in checks; their titles are the key names under CV\Ulvar that the utility writes too.
inline constexpr int kServiceCatalogueSize = 14;
struct ServiceCatalogueRow {
    const char* title;
    const char* displayName;
    const char* serviceName;
};
extern const ServiceCatalogueRow kServiceCatalogue[kServiceCatalogueSize];

// The catalogue as loaded (one record per row, in catalogue order).
using ServiceCatalogue = ServiceCheck[kServiceCatalogueSize];
using CustomServiceList = std::vector<ServiceCheck>;

// Reads the monitor's configuration: the two intervals (UlvarInterval in minutes, as read;
// PrinterInterval in seconds; each 5 when unreadable), the catalogue rows, the custom services and the
// printers (printer_monitor.h). Raises the one alert that lists the catalogue rows whose key is missing.
// Returns the number of configured items: enabled catalogue rows, custom services and loaded printers.
int UlvarServer_Config(ServiceCatalogue catalogue, DWORD* serviceInterval, DWORD* printerInterval,
                       CustomServiceList* customServices, PrinterList* printers);

// Start-up check that every enabled service is installed; those that are not are switched off for the
// run (and recorded in the configuration status file, alerted unless this is the first run).
void VerifyLocalServices(ServiceCatalogue catalogue, CustomServiceList* customServices);

// 1 when the service is not running (or cannot be queried), 0 when it runs or is about to; status gets
// the phrase that completes "the service <name> ...".
int CheckServiceRunning(const char* serviceName, char* status, size_t statusSize = kServiceStatusSize);
// The same through a service control manager the caller opened (and closes).
int CheckServiceRunningWith(platform::ScHandle manager, const char* serviceName, char* status,
                            size_t statusSize = kServiceStatusSize);

// One run of a service check through the standard cycle (ErrorType 2).
void RunServiceCheck(ServiceCheck* check, DWORD tick);

// The thread procedure (see monitor_contract.h).
DWORD SpecificMonitor(void* arg);

// The one place where the standard cycle meets the alerting library. Until RunSpecifiedActions,
// NotifyError and ClearLastRebootedFor are linked in, a response finds nothing to run and an alert is
// written to the log file, so no failure goes unrecorded.
#include "interfaces/kvPXLog/kvPXLog.h"
#include "service/monitors/standard_cycle.h"

const CycleOperations& ServiceCycleOperations() {
    static const CycleOperations operations{
        [](const ResponseRequest&, std::string*) { return 1; },
        [](const AlertRequest& alert) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, "kvPXMonitors", "RunStandardCycle", "sssss",
                          alert.title.c_str(), ": ", alert.appName.c_str(), ": ", alert.message.c_str());
            return 1;
        },
        [](const char*) {},
    };
    return operations;
}

#include "service/components.h"

#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/monitors/disk_monitor.h"

void InstallServiceComponents() {
    g_Components.traceActivity = TraceActivity;
    g_Components.diskSpaceMonitor = GenericMonitor;
    // Each component, once built, takes its place here, for example:
    //     g_Components.alertThread = AlertThread;
    //     g_Components.buildRecipientList = BuildRecipientList;
    // Until then start-up runs the stand-ins of service/core/pending_components.cpp.
}

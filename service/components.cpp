#include "service/components.h"

#include "service/alerting/contacts.h"
#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/monitors/file_monitor.h"
#include "service/monitors/service_monitor.h"

void InstallServiceComponents() {
    // Each component, once built, takes its place here, for example:
    //     g_Components.alertThread = AlertThread;
    // Until then start-up runs the stand-ins of service/core/pending_components.cpp.
    g_Components.traceActivity = TraceActivity;
    g_Components.buildRecipientList = BuildRecipientList;
    g_Components.serverMonitor = SpecificMonitor;  // services now; its printer pass comes later
    g_Components.fileMonitor = FileMonitor;
}

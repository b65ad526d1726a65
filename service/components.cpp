#include "service/components.h"

#include "service/alerting/alert_engine.h"
#include "service/alerting/alert_thread.h"
#include "service/alerting/contacts.h"
#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/monitors/disk_monitor.h"
#include "service/monitors/eventlog_monitor.h"
#include "service/monitors/service_monitor.h"
#include "service/web/web_dispatch.h"
#include "service/web/web_server.h"

void InstallServiceComponents() {
    // Each component, once built, takes its place here; until then start-up runs the stand-ins of
    // service/core/pending_components.cpp.
    g_Components.traceActivity = TraceActivity;
    g_Components.buildRecipientList = BuildRecipientList;
    g_Components.alertThread = AlertNotification;
    g_Components.dispatchAlertEngine = DispatchAlertEngine;
    g_Components.diskSpaceMonitor = GenericMonitor;
    g_Components.serverMonitor = SpecificMonitor;  // services now; its printer pass comes later
    g_Components.webServerThread = EmbeddedWebServer;
    g_Components.eventLogMonitor = VerifyEventLogs;
    InstallWebDispatch();
}

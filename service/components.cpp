/*
 * Fills the g_Components slots with the service's thread entry points and callbacks, then installs
 * the console handler and the web dispatch, and sets the web server's errors-table rebuild in
 * g_WebServerSeams. Last, it sets how long a mail waits for the SMTP server's reply to its data,
 * and lets g_StopEvent cut that wait short. Every step is a plain assignment or install call, made
 * once before anything else starts.
 */
#include "service/components.h"

#include "service/alerting/alert_engine.h"
#include "service/alerting/alert_thread.h"
#include "service/alerting/contacts.h"
#include "service/alerting/daily_summary.h"
#include "service/alerting/delayed_mail.h"
#include "service/alerting/smtp_client.h"
#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/monitors/disk_monitor.h"
#include "service/monitors/eventlog_monitor.h"
#include "service/monitors/file_monitor.h"
#include "service/monitors/logfile_monitor.h"
#include "service/monitors/perf_monitor.h"
#include "service/monitors/service_monitor.h"
#include "service/web/console_clients.h"
#include "service/web/recent_alerts.h"
#include "service/web/web_dispatch.h"
#include "service/web/web_server.h"

void InstallServiceComponents() {
    g_Components.traceActivity = TraceActivity;
    g_Components.buildRecipientList = BuildRecipientList;
    g_Components.alertThread = AlertNotification;
    g_Components.dispatchAlertEngine = DispatchAlertEngine;
    // The disk space slot takes GenericMonitor, and the server slot below takes SpecificMonitor,
    // so not every slot's function name matches the slot's name.
    g_Components.diskSpaceMonitor = GenericMonitor;
    g_Components.webServerThread = EmbeddedWebServer;
    g_Components.eventLogMonitor = VerifyEventLogs;
    g_Components.logFileMonitor = VerifyLogFiles;
    g_Components.delayedAlertThread = DelayedAlertNotification;
    g_Components.summaryThread = CheckForSummary;
    g_Components.buildSummaryRecipientList = BuildSummaryRecipientList;
    g_Components.performanceMonitor = PerformanceCounter;
    g_Components.serverMonitor = SpecificMonitor;
    InstallConsoleHandler();  // console messages, start and stop notices, activity lines, alerts
    g_Components.fileMonitor = FileMonitor;
    InstallWebDispatch();
    g_Components.buildHTMLErrorFile = BuildHTMLErrorFile;
    // This one goes into g_WebServerSeams, a table apart from g_Components, next to the HTML
    // error-file builder set just above.
    g_WebServerSeams.rebuildErrorsTable = RebuildErrorsTable;
    // The service's mails wait for the server to take them as long as RFC 5321 allows, unless it stops.
    SetSmtpDataReplyWait(kSmtpDataReplyWaitSeconds, &g_StopEvent, kSmtpDataReplyStopSeconds);
}

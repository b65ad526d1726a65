// Stand-ins for the alert tests of alert_tests.h until they are built: they do nothing.
#include "config/pages/alert_tests.h"

void TestContactNotification(CMonitorAlertingPage& /*page*/) {}

void TestAlertEngineEntry(CMonitorAlertingPage& /*page*/, const std::string& /*entryText*/, int /*kind*/) {}

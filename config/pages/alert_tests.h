// The alert tests started from the Alerting page's two "Test ..." buttons: a test notification to the
// selected contact, and a test run of the selected Alert Engine entry. Both are reached only from here.
//
// Not built yet: both functions do nothing and show nothing (alert_tests_pending.cpp), until the test
// notification and the Alert Engine test run replace them.
#pragma once

#include <string>

class CMonitorAlertingPage;

// The contact list's "Test ...": the whole test of the contact selected on the page (the page's list,
// its default e-mail fields and its network message server are there to read).
void TestContactNotification(CMonitorAlertingPage& page);

// The Alert Engine list's "Test ...", once an entry is selected: runs the entry text (the "File" column,
// at most 259 characters) of the given kind (0 batch ... 4 HTTP) once against a test alert.
void TestAlertEngineEntry(CMonitorAlertingPage& page, const std::string& entryText, int kind);

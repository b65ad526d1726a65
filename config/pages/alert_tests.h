// The alert tests started from the Alerting page's two "Test ..." buttons: a test notification (e-mail or
// network message) to the selected contact in the "Test Alert Notification" dialog, and a test run of the
// selected Alert Engine entry in the "Test Alert Engine File or Script" dialog. Both run once, on the
// dialog's first timer tick, inside the utility: a test alert message file is written into the monitor's
// home directory (CV `Home`), the message or file is built from it as the service would, and every step
// shows as a line of the dialog's list box. Both dialogs' "View Log ..." (also Escape) opens the log file
// (CV `LogFile`, "KVNPX.LOG" when missing) in Notepad; it is enabled only for the local machine.
//
// Log modules: "kvPXAlertNotificationCFG" (test e-mail), "kvPXNetSendCFG" (network message),
// "kvPXAlertEngineCFG" (Alert Engine test run).
#pragma once

#include <memory>
#include <string>

class CMonitorAlertingPage;
namespace framework {
class Dialog;
class ListBox;
}  // namespace framework

inline constexpr const char* kTestNotificationCaption = "Test Alert Notification";
inline constexpr const char* kTestAlertEngineCaption = "Test Alert Engine File or Script";
inline constexpr int kTestNotificationTemplateId = 195;
inline constexpr int kTestAlertEngineTemplateId = 196;
// The progress list of both dialogs, their timer and its period.
inline constexpr int kTestProgressList = 1028;
inline constexpr int kTestTimer = 1;
inline constexpr unsigned kTestTimerMs = 500;

// The contact list's "Test ...": the whole test of the contact selected on the page (the page's list,
// its default e-mail fields and its network message server are there to read).
void TestContactNotification(CMonitorAlertingPage& page);

// The Alert Engine list's "Test ...", once an entry is selected: runs the entry text (the "File" column,
// at most 259 characters) of the given kind (0 batch ... 4 HTTP) once against a test alert.
void TestAlertEngineEntry(CMonitorAlertingPage& page, const std::string& entryText, int kind);

// One test notification: kind 1 e-mail (through server:port from sender), 0 network message (through
// server, empty for the local machine); the configured server's name (empty: local) names the server in
// the built-in network text. Progress lines go to list (may be NULL). 0 when the test file cannot be
// written or a text cannot be prepared, else 1 (the send's outcome is shown by the lines only).
int TestNotification(int kind, const std::string& server, const std::string& sender,
                     const std::string& address, int port, const std::string& configuredServer,
                     framework::ListBox* list);

// One Alert Engine test run of the entry (kind 0 to 4) with progress lines in list; serverName is the
// configured server (empty: the local machine). The run's result, or 0 when the test file cannot be
// written.
int TestAlertEngine(int kind, const std::string& entryText, framework::ListBox* list,
                    const std::string& serverName);

// One of the two dialogs, not yet run (the Alert Engine dialog, or the notification dialog with "View
// Log ..." disabled for a remote server): for looking at them.
std::unique_ptr<framework::Dialog> MakeAlertTestDialog(bool alertEngine, bool remote);

// Forgets the custom texts kept since their first use (tests that change them within one process).
void ForgetKeptTestTextsForTesting();

// Automatic responses to a failed check: restart Windows (with a guard against restarting again for the
// same check), start a stopped service, or run a command or a VBScript whose text may hold alert
// placeholders. A monitor calls RunSpecifiedActions before it raises its own alert; the result tells it
// whether to raise that alert, to test the check again at once, or to do nothing more.
//
// They live beside the alert recording because a response raises alerts and fills placeholders; the
// service core below them knows nothing of alerts.
#pragma once

#include <cstdint>
#include <memory>

#include "common/settings_schema.h"

typedef uint32_t DWORD;

// ActionToTake codes handled here (printer checks add their own from 5 up and pass the others on).
constexpr int kActionAlertOnly = 0;
constexpr int kActionLogOnly = 1;
constexpr int kActionReboot = 2;  // the monitor turns it into the reboot flag when it loads the check
constexpr int kActionRunCommand = 3;
constexpr int kActionRunVBScript = 4;
constexpr int kActionRestartService = 5;

// Results of RunSpecifiedActions.
constexpr int kResponseNone = 1;        // nothing to run: the caller raises its alert
constexpr int kResponseCarriedOut = 2;  // a response ran: the caller tests the check again at once
constexpr int kResponseFinished = 3;    // the response raised its own alert, Windows is restarting, or
                                        // the service is stopping: nothing more to do

// A command may run this long (seconds) when ActionTimeout is missing or below 1.
constexpr DWORD kDefaultActionTimeout = schema::alerting::ActionTimeout.defaultNumber;
// How long the service waits after announcing a restart of Windows before it restarts.
constexpr uint64_t kRebootDelayMs = 30000;
// Room of the notice of a service restart; a command's notice has the command's length plus this.
constexpr size_t kResponseNoticeSize = 200;

// The description of a response that was carried out, allocated here and owned by the caller.
using ResponseNotice = std::unique_ptr<char[]>;

// Carries out the check's automatic response (see the results above). The three detail texts may be
// null. With result 2, *notice holds the description (null when no memory was left for it); otherwise it
// is left empty.
int RunSpecifiedActions(int ErrorType, DWORD AlertLevel, int ActionToTake, const char* title,
                        const char* failureText, int rebootFlag, const char* command, const char* info1,
                        const char* info2, const char* info3, ResponseNotice* notice);

// The reboot guard: LastRebootedFor names the check whose failure last restarted Windows. Titles are
// compared without regard to letter case; a missing value reads as empty.
// Empties LastRebootedFor when it names this check (monitors call it whenever a check passes).
void ClearLastRebootedFor(const char* title);
// 1 when LastRebootedFor names this check.
int IsRepeatReboot(const char* title);
void SetLastRebootedFor(const char* title);

// Restarts the local Windows: the process token, the shutdown privilege, then a forced reboot. 1 when
// the restart was made; 0 (logged, last error set) when a step failed.
int RestartWindows();

// Starts the named local service; 1 when the start was accepted, 0 with the last error set otherwise.
int RestartServiceFromName(const char* serviceName);

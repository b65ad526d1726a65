// The one place where the standard cycle meets the alerting library: responses through
// RunSpecifiedActions, alerts through NotifyError, the reboot guard through ClearLastRebootedFor.
#include <vector>

#include "service/alerting/alert_notify.h"
#include "service/alerting/automatic_actions.h"
#include "service/monitors/standard_cycle.h"

const CycleOperations& ServiceCycleOperations() {
    static const CycleOperations operations{
        [](const ResponseRequest& request, std::string* notice) {
            ResponseNotice text;
            int result = RunSpecifiedActions(request.errorType, request.alertLevel, int(request.actionToTake),
                                             request.checkTitle, request.failureText, request.rebootOnFailure,
                                             request.command, request.details[0], request.details[1],
                                             request.details[2], &text);
            if (result == kResponseCarriedOut && text) *notice = text.get();
            return result;
        },
        [](const AlertRequest& alert) {
            // NotifyError cleans the message in place: hand it a copy.
            std::vector<char> message(alert.message.begin(), alert.message.end());
            message.push_back('\0');
            return NotifyError(alert.errorType, alert.alertLevel, int(alert.actionToTake),
                               alert.title.c_str(), alert.appName.c_str(), message.data(), alert.details[0],
                               alert.details[1], alert.details[2], alert.autoResponse);
        },
        [](const char* checkTitle) { ClearLastRebootedFor(checkTitle); },
    };
    return operations;
}

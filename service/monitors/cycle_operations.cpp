// The one place where the standard cycle meets the alerting library: responses through
// RunSpecifiedActions, alerts through NotifyError.
#include <string>
#include <vector>

#include "service/alerting/alert_notify.h"
#include "service/alerting/automatic_actions.h"
#include "service/monitors/standard_cycle.h"

const CycleOperations& ServiceCycleOperations() {
    static const CycleOperations operations{
        [](const ResponseRequest& r, std::string* notice) {
            ResponseNotice made;
            int result = RunSpecifiedActions(r.errorType, r.alertLevel, int(r.actionToTake), r.checkTitle,
                                             r.failureText, r.rebootOnFailure, r.command, r.details[0],
                                             r.details[1], r.details[2], &made);
            if (notice && made) *notice = made.get();
            return result;
        },
        [](const AlertRequest& a) {
            // NotifyError cleans the message in place, so it gets a copy of its own.
            std::vector<char> text(a.message.begin(), a.message.end());
            text.push_back('\0');
            return NotifyError(a.errorType, a.alertLevel, int(a.actionToTake), a.title.c_str(),
                               a.appName.c_str(), text.data(), a.details[0], a.details[1], a.details[2],
                               a.autoResponse);
        },
        [](const char* title) { ClearLastRebootedFor(title); },
    };
    return operations;
}

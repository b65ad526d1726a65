#include <cstring>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "service/monitors/monitor_contract.h"

void ReadCheckSettings(const char* keyPath, CheckSettings* settings, int* rebootOnFailure) {
    *settings = CheckSettings{};
    DWORD value = 0;
    if (kvPXREG_ReadDword(keyPath, "Enabled", &value, nullptr) == 0) settings->Enabled = int(value);
    kvPXREG_ReadDword(keyPath, "AlertLevel", &settings->AlertLevel, nullptr);
    kvPXREG_ReadDword(keyPath, "ActionToTake", &settings->ActionToTake, nullptr);
    kvPXREG_ReadString(keyPath, "Command", settings->Command, sizeof settings->Command, nullptr);
    settings->Command[kCheckCommandLimit] = '\0';
    kvPXREG_ReadDword(keyPath, "CountBeforeAction", &settings->CountBeforeAction, nullptr);
    kvPXREG_ReadDword(keyPath, "NonNotificationPeriod", &settings->NonNotificationPeriod, nullptr);
    if (rebootOnFailure) *rebootOnFailure = settings->ActionToTake == 2 ? 1 : 0;
}

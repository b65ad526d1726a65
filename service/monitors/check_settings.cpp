/*
 * Reads one check's settings from the key at keyPath through kvPXREG into a CheckSettings, and
 * reports whether a failure should reboot the host. The static_asserts tie the Command buffer and
 * the interval bounds to the settings schema, so a schema change that breaks them stops the build.
 */
#include <cstring>
#include <string>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "service/core/check_helpers.h"
#include "service/monitors/monitor_contract.h"

// The Command buffer of a check holds the longest command the schema allows.
static_assert(kCheckCommandLimit == schema::check::Command.max);
// The interval bound of the check helpers ends where the schema's does.
static_assert(MaxIntervalSetting(60) == schema::check::kMaxIntervalMinutes);
static_assert(MaxIntervalSetting(1) == schema::check::kMaxIntervalSeconds);

void ReadCheckSettings(const char* keyPath, CheckSettings* settings, int* rebootOnFailure) {
    *settings = CheckSettings{};
    // Enabled is read into a separate DWORD and stored as an int only when the read returns 0.
    DWORD value = 0;
    if (kvPXREG_ReadDword(keyPath, schema::check::Enabled, &value, nullptr) == 0)
        settings->Enabled = int(value);
    kvPXREG_ReadDword(keyPath, schema::check::AlertLevel, &settings->AlertLevel, nullptr);
    kvPXREG_ReadDword(keyPath, schema::check::ActionToTake, &settings->ActionToTake, nullptr);
    kvPXREG_ReadString(keyPath, schema::check::Command, settings->Command, sizeof settings->Command, nullptr);
    // Forcing a terminator at kCheckCommandLimit keeps Command a valid text even when the stored
    // string fills the whole buffer.
    settings->Command[kCheckCommandLimit] = '\0';
    kvPXREG_ReadDword(keyPath, schema::check::CountBeforeAction, &settings->CountBeforeAction, nullptr);
    kvPXREG_ReadDword(keyPath, schema::check::NonNotificationPeriod, &settings->NonNotificationPeriod,
                      nullptr);
    // The pointer is optional. ActionToTake 2 gives 1 and any other action gives 0.
    if (rebootOnFailure) *rebootOnFailure = settings->ActionToTake == 2 ? 1 : 0;
}

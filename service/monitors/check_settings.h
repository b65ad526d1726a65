// Reading the settings of the monitors' checks through the settings schema.
#pragma once

#include <cstdint>

#include "common/settings_schema.h"

typedef uint32_t DWORD;

// value, a number read for setting, brought into the setting's range. Outside it, it logs as a warning of
// the caller's module and function "Warning: The value of <name> (<value>) is out of range. The maximum
// of <maximum> is used" (or the minimum) and answers that bound.
DWORD ClampSetting(const char* module, const char* function, const schema::Value& setting, DWORD value);

// The check that the pages with a monitoring interval share before they store it.
#pragma once

#include <cstdint>

#include "common/settings_schema.h"
#include "config/framework/dialog.h"

typedef uint32_t DWORD;

// 1 when the field holds a whole number within the range of setting (the interval's schema value; unit
// is "minutes" or "seconds" for the message). Otherwise a message names the range, the field is selected
// and the answer is 0.
int ValidateIntervalField(framework::Dialog* page, int control, const schema::Value& setting,
                          const char* unit);

// The same for an interval of 0 to the longest the schema allows (31 days, in units of unitSeconds: 60
// for minutes, 1 for seconds).
int ValidateIntervalField(framework::Dialog* page, int control, DWORD unitSeconds);

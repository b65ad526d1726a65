// The check that the pages with a monitoring interval share before they store it.
#pragma once

#include <cstdint>

#include "config/framework/dialog.h"

typedef uint32_t DWORD;

// 1 when the field holds a whole number from 0 to the largest interval the service keeps (31 days, in
// units of unitSeconds: 60 for minutes, 1 for seconds). Otherwise a message names the range, the field
// is selected and the answer is 0.
int ValidateIntervalField(framework::Dialog* page, int control, DWORD unitSeconds);

#include "config/pages/interval_field.h"

#include <string>

#include "config/dialogs/kvpx_utl.h"
#include "service/core/check_helpers.h"

int ValidateIntervalField(framework::Dialog* page, int control, DWORD unitSeconds) {
    bool ok = false;
    const int value = page->GetDlgItemInt(control, &ok, true);
    const DWORD maximum = MaxIntervalSetting(unitSeconds);
    if (ok && value >= 0 && DWORD(value) <= maximum) return 1;
    page->MessageBox("The monitoring interval must be a number from 0 to " + std::to_string(maximum) +
                         (unitSeconds == 60 ? " minutes" : " seconds") + " ...",
                     kCfgApplicationTitle, framework::kMbOk | framework::kMbIconWarning);
    SelectDlgItemText(page, control);
    return 0;
}

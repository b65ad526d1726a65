/*
 * Checks a dialog's interval field before a page stores it. Both overloads work out a range and
 * hand it to ValidateRange, which either accepts the number with 1 or shows a warning naming the
 * range, selects the field and answers 0. The `value >= 0` test keeps a negative entry from
 * turning into a huge DWORD.
 */
#include "config/pages/interval_field.h"

#include <string>

#include "config/dialogs/kvpx_utl.h"

namespace {

int ValidateRange(framework::Dialog* page, int control, DWORD minimum, DWORD maximum, const char* unit) {
    bool ok = false;
    const int value = page->GetDlgItemInt(control, &ok, true);
    if (ok && value >= 0 && DWORD(value) >= minimum && DWORD(value) <= maximum) return 1;
    page->MessageBox("The monitoring interval must be a number from " + std::to_string(minimum) + " to " +
                         std::to_string(maximum) + " " + unit + " ...",
                     kCfgApplicationTitle, framework::kMbOk | framework::kMbIconWarning);
    SelectDlgItemText(page, control);
    return 0;
}

}  // namespace

int ValidateIntervalField(framework::Dialog* page, int control, const schema::Value& setting,
                          const char* unit) {
    return ValidateRange(page, control, setting.min, setting.max, unit);
}

int ValidateIntervalField(framework::Dialog* page, int control, DWORD unitSeconds) {
    // The longest interval counted in the caller's units, so a unit of 60 gives the maximum in
    // minutes. A unit of 0 counts as 1, so the division never divides by zero.
    const DWORD maximum =
        DWORD(uint64_t(schema::check::kMaxIntervalSeconds) / (unitSeconds ? unitSeconds : 1));
    return ValidateRange(page, control, 0, maximum, unitSeconds == 60 ? "minutes" : "seconds");
}

// kvPXUTL: the small routines that the utility's pages and dialogs share. Dialog handles are the
// framework's dialogs; the checks behind them (which need no window) are in common/field_checks.h.
//
// Messages to the user are written with kvPXLog_Write, showUser 1, module "kvPXUTL", level 1; the
// logging library shows them through the hook installed by InstallMessageBoxHook, which puts every
// shown message into a framework message box titled with the application's name.
#pragma once

#include <cstdint>
#include <string>

#include "common/field_checks.h"

namespace framework {
class Dialog;
class ComboBox;
class ListBox;
}  // namespace framework

typedef uint32_t DWORD;

// The caption of the utility's own message boxes (its application title).
inline constexpr const char* kCfgApplicationTitle = "Kolvane Pyxon Monitor Configuration Utility";
// The length of the utility's path and name buffers, NUL included (the platform's MAX_PATH).
inline constexpr size_t kCfgPathBufferSize = 260;

// Routes the logging library's shown messages into framework message boxes (warning icon for errors and
// warnings, information otherwise), owned by the window that has the focus.
void InstallMessageBoxHook();

// ---- edit-control checks ----

// Focuses the control and selects all its text (the dialog is brought to the front).
void SelectDlgItemText(framework::Dialog* dialog, int control);
// Limits the control to size - 1 characters (1 when size is below 3); focus 1 also focuses it.
void LimitDlgItemText(int focus, framework::Dialog* dialog, int control, int size);
// 0, with the field selected and "You must enter a valid <field name>" shown, when the text is empty
// or blanks only; else 1.
int kvPXUTL_ValidateEntry(framework::Dialog* dialog, int control, const char* fieldName);
// The character check of ValidateCharsText (field_checks.h) on the control's text; a refusal selects
// the field and shows the message; 0 then, else 1.
int kvUTL_ValidateChars(framework::Dialog* dialog, int control, const char* fieldName, int character,
                        int required);

// ---- choice lists ----

void FillActionCombo(framework::ComboBox* combo);
void FillServiceActionCombo(framework::ComboBox* combo);
void FillPrinterActionCombo(framework::ComboBox* combo);
void FillPrinterAndDocumentActionCombo(framework::ComboBox* combo);
void FillAlertLevelCombo(framework::ComboBox* combo);
void FillAlertLevelList(framework::ListBox* list);

// ---- utilities ----

// Starts the command line (working directory NULL: the utility's own); wait 1 waits until it ends.
// 1 when started, 0 when it could not be started.
int LaunchProgram(const char* commandLine, const char* workingDirectory, int hidden, int wait);

// Free kilobytes of the drive ("C", "C:" and "C:\..." all mean "C:\"), at most INT_MAX; -1 when the
// drive cannot be queried.
int GetFreeDiskSpaceKB(const char* drive);

// Opens the help file "<Home>\Help\Kolvane Pyxon File And Print Monitor.htm" at the anchor (e.g.
// "#DiskSpace") with the host's HTML viewer (xdg-open, found in PATH). 1 when started; 0 when Home is
// not set or no viewer or file is there, with a message when report is 1. The first argument is unused.
int kvPXUTL_LaunchHelpFile(void* unused, const char* anchor, int report);

// The utility's own names of the help file.
inline constexpr const char* kHelpFileName = "Kolvane Pyxon File And Print Monitor.htm";

namespace kvPXUTL {
// The utility's logging set-up from the registry of the machine it runs on: LogLevel (default 3), then
// LogFile (default "KVNPX.LOG"); a file that cannot be used is logged and the previous one kept.
void FetchAndSetLogging();
}  // namespace kvPXUTL

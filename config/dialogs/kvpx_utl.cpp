/*
 * Implements the utility's shared helpers. Messages for the user are written with kvPXLog_Write
 * and come back through the hook set by InstallMessageBoxHook as framework message boxes. The
 * entry checks run the window-free text checks; on a refusal they select the field and report the
 * message. The fill routines copy fixed choice lists into controls. The help launcher reads Home
 * from the registry, checks that the help file and the HTML viewer exist, and starts the viewer
 * through LaunchProgram with the file given as a percent-encoded URL.
 */
#include "config/dialogs/kvpx_utl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "common/logging_setup.h"
#include "common/names.h"
#include "common/settings_schema.h"
#include "config/framework/dialog.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

constexpr const char* kModule = "kvPXUTL";
constexpr const char* kHomeNotSet =
    "The Home directory for the Pyxon Monitor is not set in the local Registry";
constexpr const char* kNoAssociation =
    "Unable to launch the HTML file because no file association is available for the browser or the "
    "required file is missing ...";
constexpr const char* kNoAssociationCaption = "Kolvane";
// The host's program that opens HTML files (the registered association of ".htm").
constexpr const char* kHtmlViewer = "xdg-open";

void ShowLoggedMessage(int level, const char* /*module*/, const char* /*function*/, const char* message) {
    // Levels numbered at or below the warning level get the warning icon; all others get the
    // information icon.
    unsigned icon = level <= KVPXLOG_WARNING ? framework::kMbIconWarning : framework::kMbIconInformation;
    framework::ShowMessageBox(message ? message : "", "", framework::kMbOk | icon);
}

void Fill(framework::ComboBox* combo, std::span<const char* const> items) {
    // A null control is ignored, so callers may pass a control lookup result without checking it.
    if (!combo) return;
    for (const char* item : items) combo->AddString(item);
}

// The program of this name in PATH, or "" when there is none.
std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // When PATH is unset, a default list of directories is searched instead.
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The loop runs once past the last colon so the final directory is also checked. Empty
    // entries, as from "::" or a trailing colon, are skipped. For example, "/a::/b" checks /a and
    // then /b.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            // Only an executable file counts, and the first match in PATH order wins.
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return "";
}

// A native path as a file URL: everything but unreserved characters and "/" percent-encoded, so the
// path cannot end the quoted argument it is placed in.
std::string FileUrl(const std::string& native) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : native) {
        // Every other byte becomes % followed by its two hex digits. For example, a space becomes
        // %20 and a double quote becomes %22.
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

void ShowUser(const char* function, const std::string& message) {
    // Written at error level with showUser 1, so the message is both logged and shown through the
    // hook.
    kvPXLog_Write(KVPXLOG_ERROR, 1, 0, kModule, function, "s", message.c_str());
}

}  // namespace

void InstallMessageBoxHook() {
    kvPXLog_SetMessageBoxHook(&ShowLoggedMessage);
}

void SelectDlgItemText(framework::Dialog* dialog, int control) {
    // Focus moves to the control first; only edit controls then get their whole text selected, and
    // other kinds are just focused.
    if (!dialog || !dialog->GetDlgItem(control)) return;
    dialog->GotoDlgCtrl(control);
    if (auto* edit = dynamic_cast<framework::Edit*>(dialog->GetDlgItem(control))) edit->SetSel(0, -1);
}

void LimitDlgItemText(int focus, framework::Dialog* dialog, int control, int size) {
    if (!dialog) return;
    if (auto* edit = dynamic_cast<framework::Edit*>(dialog->GetDlgItem(control)))
        edit->SetLimitText(TextLimitForSize(size));
    if (focus == 1 && dialog->GetDlgItem(control)) dialog->GotoDlgCtrl(control);
}

int kvPXUTL_ValidateEntry(framework::Dialog* dialog, int control, const char* fieldName) {
    if (!dialog) return 0;
    std::string message;
    // A null field name is checked as an empty one. On success nothing is focused or shown.
    if (ValidateEntryText(dialog->GetDlgItemText(control), fieldName ? fieldName : "", message)) return 1;
    // The field is selected before the message, so the user is left on the refused entry when the
    // box closes.
    SelectDlgItemText(dialog, control);
    ShowUser("kvPXUTL_ValidateEntry", message);
    return 0;
}

int kvUTL_ValidateChars(framework::Dialog* dialog, int control, const char* fieldName, int character,
                        int required) {
    if (!dialog) return 0;
    std::string message;
    if (ValidateCharsText(dialog->GetDlgItemText(control), fieldName ? fieldName : "", character, required,
                          message))
        return 1;
    SelectDlgItemText(dialog, control);
    ShowUser("kvUTL_ValidateChars", message);
    return 0;
}

void FillActionCombo(framework::ComboBox* combo) {
    Fill(combo, ActionChoices());
}
void FillServiceActionCombo(framework::ComboBox* combo) {
    Fill(combo, ServiceActionChoices());
}
void FillPrinterActionCombo(framework::ComboBox* combo) {
    Fill(combo, PrinterActionChoices());
}
void FillPrinterAndDocumentActionCombo(framework::ComboBox* combo) {
    Fill(combo, PrinterAndDocumentActionChoices());
}
void FillAlertLevelCombo(framework::ComboBox* combo) {
    Fill(combo, AlertLevelChoices());
}
void FillAlertLevelList(framework::ListBox* list) {
    if (!list) return;
    for (const char* item : AlertLevelChoices()) list->AddString(item);
}

int LaunchProgram(const char* commandLine, const char* workingDirectory, int hidden, int wait) {
    if (!commandLine) return 0;
    // Only hidden == 1 hides the started program's window; any other value shows it.
    auto process = platform::StartProcess(commandLine, workingDirectory ? workingDirectory : "", hidden == 1);
    if (!process) {
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, "LaunchProgram", "ss", "Unable to start ", commandLine);
        return 0;
    }
    // Only wait == 1 blocks, with no time limit, until the process ends.
    if (wait == 1) process->Wait(platform::kInfinite);
    return 1;
}

int GetFreeDiskSpaceKB(const char* drive) {
    std::string root = drive ? drive : "";
    if (root.empty()) return -1;
    // Short input is padded so that indexes 1 and 2 exist, and those are then overwritten. Both
    // "C" and "C:" become "C:\".
    if (root.size() < 3) root.resize(3);
    root[1] = ':';
    root[2] = '\\';
    // The figure that the monitor checks too.
    uint64_t freeBytes = 0;
    if (!platform::GetVolumeSpace(root, nullptr, &freeBytes)) return -1;
    // Whole kilobytes, rounded down. Anything above INT_MAX is capped so the int result cannot
    // overflow; for example, 3 TiB free gives INT_MAX.
    unsigned long long kb = freeBytes / 1024;
    return kb > (unsigned long long)INT_MAX ? INT_MAX : int(kb);
}

int kvPXUTL_LaunchHelpFile(void* /*unused*/, const char* anchor, int report) {
    char home[kCfgPathBufferSize] = "";
    // Any nonzero registry result is treated as Home not being set.
    if (kvPXREG_ReadString(kCurrentVersionKey, schema::cv::Home, home, sizeof home, nullptr) != 0) {
        if (report == 1) ShowUser("kvPXUTL_LaunchHelpFile", kHomeNotSet);
        return 0;
    }
    char helpFile[kCfgPathBufferSize];
    // snprintf is bounded by the buffer, so a longer result is cut to kCfgPathBufferSize - 1
    // characters.
    std::snprintf(helpFile, sizeof helpFile, "%s\\Help\\%s", home, kHelpFileName);
    std::string native;
    struct stat st {};
    std::string viewer = FindInPath(kHtmlViewer);
    // The help path is built in the utility's backslash form, so it is converted to a native path
    // before stat checks that it exists.
    bool present = platform::ToNativePath(helpFile, native) && stat(native.c_str(), &st) == 0;
    if (!present || viewer.empty()) {
        if (report == 1)
            framework::ShowMessageBox(kNoAssociation, kNoAssociationCaption,
                                      framework::kMbOk | framework::kMbIconWarning);
        return 0;
    }
    std::string commandLine = "\"" + viewer + "\" \"" + FileUrl(native);
    // The anchor follows the path inside the quotes; a quote in it would end the argument.
    for (const char* a = anchor ? anchor : ""; *a; ++a)
        if (*a != '"') commandLine += *a;
    commandLine += "\"";
    // The viewer is started without waiting and not hidden. A start failure is reported with the
    // same message as a missing viewer or file.
    if (!LaunchProgram(commandLine.c_str(), nullptr, 0, 0)) {
        if (report == 1)
            framework::ShowMessageBox(kNoAssociation, kNoAssociationCaption,
                                      framework::kMbOk | framework::kMbIconWarning);
        return 0;
    }
    return 1;
}

namespace kvPXUTL {

void FetchAndSetLogging() {
    ApplyLoggingSettings(kModule);
}

}  // namespace kvPXUTL

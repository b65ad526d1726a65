/*
 * Builds and runs the dialog that edits one file or directory check: its control template, its
 * help and prompt texts, and the trigger lists for the two modes. The constructor binds clicks,
 * list changes and edits to handlers, and OnInitDialog fills the fixed lists, limits text lengths
 * and builds the trigger list for the current mode. Choosing a mode refills the trigger list
 * through FillTriggerList, which calls OnSelchangeTrigger to enable the criteria of the chosen
 * type and record it in m_CheckType. The mode and type fields are therefore kept by these
 * handlers, not by DoDataExchange. OnOK validates the entries first, then saves the remaining
 * fields through UpdateData and closes with IDOK.
 */
#include "config/pages/add_file_dialog.h"

#include <algorithm>

#include "config/dialogs/kvpx_utl.h"

using namespace framework;
using namespace addfiledlg;

namespace {

// Buffer sizes (NUL included) given to LimitDlgItemText.
constexpr int kTextBufferSize = kFileCheckTextLimit + 1;
constexpr int kNumberBufferSize = kFileCheckNumberDigits + 1;

constexpr const char* kHeading =
    "This window lets you define the directory or file that you want to monitor ...";
constexpr const char* kExample = "(e.g. C:\\Logs, C:\\Logs\\*.log, \\\\PC\\Share)";
constexpr const char* kShareWarning =
    "If a mapped drive or UNC path is specified (e.g. for a share), the user running the Pyxon Monitor "
    "Service may need to be changed to a domain user. Otherwise, the Monitor may not be able to access them "
    "correctly.";

constexpr const char* kPathHelpText =
    "This field allows you to specify what you want to monitor. You can enter ...\n\n"
    "* The name of a directory (or top level directory) you wish to monitor - e.g. C:\\Directory\n"
    "* The name of a file you wish to monitor - e.g. C:\\Directory\\File.log\n"
    "* The name of a file mask you wish to monitor - e.g. C:\\Directory\\*.log, C:\\Directory\\*\n"
    "* The name of a remote directory (share) you wish to monitor - e.g. \\\\PCName\\ShareName\n\n"
    "When monitoring remote shares, always specify the fully qualified share name as shown above. Do not "
    "include mapped drives as these may not be available to the monitor when it is started. To scan "
    "directories below the path entered (for both file & directory monitoring), select the 'Addtionally "
    "scan dub-directories' option below. Always include the full path in this field.\n\n"
    "Click 'Help' for additional information from Books On-line.";
constexpr const char* kExcludeHelpText =
    "This field allows you to specify a comma-seperated list of filenames, extensions or partial names. If "
    "a matched filename equals or contains any of these strings, it will be ignored by the Pyxon Monitor."
    "\n\nA wildcard (*) can be used at the start, end or within a filename as follows ... \n\n"
    "* To exclude files ending in '.bat', enter '*.bat'.\n"
    "* To exclude files beginning with 'L', enter 'L*'.\n"
    "* To exclude files containing the string 'IGNORE', enter 'IGNORE' (i.e. no wildcard).\n"
    "* To exclude files starting with 'L' and ending in '.bat', enter 'L*.bat'.\n\n"
    "Here are some other examples ...\n\n"
    "* To exclude all text files from a scan, enter '*.txt'.\n"
    "* To exclude all files containing the string 2004 (e.g. 01012004.log), enter '2004'.\n"
    "* To exclude all text files begining with 'L', or files containing 2004, enter 'L*.txt,2004'.\n\n"
    "Click 'Help' for additional information from Books On-line.";
constexpr const char* kExcludeDirsHelpText =
    "This field allows you to specify a comma-seperated list of names or partial names. If a matched "
    "directory equals or contains any of these strings, the whole directory will be ignored by the Pyxon "
    "Monitor.\n\nWildcard (*) characters are not required and should not be used. The directory is ignored "
    "if the string appears anywhere in the path .\n\n"
    "Click 'Help' for additional information from Books On-line.";
constexpr const char* kNoExtensionQuestion =
    "The entered filename contains no file extension (e.g. *.log) or wildcard character (e.g. *). If this "
    "file/path represents a directory instead, please select 'Monitor this directory' on the main window "
    "before continuing.\n\n Do you wish to continue saving this information ...?";
constexpr const char* kTimePeriodZero = "Time Period must be greater than 0";
constexpr const char* kNoFilesZero = "No Files must be greater than 0";

// Entry order matters: ExchangeIndex stores the selected position, so m_SizeCompare, m_SizeUnit
// and the other index fields mean whatever entry sits at that position, and reordering an array
// changes the meaning of stored indexes.
constexpr const char* kCompares[] = {"equal to", "not equal to", "less than", "greater than"};
constexpr const char* kSizeUnits[] = {"Bytes", "KBytes", "MBytes", "GBytes"};
constexpr const char* kUpdateUnits[] = {"minutes", "hours", "days", "weeks"};
// The created-within list stops at days (3 entries), while the update list also offers weeks (4
// entries).
constexpr const char* kCreatedUnits[] = {"minutes", "hours", "days"};

// These arrays set the order of the trigger list in each mode. Types 1, 2, 5 and 12 appear in
// both; 3, 4, 6, 7, 8 and 11 only for a file or mask; 9 and 10 only for a directory. Both start
// with type 1, which FillTriggerList relies on when it falls back to entry 0.
constexpr DWORD kFileTriggers[] = {1, 2, 12, 11, 3, 4, 5, 6, 8, 7};
constexpr DWORD kDirectoryTriggers[] = {1, 12, 2, 5, 9, 10};

// Controls with IDC_STATIC are labels that no handler or exchange touches; every other id comes
// from addfiledlg and ties the control to a binding in the constructor or to DoDataExchange.
// kDigitsOnly marks the five number edits.
DialogTemplate AddFileTemplate() {
    return {kAddFileDlgTemplateId,
            kAddFileDlgCaption,
            0,
            0,
            {{Kind::Static, IDC_STATIC, kHeading, {10, 8, 500, 16}},
             {Kind::Static, IDC_STATIC, "Refer to this check as ...", {10, 34, 160, 16}},
             {Kind::Edit, kName, "", {175, 32, 335, 22}},
             {Kind::GroupBox,
              IDC_STATIC,
              "What files/directories would you like to Monitor ?",
              {10, 62, 500, 196}},
             {Kind::Radio, kFileMode, "Monitor this file/mask or ", {20, 82, 180, 20}, kGroup},
             {Kind::Radio, kDirMode, "this directory ...", {200, 82, 130, 20}},
             {Kind::Static, IDC_STATIC, kExample, {40, 104, 460, 16}},
             {Kind::Edit, kPath, "", {20, 124, 404, 22}},
             {Kind::Button, kBrowse, "...", {430, 123, 32, 24}},
             {Kind::Button, kPathHelp, "?", {468, 123, 32, 24}},
             {Kind::CheckBox, kSubDirs, "Scan sub-directories below the above path", {20, 152, 320, 20}},
             {Kind::Static,
              IDC_STATIC,
              "You can refine your scan by setting these options ...",
              {20, 176, 400, 16}},
             {Kind::Static, IDC_STATIC, "Exclude files with these masks : ", {20, 200, 200, 16}},
             {Kind::Edit, kExclude, "", {222, 198, 240, 22}},
             {Kind::Button, kExcludeHelp, "?", {468, 197, 32, 24}},
             {Kind::Static, IDC_STATIC, "Exclude dirs. with these masks : ", {20, 228, 200, 16}},
             {Kind::Edit, kExcludeDirs, "", {222, 226, 240, 22}},
             {Kind::Button, kExcludeDirsHelp, "?", {468, 225, 32, 24}},
             {Kind::Icon, IDC_STATIC, "", {14, 266, 32, 32}, 0, 0, kIconWarning},
             {Kind::Static, IDC_STATIC, kShareWarning, {52, 266, 458, 48}},
             {Kind::GroupBox, IDC_STATIC, "Scan Criteria", {10, 320, 500, 206}},
             {Kind::Static,
              IDC_STATIC,
              "Trigger an alert if (options shown dependent on file or directory monitoring selected) ...",
              {20, 340, 484, 16}},
             {Kind::DropDownList, kTrigger, "", {20, 360, 480, 24}},
             {Kind::Static, IDC_STATIC, "File or Directory size :", {20, 398, 170, 16}},
             {Kind::DropDownList, kSizeCompare, "", {195, 394, 120, 24}},
             {Kind::Edit, kSize, "", {320, 395, 80, 22}, kDigitsOnly},
             {Kind::DropDownList, kSizeUnit, "", {405, 394, 95, 24}},
             {Kind::Static, IDC_STATIC, "No. files in the directory :", {20, 426, 170, 16}},
             {Kind::DropDownList, kCountCompare, "", {195, 422, 120, 24}},
             {Kind::Edit, kCount, "", {320, 423, 80, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "Less than", {20, 454, 60, 16}},
             {Kind::Edit, kLessThan, "", {84, 451, 50, 22}, kDigitsOnly},
             {Kind::Static, IDC_STATIC, "file(s) created within the last : ", {140, 454, 176, 16}},
             {Kind::Edit, kCreatedTime, "", {320, 451, 80, 22}, kDigitsOnly},
             {Kind::DropDownList, kCreatedUnit, "", {405, 450, 95, 24}},
             {Kind::Static, IDC_STATIC, "File is updated/not updated within the last :", {20, 482, 296, 16}},
             {Kind::Edit, kUpdateTime, "", {320, 479, 80, 22}, kDigitsOnly},
             {Kind::DropDownList, kUpdateUnit, "", {405, 478, 95, 24}},
             {Kind::CheckBox,
              kIgnoreNoFiles,
              "Don't trigger an alert if no matching files found",
              {20, 502, 400, 20}},
             {Kind::Button, IDOK, "OK", {273, 536, 75, 23}, kDefaultButton},
             {Kind::Button, IDCANCEL, "Cancel", {354, 536, 75, 23}},
             {Kind::Button, IDHELP, "Help", {435, 536, 75, 23}}}};
}

// Clears the list before adding, so filling an already filled combo does not duplicate its
// entries.
void Fill(ComboBox& combo, std::span<const char* const> items) {
    combo.ResetContent();
    for (const char* item : items) combo.AddString(item);
}

// Does nothing once an earlier exchange step has failed. When saving, a combo with no selection
// (-1) is stored as index 0; when loading, the stored index becomes the selection.
void ExchangeIndex(DataExchange& dx, Dialog& dialog, int id, int& index) {
    if (dx.failed()) return;
    ComboBox& combo = dialog.GetCombo(id);
    if (dx.saving())
        index = std::max(0, combo.GetCurSel());
    else
        combo.SetCurSel(index);
}

}  // namespace

// Types the dialog does not offer map to "", which is also what a list entry would show for one.
const char* TriggerText(DWORD checkType) {
    switch (checkType) {
        case 1:
            return "The file or directory size ...";
        case 2:
            return "The no. files in the directory ...";
        case 3:
            return "The file is updated within the last ...";
        case 4:
            return "The file is not updated within the last ...";
        case 5:
            return "The directory or file does not exist";
        case 6:
            return "The entered file (or matching mask) is added to the directory";
        case 7:
            return "The entered file (or matching mask) is updated within the directory";
        case 8:
            return "The entered file (or matching mask) is deleted from the directory";
        case 9:
            return "The directory does not exist, or a subdirectory is added or removed";
        case 10:
            return "The directory does not exist, or a subdirectory is removed";
        case 11:
            return "Less than X file(s) created within the last ...";
        case 12:
            return "Individual file size(s) ...";
        default:
            return "";
    }
}

std::span<const DWORD> FileModeTriggers() {
    return kFileTriggers;
}
std::span<const DWORD> DirectoryModeTriggers() {
    return kDirectoryTriggers;
}

// The trigger list gets its own handler; every other list and every edit only marks the dialog
// changed.
CAddFileDlg::CAddFileDlg() : Dialog(AddFileTemplate()) {
    BindClicked(kFileMode, [this] { OnFileMode(); });
    BindClicked(kDirMode, [this] { OnDirMode(); });
    BindClicked(kBrowse, [this] { OnBrowse(); });
    BindClicked(kPathHelp, [this] { ShowInfo(kPathHelpText); });
    BindClicked(kExcludeHelp, [this] { ShowInfo(kExcludeHelpText); });
    BindClicked(kExcludeDirsHelp, [this] { ShowInfo(kExcludeDirsHelpText); });
    BindClicked(IDHELP, [this] { OnHelp(); });
    BindClicked(kIgnoreNoFiles, [this] { SetChanged(); });
    BindSelChange(kTrigger, [this] { OnSelchangeTrigger(); });
    for (int id : {kSizeCompare, kSizeUnit, kCountCompare, kCreatedUnit, kUpdateUnit})
        BindSelChange(id, [this] { SetChanged(); });
    for (int id : {kName, kPath, kExclude, kExcludeDirs, kSize, kCount, kLessThan, kCreatedTime, kUpdateTime})
        BindChange(id, [this] { SetChanged(); });
    // "Scan sub-directories below the above path" is not bound: that option alone is not a change.
}

// The combos are filled before the base initialisation, so the entries already exist when
// ExchangeIndex's SetCurSel selects a stored index on loading.
bool CAddFileDlg::OnInitDialog() {
    Fill(GetCombo(kSizeCompare), kCompares);
    Fill(GetCombo(kCountCompare), kCompares);
    Fill(GetCombo(kSizeUnit), kSizeUnits);
    Fill(GetCombo(kUpdateUnit), kUpdateUnits);
    Fill(GetCombo(kCreatedUnit), kCreatedUnits);
    Dialog::OnInitDialog();
    // Name, path and both exclusion edits get kFileCheckTextLimit plus one for the NUL; size and
    // count get 8 digits plus NUL, so 9.
    for (int id : {kName, kPath, kExclude, kExcludeDirs}) LimitDlgItemText(0, this, id, kTextBufferSize);
    for (int id : {kSize, kCount}) LimitDlgItemText(0, this, id, kNumberBufferSize);
    CheckRadioButton(kFileMode, kDirMode, m_IsDirectory ? kDirMode : kFileMode);
    // FillTriggerList ends in OnSelchangeTrigger, which marks the dialog changed, so m_Changed is
    // cleared only after it; otherwise a freshly opened, untouched dialog would report a change.
    FillTriggerList(m_IsDirectory);
    m_Changed = false;
    return true;
}

// The trigger list and the two mode radios are not exchanged here; m_CheckType and m_IsDirectory
// are set by FillTriggerList and OnSelchangeTrigger as the user picks them.
void CAddFileDlg::DoDataExchange(DataExchange& dx) {
    dx.Text(kName, m_Name);
    dx.Text(kPath, m_File);
    dx.Check(kSubDirs, m_IncludeSubDirectories);
    dx.Text(kExclude, m_Exclude);
    dx.Text(kExcludeDirs, m_ExcludeDirs);
    ExchangeIndex(dx, *this, kSizeCompare, m_SizeCompare);
    dx.Int(kSize, m_Size);
    ExchangeIndex(dx, *this, kSizeUnit, m_SizeUnit);
    ExchangeIndex(dx, *this, kCountCompare, m_CountCompare);
    dx.Int(kCount, m_Count);
    dx.Int(kLessThan, m_LessThan);
    dx.Int(kCreatedTime, m_CreatedTime);
    ExchangeIndex(dx, *this, kCreatedUnit, m_CreatedUnit);
    dx.Int(kUpdateTime, m_UpdateTime);
    ExchangeIndex(dx, *this, kUpdateUnit, m_UpdateUnit);
    dx.Check(kIgnoreNoFiles, m_IgnoreNoFileErrors);
}

// Each entry carries its check type as item data, so the selection is read back by type, not by
// position.
void CAddFileDlg::FillTriggerList(bool directory) {
    ComboBox& list = GetCombo(kTrigger);
    list.ResetContent();
    std::span<const DWORD> types = directory ? DirectoryModeTriggers() : FileModeTriggers();
    int chosen = -1;
    for (DWORD type : types) {
        int index = list.AddString(TriggerText(type));
        list.SetItemData(index, intptr_t(type));
        if (type == m_CheckType) chosen = index;
    }
    // A type the mode does not offer (also one no dialog offers) becomes the size check.
    if (chosen < 0) {
        m_CheckType = 1;
        chosen = 0;
    }
    // Selecting programmatically does not run the selection handler here, so OnSelchangeTrigger is
    // called explicitly below to update the criteria.
    list.SetCurSel(chosen);
    m_IsDirectory = directory;
    CheckRadioButton(kFileMode, kDirMode, directory ? kDirMode : kFileMode);
    OnSelchangeTrigger();
}

void CAddFileDlg::OnSelchangeTrigger() {
    ComboBox& list = GetCombo(kTrigger);
    int selected = list.GetCurSel();
    // With nothing selected the dialog behaves as the size check, type 1.
    DWORD type = selected < 0 ? 1 : DWORD(list.GetItemData(selected));
    const bool size = type == 1 || type == 12;
    const bool count = type == 2;
    const bool update = type == 3 || type == 4;
    const bool created = type == 11;
    // Enables or disables one group of criteria; a disabled group also has its edits reset, so
    // stale values of a type no longer chosen are not saved.
    auto group = [this](bool on, std::initializer_list<int> ids,
                        std::initializer_list<std::pair<int, const char*>> resets) {
        for (int id : ids) EnableItem(id, on);
        if (!on)
            for (const auto& [id, text] : resets) SetDlgItemText(id, text);
    };
    // Example: choosing type 2 enables the count group and disables the others, setting size,
    // created time and update time to "0" and "Less than" to "1". Types 1 and 12 share the size
    // group; 3 and 4 share the update group.
    group(size, {kSizeCompare, kSize, kSizeUnit}, {{kSize, "0"}});
    group(count, {kCountCompare, kCount}, {{kCount, "0"}});
    group(created, {kLessThan, kCreatedTime, kCreatedUnit}, {{kLessThan, "1"}, {kCreatedTime, "0"}});
    group(update, {kUpdateTime, kUpdateUnit}, {{kUpdateTime, "0"}});
    // The no-files option applies only to type 4; for every other type it is unchecked as well as
    // disabled, so m_IgnoreNoFileErrors saves false.
    if (type == 4) {
        EnableItem(kIgnoreNoFiles, true);
    } else {
        CheckDlgButton(kIgnoreNoFiles, 0);
        EnableItem(kIgnoreNoFiles, false);
    }
    m_CheckType = type;
    // Runs on every call, including calls from FillTriggerList during initialisation.
    SetChanged();
}

void CAddFileDlg::OnFileMode() {
    FillTriggerList(false);
}

void CAddFileDlg::OnDirMode() {
    FillTriggerList(true);
}

// The mode decides the picker: a folder dialog for a directory, an open-file dialog with one
// all-files filter otherwise.
void CAddFileDlg::OnBrowse() {
    std::optional<std::string> chosen;
    if (m_IsDirectory) {
        FolderDialogRequest request;
        request.title = "Select a Directory";
        request.owner = this;
        chosen = ShowFolderDialog(request);
    } else {
        FileDialogRequest request;
        request.open = true;
        request.title = "Select a file";
        request.filter = "All Files (*.*)|*.*||";
        request.hideReadOnly = true;
        request.owner = this;
        chosen = ShowFileDialog(request);
    }
    // A cancelled picker leaves the path unchanged. The chosen path is cut to kFileCheckTextLimit
    // characters, the most the path edit accepts.
    if (chosen) SetDlgItemText(kPath, chosen->substr(0, size_t(kFileCheckTextLimit)));
}

void CAddFileDlg::ShowInfo(const char* text) {
    MessageBox(text, kMonitorFileCaption, kMbOk | kMbIconInformation);
}

void CAddFileDlg::OnHelp() {
    kvPXUTL_LaunchHelpFile(nullptr, "#AddorEditMonitoredFileDir", 1);
}

// Each failed check returns without closing, so the dialog stays open for correction; the checks
// read control text directly because the fields are saved only at the end.
void CAddFileDlg::OnOK() {
    if (!kvPXUTL_ValidateEntry(this, kName, "Name")) return;
    if (!m_IsDirectory) {
        if (!kvUTL_ValidateChars(this, kPath, "File/Mask", '"', 1)) return;
        const std::string path = GetDlgItemText(kPath);
        // A file path with neither '.' nor '*' may be a directory entered in file mode. Example:
        // "C:\Logs" asks, "C:\Logs\*.log" does not. Answering No selects the path for editing and
        // keeps the dialog open.
        if (path.find_first_of(".*") == std::string::npos &&
            MessageBox(kNoExtensionQuestion, kMonitorFileCaption, kMbYesNo | kMbIconQuestion) != IDYES) {
            SelectDlgItemText(this, kPath);
            return;
        }
    } else if (!kvUTL_ValidateChars(this, kPath, "Directory", '"', 1)) {
        return;
    }
    // Returns true, after warning and selecting the field, when the field's signed integer value
    // is 0.
    auto refuseZero = [this](int id, const char* text) {
        if (GetDlgItemInt(id, nullptr, true) != 0) return false;
        MessageBox(text, kCfgApplicationTitle, kMbOk | kMbIconWarning);
        SelectDlgItemText(this, id);
        return true;
    };
    // The short-circuit shows one warning at a time: created time is checked before the file
    // count.
    if (m_CheckType == 11 &&
        (refuseZero(kCreatedTime, kTimePeriodZero) || refuseZero(kLessThan, kNoFilesZero)))
        return;
    if ((m_CheckType == 3 || m_CheckType == 4) && refuseZero(kUpdateTime, kTimePeriodZero)) return;
    // The dialog closes only when saving every field succeeds; a failed exchange leaves it open.
    if (UpdateData(true)) EndDialog(IDOK);
}

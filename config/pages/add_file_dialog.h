// "Add/Edit File or Directory Monitoring": what one file check watches (a file, a mask or a directory,
// with exclusions) and what triggers its alert (the check type and its scan criteria). Run modally by
// the Files and Directories page for Add and Edit; the page fills the public fields before DoModal and
// copies them back after IDOK.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/settings_schema.h"
#include "config/framework/dialog.h"

typedef uint32_t DWORD;

namespace addfiledlg {
constexpr int kName = 1001;
constexpr int kFileMode = 1002;  // "Monitor this file/mask or "
constexpr int kDirMode = 1003;   // "this directory ..."
constexpr int kPath = 1004;
constexpr int kBrowse = 1005;
constexpr int kPathHelp = 1006;
constexpr int kSubDirs = 1007;
constexpr int kExclude = 1008;
constexpr int kExcludeHelp = 1009;
constexpr int kExcludeDirs = 1010;
constexpr int kExcludeDirsHelp = 1011;
constexpr int kTrigger = 1012;
constexpr int kSizeCompare = 1013;
constexpr int kSize = 1014;
constexpr int kSizeUnit = 1015;
constexpr int kCountCompare = 1016;
constexpr int kCount = 1017;
constexpr int kLessThan = 1018;
constexpr int kCreatedTime = 1019;
constexpr int kCreatedUnit = 1020;
constexpr int kUpdateTime = 1021;
constexpr int kUpdateUnit = 1022;
constexpr int kIgnoreNoFiles = 1023;
}  // namespace addfiledlg

inline constexpr int kAddFileDlgTemplateId = 175;
inline constexpr const char* kAddFileDlgCaption = "Add/Edit File or Directory Monitoring";
// The caption of the dialog's own question and help boxes.
inline constexpr const char* kMonitorFileCaption = "Monitor a File or Directory";

// Name, path and the two exclusion texts hold at most 259 characters; size and number of files 8 digits.
inline constexpr int kFileCheckTextLimit = int(schema::files::File.max);
static_assert(schema::files::Name.max == schema::files::File.max);
inline constexpr int kFileCheckNumberDigits = 8;

// The trigger text of a check type in the dialog's list ("" for a type the dialog does not offer).
const char* TriggerText(DWORD checkType);
// The check types the dialog offers, in its order, for a file or mask and for a directory.
std::span<const DWORD> FileModeTriggers();
std::span<const DWORD> DirectoryModeTriggers();

class CAddFileDlg : public framework::Dialog {
  public:
    CAddFileDlg();
    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(framework::DataExchange& dx) override;

    // The dialog fields (a new dialog: texts empty, numbers and list indexes 0, "Less than" 1, file mode,
    // CheckType 1).
    std::string m_Name;
    std::string m_File;
    bool m_IncludeSubDirectories = false;
    std::string m_Exclude;
    std::string m_ExcludeDirs;
    int m_SizeCompare = 0;  // CompareType of types 1 and 12
    int m_Size = 0;
    int m_SizeUnit = 0;      // "Bytes" ... "GBytes"
    int m_CountCompare = 0;  // CompareType of type 2
    int m_Count = 0;
    int m_LessThan = 1;  // RequiredFileCount of type 11
    int m_CreatedTime = 0;
    int m_CreatedUnit = 0;  // "minutes", "hours", "days"
    int m_UpdateTime = 0;   // types 3 and 4
    int m_UpdateUnit = 0;   // "minutes" ... "weeks"
    bool m_IgnoreNoFileErrors = false;
    bool m_IsDirectory = false;
    DWORD m_CheckType = 1;
    // Set by every edit, list change and click on the no-files option after the dialog was filled.
    bool m_Changed = false;

  private:
    // Fills the trigger list for the mode, choosing the entry of the current type (or the first).
    void FillTriggerList(bool directory);
    // Enables the criteria of the chosen type, resets the others, stores the type.
    void OnSelchangeTrigger();
    void OnFileMode();
    void OnDirMode();
    void OnBrowse();
    void OnHelp();
    void SetChanged() { m_Changed = true; }
    void ShowInfo(const char* text);
};

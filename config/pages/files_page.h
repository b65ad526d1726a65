// The Files and Directories page (tab 2): the file and directory checks of the file monitor, each with
// its response, alert level and schedule, and FileInterval. What is watched and what triggers an alert is
// edited in CAddFileDlg (add_file_dialog.h). It writes what the file monitor reads:
//
//   CV                   FileInterval (minutes between checks that run at the default interval)
//   CV\Files\File<n>     Enabled, IsDirectory, ActionToTake, AlertLevel, NonNotificationPeriod, Name,
//                        Command, File, Exclude, ExcludeDirs, ThresholdType, CompareType, CheckType,
//                        Threshold, IncludeSubDirectories, IgnoreNoFileErrors, RequiredFileCount,
//                        ScanType, ScanTime, SaveNames (the subtree is rewritten from 1 in list order)
//
// A page is made by MakeFilesPage (the sheet's slot 2).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/app/monitor_page.h"
#include "config/app/monitor_sheet.h"

class CAddFileDlg;

namespace filespage {
constexpr int kList = 1013;
constexpr int kAdd = 1040;
constexpr int kRemove = 1041;
constexpr int kEdit = 1042;
constexpr int kCopy = 1043;
constexpr int kRecheck = 1017;
constexpr int kInterval = 1000;
}  // namespace filespage

inline constexpr int kFilesPageTemplateId = 189;
// The name that Add and Copy propose is this text followed by the first free number.
inline constexpr const char* kFileCheckNamePrefix = "File_Check_";

// One file check as the page edits it (fields of CV\Files\File<n>).
struct FileCheckRecord {
    DWORD ActionToTake = 0;
    DWORD NonNotificationPeriod = 0;
    std::string Command;  // at most 255 characters
    bool Enabled = false;
    DWORD AlertLevel = 0;
    DWORD ThresholdType = 0;
    DWORD CompareType = 0;
    std::string File;  // the file, mask or directory; at most 259 characters
    std::string Exclude;
    std::string ExcludeDirs;
    std::string Name;  // shown in the list
    bool IsDirectory = false;
    DWORD CheckType = 0;
    DWORD Threshold = 0;
    DWORD RequiredFileCount = 0;
    bool IncludeSubDirectories = false;
    bool IgnoreNoFileErrors = false;
    DWORD ScanType = 0;
    std::string ScanTime;  // "HH:MM"
};

// The "Check" column text of a check type ("Unknown" for a type the page does not know).
std::string CheckTypeText(DWORD checkType, bool isDirectory);
// SaveNames as the page writes it: 0 for the types 1, 2 and 5, else 1.
bool SaveNamesOf(DWORD checkType);

class CMonitorFilesPage : public CMonitorPage {
  public:
    CMonitorFilesPage();
    bool OnInitDialog() override;
    bool OnKillActive() override;
    void OnAdd();
    void OnEdit();
    void OnCopy();
    void OnDelete();

    // The record a list item stands for.
    const FileCheckRecord& RecordOf(int item) const;
    // "File_Check_<n>" for the smallest n that no listed name begins with (letter case ignored).
    std::string ProposedName() const;

  protected:
    void SaveSettings() override;
    void ShowEntry(int item) override;
    void SaveEntry(int item) override;
    void SetEntryEnabled(int item, bool enabled) override;

  private:
    void EnableEntryControls(bool enable);
    void EnableListButtons(bool enable);
    void GetCustomCountersFromREG();
    void SetCustomSettingsInREG();
    // Appends a list item for the record (name, "Check" text, check box from Enabled) without it reading
    // as the user's tick; returns the item.
    int AppendItem(size_t record);
    // Selects and focuses the item (which shows it) and scrolls it into view.
    void SelectItem(int item);
    // Dialog fields from the record and back (the scan criteria of the record's type only).
    static void FillDialog(CAddFileDlg& dialog, const FileCheckRecord& record);
    static void TakeDialog(const CAddFileDlg& dialog, FileCheckRecord& record);

    // Every record made; a removed check's record stays here unseen and is never written.
    std::vector<FileCheckRecord> records_;
};

std::unique_ptr<CMonitorPage> MakeFilesPage(const SheetContext& context);

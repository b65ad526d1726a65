// The Disk Space page (tab 3): one disk space check per drive and the interval of the disk monitor. On
// the local computer the page lists the local removable, fixed and RAM drives and merges the stored
// settings into them; for a remote server it lists only the entries stored in that server's registry.
// It writes what the disk monitor reads:
//
//   CV                      DiskInterval (minutes; 0 switches the disk monitor off)
//   CV\Disk Space\Disk<n>   Drive, ActionToTake, AlertLevel, Enabled, Command, CountBeforeAction,
//                           ScanType, ScanTime, NonNotificationPeriod, FreeSpace (Mb), %Used (percent);
//                           the subtree is rewritten from 1 on every apply, one entry per listed drive
//
// A page is made by MakeDiskPage (the sheet's slot 3).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "common/settings_schema.h"
#include "config/app/monitor_page.h"
#include "config/app/monitor_sheet.h"
#include "interfaces/kvPXREG/kvPXREG.h"

namespace diskpage {
constexpr int kList = 1013;
constexpr int kThreshold = 1009;
constexpr int kMb = 1014;
constexpr int kPercent = 1015;
constexpr int kRecheck = 1017;
constexpr int kInterval = 1000;
}  // namespace diskpage

// The page holds this many drive records; the local scan lists no more and no more are written.
inline constexpr int kDiskRecordCount = schema::disk::kMaxDrives;
// A record's drive holds at most 7 characters ("C:"); a stored Drive is read with room for 9.
inline constexpr size_t kDiskRecordDriveLimit = 7;

// One drive of the list (record i is list item i; a free record has an empty drive).
struct DiskRecord {
    std::string drive;
    DWORD threshold = 0;   // free space required, Mb or percent
    bool percent = false;  // the threshold is a percentage of the total size
    DWORD ActionToTake = 0;
    std::string Command;
    DWORD NonNotificationPeriod = 0;
    DWORD CountBeforeAction = 0;  // stored form (shown plus one)
    bool Enabled = false;
    DWORD AlertLevel = 0;
    DWORD ScanType = 0;
    std::string ScanTime;  // "HH:MM"
};

class CMonitorDiskPage : public CMonitorPage {
  public:
    // remote: the page configures another server than this computer.
    explicit CMonitorDiskPage(bool remote);
    bool OnInitDialog() override;
    bool OnKillActive() override;
    bool IsRemote() const { return remote_; }
    const DiskRecord& Record(int index) const { return records_.at(size_t(index)); }

  protected:
    void SaveSettings() override;
    void ShowEntry(int item) override;
    void SaveEntry(int item) override;
    bool ValidateShownEntry() override;
    void SetEntryEnabled(int item, bool enabled) override;

  private:
    void ScanLocalDrives();
    void GetDiskDrivesFromREG();
    void GetDiskDrivesRemote();
    // Reads the settings of an open Disk<n> key into a record.
    void ReadEntry(HKEY key, DiskRecord& record);
    void SetDiskDrivesInREG();
    // The next free record, or -1 when all are used.
    int NextFreeRecord() const;

    bool remote_;
    std::array<DiskRecord, kDiskRecordCount> records_{};
};

std::unique_ptr<CMonitorPage> MakeDiskPage(const SheetContext& context);

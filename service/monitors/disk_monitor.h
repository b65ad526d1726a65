// The disk space monitor: free space of up to 26 local drives against a minimum in megabytes or in
// percent of the capacity, each on its own schedule, and the disk section of the status page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/settings_schema.h"
#include "service/monitors/monitor_contract.h"
#include "service/monitors/standard_cycle.h"

inline constexpr int kMaxDiskChecks = schema::disk::kMaxDrives;
inline constexpr size_t kDiskTitleSize = 256;
inline constexpr size_t kDiskDriveSize = schema::disk::Drive.max + 1;
inline constexpr DWORD kDefaultDiskInterval = schema::disk::DiskInterval.defaultNumber;

// One CV\Disk Space\Disk<n> entry and its run-time state. Only the monitor thread changes it.
struct DiskCheck {
    CheckSettings settings;
    CheckRuntime runtime;
    CheckSchedule schedule;
    char title[kDiskTitleSize] = {};  // Drive followed by " free space"
    char drive[kDiskDriveSize] = {};  // first character is the drive letter; made "X:\" when queried
    DWORD FreeSpace = 0;              // megabytes; when not 0 the check works in megabytes
    DWORD PercentUsed = 0;            // %Used: minimum free percent when FreeSpace is 0
    // A Drive value that is not a drive (empty, or longer than 19 characters): drive stays empty (its
    // space cannot be read, so the check fails), and the texts show this value, in double quotes.
    std::string badDrive;
};

// The drive as the texts of the check show it.
const char* ShownDrive(const DiskCheck& check);

extern DiskCheck g_DiskChecks[kMaxDiskChecks];
extern int g_DiskCount;
extern DWORD g_DiskInterval;

// The thread procedure (arg NULL) and the disk section writer (arg a ReportRequest*).
DWORD GenericMonitor(void* arg);

// Reads CV DiskInterval and the entries Disk1.. up to the first whose Enabled cannot be read; returns the
// number of loaded drives (Enabled not 0).
int LoadDiskChecks();

// 1 when the drive has less free space than required (or it cannot be determined: *available -1), 0 when
// it has enough. requiredPercent is used only when requiredMb is 0. drive is made "X:\" in place.
int VerifyDiskSpace(char* drive, DWORD requiredMb, DWORD requiredPercent, int64_t* availableMb,
                    int64_t* capacityMb);

// Free kilobytes of the drive (its second and third characters made ":" and "\" in place), with
// *capacityKb its total kilobytes; -1 when the drive cannot be queried.
int64_t QueryFreeSpaceKb(char* drive, int64_t* capacityKb);

// The volume query under QueryFreeSpaceKb: total and free bytes of the volume of a root such as "D:\".
// The default maps the letter through the drive map and asks statvfs of its target. Tests replace it by
// a table of fake volumes; the previous query is returned. An empty function restores the default.
using VolumeQuery = std::function<bool(const std::string& root, uint64_t* totalBytes, uint64_t* freeBytes)>;
VolumeQuery SetVolumeQuery(VolumeQuery query);
bool QueryVolumeOfDrive(const std::string& root, uint64_t* totalBytes, uint64_t* freeBytes);

// One cycle of the monitor at this tick count: every enabled drive whose run time has come.
void RunDiskCycle(DWORD tick, const CycleOperations& operations = ServiceCycleOperations());

// The disk section of the status page.
void WriteDiskSection(std::ostream& out);

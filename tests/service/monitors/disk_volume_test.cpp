// The disk monitor against a real file system: a small tmpfs in a private mount namespace of this test
// process, filled until the drive is low and emptied again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "service/core/activity.h"
#include "service/monitors/disk_monitor.h"
#include "service/monitors/scan_schedule.h"
#include "tests/service/alerting/alert_test_support.h"

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// A private mount namespace for this process (a user namespace too when not privileged). "" or the reason
// it was refused.
std::string EnterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        uid_t uid = ::getuid();
        gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare of a mount namespace refused: ") + std::strerror(errno);
        WriteProcFile("/proc/self/setgroups", "deny");
        if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "the user namespace's id maps could not be written";
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts could not be made private: ") + std::strerror(errno);
    return "";
}

bool FillFile(const std::string& path, size_t megabytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string block(1024 * 1024, 'x');
    bool ok = true;
    for (size_t i = 0; i < megabytes && ok; ++i)
        ok = ::write(fd, block.data(), block.size()) == ssize_t(block.size());
    ::close(fd);
    return ok;
}

class DiskVolumeTest : public alerttest::AlertStoreTest {};

TEST_F(DiskVolumeTest, FillingATmpfsRaisesDiskSpaceLowAndEmptyingItClears) {
    platform::ScopedFakeClock clock;
    std::string reason = EnterPrivateMountNamespace();
    if (!reason.empty()) GTEST_SKIP() << reason;
    std::string volume = root / "volume";
    ASSERT_EQ(::mkdir(volume.c_str(), 0755), 0);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);
    ASSERT_TRUE(platform::MapDrive("T:", volume));

    std::string key = std::string(kCurrentVersionKey) + "\\Disk Space\\Disk1";
    ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
    ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "Enabled", 1), 0);
    ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "FreeSpace", 4), 0);
    ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), "AlertLevel", 4), 0);
    ASSERT_EQ(kvPXREG_WriteString(key.c_str(), "Drive", "T"), 0);
    SetDword("DiskInterval", 5);
    ASSERT_EQ(LoadDiskChecks(), 1);
    DiskCheck& check = g_DiskChecks[0];
    ScanSchedule(&check.schedule, check.title, kActivityDiskSpaceMonitor, g_DiskInterval);

    auto cycle = [&] {
        RunDiskCycle(platform::TickCount());
        (*clock).Advance(5 * 60 * 1000);
    };
    cycle();  // 8 MB free
    EXPECT_TRUE(AlertNumbers().empty());

    std::string filler = volume + "/filler.bin";
    ASSERT_TRUE(FillFile(filler, 6));
    cycle();  // about 2 MB free
    ASSERT_EQ(AlertNumbers(), std::vector<int>{1});
    EXPECT_EQ(Key(AlertFile(1), "ErrorTitle"), "Disk Space Low");
    EXPECT_EQ(Key(AlertFile(1), "AppName"), "T free space");
    EXPECT_NE(Key(AlertFile(1), "Message").find("on the local drive T:\\. 4Mb is required but only "),
              std::string::npos);
    int64_t available = 0, capacity = 0;
    char drive[kDiskDriveSize] = "T";
    EXPECT_EQ(VerifyDiskSpace(drive, 4, 0, &available, &capacity), 1);
    EXPECT_EQ(capacity, 8);
    EXPECT_LE(available, 2);

    ASSERT_EQ(::unlink(filler.c_str()), 0);
    cycle();  // free again: no further alert
    EXPECT_EQ(AlertNumbers(), std::vector<int>{1});
    EXPECT_EQ(VerifyDiskSpace(drive, 4, 0, &available, &capacity), 0);
    EXPECT_EQ(available, 8);
    ::umount2(volume.c_str(), MNT_DETACH);
}

}  // namespace

namespace {

// The utility's Disk Space page shows the space that users may still write; a threshold set from that
// figure must be checked against the same figure, not against all free blocks (the superuser's reserve
// included), which once made such a threshold never alert.
TEST_F(DiskVolumeTest, TheMonitorChecksTheFreeSpaceThatTheUtilityShows) {
    ASSERT_TRUE(platform::MapDrive("V:", "/"));
    struct statvfs volume {};
    ASSERT_EQ(::statvfs("/", &volume), 0);
    const int64_t available = int64_t(volume.f_bavail) * int64_t(volume.f_frsize) / 1024;
    const int64_t allFree = int64_t(volume.f_bfree) * int64_t(volume.f_frsize) / 1024;
    // Others write to this volume meanwhile: a margin of 1% of its size.
    const int64_t margin = int64_t(volume.f_blocks) * int64_t(volume.f_frsize) / 1024 / 100;
    char drive[8] = "V";
    int64_t capacityKb = 0;
    const int64_t monitorKb = QueryFreeSpaceKb(drive, &capacityKb);
    EXPECT_NEAR(double(monitorKb), double(available), double(margin));
    uint64_t total = 0, free = 0;
    ASSERT_TRUE(platform::GetVolumeSpace("V:\\", &total, &free));
    EXPECT_NEAR(double(free / 1024), double(monitorKb), double(margin));
    EXPECT_EQ(int64_t(total / 1024), capacityKb);
    if (allFree - available <= 2 * margin) GTEST_SKIP() << "this volume keeps no reserve for the superuser";
    EXPECT_GT(double(allFree - monitorKb), double(margin));
}

}  // namespace

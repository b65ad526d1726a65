// Writes on a full disk: a small tmpfs of this test process only (a mount namespace of its own; the tests
// skip, saying why, where mounting is refused), filled to its last block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/disk_reserve.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/messenger.h"
#include "tests/support/testing.h"

namespace {

class FullDiskTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        disk = root / "disk";
        ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "no small file system could be mounted: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        platform::ForgetDiskReserveForTesting();
        if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
    }
    // Takes every block left.
    void Fill() {
        const int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(65536, 'f');
        for (size_t size = block.size(); size >= 512; size /= 8)
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        ::close(fd);
    }
    void Free() { ::unlink((disk + "/filler").c_str()); }
    static off_t SizeOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }

    std::string disk;
    bool mounted = false;
};

TEST_F(FullDiskTest, AnAppendThatFindsNoRoomLeavesNothingOfItself) {
    const std::string file = disk + "/lines.txt";
    ASSERT_TRUE(platform::AppendWholeNative(file, "first\r\n"));
    Fill();
    // Larger than what is left in the file's last block: only a part could be written.
    const std::string big(64 * 1024, 'x');
    EXPECT_FALSE(platform::AppendWholeNative(file, big + "\r\n"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDiskFull);
    EXPECT_EQ(kvpxtest::ReadFile(file), "first\r\n");
    Free();
    ASSERT_TRUE(platform::AppendWholeNative(file, "second\r\n"));
    EXPECT_EQ(kvpxtest::ReadFile(file), "first\r\nsecond\r\n");
}

TEST_F(FullDiskTest, TheReserveGivesItsRoomBackToTheWritesThatNeedItAndGrowsAgain) {
    const std::string reserve = disk + "/reserve.dat";
    ASSERT_TRUE(platform::KeepDiskReserve(reserve, 256 * 1024));
    EXPECT_EQ(SizeOf(reserve), 256 * 1024);
    Fill();
    const std::string file = disk + "/alert.txt";
    const std::string text(20000, 'a');
    // Without the reserve the write finds no room; with it, it is written whole.
    EXPECT_FALSE(platform::ReplaceNativeFileAtomically(file, text));
    EXPECT_TRUE(
        platform::WithDiskRoom(file, [&] { return platform::ReplaceNativeFileAtomically(file, text); }));
    EXPECT_EQ(kvpxtest::ReadFile(file), text);
    EXPECT_LT(SizeOf(reserve), 256 * 1024);
    EXPECT_FALSE(platform::DiskReserveWhole());
    // Not grown back while the disk is full; the writes get what is left of it, then fail.
    EXPECT_FALSE(platform::KeepDiskReserve(reserve, 256 * 1024));
    const std::string huge(600 * 1024, 'h');
    EXPECT_FALSE(platform::WithDiskRoom(
        disk + "/huge.txt", [&] { return platform::ReplaceNativeFileAtomically(disk + "/huge.txt", huge); }));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDiskFull);
    EXPECT_EQ(SizeOf(reserve), 0);
    Free();
    EXPECT_TRUE(platform::KeepDiskReserve(reserve, 256 * 1024));
    EXPECT_EQ(SizeOf(reserve), 256 * 1024);
    EXPECT_TRUE(platform::DiskReserveWhole());
}

TEST_F(FullDiskTest, AWriteThatMustLeaveSomeOfTheReserveStopsThereAndTheRoomCountsTheReserve) {
    const std::string reserve = disk + "/reserve.dat";
    ASSERT_TRUE(platform::KeepDiskReserve(reserve, 128 * 1024));
    Fill();
    const uint64_t room = platform::DiskRoomFor(disk + "/file");
    EXPECT_GE(room, 128u * 1024);
    EXPECT_LT(room, 128u * 1024 + 16 * 1024);
    // Writes that leave 64 KB of it get the rest, and no more.
    const std::string file = disk + "/alerts.txt";
    const std::string part(8 * 1024, 'p');
    int written = 0;
    while (written < 40 && platform::WithDiskRoom(
                               file, [&] { return platform::AppendWholeNative(file, part); }, 64 * 1024))
        ++written;
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDiskFull);
    EXPECT_GE(written, 7);
    EXPECT_LT(written, 12);
    EXPECT_EQ(SizeOf(reserve), 64 * 1024);
    // Giving back moves room from the reserve to the volume: the room stays what it was.
    const uint64_t before = platform::DiskRoomFor(file);
    EXPECT_TRUE(platform::GiveBackDiskReserve(file));
    EXPECT_EQ(SizeOf(reserve), 32 * 1024);
    EXPECT_EQ(platform::DiskRoomFor(file), before);
    Free();
}

TEST_F(FullDiskTest, AReserveOnAnotherVolumeGivesNothing) {
    ASSERT_TRUE(platform::KeepDiskReserve(root / "reserve.dat", 64 * 1024));
    EXPECT_FALSE(platform::GiveBackDiskReserve(disk + "/file"));
    EXPECT_TRUE(platform::GiveBackDiskReserve(root / "other"));
}

TEST_F(FullDiskTest, ANetworkMessageThatFindsNoRoomLeavesNoHalfLineInTheSpool) {
    // The spool of the host root lies on the small file system.
    const std::string spool = root / "messenger.spool";
    ASSERT_TRUE(kvpxtest::WriteFile(disk + "/spool", ""));
    ASSERT_TRUE(kvpxtest::WriteFile(spool, ""));
    ASSERT_EQ(::mount((disk + "/spool").c_str(), spool.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(platform::NetMessageBufferSend(nullptr, "OPS", nullptr, "before", 6), 0u);
    Fill();
    const std::string text(64 * 1024, 'm');
    EXPECT_EQ(platform::NetMessageBufferSend(nullptr, "OPS", nullptr, text.data(), text.size()),
              static_cast<uint32_t>(platform::kErrorDiskFull));
    Free();
    ASSERT_EQ(platform::NetMessageBufferSend(nullptr, "OPS", nullptr, "after", 5), 0u);
    std::vector<platform::SpooledMessage> messages;
    ASSERT_TRUE(platform::ReadMessageSpool(messages));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "before");
    EXPECT_EQ(messages[1].text, "after");
    ::umount2(spool.c_str(), MNT_DETACH);
}

}  // namespace

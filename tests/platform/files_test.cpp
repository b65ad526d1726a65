#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "platform/errors.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::ReadFile;
using kvpxtest::WriteFile;

// A host root with T: mapped to a per-test directory.
class FilesTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        dir = root / "t";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_TRUE(platform::MapDrive("T:", dir));
    }
    // The native path of the directory behind T:, used to create files and to check them directly.
    std::string dir;
};

// Returns the names in FindFiles' order. When FindFiles fails, for instance because nothing
// matches, the result is an empty vector, so a failure and an empty match compare the same.
std::vector<std::string> Names(const std::string& pattern) {
    std::vector<platform::FindData> found;
    std::vector<std::string> names;
    if (!platform::FindFiles(pattern, found)) return names;
    for (auto& f : found) names.push_back(f.name);
    return names;
}

uint32_t LastError() {
    return platform::GetLastError();
}

TEST(WildcardMatch, MatchesAsTheListingDoes) {
    // Matching ignores case. "*.*" and "abc.*" also match names with no dot. "*." matches names
    // with no dot and also "." and "..". An empty pattern matches nothing, and two stars in a row
    // act as one.
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.tmp", "a.TMP", true},
        {"*.tmp", "a.tmp.bak", false},
        {"ULV*_*.htm", "ulv12_3.HTM", true},
        {"ULV*_*.htm", "ULV12.htm", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"*.*", "README", true},
        {"*.*", "a.b", true},
        {"abc.*", "ABC", true},
        {"*.", "README", true},
        {"*.", "a.txt", false},
        {"*.", ".", true},
        {"*.", "..", true},
        {"*.", ".profile", false},  // matched by its long name only: no short names here
        {"*", "", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"", "a", false},
        {"**x", "x", true},
        {"report", "REPORT", true},
        {"*.log", "x.log.1", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(FilesTest, FindFilesMasksIgnoreCaseAndListDotEntries) {
    // ULV12.htm has no '_', so "ULV*_*.htm" must leave it out while still matching "ulv_x.htm".
    for (const char* f : {"a.TMP", "b.tmp", "c.txt", "README", "ULV1_2.htm", "ulv_x.htm", "ULV12.htm"})
        ASSERT_TRUE(WriteFile(dir + "/" + f, "x"));
    ASSERT_EQ(mkdir((dir + "/Sub").c_str(), 0755), 0);

    using V = std::vector<std::string>;
    // Listings are sorted ignoring case, so "README" and "Sub" come after "c.txt". A pattern
    // ending in "*" or "*." also lists "." and "..". The last case shows that FindFiles accepts a
    // native slash path too.
    struct Case {
        std::string pattern;
        V names;
    } cases[] = {
        {"T:\\*.tmp", {"a.TMP", "b.tmp"}},
        {"t:\\*.TMP", {"a.TMP", "b.tmp"}},
        {"T:\\ULV*_*.htm", {"ULV1_2.htm", "ulv_x.htm"}},
        {"T:\\?.tmp", {"a.TMP", "b.tmp"}},
        {"T:\\readme", {"README"}},
        {"T:\\SUB", {"Sub"}},
        {"T:\\*",
         {".", "..", "a.TMP", "b.tmp", "c.txt", "README", "Sub", "ULV12.htm", "ULV1_2.htm", "ulv_x.htm"}},
        {"T:\\*.*",
         {".", "..", "a.TMP", "b.tmp", "c.txt", "README", "Sub", "ULV12.htm", "ULV1_2.htm", "ulv_x.htm"}},
        {"T:\\*.", {".", "..", "README", "Sub"}},
        {"T:\\Sub\\*", {".", ".."}},
        {dir + "/*.txt", {"c.txt"}},
    };
    for (auto& c : cases) EXPECT_EQ(Names(c.pattern), c.names) << c.pattern;

    std::vector<platform::FindData> found;
    ASSERT_TRUE(platform::FindFiles("T:\\*", found));
    // Directories, including "." and "..", report exactly kFileAttributeDirectory. The plain files
    // written above report exactly kFileAttributeNormal, with no other bits set.
    for (auto& f : found) {
        bool isDir = f.name == "." || f.name == ".." || f.name == "Sub";
        EXPECT_EQ(f.attributes, isDir ? platform::kFileAttributeDirectory : platform::kFileAttributeNormal)
            << f.name;
    }
}

TEST_F(FilesTest, FindFilesFailures) {
    platform::FileFinder finder;
    platform::FindData fd;
    // A missing directory on the way gives kErrorPathNotFound, and so does an unmapped drive (Q:).
    // No matching entry, or an empty name after the final backslash, gives kErrorFileNotFound.
    EXPECT_FALSE(finder.First("T:\\missing\\*.tmp", fd));
    EXPECT_EQ(LastError(), platform::kErrorPathNotFound);
    EXPECT_FALSE(finder.First("T:\\*.none", fd));
    EXPECT_EQ(LastError(), platform::kErrorFileNotFound);
    EXPECT_FALSE(finder.First("T:\\", fd));
    EXPECT_EQ(LastError(), platform::kErrorFileNotFound);
    EXPECT_FALSE(finder.First("Q:\\*", fd));
    EXPECT_EQ(LastError(), platform::kErrorPathNotFound);
    // Next after a First that failed has no listing to continue, so it fails with
    // kErrorInvalidHandle.
    EXPECT_FALSE(finder.Next(fd));
    EXPECT_EQ(LastError(), platform::kErrorInvalidHandle);

    ASSERT_TRUE(WriteFile(dir + "/only.tmp", ""));
    ASSERT_TRUE(finder.First("T:\\*.tmp", fd));
    EXPECT_EQ(fd.name, "only.tmp");
    // After the only match, Next fails with kErrorNoMoreFiles, the normal end of a listing.
    EXPECT_FALSE(finder.Next(fd));
    EXPECT_EQ(LastError(), platform::kErrorNoMoreFiles);
    // A file used as a directory.
    EXPECT_FALSE(finder.First("T:\\only.tmp\\*", fd));
    EXPECT_EQ(LastError(), platform::kErrorPathNotFound);
}

TEST_F(FilesTest, AttributesTimesAndSizes) {
    std::string big = dir + "/big.dat";
    int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 5LL << 30), 0);  // sparse: 5 GiB without the disk space
    close(fd);
    // utimensat takes the access time first and the modification time second. The half second in
    // the second one checks sub-second precision: 1700000000 s plus 500000000 ns is 1700000000500
    // ms.
    timespec times[2] = {{1600000000, 0}, {1700000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, big.c_str(), times, 0), 0);
    ASSERT_TRUE(WriteFile(dir + "/.hidden", "h"));

    platform::FindData info;
    ASSERT_TRUE(platform::GetFileInfo("T:\\big.dat", info));
    // 5 << 30 is 5368709120 bytes, beyond 32 bits, so the reported size must carry the full 64-bit
    // value.
    EXPECT_EQ(info.size, 5ULL << 30);
    EXPECT_EQ(info.lastWriteTime, platform::FileTimeFromUnixMillis(1700000000500LL));
    EXPECT_EQ(info.lastAccessTime, platform::FileTimeFromUnixMillis(1600000000000LL));
    // Creation time: birth time or, where the file system keeps none, the last status change: either way
    // within the last minute, not the back-dated write time.
    int64_t created = platform::FileTimeToUnixMillis(info.creationTime);
    int64_t now = static_cast<int64_t>(time(nullptr)) * 1000;
    EXPECT_GT(created, now - 60000);
    EXPECT_LE(created, now + 1000);

    // A name starting with a dot reports kFileAttributeHidden alone.
    EXPECT_EQ(platform::GetFileAttributes("T:\\.hidden"), platform::kFileAttributeHidden);
    EXPECT_EQ(platform::GetFileAttributes("T:\\"), platform::kFileAttributeDirectory);
    EXPECT_TRUE(platform::DirectoryExists("T:\\"));
    EXPECT_FALSE(platform::DirectoryExists("T:\\big.dat"));
    EXPECT_TRUE(platform::FileExists("t:\\big.dat"));
    // Read-only is then reported alone, and SetFileAttributesNormal clears it back to
    // kFileAttributeNormal.
    ASSERT_TRUE(platform::SetFileAttributes("T:\\big.dat", platform::kFileAttributeReadonly));
    EXPECT_EQ(platform::GetFileAttributes("T:\\big.dat"), platform::kFileAttributeReadonly);
    ASSERT_TRUE(platform::SetFileAttributesNormal("T:\\big.dat"));
    EXPECT_EQ(platform::GetFileAttributes("T:\\big.dat"), platform::kFileAttributeNormal);

    // A missing final name gives kErrorFileNotFound, and a missing directory on the way gives
    // kErrorPathNotFound; the same split recurs in the calls below.
    EXPECT_EQ(platform::GetFileAttributes("T:\\missing"), platform::kInvalidFileAttributes);
    EXPECT_EQ(LastError(), platform::kErrorFileNotFound);
    EXPECT_EQ(platform::GetFileAttributes("T:\\missing\\x"), platform::kInvalidFileAttributes);
    EXPECT_EQ(LastError(), platform::kErrorPathNotFound);
    EXPECT_FALSE(platform::SetFileAttributesNormal("T:\\missing"));
    EXPECT_EQ(LastError(), platform::kErrorFileNotFound);
}

TEST(FileTimes, ConversionsAndLocalTime) {
    // Unix time 0 maps to this fixed FileTime value, and converting milliseconds there and back
    // returns them exactly.
    EXPECT_EQ(platform::FileTimeFromUnixMillis(0), 116444736000000000ULL);
    EXPECT_EQ(platform::FileTimeToUnixMillis(platform::FileTimeFromUnixMillis(1700000000123LL)),
              1700000000123LL);
    setenv("TZ", "UTC-2", 1);  // two hours east of UTC
    tzset();
    uint64_t utc = platform::FileTimeFromUnixMillis(1700000000000LL);
    // LocalFileTime adds the zone's offset in FileTime ticks of 100 ns: 2 h × 3600 s × 10000000
    // ticks = 72000000000 ticks.
    EXPECT_EQ(platform::LocalFileTime(utc), utc + 2ULL * 3600 * 10000000);
}

TEST_F(FilesTest, CreateRemoveAndDelete) {
    EXPECT_TRUE(platform::CreateDirectory("T:\\New"));
    EXPECT_TRUE(platform::CreateDirectory("T:\\New"));  // an existing directory counts as success
    // A trailing backslash is accepted, and the last directory is created under the existing New.
    EXPECT_TRUE(platform::CreateDirectory("T:\\New\\Deeper\\"));
    // Only the last component is created; here a is missing, so the call fails with
    // kErrorPathNotFound.
    EXPECT_FALSE(platform::CreateDirectory("T:\\a\\b"));  // one level only
    EXPECT_EQ(LastError(), platform::kErrorPathNotFound);
    ASSERT_TRUE(WriteFile(dir + "/file", "x"));
    // A file already has that name, so the call fails with kErrorAlreadyExists rather than
    // counting as success the way an existing directory does.
    EXPECT_FALSE(platform::CreateDirectory("T:\\file"));
    EXPECT_EQ(LastError(), platform::kErrorAlreadyExists);

    // Removing a directory that is not empty gives kErrorDirNotEmpty, removing a file gives
    // kErrorDirectory, and removing a missing name gives kErrorFileNotFound.
    EXPECT_FALSE(platform::RemoveDirectory("T:\\New"));
    EXPECT_EQ(LastError(), platform::kErrorDirNotEmpty);
    EXPECT_FALSE(platform::RemoveDirectory("T:\\file"));
    EXPECT_EQ(LastError(), platform::kErrorDirectory);
    EXPECT_FALSE(platform::RemoveDirectory("T:\\none"));
    EXPECT_EQ(LastError(), platform::kErrorFileNotFound);
    EXPECT_TRUE(platform::RemoveDirectory("T:\\New\\Deeper"));

    // DeleteFile refuses a directory with kErrorAccessDenied.
    EXPECT_FALSE(platform::DeleteFile("T:\\New"));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    EXPECT_FALSE(platform::DeleteFile("T:\\none"));
    EXPECT_EQ(LastError(), platform::kErrorFileNotFound);
    EXPECT_FALSE(platform::DeleteFile("T:\\none\\x"));
    EXPECT_EQ(LastError(), platform::kErrorPathNotFound);
    // A read-only file is kept until its attributes are set to normal, as the system's clean-up expects.
    ASSERT_TRUE(platform::SetFileAttributes("T:\\file", platform::kFileAttributeReadonly));
    EXPECT_FALSE(platform::DeleteFile("T:\\file"));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    ASSERT_TRUE(platform::SetFileAttributesNormal("T:\\file"));
    EXPECT_TRUE(platform::DeleteFile("T:\\file"));
    EXPECT_FALSE(platform::FileExists("T:\\file"));
}

TEST_F(FilesTest, CopyMoveAndReplace) {
    ASSERT_TRUE(WriteFile(dir + "/src", "source"));
    // The source gets mode 0640 and set times so the overwrite below can show that CopyFile
    // carries the mode and modification time to the destination.
    chmod((dir + "/src").c_str(), 0640);
    timespec times[2] = {{1600000000, 0}, {1650000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/src").c_str(), times, 0), 0);
    ASSERT_TRUE(WriteFile(dir + "/dst", "old"));

    // With true, an existing destination is refused with kErrorFileExists and left untouched; with
    // false, it is overwritten.
    EXPECT_FALSE(platform::CopyFile("T:\\src", "T:\\dst", true));
    EXPECT_EQ(LastError(), platform::kErrorFileExists);
    EXPECT_EQ(ReadFile(dir + "/dst"), "old");
    ASSERT_TRUE(platform::CopyFile("T:\\src", "T:\\dst", false));
    EXPECT_EQ(ReadFile(dir + "/dst"), "source");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1650000000);
    ASSERT_TRUE(platform::CopyFile("T:\\src", "T:\\fresh", true));
    EXPECT_EQ(ReadFile(dir + "/fresh"), "source");
    EXPECT_FALSE(platform::CopyFile("T:\\none", "T:\\x", false));
    EXPECT_EQ(LastError(), platform::kErrorFileNotFound);
    EXPECT_FALSE(platform::CopyFile("T:\\src", "T:\\nodir\\x", false));
    EXPECT_EQ(LastError(), platform::kErrorPathNotFound);
    // A read-only destination blocks both an overwriting copy and ReplaceFileAtomically, each with
    // kErrorAccessDenied.
    ASSERT_TRUE(platform::SetFileAttributes("T:\\dst", platform::kFileAttributeReadonly));
    EXPECT_FALSE(platform::CopyFile("T:\\src", "T:\\dst", false));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    EXPECT_FALSE(platform::ReplaceFileAtomically("T:\\dst", "new"));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    ASSERT_TRUE(platform::SetFileAttributesNormal("T:\\dst"));

    // MoveFile without the third argument does not replace. It fails with kErrorAlreadyExists, not
    // the kErrorFileExists that CopyFile gives.
    EXPECT_FALSE(platform::MoveFile("T:\\src", "T:\\dst"));
    EXPECT_EQ(LastError(), platform::kErrorAlreadyExists);
    ASSERT_TRUE(platform::MoveFile("T:\\src", "T:\\dst", true));
    EXPECT_FALSE(platform::FileExists("T:\\src"));
    ASSERT_TRUE(platform::MoveFile("T:\\dst", "T:\\Renamed.txt"));
    EXPECT_EQ(ReadFile(dir + "/Renamed.txt"), "source");
    EXPECT_FALSE(platform::MoveFile("T:\\none", "T:\\x"));
    EXPECT_EQ(LastError(), platform::kErrorFileNotFound);
    ASSERT_TRUE(platform::CreateDirectory("T:\\d1"));
    // MoveFile renames directories as well as files.
    ASSERT_TRUE(platform::MoveFile("T:\\d1", "T:\\d2"));
    EXPECT_TRUE(platform::DirectoryExists("T:\\d2"));

    // Replacing keeps the permission bits and leaves no temporary file behind.
    ASSERT_TRUE(platform::ReplaceFileAtomically("T:\\Renamed.txt", "replaced"));
    EXPECT_EQ(ReadFile(dir + "/Renamed.txt"), "replaced");
    ASSERT_EQ(stat((dir + "/Renamed.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A file that did not exist is created with mode 0644, while the existing file above kept its
    // 0640.
    ASSERT_TRUE(platform::ReplaceFileAtomically("T:\\new.txt", "n"));
    ASSERT_EQ(stat((dir + "/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(Names("T:\\*"), (std::vector<std::string>{".", "..", "d2", "fresh", "new.txt", "Renamed.txt"}));
    EXPECT_FALSE(platform::ReplaceFileAtomically("T:\\nodir\\x", "n"));
    EXPECT_EQ(LastError(), platform::kErrorPathNotFound);
    // A directory cannot be replaced by file content: kErrorAccessDenied.
    EXPECT_FALSE(platform::ReplaceFileAtomically("T:\\d2", "n"));
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
}

TEST_F(FilesTest, OpenNativeTranslatesAndRefusesWhatThePlatformRefuses) {
    // OpenNative returns a stdio FILE*, which UniqueFile owns and closes.
    platform::UniqueFile out(platform::OpenNative("T:\\log.txt", "w"));
    ASSERT_TRUE(out);
    // The descriptor carries FD_CLOEXEC, so programs started through exec do not inherit it.
    int flags = fcntl(fileno(out.get()), F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    fputs("line\n", out.get());
    // Resetting closes the stream and flushes it before the content is read back natively.
    out.reset();
    EXPECT_EQ(ReadFile(dir + "/log.txt"), "line\n");

    platform::UniqueFile in(platform::OpenNative("T:\\LOG.TXT", "r"));
    EXPECT_TRUE(in);  // found whatever the case of its name
    in.reset();
    EXPECT_EQ(platform::OpenNative("T:\\LOG.TXT.old", "r"), nullptr);
    EXPECT_EQ(LastError(), platform::kErrorFileNotFound);
    EXPECT_EQ(platform::OpenNative("T:\\nodir\\x", "r"), nullptr);
    EXPECT_EQ(LastError(), platform::kErrorPathNotFound);
    // Opening a directory gives kErrorAccessDenied, and an empty mode string gives
    // kErrorInvalidParameter.
    EXPECT_EQ(platform::OpenNative("T:\\", "r"), nullptr);
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    EXPECT_EQ(platform::OpenNative("T:\\log.txt", ""), nullptr);
    EXPECT_EQ(LastError(), platform::kErrorInvalidParameter);
    // A read-only file refuses append mode but still opens for reading.
    ASSERT_TRUE(platform::SetFileAttributes("T:\\log.txt", platform::kFileAttributeReadonly));
    EXPECT_EQ(platform::OpenNative("T:\\log.txt", "a"), nullptr);
    EXPECT_EQ(LastError(), platform::kErrorAccessDenied);
    in.reset(platform::OpenNative("T:\\log.txt", "r"));
    EXPECT_TRUE(in);
}

// A user without rights on the directory gets "access denied" from every file and INI call (run in a child
// process that drops to an unprivileged user; skipped when the tests do not run as root).
TEST_F(FilesTest, RefusedPermissionIsAccessDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    std::string closed = root / "closed";  // the root itself is 0700, owned by root
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(closed + "/f.txt", "secret"));
    // Only the forked child drops its privileges, so the parent test process keeps running as
    // root.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit code 100 reports that switching the group or user failed, not any file call.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        int failures = 0;
        // Sets the call's bit when it succeeded, or when it failed with an error other than
        // kErrorAccessDenied.
        auto denied = [&](bool ok, int bit) {
            if (ok || platform::GetLastError() != platform::kErrorAccessDenied) failures |= 1 << bit;
        };
        std::string c = closed;
        std::string content;
        denied(platform::ReadWholeFile(c + "/f.txt", content), 0);
        denied(platform::CreateDirectory(c + "/new"), 1);
        denied(platform::ReplaceFileAtomically(c + "/g.txt", "x"), 2);
        std::vector<platform::FindData> found;
        denied(platform::FindFiles(c + "/*", found), 3);
        // The destination lies outside the closed directory, so the refused read of the source is
        // what must fail.
        denied(platform::CopyFile(c + "/f.txt", "/tmp/kvpx-never-copied", false), 4);
        denied(platform::GetFileAttributes(c + "/f.txt") != platform::kInvalidFileAttributes, 5);
        // IniWriteString reports success as 1, so comparing with 1 turns it into the same success
        // flag as the other calls.
        denied(platform::IniWriteString("S", "k", "v", c + "/f.ini") == 1, 6);
        std::vector<std::string> keys;
        denied(platform::IniKeys("S", c + "/f.txt", keys), 7);
        denied(platform::OpenNative(c + "/f.txt", "r") != nullptr, 8);
        // _exit ends the child at once with the bit mask as its status, without returning into the
        // rest of the test.
        _exit(failures);
    }
    int status = 0;
    // The parent needs a normal exit with status 0, meaning every call reported access denied.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit mask of the calls that did not report access denied";
}

// A whole file is what its reads give to its end: files of any size, an empty one, and files whose size
// says nothing of their content (/proc reports 0).
TEST_F(FilesTest, AWholeFileIsReadToItsEndWhateverItsSizeSays) {
    // Covers the empty file, one byte, sizes on both sides of 4096, and sizes above 65536.
    for (const size_t size :
         {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(65537), size_t(300000)}) {
        std::string text(size, 'a');
        // Letters cycle a to z, so a chunk that is lost, repeated or out of order changes the
        // content.
        for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(WriteFile(dir + "/whole.txt", text));
        // The starting text is not empty, so the checks show that ReadWholeFile replaces the
        // output, leaving an empty string for size 0.
        std::string content = "left over";
        ASSERT_TRUE(platform::ReadWholeFile("T:\\WHOLE.TXT", content)) << size;
        EXPECT_EQ(content, text) << size;
    }
    std::string status;
    // /proc files report a size of 0 but have content, so the read must run to end of file rather
    // than trust the reported size.
    ASSERT_TRUE(platform::ReadWholeFile("/proc/self/status", status));
    EXPECT_NE(status.find("\nPid:"), std::string::npos) << status;
}

// The whole Windows-form path of a native one through drive C: (mapped to "/"), in upper case.
std::string UpperOnDriveC(const std::string& native) {
    // For example, "/tmp/r/t/a.txt" becomes "C:\TMP\R\T\A.TXT".
    std::string path = "C:" + native;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return path;
}

TEST_F(FilesTest, ExistingNamesAreFoundWhateverTheirCaseAndNewNamesKeepTheirs) {
    ASSERT_TRUE(WriteFile(dir + "/a.txt", "lower"));
    ASSERT_EQ(mkdir((dir + "/Sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(dir + "/Sub/Report.LOG", "in sub"));

    // A file created as a.txt opens as C:\...\A.TXT: every component of the path in another case.
    const std::string upper = UpperOnDriveC(dir + "/a.txt");
    ASSERT_NE(upper, "C:" + dir + "/a.txt");
    std::string content;
    ASSERT_TRUE(platform::ReadWholeFile(upper, content)) << upper;
    EXPECT_EQ(content, "lower");
    // NativePath gives back the existing file's real spelling, not the upper-case form it was
    // given.
    EXPECT_EQ(platform::NativePath(upper), dir + "/a.txt");
    EXPECT_TRUE(platform::FileExists("T:\\A.TXT"));
    EXPECT_EQ(platform::GetFileAttributes("t:\\A.Txt"), platform::kFileAttributeNormal);

    // A directory created as Sub lists as sub\*, and its entries keep their own names.
    EXPECT_EQ(Names("T:\\sub\\*"), (std::vector<std::string>{".", "..", "Report.LOG"}));
    // A name without wildcards lists the one entry it matches, under its stored name.
    EXPECT_EQ(Names("T:\\SUB\\report.log"), (std::vector<std::string>{"Report.LOG"}));
    EXPECT_TRUE(platform::DirectoryExists("T:\\SUB"));
    ASSERT_TRUE(platform::ReadWholeFile("T:\\sub\\REPORT.log", content));
    EXPECT_EQ(content, "in sub");

    // Creating keeps the case given, inside the directory found whatever its case.
    ASSERT_TRUE(platform::ReplaceFileAtomically("T:\\SUB\\New File.Txt", "new"));
    // The new file keeps the case given, "New File.Txt", inside the existing "Sub" that "SUB"
    // resolved to.
    EXPECT_EQ(ReadFile(dir + "/Sub/New File.Txt"), "new");
    ASSERT_TRUE(platform::CreateDirectory("T:\\sub\\Deeper"));
    EXPECT_TRUE(platform::DirectoryExists(dir + "/Sub/Deeper"));
    EXPECT_TRUE(platform::CreateDirectory("T:\\SUB\\DEEPER"));  // exists already: no second directory
    EXPECT_EQ(Names("T:\\Sub\\deep*"), (std::vector<std::string>{"Deeper"}));
    // A missing directory on the way is still missing.
    EXPECT_FALSE(platform::ReplaceFileAtomically("T:\\Other\\x.txt", "n"));
    EXPECT_EQ(LastError(), platform::kErrorPathNotFound);

    // Writing, replacing and deleting through another case reach the existing file.
    ASSERT_TRUE(platform::ReplaceFileAtomically("T:\\A.TXT", "replaced"));
    EXPECT_EQ(ReadFile(dir + "/a.txt"), "replaced");
    // Only "a.txt" is listed, so the replace wrote into the existing file instead of creating
    // "A.TXT".
    EXPECT_EQ(Names("T:\\*.txt"), (std::vector<std::string>{"a.txt"}));
    // The INI calls resolve paths in any case too, and the read finds section "S" and key "k"
    // through "s" and "K".
    ASSERT_EQ(platform::IniWriteString("S", "k", "v", "T:\\SUB\\SETTINGS.INI"), 1);
    EXPECT_EQ(platform::IniGetString("s", "K", "", "T:\\sub\\settings.ini"), "v");
    EXPECT_EQ(Names("T:\\sub\\*.ini"), (std::vector<std::string>{"SETTINGS.INI"}));
}

TEST_F(FilesTest, NamesThatDifferOnlyInCaseResolveAsDocumented) {
    ASSERT_TRUE(WriteFile(dir + "/a.txt", "lower"));
    ASSERT_TRUE(WriteFile(dir + "/A.TXT", "upper"));
    ASSERT_TRUE(WriteFile(dir + "/A.txt", "mixed"));
    struct Case {
        const char* path;
        const char* content;
    } cases[] = {
        {"T:\\a.txt", "lower"},  // exact names first
        {"T:\\A.TXT", "upper"}, {"T:\\A.txt", "mixed"},
        {"T:\\a.TXT", "upper"},  // no exact name: the first in byte order ("A.TXT" < "A.txt" < "a.txt")
        {"T:\\a.Txt", "upper"},
    };
    for (const Case& c : cases) {
        std::string content;
        ASSERT_TRUE(platform::ReadWholeFile(c.path, content)) << c.path;
        EXPECT_EQ(content, c.content) << c.path;
    }
    // The listing shows all three, in the order that makes the choice.
    EXPECT_EQ(Names("T:\\a.txt"), (std::vector<std::string>{"A.TXT", "A.txt", "a.txt"}));
    // Directories alike: "Logs" and "logs" both exist; "LOGS" is "Logs".
    ASSERT_EQ(mkdir((dir + "/logs").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/Logs").c_str(), 0755), 0);
    // With no exact "LOGS", the first match in byte order is used, and 'L' sorts before 'l', so
    // "Logs" is chosen; the exact "logs" wins when it is given.
    EXPECT_EQ(platform::NativePath("T:\\LOGS\\x.log"), dir + "/Logs/x.log");
    EXPECT_EQ(platform::NativePath("T:\\logs\\x.log"), dir + "/logs/x.log");
}

TEST_F(FilesTest, NativePathsStayExactAndMovesCanChangeOnlyTheCase) {
    ASSERT_TRUE(WriteFile(dir + "/a.txt", "x"));
    // A native slash path is used exactly, so "A.TXT" does not find "a.txt".
    EXPECT_FALSE(platform::FileExists(dir + "/A.TXT"));  // native: exact
    EXPECT_EQ(platform::NativePath(dir + "/A.TXT"), dir + "/A.TXT");
    EXPECT_TRUE(platform::FileExists(dir + "/a.txt"));
    // Names the program appends with "\" to a native directory are Windows names; the directory is exact.
    EXPECT_EQ(platform::NativePath(dir + "\\A.TXT"), dir + "/a.txt");
    EXPECT_TRUE(platform::FileExists(dir + "\\A.Txt"));
    std::string upperDir = dir;
    std::transform(upperDir.begin(), upperDir.end(), upperDir.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    // The directory part is exact, so an upper-cased directory is not found. NativePath leaves
    // that part as given and only turns the backslash into a slash.
    EXPECT_FALSE(platform::FileExists(upperDir + "\\a.txt"));
    EXPECT_EQ(platform::NativePath(upperDir + "\\a.txt"), upperDir + "/a.txt");

    // A move to the same name in another case renames it; to another name it moves as ever.
    ASSERT_TRUE(platform::MoveFile("T:\\a.txt", "T:\\A.Txt"));
    EXPECT_EQ(Names("T:\\*"), (std::vector<std::string>{".", "..", "A.Txt"}));
    // "a.txt" now resolves to "A.Txt", since it matches in any case, so the move to b.txt takes
    // that file.
    ASSERT_TRUE(platform::MoveFile("T:\\a.txt", "T:\\b.txt"));
    EXPECT_EQ(Names("T:\\*.txt"), (std::vector<std::string>{"b.txt"}));
    ASSERT_TRUE(WriteFile(dir + "/c.txt", "c"));
    EXPECT_FALSE(platform::MoveFile("T:\\B.TXT", "T:\\C.TXT"));  // another file: not replaced
    EXPECT_EQ(LastError(), platform::kErrorAlreadyExists);
}

}  // namespace

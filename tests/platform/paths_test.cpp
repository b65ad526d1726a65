/*
 * Tests how DOS-style paths become native paths under a per-test host root. A drive letter
 * resolves through a link named like "c:" in the root's dosdevices directory, a UNC share through
 * dosdevices/unc/<server>/<share>, and non-default drive types through dosdevices/types.
 * NativePath returns the translated string, or an empty one on failure. ToNativePath returns
 * false, sets the last error and leaves its output untouched. The file and INI helpers take DOS
 * paths and fail with the same errors.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;
using kvpxtest::ReadFile;
using kvpxtest::WriteFile;

// Returns the raw link target, or an empty string when readlink fails, for example when the path
// is not a link; readlink does not terminate the buffer, so the returned length is used.
std::string LinkTarget(const std::string& link) {
    char buf[4096];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

TEST_F(HostTest, DriveCReachesTheTargetOfItsDosdevicesLink) {
    // First use creates dosdevices with c: -> /.
    EXPECT_EQ(platform::NativePath("C:\\x\\y"), "/x/y");
    EXPECT_EQ(LinkTarget(root / "dosdevices/c:"), "/");

    // Pointing c: elsewhere moves every C: path with it, in either letter case.
    mkdir((root / "cdrive").c_str(), 0755);
    mkdir((root / "cdrive/x").c_str(), 0755);
    ASSERT_TRUE(WriteFile(root / "cdrive/x/y", "through c:"));
    // Only the link is changed here; the next translation follows the new target with no other
    // step.
    ASSERT_TRUE(platform::MapDrive("C:", root / "cdrive"));
    EXPECT_EQ(platform::NativePath("C:\\x\\y"), root / "cdrive/x/y");
    std::string content;
    // ".." is collapsed in the text before the file system is asked, so "X" need not exist. Only
    // the lower-case drive letter and the name's case are tried here.
    ASSERT_TRUE(platform::ReadWholeFile("c:\\X\\..\\x\\y", content));
    EXPECT_EQ(content, "through c:");
}

TEST_F(HostTest, DriveTMapsToAPerTestDirectory) {
    std::string dir = root / "t";
    mkdir(dir.c_str(), 0755);
    ASSERT_TRUE(platform::MapDrive("t:", dir));
    EXPECT_EQ(LinkTarget(root / "dosdevices/t:"), dir);
    EXPECT_EQ(platform::NativePath("T:\\a"), dir + "/a");
    // IniWriteString returns 1 on success and writes CRLF line ends, as the expected file content
    // shows.
    ASSERT_EQ(platform::IniWriteString("S", "k", "v", "t:\\a"), 1);
    EXPECT_EQ(ReadFile(dir + "/a"), "[S]\r\nk=v\r\n");
}

TEST_F(HostTest, TranslationTable) {
    struct Case {
        const char* path;
        std::string native;
    } cases[] = {
        {"/tmp/a\\b", "/tmp/a/b"},               // native paths pass through with "\" -> "/"
        {"//tmp//a\\\\b/\\c\\", "/tmp/a/b/c/"},  // a run of separators of either kind is one
        {"/a", "/a"},
        {"//", "/"},
        {"/", "/"},
        {"C:\\", "/"},
        {"C:", "/"},
        {"c:/data\\ULV1.err", "/data/ULV1.err"},
        {"C:\\dir\\", "/dir/"},                // a trailing separator stays
        {"C:\\a\\.\\b\\..\\..\\..\\c", "/c"},  // ".." stops at the root of the drive
        {"\\data\\x.ini", "/data/x.ini"},      // rooted on C:
        {"rel\\dir\\f.txt", "rel/dir/f.txt"},  // relative: left to the working directory
        {"C:\\\\double\\\\sep", "/double/sep"},
    };
    for (auto& c : cases) EXPECT_EQ(platform::NativePath(c.path), c.native) << c.path;
}

TEST_F(HostTest, RelativePathsResolveAgainstTheWorkingDirectory) {
    std::string dir = root / "cwd";
    mkdir(dir.c_str(), 0755);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Both results are kept and checked only after the chdir back, so a failing assertion cannot
    // leave later tests in the changed working directory.
    bool created = platform::CreateDirectory("sub") && platform::ReplaceFileAtomically("sub\\f.txt", "rel");
    EXPECT_EQ(chdir(old), 0);
    ASSERT_TRUE(created);
    EXPECT_EQ(ReadFile(dir + "/sub/f.txt"), "rel");
}

TEST_F(HostTest, UnmappedDriveFailsCleanly) {
    platform::SetLastError(0);
    std::string native = "unchanged";
    // The output keeps "unchanged", so a failed translation writes nothing to it.
    EXPECT_FALSE(platform::ToNativePath("Q:\\x\\y.txt", native));
    EXPECT_EQ(native, "unchanged");
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);

    EXPECT_EQ(platform::NativePath("q:\\x"), "");
    EXPECT_FALSE(platform::FileExists("Q:\\x"));
    EXPECT_EQ(platform::OpenNative("Q:\\x", "w"), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
    EXPECT_FALSE(platform::CreateDirectory("Q:\\x"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
    EXPECT_EQ(platform::IniWriteString("S", "k", "v", "Q:\\x.ini"), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
    EXPECT_EQ(platform::IniGetString("S", "k", "dflt", "Q:\\x.ini"), "dflt");
    // An unmapped letter reports kDriveNoRootDir, unlike text that is no drive at all, which
    // reports kDriveUnknown.
    EXPECT_EQ(platform::GetDriveType("Q:\\"), platform::kDriveNoRootDir);

    // Bad inputs that name no path at all.
    EXPECT_FALSE(platform::ToNativePath("", native));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
    // The explicit length 6 keeps the embedded NUL in the string, and such a path fails with
    // invalid name rather than path not found.
    EXPECT_FALSE(platform::ToNativePath(std::string("C:\\a\0b", 6), native));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidName);
    EXPECT_FALSE(platform::MapDrive("1:", root / "t"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidDrive);
    EXPECT_FALSE(platform::UnmapDrive("Q:"));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidDrive);
}

TEST_F(HostTest, UncPathsFailUnlessTheShareIsMapped) {
    std::string native;
    EXPECT_FALSE(platform::ToNativePath("\\\\FS2\\Data\\f.txt", native));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorBadNetPath);
    EXPECT_FALSE(platform::FileExists("\\\\FS2\\Data\\f.txt"));

    std::string dir = root / "share";
    mkdir(dir.c_str(), 0755);
    ASSERT_TRUE(WriteFile(dir + "/f.txt", "shared"));
    // The server is given with its backslashes but stored as a plain directory name below
    // dosdevices/unc; lookups ignore the case of server and share.
    ASSERT_TRUE(platform::MapShare("\\\\FS2", "Data", dir));
    EXPECT_EQ(LinkTarget(root / "dosdevices/unc/FS2/Data"), dir);
    EXPECT_EQ(platform::NativePath("\\\\fs2\\DATA\\f.txt"), dir + "/f.txt");
    std::string content;
    ASSERT_TRUE(platform::ReadWholeFile("\\\\Fs2\\data\\f.txt", content));
    EXPECT_EQ(content, "shared");

    // A known server with an unknown share, or a server alone, gives bad net name; a bare "\\"
    // names no server and gives bad net path.
    EXPECT_FALSE(platform::ToNativePath("\\\\FS2\\Other\\f.txt", native));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorBadNetName);
    EXPECT_FALSE(platform::ToNativePath("\\\\FS2", native));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorBadNetName);
    EXPECT_FALSE(platform::ToNativePath("\\\\", native));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorBadNetPath);

    ASSERT_TRUE(platform::UnmapShare("fs2", "data"));
    EXPECT_FALSE(platform::ToNativePath("\\\\FS2\\Data\\f.txt", native));
    // The second unmap fails because the link is already gone.
    EXPECT_FALSE(platform::UnmapShare("fs2", "data"));
}

TEST_F(HostTest, DriveTypesAndDriveList) {
    mkdir((root / "t").c_str(), 0755);
    mkdir((root / "r").c_str(), 0755);
    ASSERT_TRUE(platform::MapDrive("T:", root / "t"));
    // MapDrive accepts "X:", "x:\\" and a bare letter; the type argument is optional, and T: gets
    // the fixed type.
    ASSERT_TRUE(platform::MapDrive("r:\\", root / "r", platform::kDriveRemote));
    ASSERT_TRUE(platform::MapDrive("E", root / "r", platform::kDriveCdrom));

    EXPECT_EQ(platform::GetDriveType("C:\\"), platform::kDriveFixed);
    EXPECT_EQ(platform::GetDriveType("t:"), platform::kDriveFixed);
    EXPECT_EQ(platform::GetDriveType("R:\\"), platform::kDriveRemote);
    EXPECT_EQ(platform::GetDriveType("e:\\"), platform::kDriveCdrom);
    EXPECT_EQ(platform::GetDriveType("not a drive"), platform::kDriveUnknown);
    // Letters are listed upper case, sorted, each followed by ":\"; C: comes from the link made on
    // first use.
    EXPECT_EQ(platform::LogicalDriveStrings(), (std::vector<std::string>{"C:\\", "E:\\", "R:\\", "T:\\"}));
    std::string types = ReadFile(root / "dosdevices/types");
    EXPECT_NE(types.find("r: remote\n"), std::string::npos) << types;

    // Remapping changes the type; unmapping removes the letter and its type line.
    ASSERT_TRUE(platform::MapDrive("R:", root / "r", platform::kDriveRamdisk));
    EXPECT_EQ(platform::GetDriveType("R:"), platform::kDriveRamdisk);
    ASSERT_TRUE(platform::UnmapDrive("r:"));
    EXPECT_EQ(platform::GetDriveType("R:"), platform::kDriveNoRootDir);
    EXPECT_EQ(ReadFile(root / "dosdevices/types").find("r:"), std::string::npos);
    // Once R: is unmapped, C:, E: and T: remain in letter order, so index 2 is T with its target.
    auto drives = platform::ListDrives();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[2].letter, 'T');
    EXPECT_EQ(drives[2].target, root / "t");

    // An unmapped C: stays unmapped; a real directory in dosdevices serves as a drive too.
    ASSERT_TRUE(platform::UnmapDrive("C:"));
    EXPECT_EQ(platform::NativePath("C:\\x"), "");
    // A plain directory named "d:" works like a link, and paths resolve inside it.
    mkdir((root / "dosdevices/d:").c_str(), 0755);
    EXPECT_EQ(platform::NativePath("D:\\x"), root / "dosdevices/d:/x");
}

TEST_F(HostTest, TempPathIsBelowTheRoot) {
    std::string temp = platform::TempPath();
    EXPECT_EQ(temp, root / "temp/");
    EXPECT_TRUE(platform::DirectoryExists(temp));
    // The backslash after TempPath's trailing slash merges into one separator.
    EXPECT_EQ(platform::NativePath(temp + "\\Unsent.ulv"), root / "temp/Unsent.ulv");
}

}  // namespace

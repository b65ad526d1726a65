/*
 * Tests ReadDirectoryOnce, which reads a directory once and returns both the file entries matching
 * a file mask and the names of subdirectories matching a subdirectory mask. The fixture maps drive
 * T: to a fresh directory holding files, directories, and working and broken symbolic links. List
 * wraps each call and copies the file names out of the FindData entries. The results are compared
 * with what FindFiles and GetFileInfo give for the same names.
 */
#include "platform/directory_listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::WriteFile;

class DirectoryListingTest : public kvpxtest::HostTest {
  protected:
    // b.log holds 5 bytes so that c.log, a link to it, can be told apart by size; dir.log is a
    // directory whose name still matches *.log.
    void SetUp() override {
        dir = root / "t";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_TRUE(platform::MapDrive("T:", dir));
        // Files, directories and links of every kind a listing meets.
        ASSERT_TRUE(WriteFile(dir + "/b.log", "12345"));
        ASSERT_TRUE(WriteFile(dir + "/A.LOG", "1"));
        ASSERT_TRUE(WriteFile(dir + "/notes.txt", "x"));
        ASSERT_EQ(mkdir((dir + "/Sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/dir.log").c_str(), 0755), 0);
        ASSERT_EQ(symlink("Sub", (dir + "/linked").c_str()), 0);
        ASSERT_EQ(symlink("b.log", (dir + "/c.log").c_str()), 0);
        ASSERT_EQ(symlink("missing", (dir + "/broken.log").c_str()), 0);
    }

    struct Listed {
        bool ok = false;
        std::vector<std::string> files, subdirectories;
        std::vector<platform::FindData> data;
    };
    // A null mask leaves that list out; the file entries land in data and only their names are
    // copied into files.
    Listed List(const std::string& directory, const std::string* fileMask, const std::string* subMask) {
        Listed listed;
        platform::DirectoryListingRequest request;
        request.fileMask = fileMask;
        request.subdirectoryMask = subMask;
        listed.ok = platform::ReadDirectoryOnce(directory, request, &listed.data, &listed.subdirectories);
        for (const auto& entry : listed.data) listed.files.push_back(entry.name);
        return listed;
    }
    std::string dir;
};

using Names = std::vector<std::string>;

TEST_F(DirectoryListingTest, OneReadGivesTheMatchingFilesAndTheSubdirectoriesAsTheTwoListingsWould) {
    const std::string logs = "*.log", all = "*";
    Listed listed = List("T:\\", &logs, &all);
    ASSERT_TRUE(listed.ok);
    // A directory whose name matches the file mask is no file; links count as what they point to, a
    // broken link as a file.
    EXPECT_EQ(listed.files, (Names{"A.LOG", "b.log", "broken.log", "c.log"}));
    EXPECT_EQ(listed.subdirectories, (Names{"dir.log", "linked", "Sub"}));

    // The same answer as the platform's own listings.
    std::vector<platform::FindData> found;
    ASSERT_TRUE(platform::FindFiles("T:\\*.log", found));
    Names viaFinder;
    // FindFiles can return directories such as dir.log, so they are dropped before comparing.
    for (const auto& entry : found)
        if (!(entry.attributes & platform::kFileAttributeDirectory)) viaFinder.push_back(entry.name);
    EXPECT_EQ(listed.files, viaFinder);
    // Each entry must carry the size, time and attributes that a lookup by name gives, so links
    // report their target's data.
    for (size_t i = 0; i < listed.data.size(); ++i) {
        platform::FindData one;
        ASSERT_TRUE(platform::GetFileInfo("T:\\" + listed.data[i].name, one));
        EXPECT_EQ(listed.data[i].size, one.size) << listed.data[i].name;
        EXPECT_EQ(listed.data[i].lastWriteTime, one.lastWriteTime) << listed.data[i].name;
        EXPECT_EQ(listed.data[i].attributes, one.attributes) << listed.data[i].name;
    }
    EXPECT_EQ(listed.data[3].size, 5u);  // c.log has the size of b.log
}

TEST_F(DirectoryListingTest, MasksWithoutWildcardsMatchOneNameInAnyCaseAndEitherListCanBeLeftOut) {
    // The masks differ in case from the names on disk, and Sub is found by sub.
    const std::string exact = "NOTES.TXT", sub = "sub";
    Listed listed = List("T:\\", &exact, &sub);
    ASSERT_TRUE(listed.ok);
    EXPECT_EQ(listed.files, (Names{"notes.txt"}));
    EXPECT_EQ(listed.subdirectories, (Names{"Sub"}));

    Listed filesOnly = List("T:\\", &exact, nullptr);
    EXPECT_TRUE(filesOnly.subdirectories.empty());
    Listed nothing = List("T:\\", nullptr, nullptr);
    EXPECT_TRUE(nothing.ok);
    EXPECT_TRUE(nothing.files.empty());
}

TEST_F(DirectoryListingTest, AMissingDirectoryFailsAsPathNotFoundAndAnEmptyOneSucceeds) {
    const std::string all = "*";
    // A missing directory is reported as path not found rather than file not found; the trailing
    // backslash on the empty one is accepted.
    Listed missing = List("T:\\nowhere", &all, &all);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
    ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0);
    Listed empty = List("T:\\empty\\", &all, &all);
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.files.empty());
    EXPECT_TRUE(empty.subdirectories.empty());
}

}  // namespace

#include "service/alerting/unsent_queue.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/service/alerting/alert_test_support.h"

namespace {

using alerttest::AlertStoreTest;

class QueueTest : public AlertStoreTest {
  protected:
    // Names in the data directory other than the queue itself.
    std::vector<std::string> OtherFiles() const {
        std::vector<std::string> names;
        DIR* dir = opendir(data.c_str());
        if (!dir) return names;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "Unsent.ulv") names.push_back(name);
        }
        closedir(dir);
        return names;
    }
    // The queue opened the way the alert thread opens it, with its first line read.
    platform::UniqueFile OpenAfterFirstLine(std::string& first) const {
        platform::UniqueFile file(platform::OpenNative(Queue(), "r"));
        char line[kQueueCopyLineSize] = "";
        if (file && std::fgets(line, sizeof line, file.get())) first = line;
        return file;
    }
};

TEST_F(QueueTest, CheckMatchesWholeLinesExactlyAndCreatesAMissingQueue) {
    std::string queue = Queue();
    EXPECT_EQ(CheckFileForFile(queue.c_str(), "C:\\data\\ULV1.err"), 0);
    struct stat st {};
    EXPECT_EQ(stat(queue.c_str(), &st), 0) << "a missing queue is created";

    AddToUnsentMsgFile("C:\\data\\ULV1.err", queue.c_str());
    AddToUnsentMsgFile("C:\\data\\ULV12.err", queue.c_str());
    EXPECT_EQ(kvpxtest::ReadFile(queue), "C:\\data\\ULV1.err\r\nC:\\data\\ULV12.err\r\n");
    struct Case {
        const char* path;
        int found;
    } cases[] = {
        {"C:\\data\\ULV1.err", 1}, {"C:\\data\\ULV12.err", 1}, {"c:\\data\\ulv1.err", 0},
        {"C:\\data\\ULV1", 0},     {"C:\\data\\ULV2.err", 0},  {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckFileForFile(queue.c_str(), c.path), c.found) << c.path;
    // The check never changes the queue.
    EXPECT_EQ(kvpxtest::ReadFile(queue), "C:\\data\\ULV1.err\r\nC:\\data\\ULV12.err\r\n");
}

// One reading of the queue answers for whole lines, each cut at its first control character, whatever
// ends them (CR LF, LF alone, the end of the file), and knows nothing of a line added after it was read.
TEST_F(QueueTest, AReadingOfTheQueueMatchesWholeLinesAsTheyWereWhenRead) {
    const std::string queue = Queue();
    EXPECT_FALSE(QueuedAlertFiles(queue.c_str()).Contains("C:\\data\\ULV1.err"))
        << "no queue: nothing queued";
    ASSERT_TRUE(
        kvpxtest::WriteFile(queue,
                            "C:\\data\\ULV1.err\r\nC:\\data\\ULV12.err\nC:\\data\\ULV3.err\x01junk\r\n"
                            "C:\\data\\ULV4.err"));
    const QueuedAlertFiles queued(queue.c_str());
    // Another writer ends the last line and queues one more.
    std::string later = kvpxtest::ReadFile(queue) + "\r\nC:\\data\\ULV5.err\r\n";
    ASSERT_TRUE(kvpxtest::WriteFile(queue, later));
    struct Case {
        const char* path;
        bool found;
    } cases[] = {
        {"C:\\data\\ULV1.err", true},  {"C:\\data\\ULV12.err", true},   {"C:\\data\\ULV3.err", true},
        {"C:\\data\\ULV4.err", true},  {"c:\\data\\ulv1.err", false},   {"C:\\data\\ULV1", false},
        {"C:\\data\\ULV2.err", false}, {"C:\\data\\ULV1.err\r", false}, {"C:\\data\\ULV3.err\x01junk", false},
        {"C:\\data\\ULV5.err", false},  // queued after the reading
    };
    for (const Case& c : cases) EXPECT_EQ(queued.Contains(c.path), c.found) << c.path;
    EXPECT_TRUE(QueuedAlertFiles(queue.c_str()).Contains("C:\\data\\ULV5.err")) << "a new reading sees it";
}

TEST_F(QueueTest, AQueueThatCannotBeOpenedIsLogged) {
    std::string queue = root / "no-such-dir/Unsent.ulv";
    EXPECT_EQ(CheckFileForFile(queue.c_str(), "x"), 0);
    AddToUnsentMsgFile("x", queue.c_str());
    EXPECT_TRUE(
        Logged("kvPXAlertNotification CheckFileForFile: Unable to open the unsent message file " + queue));
    EXPECT_TRUE(
        Logged("kvPXAlertNotification AddToUnsentMsgFile: Couldn't open the unsent message file " + queue));
}

TEST_F(QueueTest, RewriteKeepsTheRestOfTheQueueAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(kvpxtest::WriteFile(Queue(), "first\r\nsecond\r\nthird\r\n"));
    ASSERT_EQ(chmod(Queue().c_str(), 0640), 0);
    std::string first;
    platform::UniqueFile file = OpenAfterFirstLine(first);
    ASSERT_EQ(first, "first\r\n");
    EXPECT_EQ(ReplaceWithRemainingFile(std::move(file), Queue().c_str()), 1);
    EXPECT_EQ(kvpxtest::ReadFile(Queue()), "second\r\nthird\r\n");
    EXPECT_TRUE(OtherFiles().empty());
    struct stat st {};
    ASSERT_EQ(stat(Queue().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Taking the last line leaves an empty queue.
    file = OpenAfterFirstLine(first);
    ASSERT_EQ(ReplaceWithRemainingFile(std::move(file), Queue().c_str()), 1);
    file = OpenAfterFirstLine(first);
    ASSERT_EQ(first, "third\r\n");
    ASSERT_EQ(ReplaceWithRemainingFile(std::move(file), Queue().c_str()), 1);
    EXPECT_EQ(kvpxtest::ReadFile(Queue()), "");
}

TEST_F(QueueTest, ARewriteWhoseRenameFailsLeavesTheQueueAsItWas) {
    const std::string before = "first\r\nsecond\r\n";
    ASSERT_TRUE(kvpxtest::WriteFile(Queue(), before));
    // A read-only queue cannot be replaced (also not by the super-user on this host).
    ASSERT_EQ(chmod(Queue().c_str(), 0444), 0);
    std::string first;
    platform::UniqueFile file = OpenAfterFirstLine(first);
    ASSERT_TRUE(file);
    EXPECT_EQ(ReplaceWithRemainingFile(std::move(file), Queue().c_str()), 0);
    EXPECT_EQ(kvpxtest::ReadFile(Queue()), before);
    EXPECT_TRUE(OtherFiles().empty()) << "the temporary file is removed";
    EXPECT_TRUE(
        Logged("kvPXAlertNotification ReplaceWithRemainingFile: Unable to replace the unsent message file " +
               Queue() + ". Error: 5"));
}

TEST_F(QueueTest, ATemporaryFileThatCannotBeCreatedLeavesTheQueueAsItWas) {
    // The queue's directory is not where the temporary file can go: a path through a missing directory.
    std::string queue = root / "gone/Unsent.ulv";
    platform::UniqueFile file(platform::OpenNative(Queue(), "w+"));
    ASSERT_TRUE(file);
    EXPECT_EQ(ReplaceWithRemainingFile(std::move(file), queue.c_str()), 0);
    EXPECT_TRUE(Logged("kvPXAlertNotification ReplaceWithRemainingFile: Unable to open the temporary file " +
                       root / "gone/Unsent.XXXXXX.tmp"));
}

}  // namespace

#include "service/alerting/unsent_queue.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>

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

// A number's look-up answers as the look-up of its path does, for every form a queue line can take
// (seeded: the seed is printed with any difference).
TEST_F(QueueTest, ANumberedLookUpAnswersAsThePathsLookUpDoes) {
    const std::string queue = Queue();
    const std::string prefix = "C:\\data\\ULV", suffix = ".err";
    const unsigned seed = 20261217;
    std::mt19937 rng(seed);
    const char* forms[] = {"%s%llu%s",
                           "%s0%llu%s",
                           "%s+%llu%s",
                           "%s-%llu%s",
                           "%s%llu%s\x01x",
                           "%s%llu",
                           "c:\\data\\ulv%.0s%llu%s",
                           "%s%llu%s.err",
                           "%s%llux%s",
                           "%s %llu%s"};
    std::string content;
    for (int n = 0; n < 400; ++n) {
        const unsigned long long number = rng() % 3 == 0 ? rng() % 60 : rng() % 100000000000ULL;
        char line[200];
        std::snprintf(line, sizeof line, forms[rng() % (sizeof forms / sizeof forms[0])], prefix.c_str(),
                      number, suffix.c_str());
        content += line;
        content += rng() % 2 ? "\r\n" : "\n";
    }
    content += prefix + "0" + suffix + "\r\n" + prefix + suffix + "\r\n" + prefix + "18446744073709551615" +
               suffix + "\r\n" + prefix + "99999999999999999999" + suffix;
    ASSERT_TRUE(kvpxtest::WriteFile(queue, content));
    const QueuedAlertFiles queued(queue.c_str());
    for (uint64_t n : {0ULL, 1ULL, 7ULL, 59ULL, 60ULL, 18446744073709551615ULL, 12345678901ULL}) {
        EXPECT_EQ(queued.ContainsNumbered(prefix, n, suffix),
                  queued.Contains(prefix + std::to_string(n) + suffix))
            << "seed " << seed << ", number " << n;
    }
    // The first question of a reading (looked for by its text) answers as the later ones.
    for (int round = 0; round < 200; ++round) {
        const uint64_t n = round < 60 ? static_cast<uint64_t>(round) : rng() % 100000000000ULL;
        ASSERT_EQ(QueuedAlertFiles(queue.c_str()).ContainsNumbered(prefix, n, suffix),
                  queued.Contains(prefix + std::to_string(n) + suffix))
            << "seed " << seed << ", number " << n;
    }
    for (int round = 0; round < 2000; ++round) {
        const uint64_t n = round < 100 ? static_cast<uint64_t>(round) : rng() % 100000000000ULL;
        ASSERT_EQ(queued.ContainsNumbered(prefix, n, suffix),
                  queued.Contains(prefix + std::to_string(n) + suffix))
            << "seed " << seed << ", number " << n;
    }
    // Another form asked for: gathered again for it.
    EXPECT_FALSE(queued.ContainsNumbered("C:\\other\\ULV", 1, suffix));
    ASSERT_TRUE(kvpxtest::WriteFile(queue, "C:\\other\\ULV1.err\r\n" + prefix + "2" + suffix + "\r\n"));
    const QueuedAlertFiles other(queue.c_str());
    EXPECT_TRUE(other.ContainsNumbered("C:\\other\\ULV", 1, suffix));
    EXPECT_FALSE(other.ContainsNumbered("C:\\other\\ULV", 2, suffix));
    EXPECT_TRUE(other.ContainsNumbered(prefix, 2, suffix));
    EXPECT_FALSE(other.ContainsNumbered(prefix, 1, suffix));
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

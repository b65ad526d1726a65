#include "platform/random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

bool IsHex(const std::string& text, bool upperCase) {
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = upperCase ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f');
        if (!digit && !letter) return false;
    }
    return true;
}

// Ids are drawn from a store that each thread refills from the kernel: every size (none, a few bytes, more
// than one filling holds) gives its digits, and no id comes twice, on one thread or across threads.
TEST(RandomTest, IdsOfEverySizeAreHexAndNeverRepeat) {
    for (size_t bytes : {size_t{0}, size_t{1}, size_t{16}, size_t{63}, size_t{64}, size_t{65}, size_t{511},
                         size_t{512}, size_t{513}, size_t{4096}}) {
        std::string id = "unchanged";
        ASSERT_TRUE(platform::RandomHex(bytes, id, bytes % 2 == 0)) << bytes;
        EXPECT_EQ(id.size(), 2 * bytes);
        EXPECT_TRUE(IsHex(id, bytes % 2 == 0)) << id;
    }
    // Many ids of a session's size, so that the store is refilled many times over.
    std::set<std::string> seen;
    for (int i = 0; i < 20000; ++i) {
        std::string id;
        ASSERT_TRUE(platform::RandomHex(16, id, true));
        EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
    // Threads each with a store of their own.
    constexpr int kThreads = 8;
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string id;
                if (platform::RandomHex(16, id, false)) drawn[size_t(t)].push_back(id);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::string> across;
    for (const auto& ids : drawn) {
        EXPECT_EQ(ids.size(), 2000u);
        for (const std::string& id : ids) EXPECT_TRUE(across.insert(id).second) << "repeated " << id;
    }
}

}  // namespace

// The logon of local users through PAM with a user made for the test, and programs started as that user:
// the password checked, the account's uid and groups taken before exec, and the user's own environment.
#include "platform/logon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/process.h"
#include "tests/support/test_user.h"
#include "tests/support/testing.h"

namespace {

constexpr const char* kPassword = "Lg0n-Test.pw";

class LogonTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        if (!user.Unavailable().empty()) GTEST_SKIP() << "no test user: " << user.Unavailable();
        ASSERT_TRUE(kvpxtest::WriteLogonPamService(root.path()));
    }
    // Runs the shell text as the token's user; what it printed.
    std::string RunAs(const platform::LogonToken& token, const std::string& script) {
        const std::string outPath = root / "out.txt";
        const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        platform::ProcessOptions options;
        options.user = &token;
        options.stdoutFd = fd;
        options.stderrFd = fd;
        auto process = platform::StartProcessAs({"/bin/sh", "-c", script}, options);
        ::close(fd);
        if (!process) return "<not started " + std::to_string(platform::GetLastError()) + ">";
        EXPECT_EQ(process->Wait(10000), platform::kWaitObject0);
        return kvpxtest::ReadFile(outPath);
    }
    kvpxtest::TestUser user{kPassword};
};

TEST_F(LogonTest, TheRightPasswordGivesTheAccountsToken) {
    auto token = platform::LogonUser(user.name(), kPassword);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->user, user.name());
    EXPECT_EQ(token->uid, user.uid());
    EXPECT_NE(std::find(token->groups.begin(), token->groups.end(), token->gid), token->groups.end());
}

TEST_F(LogonTest, WrongPasswordsAndUnknownUsersAreRefused) {
    struct Case {
        std::string user;
        std::string password;
    };
    const Case cases[] = {
        {user.name(), "wrong"},        {user.name(), ""}, {user.name(), std::string(kPassword) + "x"},
        {"kvpxnosuchuser", kPassword}, {"", kPassword},
    };
    for (const Case& c : cases) {
        platform::SetLastError(0);
        EXPECT_FALSE(platform::LogonUser(c.user, c.password)) << c.user << " / " << c.password;
        EXPECT_EQ(platform::GetLastError(), uint32_t(platform::kErrorLogonFailure)) << c.user;
    }
}

// A failed check returns at once, whatever delay the PAM modules ask for (here a quarter of an hour): the
// callers slow guessing themselves, and the calling thread is a web worker that other clients wait for.
TEST_F(LogonTest, AFailedLogonDoesNotSleepTheDelayThatPamAsksFor) {
    ASSERT_TRUE(kvpxtest::WriteFile(root / "etc/pam.d/kvpxlogon",
                                    "auth optional pam_faildelay.so delay=900000000\n"
                                    "auth required pam_unix.so\naccount required pam_unix.so\n"));
    // On a thread of its own, left behind should it sleep.
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> done = result->get_future();
    std::thread([result, name = user.name()] {
        result->set_value(platform::LogonUser(name, "wrong") != nullptr);
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(300)), std::future_status::ready) << "the logon sleeps";
    EXPECT_FALSE(done.get());
    EXPECT_TRUE(platform::LogonUser(user.name(), kPassword));
}

TEST_F(LogonTest, AMissingServiceFileIsWrittenWithTheLocalPasswords) {
    ::unlink((root / "etc/pam.d/kvpxlogon").c_str());
    EXPECT_TRUE(platform::LogonUser(user.name(), kPassword));
    EXPECT_NE(kvpxtest::ReadFile(root / "etc/pam.d/kvpxlogon").find("pam_unix.so"), std::string::npos);
    EXPECT_FALSE(platform::LogonUser(user.name(), "wrong"));
}

TEST_F(LogonTest, AProgramRunsAsTheUserWithTheUsersEnvironment) {
    auto token = platform::LogonUser(user.name(), kPassword);
    ASSERT_TRUE(token);
    const std::string expected = std::to_string(user.uid()) + " " + std::to_string(user.uid()) + " " +
                                 std::to_string(token->gid) + "\n" + user.name() + "\n/\n";
    // Real and effective ids, the user's name, and the profile directory (no home: "/"); the service's
    // own environment does not reach the program.
    ::setenv("KVPX_SERVICE_ONLY", "secret", 1);
    EXPECT_EQ(
        RunAs(*token, "echo $(id -ru) $(id -u) $(id -g); echo $USER; pwd; printf %s \"$KVPX_SERVICE_ONLY\""),
        expected);
    ::unsetenv("KVPX_SERVICE_ONLY");
    // Root cannot be taken back.
    EXPECT_EQ(RunAs(*token, "su -c true root </dev/null >/dev/null 2>&1 || echo refused"), "refused\n");
    EXPECT_EQ(RunAs(*token, "touch /root/kvpx_logon_probe 2>/dev/null || echo denied"), "denied\n");
}

TEST(StartProcessAsTest, ProgramsMustBeNamedByAbsolutePathAndExist) {
    platform::ProcessOptions options;
    EXPECT_FALSE(platform::StartProcessAs({"sh", "-c", "true"}, options));
    EXPECT_EQ(platform::GetLastError(), uint32_t(platform::kErrorInvalidParameter));
    EXPECT_FALSE(platform::StartProcessAs({"/nonexistent/program"}, options));
    EXPECT_EQ(platform::GetLastError(), uint32_t(platform::kErrorFileNotFound));
    EXPECT_FALSE(platform::StartProcessAs({}, options));
    auto process = platform::StartProcessAs({"/bin/sh", "-c", "exit 3"}, options);
    ASSERT_TRUE(process);
    ASSERT_EQ(process->Wait(10000), platform::kWaitObject0);
    EXPECT_EQ(process->ExitCode(), 3u);
}

}  // namespace

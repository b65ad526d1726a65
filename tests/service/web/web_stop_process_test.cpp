// A stop of the real kvPXUlvar while its web clients keep answers under way: command sessions whose
// batches run on (one that ignores SIGTERM and leaves a child behind), printer actions while another
// process holds the spooler's database. Each stop ends the web server thread by itself (the stop never
// has to force it), the shut-down completes, and a command session's batch is left running as it is for
// a closed session. The times the stops take are measured by bench/web_stop_under_clients.sh.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/service/web/web_test_support.h"
#include "tests/support/test_user.h"

namespace {

using webtest::BodyOf;
using webtest::HeaderOf;

constexpr const char* kUserPassword = "Wind0ws.Pw-42";

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool Alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

pid_t PidIn(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    return in >> pid ? pid_t(pid) : 0;
}

class WebStopProcessTest : public webtest::ServiceProcessTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ConfigureWebReports());
        ASSERT_NO_FATAL_FAILURE(ConfigureCommandSessionAndPrinter());
        ASSERT_NO_FATAL_FAILURE(MakeProbeDirectory());
    }

    void TearDown() override {
        clientsStop_ = true;
        for (auto& client : clients_) client.join();
        for (const pid_t pid : left_) {
            if (Alive(pid)) ::kill(pid, SIGKILL);
        }
        if (holder_) sqlite3_close(holder_);
        webtest::ServiceProcessTest::TearDown();
    }

    void Start() {
        ASSERT_NO_FATAL_FAILURE(RegisterAndStartService());
        ASSERT_NO_FATAL_FAILURE(WaitForThePrinterPages());
    }

    std::string Curl(const std::string& arguments, const std::string& path) {
        return webtest::Curl("-s -i --http1.0 " + arguments + " 'http://127.0.0.1:" + std::to_string(port_) +
                             path + "'");
    }

    // A session with the token of its page.
    void OpenSession(std::string& cookie, std::string& token) {
        const std::string reply = Curl("", "/PXRExec.kvp");
        cookie = HeaderOf(reply, "Set-Cookie");
        cookie = cookie.substr(0, cookie.find(';'));
        std::smatch m;
        const std::string body = BodyOf(reply);
        ASSERT_TRUE(std::regex_search(body, m, std::regex("name=\"hToken\" value=\"([0-9A-F]{32})\"")))
            << body;
        token = m[1];
    }

    // The request, sent again and again by a client of its own until the test ends.
    void KeepAsking(const std::string& arguments, const std::string& path) {
        clients_.emplace_back([this, arguments, path] {
            while (!clientsStop_) Curl("--max-time 120 " + arguments, path);
        });
    }

    // Stops the service and waits until it has stopped: the web server thread ended by itself and the
    // shut-down completed.
    void StopAndExpectAnOrderlyEnd() {
        platform::ServiceStatus st;
        ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st));
        ASSERT_TRUE(webtest::Eventually([&] { return State() == platform::kServiceStopped; }));
        EXPECT_TRUE(webtest::LogHas(root,
                                    "INFO kvPXUlvar ServiceMain: ---------------- Pyxon Monitor Shutdown "
                                    "Complete ----------------"));
        for (const std::string& line : webtest::LogLines(root)) {
            EXPECT_FALSE(Has(line, "Forcing it to close")) << line;
            EXPECT_FALSE(Has(line, "Timed out waiting for")) << line;
        }
    }

    std::string Replies() {
        std::lock_guard<std::mutex> lock(repliesLock_);
        return replies_;
    }

    std::mutex repliesLock_;
    std::string replies_;  // the answers that the clients got
    std::vector<pid_t> left_;
    std::vector<std::thread> clients_;
    std::atomic<bool> clientsStop_{false};
    sqlite3* holder_ = nullptr;
};

// Two command sessions wait for their batches (no time-out): one plain, one that ignores SIGTERM and
// leaves a child holding its output. The stop ends their waits; both batches, and the child, run on.
TEST_F(WebStopProcessTest, AStopDuringCommandSessionsEndsTheServerAndLeavesTheirBatchesRunning) {
    kvpxtest::TestUser user{kUserPassword};
    if (!user.Unavailable().empty()) GTEST_SKIP() << user.Unavailable();
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string own = "-H 'Origin: http://127.0.0.1:" + std::to_string(port_) + "'";
    // One after the other: the logons of one address are checked one at a time.
    const std::pair<std::string, std::string> batches[] = {
        {"echo $$ >" + probe_ + "/plain.pid\nexec sleep 600", "plain.pid"},
        {"trap '' TERM HUP INT\nsleep 600 &\necho $! >" + probe_ + "/child.pid\necho $$ >" + probe_ +
             "/deaf.pid\nsleep 600",
         "deaf.pid"},
    };
    for (const auto& [batch, started] : batches) {
        std::string cookie, token;
        ASSERT_NO_FATAL_FAILURE(OpenSession(cookie, token));
        const std::string form = "hUserID=" + user.name() + "&hPassword=" + kUserPassword +
                                 "&hTimeout=0&RunBtn=Run&hToken=" + token + "&hCommands=";
        std::string encoded;
        for (unsigned char c : batch) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
        clients_.emplace_back([this, cookie, own, form, encoded] {
            const std::string reply =
                Curl("--max-time 120 -b '" + cookie + "' " + own + " --data '" + form + encoded + "'",
                     "/PXRExec.kvp");
            std::lock_guard<std::mutex> lock(repliesLock_);
            replies_ += reply;
        });
        ASSERT_TRUE(webtest::Eventually([&] { return Alive(PidIn(probe_ + "/" + started)); }))
            << Replies() << kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    }
    ASSERT_TRUE(webtest::Eventually([&] {
        return Alive(PidIn(probe_ + "/plain.pid")) && Alive(PidIn(probe_ + "/deaf.pid")) &&
               Alive(PidIn(probe_ + "/child.pid"));
    })) << Replies()
        << kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    for (const char* name : {"plain.pid", "deaf.pid", "child.pid"})
        left_.push_back(PidIn(probe_ + "/" + name));

    ASSERT_NO_FATAL_FAILURE(StopAndExpectAnOrderlyEnd());
    for (const pid_t pid : left_) EXPECT_TRUE(Alive(pid)) << pid;
}

// Printer actions of five clients while another process holds the spooler's database (as a spooler that
// does not answer): each waits for the database, one after the other; the stop ends their waits.
TEST_F(WebStopProcessTest, AStopWhileTheSpoolerDoesNotAnswerPrinterActionsEndsTheServer) {
    ASSERT_NO_FATAL_FAILURE(Start());
    std::string cookie, token;
    ASSERT_NO_FATAL_FAILURE(OpenSession(cookie, token));
    ASSERT_EQ(sqlite3_open((root / "spooler.db").c_str(), &holder_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < 5; ++i) {
        KeepAsking("-b '" + cookie + "'",
                   "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1&hToken=" + token);
    }
    // The actions wait on the database.
    ::sleep(2);
    ASSERT_NO_FATAL_FAILURE(StopAndExpectAnOrderlyEnd());
}

}  // namespace

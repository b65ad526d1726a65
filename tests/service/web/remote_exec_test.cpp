// The virtual command session behind the real web server in the test process, with curl as the browser
// and a local user made for the test: the Windows logon through PAM held in the web session, commands run
// as that user with their code, output and errors escaped in the page, the time-out, cancel and logoff,
// the end of the logon with the web session, and the disabled page.
#include "service/web/remote_exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "service/core/scrambled_values.h"
#include "service/core/service_main.h"
#include "service/core/state.h"
#include "service/web/logon_backoff.h"
#include "service/web/web_dispatch.h"
#include "service/web/web_server.h"
#include "service/web/web_sessions.h"
#include "tests/service/web/web_test_support.h"
#include "tests/support/test_user.h"

namespace {

using webtest::BodyOf;
using webtest::Curl;
using webtest::Eventually;
using webtest::HeaderOf;
using webtest::LogHas;

constexpr const char* kListeningLine =
    "INFO kvPXWebSvr EmbeddedWebServer: Monitoring data loaded. The web server is now listening for inbound "
    "requests";
constexpr const char* kAdminPassword = "s3cret Pa55";
constexpr const char* kUserPassword = "Wind0ws.Pw-42";

std::string StatusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// Form encoding of a field value.
std::string Encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The page as the browser reads it: the server sends its lines ending in CR LF and an empty line as a
// blank.
std::string Lines(const std::string& page) {
    std::string text;
    for (char c : page) {
        if (c != '\r') text += c;
    }
    for (size_t at; (at = text.find("\n \n")) != std::string::npos;) text.replace(at, 3, "\n\n");
    return text;
}

class RemoteExecTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        g_ConsoleMode = 1;
        g_EnableConsoleSupport = 0;
        g_EnableWebReports = 1;
        g_ServerConfigLoaded = 1;
        kvPXREG_CreateKey(kCurrentVersionKey);
        SetDirectory(g_HomeDirectory, root / "home");
        SetDirectory(g_DataDirectory, root / "data");
        SetDirectory(g_HTMLTargetDirectory, root / "html");
        SetDirectory(g_ImagesDirectory, root / "images");
        std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FILESRV1");
        port = kvpxtest::FreeLoopbackPort();
        ASSERT_TRUE(kvpxtest::WriteFile(root / "home/kvPXWebServer.ini",
                                        "[PyxonFileAndPrint]\r\nPort=" + std::to_string(port) + "\r\n"));
        ASSERT_EQ(kvHlpSvc1(kAdminPassword, nullptr, kCurrentVersionKey, "Data2"), 1);
        SetDword("WebSessionLogon", 2);  // the command session behind the administrator's logon
        SetDword("EnableRExecSessions", 1);
        ASSERT_TRUE(kvpxtest::WriteLogonPamService(root.path()));
        InstallWebDispatch();
    }
    void TearDown() override {
        if (started_ && !g_StopEvent.IsSet()) ServiceStop();
        Eventually([] {
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            return g_WebWorkerCount == 0;
        });
    }
    static void SetDirectory(char* target, const std::string& path) {
        ::mkdir(path.c_str(), 0755);
        std::snprintf(target, kPathBufferSize, "%s", path.c_str());
    }
    static void SetDword(const char* name, DWORD value) {
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, name, value), 0);
    }
    void Start() {
        ASSERT_TRUE(StartComponentThread(kWebServerThreadSlot, "Embedded Web Server", EmbeddedWebServer));
        started_ = true;
        ReleaseComponentThreads(0, 1);
        ASSERT_TRUE(Eventually([&] { return LogHas(root, kListeningLine); })) << Log();
    }
    // A post as the browser sends it: with the cookie the server last set for the session (a logon of
    // the Windows user moves the session to a new cookie) and the session's form token, as its own form
    // does.
    std::string Post(const std::string& body, const std::string& sessionCookie = "") {
        std::string cookie = sessionCookie;
        while (moved_.count(cookie)) cookie = moved_[cookie];
        const std::string cookieOption = cookie.empty() ? "" : " -b '" + cookie + "'";
        const std::string reply =
            Curl("-i --http1.0" + cookieOption + " --data '" + body + webtest::TokenParameterOf(cookie) +
                 "' 'http://127.0.0.1:" + std::to_string(port) + "/PXRExec.kvp'");
        const std::string set = HeaderOf(reply, "Set-Cookie");
        if (!cookie.empty() && !set.empty() && set != cookie && set.find("=;") == std::string::npos) {
            moved_[cookie] = set;
        }
        return reply;
    }
    // The administrator's web logon: the session cookie.
    std::string AdminLogon() {
        const std::string reply = Post("btnLogon=Login+to+Kolvane&hPassword=" + Encode(kAdminPassword));
        EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << reply;
        return HeaderOf(reply, "Set-Cookie");
    }
    std::string RunPage(const std::string& cookie, const std::string& user, const std::string& password,
                        const std::string& commands, const std::string& extra = "&hTimeout=0") {
        return Lines(BodyOf(Run(cookie, user, password, commands, extra)));
    }
    std::string Run(const std::string& cookie, const std::string& user, const std::string& password,
                    const std::string& commands, const std::string& extra = "&hTimeout=0") {
        std::string body = "hUserID=" + Encode(user);
        if (!password.empty()) body += "&hPassword=" + Encode(password);
        body += "&hCommands=" + Encode(commands) + extra + "&RunBtn=Run";
        return Post(body, cookie);
    }
    std::string Log() { return kvpxtest::ReadFile(root / "logs/KVNPX.LOG"); }

    kvpxtest::TestUser user{kUserPassword};
    platform::ScopedFakeClock clock;
    int port = 0;
    bool started_ = false;
    std::map<std::string, std::string> moved_;  // a session's cookie: the one the server moved it to
};

#define REQUIRE_TEST_USER() \
    if (!user.Unavailable().empty()) GTEST_SKIP() << "no test user: " << user.Unavailable()

TEST_F(RemoteExecTest, CommandsRunAsTheLoggedOnUserWithTheirOutputEscaped) {
    REQUIRE_TEST_USER();
    Start();
    const std::string cookie = AdminLogon();
    ASSERT_FALSE(cookie.empty());

    // A wrong password: refused, nothing run, the form asks again.
    std::string page = BodyOf(Run(cookie, user.name(), "wrong", "id -u"));
    EXPECT_TRUE(Has(page, "Unable to logon using the above logon details")) << page;
    EXPECT_TRUE(Has(page, "[You are not logged on]"));
    EXPECT_FALSE(
        Has(page, "Previous Return Code :</font></td>\n<td><font face=\"Arial\" size=\"2\">The command"));
    EXPECT_TRUE(
        LogHas(root, "ERROR kvPXPermissions BuildHTMLRemoteExecFile: An error occurred logging on as user " +
                         user.name()));

    // The right one, once the back-off of the failure has run out: the batch runs as the user; code 3,
    // output, errors and the commands, all escaped.
    const std::string commands = "id -u\r\necho '<b>\"x\"</b>'\r\nls /kvpx-no-such-path\r\nexit 3\r\n";
    clock->Advance(kLogonBackoffFirstMs);
    page = RunPage(cookie, user.name(), kUserPassword, commands);
    EXPECT_TRUE(Has(page, "The command returned the code 3. Any results are shown below.\n")) << page;
    EXPECT_TRUE(Has(page, ">" + std::to_string(user.uid()) + "\n&lt;b&gt;&quot;x&quot;&lt;/b&gt;\n")) << page;
    EXPECT_FALSE(Has(page, "<b>\"x\"</b>"));
    EXPECT_TRUE(Has(page, "-------------- The Following Errors Occurred --------------\n\nls: "));
    EXPECT_TRUE(Has(page,
                    "--------------- Original Command(s) Follows ---------------\n\nid -u\necho "
                    "&#39;&lt;b&gt;"));
    EXPECT_TRUE(Has(page, "value=\"Logoff the Remote Session (user " + user.name() + ")\""));
    EXPECT_TRUE(Has(page, "<font face=\"Arial\" size=\"2\">N/A</font>"));
    EXPECT_FALSE(Has(page, "name=\"hPassword\""));

    // The session holds the logon: no password needed for the next batch.
    page = RunPage(cookie, user.name(), "", "id -un");
    EXPECT_TRUE(Has(page, "The command executed successfully. The results are shown below.")) << page;
    EXPECT_TRUE(Has(page, ">" + user.name() + "\n"));

    // Logoff: the next batch without a password is refused.
    page = BodyOf(Post("hUserID=" + user.name() + "&LogoffBtn=Logoff", cookie));
    EXPECT_TRUE(Has(page, "[You are not logged on]")) << page;
    page = BodyOf(Run(cookie, user.name(), "", "id -u"));
    EXPECT_TRUE(Has(page, "Unable to logon using the above logon details")) << page;

    // No user: asked for one.
    EXPECT_TRUE(Has(BodyOf(Post("hCommands=id&hTimeout=0&RunBtn=Run", cookie)),
                    "Please enter your User and Password"));

    // The files of the runs are gone; the passwords were never logged.
    EXPECT_TRUE(Eventually([&] {
        return kvpxtest::RunShell("ls " + root.path() +
                                  "/html/RemoteExec/*.bat "
                                  ">/dev/null 2>&1") != 0;
    }));
    const std::string log = Log();
    EXPECT_FALSE(Has(log, kUserPassword));
    EXPECT_FALSE(Has(log, "s3cret"));
    EXPECT_FALSE(Has(log, "wrong"));
}

TEST_F(RemoteExecTest, CommandsHoldingAmpersandsRunWhole) {
    REQUIRE_TEST_USER();
    Start();
    const std::string cookie = AdminLogon();
    // Where the test user may write.
    const std::string probe = "/tmp/kvpx-rexec-probe-" + std::to_string(::getpid());
    ::unlink(probe.c_str());
    // "&&", "2>&1", "1>&2", a quoted "&" and an "=" and "?" of their own: the browser encodes them all.
    const std::string commands = "touch " + probe +
                                 " && echo SECOND\r\necho err 1>&2\r\n"
                                 "echo 'fish & chips' a=b?\r\nls /kvpx-no-such-path 2>&1\r\nexit 0\r\n";
    const std::string page = RunPage(cookie, user.name(), kUserPassword, commands);
    EXPECT_TRUE(Has(page, "The command executed successfully. The results are shown below.")) << page;
    struct stat made {};
    EXPECT_EQ(::stat(probe.c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, user.uid());
    ::unlink(probe.c_str());
    // The output, in order: the second command of the first line, the quoted text, the listing's error
    // sent to the output; the error of the second line in its own part.
    EXPECT_TRUE(Has(page, ">SECOND\nfish &amp; chips a=b?\nls: ")) << page;
    EXPECT_TRUE(Has(page, "-------------- The Following Errors Occurred --------------\n\nerr\n"));
    EXPECT_TRUE(Has(page, "touch " + probe + " &amp;&amp; echo SECOND\necho err 1&gt;&amp;2\n"));
}

// Guessing a user's password through the command session is slowed per address as the web password is:
// after three failures (each checked once its back-off has run out) the next logon is refused unchecked
// and at once; the right password from another address is not delayed and runs the batch.
TEST_F(RemoteExecTest, FailedUserLogonsDelayTheNextLogonFromTheSameAddressOnly) {
    REQUIRE_TEST_USER();
    Start();
    const std::string cookie = AdminLogon();
    ASSERT_FALSE(cookie.empty());
    for (int n = 1; n <= 4; ++n) {
        clock->Advance(CommandLogonBackoff().DelayMs("127.0.0.1"));
        const std::string page = BodyOf(Run(cookie, user.name(), "wrong", "id -u"));
        EXPECT_TRUE(Has(page, "Unable to logon using the above logon details")) << n << page;
    }
    EXPECT_TRUE(
        LogHas(root,
               "WARN kvPXWebSvr LogonBackoff: A logon (command session) from 127.0.0.1 failed 4 time(s) "
               "in a row: its next logon is delayed by 8 s"));
    EXPECT_TRUE(Has(BodyOf(Run(cookie, user.name(), kUserPassword, "id -u")),
                    "Unable to logon using the above logon details"));
    EXPECT_TRUE(LogHas(root,
                       "WARN kvPXWebSvr LogonBackoff: A logon (command session) from 127.0.0.1 is refused "
                       "unchecked: its logons are still delayed"));

    const std::string other = HeaderOf(
        Curl("-i --http1.0 --interface 127.0.0.2 --data 'btnLogon=Login+to+Kolvane&hPassword=" +
             Encode(kAdminPassword) + "' 'http://127.0.0.1:" + std::to_string(port) + "/PXRExec.kvp'"),
        "Set-Cookie");
    ASSERT_FALSE(other.empty());
    const uint64_t before = clock->UptimeMillis();
    const std::string page = Lines(BodyOf(
        Curl("-i --http1.0 --interface 127.0.0.2 -b '" + other + "' --data 'hUserID=" + Encode(user.name()) +
             "&hPassword=" + Encode(kUserPassword) + "&hCommands=id+-un&hTimeout=0&RunBtn=Run" +
             webtest::TokenParameterOf(other, "127.0.0.2") + "' 'http://127.0.0.1:" + std::to_string(port) +
             "/PXRExec.kvp'")));
    EXPECT_LT(clock->UptimeMillis() - before, 1000u);
    EXPECT_TRUE(Has(page, ">" + user.name() + "\n")) << page;
}

TEST_F(RemoteExecTest, ABatchThatOverrunsItsTimeOutIsEnded) {
    REQUIRE_TEST_USER();
    Start();
    const std::string cookie = AdminLogon();
    // The fake clock reaches the 5 seconds as soon as the wait does not end at once.
    const std::string page =
        RunPage(cookie, user.name(), kUserPassword, "sleep 60\necho late", "&hTimeout=5");
    EXPECT_TRUE(Has(page, "<b>The command timed out before completing</b>")) << page;
    EXPECT_FALSE(Has(page, "late\n-"));
    EXPECT_TRUE(Has(page, "value=\"5\""));
    EXPECT_TRUE(Has(Log(), " timed out. The process will be cancelled"));
    // The sleep went with its batch.
    EXPECT_TRUE(
        Eventually([&] { return kvpxtest::RunShell("pgrep -u " + user.name() + " >/dev/null 2>&1") != 0; }));
}

// A command session waiting for a batch without a time-out does not keep the web server from its stop:
// the stop ends the wait at once (the batch is left running), the page is answered, and ServiceStop
// finds the server ended without forcing it.
TEST_F(RemoteExecTest, AStopEndsTheWaitOfALongCommandSession) {
    REQUIRE_TEST_USER();
    Start();
    const std::string cookie = AdminLogon();
    std::string page;
    std::thread running(
        [&] { page = RunPage(cookie, user.name(), kUserPassword, "sleep 600", "&hTimeout=0"); });
    EXPECT_TRUE(
        Eventually([&] { return kvpxtest::RunShell("pgrep -u " + user.name() + " sleep >/dev/null") == 0; }));
    ServiceStop();
    running.join();
    {
        std::lock_guard<std::mutex> lock(g_WebServerThreadLock);
        EXPECT_EQ(g_WebServerThread, nullptr);
    }
    EXPECT_TRUE(Has(Log(), "The Pyxon Monitor is being shutdown")) << Log();
    EXPECT_FALSE(Has(Log(), "Timed out")) << Log();
    EXPECT_TRUE(Has(page, "Virtual")) << page;
    // Left running, as a batch of a stopping service is; the test ends it.
    EXPECT_EQ(kvpxtest::RunShell("pgrep -u " + user.name() + " sleep >/dev/null"), 0);
    kvpxtest::RunShell("pkill -u " + user.name() + " sleep");
}

// A batch waited for without a time-out holds no worker, however long it runs: with two workers, three
// sessions whose batches run on leave the server free to answer others, and each page comes once its
// batch ends.
TEST_F(RemoteExecTest, BatchesThatRunOnHoldNoWorker) {
    REQUIRE_TEST_USER();
    SetDword("MaxWebServerThreads", 2);
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string marker = "/tmp/kvpx-rexec-wait-" + std::to_string(::getpid());
    ::unlink(marker.c_str());
    std::vector<std::string> cookies;
    for (int i = 0; i < 3; ++i) cookies.push_back(AdminLogon());
    // Logged on first, so that the batches below need no password check (nor its back-off).
    for (const std::string& cookie : cookies)
        EXPECT_TRUE(
            Has(RunPage(cookie, user.name(), kUserPassword, "true"), "The command executed successfully"));
    std::vector<std::string> pages(cookies.size());
    std::vector<std::thread> sessions;
    for (size_t i = 0; i < cookies.size(); ++i) {
        sessions.emplace_back([&, i] {
            pages[i] = RunPage(cookies[i], user.name(), "",
                               "while [ ! -e " + marker + " ]; do sleep 0.1; done\r\necho ended");
        });
    }
    EXPECT_TRUE(Eventually([&] {
        return kvpxtest::RunShell("[ \"$(pgrep -c -u " + user.name() + " -f 'while')\" -ge 3 ]") == 0;
    }));
    // Another client is answered while all three wait.
    EXPECT_EQ(StatusLine(Curl("-i --http1.0 -s 'http://127.0.0.1:" + std::to_string(port) + "/PXHome.htm'")),
              "HTTP/1.0 200 OK");
    EXPECT_EQ(StatusLine(Curl("-i --http1.0 -s 'http://127.0.0.1:" + std::to_string(port) + "/PXHome.htm'")),
              "HTTP/1.0 200 OK");
    ASSERT_TRUE(kvpxtest::WriteFile(marker, "go"));
    for (auto& session : sessions) session.join();
    ::unlink(marker.c_str());
    for (const std::string& page : pages) {
        EXPECT_TRUE(Has(page, "The command executed successfully. The results are shown below.")) << page;
        EXPECT_TRUE(Has(page, ">ended\n")) << page;
    }
}

// A batch that writes without end: the page shows the first megabyte of its output and says how much is
// left out, so that one session cannot make the server hold (and send) all of it.
TEST_F(RemoteExecTest, APageShowsTheFirstMegabyteOfALargeOutput) {
    REQUIRE_TEST_USER();
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string cookie = AdminLogon();
    const std::string page =
        RunPage(cookie, user.name(), kUserPassword, "head -c 5000000 /dev/zero | tr '\\0' a");
    EXPECT_TRUE(Has(page, "The command executed successfully. The results are shown below."))
        << page.substr(0, 2000);
    EXPECT_TRUE(
        Has(page, "\n[... " + std::to_string(5000000 - 1024 * 1024) + " more bytes are not shown]\n"));
    EXPECT_TRUE(Has(page, std::string(1024 * 1024, 'a')));
    EXPECT_FALSE(Has(page, std::string(1024 * 1024 + 1, 'a')));
}

TEST_F(RemoteExecTest, ABatchLeftRunningIsCancelledFromTheSession) {
    REQUIRE_TEST_USER();
    Start();
    const std::string cookie = AdminLogon();
    // Nothing to cancel yet.
    std::string page = Lines(BodyOf(Post("CancelBtn=Cancel", cookie)));
    EXPECT_TRUE(Has(page, "The current job could not be cancelled.")) << page;

    page = RunPage(cookie, user.name(), kUserPassword, "sleep 60", "&hTimeout=0&hDontWait=ON");
    EXPECT_TRUE(Has(page, "The command executed successfully.\n")) << page;
    EXPECT_TRUE(Has(page, "value=\"ON\" CHECKED"));
    EXPECT_TRUE(
        Eventually([&] { return kvpxtest::RunShell("pgrep -u " + user.name() + " >/dev/null") == 0; }));

    // Commands that come with the cancel are not run.
    page = Lines(BodyOf(Post("hCommands=id&hTimeout=0&CancelBtn=Cancel", cookie)));
    EXPECT_TRUE(Has(page, "The job was successfully cancelled ...")) << page;
    EXPECT_TRUE(Has(page, "[Press your Browser Back Button to retrieve previous commands]"));
    EXPECT_TRUE(Has(page, "Previous Return Code :</font></td>\n<td><font face=\"Arial\" size=\"2\">N/A"));
    EXPECT_TRUE(Has(page, "value=\"Logoff the Remote Session (user " + user.name() + ")\""));
    EXPECT_TRUE(
        Eventually([&] { return kvpxtest::RunShell("pgrep -u " + user.name() + " >/dev/null") != 0; }));
}

TEST_F(RemoteExecTest, TheLogonEndsWithTheWebSession) {
    REQUIRE_TEST_USER();
    Start();
    const std::string cookie = AdminLogon();
    std::string page = BodyOf(Run(cookie, user.name(), kUserPassword, "id -u"));
    ASSERT_TRUE(Has(page, "The command executed successfully.")) << page;

    // WebSessionTimeout (5 minutes) later the web session is gone, and its Windows logon with it.
    clock->Advance(6 * 60 * 1000);
    const std::string reply = Run(cookie, user.name(), "", "id -u");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 302 Redirect");
    // Nothing of the command session's request goes to the logon page.
    EXPECT_EQ(HeaderOf(reply, "Location"), "PXLogon.kvp?/PXRExec.kvp?/PXRExec.kvp");
    const std::string second = AdminLogon();
    ASSERT_NE(second, cookie);
    page = BodyOf(Run(second, user.name(), "", "id -u"));
    EXPECT_TRUE(Has(page, "Unable to logon using the above logon details")) << page;
}

TEST_F(RemoteExecTest, DisabledSessionsServeTheDisabledPageAndRunNothing) {
    SetDword("EnableRExecSessions", 0);
    SetDword("WebSessionLogon", 3);
    Start();
    const std::string probe = root / "ran";
    const std::string reply =
        Post("hUserID=root&hPassword=x&hCommands=" + Encode("touch " + probe) + "&hTimeout=0&RunBtn=Run");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
    const std::string page = BodyOf(reply);
    EXPECT_TRUE(Has(page, "Virtual Command Session facility has been disabled on this server")) << page;
    EXPECT_TRUE(
        Has(page, "<title>FILESRV1 - Kolvane Pyxon File &amp; Print Monitor - Virtual Command Session"));
    EXPECT_FALSE(Has(page, "RExecForm"));
    EXPECT_TRUE(LogHas(root,
                       "WARN kvPXWebSvr ProcessWebClientMessage: Attempt to access virtual session "
                       "forbidden by installation"))
        << Log();
    EXPECT_NE(::access(probe.c_str(), F_OK), 0);
}

TEST(RemoteExecFormTest, TimeOutAndRowsFollowTheirLimits) {
    struct Case {
        const char* text;
        long timeout;
    };
    const Case timeouts[] = {{"0", 0}, {"abc", 30}, {"", 30}, {"12", 12}, {"012", 12}, {"-4", 30}, {"7x", 7}};
    for (const Case& c : timeouts) EXPECT_EQ(RemoteExecTimeout(c.text), c.timeout) << c.text;
    EXPECT_EQ(RemoteExecTimeout(nullptr), 30);
    struct Rows {
        const char* text;
        int rows;
    };
    const Rows rows[] = {{"0", 15}, {"900", 15}, {"1", 1}, {"500", 500}, {"501", 15}, {"x", 15}};
    for (const Rows& r : rows) EXPECT_EQ(RemoteExecRows(r.text, 15), r.rows) << r.text;
    EXPECT_EQ(RemoteExecRows("900", 10), 10);
    EXPECT_EQ(RemoteExecRows(nullptr, 10), 10);
}

}  // namespace

// The request dispatch behind the real web server in the test process, with curl as the client on a free
// loopback port: the routes, the access list, the logon gate with its cookie, the session time-out on the
// fake service clock, the answer while the configuration is still being loaded, and the status page with
// the monitors' sections.
#include "service/web/web_dispatch.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "service/core/scrambled_values.h"
#include "service/core/service_main.h"
#include "service/core/state.h"
#include "service/monitors/disk_monitor.h"
#include "service/monitors/eventlog_monitor.h"
#include "service/monitors/service_monitor.h"
#include "service/web/logon_backoff.h"
#include "service/web/web_sessions.h"
#include "tests/service/web/web_test_support.h"

namespace {

using webtest::BodyOf;
using webtest::Curl;
using webtest::Eventually;
using webtest::HeaderOf;
using webtest::LogHas;

constexpr const char* kListeningLine =
    "INFO kvPXWebSvr EmbeddedWebServer: Monitoring data loaded. The web server is now listening for inbound "
    "requests";
constexpr const char* kPassword = "s3cret Pa55";
constexpr const char* kWebAccess =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\WebAccess";

void SetDword(const char* name, DWORD value) {
    ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, name, value), 0);
}

void SetDirectory(char* target, const std::string& path) {
    ::mkdir(path.c_str(), 0755);
    std::snprintf(target, kPathBufferSize, "%s", path.c_str());
}

std::string StatusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// A performance monitor that shows what it was asked.
std::mutex g_PerfLock;
std::vector<std::string> g_PerfRequests;
DWORD RecordingPerformanceMonitor(void* arg) {
    if (!arg) return 0;
    auto* request = static_cast<ReportRequest*>(arg);
    const std::string asked =
        "mode=" + std::to_string(request->mode) + " value=" + std::to_string(request->value);
    *request->output << "<p>perf " << asked << "</p>\n";
    std::lock_guard<std::mutex> lock(g_PerfLock);
    g_PerfRequests.push_back(asked);
    return 0;
}

class WebDispatchTest : public kvpxtest::HostTest {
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
        ASSERT_EQ(kvHlpSvc1(kPassword, nullptr, kCurrentVersionKey, "Data2"), 1);
        SetDword("WebSessionLogon", 3);
        InstallWebDispatch();
        g_Components.serverMonitor = SpecificMonitor;
        g_Components.diskSpaceMonitor = GenericMonitor;
        g_Components.eventLogMonitor = VerifyEventLogs;
    }
    void TearDown() override {
        if (started_ && !g_StopEvent.IsSet()) ServiceStop();
        Eventually([] {
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            return g_WebWorkerCount == 0;
        });
    }
    void Start() {
        ASSERT_TRUE(StartComponentThread(kWebServerThreadSlot, "Embedded Web Server", EmbeddedWebServer));
        started_ = true;
        ReleaseComponentThreads(0, 1);
        ASSERT_TRUE(Eventually([&] { return LogHas(root, kListeningLine); }));
    }
    std::string Get(const std::string& path, const std::string& options = "") {
        return Curl("-i --http1.0 " + options + " 'http://127.0.0.1:" + std::to_string(port) + path + "'");
    }
    std::string Post(const std::string& path, const std::string& body, const std::string& options = "") {
        return Get(path, options + " --data '" + body + "'");
    }
    static std::string CookieOption(const std::string& cookie) { return "-b '" + cookie + "'"; }
    // The session cookie as the server sets it: strict to this site's own pages, hidden from scripts.
    static constexpr const char* kCookieAttributes = "; SameSite=Strict; HttpOnly";
    static constexpr const char* kEmptiedCookie = "ckKolvaneUlvarSession=; SameSite=Strict; HttpOnly";

    platform::ScopedFakeClock clock;
    int port = 0;
    bool started_ = false;
};

TEST_F(WebDispatchTest, EveryRouteAnswersWithItsPageOrNotFound) {
    Start();
    struct Case {
        const char* path;
        const char* status;
        const char* pageText;  // nullptr: the page-not-found answer
    };
    const Case cases[] = {
        {"/", "HTTP/1.0 200 OK", "<title>Kolvane Pyxon Monitor Home Page - Monitoring Made Easy</title>"},
        {"/PXHome.htm", "HTTP/1.0 200 OK", "Welcome to Kolvane."},
        {"/pxhome.HTM", "HTTP/1.0 200 OK", "Available reports are listed below ..."},
        {"/PXHome.htmx", "HTTP/1.0 404 Page Not Found Error", nullptr},
        {"/UlvarStatus.kvp", "HTTP/1.0 200 OK",
         "FILESRV1 - Kolvane Pyxon File &amp; Print Monitor - Current Status"},
        {"/ulvarstatus.htm", "HTTP/1.0 200 OK", "Current Status Report"},
        {"/RecStatus.kvp", "HTTP/1.0 200 OK", "Current Status Report"},
        {"/UlvarPerfLog.kvp", "HTTP/1.0 200 OK", "Performance History Report"},
        {"/UlvarPerfLog.htm", "HTTP/1.0 200 OK", "Performance History Report"},
        {"/PXLogon.kvp", "HTTP/1.0 200 OK", "<title>Kolvane Pyxon Monitor - Please Login</title>"},
        {"/PXLogout.htm", "HTTP/1.0 200 OK", "Welcome to Kolvane."},
        // No recent-errors table file has been built here: not found.
        {"/UlvarErrors.kvp", "HTTP/1.0 404 Page Not Found Error", nullptr},
        {"/RecErrors.kvp", "HTTP/1.0 404 Page Not Found Error", nullptr},
        {"/PXConfigCheck.kvp", "HTTP/1.0 200 OK", "Verify Configuration Options on FILESRV1"},
        {"/PXRExec.kvp", "HTTP/1.0 200 OK", "Virtual Command Session facility has been disabled"},
        // The printer pages (the redirect page needs its printer).
        {"/UlvarPrintQ.kvp", "HTTP/1.0 200 OK", "Current Print Queue Summary Report"},
        {"/UlvarPrinters.kvp", "HTTP/1.0 200 OK", "Current Printer Status Report"},
        {"/UlvarPrinterSummary.kvp", "HTTP/1.0 200 OK", "Current Printer Activity Report"},
        {"/UlvarRedirect.kvp", "HTTP/1.0 404 Page Not Found Error", nullptr},
        {"/UlvarRedirect.kvp?Printer=P1", "HTTP/1.0 200 OK", "Printer Redirect Facility"},
        {"/anything.htm", "HTTP/1.0 404 Page Not Found Error", nullptr},
        {"/images", "HTTP/1.0 404 Page Not Found Error", nullptr},
        {"/images/../home/kvPXWebServer.ini", "HTTP/1.0 404 Page Not Found Error", nullptr},
    };
    for (const Case& c : cases) {
        const std::string reply = Get(c.path, "--path-as-is");
        EXPECT_EQ(StatusLine(reply), c.status) << c.path;
        if (c.pageText) {
            EXPECT_NE(BodyOf(reply).find(c.pageText), std::string::npos) << c.path;
            EXPECT_EQ(HeaderOf(reply, "Content-Length"), std::to_string(BodyOf(reply).size())) << c.path;
        } else {
            EXPECT_NE(reply.find("The requested page could not be generated by the Web Server."),
                      std::string::npos)
                << c.path;
        }
    }
    EXPECT_EQ(HeaderOf(Get("/PXLogout.htm"), "Set-Cookie"), kEmptiedCookie);
    EXPECT_EQ(StatusLine(Curl("-I --http1.0 http://127.0.0.1:" + std::to_string(port) + "/")),
              "HTTP/1.0 501 Not Implemented");

    ASSERT_TRUE(kvpxtest::WriteFile(root / "images/logo.gif", "GIF89a-image"));
    const std::string image = Get("/images/logo.gif");
    EXPECT_EQ(StatusLine(image), "HTTP/1.0 200 OK");
    EXPECT_EQ(BodyOf(image), "GIF89a-image");
}

TEST_F(WebDispatchTest, AccessListIsCheckedBeforeAnythingElse) {
    kvPXREG_CreateKey(kWebAccess);
    ASSERT_EQ(kvPXREG_WriteString(kWebAccess, "Address1", "10.1."), 0);
    ASSERT_TRUE(kvpxtest::WriteFile(root / "images/logo.gif", "GIF89a-image"));
    g_ServerConfigLoaded = 0;
    Start();
    for (const char* path : {"/", "/UlvarStatus.kvp", "/images/logo.gif", "/PXLogon.kvp"}) {
        const std::string reply = Get(path);
        EXPECT_EQ(StatusLine(reply), "HTTP/1.0 403 Access Forbidden") << path;
        EXPECT_NE(reply.find("You do not have permission to access the requested page."), std::string::npos);
    }
    EXPECT_TRUE(LogHas(root,
                       "ERROR kvPXWebSvr ProcessWebClientMessage: Access from the client at IP address "
                       "127.0.0.1 is forbidden"));

    // The list is read once; freed (as at the end of the server) it is read again at the next check.
    ASSERT_EQ(kvPXREG_WriteString(kWebAccess, "Address2", "192.168.7.9, 127.0.0."), 0);
    EXPECT_EQ(StatusLine(Get("/")), "HTTP/1.0 403 Access Forbidden");
    CheckWebAccessFromClient(1, nullptr);
    g_ServerConfigLoaded = 1;
    EXPECT_EQ(StatusLine(Get("/")), "HTTP/1.0 200 OK");
}

TEST_F(WebDispatchTest, AccessPrefixesMatchTheAddressText) {
    struct Case {
        std::vector<const char*> entries;
        const char* address;
        int allowed;
    };
    const Case cases[] = {
        {{}, "10.11.2.3", 1},
        {{"10.1."}, "10.1.2.3", 1},
        {{"10.1."}, "10.11.2.3", 0},
        {{"10.1.2.3"}, "10.1.2.30", 1},  // a prefix, not a whole address
        {{"192.168.1.5,,  10.2.", "172.16."}, "10.2.0.7", 1},
        {{"192.168.1.5\r172.16."}, "172.16.4.4", 1},
        {{"192.168.1.5", "172.16."}, "10.0.0.1", 0},
        {{"  "}, "10.0.0.1", 0},  // values that name nobody allow nobody
    };
    kvPXREG_CreateKey(kWebAccess);
    for (const Case& c : cases) {
        for (int n = 1; n <= 3; ++n) {
            HKEY key = nullptr;
            ASSERT_EQ(kvPXREG_OpenKey(kWebAccess, KEY_ALL_ACCESS, &key), 0);
            kvPXREG_DeleteValue(key, ("Address" + std::to_string(n)).c_str());
            kvPXREG_CloseKey(key);
        }
        int n = 0;
        for (const char* entry : c.entries) {
            ASSERT_EQ(kvPXREG_WriteString(kWebAccess, ("Address" + std::to_string(++n)).c_str(), entry), 0);
        }
        CheckWebAccessFromClient(1, nullptr);
        EXPECT_EQ(CheckWebAccessFromClient(0, c.address), c.allowed) << c.address << " " << c.entries.size();
    }
}

TEST_F(WebDispatchTest, UnavailableUntilTheConfigurationIsLoaded) {
    g_ServerConfigLoaded = 0;
    Start();
    const std::string reply = Get("/PXHome.htm");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 503 Service Unavailable");
    EXPECT_NE(reply.find("The web server cannot process your request at the present time because the Pyxon "
                         "Monitor is currently initialising it's configuration.<BR>Please try again in a few "
                         "moments."),
              std::string::npos)
        << reply;
    EXPECT_TRUE(LogHas(root,
                       "ERROR kvPXWebSvr ProcessWebClientMessage: Cannot process inbound request because "
                       "configuration details are still being initialised"));
    g_ServerConfigLoaded = 1;
    EXPECT_EQ(StatusLine(Get("/PXHome.htm")), "HTTP/1.0 200 OK");
}

TEST_F(WebDispatchTest, LogonFlowWithTheSessionCookieAndItsTimeOut) {
    SetDword("WebSessionLogon", 1);
    Start();
    // Without a session every page but home, logon and logout goes to the logon page.
    std::string reply = Get("/UlvarStatus.kvp?AutoRefresh=On");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 302 Redirect");
    EXPECT_EQ(HeaderOf(reply, "Location"), "PXLogon.kvp?/UlvarStatus.kvp?AutoRefresh=On");
    EXPECT_EQ(HeaderOf(reply, "Set-Cookie"), kEmptiedCookie);

    // The logon page posts to the page asked for.
    reply = Get("/PXLogon.kvp?/UlvarStatus.kvp?AutoRefresh=On");
    EXPECT_NE(BodyOf(reply).find(
                  "<form name=\"LogonForm\" method=\"post\" action=\"/UlvarStatus.kvp?AutoRefresh=On\">"),
              std::string::npos)
        << reply;

    // A wrong password: back to the logon page, logged without the password.
    reply = Post("/UlvarStatus.kvp?AutoRefresh=On", "btnLogon=Login+to+Kolvane&hPassword=wrong+guess");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 302 Redirect");
    EXPECT_EQ(HeaderOf(reply, "Location"),
              "PXLogon.kvp?/UlvarStatus.kvp?AutoRefresh=On?&btnLogon=Login+to+Kolvane");
    EXPECT_TRUE(LogHas(root,
                       "ERROR kvPXSharedHTML WebLogon: Login Error - Kolvane Supervisor password was not "
                       "matched from browser running on 127.0.0.1"));

    // The right one, once the back-off of the failure has run out: the page, with the session's cookie,
    // which also goes into the logout link.
    clock->Advance(kLogonBackoffFirstMs);
    reply = Post("/UlvarStatus.kvp?AutoRefresh=On", "btnLogon=Login+to+Kolvane&hPassword=s3cret+Pa55");
    ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << reply;
    const std::string setCookie = HeaderOf(reply, "Set-Cookie");
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    EXPECT_EQ(setCookie, cookie + kCookieAttributes);
    ASSERT_EQ(cookie.size(), std::strlen("ckKolvaneUlvarSession=") + 32) << cookie;
    EXPECT_EQ(cookie.find_first_not_of("0123456789ABCDEF", 22), std::string::npos);
    // The logout link carries the session's form token; the session id stays in the cookie.
    EXPECT_NE(BodyOf(reply).find("PXLogout.htm?" + webtest::TokenParameterOf(cookie).substr(1) + "\""),
              std::string::npos);
    EXPECT_EQ(BodyOf(reply).find(cookie.substr(22)), std::string::npos);
    EXPECT_NE(BodyOf(reply).find("value=\"On\" CHECKED"), std::string::npos);

    // The cookie opens the pages; four minutes later still, and six minutes after its last use no more.
    reply = Get("/UlvarStatus.kvp", CookieOption("other=1; " + cookie + "; more=2"));
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
    EXPECT_EQ(HeaderOf(reply, "Set-Cookie"), setCookie);
    clock->Advance(4 * 60 * 1000);
    EXPECT_EQ(StatusLine(Get("/UlvarPerfLog.kvp", CookieOption(cookie))), "HTTP/1.0 200 OK");
    clock->Advance(6 * 60 * 1000);
    reply = Get("/UlvarStatus.kvp", CookieOption(cookie));
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 302 Redirect");
    EXPECT_EQ(HeaderOf(reply, "Set-Cookie"), kEmptiedCookie);

    // Log on again, then log out: the session is gone.
    reply = Post("/UlvarStatus.kvp", "btnLogon=Login+to+Kolvane&hPassword=s3cret+Pa55");
    std::string second = HeaderOf(reply, "Set-Cookie");
    second = second.substr(0, second.find(';'));
    ASSERT_NE(second, cookie);
    EXPECT_EQ(StatusLine(Get("/UlvarStatus.kvp", CookieOption(second))), "HTTP/1.0 200 OK");
    // The page's logout link: the session's cookie text and its form token.
    reply = Get("/PXLogout.htm?" + second + webtest::TokenParameterOf(second), CookieOption(second));
    EXPECT_EQ(HeaderOf(reply, "Set-Cookie"), kEmptiedCookie);
    EXPECT_EQ(StatusLine(Get("/UlvarStatus.kvp", CookieOption(second))), "HTTP/1.0 302 Redirect");

    const std::string log = kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("wrong guess"), std::string::npos);
}

// A logon ends the session that the browser brings and opens another, and a failed one counts against
// the address: only the logon form's post from this server's own page makes one. A link or another
// site's page (a GET, or a post that the browser says another site sent) is refused and changes nothing.
TEST_F(WebDispatchTest, ALogonIsMadeOnlyByAPostFromAPageOfThisServer) {
    SetDword("WebSessionLogon", 1);
    Start();
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    const std::string right = "btnLogon=Login+to+Kolvane&hPassword=s3cret+Pa55";
    const std::string wrong = "btnLogon=Login+to+Kolvane&hPassword=guess";
    std::string reply = Post("/UlvarStatus.kvp", right,
                             "-H 'Origin: " + own + "' -H 'Sec-Fetch-Site: same-origin' -H 'Referer: " + own +
                                 "/PXLogon.kvp?/UlvarStatus.kvp'");
    ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << reply;
    std::string cookie = HeaderOf(reply, "Set-Cookie");
    cookie = cookie.substr(0, cookie.find(';'));

    struct Case {
        const char* name;
        bool post;
        std::string body;
        std::string headers;
    };
    const Case cases[] = {
        {"link-right-password", false, right, ""},
        {"link-wrong-password", false, wrong, ""},
        {"post-same-site", true, right, "-H 'Sec-Fetch-Site: same-site'"},
        {"post-cross-site", true, wrong, "-H 'Sec-Fetch-Site: cross-site'"},
        {"post-foreign-referer", true, wrong, "-H 'Referer: http://127.0.0.1:1/attack.html'"},
        {"post-lookalike-referer", true, right, "-H 'Referer: " + own + ".evil.example/'"},
        {"post-foreign-origin", true, wrong, "-H 'Origin: http://evil.example'"},
    };
    for (const bool withCookie : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withCookie ? " with the cookie" : " without a cookie"));
            const std::string options = (withCookie ? CookieOption(cookie) + " " : std::string()) + c.headers;
            reply = c.post ? Post("/UlvarStatus.kvp", c.body, options)
                           : Get("/UlvarStatus.kvp?" + c.body, options);
            EXPECT_EQ(StatusLine(reply), "HTTP/1.0 403 Access Forbidden") << reply;
            EXPECT_EQ(HeaderOf(reply, "Set-Cookie"), "");
            // The session lives on, and no guess was counted.
            EXPECT_EQ(StatusLine(Get("/UlvarStatus.kvp", CookieOption(cookie))), "HTTP/1.0 200 OK");
            EXPECT_EQ(WebPasswordBackoff().DelayMs("127.0.0.1"), 0u);
        }
    }
    EXPECT_EQ(WebSessionCount(), 1u);
}

// A link of another site reaches the server without the session cookie (it is strict), whether the
// browser holds a session or not: the answer sets no cookie, so the browser keeps the session it holds
// (a logout link of that site ends nothing, a page it links to does not replace the session). Without
// the sign of another site the same requests do set the cookie.
class ForeignLinkTest : public WebDispatchTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(ForeignLinkTest, ALinkOfAnotherSiteNeitherEndsNorReplacesTheSession) {
    SetDword("WebSessionLogon", GetParam());
    Start();
    ASSERT_EQ(g_WebSettings.sessionLogon, GetParam());
    const char* const targets[] = {"/PXLogout.htm", "/UlvarStatus.kvp", "/UlvarPerfLog.kvp", "/PXRExec.kvp"};
    const char* const foreign[] = {"-H 'Sec-Fetch-Site: cross-site'",
                                   "-H 'Referer: http://evil.example/links.html'"};
    for (const char* target : targets) {
        for (const char* headers : foreign) {
            SCOPED_TRACE(std::string(target) + " " + headers);
            const std::string reply = Get(target, headers);
            EXPECT_NE(StatusLine(reply), "HTTP/1.0 403 Access Forbidden") << reply;
            EXPECT_EQ(HeaderOf(reply, "Set-Cookie"), "") << reply;
        }
        EXPECT_NE(HeaderOf(Get(target), "Set-Cookie"), "") << target;
    }
}

INSTANTIATE_TEST_SUITE_P(WebSessionLogon, ForeignLinkTest, ::testing::Values(3u, 0u, 1u),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                             return "Mode" + std::to_string(info.param);
                         });

// Guessing the web password is slowed per address: after each failure the logons from that address are
// refused unchecked, at once, for 1 s, then twice as long each time up to a minute; a logon from another
// address is checked, and a success ends the back-off. No logon waits in its worker.
TEST_F(WebDispatchTest, FailedLogonsRefuseTheNextLogonsFromTheSameAddressOnly) {
    SetDword("WebSessionLogon", 1);
    Start();
    const std::string guess = "btnLogon=Login+to+Kolvane&hPassword=guess";
    const std::string right = "btnLogon=Login+to+Kolvane&hPassword=s3cret+Pa55";
    for (int n = 1; n <= 20; ++n) {
        EXPECT_EQ(StatusLine(Post("/UlvarStatus.kvp", guess)), "HTTP/1.0 302 Redirect") << n;
        const uint64_t backoff = std::min<uint64_t>(1000ull << std::min(n - 1, 20), 60000);
        EXPECT_EQ(WebPasswordBackoff().DelayMs("127.0.0.1"), backoff) << n;
        // Within the back-off even the right password is refused, unchecked and at once.
        EXPECT_EQ(StatusLine(Post("/UlvarStatus.kvp", right)), "HTTP/1.0 302 Redirect") << n;
        EXPECT_EQ(WebPasswordBackoff().DelayMs("127.0.0.1"), backoff) << n;
        clock->Advance(backoff);
    }
    EXPECT_TRUE(
        LogHas(root,
               "WARN kvPXWebSvr LogonBackoff: A logon (web password) from 127.0.0.1 failed 20 time(s) in "
               "a row: its next logon is delayed by 60 s"));
    EXPECT_TRUE(LogHas(root,
                       "WARN kvPXWebSvr LogonBackoff: A logon (web password) from 127.0.0.1 is refused "
                       "unchecked: its logons are still delayed"));

    // One more failure; another address logs on at once.
    EXPECT_EQ(StatusLine(Post("/UlvarStatus.kvp", guess)), "HTTP/1.0 302 Redirect");
    std::string reply = Post("/UlvarStatus.kvp", right, "--interface 127.0.0.2");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << reply;

    // The right password from the guessing address once the back-off is out: in, and the address is
    // forgotten.
    clock->Advance(kLogonBackoffCapMs);
    reply = Post("/UlvarStatus.kvp", right);
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << reply;
    EXPECT_EQ(WebPasswordBackoff().DelayMs("127.0.0.1"), 0u);
    EXPECT_EQ(StatusLine(Post("/UlvarStatus.kvp", guess)), "HTTP/1.0 302 Redirect");
    EXPECT_EQ(WebPasswordBackoff().DelayMs("127.0.0.1"), kLogonBackoffFirstMs);
}

// Guesses sent at once from one address are checked one at a time; those that find another under way
// are refused unchecked.
TEST(LogonBackoffTest, OneLogonPerAddressIsCheckedAtATime) {
    platform::ScopedFakeClock clock;
    LogonBackoff backoff("test");
    ASSERT_TRUE(backoff.Begin("10.0.0.1"));
    EXPECT_FALSE(backoff.Begin("10.0.0.1"));
    EXPECT_TRUE(backoff.Begin("10.0.0.2"));
    backoff.End("10.0.0.2", true);
    backoff.End("10.0.0.1", false);
    EXPECT_EQ(backoff.DelayMs("10.0.0.1"), 1000u);
    EXPECT_EQ(backoff.DelayMs("10.0.0.2"), 0u);
    // Within its back-off an address is refused at once, however often it asks.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(backoff.Begin("10.0.0.1"));
    clock->Advance(999);
    EXPECT_FALSE(backoff.Begin("10.0.0.1"));
    clock->Advance(1);
    ASSERT_TRUE(backoff.Begin("10.0.0.1"));
    backoff.End("10.0.0.1", false);
    EXPECT_EQ(backoff.DelayMs("10.0.0.1"), 2000u);
    // Left alone long enough, an address is forgotten.
    clock->Advance(kLogonBackoffForgetMs);
    ASSERT_TRUE(backoff.Begin("10.0.0.1"));
    backoff.End("10.0.0.1", false);
    EXPECT_EQ(backoff.DelayMs("10.0.0.1"), 1000u);
}

TEST_F(WebDispatchTest, LogonOnlyForCommandSessionAndPrinterPagesWithLogonTypeTwo) {
    SetDword("WebSessionLogon", 2);
    Start();
    std::string reply = Get("/UlvarStatus.kvp");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
    const std::string openCookie = HeaderOf(reply, "Set-Cookie");
    EXPECT_EQ(openCookie.size(), std::strlen("ckKolvaneUlvarSession=") + 32 + std::strlen(kCookieAttributes));
    // The open session is kept for the next page...
    EXPECT_EQ(HeaderOf(Get("/UlvarStatus.kvp", CookieOption(openCookie)), "Set-Cookie"), openCookie);
    // ...but does not satisfy a page that needs the logon; the password is not passed on.
    reply = Get("/UlvarPrinters.kvp?Printer=P1&hPassword=x&Action=2", CookieOption(openCookie));
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 302 Redirect");
    EXPECT_EQ(HeaderOf(reply, "Location"), "PXLogon.kvp?/UlvarPrinters.kvp?Printer=P1&Action=2");
    EXPECT_EQ(HeaderOf(reply, "Set-Cookie"), kEmptiedCookie);
    // Nothing of a command-session query goes to the logon page.
    reply = Get("/PXRExec.kvp?hCommand=rm+-rf");
    EXPECT_EQ(HeaderOf(reply, "Location"), "PXLogon.kvp?/PXRExec.kvp?/PXRExec.kvp");
    // The same cookie from another address would not validate either (sessions are per address).
    EXPECT_EQ(ManageWebSessions(kSessionCheck, openCookie.c_str(), "127.0.0.2"), 0);
    EXPECT_EQ(ManageWebSessions(kSessionCheck, openCookie.c_str(), "127.0.0.1"), 1);
}

TEST_F(WebDispatchTest, StatusPageCarriesTheMonitorSectionsAndEscapesEventTexts) {
    g_Components.performanceMonitor = RecordingPerformanceMonitor;
    // One disk on a fake volume, one alerted event record with markup in its text.
    SetVolumeQuery([](const std::string&, uint64_t* total, uint64_t* free) {
        *total = 100ull << 30;
        *free = 40ull << 30;
        return true;
    });
    g_DiskCount = 1;
    g_DiskInterval = 300;
    g_DiskChecks[0].settings.Enabled = 1;
    std::snprintf(g_DiskChecks[0].drive, sizeof g_DiskChecks[0].drive, "%s", "D");
    std::snprintf(g_DiskChecks[0].title, sizeof g_DiskChecks[0].title, "%s", "D free space");
    g_DiskChecks[0].FreeSpace = 1000;
    g_EventLogEntriesLoaded = 1;
    ManageRecentEventAlerts(
        kRecentAdd, "Application", 0, "01/02/2024 10:00:00",
        "<script>alert('owned')</script> & <img src=x onerror=y> (Event ID: 7, Source: Evil)");
    Start();

    const std::string body = BodyOf(Get("/UlvarStatus.kvp"));
    const size_t services = body.find("Local Service Status ...");
    const size_t perf = body.find("<p>perf mode=3 value=0</p>");
    const size_t disk = body.find("Available Disk Space ...");
    const size_t events = body.find("Latest Event Log Records ...");
    ASSERT_NE(services, std::string::npos) << body;
    ASSERT_NE(perf, std::string::npos);
    ASSERT_NE(disk, std::string::npos);
    ASSERT_NE(events, std::string::npos);
    EXPECT_LT(services, perf);
    EXPECT_LT(perf, disk);
    EXPECT_LT(disk, events);
    EXPECT_NE(body.find("D:\\"), std::string::npos);
    EXPECT_NE(
        body.find("&lt;script&gt;alert(&#39;owned&#39;)&lt;/script&gt; &amp; &lt;img src=x onerror=y&gt;"),
        std::string::npos);
    EXPECT_EQ(body.find("<script>alert"), std::string::npos);
    EXPECT_EQ(body.find("<img src=x"), std::string::npos);
    EXPECT_NE(body.find("setTimeout(refreshNow, 15000)"), std::string::npos);
    EXPECT_NE(body.find("Generated on "), std::string::npos);
    EXPECT_NE(body.find("images/kolvanebaselogo.gif"), std::string::npos);
    SetVolumeQuery(nullptr);
}

TEST_F(WebDispatchTest, PerformanceHistoryAsksForTheNumberOfLines) {
    g_Components.performanceMonitor = RecordingPerformanceMonitor;
    Start();
    struct Case {
        const char* path;
        const char* asked;
    };
    const Case cases[] = {
        {"/UlvarPerfLog.kvp?Redisplay=Redisplay&NoLines=25", "mode=1 value=25"},
        {"/UlvarPerfLog.kvp?Redisplay=Redisplay", "mode=1 value=100"},
        {"/UlvarPerfLog.kvp?Redisplay=Redisplay&NoLines=lots", "mode=1 value=0"},
        {"/UlvarPerfLog.kvp?NoLines=25", "mode=1 value=0"},
        {"/UlvarPerfLog.htm", "mode=1 value=0"},
    };
    for (const Case& c : cases) {
        const std::string body = BodyOf(Get(c.path));
        EXPECT_NE(body.find(std::string("<p>perf ") + c.asked + "</p>"), std::string::npos) << c.path;
        EXPECT_NE(body.find("FILESRV1 - Kolvane Pyxon File &amp; Print Monitor - Performance History Report"),
                  std::string::npos);
    }
}

TEST_F(WebDispatchTest, CustomHeaderAndFooterFilesReplaceTheBuiltInOnes) {
    ASSERT_TRUE(kvpxtest::WriteFile(root / "html/PX-HEADER.htm", "<div id=\"site-header\">ACME IT</div>\n"));
    ASSERT_TRUE(
        kvpxtest::WriteFile(root / "html/UlvarStatus-FOOTER.htm", "<div id=\"status-footer\">END</div>\n"));
    Start();
    std::string status = BodyOf(Get("/UlvarStatus.kvp"));
    EXPECT_NE(status.find("<div id=\"site-header\">ACME IT</div>\r\n<p align=\"center\"><font face=\"Arial\" "
                          "size=\"4\">Pyxon Monitor - Current Monitoring Status</font></p>"),
              std::string::npos)
        << status;
    EXPECT_EQ(status.find("Generated on"), std::string::npos);
    EXPECT_EQ(status.find("images/PyxonMonitor.jpg"), std::string::npos);
    EXPECT_NE(status.find("Version 4.6"), std::string::npos);
    // The page ends with the footer file (and the template's closing tags).
    const size_t footer = status.find("<div id=\"status-footer\">END</div>");
    ASSERT_NE(footer, std::string::npos);
    std::string rest;
    for (char c : status.substr(footer)) {
        if (!std::isspace(static_cast<unsigned char>(c))) rest += c;
    }
    EXPECT_EQ(rest, "<divid=\"status-footer\">END</div></body></html>");
    EXPECT_EQ(status.find("kolvanebaselogo.gif"), std::string::npos);

    // The home page has the site-wide header too, and keeps the built-in footer.
    const std::string home = BodyOf(Get("/PXHome.htm"));
    EXPECT_NE(home.find("ACME IT"), std::string::npos);
    EXPECT_NE(home.find("Pyxon Monitor Home Page</font></p>"), std::string::npos);
    EXPECT_EQ(home.find("Welcome to Kolvane."), std::string::npos);
    EXPECT_NE(home.find("kolvanebaselogo.gif"), std::string::npos);

    // A page-specific header wins over the site-wide one and comes without the title.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "html/UlvarStatus-HEADER.htm", "<h1>Status of ACME</h1>\n"));
    status = BodyOf(Get("/UlvarStatus.kvp"));
    EXPECT_NE(status.find("<h1>Status of ACME</h1>"), std::string::npos);
    EXPECT_EQ(status.find("ACME IT"), std::string::npos);
    EXPECT_EQ(status.find("Current Monitoring Status"), std::string::npos);

    // A header file saved in another letter case is the page's header all the same.
    ASSERT_TRUE(platform::DeleteFile(root / "html/UlvarStatus-HEADER.htm"));
    ASSERT_TRUE(kvpxtest::WriteFile(root / "html/ULVARSTATUS-header.HTM", "<h1>Any case</h1>\n"));
    status = BodyOf(Get("/UlvarStatus.kvp"));
    EXPECT_NE(status.find("<h1>Any case</h1>"), std::string::npos);
    EXPECT_EQ(status.find("ACME IT"), std::string::npos);
}

TEST_F(WebDispatchTest, CustomFilesAreFoundByTheirNamesInAnyLetterCase) {
    ASSERT_TRUE(
        kvpxtest::WriteFile(root / "html/pxhome-footer.htm", "<div id=\"home-footer\">HOME END</div>\n"));
    ASSERT_TRUE(kvpxtest::WriteFile(root / "html/ulvarSTATUS-header.HTM", "<h1>Status of ACME</h1>\n"));
    ASSERT_TRUE(kvpxtest::WriteFile(root / "html/PXRExec-HEADER.htm", "<h1>Command session of ACME</h1>\n"));
    ASSERT_TRUE(
        kvpxtest::WriteFile(root / "html/PXREXEC-FOOTER.htm", "<div id=\"rexec-footer\">RX END</div>\n"));
    // A directory of a header's name is no header.
    ASSERT_EQ(::mkdir((root / "html/UlvarPerfLog-HEADER.htm").c_str(), 0755), 0);
    Start();
    const std::string home = BodyOf(Get("/PXHome.htm"));
    EXPECT_NE(home.find("HOME END"), std::string::npos) << home;
    EXPECT_EQ(home.find("kolvanebaselogo.gif"), std::string::npos);
    const std::string status = BodyOf(Get("/UlvarStatus.kvp"));
    EXPECT_NE(status.find("<h1>Status of ACME</h1>"), std::string::npos);
    EXPECT_EQ(status.find("Generated on"), std::string::npos);
    // The disabled command-session page takes both of its files.
    const std::string rexec = BodyOf(Get("/PXRExec.kvp"));
    EXPECT_NE(rexec.find("Virtual Command Session facility has been disabled"), std::string::npos) << rexec;
    EXPECT_NE(rexec.find("<h1>Command session of ACME</h1>"), std::string::npos);
    EXPECT_NE(rexec.find("RX END"), std::string::npos);
    const std::string perf = BodyOf(Get("/UlvarPerfLog.kvp"));
    EXPECT_NE(perf.find("Generated on"), std::string::npos);
}

// The server keeps what it found in the web directory until an entry there changes: every change a
// page can see shows at the next request.
TEST_F(WebDispatchTest, CustomFilesFollowEveryChangeOfTheWebDirectory) {
    Start();
    const std::string html = root / "html";
    auto status = [&] { return BodyOf(Get("/UlvarStatus.kvp")); };
    EXPECT_NE(status().find("Generated on"), std::string::npos);

    ASSERT_TRUE(kvpxtest::WriteFile(html + "/Draft.htm", "<h1>First</h1>\n"));
    EXPECT_NE(status().find("Generated on"), std::string::npos);
    // Renamed into place.
    ASSERT_EQ(::rename((html + "/Draft.htm").c_str(), (html + "/ULVARSTATUS-HEADER.htm").c_str()), 0);
    EXPECT_NE(status().find("<h1>First</h1>"), std::string::npos);
    // Rewritten in place: no entry changes, the page still reads the file's new text.
    {
        std::ofstream rewrite(html + "/ULVARSTATUS-HEADER.htm", std::ios::trunc);
        rewrite << "<h1>Second</h1>\n";
    }
    EXPECT_NE(status().find("<h1>Second</h1>"), std::string::npos);
    // Renamed away.
    ASSERT_EQ(::rename((html + "/ULVARSTATUS-HEADER.htm").c_str(), (html + "/Old.htm").c_str()), 0);
    EXPECT_NE(status().find("Generated on"), std::string::npos);
    // The whole directory replaced by another holding a footer.
    ASSERT_EQ(::rename(html.c_str(), (root / "html-old").c_str()), 0);
    ASSERT_EQ(::mkdir(html.c_str(), 0700), 0);
    ASSERT_TRUE(kvpxtest::WriteFile(html + "/PX-FOOTER.htm", "<div>NEW FOOTER</div>\n"));
    const std::string page = status();
    EXPECT_NE(page.find("NEW FOOTER"), std::string::npos) << page;
    EXPECT_EQ(page.find("kolvanebaselogo.gif"), std::string::npos);
    ASSERT_TRUE(platform::DeleteFile(html + "/PX-FOOTER.htm"));
    EXPECT_NE(status().find("kolvanebaselogo.gif"), std::string::npos);
}

TEST_F(WebDispatchTest, APasswordHoldingAmpersandsLogsOnWholeAndNothingOfItIsPassedOn) {
    ASSERT_EQ(kvHlpSvc1("fish&chips=2?x", nullptr, kCurrentVersionKey, "Data2"), 1);
    SetDword("WebSessionLogon", 1);
    Start();
    // The browser encodes the password's "&", "=" and "?".
    std::string reply = Post("/UlvarStatus.kvp", "btnLogon=Login+to+Kolvane&hPassword=fish%26chips%3D2%3Fx");
    ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << reply;
    EXPECT_EQ(HeaderOf(reply, "Set-Cookie").size(),
              std::strlen("ckKolvaneUlvarSession=") + 32 + std::strlen(kCookieAttributes));

    // A wrong password, and the right one's first part, are refused; the redirection carries nothing
    // of them.
    for (const char* offered : {"fish", "fish%26chips", "fish%26chips%3D2%3Fy", "fish%26chips%3D2%3Fx%20"}) {
        reply = Post("/UlvarStatus.kvp?AutoRefresh=On",
                     std::string("hPassword=") + offered + "&btnLogon=Login+to+Kolvane");
        EXPECT_EQ(StatusLine(reply), "HTTP/1.0 302 Redirect") << offered;
        const std::string location = HeaderOf(reply, "Location");
        EXPECT_EQ(location.find("fish"), std::string::npos) << location;
        EXPECT_EQ(location.find("chips"), std::string::npos) << location;
    }
    EXPECT_EQ(HeaderOf(Post("/UlvarStatus.kvp", "hPassword=fish%26chips&btnLogon=Login"), "Location"),
              "PXLogon.kvp?/UlvarStatus.kvp?btnLogon=Login");
    EXPECT_EQ(kvpxtest::ReadFile(root / "logs/KVNPX.LOG").find("chips"), std::string::npos);
}

TEST_F(WebDispatchTest, ExpiredSessionsGoAtTheNextRequestOfAnyKind) {
    Start();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(StatusLine(Get("/UlvarStatus.kvp")), "HTTP/1.0 200 OK");
    EXPECT_EQ(WebSessionCount(), 5u);
    clock->Advance(4 * 60 * 1000);
    EXPECT_EQ(StatusLine(Get("/PXHome.htm")), "HTTP/1.0 200 OK");
    EXPECT_EQ(WebSessionCount(), 5u);
    // Past their time-out a request for the home page, which uses no session, removes them.
    clock->Advance(2 * 60 * 1000);
    EXPECT_EQ(StatusLine(Get("/PXHome.htm")), "HTTP/1.0 200 OK");
    EXPECT_EQ(WebSessionCount(), 0u);
}

size_t HeapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The threads of this process: the worker pool starts one when a request finds none free (on a busy
// machine even a client that waits for each answer can find the last worker still ending its answer).
size_t ThreadCount() {
    size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

TEST_F(WebDispatchTest, CookielessRequestsLeaveTheSessionsAndTheHeapFlat) {
    Start();
    // A browser that keeps its cookie, and a poller that never sends one back.
    const std::string first = Get("/UlvarStatus.kvp");
    const std::string browser = HeaderOf(first, "Set-Cookie");
    ASSERT_EQ(browser.size(), std::strlen("ckKolvaneUlvarSession=") + 32 + std::strlen(kCookieAttributes));
    const std::string request = "GET /UlvarStatus.kvp HTTP/1.0\r\n\r\n";
    auto poll = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const std::string reply = webtest::Exchange(port, request);
            ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << i;
            if (i % 250 == 0) {
                EXPECT_EQ(HeaderOf(Get("/UlvarStatus.kvp", CookieOption(browser)), "Set-Cookie"), browser)
                    << i;
            }
        }
    };
    const int limit = int(kMaxSessionsWithoutLogon);
    poll(limit + 200);
    ASSERT_TRUE(Eventually([] {
        platform::CriticalSectionGuard guard(g_WebWorkersLock);
        return g_WebWorkerCount == 0;
    }));
    EXPECT_EQ(WebSessionCount(), kMaxSessionsWithoutLogon);
    const size_t heapBefore = HeapInUse();
    const size_t threadsBefore = ThreadCount();

    // Four times as many requests again: the count stays at the limit and the heap does not grow with
    // them (kept, each session would hold some 250 bytes: about 1 MB here). A worker started meanwhile
    // brings buffers of its own (the largest, 64 kB, for files sent in parts): allowed for.
    poll(4 * limit);
    ASSERT_TRUE(Eventually([] {
        platform::CriticalSectionGuard guard(g_WebWorkersLock);
        return g_WebWorkerCount == 0;
    }));
    EXPECT_EQ(WebSessionCount(), kMaxSessionsWithoutLogon);
    const size_t heapAfter = HeapInUse();
    const size_t threadsAfter = ThreadCount();
    const size_t newThreads = threadsAfter > threadsBefore ? threadsAfter - threadsBefore : 0;
    EXPECT_LT(heapAfter, heapBefore + 128 * 1024 + newThreads * 128 * 1024)
        << heapBefore << " -> " << heapAfter << ", threads " << threadsBefore << " -> " << threadsAfter;

    // The browser's session lived through it; the limit was logged once.
    EXPECT_EQ(HeaderOf(Get("/UlvarStatus.kvp", CookieOption(browser)), "Set-Cookie"), browser);
    size_t warnings = 0;
    for (const std::string& line : webtest::LogLines(root)) {
        if (line.find(
                "WARN kvPXSharedHTML ManageWebSessions: The number of web sessions opened without logon "
                "has reached its limit of 1000. The least recently used of them are removed to make "
                "room for new ones") == 0) {
            ++warnings;
        }
    }
    EXPECT_EQ(warnings, 1u);
}

}  // namespace

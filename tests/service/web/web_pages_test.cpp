// The page templates and builders written into page files, and the web sessions with the logon on the
// fake service clock (no server involved).
#include "service/web/web_pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/form_token.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "service/core/scrambled_values.h"
#include "service/core/state.h"
#include "service/web/logon_backoff.h"
#include "service/web/page_templates.h"
#include "service/web/web_sessions.h"
#include "tests/service/web/web_test_support.h"

namespace {

using webtest::LogHas;

// Walks a template without writing it: each call with a null stream returns the position just past
// the next marker and names that marker, or returns null with an empty name once the text runs
// out. The first call starts from a null position. The do-while makes at least one call, so an
// unknown id still yields an empty list. Only non-empty names are kept; for kTemplateHome this
// gives GENERIC-HEADER, DATA, HTML-FOOTER.
std::vector<std::string> MarkersOf(int id) {
    std::vector<std::string> markers;
    std::string marker;
    const char* position = nullptr;
    do {
        position = StreamHtmlTemplate(nullptr, position, id, marker);
        if (!marker.empty()) markers.push_back(marker);
    } while (position);
    return markers;
}

// Marker lists are compared whole, so order and repeats count: the current status template names
// LOCALSERVER twice, once before and once inside its header.
TEST(PageTemplatesTest, EveryTemplateHoldsItsMarkersInOrder) {
    using M = std::vector<std::string>;
    EXPECT_EQ(MarkersOf(kTemplateCurrentStatus),
              (M{"LOCALSERVER", "UPDATEINTERVAL", "HTML-HEADER-START", "LOCALSERVER", "CURRENTDATETIME",
                 "HTML-HEADER-END", "VERSION", "SESSION", "LINKTOKEN", "REFRESHCLICKED", "FORMTOKEN", "DATA",
                 "HTML-FOOTER"}));
    EXPECT_EQ(MarkersOf(kTemplatePerformanceHistory),
              (M{"LOCALSERVER", "HTML-HEADER-START", "LOCALSERVER", "CURRENTDATETIME", "HTML-HEADER-END",
                 "VERSION", "SESSION", "LINKTOKEN", "DATA", "HTML-FOOTER"}));
    EXPECT_EQ(MarkersOf(kTemplateHome), (M{"GENERIC-HEADER", "DATA", "HTML-FOOTER"}));
    EXPECT_EQ(MarkersOf(kTemplateLogon), (M{"GENERIC-HEADER", "TargetHTTP", "HTML-FOOTER"}));
    EXPECT_EQ(MarkersOf(kTemplateGenericHeader), (M{"HTML-HEADER-START", "DESC_TITLE", "DESC-TEXT",
                                                    "LOCALSERVER", "MONITOR", "VERSION", "HTML-HEADER-END"}));
    EXPECT_TRUE(LoadHtmlTemplate(999).empty());
    // Starts as "x" so the next check proves that an unknown id clears the marker rather than
    // leaving the caller's value in place.
    std::string marker = "x";
    EXPECT_EQ(StreamHtmlTemplate(nullptr, nullptr, 999, marker), nullptr);
    EXPECT_EQ(marker, "");

    // Streaming writes the text between the markers; the header end is found after the header start.
    std::ostringstream out;
    // With a stream, the text before the first marker is written and streaming stops at that
    // marker, returning the position just past it.
    const char* position = StreamHtmlTemplate(&out, nullptr, kTemplateGenericHeader, marker);
    EXPECT_EQ(out.str(), "<BODY bgColor=#ffffff>\n");
    EXPECT_EQ(marker, "HTML-HEADER-START");
    // From the position after HTML-HEADER-START, this skips the header's body up to and past
    // HTML-HEADER-END. Streaming on from there meets no further marker, which matches the generic
    // header's marker list ending at HTML-HEADER-END.
    const char* after = FindHtmlHeaderEnd(position, kTemplateGenericHeader);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(StreamHtmlTemplate(&out, after, kTemplateGenericHeader, marker), nullptr);
    EXPECT_EQ(marker, "");
    EXPECT_EQ(FindHtmlHeaderEnd(nullptr, kTemplateHome), nullptr);
}

// Each test gets its own home and html directories under root, the computer name FILESRV1, a
// five-minute session time-out and a fake clock. Every page builder here writes to the same page
// file.
class WebPagesTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        // Created first so that the registry writes and reads of the tests below have a key to
        // use.
        kvPXREG_CreateKey(kCurrentVersionKey);
        ::mkdir((root / "home").c_str(), 0755);
        ::mkdir((root / "html").c_str(), 0755);
        // snprintf bounds the copy to the global buffer's size and always ends it with a NUL.
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", (root / "home").c_str());
        std::snprintf(g_HTMLTargetDirectory, sizeof g_HTMLTargetDirectory, "%s", (root / "html").c_str());
        // Used as the host of the home page's report links, unless WebHomeURLPrefix is set.
        std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FILESRV1");
        // The session arithmetic below depends on this: a session unused for more than five
        // minutes is gone. One used at minute 4 survives minute 8 (four minutes idle) but not
        // minute 10 (six minutes idle).
        g_WebSettings.sessionTimeoutMinutes = 5;
    }
    std::string PageFile() const { return root / "html/ULV1_1.htm"; }
    std::string Page() const { return kvpxtest::ReadFile(PageFile()); }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    // Session expiry reads this clock, and the tests move it with Advance; it stays in place for
    // the lifetime of the fixture.
    platform::ScopedFakeClock clock;
};

TEST_F(WebPagesTest, HomePageListsTheReportsOfTheInstalledMonitors) {
    // Listing rules shown by the ini below. A report with an empty URLName is skipped and the next
    // one is still read. Report 4 is not reached because report 3 is missing. A monitor with
    // Port=0, or with no PyxonMonitorName, gets no entry. Every value of the Hostile section
    // carries markup or quotes.
    ASSERT_TRUE(kvpxtest::WriteFile(
        root / "home/kvPXWebServer.ini",
        "[Installed]\r\nPyxonFileAndPrint=1\r\nOffline=1\r\nNoName=1\r\nHostile=1\r\n"
        "[PyxonFileAndPrint]\r\nPort=8080\r\nIcon=FP.gif\r\n"
        "PyxonMonitorName=File & Print Monitor\r\n"
        "ReportName1=Status\r\nURLName1=\r\nDescription1=skipped\r\n"
        "ReportName2=Current Status\r\nURLName2=UlvarStatus.kvp\r\n"
        "Description2=The state of every check\r\n"
        "ReportName4=never reached\r\nURLName4=x\r\nDescription4=y\r\n"
        "[Offline]\r\nPort=0\r\nPyxonMonitorName=Offline Monitor\r\n"
        "ReportName1=R\r\nURLName1=U\r\nDescription1=D\r\n"
        "[NoName]\r\nPort=81\r\nReportName1=R\r\nURLName1=U\r\nDescription1=D\r\n"
        "[Hostile]\r\nPort=82\r\nPyxonMonitorName=<script>x()</script>\r\n"
        "ReportName1=R\"><b>\r\nURLName1=a\" onclick=\"y()\r\nDescription1=<i>d</i>\r\n"));
    // BuildHome returns 1 once the page file is written, and 0 when the file cannot be created.
    ASSERT_EQ(BuildHome(PageFile().c_str()), 1);
    const std::string page = Page();
    EXPECT_TRUE(Has(page, "<title>Kolvane Pyxon Monitor Home Page - Monitoring Made Easy</title>"));
    EXPECT_TRUE(Has(page, "Welcome to Kolvane."));
    EXPECT_TRUE(Has(page, "Kolvane Pyxon File And Print Monitor"));
    EXPECT_TRUE(Has(page, "src=\"images/FP.gif\""));
    // The & of the monitor name comes out as &amp;.
    EXPECT_TRUE(Has(page, "<FONT face=Arial size=2>File &amp; Print Monitor</FONT></B></td>"));
    EXPECT_TRUE(Has(page,
                    "<a href=\"http://FILESRV1:8080/UlvarStatus.kvp\">Current Status</a>&nbsp;-&nbsp;"
                    "The state of every check"));
    EXPECT_FALSE(Has(page, "skipped"));
    EXPECT_FALSE(Has(page, "never reached"));
    EXPECT_FALSE(Has(page, "Offline Monitor"));
    EXPECT_FALSE(Has(page, ":81/"));
    // Values of the file are text, never markup.
    EXPECT_TRUE(Has(page, "&lt;script&gt;x()&lt;/script&gt;"));
    // Both the href and the link text are escaped, so the quote in URLName becomes &quot; and
    // cannot close the attribute.
    EXPECT_TRUE(Has(page, "http://FILESRV1:82/a&quot; onclick=&quot;y()\">R&quot;&gt;&lt;b&gt;</a>"));
    EXPECT_FALSE(Has(page, "<script>"));

    // The link host comes from WebHomeURLPrefix when it is set.
    ASSERT_EQ(kvPXREG_WriteString(kCurrentVersionKey, "WebHomeURLPrefix", "monitor.example.com"), 0);
    ASSERT_EQ(BuildHome(PageFile().c_str()), 1);
    EXPECT_TRUE(Has(Page(), "http://monitor.example.com:8080/UlvarStatus.kvp"));

    // A missing file leaves the page without links; a page file that cannot be created fails the page.
    ASSERT_EQ(::unlink((root / "home/kvPXWebServer.ini").c_str()), 0);
    ASSERT_EQ(BuildHome(PageFile().c_str()), 1);
    EXPECT_FALSE(Has(Page(), "<TABLE border=0 cellPadding=0 cellSpacing=0 height=1 width=780>"));
    // The directory does not exist, so the file cannot be opened. BuildHome returns 0 and logs the
    // full path.
    const std::string missing = root / "no-such-dir/ULV1_1.htm";
    EXPECT_EQ(BuildHome(missing.c_str()), 0);
    EXPECT_TRUE(LogHas(root, "ERROR kvPXSharedHTML BuildHome: Unable to write to the file " + missing +
                                 " whilst generating the PX home page"));
}

// The query is the target the client first asked for, and it becomes the form's action. Only a
// path starting with a single "/" (not "//" and not "/\") is kept, escaped for the attribute. Full
// URLs, scheme-relative forms, javascript: and a null query all give an empty action.
TEST_F(WebPagesTest, LogonFormPostsOnlyToPagesOfThisServer) {
    struct Case {
        const char* query;
        const char* action;
    };
    const Case cases[] = {
        {"/UlvarPrinters.kvp?Printer=P1&Action=2", "action=\"/UlvarPrinters.kvp?Printer=P1&amp;Action=2\""},
        {"/x\"><script>y()</script>", "action=\"/x&quot;&gt;&lt;script&gt;y()&lt;/script&gt;\""},
        {"http://evil.example/steal", "action=\"\""},
        {"//evil.example/steal", "action=\"\""},
        {"/\\evil.example/steal", "action=\"\""},
        {"javascript:alert(1)", "action=\"\""},
        {nullptr, "action=\"\""},
    };
    for (const Case& c : cases) {
        // The length is passed separately from the text; a null query is passed with length 0.
        ASSERT_EQ(BuildLogon(PageFile().c_str(), c.query, c.query ? std::strlen(c.query) : 0, nullptr), 1);
        const std::string page = Page();
        // On failure, the query and the whole page are printed to show which case broke.
        EXPECT_TRUE(Has(page, std::string("<form name=\"LogonForm\" method=\"post\" ") + c.action))
            << (c.query ? c.query : "(none)") << "\n"
            << page;
        EXPECT_FALSE(Has(page, "<script>"));
    }
    const std::string page = Page();
    EXPECT_TRUE(Has(page, "<title>Kolvane Pyxon Monitor - Please Login</title>"));
    EXPECT_TRUE(Has(page, "Please login to Kolvane."));
    EXPECT_TRUE(Has(page, "name=\"hPassword\" size=\"45\""));
    EXPECT_TRUE(Has(page, "name=\"btnLogon\" value=\"Login to Kolvane\""));
    EXPECT_TRUE(Has(page, "For further assistance, please contact your System Administrator ..."));
}

// The auto-refresh flag decides CHECKED: with 0 that attribute is empty, which leaves two spaces
// before onclick. The refresh time is WebJSRefreshTime in seconds times 1000: unset or 0 gives
// 15000 ms, and 30 gives 30000.
TEST_F(WebPagesTest, RefreshIntervalAndAutoRefreshBox) {
    {
        // The braces end the token's scope before the later builds, which pass an empty cookie.
        FormTokenScope token("0123456789ABCDEF0123456789ABCDEF");
        ASSERT_EQ(BuildHTMLStatusFile(PageFile().c_str(), 0, "127.0.0.1", "ckKolvaneUlvarSession=AB"), 1);
    }
    EXPECT_TRUE(Has(Page(), "setTimeout(refreshNow, 15000)"));
    EXPECT_TRUE(Has(Page(), "value=\"On\"  onclick"));
    // The logout link carries the form token; the session id stays in the cookie.
    EXPECT_TRUE(Has(Page(), "PXLogout.htm?hToken=0123456789ABCDEF0123456789ABCDEF\""));
    // The cookie's session value AB is nowhere in the page.
    EXPECT_FALSE(Has(Page(), "Session=AB"));
    for (auto [seconds, text] : {std::pair<DWORD, const char*>{0, "15000"}, {30, "30000"}}) {
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "WebJSRefreshTime", seconds), 0);
        ASSERT_EQ(BuildHTMLStatusFile(PageFile().c_str(), 1, "127.0.0.1", ""), 1);
        EXPECT_TRUE(Has(Page(), std::string("setTimeout(refreshNow, ") + text + ")")) << seconds;
        EXPECT_TRUE(Has(Page(), "value=\"On\" CHECKED onclick"));
    }
    // Neither builder can create a file in a missing directory. Each returns 0, and the status
    // builder logs the path.
    const std::string missing = root / "gone/ULV1_1.htm";
    EXPECT_EQ(BuildHTMLStatusFile(missing.c_str(), 0, "127.0.0.1", ""), 0);
    EXPECT_EQ(BuildHTMLPerformanceLoggingFile(missing.c_str(), 0, "127.0.0.1", ""), 0);
    EXPECT_TRUE(LogHas(root, "ERROR kvPXSharedHTML BuildHTMLStatusFile: Unable to write to the file " +
                                 missing + " whilst generating the HTML status page"));
}

// ---- sessions --------------------------------------------------------------------------------------

std::string NewSession(const char* address, int kind) {
    // Reports a failed create through EXPECT but still returns whatever id was filled in, so the
    // calling test goes on.
    std::string id;
    EXPECT_EQ(ManageWebSessions(kSessionCreate, nullptr, address, &id, nullptr, kind), 1);
    return id;
}

bool Exists(const std::string& id, const char* address) {
    // Clearing a credential neither renews nor logs: it tells whether the record is there.
    return ManageWebSessions(kSessionClearCredential, SessionCookieText(id).c_str(), address) == 1;
}

// Timeline: "other" is made at minute 0 and never used, while "id" is validated at minute 4, which
// renews its last use. At minute 8, "other" has been idle 8 > 5 minutes and is gone, while "id"
// has been idle 4. At minute 10, "id" has been idle 6 and is gone too.
TEST_F(WebPagesTest, SessionTimesOutMinutesAfterItsLastUse) {
    const std::string id = NewSession("10.0.0.5", 1);
    const std::string other = NewSession("10.0.0.6", 0);
    clock->Advance(4 * 60 * 1000);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, id.c_str(), "10.0.0.5", nullptr, nullptr, 1), 1);
    clock->Advance(4 * 60 * 1000);  // minute 8: the other session has expired, ours has not
    // Validating an unknown id from another address returns 0.
    EXPECT_EQ(ManageWebSessions(kSessionValidate, "none", "10.0.0.7"), 0);
    EXPECT_TRUE(Exists(id, "10.0.0.5"));
    EXPECT_FALSE(Exists(other, "10.0.0.6"));
    clock->Advance(2 * 60 * 1000);  // minute 10
    EXPECT_EQ(ManageWebSessions(kSessionValidate, "none", "10.0.0.7"), 0);
    EXPECT_FALSE(Exists(id, "10.0.0.5"));
    // Both records are gone, so the session table is empty.
    EXPECT_EQ(WebSessionCount(), 0u);
}

TEST_F(WebPagesTest, SessionIdsKindsAndAddresses) {
    const std::string a = NewSession("10.0.0.5", 0);
    const std::string b = NewSession("10.0.0.5", 1);
    EXPECT_EQ(a.size(), kWebSessionIdDigits);
    // Ids are kWebSessionIdDigits uppercase hex digits, and two creates give different ids.
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(a, b);
    // Any kind for kind 0; only a logged-on session for kind 1; never from another address.
    EXPECT_EQ(ManageWebSessions(kSessionValidate, a.c_str(), "10.0.0.5", nullptr, nullptr, 0), 1);
    // A kind-0 session fails a kind-1 check, while a kind-1 session passes both; a different
    // client address fails whatever the kind.
    EXPECT_EQ(ManageWebSessions(kSessionValidate, a.c_str(), "10.0.0.5", nullptr, nullptr, 1), 0);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, b.c_str(), "10.0.0.5", nullptr, nullptr, 1), 1);
    EXPECT_EQ(ManageWebSessions(kSessionValidate, b.c_str(), "10.0.0.50", nullptr, nullptr, 0), 0);
    std::string lower = b;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The lower-cased id is still accepted, so ids are matched without regard to case.
    EXPECT_EQ(ManageWebSessions(kSessionValidate, lower.c_str(), "10.0.0.5", nullptr, nullptr, 1), 1);
    // Removal also checks the address: it fails from another address, succeeds from the right one,
    // and fails again once the record is gone.
    EXPECT_EQ(ManageWebSessions(kSessionRemove, a.c_str(), "10.0.0.50"), 0);
    EXPECT_EQ(ManageWebSessions(kSessionRemove, a.c_str(), "10.0.0.5"), 1);
    EXPECT_EQ(ManageWebSessions(kSessionRemove, a.c_str(), "10.0.0.5"), 0);
    // 36 is the full length of the cookie text. The value is read after "ckKolvaneUlvarSession="
    // up to the next ";", giving 12AB; without that name the result is empty.
    EXPECT_EQ(SessionIdOfCookie("x=1; ckKolvaneUlvarSession=12AB; y=2", 36), "12AB");
    EXPECT_EQ(SessionIdOfCookie("x=1", 3), "");
    FreeAllWebSessions();
    EXPECT_EQ(WebSessionCount(), 0u);
}

TEST_F(WebPagesTest, WebLogonCases) {
    // Stores "Secret" as the web password under Data2 of the current version key; the call returns
    // 1 on success.
    ASSERT_EQ(kvHlpSvc1("Secret", nullptr, kCurrentVersionKey, "Data2"), 1);
    const char* address = "10.0.0.5";
    const std::string emptied = "ckKolvaneUlvarSession=";
    const std::string open = SessionCookieText(NewSession(address, 0));
    const std::string loggedOn = SessionCookieText(NewSession(address, 1));
    struct Case {
        const char* what;
        std::string query;
        std::string cookie;
        int result;
    };
    // Only the last case logs on: both the button and the right password are needed, the other
    // fields are ignored, and the comparison is case-sensitive. Order matters here: the "button
    // without password in a session" case carries the logged-on cookie, and its failure ends that
    // session. That is why the next case, with the same cookie, finds it gone. A kind-0 session is
    // not enough for a kind-1 page.
    const Case cases[] = {
        {"nothing", "", "", 0},
        {"password without the button", "hPassword=Secret", "", 0},
        {"wrong password", "btnLogon=Login&hPassword=secret", "", 0},
        {"empty password", "btnLogon=Login&hPassword=", "", 0},
        {"password too long", "btnLogon=Login&hPassword=Secret" + std::string(200, 'x'), "", 0},
        {"button without password", "btnLogon=Login", "", 0},
        {"button without password in a session", "btnLogon=Login", loggedOn, 0},
        {"that session is gone", "", loggedOn, 0},
        {"open session for a logon page", "", open, 0},
        {"unknown session", "", "ckKolvaneUlvarSession=0123456789ABCDEF0123456789ABCDEF", 0},
        {"right password", "a=1&btnLogon=Login&hPassword=Secret&b=2", "", 1},
    };
    for (const Case& c : cases) {
        // Each case on its own: the back-off of an earlier failure would refuse it unchecked.
        WebPasswordBackoff().Clear();
        std::string setCookie;
        EXPECT_EQ(WebLogon(c.query.c_str(), c.query.size(), c.cookie.c_str(), c.cookie.size(), address,
                           setCookie, 1),
                  c.result)
            << c.what;
        if (c.result == 0) {
            // Every failure answers with the cookie emptied, which clears the client's session
            // cookie.
            EXPECT_EQ(setCookie, emptied) << c.what;
        }
    }
    EXPECT_TRUE(LogHas(root,
                       "ERROR kvPXSharedHTML WebLogon: Login Error - Kolvane Supervisor password missing "
                       "from browser running on 10.0.0.5"));

    // A logged-on session lets the next request through with its cookie; a failed logon attempt that
    // carries it ends it.
    std::string cookie;
    const std::string logon = "btnLogon=Login&hPassword=Secret";
    WebPasswordBackoff().Clear();
    // A successful logon returns a new session's cookie text in the cookie argument.
    ASSERT_EQ(WebLogon(logon.c_str(), logon.size(), "", 0, address, cookie, 1), 1);
    std::string again;
    EXPECT_EQ(WebLogon("", 0, cookie.c_str(), cookie.size(), address, again, 1), 1);
    EXPECT_EQ(again, cookie);
    const std::string wrong = "btnLogon=Login&hPassword=nope";
    // A wrong password sent with a valid cookie fails and ends that session, so the plain cookie
    // on the next request is refused as well.
    EXPECT_EQ(WebLogon(wrong.c_str(), wrong.size(), cookie.c_str(), cookie.size(), address, again, 1), 0);
    EXPECT_EQ(WebLogon("", 0, cookie.c_str(), cookie.size(), address, again, 1), 0);

    // The query given is left whole.
    std::string query = "x=1&btnLogon=Login&hPassword=Secret";
    const std::string before = query;
    // data() hands over a writable buffer, so comparing with the copy taken before shows the call
    // never writes into the caller's query.
    WebLogon(query.data(), query.size(), "", 0, address, again, 1);
    EXPECT_EQ(query, before);

    // Without a stored password nobody logs on, not even with an empty one.
    ASSERT_EQ(kvHlpSvc1("", nullptr, kCurrentVersionKey, "Data2"), 1);
    const std::string empty = "btnLogon=Login&hPassword=";
    EXPECT_EQ(WebLogon(empty.c_str(), empty.size(), "", 0, address, again, 1), 0);

    // Neither the right password nor a wrong guess is ever written to the log.
    const std::string log = kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    EXPECT_EQ(log.find("Secret"), std::string::npos);
    EXPECT_EQ(log.find("nope"), std::string::npos);
}

TEST_F(WebPagesTest, OpenWebSessionKeepsOrOpensTheClientsSession) {
    std::string cookie;
    // With no cookie, a new session is opened and its cookie text is returned: the name, the "="
    // and the id's digits.
    EXPECT_EQ(OpenWebSession("", 0, "10.0.0.5", cookie), 1);
    EXPECT_EQ(cookie.size(), std::strlen("ckKolvaneUlvarSession=") + kWebSessionIdDigits);
    std::string again;
    EXPECT_EQ(OpenWebSession(cookie.c_str(), cookie.size(), "10.0.0.5", again), 1);
    EXPECT_EQ(again, cookie);
    // The same cookie from another address is not reused: a second session is opened, and the
    // first stays, making two.
    EXPECT_EQ(OpenWebSession(cookie.c_str(), cookie.size(), "10.0.0.9", again), 1);
    EXPECT_NE(again, cookie);
    EXPECT_EQ(WebSessionCount(), 2u);
}

TEST_F(WebPagesTest, CommandSessionStateLivesInTheSession) {
    const std::string cookie = SessionCookieText(NewSession("10.0.0.5", 1));
    const char* address = "10.0.0.5";
    // An empty cookie does nothing.
    EXPECT_EQ(ManageWebSessions(kSessionSetRunning, "", address), 1);
    EXPECT_EQ(ManageWebSessions(kSessionCancelBatch, "", address), 0);

    EXPECT_EQ(ManageWebSessions(kSessionIsRunning, cookie.c_str(), address), 0);
    EXPECT_EQ(ManageWebSessions(kSessionSetRunning, cookie.c_str(), address), 1);
    EXPECT_EQ(ManageWebSessions(kSessionIsRunning, cookie.c_str(), address), 1);
    EXPECT_EQ(ManageWebSessions(kSessionIsRunning, cookie.c_str(), "10.0.0.6"), 0);
    // 22 is the length of "ckKolvaneUlvarSession=", so the log names only the first six digits of
    // the id.
    EXPECT_TRUE(LogHas(root,
                       "ERROR kvPXSharedHTML ManageWebSessions: Unable to update the running status of "
                       "session " +
                           cookie.substr(22, 6) + "... at IP Address 10.0.0.6"));
    // No log line may hold the whole id.
    for (const std::string& line : webtest::LogLines(root))
        EXPECT_FALSE(Has(line, cookie.substr(22))) << line;

    WebCredential credential;
    // A session starts with no credential, so getting one fails.
    EXPECT_EQ(
        ManageWebSessions(kSessionGetCredential, cookie.c_str(), address, nullptr, nullptr, 0, &credential),
        0);
    auto token = std::make_shared<int>(7);
    credential.user = "operator";
    credential.token = token;
    EXPECT_EQ(
        ManageWebSessions(kSessionSetCredential, cookie.c_str(), address, nullptr, nullptr, 0, &credential),
        1);
    credential = WebCredential{};
    EXPECT_EQ(
        ManageWebSessions(kSessionGetCredential, cookie.c_str(), address, nullptr, nullptr, 0, &credential),
        1);
    EXPECT_EQ(credential.user, "operator");
    // Emptied first so that the test's own copy no longer holds the token; otherwise use_count
    // could not drop to 1.
    credential = WebCredential{};
    EXPECT_EQ(ManageWebSessions(kSessionClearCredential, cookie.c_str(), address), 1);
    EXPECT_EQ(token.use_count(), 1);  // the session's reference to the token is closed

    // A running batch is cancelled by terminating its process.
    std::shared_ptr<platform::Process> batch = platform::StartProcess("/bin/sleep 30");
    ASSERT_NE(batch, nullptr);
    // Cancelling fails while no process is attached to the session.
    EXPECT_EQ(ManageWebSessions(kSessionCancelBatch, cookie.c_str(), address), 0);
    EXPECT_EQ(ManageWebSessions(kSessionSetProcess, cookie.c_str(), address, nullptr, batch), 1);
    // With the process attached, cancelling succeeds and the process is terminated, which
    // Eventually waits to see.
    EXPECT_EQ(ManageWebSessions(kSessionCancelBatch, cookie.c_str(), address), 1);
    EXPECT_TRUE(webtest::Eventually([&] { return batch->Ended(); }));
    EXPECT_EQ(ManageWebSessions(kSessionClearRunning, cookie.c_str(), address), 1);
    EXPECT_EQ(ManageWebSessions(kSessionIsRunning, cookie.c_str(), address), 0);
    // After the running state is cleared, cancelling fails again.
    EXPECT_EQ(ManageWebSessions(kSessionCancelBatch, cookie.c_str(), address), 0);
}

}  // namespace

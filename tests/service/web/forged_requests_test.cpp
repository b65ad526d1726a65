// Forged requests against the real kvPXUlvar (web reports without logon, the command session on, a
// monitored printer of the emulated spooler): a request that would run a command, act on a printer or a
// document, redirect a printer, raise the test alert or end the session is carried out only with the form
// token of its session, from no other origin, and (the command session, the redirection, the test alert)
// only as POST. curl and raw sockets play the forger; headless Chromium plays the user who follows the
// service's own links and forms, and visits pages of other sites that try the same.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/spooler.h"
#include "service/web/console_protocol.h"
#include "tests/service/web/console_test_support.h"
#include "tests/service/web/web_test_support.h"
#include "tests/support/test_user.h"

namespace {

using webtest::BodyOf;
using webtest::HeaderOf;

constexpr const char* kUserPassword = "Wind0ws.Pw-42";

std::string StatusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '/') {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// What a shell command prints on its standard output.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class ForgedRequestsTest : public webtest::ServiceProcessTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ConfigureWebReports());
        ASSERT_NO_FATAL_FAILURE(ConfigureCommandSessionAndPrinter());
        ASSERT_NO_FATAL_FAILURE(MakeProbeDirectory());
        ASSERT_EQ(kvPXREG_WriteDword(kCV, "EnableConsoleSupport", 1), 0);
        ASSERT_NO_FATAL_FAILURE(RegisterAndStartService());
        // The printer pages list the printer once the monitor has loaded it.
        ASSERT_NO_FATAL_FAILURE(WaitForThePrinterPages());
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string Get(const std::string& path, const std::string& extra = "") {
        return webtest::Curl("-s -i --http1.0 " + extra + " '" + Url(path) + "'");
    }
    std::string Post(const std::string& path, const std::string& body, const std::string& extra = "") {
        return webtest::Curl("-s -i --http1.0 " + extra + " --data '" + body + "' '" + Url(path) + "'");
    }

    // A session of its own: the cookie text and the form token that its pages carry.
    struct Session {
        std::string cookie;
        std::string token;
        std::string Option() const { return "-b '" + cookie + "'"; }
        std::string Id() const { return cookie.substr(cookie.find('=') + 1); }
    };
    Session OpenSession() { return SessionOf(Get("/UlvarPrinters.kvp")); }
    // The session that a reply sets the cookie of, with the token of its page.
    Session SessionOf(const std::string& reply) {
        Session session;
        session.cookie = HeaderOf(reply, "Set-Cookie");
        session.cookie = session.cookie.substr(0, session.cookie.find(';'));
        std::smatch m;
        const std::string body = BodyOf(reply);
        if (std::regex_search(body, m, std::regex("name=\"hToken\" value=\"([0-9A-F]{32})\"")))
            session.token = m[1];
        EXPECT_FALSE(session.token.empty()) << body;
        return session;
    }

    bool Paused() {
        platform::PrinterHandle handle = nullptr;
        if (!platform::OpenPrinter("Laser1", &handle)) return false;
        platform::PrinterInfo2 info;
        uint32_t needed = 0;
        platform::GetPrinter(handle, &info, &needed);
        platform::ClosePrinter(handle);
        return (info.status & platform::kPrinterStatusPaused) != 0;
    }

    // The form of a command session's run as its page sends it: the user's logon and the commands
    // "touch" of the probe file, without the form token.
    std::string RunForm(const kvpxtest::TestUser& user, const std::string& probeFile) const {
        return "hUserID=" + Encode(user.name()) + "&hPassword=" + Encode(kUserPassword) +
               "&hTimeout=0&RunBtn=Run&hCommands=" + Encode("touch " + probe_ + "/" + probeFile);
    }
};

TEST_F(ForgedRequestsTest, SessionCookieIsStrictAndHiddenFromScripts) {
    const std::string cookie = HeaderOf(Get("/UlvarStatus.kvp"), "Set-Cookie");
    EXPECT_TRUE(
        std::regex_match(cookie, std::regex("ckKolvaneUlvarSession=[0-9A-F]{32}; SameSite=Strict; HttpOnly")))
        << cookie;
    // The emptied cookie of a logout too.
    const Session session = OpenSession();
    const std::string logout = Get("/PXLogout.htm?hToken=" + session.token, session.Option());
    EXPECT_EQ(StatusLine(logout), "HTTP/1.0 200 OK");
    EXPECT_EQ(HeaderOf(logout, "Set-Cookie"), "ckKolvaneUlvarSession=; SameSite=Strict; HttpOnly");
}

TEST_F(ForgedRequestsTest, EveryFormAndActionLinkCarriesTheSessionsToken) {
    const Session session = OpenSession();
    const std::string tokenField = "<input type=\"hidden\" name=\"hToken\" value=\"" + session.token + "\">";
    const std::regex form("<form[^]*?</form>", std::regex::icase);
    const std::regex link("href=\"([^\"]*)\"", std::regex::icase);
    int forms = 0;
    // The performance history has its form only while performance logging is set up (not here).
    for (const char* page :
         {"/UlvarStatus.kvp", "/UlvarErrors.kvp", "/PXConfigCheck.kvp", "/PXRExec.kvp", "/UlvarPrintQ.kvp",
          "/UlvarPrinters.kvp?ShowPrintQ=ON", "/UlvarPrinterSummary.kvp", "/UlvarRedirect.kvp?Printer=Laser1",
          "/UlvarPerfLog.kvp"}) {
        SCOPED_TRACE(page);
        const std::string reply = Get(page, session.Option());
        ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
        const std::string body = BodyOf(reply);
        // The session id goes to the browser in the cookie only: no page or link shows it.
        EXPECT_FALSE(Has(body, session.Id())) << body;
        int formsHere = 0;
        for (auto it = std::sregex_iterator(body.begin(), body.end(), form); it != std::sregex_iterator();
             ++it) {
            ++formsHere;
            EXPECT_TRUE(Has(it->str(), tokenField)) << it->str();
        }
        if (std::string(page) != "/UlvarPerfLog.kvp") {
            EXPECT_GT(formsHere, 0);
        }
        forms += formsHere;
        for (auto it = std::sregex_iterator(body.begin(), body.end(), link); it != std::sregex_iterator();
             ++it) {
            const std::string href = (*it)[1];
            if (Has(href, "Action=") || Has(href, "PXLogout") || Has(href, "PXLogOut")) {
                EXPECT_TRUE(Has(href, "hToken=" + session.token)) << href;
            }
        }
    }
    EXPECT_GE(forms, 8);
}

// Each forged request: the cookie of a live session is sent, and each lacks one of what a request from
// the service's own page has (the token, the right token, POST, the own origin). None may run anything.
TEST_F(ForgedRequestsTest, ForgedRequestsAreRefusedAndRunNothing) {
    kvpxtest::TestUser user{kUserPassword};
    if (!user.Unavailable().empty()) GTEST_SKIP() << user.Unavailable();
    const Session opened = OpenSession();
    const Session other = OpenSession();
    const std::string ownOrigin = "http://127.0.0.1:" + std::to_string(port_);
    const std::string own = "-H 'Origin: " + ownOrigin + "'";

    // The Windows logon of the command session is held by the session, as after a real run (the logon
    // moves the session to a new cookie and token).
    const std::string first =
        Post("/PXRExec.kvp", RunForm(user, "first") + "&hToken=" + opened.token, opened.Option() + " " + own);
    ASSERT_EQ(StatusLine(first), "HTTP/1.0 200 OK") << first;
    ASSERT_TRUE(webtest::Eventually([&] { return Exists(probe_ + "/first"); })) << BodyOf(first);
    const Session session = SessionOf(first);
    ASSERT_NE(session.cookie, opened.cookie);
    const std::string kept = "hUserID=" + Encode(user.name()) +
                             "&hTimeout=0&RunBtn=Run&hCommands=" + Encode("touch " + probe_ + "/");

    struct Case {
        const char* name;
        bool post;
        std::string path;
        std::string body;
        std::string headers;
    };
    const std::string t = "&hToken=" + session.token;
    const std::vector<Case> cases = {
        {"rexec-get-no-token", false, "/PXRExec.kvp?" + kept + "get1", "", ""},
        {"rexec-get-with-token", false, "/PXRExec.kvp?" + kept + "get2" + t, "", own},
        {"rexec-post-no-token", true, "/PXRExec.kvp", kept + "post1", own},
        {"rexec-post-wrong-token", true, "/PXRExec.kvp",
         kept + "post2&hToken=0123456789ABCDEF0123456789ABCDEF", own},
        {"rexec-post-other-sessions-token", true, "/PXRExec.kvp", kept + "post3&hToken=" + other.token, own},
        {"rexec-post-foreign-origin", true, "/PXRExec.kvp", kept + "post4" + t,
         "-H 'Origin: http://evil.example'"},
        {"rexec-post-null-origin", true, "/PXRExec.kvp", kept + "post5" + t, "-H 'Origin: null'"},
        {"rexec-post-other-port", true, "/PXRExec.kvp", kept + "post6" + t,
         "-H 'Origin: http://127.0.0.1:1'"},
        {"rexec-logoff-no-token", true, "/PXRExec.kvp", "hUserID=" + user.name() + "&LogoffBtn=Logoff", own},
        {"printer-link-no-token", false, "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1", "", ""},
        {"printer-link-wrong-token", false,
         "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1&hToken=" + other.token, "", ""},
        {"printer-link-foreign-origin", false, "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1" + t,
         "", "-H 'Origin: http://evil.example'"},
        {"printer-post-no-token", true, "/UlvarPrinters.kvp", "Action=PausePrinter&Printer=Laser1", own},
        {"document-link-no-token", false, "/UlvarPrintQ.kvp?Action=DeletePrint&JobID=1&Printer=Laser1", "",
         ""},
        {"redirect-get-with-token", false, "/UlvarRedirect.kvp?Printer=Laser1&Port=COM1:" + t, "", ""},
        {"redirect-post-no-token", true, "/UlvarRedirect.kvp",
         "Printer=Laser1&Port=COM1:&btnRedirect=Redirect", own},
        {"test-alert-get-with-token", false, "/PXConfigCheck.kvp?hAlertLevel=1&hTriggerAlert=Click" + t, "",
         ""},
        {"test-alert-post-no-token", true, "/PXConfigCheck.kvp", "hAlertLevel=1&hTriggerAlert=Click", own},
        {"logout-no-token", false, "/PXLogout.htm", "", ""},
        // A Port that the guard would read as none beside one that the redirection reads.
        {"redirect-decoy-port", false,
         "/UlvarRedirect.kvp?hPort=" + Encode("------ Please select a port ------") +
             "&Port=COM1:&Printer=Laser1",
         "", ""},
        {"redirect-empty-decoy-port", false, "/UlvarRedirect.kvp?xPort=&Port=COM1:&Printer=Laser1", "", ""},
        {"redirect-encoded-name", false, "/UlvarRedirect.kvp?P%6Frt=COM1:&Printer=Laser1", "", ""},
        // The right token, sent by a page of another site as the browser says.
        {"rexec-post-cross-site", true, "/PXRExec.kvp", kept + "post7" + t,
         "-H 'Sec-Fetch-Site: cross-site'"},
        {"rexec-post-same-site", true, "/PXRExec.kvp", kept + "post8" + t, "-H 'Sec-Fetch-Site: same-site'"},
        {"rexec-post-foreign-referer", true, "/PXRExec.kvp", kept + "post9" + t,
         "-H 'Referer: http://127.0.0.1:1/attack.html'"},
        {"printer-link-cross-site", false, "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1" + t, "",
         "-H 'Sec-Fetch-Site: cross-site'"},
        {"printer-link-foreign-referer", false, "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1" + t,
         "", "-H 'Referer: http://evil.example/page?u=" + ownOrigin + "/'"},
        {"printer-link-lookalike-referer", false, "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1" + t,
         "", "-H 'Referer: " + ownOrigin + ".evil.example/'"},
        {"printer-link-other-scheme-origin", false,
         "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1" + t, "",
         "-H 'Origin: https://127.0.0.1:" + std::to_string(port_) + "'"},
        // Tokens that only look like the session's.
        {"printer-link-lower-case-token", false,
         "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1&hToken=" + Lower(session.token), "", ""},
        {"printer-link-longer-token", false,
         "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1" + t + "0", "", ""},
        {"printer-link-shorter-token", false,
         "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1" + t.substr(0, t.size() - 1), "", ""},
        {"printer-link-empty-token", false,
         "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1&hToken=", "", ""},
        {"printer-link-bad-token-first", false,
         "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1&hToken=" + other.token + t, "", ""},
        {"document-link-old-sessions-token", false,
         "/UlvarPrintQ.kvp?Action=DeletePrint&JobID=1&Printer=Laser1&hToken=" + opened.token, "", ""},
        // The session of another page named in a Referer's text, without the cookie of the browser.
        {"printer-link-cookie-in-referer", false,
         "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1&hToken=" + other.token, "",
         "-b '' -H 'Referer: http://evil.example/?Cookie:" + other.cookie + "'"},
        // A plain-text form post and a multipart one whose field holds the pairs of the command
        // session's form (what another site's form may send), without the token.
        {"rexec-text-plain-no-token", true, "/PXRExec.kvp", kept + "post10",
         own + " -H 'Content-Type: text/plain'"},
        {"rexec-multipart-no-token", false, "/PXRExec.kvp", "",
         own + " -F 'x=1&hUserID=" + user.name() + "&hCommands=touch " + probe_ +
             "/multi&hTimeout=0&RunBtn=Run'"},
        // The session named in the request instead of the cookie.
        {"printer-link-session-in-query", false,
         "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1&" + session.cookie + t, "", "-b ''"},
        {"rexec-session-as-user", true, "/PXRExec.kvp",
         "hUserID=" + session.cookie + "&hTimeout=0&RunBtn=Run&hCommands=" + Encode("touch " + probe_ + "/") +
             "post11" + t,
         "-b '' " + own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that sends a cookie of its own ("-b") sends not the session's.
        const std::string cookie = Has(c.headers, "-b ") ? "" : session.Option();
        const std::string reply =
            c.post ? Post(c.path, c.body, cookie + " " + c.headers) : Get(c.path, cookie + " " + c.headers);
        EXPECT_EQ(StatusLine(reply), "HTTP/1.0 403 Access Forbidden") << reply;
        EXPECT_TRUE(Has(BodyOf(reply), "did not come from a page that this web server gave to your browser"));
    }
    // Other methods with all that the page's own request has: HEAD is answered 501, the others not at all
    // (their requests are never complete, and wait for the end of their time to arrive: all at once).
    std::vector<std::thread> others;
    std::vector<std::string> otherReplies(10);
    size_t next = 0;
    for (const std::string method : {"HEAD", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
        const std::string option = (method == "HEAD" ? "-I " : "-X " + method + " ") + session.Option();
        const std::string paths[] = {"/PXRExec.kvp?" + kept + Lower(method) + t,
                                     "/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1" + t};
        for (const std::string& path : paths) {
            others.emplace_back([this, &otherReplies, at = next++, path, option, own] {
                otherReplies[at] = Get(path, option + " " + own);
            });
        }
    }
    for (auto& other : others) other.join();
    for (const std::string& reply : otherReplies) EXPECT_NE(StatusLine(reply), "HTTP/1.0 200 OK") << reply;
    // A multipart form with the command session's own fields: none of them is read, nothing runs.
    Get("/PXRExec.kvp", session.Option() + " " + own + " -F hUserID=" + user.name() +
                            " -F 'hCommands=touch " + probe_ + "/multi2' -F hTimeout=0 -F RunBtn=Run");
    // Nothing of them ran: no command, the printer still prints, its document and port are unchanged and
    // no test alert was raised.
    std::string ran;
    for (const char* name :
         {"get1",  "get2",   "post1",  "post2", "post3",  "post4", "post5", "post6",  "post7",   "post8",
          "post9", "post10", "post11", "multi", "multi2", "head",  "put",   "delete", "options", "patch"}) {
        if (Exists(probe_ + "/" + name)) ran += std::string(" ") + name;
    }
    EXPECT_EQ(ran, "");
    EXPECT_FALSE(Paused());
    const std::string printers = BodyOf(Get("/UlvarPrinters.kvp?ShowPrintQ=ON", session.Option()));
    EXPECT_TRUE(Has(printers, "report.doc")) << printers;
    EXPECT_TRUE(Has(printers, "LPT1:"));
    EXPECT_FALSE(webtest::LogHas(root, "Configuration Test E-mail Alert"));

    // The same requests as the service's own pages send them act: the session's command-session logon
    // was kept through the refusals (the user's name without the password runs as that user).
    const std::string again = Post("/PXRExec.kvp", kept + "again" + t, session.Option() + " " + own);
    EXPECT_EQ(StatusLine(again), "HTTP/1.0 200 OK");
    EXPECT_TRUE(webtest::Eventually([&] { return Exists(probe_ + "/again"); })) << BodyOf(again);
    // As the browser sends it from the page: its own page named, and Sec-Fetch-Site saying so.
    const std::string pause =
        Get("/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1" + t,
            session.Option() + " -H 'Sec-Fetch-Site: same-origin' -H 'Referer: " + ownOrigin +
                "/UlvarPrinters.kvp?ShowPrintQ=ON'");
    EXPECT_TRUE(Has(BodyOf(pause), "Printer Laser1 is being paused")) << pause;
    EXPECT_TRUE(Paused());

    // After a logout the old cookie and token are worth nothing.
    EXPECT_EQ(StatusLine(Get("/PXLogout.htm?" + t.substr(1), session.Option())), "HTTP/1.0 200 OK");
    const std::string stale =
        Get("/UlvarPrinters.kvp?Action=ResumePrinter&Printer=Laser1" + t, session.Option());
    EXPECT_EQ(StatusLine(stale), "HTTP/1.0 403 Access Forbidden");
    EXPECT_TRUE(Paused());
}

// A session whose cookie and token someone else knows (a page of this host at another port can put its
// own session's cookie into the browser; from the same address that session is good) gets nothing of a
// logon made in it: the command session's logon moves the session to a new id and token, and the old
// ones run nothing as the user who logged on. The log names sessions without giving their ids away.
TEST_F(ForgedRequestsTest, ACommandSessionLogonKeepsNoSessionIdOrTokenThatAnotherKnew) {
    kvpxtest::TestUser user{kUserPassword};
    if (!user.Unavailable().empty()) GTEST_SKIP() << user.Unavailable();
    const std::string own = "-H 'Origin: http://127.0.0.1:" + std::to_string(port_) + "'";
    const Session planted = OpenSession();
    const std::string reply = Post("/PXRExec.kvp", RunForm(user, "victim") + "&hToken=" + planted.token,
                                   planted.Option() + " " + own);
    ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << reply;
    ASSERT_TRUE(webtest::Eventually([&] { return Exists(probe_ + "/victim"); })) << BodyOf(reply);
    const Session moved = SessionOf(reply);
    EXPECT_NE(moved.cookie, planted.cookie);
    EXPECT_NE(moved.token, planted.token);
    EXPECT_TRUE(Has(BodyOf(reply), "Logoff the Remote Session"));

    // The planted cookie and token: without the password the user's kept logon would run the command.
    const std::string kept = "hUserID=" + Encode(user.name()) + "&hTimeout=0&RunBtn=Run&hCommands=";
    const std::string forged =
        Post("/PXRExec.kvp", kept + Encode("touch " + probe_ + "/fixation") + "&hToken=" + planted.token,
             planted.Option() + " " + own);
    EXPECT_EQ(StatusLine(forged), "HTTP/1.0 403 Access Forbidden") << forged;
    EXPECT_FALSE(Exists(probe_ + "/fixation"));

    // The browser goes on with the moved session: a batch left running and cancelled.
    const std::string started =
        Post("/PXRExec.kvp", kept + Encode("sleep 60") + "&hDontWait=ON&hToken=" + moved.token,
             moved.Option() + " " + own);
    ASSERT_EQ(StatusLine(started), "HTTP/1.0 200 OK") << started;
    EXPECT_TRUE(Has(BodyOf(started), "The command executed successfully.")) << BodyOf(started);
    const std::string cancelled =
        Post("/PXRExec.kvp", "hUserID=" + Encode(user.name()) + "&CancelBtn=Cancel&hToken=" + moved.token,
             moved.Option() + " " + own);
    EXPECT_TRUE(Has(BodyOf(cancelled), "The job was successfully cancelled")) << BodyOf(cancelled);
    EXPECT_TRUE(webtest::LogHas(root,
                                "WARN kvPXSharedHTML ManageWebSessions: >>> The remote process from IP "
                                "address 127.0.0.1 (Session " +
                                    moved.Id().substr(0, 6) +
                                    "...) is being cancelled & will be terminated <<<"));
    for (const std::string& line : webtest::LogLines(root)) {
        EXPECT_FALSE(Has(line, planted.Id())) << line;
        EXPECT_FALSE(Has(line, moved.Id())) << line;
    }
}

// The console list changes only by a console's own message on a connection of its own: a browser can
// send such a text only inside a request (a plain-text form's body, a link's query) of any method, and
// none of those registers a console. Which consoles are listed is seen in the list file at the stop.
TEST_F(ForgedRequestsTest, OnlyAConsolesOwnMessageRegistersIt) {
    webtest::ConsolePeer forged;
    webtest::ConsolePeer real;
    auto registration = [](int code, const webtest::ConsolePeer& console) {
        std::string message;
        EXPECT_EQ(GenerateOutboundConsoleMessage(message, code, std::to_string(console.port()).c_str()), 1);
        return message;
    };
    const std::string cross = "-H 'Sec-Fetch-Site: cross-site' -H 'Content-Type: text/plain'";
    for (const int code : {int(kConsoleRequestRegister), int(kConsoleRequestRealTimeRegister)}) {
        const std::string message = registration(code, forged);
        SCOPED_TRACE(message);
        Post("/", message, cross);
        Post("/PXHome.htm", message, "");
        Get("/?" + Encode(message), "");
    }
    int code = -1;
    webtest::ConsoleFields(webtest::Exchange(port_, registration(kConsoleRequestRegister, real)), &code);
    EXPECT_EQ(code, kConsoleReplyOk);

    platform::ServiceStatus st;
    ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st));
    ASSERT_TRUE(webtest::Eventually([&] { return State() == platform::kServiceStopped; }));
    const std::string list = kvpxtest::ReadFile(root / "home/ULV-Console.dat");
    EXPECT_TRUE(Has(list, "127.0.0.1," + std::to_string(real.port()) + "\n")) << list;
    EXPECT_FALSE(Has(list, "," + std::to_string(forged.port()))) << list;
}

TEST_F(ForgedRequestsTest, ChromiumUsesTheOwnFormsAndIsRefusedFromOtherSites) {
    if (kvpxtest::RunShell("command -v chromium >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium is not installed";
    kvpxtest::TestUser user{kUserPassword};
    if (!user.Unavailable().empty()) GTEST_SKIP() << user.Unavailable();
    const std::string script =
        std::string(KVPX_SOURCE_DIR) + "/tests/service/web/browser/forms_and_forgeries.py";
    // Bounded: a browser that stops answering ends the run instead of the test's time.
    const std::string out = Output("timeout -k 10 240 python3 '" + script + "' " + std::to_string(port_) +
                                   " '" + user.name() + "' '" + kUserPassword + "' '" + probe_ + "'");
    SCOPED_TRACE(out);
    ASSERT_FALSE(out.empty());
    auto seen = [&](const std::string& key) {
        const std::regex value("\"" + key + "\": (\"(?:[^\"\\\\]|\\\\.)*\"|true|false)");
        std::smatch m;
        return std::regex_search(out, m, value) ? m[1].str() : std::string("<missing>");
    };
    // The own link paused the printer, the own form ran the command.
    EXPECT_EQ(seen("paused_by_link"), "true");
    EXPECT_TRUE(Has(seen("after_pause"), "Printer Laser1 is being paused"));
    EXPECT_EQ(seen("cookie_visible_to_script"), "\"\"");
    EXPECT_EQ(seen("rexec_form_has_token"), "true");
    EXPECT_TRUE(Has(seen("after_run"), "The command executed successfully"));
    EXPECT_TRUE(Exists(probe_ + "/by-form"));
    EXPECT_EQ(seen("status_refresh_checked"), "true");
    // The pages of other sites got nothing done.
    EXPECT_TRUE(Has(seen("same_site_landing"), "did not come from a page that this web server gave"));
    EXPECT_FALSE(Exists(probe_ + "/forged-get"));
    EXPECT_FALSE(Exists(probe_ + "/forged-post"));
    EXPECT_TRUE(Paused());  // the image that resumes it was refused
    EXPECT_TRUE(Has(seen("foreign_logout_link"), "/PXLogout.htm"));
    EXPECT_TRUE(Has(seen("foreign_printers_link"), "/UlvarPrinters.kvp"));
    // The session goes on working through its own pages (the links of the other site neither ended nor
    // replaced it), and its logout link ends it.
    EXPECT_TRUE(Has(seen("after_second_run"), "The command executed successfully"));
    EXPECT_TRUE(Exists(probe_ + "/by-form-again"));
    EXPECT_EQ(seen("logged_out"), "true");
    EXPECT_TRUE(Has(seen("after_logout"), "Welcome to Kolvane"));
}

}  // namespace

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
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/spooler.h"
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

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class ForgedRequestsTest : public webtest::ServiceProcessTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ConfigureWebReports());
        ASSERT_EQ(kvPXREG_WriteDword(kCV, "EnableRExecSessions", 1), 0);
        ASSERT_EQ(kvPXREG_WriteDword(kCV, "PrinterInterval", 30), 0);
        ASSERT_TRUE(kvpxtest::WriteLogonPamService(root.path()));
        platform::PrinterInfo2 info;
        info.printerName = "Laser1";
        info.shareName = "Laser1";
        info.portName = "LPT1:";
        info.driverName = "Generic Laser";
        ASSERT_TRUE(platform::AddPrinter(info));
        const std::string printer = std::string(kCV) + "\\Printers\\Printer1";
        ASSERT_EQ(kvPXREG_CreateKey((printer + "\\Check Print Queue Length").c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteString(printer.c_str(), "Printer", "Laser1"), 0);
        ASSERT_EQ(kvPXREG_WriteDword((printer + "\\Check Print Queue Length").c_str(), "Enabled", 1), 0);
        ASSERT_EQ(kvPXREG_WriteDword((printer + "\\Check Print Queue Length").c_str(), "Threshold", 100), 0);
        ASSERT_EQ(
            kvpxtest::RunShell(kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost") +
                               " printer job-add Laser1 report.doc user=amy size=4096 pages=2 >/dev/null"),
            0);
        // Where the commands of the test's user leave their marks (the host root is the test's own, 0700).
        char probe[] = "/tmp/kvpx-forged-XXXXXX";
        ASSERT_NE(::mkdtemp(probe), nullptr);
        probe_ = probe;
        ::chmod(probe_.c_str(), 0777);
        ASSERT_NO_FATAL_FAILURE(RegisterAndStartService());
        // The printer pages list the printer once the monitor has loaded it.
        ASSERT_TRUE(webtest::Eventually([&] {
            const std::string page = Get("/UlvarPrinters.kvp");
            return Has(page, "Pause Printing") && Has(page, "Printer=Laser1");
        })) << Get("/UlvarPrinters.kvp");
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
    };
    Session OpenSession() {
        const std::string reply = Get("/UlvarPrinters.kvp");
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

    void TearDown() override {
        webtest::ServiceProcessTest::TearDown();
        if (!probe_.empty()) kvpxtest::RunShell("rm -rf '" + probe_ + "'");
    }

    std::string probe_;
};

TEST_F(ForgedRequestsTest, SessionCookieIsStrictAndHiddenFromScripts) {
    const std::string cookie = HeaderOf(Get("/UlvarStatus.kvp"), "Set-Cookie");
    EXPECT_TRUE(
        std::regex_match(cookie, std::regex("ckKolvaneUlvarSession=[0-9A-F]{32}; SameSite=Strict; HttpOnly")))
        << cookie;
    // The emptied cookie of a logout too.
    const Session session = OpenSession();
    const std::string logout =
        Get("/PXLogout.htm?" + session.cookie + "&hToken=" + session.token, session.Option());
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
    const Session session = OpenSession();
    const Session other = OpenSession();
    const std::string own = "-H 'Origin: http://127.0.0.1:" + std::to_string(port_) + "'";
    const std::string run = "hUserID=" + Encode(user.name()) + "&hPassword=" + Encode(kUserPassword) +
                            "&hTimeout=0&RunBtn=Run&hCommands=" + Encode("touch " + probe_ + "/");

    // The Windows logon of the command session is held by the session, as after a real run.
    const std::string first =
        Post("/PXRExec.kvp", run + "first&hToken=" + session.token, session.Option() + " " + own);
    ASSERT_EQ(StatusLine(first), "HTTP/1.0 200 OK") << first;
    ASSERT_TRUE(webtest::Eventually([&] { return Exists(probe_ + "/first"); })) << BodyOf(first);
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
        {"logout-no-token", false, "/PXLogout.htm?" + session.cookie, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = c.post ? Post(c.path, c.body, session.Option() + " " + c.headers)
                                         : Get(c.path, session.Option() + " " + c.headers);
        EXPECT_EQ(StatusLine(reply), "HTTP/1.0 403 Access Forbidden") << reply;
        EXPECT_TRUE(Has(BodyOf(reply), "did not come from a page that this web server gave to your browser"));
    }
    // Nothing of them ran: no command, the printer still prints, its document and port are unchanged and
    // no test alert was raised.
    std::vector<std::string> ran;
    for (const char* name : {"get1", "get2", "post1", "post2", "post3", "post4", "post5", "post6"}) {
        if (Exists(probe_ + "/" + name)) ran.push_back(name);
    }
    EXPECT_TRUE(ran.empty()) << ran.front();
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
    const std::string pause =
        Get("/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1" + t, session.Option());
    EXPECT_TRUE(Has(BodyOf(pause), "Printer Laser1 is being paused")) << pause;
    EXPECT_TRUE(Paused());

    // After a logout the old cookie and token are worth nothing.
    EXPECT_EQ(StatusLine(Get("/PXLogout.htm?" + session.cookie + t, session.Option())), "HTTP/1.0 200 OK");
    const std::string stale =
        Get("/UlvarPrinters.kvp?Action=ResumePrinter&Printer=Laser1" + t, session.Option());
    EXPECT_EQ(StatusLine(stale), "HTTP/1.0 403 Access Forbidden");
    EXPECT_TRUE(Paused());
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
    // The session goes on working through its own pages, and its logout link ends it.
    EXPECT_TRUE(Has(seen("after_second_run"), "The command executed successfully"));
    EXPECT_TRUE(Exists(probe_ + "/by-form-again"));
    EXPECT_EQ(seen("logged_out"), "true");
    EXPECT_TRUE(Has(seen("after_logout"), "Welcome to Kolvane"));
}

}  // namespace

// The printer management pages over a real CUPS server (host setting spooler = cups) behind the real
// web server, with curl as the logged-on client: the pages list the server's printers and jobs, and their
// actions change the server, as lpstat shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/spooler.h"
#include "service/core/scrambled_values.h"
#include "service/core/service_main.h"
#include "service/core/state.h"
#include "service/monitors/printer_monitor.h"
#include "service/web/printer_pages.h"
#include "service/web/web_dispatch.h"
#include "tests/service/web/web_test_support.h"
#include "tests/support/cups_server.h"

namespace {

using webtest::BodyOf;
using webtest::Curl;
using webtest::Eventually;
using webtest::HeaderOf;
using webtest::LogHas;
using webtest::TokenParameterOf;

// SetUp waits for this exact log text before sending any request. If the server logs different
// wording, every test fails in SetUp.
constexpr const char* kListeningLine =
    "INFO kvPXWebSvr EmbeddedWebServer: Monitoring data loaded. The web server is now listening for inbound "
    "requests";
constexpr const char* kHostileDocument = "<script>alert(1)</script> \"Q3\" & 'notes'";
constexpr const char* kHostileUser = "<b>mallory</b>";

// mkdir's result is ignored, so an existing directory is accepted. snprintf copies the path into
// the fixed global buffer and cuts it at kPathBufferSize - 1 characters.
void SetDirectory(char* target, const std::string& path) {
    ::mkdir(path.c_str(), 0755);
    std::snprintf(target, kPathBufferSize, "%s", path.c_str());
}

std::string StatusLine(const std::string& reply) {
    // This returns the text up to the first CRLF, or the whole reply when there is none.
    return reply.substr(0, reply.find("\r\n"));
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A fresh shared list is published each time. The pages show only printers named in it, which is
// why "Unwatched" and its job never appear.
void Monitor(const std::vector<std::string>& names) {
    auto list = std::make_shared<PrinterList>();
    for (const std::string& name : names) list->push_back(MonitoredPrinter{name, {}});
    PublishMonitoredPrinters(list);
}

class CupsPrinterPagesTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        // These globals are set before the web server thread starts, since that thread reads them
        // as it comes up.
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
        // A free loopback port is chosen per test and written into the ini file the server reads.
        // That is the port every curl call below targets.
        port = kvpxtest::FreeLoopbackPort();
        ASSERT_TRUE(kvpxtest::WriteFile(root / "home/kvPXWebServer.ini",
                                        "[PyxonFileAndPrint]\r\nPort=" + std::to_string(port) + "\r\n"));
        // The stored password holds a blank. The logon POST below sends it as "s3cret+Pa55", where
        // "+" decodes to that blank.
        ASSERT_EQ(kvHlpSvc1("s3cret Pa55", nullptr, kCurrentVersionKey, "Data2"), 1);
        // The printer pages ask for the password logon; the status pages do not.
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "WebSessionLogon", 2), 0);
        // The dispatch must be installed before the server thread starts, or the first requests
        // would have no pages to reach.
        InstallWebDispatch();

        std::string why;
        // When no CUPS server is available, the test is skipped with started_ still false.
        // TearDown then leaves the service alone.
        if (!cups.Start(&why)) GTEST_SKIP() << "no CUPS server for this test: " << why;
        ASSERT_TRUE(cups.AddPrinter("Laser1"));
        ASSERT_TRUE(cups.AddPrinter("Colour2", "file:///dev/zero"));
        ASSERT_TRUE(cups.AddPrinter("Unwatched"));
        Monitor({"Laser1", "Colour2"});

        ASSERT_TRUE(StartComponentThread(kWebServerThreadSlot, "Embedded Web Server", EmbeddedWebServer));
        // This is set only once the thread has started, so TearDown stops the service only when
        // there is one to stop.
        started_ = true;
        ReleaseComponentThreads(0, 1);
        // Requests are sent only after the server reports it is listening, otherwise curl could
        // find the port closed.
        ASSERT_TRUE(Eventually([&] { return LogHas(root, kListeningLine); }));
        const std::string reply = Post("/UlvarPrintQ.kvp", "btnLogon=Login+to+Kolvane&hPassword=s3cret+Pa55");
        ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
        // The session cookie from the logon reply is sent with every later request. A cookie with
        // an empty value means the logon failed.
        cookie = HeaderOf(reply, "Set-Cookie");
        ASSERT_NE(cookie, "ckKolvaneUlvarSession=");
    }
    void TearDown() override {
        // The service is stopped only if this test started it and it is not already stopping.
        if (started_ && !g_StopEvent.IsSet()) ServiceStop();
        // Running workers are waited on under the lock that guards their count. This happens
        // before the fixture's directories and clock are torn down; a timeout here is not treated
        // as a failure.
        Eventually([] {
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            return g_WebWorkerCount == 0;
        });
        // Clearing the published list keeps the next test from seeing this test's monitored
        // printers.
        PublishMonitoredPrinters(nullptr);
    }
    // A logged-on request carries the session's form token, as the pages' own links and forms do.
    std::string Get(const std::string& path, bool loggedOn = true) {
        // The form token is appended only to paths that already carry a query, and only for a
        // logged-on request.
        const std::string token =
            loggedOn && path.find('?') != std::string::npos ? TokenParameterOf(cookie) : "";
        // -i keeps the headers in curl's output, so StatusLine and HeaderOf can read them.
        // --http1.0 matches the "HTTP/1.0 200 OK" status the tests expect. The URL is
        // single-quoted so the shell leaves "&" and "?" alone.
        return Curl("-i --http1.0 " + (loggedOn ? "-b '" + cookie + "' " : std::string()) +
                    "'http://127.0.0.1:" + std::to_string(port) + path + token + "'");
    }
    std::string Post(const std::string& path, const std::string& body) {
        // Before logon the cookie is empty, so no -b is sent. The token is still appended to the
        // body, derived from that empty cookie.
        return Curl("-i --http1.0 " + (cookie.empty() ? std::string() : "-b '" + cookie + "' ") + "--data '" +
                    body + TokenParameterOf(cookie) + "' 'http://127.0.0.1:" + std::to_string(port) + path +
                    "'");
    }
    // The page body of a request that must succeed.
    std::string Page(const std::string& path) {
        const std::string reply = Get(path);
        EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << path;
        return BodyOf(reply);
    }
    std::string Log() { return kvpxtest::ReadFile(root / "logs/KVNPX.LOG"); }

    std::string Lpstat(const std::string& options) {
        std::string out;
        // The exit status of lpstat is ignored. A failed command shows up as missing text in the
        // assertions.
        cups.Run("lpstat " + options, &out);
        return out;
    }

    kvpxtest::CupsServer cups;
    // A fixed fake clock keeps the page times the same on every run.
    platform::ScopedFakeClock clock;
    int port = 0;
    bool started_ = false;
    std::string cookie;
};

TEST_F(CupsPrinterPagesTest, PagesListTheServersPrintersAndJobs) {
    // A held job stays in the queue, so the pages can list it. Its 2000000-byte size is what the
    // server records for it.
    const int big = cups.SubmitHeldJob("Laser1", "big.doc", "jsmith", 2000000);
    ASSERT_GT(big, 0);
    ASSERT_GT(cups.SubmitHeldJob("Unwatched", "hidden.doc", "eve", 100), 0);
    // Disabling Colour2 is what the summary page must show as "Printer Paused".
    ASSERT_EQ(cups.Run("cupsdisable Colour2"), 0);

    std::string page = Page("/UlvarPrintQ.kvp");
    EXPECT_TRUE(Has(page, "big.doc"));
    EXPECT_TRUE(Has(page, "jsmith"));
    // The link's "&" appears HTML-escaped as "&amp;" in the page text.
    EXPECT_TRUE(Has(page, "Action=DeletePrint&amp;JobID=" + std::to_string(big)));
    EXPECT_FALSE(Has(page, "hidden.doc"));  // not a monitored printer

    page = Page("/UlvarPrinterSummary.kvp?AutoRefresh=OFF");
    const size_t colour = page.find(">Colour2<");
    const size_t laser = page.find(">Laser1<");
    ASSERT_NE(colour, std::string::npos) << page;
    ASSERT_NE(laser, std::string::npos);
    EXPECT_TRUE(Has(page, "Printer Paused"));
    // Laser1 holds the one big job and Colour2 none, so the summary counts exactly one queued
    // document.
    EXPECT_TRUE(Has(page, "1 Queued"));
    EXPECT_FALSE(Has(page, "Unwatched"));
}

TEST_F(CupsPrinterPagesTest, ActionsChangeTheServer) {
    const int job = cups.SubmitHeldJob("Laser1", "report.pdf", "alice", 4096);
    ASSERT_GT(job, 0);
    const std::string ofJob = "&JobID=" + std::to_string(job) + "&Document=report.pdf&Printer=Laser1";
    ASSERT_EQ(cups.Run("cupsdisable Laser1"), 0);  // a released job waits instead of printing at once
    std::string page = Page("/UlvarPrintQ.kvp?Action=ResumePrint" + ofJob);
    EXPECT_TRUE(Has(page, "Document report.pdf on printer Laser1 is being queued to print ..."));
    page = Page("/UlvarPrintQ.kvp?Action=PausePrint" + ofJob);
    EXPECT_TRUE(Has(page, "Document report.pdf on printer Laser1 is being paused ..."));
    page = Page("/UlvarPrintQ.kvp?Action=DeletePrint" + ofJob);
    EXPECT_TRUE(Has(page, "Document report.pdf on printer Laser1 is being deleted"));
    // lpstat names jobs as printer-id, so "Laser1-" followed by the id vanishing shows the job was
    // really deleted.
    EXPECT_FALSE(Has(Lpstat("-o Laser1"), "Laser1-" + std::to_string(job))) << Lpstat("-o Laser1");

    // The printer was disabled above for the job actions. It is re-enabled so the pause action has
    // a visible effect on lpstat.
    ASSERT_EQ(cups.Run("cupsenable Laser1"), 0);
    page = Page("/UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1");
    EXPECT_TRUE(Has(page, "Printer Laser1 is being paused ..."));
    EXPECT_TRUE(Has(Lpstat("-p Laser1"), "disabled")) << Lpstat("-p Laser1");
    EXPECT_TRUE(Has(page, "The printer is currently paused"));
    page = Page("/UlvarPrinters.kvp?Action=ResumePrinter&Printer=Laser1");
    EXPECT_TRUE(Has(Lpstat("-p Laser1"), "enabled")) << Lpstat("-p Laser1");

    page = Page("/UlvarPrinters.kvp?Action=TakeOffLine&Printer=Laser1");
    EXPECT_TRUE(Has(page, "Printer queue Laser1 is being taken off-line ..."));
    EXPECT_TRUE(Has(Lpstat("-a Laser1"), "not accepting")) << Lpstat("-a Laser1");
    page = Page("/UlvarPrinters.kvp?Action=BringOnLine&Printer=Laser1");
    EXPECT_FALSE(Has(Lpstat("-a Laser1"), "not accepting")) << Lpstat("-a Laser1");
    EXPECT_TRUE(Has(Lpstat("-p Laser1"), "enabled"));

    for (const char* title : {"a.doc", "b.doc"})
        ASSERT_GT(cups.SubmitHeldJob("Colour2", title, "bob", 100), 0);
    page = Page("/UlvarPrinters.kvp?Action=DeleteAll&Printer=Colour2&ShowPrintQ=on");
    EXPECT_TRUE(Has(page, "All queued documents for printer Colour2 are being deleted"));
    // lpstat prints nothing for a queue with no jobs, so an empty string means both held jobs were
    // deleted.
    EXPECT_EQ(Lpstat("-o Colour2"), "");

    // The redirect page offers the server's devices; redirecting changes the printer's device. (The page
    // takes a port of at most 29 characters, so a longer device URI cannot be chosen there.)
    const std::string other = "file:///dev/zero";
    page = Page("/UlvarRedirect.kvp?Printer=Laser1");
    EXPECT_TRUE(Has(page, "<option>" + other + "</option>")) << page;
    const std::string reply =
        Post("/UlvarRedirect.kvp", "Printer=Laser1&Port=" + other + "&btnRedirect=Redirect");
    EXPECT_TRUE(Has(BodyOf(reply), "Printer Laser1 has been redirected to port " + other));
    EXPECT_TRUE(Has(Lpstat("-v Laser1"), "/dev/zero")) << Lpstat("-v Laser1");
}

TEST_F(CupsPrinterPagesTest, AServerThatStoppedGivesThePagesErrorTexts) {
    // With the server stopped, each listing page must fall back to its error text, and the summary
    // builder must log its enumeration error.
    cups.Stop();
    for (const char* path : {"/UlvarPrintQ.kvp", "/UlvarPrinters.kvp", "/UlvarPrinterSummary.kvp"})
        EXPECT_TRUE(Has(Page(path), "Unable to list available printers at the present time ...")) << path;
    EXPECT_TRUE(
        Has(Log(), "BuildHTMLPrinterSummaryFile: Unable to enumerate available printers. Error 1722"));
}

}  // namespace

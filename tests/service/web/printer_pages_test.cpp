// The printer management pages behind the real web server in the test process, with curl as the logged-on
// client and the emulated spooler of the test's host root: the print queue with hostile names escaped,
// document and printer actions that really change the spooler, spooler faults shown as the pages' error
// texts, the printer summary in its two groups and the redirection of a printer to another port.
#include "service/web/printer_pages.h"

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
#include "service/web/web_dispatch.h"
#include "tests/service/web/web_test_support.h"

namespace {

using webtest::BodyOf;
using webtest::Curl;
using webtest::Eventually;
using webtest::HeaderOf;
using webtest::LogHas;
using webtest::TokenParameterOf;

// The server writes this log line once it is ready; SetUp polls for it before posting the logon,
// so that no request goes out before the server listens.
constexpr const char* kListeningLine =
    "INFO kvPXWebSvr EmbeddedWebServer: Monitoring data loaded. The web server is now listening for inbound "
    "requests";
// This holds each of the five characters that HTML escaping must rewrite (<, >, ", & and '). The
// single quote may come out as either &#39; or &#x27;, which is why the queue test accepts both
// forms.
constexpr const char* kHostileDocument = "<script>alert(1)</script> \"Q3\" & 'notes'";
// A user name made of markup, which the queue page must show as text and never as a tag.
constexpr const char* kHostileUser = "<b>mallory</b>";

// Creates the directory and ignores the result, so an existing directory is fine. It then copies
// the path into one of the service's global path buffers, with the write bounded by
// kPathBufferSize.
void SetDirectory(char* target, const std::string& path) {
    ::mkdir(path.c_str(), 0755);
    std::snprintf(target, kPathBufferSize, "%s", path.c_str());
}

// Returns the text up to the first CRLF. For example, "HTTP/1.0 200 OK\r\nSet-Cookie: ..." gives
// "HTTP/1.0 200 OK". A reply without any CRLF comes back whole, because npos as a length takes the
// rest of the string.
std::string StatusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The share name is derived from the printer name, so "Accounts" is shared as "Accounts-share".
// Status bits are written only when nonzero, which leaves a printer added with the default
// untouched. An ASSERT here leaves only this helper, not the calling test.
void AddPrinter(const std::string& name, const std::string& port, uint32_t status = 0) {
    platform::PrinterInfo2 info;
    info.printerName = name;
    info.portName = port;
    info.shareName = name + "-share";
    ASSERT_TRUE(platform::AddPrinter(info));
    if (status) {
        ASSERT_TRUE(platform::SetPrinterStatusBits(name, status));
    }
}

// Every job claims 2 of its 3 pages printed and 4096 bytes, which is what gives the "2 of 3" text
// on the queue page. Submission is checked with EXPECT, not ASSERT, so on failure the test goes on
// with id 0.
uint32_t Submit(const std::string& printer, const std::string& document, const std::string& user,
                uint32_t priority = 1) {
    platform::JobInfo2 job;
    job.document = document;
    job.userName = user;
    job.machineName = "WS1";
    job.priority = priority;
    job.totalPages = 3;
    job.pagesPrinted = 2;
    job.size = 4096;
    uint32_t id = 0;
    EXPECT_TRUE(platform::SubmitJob(printer, job, &id));
    return id;
}

// Builds a fresh list and publishes it, which replaces the whole monitored set instead of adding
// to it. Printers left out of the list, such as Unwatched, are the ones the tests expect the pages
// to hide or refuse.
void Monitor(const std::vector<std::string>& names) {
    auto list = std::make_shared<PrinterList>();
    for (const std::string& name : names) list->push_back(MonitoredPrinter{name, {}});
    PublishMonitoredPrinters(list);
}

// Reads up to 100 jobs starting at position 0. If the printer cannot be opened, the result is an
// empty vector.
std::vector<platform::JobInfo2> Jobs(const std::string& printer) {
    platform::PrinterHandle handle = nullptr;
    std::vector<platform::JobInfo2> jobs;
    if (!platform::OpenPrinter(printer, &handle)) return jobs;
    uint32_t needed = 0;
    platform::EnumJobs(handle, 0, 100, &jobs, &needed);
    platform::ClosePrinter(handle);
    return jobs;
}

// If the printer cannot be opened, this returns a default-constructed record, so the port and
// status checks then fail instead of reading a handle that was never opened.
platform::PrinterInfo2 Printer(const std::string& name) {
    platform::PrinterHandle handle = nullptr;
    platform::PrinterInfo2 info;
    if (!platform::OpenPrinter(name, &handle)) return info;
    uint32_t needed = 0;
    platform::GetPrinter(handle, &info, &needed);
    platform::ClosePrinter(handle);
    return info;
}

// Each test runs against a real server thread, three emulated printers and a logged-on session
// cookie that SetUp obtains.
class PrinterPagesTest : public kvpxtest::HostTest {
  protected:
    // The globals, directories, registry values and ini file are all set before the server thread
    // starts, because the server reads them while starting. The logon at the end needs the
    // listening server.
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
        // The same port goes into the server's ini file and into every URL that Get and Post
        // build.
        port = kvpxtest::FreeLoopbackPort();
        ASSERT_TRUE(kvpxtest::WriteFile(root / "home/kvPXWebServer.ini",
                                        "[PyxonFileAndPrint]\r\nPort=" + std::to_string(port) + "\r\n"));
        // The text stored here is the same password the logon below posts, with its blank sent
        // form-encoded as '+'.
        ASSERT_EQ(kvHlpSvc1("s3cret Pa55", nullptr, kCurrentVersionKey, "Data2"), 1);
        // The printer pages ask for the password logon; the status pages do not.
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "WebSessionLogon", 2), 0);
        // The dispatch table is installed before the server thread starts, so the first request
        // already finds the pages.
        InstallWebDispatch();

        // Three printers, of which only Sales Laser and Accounts are monitored. Accounts starts
        // paused, and Unwatched is there to show what happens with a printer that is not
        // monitored.
        AddPrinter("Sales Laser", "LPT1:");
        AddPrinter("Accounts", "LPT2:", platform::kPrinterStatusPaused);
        AddPrinter("Unwatched", "COM1:");
        Monitor({"Sales Laser", "Accounts"});

        // started_ is set only after the thread has started, so TearDown stops the service only
        // when there is one to stop.
        ASSERT_TRUE(StartComponentThread(kWebServerThreadSlot, "Embedded Web Server", EmbeddedWebServer));
        started_ = true;
        ReleaseComponentThreads(0, 1);
        ASSERT_TRUE(Eventually([&] { return LogHas(root, kListeningLine); }));
        // No cookie is held yet, so Post sends none, and the session comes from this reply.
        const std::string reply = Post("/UlvarPrintQ.kvp", "btnLogon=Login+to+Kolvane&hPassword=s3cret+Pa55");
        ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
        cookie = HeaderOf(reply, "Set-Cookie");
        // An empty cookie value would mean that the logon opened no session.
        ASSERT_NE(cookie, "ckKolvaneUlvarSession=");
    }
    void TearDown() override {
        // Stops the service unless it is already stopping, then waits, under the workers lock,
        // until no web worker is left running. This keeps the next test from starting beside a
        // live worker.
        if (started_ && !g_StopEvent.IsSet()) ServiceStop();
        Eventually([] {
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            return g_WebWorkerCount == 0;
        });
        // Clears the published list so that the next test starts with no monitored printers.
        PublishMonitoredPrinters(nullptr);
    }
    // A logged-on request carries the session's form token, as the pages' own links and forms do.
    std::string Get(const std::string& path, bool loggedOn = true) {
        // The token is added only to logged-on requests that already have a query string.
        // "/UlvarPrintQ.kvp" goes out bare, while "/UlvarPrintQ.kvp?Action=..." gets the token
        // appended to its query.
        const std::string token =
            loggedOn && path.find('?') != std::string::npos ? TokenParameterOf(cookie) : "";
        // -i keeps the headers in curl's output, which StatusLine, HeaderOf and BodyOf then split.
        // The single quotes stop the shell from acting on the & and ? in the URL.
        return Curl("-i --http1.0 " + (loggedOn ? "-b '" + cookie + "' " : std::string()) +
                    "'http://127.0.0.1:" + std::to_string(port) + path + token + "'");
    }
    // The form token is always appended to the body, but the cookie is sent only once the logon
    // has set one.
    std::string Post(const std::string& path, const std::string& body) {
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
    // Reads the service's log file, where the pages write their spooler errors.
    std::string Log() { return kvpxtest::ReadFile(root / "logs/KVNPX.LOG"); }

    platform::ScopedFakeClock clock;
    int port = 0;
    bool started_ = false;
    std::string cookie;
};

// Without the session cookie every page answers with a redirect. The port check that follows shows
// the redirect request changed nothing.
TEST_F(PrinterPagesTest, PagesStayBehindTheLogon) {
    for (const char* path : {"/UlvarPrintQ.kvp", "/UlvarPrinters.kvp", "/UlvarPrinterSummary.kvp",
                             "/UlvarRedirect.kvp?Printer=Accounts&Port=COM2:"}) {
        const std::string reply = Get(path, false);
        EXPECT_EQ(StatusLine(reply), "HTTP/1.0 302 Redirect") << path;
    }
    EXPECT_EQ(Printer("Accounts").portName, "LPT2:");
}

TEST_F(PrinterPagesTest, QueueListEscapesHostileNamesAndEncodesThemInLinks) {
    // Priority 99 must show as "1 - High" and priority 50 as "1 - 50", as the checks below expect.
    const uint32_t id = Submit("Sales Laser", kHostileDocument, kHostileUser, 99);
    Submit("Accounts", "ledger.xls", "bob", 50);
    Submit("Unwatched", "hidden.doc", "eve");

    const std::string page = Page("/UlvarPrintQ.kvp");
    EXPECT_TRUE(Has(page, "The current Print Queue on this server is displayed below ..."));
    EXPECT_FALSE(Has(page, "<script>alert"));
    EXPECT_FALSE(Has(page, "<b>mallory"));
    EXPECT_TRUE(Has(page, "&lt;script&gt;alert(1)&lt;/script&gt; &quot;Q3&quot; &amp; &#39;notes&#39;") ||
                Has(page, "&lt;script&gt;alert(1)&lt;/script&gt; &quot;Q3&quot; &amp; &#x27;notes&#x27;"));
    EXPECT_TRUE(Has(page, "&lt;b&gt;mallory&lt;/b&gt;"));
    // Inside the link each value is percent-encoded and each separator is written as &amp;.
    // hPrinter is empty because no filter was chosen.
    EXPECT_TRUE(
        Has(page, "UlvarPrintQ.kvp?Action=PausePrint&amp;JobID=" + std::to_string(id) +
                      "&amp;Document=%3Cscript%3Ealert%281%29%3C%2Fscript%3E%20%22Q3%22%20%26%20%27notes%27"
                      "&amp;Printer=Sales%20Laser&amp;hPrinter=&amp;AutoRefresh=OFF"));
    EXPECT_TRUE(Has(page, "1 - High"));
    EXPECT_TRUE(Has(page, "1 - 50"));
    EXPECT_TRUE(Has(page, "2 of 3"));
    EXPECT_TRUE(Has(page, "ledger.xls"));
    EXPECT_FALSE(Has(page, "hidden.doc"));  // not a monitored printer

    // A filter of an unmonitored printer, with a hostile filter text echoed escaped.
    const std::string filtered = Page("/UlvarPrintQ.kvp?hPrinter=Unwatched&AutoRefresh=on");
    EXPECT_TRUE(Has(filtered,
                    "There are no jobs currently queued (for the selected printer) to be printed on this "
                    "server  ..."));
    EXPECT_TRUE(Has(filtered, "No printers are currently being monitored on this server ..."));
    EXPECT_TRUE(Has(filtered, "value=\"ON\" Checked>"));
    // The decoded filter is "><img src=x>. Echoed raw, it would close the value attribute; the
    // checks require it to appear escaped inside the attribute.
    const std::string echoed = Page("/UlvarPrintQ.kvp?hPrinter=%22%3E%3Cimg%20src%3Dx%3E");
    EXPECT_FALSE(Has(echoed, "\"><img src=x>"));
    EXPECT_TRUE(Has(echoed, "value=\"&quot;&gt;&lt;img src=x&gt;\""));
}

TEST_F(PrinterPagesTest, DocumentActionsChangeTheSpooler) {
    const uint32_t id = Submit("Sales Laser", "report.pdf", "alice");
    const std::string job = "&JobID=" + std::to_string(id) + "&Document=report.pdf&Printer=Sales%20Laser";

    std::string page = Page("/UlvarPrintQ.kvp?Action=PausePrint" + job);
    EXPECT_TRUE(Has(page, "Document report.pdf on printer Sales Laser is being paused ..."));
    ASSERT_EQ(Jobs("Sales Laser").size(), 1u);
    EXPECT_TRUE(Jobs("Sales Laser")[0].status & platform::kJobStatusPaused);
    EXPECT_TRUE(Has(page, "Paused"));  // the page lists the queue after the action

    // A lower-case action name on the printers page still resumes the job, so document actions are
    // not tied to the queue page or to the letter case of the action name.
    page = Page("/UlvarPrinters.kvp?Action=resumeprint" + job + "&ShowPrintQ=ON");
    EXPECT_TRUE(Has(page, "Document report.pdf on printer Sales Laser is being queued to print ..."));
    EXPECT_FALSE(Jobs("Sales Laser")[0].status & platform::kJobStatusPaused);

    // Job ids that are not numbers, and a printer that is not monitored, do nothing.
    for (const char* bad : {"&JobID=0", "&JobID=abc", "&JobID=12x", ""}) {
        page = Page(std::string("/UlvarPrintQ.kvp?Action=DeletePrint") + bad + "&Printer=Sales%20Laser");
        EXPECT_FALSE(Has(page, "is being deleted")) << bad;
    }
    // The job sits on a printer that is not monitored, so the delete is refused and both queues
    // keep their jobs.
    const uint32_t other = Submit("Unwatched", "x.doc", "eve");
    page = Page("/UlvarPrintQ.kvp?Action=DeletePrint&JobID=" + std::to_string(other) +
                "&Document=x.doc&Printer=Unwatched");
    EXPECT_TRUE(Has(page, "Unable to delete the document x.doc at the present time ..."));
    EXPECT_EQ(Jobs("Unwatched").size(), 1u);
    EXPECT_EQ(Jobs("Sales Laser").size(), 1u);

    page = Page("/UlvarPrintQ.kvp?Action=DeletePrint" + job);
    EXPECT_TRUE(Has(page,
                    "Document report.pdf on printer Sales Laser is being deleted (this may take a few "
                    "moments) ..."));
    EXPECT_TRUE(Jobs("Sales Laser").empty());
}

TEST_F(PrinterPagesTest, PrinterActionsChangeTheSpoolerExceptOnTheFormsRefresh) {
    // A form refresh posted to a URL that carries an action must not carry out that action.
    std::string reply =
        Post("/UlvarPrinters.kvp?Action=PausePrinter&Printer=Sales%20Laser", "btnRefresh=Refresh");
    EXPECT_FALSE(Printer("Sales Laser").status & platform::kPrinterStatusPaused);
    EXPECT_FALSE(Has(BodyOf(reply), "is being paused"));

    std::string page = Page("/UlvarPrinters.kvp?Action=PausePrinter&Printer=Sales%20Laser&ShowPrintQ=OFF");
    EXPECT_TRUE(Has(page, "Printer Sales Laser is being paused ..."));
    EXPECT_TRUE(Printer("Sales Laser").status & platform::kPrinterStatusPaused);
    EXPECT_TRUE(Has(page, "The printer is currently paused"));

    // The BringOnLine link offered after the printer goes off-line keeps the Autorefresh value it
    // was given.
    page = Page("/UlvarPrinters.kvp?Action=TakeOffLine&Printer=Sales%20Laser&Autorefresh=ON");
    EXPECT_TRUE(Has(page, "Printer queue Sales Laser is being taken off-line ..."));
    EXPECT_TRUE(Printer("Sales Laser").attributes & platform::kPrinterAttributeWorkOffline);
    EXPECT_TRUE(Has(page,
                    "UlvarPrinters.kvp?Action=BringOnLine&amp;Printer=Sales%20Laser&amp;ShowPrintQ=OFF"
                    "&amp;Autorefresh=ON"));
    page = Page("/UlvarPrinters.kvp?Action=BringOnLine&Printer=Sales%20Laser");
    EXPECT_FALSE(Printer("Sales Laser").attributes & platform::kPrinterAttributeWorkOffline);

    Submit("Accounts", "a.doc", "bob");
    page = Page("/UlvarPrinters.kvp?Action=DeleteAll&Printer=Accounts&ShowPrintQ=on");
    EXPECT_TRUE(Has(page, "All queued documents for printer Accounts are being deleted"));
    EXPECT_TRUE(Jobs("Accounts").empty());
    EXPECT_TRUE(Has(page, "No documents are currently queued on this printer ..."));

    page = Page("/UlvarPrinters.kvp?Action=PausePrinter&Printer=Unwatched");
    EXPECT_TRUE(Has(page, "Unable to pause the printer Unwatched at the present time ..."));
    EXPECT_FALSE(Printer("Unwatched").status & platform::kPrinterStatusPaused);
}

TEST_F(PrinterPagesTest, SpoolerFaultsGiveThePagesErrorTexts) {
    const uint32_t id = Submit("Sales Laser", "report.pdf", "alice");
    // The emulated PauseJob fails with this error number for this printer only. The page shows its
    // generic text, while the log carries the number.
    ASSERT_TRUE(platform::SetSpoolerFault("PauseJob", 5, "Sales Laser"));
    std::string page = Page("/UlvarPrintQ.kvp?Action=PausePrint&JobID=" + std::to_string(id) +
                            "&Document=report.pdf&Printer=Sales%20Laser");
    EXPECT_TRUE(Has(page, "Unable to pause the document report.pdf at the present time ..."));
    EXPECT_TRUE(Has(Log(),
                    "ERROR  kvPXUlvarHTML BuildHTMLPrintQFile: Cannot pause the print job on the printer "
                    "Sales Laser. Error 5"));
    EXPECT_FALSE(Jobs("Sales Laser")[0].status & platform::kJobStatusPaused);

    ASSERT_TRUE(platform::SetSpoolerFault("PausePrinter", 5, "Accounts"));
    page = Page("/UlvarPrinters.kvp?Action=PausePrinter&Printer=Accounts");
    EXPECT_TRUE(Has(page, "Unable to pause the printer Accounts at the present time ..."));

    // When enumerating the jobs fails, that printer's jobs are left out of the queue page and the
    // failure is logged with its error number.
    ASSERT_TRUE(platform::SetSpoolerFault("EnumJobs", 31, "Sales Laser"));
    page = Page("/UlvarPrintQ.kvp");
    EXPECT_FALSE(Has(page, "report.pdf"));
    EXPECT_TRUE(Has(Log(),
                    "OutputQueueInfo: Unable to retrieve print queue information for printer Sales Laser. "
                    "Error 31"));

    // No printer is named, so the fault hits the enumeration behind all three pages, and each of
    // them shows the same text.
    ASSERT_TRUE(platform::SetSpoolerFault("EnumPrinters", 1722));
    for (const char* path : {"/UlvarPrintQ.kvp", "/UlvarPrinters.kvp", "/UlvarPrinterSummary.kvp"}) {
        EXPECT_TRUE(Has(Page(path), "Unable to list available printers at the present time ...")) << path;
    }
    EXPECT_TRUE(
        Has(Log(), "BuildHTMLPrinterSummaryFile: Unable to enumerate available printers. Error 1722"));
}

TEST_F(PrinterPagesTest, SummaryListsProblemsFirstThenTheOthersInGreen) {
    // A third monitored printer with a paper jam gives the summary one more printer in trouble.
    AddPrinter("Broken", "COM2:", platform::kPrinterStatusPaperJam);
    Monitor({"Sales Laser", "Accounts", "Broken"});
    Submit("Sales Laser", "a.doc", "alice");
    const std::string page = Page("/UlvarPrinterSummary.kvp?AutoRefresh=OFF");
    // Enumeration is in name order: Accounts, Broken, Sales Laser, Unwatched.
    const size_t accounts = page.find(">Accounts<");
    const size_t broken = page.find(">Broken<");
    const size_t sales = page.find(">Sales Laser<");
    ASSERT_NE(accounts, std::string::npos);
    ASSERT_NE(broken, std::string::npos);
    ASSERT_NE(sales, std::string::npos);
    EXPECT_LT(accounts, broken);
    EXPECT_LT(broken, sales);
    EXPECT_FALSE(Has(page, "Unwatched"));
    // Each slice runs from one printer name to the next and must hold its own bgcolor value. The
    // three slices are the text before Accounts, the text between Accounts and Broken, and the
    // text between Broken and Sales Laser.
    EXPECT_TRUE(Has(page.substr(0, accounts), "bgcolor=#FFFF00"));
    EXPECT_TRUE(Has(page.substr(accounts, broken - accounts), "bgcolor=#D3302C"));
    EXPECT_TRUE(Has(page.substr(broken, sales - broken), "bgcolor=#008000"));
    // "1 Queued" comes from the one job on Sales Laser, and "Printer Paused" from Accounts.
    EXPECT_TRUE(Has(page, "1 Queued"));
    EXPECT_TRUE(Has(page, "Printer Paused"));
    EXPECT_TRUE(Has(page, "value=\"ON\">"));  // unchecked box

    // An empty monitored list leaves the summary with its no-printers text.
    Monitor({});
    EXPECT_TRUE(Has(Page("/UlvarPrinterSummary.kvp"),
                    "No printers/print queues are currently being monitored on this server ..."));
}

TEST_F(PrinterPagesTest, RedirectMovesThePrinterToAnotherPort) {
    // Without a Port the page shows the selection form with its placeholder option chosen, and the
    // printer keeps its port.
    std::string page = Page("/UlvarRedirect.kvp?Printer=Accounts");
    EXPECT_TRUE(Has(page, "Redirect the Print Queue for Accounts ..."));
    EXPECT_TRUE(Has(page, "<option selected>------ Please select a port ------</option>"));
    EXPECT_TRUE(Has(page, "<option>COM2:</option>"));
    EXPECT_EQ(Printer("Accounts").portName, "LPT2:");

    // Sending the placeholder text as the port gives neither the success text nor the failure
    // text.
    page = Page("/UlvarRedirect.kvp?Printer=Accounts&Port=------%20Please%20select%20a%20port%20------");
    EXPECT_FALSE(Has(page, "has been redirected"));
    EXPECT_FALSE(Has(page, "Unable to redirect"));

    const std::string reply = Post("/UlvarRedirect.kvp", "Printer=Accounts&Port=COM2:&btnRedirect=Redirect");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
    EXPECT_TRUE(Has(BodyOf(reply), "Printer Accounts has been redirected to port COM2:"));
    EXPECT_FALSE(Has(BodyOf(reply), "Please select a port"));
    EXPECT_EQ(Printer("Accounts").portName, "COM2:");

    // An unknown port shows the failure and the list again; the printer stays where it is.
    page = BodyOf(Post("/UlvarRedirect.kvp", "Printer=Accounts&Port=%3Cb%3ENOPORT&btnRedirect=Redirect"));
    EXPECT_TRUE(Has(page, "Unable to redirect queued prints on Accounts to port &lt;b&gt;NOPORT ..."));
    EXPECT_TRUE(Has(page, "<select size=\"1\" name=\"Port\">"));
    EXPECT_EQ(Printer("Accounts").portName, "COM2:");

    // No printer named: no page.
    EXPECT_EQ(StatusLine(Get("/UlvarRedirect.kvp?Port=COM1:")), "HTTP/1.0 404 Page Not Found Error");
    EXPECT_TRUE(Has(Log(),
                    "BuildHTMLPrinterRedirectFile: Local printer has not been specified. Processing cannot "
                    "continue with this page"));
}

TEST_F(PrinterPagesTest, DocumentNamesHoldingAmpersandsArriveWhole) {
    // The name holds &, = and ?, each of which is a separator in a query string.
    const uint32_t id = Submit("Sales Laser", "Invoices&Bills=2024?.pdf", "alice");
    // The queue page's own link carries the name encoded; following it acts on the document and names it
    // whole.
    const std::string link = "UlvarPrintQ.kvp?Action=PausePrint&amp;JobID=" + std::to_string(id) +
                             "&amp;Document=Invoices%26Bills%3D2024%3F.pdf&amp;Printer=Sales%20Laser";
    ASSERT_TRUE(Has(Page("/UlvarPrintQ.kvp"), link));
    std::string url = "/" + link;
    // Turns the HTML-escaped link back into the URL a browser would follow, by replacing each
    // "&amp;" with "&".
    for (size_t at; (at = url.find("&amp;")) != std::string::npos;) url.replace(at, 5, "&");
    const std::string page = Page(url);
    // The decoded name arrives whole, and the message escapes its & as &amp;.
    EXPECT_TRUE(Has(page, "Document Invoices&amp;Bills=2024?.pdf on printer Sales Laser is being paused ..."))
        << page;
    EXPECT_TRUE(Jobs("Sales Laser")[0].status & platform::kJobStatusPaused);
}

TEST_F(PrinterPagesTest, SiteHeaderTitlesAreEscapedOnceAndPageFilesFoundInAnyCase) {
    // A site-wide header file in the HTML directory, which every page includes unless it has a
    // header of its own.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "html/PX-HEADER.htm", "<div>ACME</div>\n"));
    const struct {
        const char* path;
        const char* title;
    } pages[] = {
        {"/UlvarPrintQ.kvp", "Print Queue Summary"},
        {"/UlvarPrinters.kvp", "Printer Status"},
        {"/UlvarPrinterSummary.kvp", "Printer Summary"},
        {"/UlvarRedirect.kvp?Printer=Accounts", "Redirect Print Queue"},
    };
    for (const auto& p : pages) {
        const std::string page = Page(p.path);
        EXPECT_TRUE(
            Has(page, std::string("<font face=\"Arial\" size=\"4\">Pyxon File &amp; Print Monitor - ") +
                          p.title + "</font>"))
            << p.path << page;
        // A title that is escaped twice would show up as &amp;amp;.
        EXPECT_FALSE(Has(page, "&amp;amp;")) << p.path;
    }
    // The page name is ULVARPRINTQ; the administrator's file is named in another letter case.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "html/UlvarPrintQ-HEADER.htm", "<div>QUEUE HEADER</div>\n"));
    ASSERT_TRUE(kvpxtest::WriteFile(root / "html/ulvarprinters-footer.HTM", "<div>PRINTERS FOOTER</div>\n"));
    std::string page = Page("/UlvarPrintQ.kvp");
    EXPECT_TRUE(Has(page, "QUEUE HEADER"));
    EXPECT_FALSE(Has(page, "ACME"));
    page = Page("/UlvarPrinters.kvp");
    EXPECT_TRUE(Has(page, "ACME"));
    EXPECT_TRUE(Has(page, "PRINTERS FOOTER"));
}

TEST(PrinterPageValueTest, MatchesWholeParameterNamesOnly) {
    const std::string query = "hPrinter=A&Printer=B?&jobid=12&Empty=";
    EXPECT_EQ(PrinterPageValue(query.c_str(), query.size(), "hPrinter").value_or("-"), "A");
    // "Printer" does not match the tail of "hPrinter", and the value keeps its '?'.
    EXPECT_EQ(PrinterPageValue(query.c_str(), query.size(), "Printer").value_or("-"), "B");
    // Parameter names are matched without regard to case, so "JobId" finds "jobid".
    EXPECT_EQ(PrinterPageValue(query.c_str(), query.size(), "JobId").value_or("-"), "12");
    // A parameter that is present but empty gives "", while an absent parameter gives no value.
    EXPECT_EQ(PrinterPageValue(query.c_str(), query.size(), "Empty").value_or("-"), "");
    EXPECT_FALSE(PrinterPageValue(query.c_str(), query.size(), "Action").has_value());
    // A name cut short at the start does not match; here the length 8 covers the whole text.
    EXPECT_FALSE(PrinterPageValue("rinter=x", 8, "Printer").has_value());
    // Split at the raw separators, then decoded.
    const std::string encoded = "Document=A%26B%3DC&Printer=P%201";
    EXPECT_EQ(PrinterPageValue(encoded.c_str(), encoded.size(), "Document").value_or("-"), "A&B=C");
    EXPECT_EQ(PrinterPageValue(encoded.c_str(), encoded.size(), "Printer").value_or("-"), "P 1");
    // LinkValue percent-encodes the blank, &, =, /, %, " and <. For example, "a b" becomes "a%20b"
    // and "%" becomes "%25".
    EXPECT_EQ(LinkValue("a b&c=d/%\"<"), "a%20b%26c%3Dd%2F%25%22%3C");
}

}  // namespace

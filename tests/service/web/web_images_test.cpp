// The images of the pages: the server writes its own into an images directory that lacks them, leaves
// the administrator's alone, and every image that a page of the real web server shows (every <img src> of
// the home, status, performance, recent-errors, configuration-check, logon, command-session, printer and
// error pages) is answered 200 with an image type and an image of that type.
#include "service/web/web_images.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "service/alerting/alert_notify.h"
#include "service/core/config_status.h"
#include "service/core/service_main.h"
#include "service/core/state.h"
#include "service/monitors/disk_monitor.h"
#include "service/monitors/eventlog_monitor.h"
#include "service/monitors/printer_monitor.h"
#include "service/monitors/service_monitor.h"
#include "service/web/recent_alerts.h"
#include "service/web/web_dispatch.h"
#include "tests/service/web/web_test_support.h"

namespace {

using webtest::BodyOf;
using webtest::Eventually;
using webtest::HeaderOf;
using webtest::LogHas;

// The log line the server writes once it is listening; SetUp waits for it before any request is
// sent.
constexpr const char* kListeningLine =
    "INFO kvPXWebSvr EmbeddedWebServer: Monitoring data loaded. The web server is now listening for inbound "
    "requests";

// The names the pages, templates and replies use.
const std::set<std::string> kPageImages = {
    "Counter.bmp", "Disk.bmp",         "EMail-InOut.bmp", "Error.bmp",    "EventLog.bmp",
    "File.bmp",    "Line1.jpg",        "Line2.jpg",       "Logo.bmp",     "Monitor.bmp",
    "Printer.bmp", "PyxonMonitor.jpg", "Redbullet.gif",   "Settings.bmp", "kolvanebaselogo.gif"};

// The mkdir result is ignored, so an existing directory is accepted; the path is copied into the
// fixed buffer and cut at kPathBufferSize.
void SetDirectory(char* target, const std::string& path) {
    ::mkdir(path.c_str(), 0755);
    std::snprintf(target, kPathBufferSize, "%s", path.c_str());
}

// Everything before the first CRLF; a reply without one is returned whole, because npos takes the
// rest of the string.
std::string StatusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

using platform::Lower;

// Whether the bytes are an image of the type (by its signature, and for a bitmap its stated size).
bool IsImageOfType(const std::string& bytes, const std::string& type) {
    // Only the three leading signature bytes are compared, and the reply must be longer than four
    // bytes.
    if (type == "image/jpeg") return bytes.size() > 4 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0;
    // Both GIF signature versions are accepted; a shorter string compares unequal, so it is false.
    if (type == "image/gif") return bytes.compare(0, 6, "GIF89a") == 0 || bytes.compare(0, 6, "GIF87a") == 0;
    // The literal has no NUL byte, so all eight PNG signature bytes are compared.
    if (type == "image/png") return bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0;
    if (type == "image/bmp") {
        // 54 bytes is the 14-byte file header plus the 40-byte info header, so a smaller buffer
        // cannot be a complete bitmap.
        if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return false;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        // Bytes 2 to 5 hold the stated file size, least significant byte first; for example 36 10
        // 00 00 gives 0x1036 = 4150. The top byte is widened before its shift so it stays
        // unsigned.
        const uint32_t size = b[2] | b[3] << 8 | b[4] << 16 | uint32_t(b[5]) << 24;
        return size == bytes.size();
    }
    // Any other type fails, including the empty type that TypeOfName returns for an unknown
    // extension.
    return false;
}

std::string TypeOfName(const std::string& name) {
    // With no dot, npos + 1 wraps to 0 and the whole name is taken as the extension. Lowering
    // makes "LINE1.JPG" map like "Line1.jpg".
    const std::string extension = Lower(name.substr(name.find_last_of('.') + 1));
    if (extension == "jpg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "bmp") return "image/bmp";
    if (extension == "png") return "image/png";
    return "";
}

// Checks the built-in table itself, with no server involved: each entry must be a real image of
// the format its extension names.
TEST(WebImagesTest, EveryImageThePagesNameIsBuiltInInTheFormatOfItsName) {
    std::set<std::string> names;
    for (size_t i = 0; i < kEmbeddedImageCount; ++i) {
        const EmbeddedImage& image = kEmbeddedImages[i];
        names.insert(image.name);
        const std::string bytes(reinterpret_cast<const char*>(image.data), image.size);
        EXPECT_TRUE(IsImageOfType(bytes, TypeOfName(image.name))) << image.name;
        // Each built-in image must stay under 40 KiB.
        EXPECT_LT(image.size, 40u * 1024) << image.name;  // small
    }
    // The table must hold every name in kPageImages and no other name.
    EXPECT_EQ(names, kPageImages);
}

// HostTest supplies the temporary root that these tests work under.
class WebImagesInstallTest : public kvpxtest::HostTest {};

TEST_F(WebImagesInstallTest, MissingImagesAreWrittenAndTheAdministratorsKept) {
    const std::string images = root / "monitor/images";
    ::mkdir((root / "monitor").c_str(), 0755);
    // A directory that does not exist yet is made.
    EXPECT_EQ(InstallWebImages(images.c_str()), int(kPageImages.size()));
    // Each written file must be a real image whose format matches its name.
    for (const std::string& name : kPageImages) {
        EXPECT_TRUE(IsImageOfType(kvpxtest::ReadFile(images + "/" + name), TypeOfName(name))) << name;
    }
    EXPECT_TRUE(LogHas(root, "INFO kvPXWebSvr InstallWebImages: " + std::to_string(kPageImages.size()) +
                                 " images of the web pages were missing and have been written to " + images));
    // Nothing is missing the second time; an administrator's image, in any letter case, stays.
    EXPECT_EQ(InstallWebImages(images.c_str()), 0);
    // Removing two images, then adding the administrator's own file under another letter case,
    // leaves exactly one image missing.
    ASSERT_EQ(::unlink((images + "/Line1.jpg").c_str()), 0);
    ASSERT_EQ(::unlink((images + "/Redbullet.gif").c_str()), 0);
    ASSERT_TRUE(kvpxtest::WriteFile(images + "/LINE1.JPG", "our own rule"));
    // Only Redbullet.gif is written, because LINE1.JPG already counts as Line1.jpg.
    EXPECT_EQ(InstallWebImages(images.c_str()), 1);
    EXPECT_EQ(kvpxtest::ReadFile(images + "/LINE1.JPG"), "our own rule");
    // Passes whether the file system folds case or not: Line1.jpg must either not exist or be the
    // administrator's file.
    EXPECT_FALSE(platform::FileExists(images + "/Line1.jpg") &&
                 kvpxtest::ReadFile(images + "/Line1.jpg") != "our own rule");
    EXPECT_TRUE(IsImageOfType(kvpxtest::ReadFile(images + "/Redbullet.gif"), "image/gif"));

    // A directory that cannot be made is logged, and nothing is written.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "monitor/afile", "x"));
    // The parent is a regular file, so the directory cannot be made; nothing is written and 0 is
    // returned.
    EXPECT_EQ(InstallWebImages((root / "monitor/afile/images").c_str()), 0);
    EXPECT_TRUE(LogHas(root, "ERROR kvPXWebSvr InstallWebImages: Unable to create the images directory " +
                                 (root / "monitor/afile/images") + ". Error: 3"))
        << kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
}

// Every page of the real server in the test process, with content that brings out their images.
class WebPageImagesTest : public kvpxtest::HostTest {
  protected:
    // Order matters here: the globals, registry, directories, ini, alerts and printer are all
    // prepared before the dispatch and seams are installed, and only then is the server thread
    // started.
    void SetUp() override {
        g_ConsoleMode = 1;
        g_EnableConsoleSupport = 0;
        g_EnableWebReports = 1;
        g_ServerConfigLoaded = 1;
        // The key is created first so that the DWORD writes below have a key to write into.
        kvPXREG_CreateKey(kCurrentVersionKey);
        SetDirectory(g_HomeDirectory, root / "home");
        SetDirectory(g_DataDirectory, root / "data");
        SetDirectory(g_HTMLTargetDirectory, root / "html");
        // The images directory does not exist: the server makes it and fills it.
        std::snprintf(g_ImagesDirectory, kPathBufferSize, "%s", (root / "images").c_str());
        std::snprintf(g_ErrorsTablePath, sizeof g_ErrorsTablePath, "%s",
                      (root / "html/UlvarErrors.htm").c_str());
        std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FILESRV1");
        // The registry values that the logon, command-session and stored-message parts of the
        // pages read.
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "WebSessionLogon", 3), 0);
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "EnableRExecSessions", 1), 0);
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "MaxStoredMsgs", 50), 0);
        // Two stored messages are recorded, the same count as the alert files numbered 1 and 2
        // written below.
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "StoredMsgNo", 2), 0);
        // The free port goes into the ini below, so the embedded server listens where Get
        // connects.
        port = kvpxtest::FreeLoopbackPort();
        // Installs a single monitor with the Monitor.bmp icon and one report link, giving the home
        // page an icon to show.
        ASSERT_TRUE(kvpxtest::WriteFile(
            root / "home/kvPXWebServer.ini",
            "[Installed]\r\nPyxonFileAndPrint=1\r\n\r\n[PyxonFileAndPrint]\r\nPort=" + std::to_string(port) +
                "\r\nIcon=Monitor.bmp\r\nPyxonMonitorName=File & Print\r\n"
                "ReportName1=Current Status\r\nURLName1=UlvarStatus.kvp\r\n"
                "Description1=All checks\r\n"));
        // Two alerts of the recent-errors page (an error and a disk alert) and a configuration status
        // with a failed check.
        WriteAlert(1, 1, "Disk Space", "low on D:");
        WriteAlert(2, 16, "Pyxon Monitor Internal Error", "cannot send");
        // The failed check gives the configuration-check page content, and so its images.
        ASSERT_TRUE(
            kvpxtest::WriteFile(platform::NativePath(ConfigStatusFilePath()),
                                "[Server-Specific]\r\nTitle1=Spooler check\r\nReason1=not installed\r\n"
                                "[File-specific]\r\nNoConfigValues=1\r\n"));
        // One monitored printer with a document.
        platform::PrinterInfo2 printer;
        printer.printerName = "Laser1";
        printer.portName = "LPT1:";
        // The printer and its queued job give the printer and print-queue pages rows to draw.
        ASSERT_TRUE(platform::AddPrinter(printer));
        platform::JobInfo2 job;
        job.document = "report.doc";
        job.userName = "amy";
        uint32_t id = 0;
        ASSERT_TRUE(platform::SubmitJob("Laser1", job, &id));
        // Publishes the monitored printers the printer pages list; TearDown clears the list again.
        auto list = std::make_shared<PrinterList>();
        list->push_back(MonitoredPrinter{"Laser1", {}});
        PublishMonitoredPrinters(list);

        // The dispatch and component seams are set before the thread runs, so that every request
        // is served by the real page builders.
        InstallWebDispatch();
        g_Components.buildHTMLErrorFile = BuildHTMLErrorFile;
        g_WebServerSeams.rebuildErrorsTable = RebuildErrorsTable;
        g_Components.serverMonitor = SpecificMonitor;
        g_Components.diskSpaceMonitor = GenericMonitor;
        g_Components.eventLogMonitor = VerifyEventLogs;

        // started_ records the start, so TearDown stops the service only when it was started.
        ASSERT_TRUE(StartComponentThread(kWebServerThreadSlot, "Embedded Web Server", EmbeddedWebServer));
        started_ = true;
        ReleaseComponentThreads(0, 1);
        // Requests are sent only after the listening line shows up in the log.
        ASSERT_TRUE(Eventually([&] { return LogHas(root, kListeningLine); }));
    }
    void TearDown() override {
        // The service is stopped only once; if the stop event is already set, it is left alone.
        if (started_ && !g_StopEvent.IsSet()) ServiceStop();
        // The workers must drain before the printer list is cleared, so that no request is still
        // reading it; the wait result is ignored.
        Eventually([] {
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            return g_WebWorkerCount == 0;
        });
        PublishMonitoredPrinters(nullptr);
    }
    // Writes a stored alert file. The number gives the minute, so 1 gives "10:01:00", and
    // MessageSize is the length of the message, which is 9 for "low on D:".
    void WriteAlert(int number, int type, const std::string& appName, const std::string& message) {
        const std::string text = "[Default]\r\nTime=01/02/2024 10:0" + std::to_string(number) +
                                 ":00\r\nErrorType=" + std::to_string(type) + "\r\nAppName=" + appName +
                                 "\r\nErrorTitle=t\r\nMessageSize=" + std::to_string(message.size()) +
                                 "\r\nMessage=" + message + "\r\n";
        ASSERT_TRUE(kvpxtest::WriteFile(platform::NativePath(AlertFilePath(number)), text));
    }
    // A bare HTTP/1.0 GET to the loopback port, returning the raw reply.
    std::string Get(const std::string& path) {
        return webtest::Exchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    }

    // Holds the clock fixed for the whole test.
    platform::ScopedFakeClock clock;
    int port = 0;
    bool started_ = false;
};

TEST_F(WebPageImagesTest, EveryImageOfEveryPageIsAnsweredWithAnImage) {
    // Every page kind, including an unknown path, whose error page must still show images.
    const char* pages[] = {"/",
                           "/UlvarStatus.kvp",
                           "/UlvarPerfLog.kvp",
                           "/UlvarErrors.kvp",
                           "/PXConfigCheck.kvp",
                           "/PXLogon.kvp?/UlvarStatus.kvp",
                           "/PXRExec.kvp",
                           "/UlvarPrintQ.kvp",
                           "/UlvarPrinters.kvp?ShowPrintQ=ON",
                           "/UlvarPrinterSummary.kvp",
                           "/UlvarRedirect.kvp?Printer=Laser1",
                           "/PXLogout.htm",
                           "/no-such-page.htm"};
    // Captures the src value whether it is quoted or not, in any case. For example, <IMG
    // SRC=Line1.jpg> yields Line1.jpg, and src="/x/Logo.bmp" yields /x/Logo.bmp.
    const std::regex image("<img[^>]*\\bsrc\\s*=\\s*\"?([^\"\\s>]+)", std::regex::icase);
    std::set<std::string> sources;
    for (const char* page : pages) {
        const std::string reply = Get(page);
        const std::string status = StatusLine(reply);
        // Only the unknown page may answer with a status other than 200.
        EXPECT_TRUE(status == "HTTP/1.0 200 OK" || std::string(page) == "/no-such-page.htm")
            << page << status;
        const std::string body = BodyOf(reply);
        size_t onPage = 0;
        for (std::sregex_iterator it(body.begin(), body.end(), image), end; it != end; ++it) {
            sources.insert((*it)[1].str());
            ++onPage;
        }
        // Every page, the error page included, must show at least one image.
        EXPECT_GT(onPage, 0u) << page;
    }
    std::set<std::string> names;
    for (const std::string& source : sources) {
        // Every page lies at the top of the server, so a relative source is under "/".
        const std::string path = source[0] == '/' ? source : "/" + source;
        const std::string reply = Get(path);
        ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << source;
        const std::string type = HeaderOf(reply, "Content-Type");
        // rfind at position 0 tests for a prefix: the Content-Type must start with "image/".
        EXPECT_EQ(type.rfind("image/", 0), 0u) << source << " " << type;
        const std::string bytes = BodyOf(reply);
        // The stated length must equal the bytes actually received.
        EXPECT_EQ(HeaderOf(reply, "Content-Length"), std::to_string(bytes.size())) << source;
        // The served type decides the check, so a bitmap served under a GIF type fails.
        EXPECT_TRUE(IsImageOfType(bytes, type)) << source;
        // Keeps only the last path segment, so the names compare regardless of the directory they
        // were served from.
        names.insert(path.substr(path.find_last_of('/') + 1));
    }
    // The pages showed the banner, the rules, the logo, the bullets and icons of every kind of section.
    for (const char* expected :
         {"PyxonMonitor.jpg", "Line1.jpg", "Line2.jpg", "kolvanebaselogo.gif", "Redbullet.gif", "Monitor.bmp",
          "Printer.bmp", "Error.bmp", "Disk.bmp", "Settings.bmp", "File.bmp", "EMail-InOut.bmp"}) {
        // Each expected image must have been shown by at least one page.
        EXPECT_EQ(names.count(expected), 1u) << expected;
    }
}

}  // namespace

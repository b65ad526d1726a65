// The recent-errors page and the configuration-check page: the table built from the alert files of the
// data directory (ring order, icons, escaped texts), its rebuild by the alert thread after an alert, the
// page through the real web server with curl, the configuration status file's sections and the test alert.
#include "service/web/recent_alerts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "service/alerting/alert_notify.h"
#include "service/alerting/alert_thread.h"
#include "service/core/config_status.h"
#include "service/core/service_main.h"
#include "service/core/state.h"
#include "service/web/web_dispatch.h"
#include "service/web/web_server.h"
#include "tests/service/web/web_test_support.h"

namespace {

using webtest::BodyOf;
using webtest::Curl;
using webtest::Eventually;
using webtest::LogHas;

constexpr const char* kListeningLine =
    "INFO kvPXWebSvr EmbeddedWebServer: Monitoring data loaded. The web server is now listening for inbound "
    "requests";
constexpr const char* kHostileTitle = "<script>alert('x')</script>";
constexpr const char* kEscapedTitle = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;";
constexpr const char* kNoAlertsRow = "No errors or alerts have yet been sent from this server ...";

void SetDirectory(char* target, const std::string& path) {
    ::mkdir(path.c_str(), 0755);
    std::snprintf(target, kPathBufferSize, "%s", path.c_str());
}

std::string StatusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class RecentAlertsTest : public kvpxtest::HostTest {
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
        std::snprintf(g_ErrorsTablePath, sizeof g_ErrorsTablePath, "%s",
                      (root / "html/UlvarErrors.htm").c_str());
        std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FILESRV1");
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "WebSessionLogon", 3), 0);  // no logon
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "MaxStoredMsgs", 50), 0);
        port = kvpxtest::FreeLoopbackPort();
        ASSERT_TRUE(kvpxtest::WriteFile(root / "home/kvPXWebServer.ini",
                                        "[PyxonFileAndPrint]\r\nPort=" + std::to_string(port) + "\r\n"));
        InstallWebDispatch();
        // As the service program installs them.
        g_Components.buildHTMLErrorFile = BuildHTMLErrorFile;
        g_WebServerSeams.rebuildErrorsTable = RebuildErrorsTable;
    }
    void TearDown() override {
        if (started_ && !g_StopEvent.IsSet()) ServiceStop();
        g_StopEvent.Set();
        if (alertThread_.joinable()) alertThread_.join();
        Eventually([] {
            platform::CriticalSectionGuard guard(g_WebWorkersLock);
            return g_WebWorkerCount == 0;
        });
    }
    void StartWebServer() {
        ASSERT_TRUE(StartComponentThread(kWebServerThreadSlot, "Embedded Web Server", EmbeddedWebServer));
        started_ = true;
        ReleaseComponentThreads(0, 1);
        ASSERT_TRUE(Eventually([&] { return LogHas(root, kListeningLine); }))
            << kvpxtest::ReadFile(root / "logs/KVNPX.LOG");
    }
    std::string Get(const std::string& path, const std::string& options = "") {
        return Curl("-i --http1.0 " + options + " 'http://127.0.0.1:" + std::to_string(port) + path + "'");
    }
    // An alert file of the ring written as the alert numbering does.
    void WriteAlert(int number, const std::string& time, int type, const std::string& appName,
                    const std::string& title, const std::string& message) {
        std::string text = "[Default]\r\n";
        if (!time.empty()) text += "Time=" + time + "\r\n";
        text += "ErrorType=" + std::to_string(type) + "\r\nAppName=" + appName + "\r\nErrorTitle=" + title +
                "\r\nMessageSize=" + std::to_string(message.size()) + "\r\nMessage=" + message + "\r\n";
        ASSERT_TRUE(kvpxtest::WriteFile(platform::NativePath(AlertFilePath(number)), text));
    }
    std::string Table() {
        {
            platform::CriticalSectionGuard guard(g_ErrorsTableLock);
            EXPECT_EQ(BuildHTMLErrorFile(), 1);
        }
        return kvpxtest::ReadFile(root / "html/UlvarErrors.htm");
    }
    std::string StatusFile() { return platform::NativePath(ConfigStatusFilePath()); }
    std::string AlertFileText(int number) {
        return kvpxtest::ReadFile(platform::NativePath(AlertFilePath(number)));
    }

    platform::ScopedFakeClock clock;
    int port = 0;
    bool started_ = false;
    std::thread alertThread_;
};

TEST_F(RecentAlertsTest, TableWalksTheRingFromTheNewestAlertDownwards) {
    ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "StoredMsgNo", 3), 0);
    WriteAlert(3, "T-three", 16, "", kHostileTitle, "disk <b>full</b> & more");
    WriteAlert(2, "T-two", 99, "Printer & Co", "unused title", "m2");
    WriteAlert(1, "T-one", 1, "Disk Space", "t1", "m1");
    WriteAlert(50, "T-fifty", 4, "Event Log", "t50", "m50");
    WriteAlert(47, "", 2, "No time", "t47", "m47");  // no Time: no row
    WriteAlert(48, "T-fortyeight", 8, "Counter", "t48", "m48");
    // 49 and 4 .. 46 do not exist.
    const std::string table = Table();

    const std::vector<std::string> order = {"T-three", "T-two", "T-one", "T-fifty", "T-fortyeight"};
    size_t last = 0;
    for (const std::string& time : order) {
        const size_t at = table.find(time);
        ASSERT_NE(at, std::string::npos) << time;
        EXPECT_GT(at, last) << time;
        last = at;
    }
    EXPECT_EQ(table.find("No time"), std::string::npos);
    EXPECT_EQ(Count(table, "<tr>\n"), 2u + order.size());  // the heading rows and one per alert
    // Type 16 without AppName: the error icon and its title, escaped.
    EXPECT_NE(table.find("images/Error.bmp"), std::string::npos);
    EXPECT_NE(table.find(std::string("<b>") + kEscapedTitle + "</b>"), std::string::npos);
    EXPECT_EQ(table.find(kHostileTitle), std::string::npos);
    EXPECT_NE(table.find("disk &lt;b&gt;full&lt;/b&gt; &amp; more"), std::string::npos);
    // Unknown type: a blank icon cell before its time; AppName wins over the title.
    EXPECT_NE(table.find("valign=\"top\">&nbsp;</td>\n<td width=\"14%\" height=\"21\" valign=\"top\"><font "
                         "size=\"2\" face=\"Arial\">T-two"),
              std::string::npos);
    EXPECT_NE(table.find("<b>Printer &amp; Co</b>"), std::string::npos);
    EXPECT_EQ(table.find("unused title"), std::string::npos);
    for (const char* icon : {"images/Disk.bmp", "images/File.bmp", "images/Counter.bmp"}) {
        EXPECT_EQ(Count(table, icon), 1u) << icon;
    }
    EXPECT_NE(table.find("</TABLE>\n"), std::string::npos);
    EXPECT_EQ(table.find(kNoAlertsRow), std::string::npos);
}

// A row reads its keys from the first "Default" section only (its name without regard to case or the
// blanks around it), each key by the first line of its name without regard to case, with the blanks
// around names and values dropped; comment lines, lines without "=" and keys outside the section count
// for nothing, and the other keys of the section (however many) change nothing.
TEST_F(RecentAlertsTest, ARowReadsItsKeysAsTheAlertFileReaderTakesThem) {
    ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "StoredMsgNo", 2), 0);
    const std::string first =
        "Time=outside\r\n"
        "[Other]\r\nTime=other section\r\n"
        "  [ dEfAuLt ]  \r\n"
        "; Time=comment\r\n"
        "  ;AppName=comment too\r\n"
        "no equals sign\r\n"
        "Extra1=1\r\nExtra2=2\r\nExtra3=3\r\n"
        " tImE \t= \t first-time \t\r\n"
        "TIME=second-time\r\n"
        "errortype = 16\n"
        "ErrorTitle= the \"title\" \r\n"
        "MessageSize=5\r\n"
        "message=  abcdefghijklmnopqrstuvwxyz-0123456789  \r\n"
        "Message=second message\r\n"
        "[default]\r\nTime=second section\r\nAppName=second section\r\n";
    ASSERT_TRUE(kvpxtest::WriteFile(platform::NativePath(AlertFilePath(2)), first));
    // Keys outside every section and a header without its "]": no section of that name, so no row.
    ASSERT_TRUE(kvpxtest::WriteFile(platform::NativePath(AlertFilePath(1)),
                                    "Time=no section\r\n[Default\r\nTime=broken header\r\n"));
    const std::string table = Table();
    EXPECT_EQ(Count(table, "<tr>\n"), 3u) << table;  // the heading rows and one row
    EXPECT_NE(table.find(">first-time</font>"), std::string::npos) << table;
    EXPECT_NE(table.find("images/Error.bmp"), std::string::npos);
    // No AppName in the first section: the title (quotes kept) stands in for it.
    EXPECT_NE(table.find("<b>the &quot;title&quot;</b>"), std::string::npos) << table;
    // MessageSize 5 gives room for 5 and the slack the file promises.
    EXPECT_NE(table.find(">abcdefghi</font>"), std::string::npos) << table;
    for (const char* absent : {"outside", "other section", "comment", "second-time", "second message",
                               "second section", "no section", "broken header"}) {
        EXPECT_EQ(table.find(absent), std::string::npos) << absent;
    }
}

TEST_F(RecentAlertsTest, WithoutAnyAlertTheTableSaysSo) {
    WriteAlert(1, "T-one", 1, "Disk Space", "t1", "m1");  // left over, but StoredMsgNo is missing
    const std::string table = Table();
    EXPECT_NE(table.find(kNoAlertsRow), std::string::npos);
    EXPECT_EQ(table.find("T-one"), std::string::npos);
}

TEST_F(RecentAlertsTest, PageThroughTheServerIsRebuiltByTheAlertThreadAfterAnAlert) {
    StartWebServer();
    // Built at the server's start.
    std::string reply = Get("/UlvarErrors.kvp");
    ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
    EXPECT_NE(BodyOf(reply).find("FILESRV1 - Kolvane Pyxon File &amp; Print Monitor - Recent Errors Report"),
              std::string::npos);
    EXPECT_NE(BodyOf(reply).find(" - Most Recent 50 Errors."), std::string::npos);
    EXPECT_NE(BodyOf(reply).find(kNoAlertsRow), std::string::npos);

    // The alert thread delivers the alert and rebuilds the table through its hook.
    g_AlertEvent.Reset();
    g_ComponentReleaseEvent.Set();
    alertThread_ = std::thread([] { AlertNotification(nullptr); });
    char message[] = "Queue <Q1> stalled";
    ASSERT_EQ(
        NotifyError(ErrorTypeMonitorSpecific, 1, 0, kHostileTitle, "", message, nullptr, nullptr, nullptr, 0),
        1);
    ASSERT_TRUE(Eventually([&] {
        platform::CriticalSectionGuard guard(g_ErrorsTableLock);
        return kvpxtest::ReadFile(root / "html/UlvarErrors.htm").find("Queue &lt;Q1&gt; stalled") !=
               std::string::npos;
    }));

    for (const char* path : {"/UlvarErrors.htm", "/RecErrors.kvp"}) {
        reply = Get(path);
        ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << path;
        const std::string body = BodyOf(reply);
        EXPECT_NE(body.find(kEscapedTitle), std::string::npos) << path;
        EXPECT_EQ(body.find(kHostileTitle), std::string::npos) << path;
        EXPECT_EQ(body.find(kNoAlertsRow), std::string::npos) << path;
        EXPECT_NE(body.find("</html>"), std::string::npos) << path;
    }

    // Without the table file the page is not found.
    {
        platform::CriticalSectionGuard guard(g_ErrorsTableLock);
        ASSERT_EQ(::unlink((root / "html/UlvarErrors.htm").c_str()), 0);
    }
    EXPECT_EQ(StatusLine(Get("/UlvarErrors.kvp")), "HTTP/1.0 404 Page Not Found Error");
}

TEST_F(RecentAlertsTest, ConfigurationCheckListsTheStatusFileSections) {
    StartWebServer();
    // No status file: nothing to report.
    std::string body = BodyOf(Get("/PXConfigCheck.kvp"));
    EXPECT_NE(body.find("FILESRV1 - Kolvane Pyxon File &amp; Print Monitor - Verify Configuration Options"),
              std::string::npos);
    EXPECT_NE(body.find("No configuration issues were detected on the server for this Pyxon Monitor"),
              std::string::npos);
    EXPECT_NE(body.find("name=\"hTriggerAlert\""), std::string::npos);
    EXPECT_EQ(body.find("The requested alert has been triggered."), std::string::npos);

    struct Case {
        const char* name;
        const char* statusFile;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    };
    const Case cases[] = {
        {"titles with reasons",
         "[server-specific]\r\nTitle1=Spooler <check>\r\nReason1=<img src=x "
         "onerror=alert(1)>\r\nTitle2=Second\r\n"
         "[Performance]\r\nTitle1=Counter A\r\nReason1=performance reasons are not shown\r\n"
         "[File-specific]\r\nNoConfigValues=1\r\n",
         {"The following server-specific checks cannot be performed", "Spooler &lt;check&gt;",
          "&lt;img src=x onerror=alert(1)&gt;", "Second", "images/Redbullet.gif",
          "The following Performance Checks cannot be monitored", "Counter A",
          "No Files are currently being monitored."},
         {"<img src=x", "Spooler <check>", "performance reasons are not shown", "No configuration issues"}},
        {"permanent error of the log files",
         "[LogFiles]\r\nPermanentError=1\r\n",
         {"preventing Log Files from being monitored"},
         {"preventing Event Logs from being monitored", "no keywords were specified"}},
        {"permanent error of the event logs alone",
         "[EventLogs]\r\nPermanentError=1\r\n[LogFiles]\r\nNoKeywordError=\r\n",
         {"preventing Event Logs from being monitored"},
         {"preventing Log Files from being monitored", "monitored Log Files have been disabled"}},
        {"no keywords for the log files",
         "[LogFiles]\r\nNoKeywordError=1\r\n",
         {"One or more monitored Log Files have been disabled because no keywords were specified"},
         {"preventing Log Files"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(kvpxtest::WriteFile(StatusFile(), c.statusFile)) << c.name;
        body = BodyOf(Get("/PXConfigCheck.htm"));
        for (const std::string& text : c.shown) {
            EXPECT_NE(body.find(text), std::string::npos) << c.name << ": " << text;
        }
        for (const std::string& text : c.notShown)
            EXPECT_EQ(body.find(text), std::string::npos) << c.name << ": " << text;
        // Each of the five sections is there once.
        EXPECT_EQ(Count(body, "Monitoring Failures ..."), 5u) << c.name;
        EXPECT_NE(body.find("</HTML>"), std::string::npos) << c.name;
    }
}

TEST_F(RecentAlertsTest, TestAlertRaisesAnAlertOfTypeFifteenAtTheChosenLevel) {
    StartWebServer();
    struct Case {
        const char* body;
        const char* mask;
        int level;
    };
    const Case cases[] = {
        {"hAlertLevel=16&hTriggerAlert=Click+Here", "16", 5},
        {"hAlertLevel=3&hTriggerAlert=Click+Here", "3", 10},
        {"hAlertLevel=junk&hTriggerAlert=Click+Here", "1", 1},
        {"hAlertLevel=512&hTriggerAlert=Click+Here", "512", 10},
    };
    int number = 0;
    // The page's own form: the session that served it, and its form token.
    const std::string cookie = webtest::HeaderOf(Get("/PXConfigCheck.htm"), "Set-Cookie");
    for (const Case& c : cases) {
        const std::string reply = Curl("-i --http1.0 -b '" + cookie + "' --data '" + std::string(c.body) +
                                       webtest::TokenParameterOf(cookie) +
                                       "' 'http://127.0.0.1:" + std::to_string(port) + "/PXConfigCheck.htm'");
        ASSERT_EQ(StatusLine(reply), "HTTP/1.0 200 OK") << c.body;
        EXPECT_NE(BodyOf(reply).find("The requested alert has been triggered."), std::string::npos) << c.body;
        ++number;
        const std::string file = platform::NativePath(AlertFilePath(number));
        EXPECT_EQ(platform::IniGetInt("Default", "ErrorType", 0, file), ErrorTypeGeneral) << c.body;
        EXPECT_EQ(platform::IniGetString("Default", "AlertLevel", "", file), c.mask) << c.body;
        EXPECT_EQ(platform::IniGetString("Default", "ErrorTitle", "", file),
                  "Configuration Test E-mail Alert");
        EXPECT_EQ(platform::IniGetString("Default", "AppName", "", file), "Configuration Test Alert");
        EXPECT_NE(
            platform::IniGetString("Default", "Message", "", file)
                .find("generated by the Kolvane Pyxon File and Print Monitor on FILESRV1, alert level " +
                      std::to_string(c.level) + ". No action"),
            std::string::npos)
            << c.body;
    }
    // Without hTriggerAlert nothing is raised.
    const std::string reply = Get("/PXConfigCheck.htm?hAlertLevel=2");
    EXPECT_EQ(BodyOf(reply).find("The requested alert has been triggered."), std::string::npos);
    EXPECT_TRUE(AlertFileText(number + 1).empty());
}

// A test alert waits for the alert queue, which a delivery may hold for as long as a mail server takes to
// answer, without holding a worker: with only one, other clients are answered meanwhile, and the alert is
// raised and its page answered once the queue is free.
TEST_F(RecentAlertsTest, ATestAlertWaitingForTheAlertQueueHoldsNoWorker) {
    ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "MaxWebServerThreads", 1), 0);
    StartWebServer();
    const std::string cookie = webtest::HeaderOf(Get("/PXConfigCheck.htm"), "Set-Cookie");
    std::string reply;
    std::thread raiser;
    {
        platform::CriticalSectionGuard delivering(g_AlertQueueLock);
        raiser = std::thread([&] {
            reply = Curl("-i --http1.0 -b '" + cookie + "' --data 'hAlertLevel=1&hTriggerAlert=Click+Here" +
                         webtest::TokenParameterOf(cookie) + "' 'http://127.0.0.1:" + std::to_string(port) +
                         "/PXConfigCheck.htm'");
        });
        EXPECT_TRUE(Eventually([] { return WaitingAnswerCount() == 1; }));
        EXPECT_EQ(StatusLine(Get("/PXHome.htm")), "HTTP/1.0 200 OK");
        EXPECT_EQ(StatusLine(Get("/PXHome.htm")), "HTTP/1.0 200 OK");
    }
    raiser.join();
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
    EXPECT_NE(BodyOf(reply).find("The requested alert has been triggered."), std::string::npos);
    EXPECT_EQ(platform::IniGetInt("Default", "ErrorType", 0, platform::NativePath(AlertFilePath(1))),
              ErrorTypeGeneral);
}

// The table after any run of alert files written, rewritten in place (same size, same tick of the file
// system's clock), replaced, deleted and renumbered is what a walk of every ring slot would give: rows
// kept from one rebuild to the next never outlive the file they came from.
TEST_F(RecentAlertsTest, TableFollowsEveryChangeOfTheAlertFilesOverSeededRuns) {
    constexpr int kRing = 50;  // as the fixture sets it
    const unsigned firstSeed = std::random_device{}();
    for (unsigned seed = firstSeed; seed < firstSeed + 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::map<int, std::string> times;  // the files that give a row: number -> Time
        const std::string data = root / "data";
        auto fileOf = [&](int n) { return data + "/ULV" + std::to_string(n) + ".err"; };
        int version = 0;
        DWORD newest = 0;
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "StoredMsgNo", newest), 0);
        for (int step = 0; step < 150; ++step) {
            const int n = 1 + int(random() % 60);  // 51 .. 60 lie past the ring
            switch (random() % 6) {
                case 0:
                case 1: {
                    // Written in place with a fixed width, so a rewrite keeps the size.
                    char time[32];
                    std::snprintf(time, sizeof time, "T%02d-%06d", n, ++version);
                    const std::string text = std::string("[Default]\r\nTime=") + time +
                                             "\r\nErrorType=1\r\nAppName=A\r\nMessageSize=1\r\nMessage=m\r\n";
                    FILE* f = std::fopen(fileOf(n).c_str(), "r+b");
                    if (!f) f = std::fopen(fileOf(n).c_str(), "wb");
                    ASSERT_NE(f, nullptr);
                    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
                    std::fclose(f);
                    times[n] = time;
                    break;
                }
                case 2:
                    ::unlink(fileOf(n).c_str());
                    times.erase(n);
                    break;
                case 3:
                    // Replaced by a file without Time: no row.
                    ASSERT_TRUE(kvpxtest::WriteFile(fileOf(n), "[Default]\r\nErrorType=1\r\n"));
                    times.erase(n);
                    break;
                case 4:
                    // Names the walk never opens.
                    ASSERT_TRUE(kvpxtest::WriteFile(data + "/ULV0" + std::to_string(n) + ".err",
                                                    "[Default]\r\nTime=stray\r\n"));
                    break;
                default:
                    newest = DWORD(random() % 56);  // 0: no alert yet; above the ring: numbered past it
                    ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKey, "StoredMsgNo", newest), 0);
                    break;
            }
            if (random() % 3 != 0) continue;
            const std::string table = Table();
            // The walk of the Part: ring steps from the newest down, wrapping from 1 to the ring size.
            std::vector<std::string> expected;
            DWORD at = newest;
            for (int k = 0; newest != 0 && k < kRing; ++k) {
                auto it = times.find(int(at));
                if (it != times.end()) expected.push_back(it->second);
                at = at <= 1 ? kRing : at - 1;
            }
            std::vector<std::string> shown;
            const std::string cell = "face=\"Arial\">T";
            for (size_t pos = table.find(cell); pos != std::string::npos; pos = table.find(cell, pos + 1))
                shown.push_back(table.substr(pos + cell.size() - 1, 10));
            ASSERT_EQ(shown, expected) << "after step " << step;
            EXPECT_EQ(table.find("stray"), std::string::npos);
            EXPECT_EQ(table.find(kNoAlertsRow) != std::string::npos, newest == 0);
        }
        for (int n = 1; n <= 60; ++n) ::unlink(fileOf(n).c_str());
    }
}

}  // namespace

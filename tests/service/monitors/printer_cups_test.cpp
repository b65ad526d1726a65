// The printer checks and their responses over a real CUPS server (host setting spooler = cups), checked
// with CUPS's own tools. What CUPS cannot stage without a device (paper out, a document's page count
// reported by a driver) stays with the emulated spooler's tests in printer_monitor_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/hostroot.h"
#include "platform/messenger.h"
#include "service/monitors/printer_monitor.h"
#include "tests/service/monitors/printer_test_support.h"
#include "tests/support/cups_server.h"

namespace {

using namespace platform;
using Values = std::map<std::string, DWORD>;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CupsMonitorBase : public printertest::PrinterHostTest {
  protected:
    void SetUp() override {
        PrinterHostTest::SetUp();
        g_FirstRun = 0;
        g_NotifyRunningActions = 1;
        g_StopEvent.Reset();
    }
    void TearDown() override { PublishMonitoredPrinters(nullptr); }

    // Printer1 = name with the checks (Enabled, AlertLevel 1 and the values), loaded.
    void Load(const std::string& name, const std::map<std::string, Values>& checks) {
        const std::string key = std::string(kCurrentVersionKey) + "\\Printers\\Printer1";
        ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteString(key.c_str(), "Printer", name.c_str()), 0);
        for (auto [check, values] : checks) {
            const std::string checkKey = key + "\\" + check;
            ASSERT_EQ(kvPXREG_CreateKey(checkKey.c_str()), 1);
            values.emplace("Enabled", 1);
            values.emplace("AlertLevel", 1);
            for (const auto& [value, data] : values)
                ASSERT_EQ(kvPXREG_WriteDword(checkKey.c_str(), value.c_str(), data), 0);
        }
        printers.clear();
        ASSERT_EQ(LoadMonitoredPrinters(&printers), 1);
    }
    void LoadOne(const std::string& name, const char* check, const Values& values) {
        Load(name, {{check, values}});
    }
    void Pass() { RunPrinterPass(printers, 100000); }

    PrinterList printers;
};

class CupsPrinterMonitorTest : public CupsMonitorBase {
  protected:
    void SetUp() override {
        CupsMonitorBase::SetUp();
        std::string why;
        if (!cups.Start(&why)) GTEST_SKIP() << "no CUPS server for this test: " << why;
        ASSERT_TRUE(cups.AddPrinter("Laser1"));
    }
    std::string Lpstat(const std::string& options) {
        std::string out;
        cups.Run("lpstat " + options, &out);
        return out;
    }

    kvpxtest::CupsServer cups;
};

TEST_F(CupsPrinterMonitorTest, DisabledPrinterIsSeenPausedAndResumedByTheResponse) {
    ASSERT_EQ(cups.Run("cupsdisable Laser1"), 0);
    ASSERT_TRUE(Has(Lpstat("-p Laser1"), "disabled"));
    LoadOne("Laser1", kCheckPrinterPaused, {{"ActionToTake", 6}});
    Pass();
    EXPECT_TRUE(Has(Lpstat("-p Laser1"), "enabled")) << Lpstat("-p Laser1");
    EXPECT_EQ(AlertText("Printer Error"),
              "Automatic response was successful. A monitored condition was previously detected on printer "
              "Laser1. . The Kolvane/Pyxon Monitor has automatically resumed the printer in response to the "
              "error ...");
}

TEST_F(CupsPrinterMonitorTest, HeldDocumentOverTheLimitIsCancelledAndItsOwnerTold) {
    ASSERT_GT(cups.SubmitHeldJob("Laser1", "small.doc", "amy", 2048), 0);
    ASSERT_GT(cups.SubmitHeldJob("Laser1", "big.doc", "jsmith", 2000000), 0);
    // A held job is a paused document: it counts when paused documents do.
    LoadOne("Laser1", kCheckDocumentSize,
            {{"Threshold", 1000}, {"ActionToTake", 14}, {"NotifyOwner", 1}, {"IncludePaused", 1}});
    Pass();
    const std::string queue = Lpstat("-o Laser1");
    EXPECT_FALSE(Has(queue, "jsmith")) << queue;
    EXPECT_TRUE(Has(queue, "amy")) << queue;
    std::vector<SpooledMessage> messages;
    ASSERT_TRUE(ReadMessageSpool(messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].recipient, "jsmith");
    EXPECT_EQ(
        messages[0].text,
        "Your document big.doc, which was queued to be printed has been deleted in response to an error "
        "detected on printer Laser1 (The documents size of 1954 Kb exceeds the permitted limit of 1000 "
        "Kb). Please contact your System Administrator for further information ...");
    EXPECT_TRUE(Has(AlertText("Printer Error"), "has automatically deleted the print job(s)"));

    // Without IncludePaused the held document does not count.
    ASSERT_GT(cups.SubmitHeldJob("Laser1", "big2.doc", "jsmith", 2000000), 0);
    printers.clear();
    LoadOne("Laser1", kCheckDocumentSize, {{"Threshold", 1000}, {"ActionToTake", 14}, {"IncludePaused", 0}});
    Pass();
    EXPECT_TRUE(Has(Lpstat("-o Laser1"), "jsmith"));
}

TEST_F(CupsPrinterMonitorTest, QueueLengthOverTheLimitIsPurged) {
    for (const char* title : {"a.doc", "b.doc", "c.doc"})
        ASSERT_GT(cups.SubmitHeldJob("Laser1", title, "amy", 100), 0);
    LoadOne("Laser1", kCheckQueueLength, {{"Threshold", 2}, {"ActionToTake", 9}, {"IncludePaused", 1}});
    Pass();
    EXPECT_EQ(Lpstat("-o Laser1"), "");
    EXPECT_TRUE(Has(AlertText("Printer Error"), "has automatically purged all jobs"));
}

TEST_F(CupsPrinterMonitorTest, OffLineResponseStopsTheQueueAcceptingJobs) {
    ASSERT_EQ(cups.Run("cupsdisable Laser1"), 0);
    LoadOne("Laser1", kCheckPrinterPaused, {{"ActionToTake", 7}});
    Pass();
    EXPECT_TRUE(Has(Lpstat("-a Laser1"), "not accepting")) << Lpstat("-a Laser1");
    // Still paused: the response failed to clear the condition.
    EXPECT_TRUE(Has(AlertText("Printer Error"), "Automatic response failed"));
}

using CupsDownMonitorTest = CupsMonitorBase;

TEST_F(CupsDownMonitorTest, AServerThatIsNotRunningIsAlertedAndLogged) {
    ASSERT_TRUE(SetHostSetting("spooler", "cups"));
    ASSERT_TRUE(SetHostSetting("cups_server", HostPath("no-cupsd.sock")));
    Load("Laser1", {{kCheckPrinterPaused, {}}, {kCheckDocumentSize, {{"Threshold", 10}}}});
    Pass();
    EXPECT_EQ(
        AlertTexts(),
        (std::vector<std::string>{
            "An error has been detected on printer Laser1, whilst checking print queue information. The "
            "printer cannot be accessed at the present time - status information is unavailable.",
            "A monitored condition has been detected on printer Laser1. The printer cannot be accessed at "
            "the present time - paused status information is unavailable ...",
        }));
    EXPECT_TRUE(
        Logged("The printer cannot be accessed at the present time - status information is unavailable"));
}

// A CUPS server that takes connections but never answers (frozen with SIGSTOP), with six printers: a pass
// once waited for it once per printer and call (96 s a pass), logged one error per printer and pass, and
// a stop waited for the whole pass.
class HungCupsMonitorTest : public CupsPrinterMonitorTest {
  protected:
    void SetUp() override {
        CupsPrinterMonitorTest::SetUp();
        if (IsSkipped()) return;
        const std::string key = std::string(kCurrentVersionKey) + "\\Printers\\Printer";
        for (int n = 1; n <= 6; ++n) {
            const std::string name = "Laser" + std::to_string(n);
            if (n > 1) {
                ASSERT_TRUE(cups.AddPrinter(name));
            }
            const std::string printer = key + std::to_string(n);
            const std::string check = printer + "\\" + kCheckPrinterPaused;
            ASSERT_EQ(kvPXREG_CreateKey(check.c_str()), 1);
            ASSERT_EQ(kvPXREG_WriteString(printer.c_str(), "Printer", name.c_str()), 0);
            ASSERT_EQ(kvPXREG_WriteDword(check.c_str(), "Enabled", 1), 0);
            ASSERT_EQ(kvPXREG_WriteDword(check.c_str(), "AlertLevel", 1), 0);
        }
        ASSERT_EQ(LoadMonitoredPrinters(&printers), 6);
        SetSpoolerLogger([this](const std::string& text) {
            std::lock_guard<std::mutex> guard(lock_);
            spoolerLog_.push_back(text);
        });
    }
    void TearDown() override {
        if (frozen_) ::kill(cups.pid(), SIGCONT);
        SetSpoolerLogger(nullptr);
        CupsPrinterMonitorTest::TearDown();
    }
    void Freeze() {
        ASSERT_EQ(::kill(cups.pid(), SIGSTOP), 0);
        frozen_ = true;
    }
    void Thaw() {
        ASSERT_EQ(::kill(cups.pid(), SIGCONT), 0);
        frozen_ = false;
    }
    // The spooler's diagnostics (the service logs them) that hold the text.
    int LogLines(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        return int(std::count_if(spoolerLog_.begin(), spoolerLog_.end(),
                                 [&](const std::string& line) { return Has(line, text); }));
    }
    std::string SpoolerLog() {
        std::lock_guard<std::mutex> guard(lock_);
        std::string text;
        for (const std::string& line : spoolerLog_) text += line + "\n";
        return text;
    }
    bool frozen_ = false;
    std::mutex lock_;
    std::vector<std::string> spoolerLog_;
};

TEST_F(HungCupsMonitorTest, AnOutageIsLoggedOnceAndItsEndOnce) {
    Pass();
    EXPECT_EQ(AlertTexts(), std::vector<std::string>{});
    Freeze();
    Pass();
    // Every printer's check still says that its printer cannot be reached; the log says it once.
    EXPECT_EQ(AlertTexts().size(), 6u);
    Pass();
    Pass();
    EXPECT_EQ(LogLines("did not answer"), 1) << SpoolerLog();
    EXPECT_EQ(LogLines("further failures are not logged until it answers again"), 1) << SpoolerLog();
    Thaw();
    const size_t alerts = AlertTexts().size();
    Pass();
    Pass();
    EXPECT_EQ(AlertTexts().size(), alerts);
    EXPECT_EQ(LogLines(cups.socket() + " answers again"), 1) << SpoolerLog();
    // A second outage is a new one.
    Freeze();
    Pass();
    EXPECT_EQ(LogLines("did not answer"), 2) << SpoolerLog();
}

TEST_F(HungCupsMonitorTest, AStopEndsThePassBeforeTheNextPrinter) {
    Freeze();
    std::thread pass([this] { Pass(); });
    g_StopEvent.Set();
    pass.join();
    // The printer whose call was under way when the stop came may still alert; no later one is tried.
    EXPECT_LE(AlertTexts().size(), 1u) << ::testing::PrintToString(AlertTexts());
}

}  // namespace

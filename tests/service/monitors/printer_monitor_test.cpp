// The printer checks, responses and status section of the services-and-printers monitor, against the
// host's spooler, with real alert files and network messages.
#include "service/monitors/printer_monitor.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <map>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/messenger.h"
#include "service/monitors/service_monitor.h"
#include "tests/service/monitors/printer_test_support.h"

namespace {

using namespace platform;

using Values = std::map<std::string, DWORD>;

// Fixture that writes printer configuration into the host registry, loads it into printers, runs
// passes against the host spooler set up by the base class, then inspects the alert files, the
// message spool and the log.
class PrinterMonitorTest : public printertest::PrinterHostTest {
  protected:
    // g_FirstRun, g_NotifyRunningActions and g_StopEvent are process-wide. The thread test sets
    // the stop event and the resume test clears NotifyRunningActions, so each test starts from the
    // same values.
    void SetUp() override {
        PrinterHostTest::SetUp();
        g_FirstRun = 0;
        g_NotifyRunningActions = 1;
        g_StopEvent.Reset();
    }
    // Withdraws any list a test published, so IsPrinterMonitored and the status section of a later
    // test see nothing published.
    void TearDown() override { PublishMonitoredPrinters(nullptr); }

    // Printers are numbered from 1. For example, n = 3 gives the current version key followed by
    // \Printers\Printer3.
    static std::string PrinterKey(int n) {
        return std::string(kCurrentVersionKey) + "\\Printers\\Printer" + std::to_string(n);
    }
    // The loader stops at the first printer key that has no Printer value, so writing that value
    // is what puts a printer in the list. An ASSERT inside this static void helper returns only
    // from the helper.
    static void WritePrinter(int n, const std::string& name) {
        ASSERT_EQ(kvPXREG_CreateKey(PrinterKey(n).c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteString(PrinterKey(n).c_str(), "Printer", name.c_str()), 0);
    }
    // Writes one check of printer n: Enabled 1 and AlertLevel 1 unless given, then the values.
    static void WriteCheck(int n, const char* check, Values values = {}, const char* command = nullptr) {
        // Each check is a subkey of its printer's key, named by the check name.
        std::string key = PrinterKey(n) + "\\" + check;
        ASSERT_EQ(kvPXREG_CreateKey(key.c_str()), 1);
        // emplace never overwrites, so a value the caller passes (such as Enabled 0 in the load
        // test) beats these defaults.
        values.emplace("Enabled", 1);
        values.emplace("AlertLevel", 1);
        // Every value, defaults included, is stored as a DWORD.
        for (const auto& [name, value] : values)
            ASSERT_EQ(kvPXREG_WriteDword(key.c_str(), name.c_str(), value), 0);
        // Command is stored as a string and only when given; the redirect cases use it as the
        // target port.
        if (command) {
            ASSERT_EQ(kvPXREG_WriteString(key.c_str(), "Command", command), 0);
        }
    }
    // Printer1 = name with the one check, loaded.
    void LoadOne(const std::string& name, const char* check, const Values& values = {},
                 const char* command = nullptr) {
        // This always uses slot 1 and expects exactly one printer to load.
        WritePrinter(1, name);
        WriteCheck(1, check, values, command);
        ASSERT_EQ(LoadMonitoredPrinters(&printers), 1);
    }
    // Returns a reference into the first loaded printer, so a test can read status and value or
    // change runtime fields between passes. Checks are held in check order, not in the order they
    // were written, and i is not range-checked.
    PrinterCheck& Check(size_t i = 0) { return printers[0].checks[i]; }
    // The tick becomes LastAlertTick when an alert is raised, and NonNotificationPeriod is
    // measured against it. The default of 100000 is what the status tests expect to find.
    void Pass(DWORD tick = 100000) { RunPrinterPass(printers, tick); }

    // The time text passed here is what shows after Last Checked once a pass has run.
    std::string Section(bool monitored = true) {
        std::ostringstream out;
        WritePrinterStatusSection(out, monitored, "Mon 12/01/2026 10:00");
        return out.str();
    }
    // Uses EXPECT rather than ASSERT because the helper returns a value.
    static std::vector<SpooledMessage> Messages() {
        std::vector<SpooledMessage> messages;
        EXPECT_TRUE(ReadMessageSpool(messages));
        return messages;
    }

    // Runtime state such as FailureCount and LastAlertTick lives in these entries and carries from
    // one pass to the next within a test.
    PrinterList printers;
};

// ---- configuration ------------------------------------------------------------------------------------

TEST_F(PrinterMonitorTest, LoadsPrintersWithEnabledChecksInCheckOrder) {
    WritePrinter(1, "Laser1");
    WriteCheck(1, kCheckPrinterOffline);
    WriteCheck(1, kCheckPageCount, {{"Threshold", 500}, {"NotifyOwner", 1}, {"IncludePaused", 1}});
    WriteCheck(1, kCheckErrorConditions, {{"ActionToTake", 2}});
    // Enabled 0 overrides the default, so this check is not loaded and Laser1 ends with three
    // checks.
    WriteCheck(1, kCheckQueueLength, {{"Enabled", 0}});
    WritePrinter(2, "AllOff");
    // A printer whose checks are all disabled is not loaded at all.
    for (const char* check : kPrinterCheckNames) WriteCheck(2, check, {{"Enabled", 0}});
    WritePrinter(3, "Colour");
    WriteCheck(3, kCheckPrinterPaused);
    // Printer4 has a key but no Printer value, so the list ends here and Printer5 is never read
    // even though its check is enabled.
    ASSERT_EQ(kvPXREG_CreateKey(PrinterKey(4).c_str()), 1);  // no Printer value: the list ends here
    WritePrinter(5, "NeverRead");
    WriteCheck(5, kCheckPrinterPaused);

    // The two printers are Laser1 and Colour.
    ASSERT_EQ(LoadMonitoredPrinters(&printers), 2);
    ASSERT_EQ(printers.size(), 2u);
    EXPECT_EQ(printers[0].name, "Laser1");
    ASSERT_EQ(printers[0].checks.size(), 3u);
    // The error-conditions check was written third but loads first.
    EXPECT_STREQ(printers[0].checks[0].name, kCheckErrorConditions);
    // ActionToTake 2 is expected to show up as runtime.RebootOnFailure.
    EXPECT_EQ(printers[0].checks[0].runtime.RebootOnFailure, 1);
    EXPECT_STREQ(printers[0].checks[1].name, kCheckPageCount);
    EXPECT_EQ(printers[0].checks[1].Threshold, 500u);
    EXPECT_EQ(printers[0].checks[1].NotifyOwner, 1);
    EXPECT_EQ(printers[0].checks[1].IncludePaused, 1);
    EXPECT_STREQ(printers[0].checks[2].name, kCheckPrinterOffline);
    EXPECT_EQ(printers[1].name, "Colour");

    // The configured count of the monitor adds one per loaded printer.
    ServiceCatalogue catalogue;
    CustomServiceList custom;
    PrinterList loaded;
    DWORD serviceInterval = 0, printerInterval = 0;
    // The count returned equals the two loaded printers, so nothing else in this registry adds to
    // it.
    EXPECT_EQ(UlvarServer_Config(catalogue, &serviceInterval, &printerInterval, &custom, &loaded), 2);

    EXPECT_EQ(IsPrinterMonitored("laser1"), 0);  // nothing published yet
    PublishMonitoredPrinters(std::make_shared<PrinterList>(printers));
    // Matching ignores case ("laser1", "COLOUR") but needs the whole name: "Laser" does not match,
    // and AllOff was never loaded. A null name gives 0.
    EXPECT_EQ(IsPrinterMonitored("laser1"), 1);
    EXPECT_EQ(IsPrinterMonitored("COLOUR"), 1);
    EXPECT_EQ(IsPrinterMonitored("AllOff"), 0);
    EXPECT_EQ(IsPrinterMonitored("Laser"), 0);
    EXPECT_EQ(IsPrinterMonitored(nullptr), 0);
    PublishMonitoredPrinters(nullptr);
    EXPECT_EQ(IsPrinterMonitored("Laser1"), 0);
}

// ---- the state checks ---------------------------------------------------------------------------------

struct ConditionCase {
    // The check under test, loaded as the only check of P1.
    const char* check;
    // Status bits set on the spooler's printer.
    uint32_t printerStatus;
    // Status of a job added to the queue; 0 adds no job, because some conditions come only from a
    // job.
    uint32_t jobStatus;
    const char* message;  // as the alert file holds it (quotes become blanks)
    // The text kept in the check's status, with the apostrophe that the alert file turns into a
    // blank.
    const char* shown;
};
// Gives gtest a readable parameter name such as the check name followed by both status values in
// hex.
void PrintTo(const ConditionCase& c, std::ostream* os) {
    *os << c.check << " 0x" << std::hex << c.printerStatus << "/0x" << c.jobStatus;
}

class StatusConditions : public PrinterMonitorTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(StatusConditions, EachConditionGivesItsAlertText) {
    const ConditionCase& c = GetParam();
    // The printer carries the case's status bits.
    AddPrinter("P1", c.printerStatus);
    if (c.jobStatus) AddJob("P1", "a.doc", c.jobStatus);
    LoadOne("P1", c.check);
    Pass();
    // Exactly one alert is raised, titled Printer Error.
    ASSERT_EQ(AlertTitles(), std::vector<std::string>{"Printer Error"});
    std::string file = AlertWithTitle("Printer Error");
    EXPECT_EQ(Key(file, "Message"), c.message);
    EXPECT_EQ(Key(file, "AppName"), "P1");
    EXPECT_EQ(Key(file, "AdditionalInfo1"), "P1");
    // Auto-Response 0 because no response is configured.
    EXPECT_EQ(Key(file, "Auto-Response"), "0");
    EXPECT_EQ(Key(file, "ErrorType"), "2");
    // After an alert the check keeps the condition text, value -1 and the pass tick as
    // LastAlertTick.
    EXPECT_STREQ(Check().status, c.shown);
    EXPECT_EQ(Check().value, -1);
    EXPECT_EQ(Check().runtime.LastAlertTick, 100000u);
}

// The second case sets both paper out and door open but expects only the paper-out text, so one
// condition is reported and paper out comes first. The two off-line cases show that either the
// printer's off-line bit or a job's off-line bit trips that check.
INSTANTIATE_TEST_SUITE_P(
    Conditions, StatusConditions,
    ::testing::Values(
        ConditionCase{
            kCheckErrorConditions, kPrinterStatusPaperOut, 0,
            "A monitored error condition has been detected on printer P1. The printer is currently out "
            "of paper ...",
            "The printer is currently out of paper"},
        ConditionCase{
            kCheckErrorConditions, kPrinterStatusPaperOut | kPrinterStatusDoorOpen, 0,
            "A monitored error condition has been detected on printer P1. The printer is currently out "
            "of paper ...",
            "The printer is currently out of paper"},
        ConditionCase{
            kCheckErrorConditions, kPrinterStatusOutputBinFull, 0,
            "A monitored error condition has been detected on printer P1. The printer s output tray is "
            "full. Printing has stopped ...",
            "The printer's output tray is full. Printing has stopped"},
        ConditionCase{
            kCheckErrorConditions, 0, kJobStatusBlockedDevq,
            "A monitored error condition has been detected on printer P1. Driver cannot complete job "
            "(Queue On-line) ...",
            "Driver cannot complete job (Queue On-line)"},
        ConditionCase{
            kCheckPrinterPaused, kPrinterStatusPaused, 0,
            "A monitored condition has been detected on printer P1. The printer is currently paused ...",
            "The printer is currently paused"},
        ConditionCase{kCheckPrinterOffline, kPrinterStatusOffline, 0,
                      "A monitored condition has been detected on printer P1. The print queue is currently "
                      "off-line ...",
                      "The print queue is currently off-line"},
        ConditionCase{kCheckPrinterOffline, 0, kJobStatusOffline,
                      "A monitored condition has been detected on printer P1. The print queue is currently "
                      "off-line ...",
                      "The print queue is currently off-line"}));

TEST_F(PrinterMonitorTest, PassingStateChecksRaiseNothing) {
    // The printer is paused, which neither loaded check treats as failing.
    AddPrinter("P1", kPrinterStatusPaused);  // paused is no error condition
    WritePrinter(1, "P1");
    WriteCheck(1, kCheckErrorConditions);
    WriteCheck(1, kCheckPrinterOffline);
    ASSERT_EQ(LoadMonitoredPrinters(&printers), 1);
    // Preset to 3 to show that a passing check sets FailureCount back to 0.
    Check(0).runtime.FailureCount = 3;
    Pass();
    EXPECT_TRUE(AlertNumbers().empty());
    EXPECT_STREQ(Check(0).status, "OK - no issues are currently being reported (Queue On-line)");
    EXPECT_EQ(Check(0).runtime.FailureCount, 0);
    // On a pass the off-line check leaves its status empty, whereas the error-conditions check
    // writes the OK text.
    EXPECT_STREQ(Check(1).status, "");
}

TEST_F(PrinterMonitorTest, PrinterThatCannotBeOpenedAlertsEveryCheckAtOnce) {
    // Ghost is never added to the spooler, so the printer cannot be opened.
    WritePrinter(1, "Ghost");
    // Every check has CountBeforeAction 3 and a pause response, yet each one alerts on the first
    // pass and only the six condition alerts appear. An unreachable printer skips both the count
    // and the response.
    for (const char* check : kPrinterCheckNames)
        WriteCheck(1, check, {{"CountBeforeAction", 3}, {"ActionToTake", 5}});
    ASSERT_EQ(LoadMonitoredPrinters(&printers), 1);
    Pass();
    // Both queue-reading checks report an unreachable printer with this same text.
    const std::string noQueue =
        "An error has been detected on printer Ghost, whilst checking print queue information. The printer "
        "cannot "
        "be accessed at the present time - status information is unavailable.";
    // Alerts are raised in check order, one per check.
    EXPECT_EQ(
        AlertTexts(),
        (std::vector<std::string>{
            "A monitored error condition has been detected on printer Ghost. The printer cannot be accessed "
            "at the present time - status information is unavailable ...",
            "An error has been detected on printer Ghost. The printer cannot be accessed at the present time "
            "- "
            "status information is unavailable ...",
            noQueue,
            noQueue,
            "A monitored condition has been detected on printer Ghost. The printer cannot be accessed at the "
            "present time - paused status information is unavailable ...",
            "A monitored condition has been detected on printer Ghost. The printer cannot be accessed at the "
            "present time - off-line status information is unavailable ...",
        }));
    EXPECT_TRUE(
        Logged("The printer cannot be accessed at the present time - status information is unavailable"));
}

TEST_F(PrinterMonitorTest, CountBeforeActionAndNonNotificationPeriod) {
    AddPrinter("P1", kPrinterStatusPaused);
    // CountBeforeAction 1 lets one failure pass silently. NonNotificationPeriod 2 (minutes) then
    // holds the check back after an alert.
    LoadOne("P1", kCheckPrinterPaused, {{"CountBeforeAction", 1}, {"NonNotificationPeriod", 2}});
    // First failing pass: FailureCount becomes 1 and nothing is raised.
    Pass(100000);
    EXPECT_TRUE(AlertNumbers().empty());
    EXPECT_EQ(Check().runtime.FailureCount, 1);
    // Second consecutive failure, 10000 ms later: the count is now past CountBeforeAction, so the
    // alert is raised at tick 110000.
    Pass(110000);
    EXPECT_EQ(AlertNumbers().size(), 1u);
    // Held back for two minutes after the alert; the shown status stays.
    Pass(110000 + 119999);
    // At 119999 ms after the alert the check is still within 120000 ms (two minutes), so nothing
    // is counted or raised.
    EXPECT_EQ(AlertNumbers().size(), 1u);
    EXPECT_STREQ(Check().status, "The printer is currently paused");
    // At exactly 120000 ms the hold ends. Counting starts again from 1, so no second alert yet.
    Pass(110000 + 120000);
    EXPECT_EQ(Check().runtime.FailureCount, 1);  // counted again
    EXPECT_EQ(AlertNumbers().size(), 1u);
}

// ---- printer responses ----------------------------------------------------------------------------------

TEST_F(PrinterMonitorTest, ResumeResponseFixesAPausedPrinterAndNotifies) {
    AddPrinter("P1", kPrinterStatusPaused);
    // Response 6; the expected text shows it resumes the printer.
    LoadOne("P1", kCheckPrinterPaused, {{"ActionToTake", 6}});
    Pass();
    // Status 0 means the spooler now shows the printer running.
    EXPECT_EQ(Info("P1").status, 0u);
    ASSERT_EQ(AlertTitles(), std::vector<std::string>{"Printer Error"});
    std::string file = AlertWithTitle("Printer Error");
    EXPECT_EQ(
        Key(file, "Message"),
        "Automatic response was successful. A monitored condition was previously detected on printer P1. . "
        "The Kolvane/Pyxon Monitor has automatically resumed the printer in response to the error ...");
    // Auto-Response 1 marks an alert that reports a response.
    EXPECT_EQ(Key(file, "Auto-Response"), "1");
    EXPECT_EQ(Check().runtime.LastAlertTick, 100000u);  // held back as after an alert

    // Without NotifyRunningActions the fix is silent.
    g_NotifyRunningActions = 0;
    // The printer is paused again directly through the spooler.
    ASSERT_TRUE(SetPrinterStatusBits("P1", kPrinterStatusPaused));
    // Clears the hold left by the first alert's tick, so the next pass at the same tick is not
    // held back.
    Check().runtime.LastAlertTick = 0;
    Pass();
    EXPECT_EQ(Info("P1").status, 0u);
    // The printer was resumed again (status 0) but no second alert file was written.
    EXPECT_EQ(AlertNumbers().size(), 1u);
}

struct ActionCase {
    // ActionToTake value for the queue-length check.
    DWORD action;
    // Command value, used as the redirect port; null writes none.
    const char* command;
    uint32_t attributesAfter;  // work-offline bit
    // Port the printer is expected to have after the pass.
    const char* portAfter;
    // Number of jobs expected left in the queue.
    size_t jobsAfter;
    // Expected printer status bits after the pass.
    uint32_t statusAfter;
    // The single alert text expected.
    const char* message;
};
void PrintTo(const ActionCase& c, std::ostream* os) {
    *os << "response " << c.action;
}

class QueueResponses : public PrinterMonitorTest, public ::testing::WithParamInterface<ActionCase> {};

// The queue-length check (threshold 1, three documents) with each printer response.
TEST_P(QueueResponses, ResponseChangesTheSpooler) {
    const ActionCase& c = GetParam();
    // For the resume response the printer starts paused, so the response has something to change;
    // every other case starts running.
    AddPrinter("P1", c.action == 6 ? kPrinterStatusPaused : 0);
    for (const char* doc : {"a.doc", "b.doc", "c.doc"}) AddJob("P1", doc);
    // For the bring-on-line response the printer starts with the work-offline attribute set, so
    // that response can clear it.
    if (c.action == 8) {
        PrinterInfo2 info = Info("P1");
        PrinterHandle h = nullptr;
        ASSERT_TRUE(OpenPrinter("P1", &h, kPrinterAllAccess));
        info.attributes |= kPrinterAttributeWorkOffline;
        ASSERT_TRUE(SetPrinter(h, &info, 0));
        ClosePrinter(h);
    }
    // Threshold 1 with three documents always fails the check.
    LoadOne("P1", kCheckQueueLength, {{"ActionToTake", c.action}, {"Threshold", 1}}, c.command);
    Pass();
    PrinterInfo2 after = Info("P1");
    EXPECT_EQ(after.attributes & kPrinterAttributeWorkOffline, c.attributesAfter);
    EXPECT_EQ(after.portName, c.portAfter);
    EXPECT_EQ(Jobs("P1").size(), c.jobsAfter);
    EXPECT_EQ(after.status, c.statusAfter);
    ASSERT_EQ(AlertTexts(), std::vector<std::string>{c.message});
}

// Only purging (response 9) empties the queue and so reports success. Every other response leaves
// three jobs, and its text names what was done and says the problem persists. Response 5 leaves
// the printer paused and response 10 moves it to the port given as Command.
INSTANTIATE_TEST_SUITE_P(
    Responses, QueueResponses,
    ::testing::Values(
        ActionCase{
            5, nullptr, 0, "LPT1:", 3, kPrinterStatusPaused,
            "Automatic response failed. An error has been detected on printer P1. Print queue length (1) "
            "exceeded. There are currently 3 job(s) in the print queue. The Kolvane/Pyxon Monitor has "
            "automatically paused the printer in response to the error but the problem persists. Further "
            "investigation is now required ..."},
        ActionCase{
            6, nullptr, 0, "LPT1:", 3, 0,
            "Automatic response failed. An error has been detected on printer P1. Print queue length (1) "
            "exceeded. There are currently 3 job(s) in the print queue. The Kolvane/Pyxon Monitor has "
            "automatically resumed the printer in response to the error but the problem persists. Further "
            "investigation is now required ..."},
        ActionCase{
            7, nullptr, kPrinterAttributeWorkOffline, "LPT1:", 3, 0,
            "Automatic response failed. An error has been detected on printer P1. Print queue length (1) "
            "exceeded. There are currently 3 job(s) in the print queue. The Kolvane/Pyxon Monitor has "
            "automatically taken the printer off-line in response to the error but the problem persists. "
            "Further investigation is now required ..."},
        ActionCase{
            8, nullptr, 0, "LPT1:", 3, 0,
            "Automatic response failed. An error has been detected on printer P1. Print queue length (1) "
            "exceeded. There are currently 3 job(s) in the print queue. The Kolvane/Pyxon Monitor has "
            "automatically brought the printer on-line in response to the error but the problem persists. "
            "Further investigation is now required ..."},
        ActionCase{9, nullptr, 0, "LPT1:", 0, 0,
                   "Automatic response was successful. An error was previously detected on printer P1. . The "
                   "Kolvane/Pyxon Monitor has automatically purged all jobs from the printers print queue in "
                   "response to the error ..."},
        ActionCase{
            10, "LPT2:", 0, "LPT2:", 3, 0,
            "Automatic response failed. An error has been detected on printer P1. Print queue length (1) "
            "exceeded. There are currently 3 job(s) in the print queue. The Kolvane/Pyxon Monitor has "
            "automatically redirected the queue to LPT2: in response to the error but the problem persists. "
            "Further investigation is now required ..."}));

TEST_F(PrinterMonitorTest, QueueLengthThresholdAndPausedDocuments) {
    AddPrinter("P1");
    // Fifty ordinary documents, plus one held, one printed and one being deleted.
    for (int i = 0; i < 50; ++i) AddJob("P1", "doc" + std::to_string(i) + ".doc");
    AddJob("P1", "held.doc", kJobStatusPaused);
    AddJob("P1", "done.doc", kJobStatusPrinted);
    AddJob("P1", "going.doc", kJobStatusDeleting);
    // With Threshold 50 the check fails only when more than 50 documents count.
    LoadOne("P1", kCheckQueueLength, {{"Threshold", 50}});
    Pass();
    EXPECT_TRUE(AlertNumbers().empty());
    // Only the 50 ordinary documents count, not the held, printed or deleting ones, and 50 does
    // not exceed 50, so the value is 50 and there is no alert.
    EXPECT_EQ(Check().value, 50);
    EXPECT_STREQ(Check().status, "");

    // Counting paused documents adds the held one: 51 > 50.
    Check().IncludePaused = 1;
    Pass();
    ASSERT_EQ(AlertTitles(), std::vector<std::string>{"Printer Error"});
    std::string file = AlertWithTitle("Printer Error");
    EXPECT_EQ(
        Key(file, "Message"),
        "An error has been detected on printer P1. Print queue length (50) exceeded. There are currently 51 "
        "job(s) in the print queue ...");
    EXPECT_EQ(Key(file, "AdditionalInfo2"), "53");  // every job of the queue, whatever its state
    EXPECT_EQ(Check().value, -1);
    EXPECT_STREQ(Check().status,
                 "Print queue length (50) exceeded. There are currently 51 job(s) in the print queue");

    // EnumJobs fails with not-ready, for P1 only.
    ASSERT_TRUE(SetSpoolerFault("EnumJobs", kErrorNotReady, "P1"));
    // Clears the hold from the previous alert so this pass can alert.
    Check().runtime.LastAlertTick = 0;
    Pass();
    EXPECT_EQ(AlertTexts().back(),
              "An error has been detected on printer P1. Unable to retrieve status information for the "
              "printer ...");
}

// ---- failed responses -----------------------------------------------------------------------------------

struct FailedResponseCase {
    DWORD action;
    // Spooler call made to fail with access denied, for every printer; null injects no fault.
    const char* fault;
    // Command value written with the check, or none.
    const char* command;
    // Expected text of the configuration error.
    const char* message;
};
void PrintTo(const FailedResponseCase& c, std::ostream* os) {
    *os << "response " << c.action;
}

class FailedResponses : public PrinterMonitorTest,
                        public ::testing::WithParamInterface<FailedResponseCase> {};

// The paused-printer check with a response that fails: the configuration error is the only alert.
TEST_P(FailedResponses, RaiseTheConfigurationErrorOnly) {
    const FailedResponseCase& c = GetParam();
    AddPrinter("P1", kPrinterStatusPaused);
    // No printer name is passed, so the fault applies to every printer.
    if (c.fault) {
        ASSERT_TRUE(SetSpoolerFault(c.fault, kErrorAccessDenied));
    }
    LoadOne("P1", kCheckPrinterPaused, {{"ActionToTake", c.action}}, c.command);
    Pass();
    // When the response fails, the condition alert is replaced: only the configuration error is
    // raised, and its AppName and AdditionalInfo1 name the check rather than the printer.
    ASSERT_EQ(AlertTitles(), std::vector<std::string>{"Monitor/Configuration Error"});
    std::string file = AlertWithTitle("Monitor/Configuration Error");
    EXPECT_EQ(Key(file, "Message"), c.message);
    EXPECT_EQ(Key(file, "AppName"), kCheckPrinterPaused);
    EXPECT_EQ(Key(file, "AdditionalInfo1"), kCheckPrinterPaused);
    // The spooler is left as it was: still paused, still on LPT1:.
    EXPECT_EQ(Info("P1").status, kPrinterStatusPaused);
    EXPECT_EQ(Info("P1").portName, "LPT1:");
}

// The middle part shared by every expected text below; it is undefined after the instantiation so
// the name goes no further.
#define ORIGINAL " in response to the failure of check Check Printer Paused. "
// Response 10 fails both when SetPrinter fails with a port given and when no port is given.
// Responses 11 and 14 fail with no fault because the paused-printer check names no job, so their
// text says that no details are available.
INSTANTIATE_TEST_SUITE_P(
    Responses, FailedResponses,
    ::testing::Values(
        FailedResponseCase{
            5, "PausePrinter", nullptr,
            "The Kolvane/Pyxon Monitor was unable to automatically pause the printer P1" ORIGINAL
            "The original error was The printer is currently paused ..."},
        FailedResponseCase{
            6, "ResumePrinter", nullptr,
            "The Kolvane/Pyxon Monitor was unable to automatically resume the printer P1" ORIGINAL
            "The original error was The printer is currently paused ..."},
        FailedResponseCase{
            7, "SetPrinter", nullptr,
            "The Kolvane/Pyxon Monitor was unable to automatically take the printer P1 off-line" ORIGINAL
            "The original error was The printer is currently paused ..."},
        FailedResponseCase{
            8, "SetPrinter", nullptr,
            "The Kolvane/Pyxon Monitor was unable to automatically bring the printer P1 on-line" ORIGINAL
            "The original error was The printer is currently paused ..."},
        FailedResponseCase{
            9, "PurgePrinter", nullptr,
            "The Kolvane/Pyxon Monitor was unable to automatically purge queued jobs from the printer "
            "P1" ORIGINAL "The original error was The printer is currently paused ..."},
        FailedResponseCase{
            10, "SetPrinter", "LPT2:",
            "The Kolvane/Pyxon Monitor was unable to automatically requeue jobs for the printer P1" ORIGINAL
            "The original error was The printer is currently paused ..."},
        FailedResponseCase{
            10, nullptr, nullptr,
            "The Kolvane/Pyxon Monitor was unable to automatically requeue jobs for the printer P1" ORIGINAL
            "The original error was The printer is currently paused ..."},
        FailedResponseCase{
            11, nullptr, nullptr,
            "The Kolvane/Pyxon Monitor was unable to automatically pause the print job on printer "
            "P1" ORIGINAL "No details are available for the job. The original error was The printer "
            "is currently paused ..."},
        FailedResponseCase{
            14, nullptr, nullptr,
            "The Kolvane/Pyxon Monitor was unable to automatically delete the print job on printer "
            "P1" ORIGINAL "No details are available for the job. The original error was The printer "
            "is currently paused ..."}));
#undef ORIGINAL

TEST_F(PrinterMonitorTest, RedirectWithoutPortIsLogged) {
    AddPrinter("P1", kPrinterStatusPaused);
    // Response 10 with no Command value; besides the configuration error, the log gets a line
    // naming the printer.
    LoadOne("P1", kCheckPrinterPaused, {{"ActionToTake", 10}});
    Pass();
    // On failure the whole log is printed for comparison.
    EXPECT_TRUE(Logged("Cannot redirect the print queue for printer P1because no port was specified"))
        << Log();
}

TEST_F(PrinterMonitorTest, RedirectWaitsPrintActionWaitTimeThenTestsAgain) {
    // UptimeMillis is read around each pass while this clock is in scope.
    ScopedFakeClock clock;
    // PrintActionWaitTime is in seconds: 30 makes the pass wait at least 30000 ms after the
    // redirect before testing again.
    SetDword("PrintActionWaitTime", 30);
    AddPrinter("P1", kPrinterStatusOffline);
    LoadOne("P1", kCheckPrinterOffline, {{"ActionToTake", 10}}, "COM2:");
    uint64_t before = UptimeMillis();
    Pass();
    EXPECT_GE(UptimeMillis() - before, 30000u);
    // The redirect took effect, but the queue is still off-line, hence the failed-response text.
    EXPECT_EQ(Info("P1").portName, "COM2:");
    EXPECT_EQ(
        AlertText("Printer Error"),
        "Automatic response failed. A monitored condition has been detected on printer P1. The print queue "
        "is "
        "currently off-line. The Kolvane/Pyxon Monitor has automatically redirected the queue to COM2: in "
        "response to the error but the problem persists. Further investigation is now required ...");
    // Read once per run: a change now is not seen until the printers are loaded again.
    SetDword("PrintActionWaitTime", 0);
    // Clears the hold so the second pass reaches the response again.
    Check().runtime.LastAlertTick = 0;
    before = UptimeMillis();
    Pass();
    // The pass still waits 30 s, because the loaded printers keep the value read at load time.
    EXPECT_GE(UptimeMillis() - before, 30000u);
    // Reloading picks up the new value of 0.
    ASSERT_EQ(LoadMonitoredPrinters(&printers), 1);
    before = UptimeMillis();
    Pass();
    EXPECT_LT(UptimeMillis() - before, 30000u);
}

// ---- document checks and their responses ------------------------------------------------------------

TEST_F(PrinterMonitorTest, OversizedDocumentIsDeletedAndItsOwnerTold) {
    AddPrinter("P1");
    // The arguments are document, job status, size in bytes, page count and owner; 2048 bytes is 2
    // Kb.
    AddJob("P1", "small.doc", 0, 2048, 1, "amy");
    // 1048575 bytes divided by 1024 with the fraction dropped is 1023 Kb, over the 1000 Kb limit.
    AddJob("P1", "big.doc", 0, 1048575, 1, "jsmith");
    LoadOne("P1", kCheckDocumentSize, {{"Threshold", 1000}, {"ActionToTake", 14}, {"NotifyOwner", 1}});
    Pass();
    // Only the oversized document was deleted.
    std::vector<JobInfo2> jobs = Jobs("P1");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].document, "small.doc");
    std::vector<SpooledMessage> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    // NotifyOwner sends one message, to the deleted document's owner only.
    EXPECT_EQ(messages[0].recipient, "jsmith");
    EXPECT_EQ(
        messages[0].text,
        "Your document big.doc, which was queued to be printed has been deleted in response to an error "
        "detected on printer P1 (The documents size of 1023 Kb exceeds the permitted limit of 1000 Kb). "
        "Please contact your System Administrator for further information ...");
    ASSERT_EQ(AlertTitles(), std::vector<std::string>{"Printer Error"});
    std::string file = AlertWithTitle("Printer Error");
    EXPECT_EQ(
        Key(file, "Message"),
        "Automatic response was successful. One or more documents being printed on P1 were larger than the "
        "permitted limit. The Kolvane/Pyxon Monitor has automatically deleted the print job(s) in response "
        "to the error ...");
    EXPECT_EQ(Key(file, "Auto-Response"), "1");
    // The value is recomputed after the response from the documents still queued.
    EXPECT_EQ(Check().value, 2);  // the largest document left
    EXPECT_STREQ(Check().status, "");
}

struct DocumentCase {
    // ActionToTake value for the document-size check.
    DWORD action;
    // Status of the 10 Kb document before the pass.
    uint32_t jobStatus;
    int includePaused;
    // Expected status of the document after the pass.
    uint32_t statusAfter;
    // Titles of the alerts expected.
    std::vector<std::string> titles;
};
void PrintTo(const DocumentCase& c, std::ostream* os) {
    *os << "response " << c.action;
}

class DocumentResponses : public PrinterMonitorTest, public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(DocumentResponses, ActOnTheOversizedDocument) {
    const DocumentCase& c = GetParam();
    AddPrinter("P1");
    // 10 * 1024 bytes is 10 Kb, twice the 5 Kb threshold.
    AddJob("P1", "big.doc", c.jobStatus, 10 * 1024, 1, "jsmith");
    LoadOne("P1", kCheckDocumentSize,
            {{"Threshold", 5}, {"ActionToTake", c.action}, {"IncludePaused", DWORD(c.includePaused)}});
    Pass();
    // None of these responses removes the document.
    ASSERT_EQ(Jobs("P1").size(), 1u);
    EXPECT_EQ(Jobs("P1")[0].status, c.statusAfter);
    EXPECT_EQ(AlertTitles(), c.titles);
    EXPECT_TRUE(Messages().empty());  // NotifyOwner 0
}

// The responses that leave the document counted end with the document-size alert, not Printer
// Error. Response 13 adds the restart bit to the job's existing error bit, and response 1 leaves
// the job as it was.
INSTANTIATE_TEST_SUITE_P(
    Responses, DocumentResponses,
    ::testing::Values(
        // Paused, it no longer counts: fixed.
        DocumentCase{11, kJobStatusPrinting, 0, kJobStatusPrinting | kJobStatusPaused, {"Printer Error"}},
        // Resumed (paused documents counted) or restarted, it is still too large.
        DocumentCase{12, kJobStatusPaused, 1, 0, {"Print Document Size Error"}},
        DocumentCase{
            13, kJobStatusError, 0, kJobStatusRestart | kJobStatusError, {"Print Document Size Error"}},
        DocumentCase{1, 0, 0, 0, {"Print Document Size Error"}}));

TEST_F(PrinterMonitorTest, StillOversizedDocumentAlertsWithTheNotice) {
    AddPrinter("P1");
    AddJob("P1", "big.doc", 0, 10 * 1024);
    // Restarting (13) leaves a 10 Kb document over the 5 Kb limit.
    LoadOne("P1", kCheckDocumentSize, {{"Threshold", 5}, {"ActionToTake", 13}});
    Pass();
    std::string file = AlertWithTitle("Print Document Size Error");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(
        Key(file, "Message"),
        "Automatic response failed. The document big.doc being printed on P1 is larger than the permitted "
        "limit. The size of this document is 10 Kb - the limit is 5 Kb. The Kolvane/Pyxon Monitor has "
        "automatically restarted the print job(s) in response to the error but the problem persists. Further "
        "investigation is now required ...");
    EXPECT_EQ(Key(file, "AppName"), "P1");
    // AdditionalInfo2 carries the document name and AdditionalInfo3 its size in Kb.
    EXPECT_EQ(Key(file, "AdditionalInfo2"), "big.doc");
    EXPECT_EQ(Key(file, "AdditionalInfo3"), "10");
}

TEST_F(PrinterMonitorTest, FailedDocumentResponseAndPageCount) {
    AddPrinter("P1");
    // The document reports 0 pages but is counted as 1, which exceeds Threshold 0.
    AddJob("P1", "zero.doc", 0, 100, 0);
    // The delete response fails, so the configuration error comes first, followed by the plain
    // document alert without an Automatic response prefix.
    ASSERT_TRUE(SetSpoolerFault("DeleteJob", kErrorAccessDenied));
    LoadOne("P1", kCheckPageCount, {{"Threshold", 0}, {"ActionToTake", 14}, {"NotifyOwner", 1}});
    Pass();
    EXPECT_EQ(
        AlertTexts(),
        (std::vector<std::string>{
            "The Kolvane/Pyxon Monitor was unable to automatically delete the print job zero.doc on printer "
            "P1 "
            "in response to the failure of check Check No of Pages in Print Document. The original error was "
            "The documents total pages count of 1 exceeds the permitted limit of 0 ...",
            "The document zero.doc being printed on P1 contains more pages than the permitted limit. The no. "
            "pages in this document is 1 pages - the limit is 0 pages",
        }));
    EXPECT_EQ(Jobs("P1").size(), 1u);
    // NotifyOwner is 1, but no document was deleted, so no message is sent.
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Check().value, 1);

    // A queue that cannot be read in the second pass.
    ASSERT_TRUE(SetSpoolerFault("EnumJobsSize", kErrorNotReady, "P1"));
    // Clears the hold so the second pass can alert.
    Check().runtime.LastAlertTick = 0;
    Pass();
    EXPECT_EQ(AlertTexts().back(),
              "An error has been detected on printer P1, whilst checking print queue information. The "
              "printer cannot "
              "be accessed at the present time - printer queue information is currently unavailable.");
}

// ---- the status section ---------------------------------------------------------------------------------

TEST_F(PrinterMonitorTest, StatusSectionRows) {
    // When not monitored, the section still offers the link to the local queue page.
    EXPECT_NE(Section(false).find("<i>Not being monitored ...</i>"), std::string::npos);
    EXPECT_NE(
        Section(false).find("View Local Printer Queue Status :</td><td><a href=\"UlvarPrintQ.kvp\">Click "
                            "Here</a> for more information"),
        std::string::npos);
    // Monitored but with nothing published.
    EXPECT_NE(Section().find("<i>No monitored Printers are currently enabled ...</i>"), std::string::npos);

    // The name holds <, & and >, to show they are escaped as &lt;, &amp; and &gt; in the row
    // header.
    AddPrinter("Lab<&>", kPrinterStatusPaused);
    // 3 Kb and 4 pages, both under the threshold of 100 given to every check below, so only the
    // paused check fails.
    AddJob("Lab<&>", "a.doc", 0, 3 * 1024, 4);
    WritePrinter(1, "Lab<&>");
    for (const char* check : kPrinterCheckNames) WriteCheck(1, check, {{"Threshold", 100}});
    ASSERT_EQ(LoadMonitoredPrinters(&printers), 1);
    // The pass below runs on this published copy, not on printers, because the section reads the
    // published list.
    auto published = std::make_shared<PrinterList>(printers);
    PublishMonitoredPrinters(published);
    EXPECT_NE(Section().find("<tr><td colspan=\"2\"><b>Lab&lt;&amp;&gt;</b></td></tr>"), std::string::npos);
    // Before any pass, the rows show placeholders.
    EXPECT_NE(Section().find("<td>--- Current Printer Status</td><td>[Running or N/A]</td>"),
              std::string::npos);
    EXPECT_NE(Section().find("<td>--- Is Printer Paused ?</td><td>No</td>"), std::string::npos);

    RunPrinterPass(*published, 100000);
    std::string page = Section();
    EXPECT_NE(page.find("Last Checked: Mon 12/01/2026 10:00"), std::string::npos);
    EXPECT_NE(page.find("<td>--- Current Printer Status</td><td>OK - no issues are currently being reported "
                        "(Queue On-line)</td>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<td>--- Current Queue Length</td><td>1</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>--- Size of largest Job in Queue</td><td>3 Kb</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>--- Length of longest Job in Queue</td><td>4 page(s)</td>"), std::string::npos)
        << page;
    // A failing check's status is shown in red.
    EXPECT_NE(
        page.find("<td>--- Is Printer Paused ?</td><td><font color=\"#D3302C\">The printer is currently "
                  "paused</font></td>"),
        std::string::npos)
        << page;
    EXPECT_NE(page.find("<td>--- Is Printer Off-line ?</td><td>No</td>"), std::string::npos) << page;

    // While another page writer walks the printers, this one says so and does not wait.
    Event held(Event::kManualReset), release(Event::kManualReset);
    // This thread holds g_PrinterStatusLock until release is signalled.
    std::thread writer([&] {
        g_PrinterStatusLock.Enter();
        held.Set();
        release.Wait(kInfinite);
        g_PrinterStatusLock.Leave();
    });
    // Waits until the lock is held, so Section runs while the other writer holds it.
    held.Wait(kInfinite);
    page = Section();
    // Released only after Section returns. If Section waited for the lock, this line would never
    // be reached and the test would hang.
    release.Set();
    writer.join();
    EXPECT_NE(page.find("<i>Printer monitoring in progress ...</i>"), std::string::npos);
    // No printer rows are written while the lock is held elsewhere.
    EXPECT_EQ(page.find("Lab&lt;"), std::string::npos);
    EXPECT_NE(Section().find("Lab&lt;"), std::string::npos);
}

// ---- the thread ---------------------------------------------------------------------------------------

std::atomic<int> g_Waits{0};
// Page rendered from inside the trace callback while the monitor thread is running.
std::string g_PageDuringRun;

// Stands in for the trace callback. It rebuilds the trace line from the variadic arguments as the
// type string gives them: s for a string, l for a long, i for an int.
int StopAfterTwoWaits(int, const char* types, ...) {
    std::string line;
    va_list args;
    va_start(args, types);
    for (const char* t = types; *t; ++t) {
        if (*t == 's')
            line += va_arg(args, const char*);
        else if (*t == 'l')
            line += std::to_string(va_arg(args, long));
        else if (*t == 'i')
            line += std::to_string(va_arg(args, int));
    }
    va_end(args);
    // rfind at position 0 is a prefix test. The second wait line comes after two passes, so that
    // is where the page is captured and the stop is requested.
    if (line.rfind("Waiting for next check time", 0) == 0 && ++g_Waits == 2) {
        std::ostringstream page;
        ReportRequest request;
        request.output = &page;
        // Given a request, SpecificMonitor writes its report into request.output.
        SpecificMonitor(&request);
        g_PageDuringRun = page.str();
        // Setting the stop event makes the running SpecificMonitor(nullptr) call return.
        g_StopEvent.Set();
    }
    return 0;
}

TEST_F(PrinterMonitorTest, ThreadRunsPrinterPassesOnItsInterval) {
    ScopedFakeClock clock;
    // UlvarInterval 0 and PrinterInterval 5 make the thread run printer passes every five seconds.
    SetDword("UlvarInterval", 0);
    SetDword("PrinterInterval", 5);
    AddPrinter("P1", kPrinterStatusPaused);
    LoadOne("P1", kCheckPrinterPaused);
    // Every trace line now goes through the callback above.
    g_Components.traceActivity = StopAfterTwoWaits;
    // Signalled before the call, so the event is already set when the monitor checks it.
    g_ComponentReleaseEvent.Set();
    // Runs the monitor on this thread until the callback sets the stop event; it returns 0.
    EXPECT_EQ(SpecificMonitor(nullptr), 0u);
    // Cleared once the run has returned.
    g_StopEvent.Reset();
    // Two passes five seconds apart; the second is held back by nothing (NonNotificationPeriod 0).
    std::vector<std::string> titles = AlertTitles();
    // One Printer Error alert per pass.
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Printer Error"), 2);
    EXPECT_NE(
        g_PageDuringRun.find("<td>--- Is Printer Paused ?</td><td><font color=\"#D3302C\">The printer is "
                             "currently paused</font></td>"),
        std::string::npos)
        << g_PageDuringRun;
    // By the time of the capture a pass had run, so the page no longer shows N/A after Last
    // Checked.
    EXPECT_EQ(g_PageDuringRun.find("Local Printer Status ...</td><td align=\"right\">Last Checked: N/A"),
              std::string::npos);
    EXPECT_EQ(IsPrinterMonitored("P1"), 0);  // withdrawn when the thread ended
}

}  // namespace

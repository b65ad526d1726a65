// Printer and print-job operations and status texts against the host's spooler.
#include "service/monitors/printer_ops.h"

#include <gtest/gtest.h>

#include "platform/hostroot.h"
#include "tests/service/monitors/printer_test_support.h"

namespace {

using namespace platform;

class PrinterOpsTest : public printertest::PrinterHostTest {
  protected:
    struct Described {
        int result = 0;
        std::string text, font, background;
    };
    // Describe looks up the printer's info through the base fixture's Info and calls
    // GetPrinterStatusText. The buffers start zeroed, so any output the call leaves unwritten
    // reads back as an empty string; the empty background expected after an unpaused description
    // depends on this.
    static Described Describe(int longForm, int paused, const std::string& printer) {
        Described d;
        char text[kPrinterStatusTextSize] = {}, font[kColourAttributeSize] = {},
             bg[kColourAttributeSize] = {};
        d.result = GetPrinterStatusText(longForm, paused, Info(printer), text, font, bg);
        d.text = text;
        d.font = font;
        d.background = bg;
        return d;
    }
};

// One printer status word together with the long-form and short-form texts expected for it.
struct PrinterBitCase {
    uint32_t status;
    const char* longText;
    const char* shortText;
};
// Lets gtest name a failing parameter by its status word in hex instead of dumping the struct's
// raw bytes.
void PrintTo(const PrinterBitCase& c, std::ostream* os) {
    *os << "status 0x" << std::hex << c.status;
}

class PrinterStatusTexts : public PrinterOpsTest, public ::testing::WithParamInterface<PrinterBitCase> {};

// Each status case is checked in both forms, with the paused flag set. The result (1), the
// background and the font must not change between the two forms.
TEST_P(PrinterStatusTexts, ErrorBitGivesItsTextInRed) {
    const PrinterBitCase& c = GetParam();
    AddPrinter("P1", c.status);
    for (int longForm : {1, 0}) {
        Described d = Describe(longForm, 1, "P1");
        EXPECT_EQ(d.result, 1);
        EXPECT_EQ(d.text, longForm ? c.longText : c.shortText);  // no queue suffix after a printer error
        EXPECT_EQ(d.background, "bgcolor=#D3302C");
        EXPECT_EQ(d.font, "color=#FFFFFF");
    }
}

// The last case sets kPrinterStatusPaused and the paused flag is also set, yet the toner text is
// expected. So an error bit is reported before the pause text.
INSTANTIATE_TEST_SUITE_P(
    Bits, PrinterStatusTexts,
    ::testing::Values(
        PrinterBitCase{kPrinterStatusError, "An error has been detected on the printer!",
                       "Printer Error detected."},
        PrinterBitCase{kPrinterStatusPaperJam, "A paper jam has occurred. Printing has stopped",
                       "Paper jam!"},
        PrinterBitCase{kPrinterStatusPaperOut, "The printer is currently out of paper", "Out of paper!"},
        PrinterBitCase{kPrinterStatusPaperProblem, "A paper feed problem has occurred. Printing has stopped",
                       "Paper feed problem!"},
        PrinterBitCase{kPrinterStatusOutputBinFull, "The printer's output tray is full. Printing has stopped",
                       "Output tray full!"},
        PrinterBitCase{kPrinterStatusNotAvailable, "The printer is currently unavailable",
                       "Printer is unavailable"},
        PrinterBitCase{kPrinterStatusNoToner, "The printer is out of toner. Printing has stopped",
                       "Out of toner!"},
        PrinterBitCase{kPrinterStatusOutOfMemory, "The printer is out of memory. Printing has stopped",
                       "Out of memory!"},
        PrinterBitCase{kPrinterStatusDoorOpen, "One or more doors/covers are open. Printing has stopped",
                       "Door open!"},
        // Two bits at once: the earlier in the order wins; bits that are no error are passed over.
        PrinterBitCase{kPrinterStatusPaperOut | kPrinterStatusDoorOpen,
                       "The printer is currently out of paper", "Out of paper!"},
        PrinterBitCase{kPrinterStatusPaused | kPrinterStatusTonerLow | kPrinterStatusNoToner,
                       "The printer is out of toner. Printing has stopped", "Out of toner!"}));

// The steps build on one another. P1 keeps the jobs added to it, and the windows_version setting
// stays in force for the later Describe calls. Reordering the steps therefore changes the expected
// texts.
TEST_F(PrinterOpsTest, PausedOkJobErrorsAndQueueSuffix) {
    AddPrinter("P1", kPrinterStatusPaused);
    Described d = Describe(1, 1, "P1");
    // A pause alone is not an error: the result is 0 and a yellow background is returned in place
    // of the error colours.
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.text, "The printer is currently paused (Queue On-line)");
    EXPECT_EQ(d.background, "bgcolor=#FFFF00");
    EXPECT_EQ(d.font, "bgcolor=#000000");
    EXPECT_EQ(Describe(0, 1, "P1").text, "Printer Paused (Queue On-line)");
    // Without the paused flag a paused printer is not described as paused.
    d = Describe(1, 0, "P1");
    EXPECT_EQ(d.text, "OK - no issues are currently being reported (Queue On-line)");
    EXPECT_EQ(d.background, "");
    EXPECT_EQ(Describe(0, 0, "P1").text, "Printer OK (Queue On-line)");

    // A job error wins over the pause and is reported as the printer's.
    AddJob("P1", "fine.doc", kJobStatusPrinting);
    // This job sets both paper-out and off-line. The expected text is the job table's paper-out
    // text, because PaperOut comes before Offline in the job order. The printing job before it
    // adds no error.
    AddJob("P1", "stuck.doc", kJobStatusPaperOut | kJobStatusOffline);
    d = Describe(1, 1, "P1");
    EXPECT_EQ(d.result, 1);
    // Unlike a printer-bit error, a job error still gets the queue suffix appended.
    EXPECT_EQ(d.text, "The printer is Out of Paper (Queue On-line)");
    EXPECT_EQ(d.background, "bgcolor=#D3302C");
    EXPECT_EQ(d.font, "color=#FFFFFF");

    // Off-line queue suffix; none on Windows NT 4.0.
    AddPrinter("P2");
    // A successful queue change makes ChangePrinter return 1. Off-line is then reflected in the
    // short text's suffix.
    ASSERT_EQ(ChangePrinter(nullptr, "P2", kPrinterOperationNone, kQueueOperationOffline), 1);
    EXPECT_EQ(Describe(0, 1, "P2").text, "Printer OK (Queue Off-line)");
    // The version setting removes the suffix for every printer. P1's text just after this shows
    // the setting is not limited to P2.
    ASSERT_TRUE(SetHostSetting("windows_version", "4.0"));
    EXPECT_EQ(Describe(0, 1, "P2").text, "Printer OK");
    EXPECT_EQ(Describe(1, 1, "P1").text, "The printer is Out of Paper");
}

// The error field is the flag expected through the out pointer. errorsOnlyText is the text
// expected when errorsOnly is nonzero.
struct JobBitCase {
    uint32_t status;
    const char* text;
    int error;
    const char* background;
    const char* errorsOnlyText;
};
void PrintTo(const JobBitCase& c, std::ostream* os) {
    *os << "status 0x" << std::hex << c.status;
}

// No fixture is needed, because GetJobStatusText works only from the status word it is passed.
class JobStatusTexts : public ::testing::TestWithParam<JobBitCase> {};

TEST_P(JobStatusTexts, FirstBitInTheOrder) {
    const JobBitCase& c = GetParam();
    for (int errorsOnly : {0, 1}) {
        // The outputs are preset to "x" and 7. Empty strings and a zero error then prove the
        // function wrote every output, rather than leaving it untouched.
        char text[kPrinterStatusTextSize] = "x", font[kColourAttributeSize] = "x",
             bg[kColourAttributeSize] = "x";
        int error = 7;
        GetJobStatusText(c.status, text, font, bg, &error, errorsOnly);
        EXPECT_EQ(error, c.error);
        EXPECT_STREQ(text, errorsOnly ? c.errorsOnlyText : c.text);
        // In errors-only mode a non-error job gets no background at all. Even the Paused case's
        // yellow is dropped, while error cases keep red in both modes.
        EXPECT_STREQ(bg, errorsOnly && !c.error ? "" : c.background);
        // The font is set only for errors, whatever the mode.
        EXPECT_STREQ(font, c.error ? "color=#FFFFFF" : "");
    }
}

// Most cases pair the expected bit with a bit that comes later in the order, to pin precedence;
// for example, Paused|Printing must read "Paused". Every non-error case collapses to "OK" in
// errors-only mode.
INSTANTIATE_TEST_SUITE_P(
    Bits, JobStatusTexts,
    ::testing::Values(JobBitCase{kJobStatusBlockedDevq | kJobStatusError, "Driver cannot complete job", 1,
                                 "bgcolor=#D3302C", "Driver cannot complete job"},
                      JobBitCase{kJobStatusError | kJobStatusPaperOut, "Printer Error detected.", 1,
                                 "bgcolor=#D3302C", "Printer Error detected."},
                      JobBitCase{kJobStatusPaperOut, "The printer is Out of Paper", 1, "bgcolor=#D3302C",
                                 "The printer is Out of Paper"},
                      JobBitCase{kJobStatusUserIntervention | kJobStatusOffline, "User Intervention Req'd", 1,
                                 "bgcolor=#D3302C", "User Intervention Req'd"},
                      JobBitCase{kJobStatusOffline, "The printer is Off-line", 1, "bgcolor=#D3302C",
                                 "The printer is Off-line"},
                      JobBitCase{kJobStatusDeleted | kJobStatusDeleting, "Deleted", 0, "", "OK"},
                      JobBitCase{kJobStatusDeleting | kJobStatusPaused, "Being deleted", 0, "", "OK"},
                      JobBitCase{kJobStatusPaused | kJobStatusPrinting, "Paused", 0, "bgcolor=#FFFF00", "OK"},
                      JobBitCase{kJobStatusPrinted | kJobStatusPrinting, "Printed", 0, "", "OK"},
                      JobBitCase{kJobStatusPrinting | kJobStatusSpooling, "Printing", 0, "", "OK"},
                      JobBitCase{kJobStatusRestart | kJobStatusSpooling, "Restarting", 0, "", "OK"},
                      JobBitCase{kJobStatusSpooling, "Spooling", 0, "", "OK"},
                      JobBitCase{0, "OK", 0, "", "OK"}));

// With no printer or queue operation there is nothing to do, and 0 is returned. The failure table
// logs pause, resume and purge for codes 1, 2 and 3, so code 4 lies beyond those and also returns
// 0.
TEST_F(PrinterOpsTest, ChangePrinterActsOnTheSpooler) {
    AddPrinter("P1");
    AddJob("P1", "a.doc");
    AddJob("P1", "b.doc");
    EXPECT_EQ(ChangePrinter(nullptr, "P1", kPrinterOperationNone, kQueueOperationNone), 0);
    EXPECT_EQ(ChangePrinter(nullptr, "P1", 4, kQueueOperationNone), 0);

    // Pause sets the status to exactly kPrinterStatusPaused, and resume brings it back to 0.
    ASSERT_NE(ChangePrinter(nullptr, "P1", kPrinterOperationPause, kQueueOperationNone), 0);
    EXPECT_EQ(Info("P1").status, kPrinterStatusPaused);
    ASSERT_NE(ChangePrinter(nullptr, "P1", kPrinterOperationResume, kQueueOperationNone), 0);
    EXPECT_EQ(Info("P1").status, 0u);
    // A given handle is used and left open.
    PrinterHandle h = nullptr;
    ASSERT_TRUE(OpenPrinter("P1", &h, kPrinterAllAccess));
    ASSERT_NE(ChangePrinter(h, "P1", kPrinterOperationNone, kQueueOperationOffline), 0);
    EXPECT_EQ(Info("P1").attributes & kPrinterAttributeWorkOffline, kPrinterAttributeWorkOffline);
    ASSERT_NE(ChangePrinter(h, "P1", kPrinterOperationNone, kQueueOperationOnline), 0);
    EXPECT_EQ(Info("P1").attributes & kPrinterAttributeWorkOffline, 0u);
    // Purge removes every job queued on the printer.
    ASSERT_NE(ChangePrinter(h, "P1", kPrinterOperationPurge, kQueueOperationNone), 0);
    EXPECT_TRUE(Jobs("P1").empty());
    uint32_t needed = 0;
    EXPECT_FALSE(GetPrinter(h, nullptr, &needed));
    EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);  // still open
    ClosePrinter(h);
}

// fault names the spooler call made to fail. The two operation codes pick the path through
// ChangePrinter, and logged is the line expected in the log.
struct FailureCase {
    const char* fault;
    int printerOperation;
    int queueOperation;
    const char* logged;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.fault << " " << c.printerOperation << "/" << c.queueOperation;
}

class ChangePrinterFailures : public PrinterOpsTest, public ::testing::WithParamInterface<FailureCase> {};

// Whichever call fails, ChangePrinter returns 0, keeps the spooler's code as the last error and
// logs it with the printer name. The second Logged check looks for one fixed string that every
// failure also logs.
TEST_P(ChangePrinterFailures, LoggedWithTheSpoolerCode) {
    const FailureCase& c = GetParam();
    AddPrinter("P1");
    ASSERT_TRUE(SetSpoolerFault(c.fault, 1906, "P1"));
    EXPECT_EQ(ChangePrinter(nullptr, "P1", c.printerOperation, c.queueOperation), 0);
    EXPECT_EQ(GetLastError(), 1906u);
    EXPECT_TRUE(Logged(c.logged)) << Log();
    EXPECT_TRUE(Logged("kvPXUlvarHTML")) << Log();
}

// Queue code 1 takes the printer off line and code 2 brings it on line. The GetPrinterSize fault
// shows that a queue change reads the printer's information before calling SetPrinter.
INSTANTIATE_TEST_SUITE_P(
    Faults, ChangePrinterFailures,
    ::testing::Values(FailureCase{"OpenPrinter", 1, 0, "Unable to open the printer P1. Error 1906"},
                      FailureCase{"PausePrinter", 1, 0, "Cannot pause the printer P1. Error 1906"},
                      FailureCase{"ResumePrinter", 2, 0, "Cannot resume the printer P1. Error 1906"},
                      FailureCase{"PurgePrinter", 3, 0,
                                  "Cannot purge all prints from printer P1. Error 1906"},
                      FailureCase{"GetPrinterSize", 0, 1,
                                  "Unable to retrieve printer information for printer P1. Error 1906"},
                      FailureCase{"SetPrinter", 0, 1, "Unable to take the printer P1 offline. Error 1906"},
                      FailureCase{"SetPrinter", 0, 2, "Unable to bring the printer P1 online. Error 1906"}));

// Job code 3 on the printed job a returns 0 and removes nothing, since both jobs remain.
TEST_F(PrinterOpsTest, ChangePrintJobActsOnOneJob) {
    AddPrinter("P1");
    uint32_t a = AddJob("P1", "a.doc", kJobStatusPrinted);
    uint32_t b = AddJob("P1", "b.doc");
    EXPECT_EQ(ChangePrintJob(nullptr, "P1", "a.doc", a, 3), 0);
    EXPECT_EQ(Jobs("P1").size(), 2u);
    ASSERT_NE(ChangePrintJob(nullptr, "P1", "b.doc", b, kJobOperationPause), 0);
    // Jobs lists jobs in the order they were added, so index 0 is a and index 1 is b.
    EXPECT_EQ(Jobs("P1")[1].status, kJobStatusPaused);
    ASSERT_NE(ChangePrintJob(nullptr, "P1", "b.doc", b, kJobOperationResume), 0);
    EXPECT_EQ(Jobs("P1")[1].status, 0u);
    ASSERT_NE(ChangePrintJob(nullptr, "P1", "a.doc", a, kJobOperationRestart), 0);
    EXPECT_EQ(Jobs("P1")[0].status, kJobStatusRestart);
    ASSERT_NE(ChangePrintJob(nullptr, "P1", "a.doc", a, kJobOperationDelete), 0);
    // After the delete only b is left. Job id a no longer exists for the later failure check.
    ASSERT_EQ(Jobs("P1").size(), 1u);

    // The injected kErrorAccessDenied shows up as "Error 5" in the restart failure message.
    ASSERT_TRUE(SetSpoolerFault("RestartJob", kErrorAccessDenied));
    EXPECT_EQ(ChangePrintJob(nullptr, "P1", "b.doc", b, kJobOperationRestart), 0);
    EXPECT_TRUE(Logged("Cannot restart the print job b.doc on printer P1. Error 5")) << Log();
    // Deleting the removed job id fails with the spooler's own code. The message carries the name
    // the caller passed, which here matches no job.
    EXPECT_EQ(ChangePrintJob(nullptr, "P1", "gone.doc", a, kJobOperationDelete), 0);
    EXPECT_TRUE(Logged("Cannot delete the print job gone.doc on printer P1. Error 87")) << Log();
}

// RedirectPrinter returns 1 after the port is set. An unknown port fails with a logged code and
// leaves the previous port in place. An unknown printer fails already when the printer is opened.
TEST_F(PrinterOpsTest, RedirectPrinterMovesThePort) {
    AddPrinter("P1");
    ASSERT_EQ(RedirectPrinter("P1", "LPT2:"), 1);
    EXPECT_EQ(Info("P1").portName, "LPT2:");
    EXPECT_EQ(RedirectPrinter("P1", "LPT9:"), 0);
    EXPECT_TRUE(Logged("Unable to set new printer information for printer P1. Error 1796")) << Log();
    EXPECT_EQ(Info("P1").portName, "LPT2:");
    EXPECT_EQ(RedirectPrinter("Nobody", "LPT1:"), 0);
    EXPECT_TRUE(Logged("Unable to open the printer Nobody. Error 1801")) << Log();
    // The injected GetPrinter fault makes redirection fail before any new information is set, and
    // the failure is logged as a retrieval error.
    ASSERT_TRUE(SetSpoolerFault("GetPrinter", 1906));
    EXPECT_EQ(RedirectPrinter("P1", "LPT1:"), 0);
    EXPECT_TRUE(Logged("Unable to retrieve printer information for printer P1. Error 1906")) << Log();
}

}  // namespace

// The spooler over a real CUPS server (host setting spooler = cups): what CUPS reports, in the
// platform's terms, and the controls, checked with CUPS's own tools.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/registry.h"
#include "platform/spooler.h"
#include "tests/support/cups_server.h"
#include "tests/support/testing.h"

namespace {

using namespace platform;

// The spooler's diagnostics of the test, collected.
class Diagnostics {
  public:
    // Installs a logger for the lifetime of the object. The lock is needed because spooler calls
    // on other threads, as in the one-waiting-thread test, log at the same time.
    Diagnostics() {
        SetSpoolerLogger([this](const std::string& text) {
            std::lock_guard<std::mutex> guard(lock_);
            lines_ += text + "\n";
        });
    }
    // Removes the logger so that no later log line reaches a callback whose captured this is gone.
    ~Diagnostics() { SetSpoolerLogger(nullptr); }
    // Returns a copy taken under the lock, so callers never read lines_ while another thread
    // appends.
    std::string text() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }

  private:
    std::mutex lock_;
    std::string lines_;
};

// Each test gets its own CUPS server with two printers. GTEST_SKIP inside SetUp skips the test
// body when no server can be started.
class CupsSpoolerTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        std::string why;
        if (!cups.Start(&why)) GTEST_SKIP() << "no CUPS server for this test: " << why;
        ASSERT_TRUE(cups.AddPrinter("Laser1"));
        ASSERT_TRUE(cups.AddPrinter("Colour2"));
    }
    // Defaults to full access so that the control tests may change the printer. On failure it
    // returns nullptr and reports both the error and the spooler log.
    PrinterHandle Open(const std::string& name, uint32_t access = kPrinterAllAccess) {
        PrinterHandle h = nullptr;
        EXPECT_TRUE(OpenPrinter(name, &h, access)) << GetLastError() << "\n" << log.text();
        return h;
    }
    // Performs the platform's two-step read: a call without a buffer must fail with
    // kErrorInsufficientBuffer and report a nonzero size, and only the second call fills info.
    PrinterInfo2 Info(const std::string& name) {
        PrinterInfo2 info;
        PrinterHandle h = Open(name);
        uint32_t needed = 0;
        EXPECT_FALSE(GetPrinter(h, nullptr, &needed));
        EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
        EXPECT_GT(needed, 0u);
        EXPECT_TRUE(GetPrinter(h, &info, &needed)) << GetLastError();
        ClosePrinter(h);
        return info;
    }
    // Reads up to 100 jobs starting at position 0, which covers every queue these tests build.
    std::vector<JobInfo2> Jobs(const std::string& name) {
        std::vector<JobInfo2> jobs;
        PrinterHandle h = Open(name);
        uint32_t needed = 0;
        EXPECT_TRUE(EnumJobs(h, 0, 100, &jobs, &needed)) << GetLastError();
        ClosePrinter(h);
        return jobs;
    }
    // Queries the server with CUPS's own lpstat tool, which gives a check that does not depend on
    // the spooler code under test.
    std::string Lpstat(const std::string& options) {
        std::string out;
        cups.Run("lpstat " + options, &out);
        return out;
    }
    kvpxtest::CupsServer cups;
    Diagnostics log;
};

TEST_F(CupsSpoolerTest, PrintersAndJobsAreTheServers) {
    // The jobs are submitted held so that they stay in the queue instead of printing to /dev/null.
    ASSERT_GT(cups.SubmitHeldJob("Laser1", "big.doc", "jsmith", 2000000), 0);
    ASSERT_GT(cups.SubmitHeldJob("Laser1", "small.txt", "amy", 1000), 0);

    uint32_t needed = 0;
    // A sizing call without a buffer must fail and report the size needed.
    EXPECT_FALSE(EnumPrinters(kPrinterEnumLocal, nullptr, &needed));
    EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
    std::vector<PrinterInfo2> printers;
    ASSERT_TRUE(EnumPrinters(kPrinterEnumLocal, &printers, &needed)) << GetLastError();
    ASSERT_EQ(printers.size(), 2u);
    // Printers come back in name order, so Colour2 comes before Laser1.
    EXPECT_EQ(printers[0].printerName, "Colour2");
    EXPECT_EQ(printers[1].printerName, "Laser1");
    // The port name is the printer's device URI as the server holds it.
    EXPECT_EQ(printers[1].portName, "file:///dev/null");
    EXPECT_EQ(printers[1].status, 0u);
    EXPECT_EQ(printers[1].jobs, 2u);
    EXPECT_FALSE(printers[1].attributes & kPrinterAttributeWorkOffline);

    std::vector<JobInfo2> jobs = Jobs("Laser1");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].document, "big.doc");
    EXPECT_EQ(jobs[0].userName, "jsmith");
    EXPECT_EQ(jobs[0].notifyName, "jsmith");
    EXPECT_EQ(jobs[0].printerName, "Laser1");
    // 2000000 bytes is 1953.125 KiB. The server reports 1954 in job-k-octets and the spooler
    // multiplies by 1024, so sizes come back in whole kilobytes: 2000896 here.
    EXPECT_EQ(jobs[0].size, 1954u * 1024);        // job-k-octets, in bytes
    EXPECT_EQ(jobs[0].status, kJobStatusPaused);  // held
    // Positions count from 1 in queue order.
    EXPECT_EQ(jobs[0].position, 1u);
    EXPECT_GT(jobs[0].submittedUtcMillis, 0);
    EXPECT_EQ(jobs[1].document, "small.txt");
    EXPECT_EQ(jobs[1].position, 2u);

    // The utility lists printers from the registry: the server's printers are there.
    std::vector<std::string> keys;
    // The registry key lists the server's printers as subkeys, just as it lists the emulated
    // spooler's own printers.
    auto store = RegistryStore::Local();
    RegKey key = 0;
    ASSERT_EQ(store->OpenKey(kRegRootKey, kPrintersRegistryKey, key), kErrorSuccess);
    store->SubkeyNames(key, keys);
    EXPECT_EQ(keys.size(), 2u);
    ASSERT_TRUE(cups.Run("lpadmin -x Colour2") == 0);
    // After lpadmin removes Colour2 on the server, this EnumPrinters call comes before the keys
    // are read again, and afterwards only Laser1 is left under the key.
    ASSERT_TRUE(EnumPrinters(kPrinterEnumLocal, &printers, &needed));
    keys.clear();
    store->SubkeyNames(key, keys);
    EXPECT_EQ(keys, std::vector<std::string>{"Laser1"});
}

TEST_F(CupsSpoolerTest, NamesMatchWithoutRegardToCase) {
    // The lookup ignores case, but GetPrinter returns the name as the server spells it.
    PrinterHandle h = Open("lASER1");
    ASSERT_NE(h, nullptr);
    PrinterInfo2 info;
    uint32_t needed = 0;
    ASSERT_TRUE(GetPrinter(h, &info, &needed));
    EXPECT_EQ(info.printerName, "Laser1");
    ClosePrinter(h);

    PrinterHandle none = nullptr;
    EXPECT_FALSE(OpenPrinter("NoSuchPrinter", &none));
    EXPECT_EQ(GetLastError(), kErrorInvalidPrinterName);
    // A failed lookup is logged with the printer name and the server's IPP status.
    EXPECT_NE(log.text().find("NoSuchPrinter"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("IPP status 0x0406"), std::string::npos) << log.text();
}

TEST_F(CupsSpoolerTest, PrinterControlsChangeTheServer) {
    // The printer is paused with CUPS's own tool, so the paused bit must come from the server's
    // state rather than the spooler's memory.
    ASSERT_EQ(cups.Run("cupsdisable Laser1"), 0);
    EXPECT_TRUE(Info("Laser1").status & kPrinterStatusPaused);
    PrinterHandle h = Open("Laser1");
    ASSERT_TRUE(SetPrinter(h, nullptr, kPrinterControlResume)) << GetLastError() << log.text();
    // Resume enables the printer on the server, and lpstat must agree.
    EXPECT_NE(Lpstat("-p Laser1").find("enabled"), std::string::npos) << Lpstat("-p Laser1");
    EXPECT_FALSE(Info("Laser1").status & kPrinterStatusPaused);
    ASSERT_TRUE(SetPrinter(h, nullptr, kPrinterControlPause));
    EXPECT_NE(Lpstat("-p Laser1").find("disabled"), std::string::npos);
    ASSERT_TRUE(SetPrinter(h, nullptr, kPrinterControlResume));

    // Off-line: no longer accepting, and stopped; on-line: both undone.
    PrinterInfo2 info = Info("Laser1");
    // Setting WorkOffline through a full info with command 0 both stops the printer from accepting
    // jobs and disables it, as lpstat -a and -p show.
    info.attributes |= kPrinterAttributeWorkOffline;
    ASSERT_TRUE(SetPrinter(h, &info, 0)) << GetLastError() << log.text();
    EXPECT_NE(Lpstat("-a Laser1").find("not accepting"), std::string::npos) << Lpstat("-a Laser1");
    EXPECT_NE(Lpstat("-p Laser1").find("disabled"), std::string::npos);
    info = Info("Laser1");
    EXPECT_TRUE(info.attributes & kPrinterAttributeWorkOffline);
    // Clearing the bit undoes both: the printer accepts jobs again and is enabled.
    info.attributes &= ~kPrinterAttributeWorkOffline;
    ASSERT_TRUE(SetPrinter(h, &info, 0)) << GetLastError() << log.text();
    EXPECT_EQ(Lpstat("-a Laser1").find("not accepting"), std::string::npos) << Lpstat("-a Laser1");
    EXPECT_NE(Lpstat("-p Laser1").find("enabled"), std::string::npos);

    // Purge cancels every job.
    ASSERT_GT(cups.SubmitHeldJob("Laser1", "a.doc", "amy", 100), 0);
    ASSERT_GT(cups.SubmitHeldJob("Laser1", "b.doc", "amy", 100), 0);
    ASSERT_TRUE(SetPrinter(h, nullptr, kPrinterControlPurge)) << GetLastError() << log.text();
    // An empty lpstat -o means the server holds no jobs for the printer.
    EXPECT_EQ(Lpstat("-o Laser1"), "");
    EXPECT_TRUE(Jobs("Laser1").empty());

    // Use access alone cannot change the printer.
    PrinterHandle user = Open("Laser1", 0);
    EXPECT_FALSE(SetPrinter(user, nullptr, kPrinterControlPause));
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    ClosePrinter(user);
    ClosePrinter(h);
}

TEST_F(CupsSpoolerTest, RedirectionMovesThePrinterToAnotherDevice) {
    // This device URI points into the server's own directory, so it is one that the server
    // accepts.
    const std::string other = "file://" + cups.dir() + "/colour2.out";
    ASSERT_EQ(cups.Run("lpadmin -p Colour2 -v '" + other + "'"), 0);
    std::vector<PortInfo1> ports;
    uint32_t needed = 0;
    // EnumPorts lists the device URIs in use on the server, so both Colour2's new one and Laser1's
    // original must appear.
    ASSERT_TRUE(EnumPorts(&ports, &needed)) << GetLastError() << log.text();
    std::vector<std::string> names;
    for (const PortInfo1& p : ports) names.push_back(p.name);
    EXPECT_NE(std::find(names.begin(), names.end(), other), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "file:///dev/null"), names.end());

    PrinterHandle h = Open("Laser1");
    PrinterInfo2 info = Info("Laser1");
    info.portName = other;
    // Changing portName to a URI that is already listed moves Laser1 to that device, and lpstat -v
    // shows it.
    ASSERT_TRUE(SetPrinter(h, &info, 0)) << GetLastError() << log.text();
    EXPECT_NE(Lpstat("-v Laser1").find("colour2.out"), std::string::npos) << Lpstat("-v Laser1");
    info.portName = "file:///no/such/port";
    // A URI that no printer uses is not a known port and is refused.
    EXPECT_FALSE(SetPrinter(h, &info, 0));
    EXPECT_EQ(GetLastError(), kErrorUnknownPort);
    ClosePrinter(h);
}

TEST_F(CupsSpoolerTest, JobControlsChangeTheServer) {
    const int held = cups.SubmitHeldJob("Laser1", "held.doc", "jsmith", 5000);
    ASSERT_GT(held, 0);
    // With the printer disabled, a released job stays pending instead of printing and leaving the
    // queue.
    ASSERT_EQ(cups.Run("cupsdisable Laser1"), 0);  // a released job then waits in the queue
    PrinterHandle h = Open("Laser1");
    ASSERT_TRUE(SetJob(h, uint32_t(held), kJobControlResume)) << GetLastError() << log.text();
    // Resume releases the hold, and the job then shows status 0, meaning pending.
    EXPECT_EQ(Jobs("Laser1").at(0).status, 0u);  // pending
    // Pause puts the hold back, which shows as kJobStatusPaused.
    ASSERT_TRUE(SetJob(h, uint32_t(held), kJobControlPause)) << GetLastError() << log.text();
    EXPECT_EQ(Jobs("Laser1").at(0).status, kJobStatusPaused);
    EXPECT_TRUE(SetJob(h, uint32_t(held), kJobControlRestart)) << GetLastError() << log.text();

    // A job of another printer, or none at all, is not this printer's.
    const int other = cups.SubmitHeldJob("Colour2", "other.doc", "amy", 100);
    // A job on another printer gets the same error as an id that does not exist.
    EXPECT_FALSE(SetJob(h, uint32_t(other), kJobControlDelete));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    EXPECT_FALSE(SetJob(h, 99999, kJobControlDelete));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);

    ASSERT_TRUE(SetJob(h, uint32_t(held), kJobControlDelete)) << GetLastError() << log.text();
    EXPECT_EQ(Lpstat("-o Laser1"), "");
    EXPECT_TRUE(Jobs("Laser1").empty());
    // Once deleted, the job id is no longer in the queue, so a second delete fails.
    EXPECT_FALSE(SetJob(h, uint32_t(held), kJobControlDelete));  // gone from the queue
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    ClosePrinter(h);
}

// What a device reports comes as state reasons; CUPS keeps the ones given to it for the printer.
TEST_F(CupsSpoolerTest, StateReasonsBecomeStatusBits) {
    // Each reason maps to one status bit. "none" gives 0, so every call must replace the previous
    // reasons rather than add to them.
    const struct {
        const char* reason;
        uint32_t bit;
    } cases[] = {
        {"media-empty-error", kPrinterStatusPaperOut},
        {"media-needed-error", kPrinterStatusPaperOut},
        {"door-open-error", kPrinterStatusDoorOpen},
        {"offline-report", kPrinterStatusOffline},
        {"toner-low-warning", kPrinterStatusTonerLow},
        {"marker-supply-low-warning", kPrinterStatusTonerLow},
        {"media-jam-error", kPrinterStatusPaperJam},
        {"toner-empty-error", kPrinterStatusNoToner},
        {"output-area-full-error", kPrinterStatusOutputBinFull},
        {"other-error", kPrinterStatusError},
        {"none", 0},
    };
    for (const auto& c : cases) {
        // The first reason the server refuses to keep skips the whole test, because no later case
        // could be checked either.
        if (!cups.SetStateReasons("Colour2", c.reason)) GTEST_SKIP() << "this CUPS keeps no state reasons";
        EXPECT_EQ(Info("Colour2").status, c.bit) << c.reason;
    }
}

TEST(CupsSpoolerDownTest, AServerThatIsNotRunningIsUnavailableAtOnce) {
    kvpxtest::TempHostRoot root;
    Diagnostics log;
    SetHostSetting("spooler", "cups");
    // Nothing listens at this path, so the connection fails at once instead of waiting for a
    // time-out.
    SetHostSetting("cups_server", root / "no-cupsd.sock");
    PrinterHandle h = nullptr;
    EXPECT_FALSE(OpenPrinter("Laser1", &h));
    EXPECT_EQ(GetLastError(), kErrorRpcServerUnavailable);
    std::vector<PrinterInfo2> printers;
    uint32_t needed = 0;
    EXPECT_FALSE(EnumPrinters(kPrinterEnumLocal, &printers, &needed));
    EXPECT_EQ(GetLastError(), kErrorRpcServerUnavailable);
    std::vector<PortInfo1> ports;
    EXPECT_FALSE(EnumPorts(&ports, &needed));
    EXPECT_EQ(GetLastError(), kErrorRpcServerUnavailable);
    // The log names the socket that could not be reached.
    EXPECT_NE(log.text().find("cannot connect to the CUPS server " + (root / "no-cupsd.sock")),
              std::string::npos)
        << log.text();
    // The host's own administration is the emulated spooler's.
    PrinterInfo2 info;
    info.printerName = "Laser1";
    // Under the CUPS spooler, AddPrinter is refused as not supported.
    EXPECT_FALSE(AddPrinter(info));
    EXPECT_EQ(GetLastError(), kErrorNotSupported);
    // With the spooler setting lpd, OpenPrinter fails with kErrorInvalidParameter.
    SetHostSetting("spooler", "lpd");
    EXPECT_FALSE(OpenPrinter("Laser1", &h));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

// A CUPS server at path that takes connections (backlog of them) and never answers: a socket that
// listens and never accepts; the spooler is set to it. -1 when it cannot be made.
int SilentCupsServer(const std::string& path, int backlog) {
    // SOCK_CLOEXEC keeps the listening socket out of any process the test starts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts the path to fit sun_path and always ends it with a NUL.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // listen without accept lets the kernel complete up to backlog connections. Each client
    // therefore connects and then waits for an answer that never comes.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    // The spooler is pointed at the silent socket only once the socket listens, so no call runs
    // against a half-made server.
    SetHostSetting("spooler", "cups");
    SetHostSetting("cups_server", path);
    return fd;
}

// A server that takes the connection but never answers is given up after the request time-out.
TEST(CupsSpoolerDownTest, AServerThatNeverAnswersIsGivenUp) {
    kvpxtest::TempHostRoot root;
    Diagnostics log;
    const int fd = SilentCupsServer(root / "silent.sock", 8);
    ASSERT_GE(fd, 0);
    PrinterHandle h = nullptr;
    EXPECT_FALSE(OpenPrinter("Laser1", &h));
    EXPECT_EQ(GetLastError(), kErrorRpcServerUnavailable) << log.text();
    // The log names the operation and the printer that waited.
    EXPECT_NE(log.text().find("CUPS OpenPrinter Laser1"), std::string::npos) << log.text();
    ::close(fd);
}

// While a request waits for a server that never answers, the calls of other threads do not wait for it
// as well: once the request has waited past the server's usual answering time, they fail at once (the
// server unavailable), so that a hung server holds one thread (a web worker, a monitor) at a time, not
// all of them.
TEST(CupsSpoolerDownTest, OnlyOneThreadWaitsForAServerThatNeverAnswers) {
    kvpxtest::TempHostRoot root;
    Diagnostics log;
    const int fd = SilentCupsServer(root / "silent.sock", 64);
    ASSERT_GE(fd, 0);
    // The flag is atomic because the first thread sets it while the main thread reads it.
    std::atomic<bool> firstEnded{false};
    // firstError is read only after join, which orders it after the thread's write.
    uint32_t firstError = 0;
    std::thread first([&] {
        PrinterHandle h = nullptr;
        EXPECT_FALSE(OpenPrinter("Laser1", &h));
        firstError = GetLastError();
        firstEnded = true;
    });
    // The first request waits past the time a server that works takes to answer (2 s), of its 5 s.
    ::usleep(3000 * 1000);
    // Each call must fail while the first request is still waiting. That shows the calls did not
    // queue behind it for the server.
    for (int call = 0; call < 3; ++call) {
        std::vector<PrinterInfo2> printers;
        uint32_t needed = 0;
        EXPECT_FALSE(EnumPrinters(kPrinterEnumLocal, &printers, &needed));
        EXPECT_EQ(GetLastError(), kErrorRpcServerUnavailable);
        EXPECT_FALSE(firstEnded.load()) << "call " << call << " waited for the server too";
    }
    first.join();
    EXPECT_EQ(firstError, kErrorRpcServerUnavailable);
    // One line for the outage, however many calls met it.
    const std::string text = log.text();
    size_t lines = 0;
    // Counts how many times the suppression phrase appears in the log, stepping one character past
    // each match.
    for (size_t at = text.find("further failures are not logged"); at != std::string::npos;
         at = text.find("further failures are not logged", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << text;
    ::close(fd);
}

}  // namespace

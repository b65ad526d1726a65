/*
 * Tests the emulated spooler, which keeps its printers and jobs in spooler.db under the host root
 * and mirrors each printer as a subkey of the printers registry key. Reads follow the two-step
 * pattern: a call without a buffer reports the size needed, then a second call fills the buffer.
 * The SpoolerTest helpers wrap the open, read and close sequence around these calls. The cases
 * cover the name rules, printer and job controls with their access checks, per-operation fault
 * switches, calls from many threads, and a single kept store connection that still sees other
 * processes' writes and a deleted database.
 */
#include "platform/spooler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/sqlite_store.h"
#include "tests/support/testing.h"

namespace {

using namespace platform;

class SpoolerTest : public kvpxtest::HostTest {
  protected:
    // Adds a local, queued printer whose share name is the printer name followed by "-share".
    static void Add(const std::string& name, const std::string& port = "LPT1:") {
        PrinterInfo2 info;
        info.printerName = name;
        info.portName = port;
        info.shareName = name + "-share";
        info.driverName = "Generic Text";
        info.attributes = kPrinterAttributeLocal | kPrinterAttributeQueued;
        ASSERT_TRUE(AddPrinter(info)) << GetLastError();
    }
    // The status argument lets a test start a job already printing or printed. The id stays 0 if
    // submission fails.
    static uint32_t Submit(const std::string& printer, const std::string& document, uint32_t status = 0,
                           uint32_t size = 2048, uint32_t pages = 3) {
        JobInfo2 job;
        job.document = document;
        job.userName = "jsmith";
        job.machineName = "\\\\WS7";
        job.status = status;
        job.size = size;
        job.totalPages = pages;
        uint32_t id = 0;
        EXPECT_TRUE(SubmitJob(printer, job, &id)) << GetLastError();
        return id;
    }
    // Opens with the default access, which is enough for reading.
    static PrinterInfo2 Info(const std::string& name) {
        PrinterHandle h = nullptr;
        PrinterInfo2 info;
        EXPECT_TRUE(OpenPrinter(name, &h));
        uint32_t needed = 0;
        EXPECT_TRUE(GetPrinter(h, &info, &needed));
        ClosePrinter(h);
        return info;
    }
    static std::vector<JobInfo2> Jobs(const std::string& name) {
        PrinterHandle h = nullptr;
        std::vector<JobInfo2> jobs;
        EXPECT_TRUE(OpenPrinter(name, &h));
        uint32_t needed = 0;
        EXPECT_TRUE(EnumJobs(h, 0, 100, &jobs, &needed));
        ClosePrinter(h);
        return jobs;
    }
    // Returns an empty list when the printers key does not exist.
    static std::vector<std::string> RegistryPrinters() {
        auto store = RegistryStore::Local();
        RegKey key = 0;
        std::vector<std::string> names;
        if (store->OpenKey(kRegRootKey, kPrintersRegistryKey, key) == kErrorSuccess)
            store->SubkeyNames(key, names);
        return names;
    }
    // Returns "<missing>" when either the key or the value is absent, so a failure message can
    // tell that case apart from an empty string.
    static std::string RegistryValue(const std::string& printer, const char* value) {
        auto store = RegistryStore::Local();
        RegKey key = 0;
        RegValue v;
        std::string text = "<missing>";
        if (store->OpenKey(kRegRootKey, std::string(kPrintersRegistryKey) + "\\" + printer, key) ==
                kErrorSuccess &&
            store->QueryValue(key, value, v) == kErrorSuccess)
            v.GetString(text);
        return text;
    }
};

TEST_F(SpoolerTest, PrintersAppearUnderTheRegistryKeyInStep) {
    Add("Laser One");
    Add("HP-Accounts", "LPT2:");
    // Subkeys come back in name order, whatever order the printers were added in.
    EXPECT_EQ(RegistryPrinters(), (std::vector<std::string>{"HP-Accounts", "Laser One"}));
    // Registry lookups ignore case: "laser one" finds the key made for "Laser One".
    EXPECT_EQ(RegistryValue("laser one", "Port"), "LPT1:");
    EXPECT_EQ(RegistryValue("HP-Accounts", "Share Name"), "HP-Accounts-share");

    PrinterInfo2 duplicate;
    duplicate.printerName = "LASER ONE";
    // A name that differs from an existing printer only in case counts as a duplicate.
    EXPECT_FALSE(AddPrinter(duplicate));
    EXPECT_EQ(GetLastError(), kErrorPrinterAlreadyExists);

    // A change of port through SetPrinter reaches the registry too.
    PrinterHandle h = nullptr;
    ASSERT_TRUE(OpenPrinter("laser one", &h, kPrinterAllAccess));
    PrinterInfo2 info;
    uint32_t needed = 0;
    ASSERT_TRUE(GetPrinter(h, &info, &needed));
    EXPECT_EQ(info.printerName, "Laser One");  // the case it was created with
    info.portName = "COM1:";
    ASSERT_TRUE(SetPrinter(h, &info, 0));
    ClosePrinter(h);
    EXPECT_EQ(RegistryValue("Laser One", "Port"), "COM1:");

    // Deletion also matches the name without regard to case, and it removes the registry subkey as
    // well.
    ASSERT_TRUE(DeletePrinter("LASER ONE"));
    EXPECT_EQ(RegistryPrinters(), std::vector<std::string>{"HP-Accounts"});
    EXPECT_FALSE(OpenPrinter("Laser One", &h));
    EXPECT_EQ(GetLastError(), kErrorInvalidPrinterName);

    struct stat st {};
    ASSERT_EQ(stat((root / "spooler.db").c_str(), &st), 0);
    // The store file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SpoolerTest, NamesThatCannotBePrintersAreRefused) {
    // The refused names are the empty name, names containing a backslash, comma or newline, and a
    // name one character longer than kMaxPrinterName.
    for (const std::string& name : {std::string(), std::string("a\\b"), std::string("a,b"),
                                    std::string("a\nb"), std::string(kMaxPrinterName + 1, 'x')}) {
        PrinterInfo2 info;
        info.printerName = name;
        EXPECT_FALSE(AddPrinter(info)) << name;
        EXPECT_EQ(GetLastError(), kErrorInvalidPrinterName);
    }
    PrinterInfo2 longest;
    // A name of exactly kMaxPrinterName characters is accepted, so the limit is inclusive.
    longest.printerName = std::string(kMaxPrinterName, 'x');
    EXPECT_TRUE(AddPrinter(longest));
}

TEST_F(SpoolerTest, ReadsComeInTwoSteps) {
    // needed starts at 7 to show that a call with nothing to return succeeds and writes 0.
    uint32_t needed = 7;
    EXPECT_TRUE(EnumPrinters(kPrinterEnumLocal, nullptr, &needed));
    EXPECT_EQ(needed, 0u);
    Add("P1");
    EXPECT_FALSE(EnumPrinters(kPrinterEnumLocal, nullptr, &needed));
    EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
    EXPECT_GT(needed, 0u);

    PrinterHandle h = nullptr;
    ASSERT_TRUE(OpenPrinter("P1", &h));
    EXPECT_FALSE(GetPrinter(h, nullptr, &needed));
    EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
    EXPECT_GT(needed, 0u);
    needed = 7;
    EXPECT_TRUE(EnumJobs(h, 0, 10, nullptr, &needed));
    EXPECT_EQ(needed, 0u);
    Submit("P1", "report.doc");
    EXPECT_FALSE(EnumJobs(h, 0, 10, nullptr, &needed));
    EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
    EXPECT_GT(needed, 0u);
    ClosePrinter(h);

    std::vector<PortInfo1> ports;
    ASSERT_TRUE(EnumPorts(&ports, &needed));
    // The emulated spooler lists a fixed set of kDefaultPortCount ports, with COM1: first.
    ASSERT_EQ(ports.size(), kDefaultPortCount);
    EXPECT_EQ(ports[0].name, "COM1:");
}

TEST_F(SpoolerTest, PrinterControlsAndWorkOffline) {
    Add("P1");
    Submit("P1", "a.doc");
    Submit("P1", "b.doc");
    PrinterHandle user = nullptr, admin = nullptr;
    ASSERT_TRUE(OpenPrinter("P1", &user));
    ASSERT_TRUE(OpenPrinter("p1", &admin, kPrinterAllAccess));
    // A handle opened with the default access cannot pause the printer.
    EXPECT_FALSE(SetPrinter(user, nullptr, kPrinterControlPause));
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);

    ASSERT_TRUE(SetPrinter(admin, nullptr, kPrinterControlPause));
    EXPECT_EQ(Info("P1").status, kPrinterStatusPaused);
    // Sets the status bits as a device would report them, alongside the paused bit.
    ASSERT_TRUE(SetPrinterStatusBits("P1", kPrinterStatusPaused | kPrinterStatusPaperOut));
    ASSERT_TRUE(SetPrinter(admin, nullptr, kPrinterControlResume));
    // Resume clears only the paused bit: Paused | PaperOut becomes PaperOut.
    EXPECT_EQ(Info("P1").status, kPrinterStatusPaperOut);  // the device's bits stay
    EXPECT_EQ(Info("P1").jobs, 2u);
    ASSERT_TRUE(SetPrinter(admin, nullptr, kPrinterControlPurge));
    EXPECT_EQ(Info("P1").jobs, 0u);

    PrinterInfo2 info = Info("P1");
    info.attributes |= kPrinterAttributeWorkOffline;
    ASSERT_TRUE(SetPrinter(admin, &info, 0));
    EXPECT_EQ(Info("P1").attributes & kPrinterAttributeWorkOffline, kPrinterAttributeWorkOffline);

    info.portName = "NOWHERE:";
    // An unknown port refuses the whole SetPrinter call and leaves the old port in place.
    EXPECT_FALSE(SetPrinter(admin, &info, 0));
    EXPECT_EQ(GetLastError(), kErrorUnknownPort);
    EXPECT_EQ(Info("P1").portName, "LPT1:");
    // 4 is not a printer control, so it gets kErrorInvalidPrinterCommand.
    EXPECT_FALSE(SetPrinter(admin, nullptr, 4));
    EXPECT_EQ(GetLastError(), kErrorInvalidPrinterCommand);

    // A handle to a printer that was deleted meanwhile.
    ASSERT_TRUE(DeletePrinter("P1"));
    // A handle outlives the printer it names, and its calls then fail with
    // kErrorInvalidPrinterName.
    EXPECT_FALSE(SetPrinter(admin, nullptr, kPrinterControlPause));
    EXPECT_EQ(GetLastError(), kErrorInvalidPrinterName);
    ClosePrinter(user);
    ClosePrinter(admin);
}

TEST_F(SpoolerTest, JobControls) {
    // The fake clock makes the submission time exact: 1700000000000 ms.
    ScopedFakeClock clock(1700000000000LL);
    Add("P1");
    Add("P2");
    // Submits a job that is already printing, with 1048575 bytes and 0 pages.
    uint32_t a = Submit("P1", "a.doc", kJobStatusPrinting, 1048575, 0);
    uint32_t b = Submit("P1", "b.doc", kJobStatusPrinted);
    uint32_t other = Submit("P2", "c.doc");
    std::vector<JobInfo2> jobs = Jobs("P1");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].jobId, a);
    EXPECT_EQ(jobs[0].position, 1u);
    EXPECT_EQ(jobs[1].position, 2u);
    EXPECT_EQ(jobs[0].size, 1048575u);
    EXPECT_EQ(jobs[0].notifyName, "jsmith");
    EXPECT_EQ(jobs[0].machineName, "\\\\WS7");
    EXPECT_EQ(jobs[0].printerName, "P1");
    // Jobs get priority 1 when the submitter sets none.
    EXPECT_EQ(jobs[0].priority, 1u);
    EXPECT_EQ(jobs[0].submittedUtcMillis, 1700000000000LL);

    PrinterHandle h = nullptr;
    ASSERT_TRUE(OpenPrinter("P1", &h));
    ASSERT_TRUE(SetJob(h, a, kJobControlPause));
    // Pause adds the paused bit to a printing job, and Resume removes only that bit.
    EXPECT_EQ(Jobs("P1")[0].status, kJobStatusPrinting | kJobStatusPaused);
    ASSERT_TRUE(SetJob(h, a, kJobControlResume));
    EXPECT_EQ(Jobs("P1")[0].status, kJobStatusPrinting);
    ASSERT_TRUE(SetJob(h, b, kJobControlRestart));
    // Restart on a printed job leaves kJobStatusRestart as its only status.
    EXPECT_EQ(Jobs("P1")[1].status, kJobStatusRestart);
    ASSERT_TRUE(SetJob(h, a, kJobControlDelete));
    ASSERT_EQ(Jobs("P1").size(), 1u);
    // After a delete, the remaining jobs are renumbered from 1.
    EXPECT_EQ(Jobs("P1")[0].position, 1u);

    // Only the printer's own jobs; only known controls.
    EXPECT_FALSE(SetJob(h, other, kJobControlDelete));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    // 6 is not a job control, so it gets kErrorInvalidPrinterCommand.
    EXPECT_FALSE(SetJob(h, b, 6));
    EXPECT_EQ(GetLastError(), kErrorInvalidPrinterCommand);
    ClosePrinter(h);
    // Ids are never reused.
    EXPECT_GT(Submit("P1", "d.doc"), other);
}

TEST_F(SpoolerTest, FaultSwitchesFailTheirStepOnly) {
    Add("P1");
    Add("P2");
    uint32_t job = Submit("P1", "a.doc");
    // Operation names and printer names in a switch match without regard to case: "p1" matches P1.
    ASSERT_TRUE(SetSpoolerFault("PausePrinter", kErrorAccessDenied, "p1"));
    // A switch with no printer applies to every printer. Its error code, here 1906, is returned as
    // it was set.
    ASSERT_TRUE(SetSpoolerFault("deletejob", 1906));
    ASSERT_TRUE(SetSpoolerFault("GetPrinter", kErrorNotReady, "P2"));
    // An operation that does not exist is refused.
    EXPECT_FALSE(SetSpoolerFault("FormatDisk", 5));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);

    PrinterHandle p1 = nullptr, p2 = nullptr;
    ASSERT_TRUE(OpenPrinter("P1", &p1, kPrinterAllAccess));
    ASSERT_TRUE(OpenPrinter("P2", &p2, kPrinterAllAccess));
    EXPECT_FALSE(SetPrinter(p1, nullptr, kPrinterControlPause));
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    // The failing pause left the printer's status unchanged.
    EXPECT_EQ(Info("P1").status, 0u);  // nothing changed
    // The PausePrinter switch covers only P1, and Resume has no switch, so these calls succeed.
    EXPECT_TRUE(SetPrinter(p2, nullptr, kPrinterControlPause));
    EXPECT_TRUE(SetPrinter(p1, nullptr, kPrinterControlResume));
    EXPECT_FALSE(SetJob(p1, job, kJobControlDelete));
    EXPECT_EQ(GetLastError(), 1906u);
    EXPECT_EQ(Jobs("P1").size(), 1u);

    // The size step and the read have their own switches.
    PrinterInfo2 info;
    uint32_t needed = 0;
    // The sizing call still behaves normally; only the read that fills the buffer hits the
    // GetPrinter switch.
    EXPECT_FALSE(GetPrinter(p2, nullptr, &needed));
    EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
    EXPECT_FALSE(GetPrinter(p2, &info, &needed));
    EXPECT_EQ(GetLastError(), kErrorNotReady);

    std::vector<SpoolerFault> faults;
    ASSERT_TRUE(ListSpoolerFaults(&faults));
    ASSERT_EQ(faults.size(), 3u);
    // Switches are listed under the operation's own spelling, "DeleteJob" rather than "deletejob",
    // and this one comes first of the three. A switch set without a printer is listed with an
    // empty printer name.
    EXPECT_EQ(faults[0].operation, "DeleteJob");
    EXPECT_EQ(faults[0].printerName, "");
    // Setting a switch's error to 0 removes that switch.
    ASSERT_TRUE(SetSpoolerFault("DeleteJob", 0));
    EXPECT_TRUE(SetJob(p1, job, kJobControlDelete));
    ASSERT_TRUE(ClearSpoolerFaults());
    EXPECT_TRUE(SetPrinter(p1, nullptr, kPrinterControlPause));
    ClosePrinter(p1);
    ClosePrinter(p2);

    // The OpenPrinter switch blocks P2 only; P1 still opens.
    ASSERT_TRUE(SetSpoolerFault("OpenPrinter", kErrorAccessDenied, "P2"));
    EXPECT_FALSE(OpenPrinter("P2", &p2));
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    EXPECT_TRUE(OpenPrinter("P1", &p1));
    ClosePrinter(p1);
}

TEST_F(SpoolerTest, ThreadsShareOneSpooler) {
    Add("P1");
    std::vector<std::thread> threads;
    // Four threads each submit ten jobs, so the printer ends with 4 × 10 = 40 jobs if none is
    // lost.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) Submit("P1", "doc" + std::to_string(t) + "-" + std::to_string(i));
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Info("P1").jobs, 40u);
}

// The store keeps one connection for every call of the process; what another process commits is still
// read, and a store removed under it is opened again.
TEST_F(SpoolerTest, OneKeptConnectionSeesOtherProcessesAndAReplacedStore) {
    Add("P1");
    // Twenty rounds of submit, info and jobs calls must reuse the one connection, so the count of
    // opened connections stays the same.
    const uint64_t opened = sqlite::ConnectionsOpened();
    for (int i = 0; i < 20; ++i) {
        Submit("P1", "doc" + std::to_string(i));
        Info("P1");
        Jobs("P1");
    }
    EXPECT_EQ(sqlite::ConnectionsOpened(), opened);

    const std::string host = kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost");
    // The host tool runs as a separate process. Its writes must be seen through the kept
    // connection, without opening a new one.
    ASSERT_EQ(kvpxtest::RunShell(host + " printer set-status P1 paused >/dev/null"), 0);
    ASSERT_EQ(kvpxtest::RunShell(host + " printer add P2 port=LPT2: >/dev/null"), 0);
    EXPECT_EQ(Info("P1").status, kPrinterStatusPaused);
    std::vector<PrinterInfo2> printers;
    uint32_t needed = 0;
    ASSERT_TRUE(EnumPrinters(kPrinterEnumLocal, &printers, &needed));
    EXPECT_EQ(printers.size(), 2u);
    EXPECT_EQ(sqlite::ConnectionsOpened(), opened);

    // Removing the database together with its WAL and shared-memory files forces the next call to
    // open a new, empty store. That call opens exactly one more connection.
    ASSERT_EQ(::unlink((root / "spooler.db").c_str()), 0);
    ::unlink((root / "spooler.db-wal").c_str());
    ::unlink((root / "spooler.db-shm").c_str());
    ASSERT_TRUE(EnumPrinters(kPrinterEnumLocal, &printers, &needed));
    EXPECT_TRUE(printers.empty());
    EXPECT_EQ(sqlite::ConnectionsOpened(), opened + 1);
    Add("P3");
    EXPECT_EQ(Info("P3").printerName, "P3");
}

}  // namespace

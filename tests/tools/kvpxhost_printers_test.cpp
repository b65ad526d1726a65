/*
 * Stages a printer, its status, a job and call faults with kvPXHost, then reads and drives them
 * through the spooler API in this process, showing that both sides share one state below the host
 * root. The tool's listing formats are checked after the API calls, and bad input is sorted into
 * usage errors (2) and failures (1).
 */
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/spooler.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::BuiltProgram;
using kvpxtest::HostTest;
using kvpxtest::ReadFile;
using kvpxtest::RunShell;
using namespace platform;

class KvpxHostPrintersTest : public HostTest {
  protected:
    int Run(const std::string& args, std::string* out = nullptr) {
        std::string o = root / "stdout.txt";
        int rc = RunShell("KVPX_HOST_ROOT='" + root.path() + "' " + BuiltProgram("tools/kvpxhost/kvPXHost") +
                          " " + args + " > " + o + " 2>&1");
        if (out) *out = ReadFile(o);
        return rc;
    }
};

TEST_F(KvpxHostPrintersTest, StagesPrintersJobsAndFaultsForAnotherProcess) {
    ASSERT_EQ(Run("printer add 'Laser 1' port=LPT2: share=laser driver='Generic Text'"), 0);
    ASSERT_EQ(Run("printer set-status 'Laser 1' 'paper-out|door-open'"), 0);
    std::string out;
    // job-add prints only the new job's id, which stoul parses; size 1048575 and pages 0 are
    // reported back unchanged.
    ASSERT_EQ(Run("printer job-add 'Laser 1' report.doc user=amy size=1048575 pages=0 status=paused", &out),
              0);
    uint32_t job = uint32_t(std::stoul(out));

    // What this process sees of it.
    PrinterHandle h = nullptr;
    // The name is given in lower case and still opens "Laser 1", so printer names match regardless
    // of case.
    ASSERT_TRUE(OpenPrinter("laser 1", &h, kPrinterAllAccess));
    PrinterInfo2 info;
    uint32_t needed = 0;
    ASSERT_TRUE(GetPrinter(h, &info, &needed));
    // Each word of the '|'-separated status becomes one flag of the mask.
    EXPECT_EQ(info.status, kPrinterStatusPaperOut | kPrinterStatusDoorOpen);
    EXPECT_EQ(info.portName, "LPT2:");
    EXPECT_EQ(info.shareName, "laser");
    std::vector<JobInfo2> jobs;
    ASSERT_TRUE(EnumJobs(h, 0, 10, &jobs, &needed));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].jobId, job);
    EXPECT_EQ(jobs[0].status, kJobStatusPaused);
    EXPECT_EQ(jobs[0].size, 1048575u);
    EXPECT_EQ(jobs[0].userName, "amy");

    // A fault staged from the tool makes this process's call fail.
    ASSERT_EQ(Run("printer fail DeleteJob 5 'Laser 1'"), 0);
    EXPECT_FALSE(SetJob(h, job, kJobControlDelete));
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    ASSERT_EQ(Run("printer fail list", &out), 0);
    EXPECT_EQ(out, "DeleteJob\t5\tLaser 1\n");
    ASSERT_EQ(Run("printer fail clear"), 0);
    // After the faults are cleared, another SetJob call on the same job succeeds.
    EXPECT_TRUE(SetJob(h, job, kJobControlPause));
    ClosePrinter(h);

    ASSERT_EQ(Run("printer status 'Laser 1'", &out), 0);
    // The status is printed as a hex mask followed by the names that set it.
    EXPECT_NE(out.find("status: 0x400010 (paper-out|door-open)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("jobs: 1\n"), std::string::npos) << out;
    ASSERT_EQ(Run("printer job-set 'Laser 1' " + std::to_string(job) + " printing", &out), 0);
    ASSERT_EQ(Run("printer job-list 'Laser 1'", &out), 0);
    // After job-set, the listing shows the job's new status; the size, user and document are as
    // added.
    EXPECT_EQ(out, std::to_string(job) + "\t0x10\t1048575\t0\t0\tamy\tamy\treport.doc\n");
    ASSERT_EQ(Run("printer list", &out), 0);
    EXPECT_EQ(out, "Laser 1\t0x400010\t0x41\t1\tLPT2:\tlaser\tGeneric Text\n");

    // Deletion finds the printer through an upper-case name, which leaves the list empty.
    ASSERT_EQ(Run("printer delete 'LASER 1'"), 0);
    ASSERT_EQ(Run("printer list", &out), 0);
    EXPECT_EQ(out, "");
}

TEST_F(KvpxHostPrintersTest, BadInputIsUsageOrFailure) {
    EXPECT_EQ(Run("printer"), 2);
    EXPECT_EQ(Run("printer add"), 2);
    EXPECT_EQ(Run("printer add P1 colour=red"), 2);
    EXPECT_EQ(Run("printer fail FormatDisk 5"), 2);
    EXPECT_EQ(Run("printer fail PausePrinter five"), 2);
    EXPECT_EQ(Run("printer status Nobody"), 1);
    // A backslash in the name is a failure (1), not a usage error.
    EXPECT_EQ(Run("printer add 'a\\b'"), 1);
    ASSERT_EQ(Run("printer add P1"), 0);
    // A second printer whose name differs only in case is refused.
    EXPECT_EQ(Run("printer add p1"), 1);
    EXPECT_EQ(Run("printer set-status P1 smoke"), 2);
    EXPECT_EQ(Run("printer job-add P1 a.doc size=-1"), 2);
    EXPECT_EQ(Run("printer job-set P1 999 paused"), 1);
    std::string out;
    ASSERT_EQ(Run("printer ports", &out), 0);
    // The built-in port names are listed one per line.
    EXPECT_EQ(out, "COM1:\nCOM2:\nFILE:\nLPT1:\nLPT2:\nLPT3:\n");
}

}  // namespace

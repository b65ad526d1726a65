// The host's performance data: counter paths, the counter table with its fault switches, what /proc
// measures, and the enumeration a counter browser uses.
#include "platform/perfdata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/perfdata_internal.h"
#include "platform/spooler.h"
#include "tests/support/testing.h"

namespace {

using namespace platform;
using kvpxtest::HostTest;

// Parses a counter path for use as a test argument. A parse failure is only a non-fatal test
// error, and whatever was parsed is still returned.
CounterPathElements Path(const std::string& text) {
    CounterPathElements e;
    EXPECT_TRUE(ParseCounterPath(text, e)) << text;
    return e;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(CounterPath, PartsAndBack) {
    struct Case {
        const char* path;
        // Empty when the path has no leading "\\machine".
        const char* machine;
        const char* object;
        const char* parent;
        const char* instance;
        // -1 when the instance has no "#n" suffix; for "svchost/3#1" the parent is "svchost", the
        // instance "3" and the index 1.
        int index;
        const char* counter;
    } cases[] = {
        {"\\Processor(_Total)\\% Processor Time", "", "Processor", "", "_Total", -1, "% Processor Time"},
        {"\\Memory\\Available MBytes", "", "Memory", "", "", -1, "Available MBytes"},
        {"\\\\FS2\\Processor(0)\\% Processor Time", "FS2", "Processor", "", "0", -1, "% Processor Time"},
        {"\\Thread(svchost/3#1)\\% Processor Time", "", "Thread", "svchost", "3", 1, "% Processor Time"},
        {"\\Paging File(\\dev\\sda2)\\% Usage", "", "Paging File", "", "\\dev\\sda2", -1, "% Usage"},
        {"\\Print Queue(HP (Floor 2))\\Jobs", "", "Print Queue", "", "HP (Floor 2)", -1, "Jobs"},
    };
    // Every case is parsed and then rebuilt with MakeCounterPath, and the text must come back
    // unchanged. Instances may hold backslashes and nested parentheses, and only the last ")"
    // before the counter closes the instance.
    for (const Case& c : cases) {
        CounterPathElements e = Path(c.path);
        EXPECT_EQ(e.machine, c.machine) << c.path;
        EXPECT_EQ(e.object, c.object) << c.path;
        EXPECT_EQ(e.parent, c.parent) << c.path;
        EXPECT_EQ(e.instance, c.instance) << c.path;
        EXPECT_EQ(e.index, c.index) << c.path;
        EXPECT_EQ(e.counter, c.counter) << c.path;
        EXPECT_EQ(MakeCounterPath(e), c.path);
    }
    // Rejected are: an empty path, a path without a leading backslash, a missing or empty counter,
    // an unclosed instance, an empty machine name (three backslashes), a tab in the counter and an
    // empty object name.
    CounterPathElements e;
    for (const char* bad : {"", "Memory\\Available Bytes", "\\Memory", "\\Memory\\", "\\Processor(_Total\\x",
                            "\\\\\\Memory\\A", "\\Memory\\A\tB", "\\(x)\\y"})
        EXPECT_FALSE(ParseCounterPath(bad, e)) << bad;
}

TEST_F(HostTest, TableCountersExistOnlyWhileSetAndFailOnRequest) {
    PerfQuery query;
    EXPECT_EQ(query.AddCounter(Path("\\Server\\Errors Logon")), 0u);  // absent: cannot be added

    ASSERT_TRUE(SetTableCounter("\\Server\\Errors Logon", 7));
    ASSERT_TRUE(SetTableCounter("\\SERVER\\errors logon", 9));  // the same counter, letter case ignored
    // The add is accepted with any letter case, which shows that lookups in the table ignore case
    // as well.
    uint32_t id = query.AddCounter(Path("\\server\\ERRORS LOGON"));
    ASSERT_NE(id, 0u);
    int64_t value = 0;
    EXPECT_FALSE(query.Value(id, value));  // no sample yet
    ASSERT_TRUE(query.Collect());
    ASSERT_TRUE(query.Value(id, value));
    EXPECT_EQ(value, 9);

    // A failing counter makes only its own Value fail; Collect as a whole still succeeds.
    ASSERT_TRUE(SetCounterFailing("\\Server\\Errors Logon", true));
    ASSERT_TRUE(query.Collect());
    EXPECT_FALSE(query.Value(id, value));
    ASSERT_TRUE(SetCounterFailing("\\Server\\Errors Logon", false));
    ASSERT_TRUE(query.Collect());

    // With collection failing, Collect returns false and the query keeps its last sample. The
    // value stays 9 although the table now holds 11, and the next successful Collect picks up 11.
    ASSERT_TRUE(SetCollectionFailing(true));
    ASSERT_TRUE(SetTableCounter("\\Server\\Errors Logon", 11));
    EXPECT_FALSE(query.Collect());
    ASSERT_TRUE(query.Value(id, value));
    EXPECT_EQ(value, 9);  // the previous sample is kept
    ASSERT_TRUE(SetCollectionFailing(false));
    ASSERT_TRUE(query.Collect());
    ASSERT_TRUE(query.Value(id, value));
    EXPECT_EQ(value, 11);

    // Taken out of the table, the counter has no value any more; a new add fails.
    ASSERT_TRUE(RemoveTableCounter("\\Server\\Errors Logon"));
    // A second removal of the same path fails with file not found.
    EXPECT_FALSE(RemoveTableCounter("\\Server\\Errors Logon"));
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    // Collect still succeeds with the entry gone; only the stale id has no value, until
    // RemoveCounter drops it once.
    ASSERT_TRUE(query.Collect());
    EXPECT_FALSE(query.Value(id, value));
    EXPECT_EQ(query.AddCounter(Path("\\Server\\Errors Logon")), 0u);
    EXPECT_TRUE(query.RemoveCounter(id));
    EXPECT_FALSE(query.RemoveCounter(id));

    EXPECT_FALSE(SetTableCounter("\\\\FS1\\Server\\Errors Logon", 1));  // the table belongs to one root
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST_F(HostTest, ConcurrentWritersLoseNoCounter) {
    std::vector<std::thread> writers;
    // Each of the 4 threads sets 10 names of its own, C0 to C39; all 40 must be in the table
    // afterwards, so no writer's update may be lost to another's.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 10; ++i) SetTableCounter("\\Load\\C" + std::to_string(t * 10 + i), i);
        });
    for (std::thread& w : writers) w.join();
    CounterTableState state;
    ASSERT_TRUE(ReadCounterTable(HostRoot(), state));
    EXPECT_EQ(state.counters.size(), 40u);
}

// The table is kept between reads while its file stays as it was: a change through the library (a new
// file) and an edit in place of the same size are both read.
TEST_F(HostTest, AKeptCounterTableFollowsEveryChangeOfItsFile) {
    const std::string table = HostRoot() + "/perfcounters.tab";
    // Sets the table's access and modification times one minute back, so the next read can keep
    // its copy.
    auto age = [&] {
        // Older than the clock's granularity, so that the read keeps it.
        struct timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, table.c_str(), old, 0), 0);
    };
    // Reads the table through ReadCounterTable on every call and returns the value stored for the
    // path, or -1 when the path is absent.
    auto valueOf = [&](const std::string& path) -> int64_t {
        CounterTableState state;
        EXPECT_TRUE(ReadCounterTable(HostRoot(), state));
        for (const TableCounter& c : state.counters)
            if (c.path == path) return c.value;
        return -1;
    };
    ASSERT_TRUE(SetTableCounter("\\Load\\Jobs", 1));
    age();
    EXPECT_EQ(valueOf("\\Load\\Jobs"), 1);
    EXPECT_EQ(valueOf("\\Load\\Jobs"), 1);  // kept
    ASSERT_TRUE(SetTableCounter("\\Load\\Jobs", 2));
    // SetTableCounter writes a new file, and the next read sees the new value without any aging.
    EXPECT_EQ(valueOf("\\Load\\Jobs"), 2);
    age();
    EXPECT_EQ(valueOf("\\Load\\Jobs"), 2);
    // The same size, written in place.
    std::string text;
    ASSERT_TRUE(ReadWholeFile(table, text));
    // Replacing the last "2" in the file by "7" keeps the file's size, so only the in-place write
    // itself can show that the file changed.
    const size_t digit = text.rfind('2');
    ASSERT_NE(digit, std::string::npos);
    text[digit] = '7';
    {
        // "r+" writes over the existing file without truncating it or making a new one.
        std::FILE* f = std::fopen(table.c_str(), "r+");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    EXPECT_EQ(valueOf("\\Load\\Jobs"), 7);
}

TEST_F(HostTest, MeasuredCountersArePlausible) {
    PerfQuery query;
    uint32_t cpu = query.AddCounter(Path("\\Processor(_Total)\\% Processor Time"));
    uint32_t cpu0 = query.AddCounter(Path("\\Processor(0)\\% Processor Time"));
    uint32_t memory = query.AddCounter(Path("\\Memory\\Available Bytes"));
    uint32_t memoryMb = query.AddCounter(Path("\\Memory\\Available MBytes"));
    uint32_t paging = query.AddCounter(Path("\\Paging File(_Total)\\% Usage"));
    uint32_t processes = query.AddCounter(Path("\\Objects\\Processes"));
    uint32_t systemProcesses = query.AddCounter(Path("\\System\\Processes"));
    uint32_t queue = query.AddCounter(Path("\\PhysicalDisk(_Total)\\Current Disk Queue Length"));
    for (uint32_t id : {cpu, cpu0, memory, memoryMb, paging, processes, systemProcesses, queue})
        ASSERT_NE(id, 0u);
    // An instance number beyond the processors, an instance on an object without instances, and an
    // unknown counter name are each refused at add time.
    EXPECT_EQ(query.AddCounter(Path("\\Processor(9999)\\% Processor Time")), 0u);
    EXPECT_EQ(query.AddCounter(Path("\\Memory(_Total)\\Available Bytes")), 0u);  // Memory has no instances
    EXPECT_EQ(query.AddCounter(Path("\\Processor(_Total)\\% Nonsense")), 0u);

    ASSERT_TRUE(query.Collect());
    int64_t value = 0;
    EXPECT_FALSE(query.Value(cpu, value));  // a rate needs two samples
    ASSERT_TRUE(query.Value(memory, value));
    EXPECT_GT(value, 0);
    int64_t mb = 0;
    ASSERT_TRUE(query.Value(memoryMb, mb));
    // Available MBytes must agree with Available Bytes divided by 1024 * 1024, to within 512.
    EXPECT_NEAR(double(mb), double(value) / (1024 * 1024), 512.0);
    ASSERT_TRUE(query.Value(processes, value));
    EXPECT_GE(value, 1);  // this test itself
    ASSERT_TRUE(query.Value(paging, value));
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 100);
    ASSERT_TRUE(query.Value(queue, value));
    EXPECT_GE(value, 0);

    // Let the processor run a little so that the second sample covers some time.
    volatile uint64_t spin = 0;
    for (int i = 0; i < 20000000; ++i) spin = spin + uint64_t(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(query.Collect());
    for (uint32_t id : {cpu, cpu0}) {
        ASSERT_TRUE(query.Value(id, value));
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 100);
    }

    // An entry of the table hides the measured counter of the same path (tests fix values this way).
    ASSERT_TRUE(SetTableCounter("\\Processor(_Total)\\% Processor Time", 97));
    ASSERT_TRUE(query.Collect());
    ASSERT_TRUE(query.Value(cpu, value));
    EXPECT_EQ(value, 97);
}

// A collection reads only the sources its counters need (besides the processor times, which are rates);
// every other part of the sample stays unread.
TEST(ProcProviders, ASampleReadsOnlyTheSourcesAskedFor) {
    // The temporary directory serves as a fake /proc. Under "block", sda marks a whole disk, and a
    // numeric directory such as "1" counts as a process.
    kvpxtest::TempHostRoot dir;
    ASSERT_TRUE(
        kvpxtest::WriteFile(dir / "stat", "cpu  100 0 100 800 0 0 0 0\ncpu0 100 0 100 800 0 0 0 0\n"));
    ASSERT_TRUE(kvpxtest::WriteFile(dir / "meminfo", "MemAvailable: 2048 kB\n"));
    ASSERT_TRUE(
        kvpxtest::WriteFile(dir / "swaps", "Filename Type Size Used Priority\n/swapfile file 1000 250 -2\n"));
    ASSERT_TRUE(kvpxtest::WriteFile(dir / "loadavg", "0.5 0.4 0.3 3/321 999\n"));
    ASSERT_TRUE(kvpxtest::WriteFile(dir / "diskstats", "   8       0 sda 1 2 3 4 5 6 7 8 4 10 11\n"));
    ASSERT_EQ(kvpxtest::RunShell("mkdir -p '" + (dir / "block/sda") + "' '" + (dir / "1") + "'"), 0);
    // Each counter maps to a source bit; Memory and System get different nonzero bits, and a
    // counter only found in the table needs no source, which is 0.
    const unsigned memory = perfdata::ProcSourceOf(Path("\\Memory\\Available Bytes"));
    const unsigned system = perfdata::ProcSourceOf(Path("\\System\\Processes"));
    EXPECT_NE(memory, 0u);
    EXPECT_NE(system, 0u);
    EXPECT_NE(memory, system);
    EXPECT_EQ(perfdata::ProcSourceOf(Path("\\Server\\Errors Logon")), 0u);

    // Mask 0 still reads the processor lines from stat (2 entries: total and cpu0), while memory,
    // swaps and disks stay unread and the counts stay at -1.
    perfdata::ProcSample none = perfdata::ReadProcSample(dir.path(), dir / "block", 0);
    EXPECT_EQ(none.cpus.size(), 2u);
    EXPECT_FALSE(none.haveMemory);
    EXPECT_FALSE(none.haveSwaps);
    EXPECT_FALSE(none.haveDisks);
    EXPECT_EQ(none.processes, -1);
    EXPECT_EQ(none.threads, -1);

    // The process count 1 is the single numeric directory, and the thread count 321 is the number
    // after the slash in loadavg's "3/321".
    perfdata::ProcSample some = perfdata::ReadProcSample(dir.path(), dir / "block", memory | system);
    EXPECT_TRUE(some.haveMemory);
    EXPECT_EQ(some.processes, 1);
    EXPECT_EQ(some.threads, 321);
    EXPECT_FALSE(some.haveSwaps);
    EXPECT_FALSE(some.haveDisks);

    // Without a mask argument, every source is read.
    perfdata::ProcSample all = perfdata::ReadProcSample(dir.path(), dir / "block");
    EXPECT_TRUE(all.haveMemory && all.haveSwaps && all.haveDisks);
}

TEST(ProcProviders, ReadFromAFakeProcDirectory) {
    kvpxtest::TempHostRoot dir;
    ASSERT_TRUE(kvpxtest::WriteFile(dir / "stat",
                                    "cpu  100 0 100 800 0 0 0 0\ncpu0 100 0 100 800 0 0 0 0\nintr 1\n"));
    ASSERT_TRUE(
        kvpxtest::WriteFile(dir / "meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 2048 kB\n"));
    ASSERT_TRUE(kvpxtest::WriteFile(dir / "swaps",
                                    "Filename Type Size Used Priority\n/swapfile file 1000 250 -2\n"
                                    "/dev/sdb2 partition 3000 0 -3\n"));
    ASSERT_TRUE(kvpxtest::WriteFile(dir / "loadavg", "0.5 0.4 0.3 3/321 999\n"));
    ASSERT_TRUE(kvpxtest::WriteFile(dir / "diskstats",
                                    "   8       0 sda 1 2 3 4 5 6 7 8 4 10 11\n"
                                    "   8       1 sda1 1 2 3 4 5 6 7 8 2 10 11\n"
                                    "   7       0 loop0 1 2 3 4 5 6 7 8 9 10 11\n"));
    ASSERT_EQ(kvpxtest::RunShell("mkdir -p '" + (dir / "block/sda") + "' '" + (dir / "block/loop0") + "'"),
              0);
    perfdata::ProcSample before = perfdata::ReadProcSample(dir.path(), dir / "block");
    ASSERT_TRUE(
        kvpxtest::WriteFile(dir / "stat", "cpu  250 0 150 900 0 0 0 0\ncpu0 250 0 150 900 0 0 0 0\n"));
    perfdata::ProcSample now = perfdata::ReadProcSample(dir.path(), dir / "block");
    // Between the two stat samples, user rises by 150, system by 50 and idle by 100, for a total
    // of 300. Busy time is 200, so 200/300 gives 67, user 150/300 gives 50 and idle 100/300 gives
    // 33. Swap use is 250 of 1000 + 3000, which gives 6, and the swapfile alone gives 25. The run
    // queue 3 comes from loadavg, and the disk queue 4 is the ninth number on sda's diskstats
    // line.
    struct Case {
        const char* path;
        int64_t value;
    } cases[] = {
        {"\\Processor(_Total)\\% Processor Time", 67},  // 200 busy of 300
        {"\\Processor(0)\\% User Time", 50},
        {"\\Processor(0)\\% Idle Time", 33},
        {"\\Memory\\Available Bytes", 2048 * 1024},
        {"\\Memory\\Available KBytes", 2048},
        {"\\Paging File(_Total)\\% Usage", 6},  // 250 of 4000
        {"\\Paging File(\\swapfile)\\% Usage", 25},
        {"\\System\\Threads", 321},
        {"\\System\\Processor Queue Length", 3},
        {"\\PhysicalDisk(_Total)\\Current Disk Queue Length",
         4},  // the partition and the loop device do not count
        {"\\PhysicalDisk(sda)\\Current Disk Queue Length", 4},
    };
    for (const Case& c : cases) {
        int64_t value = -1;
        ASSERT_TRUE(perfdata::ProcCounterValue(Path(c.path), now, &before, value)) << c.path;
        EXPECT_EQ(value, c.value) << c.path;
    }
    int64_t value = 0;
    // sda1 has no directory under "block", so it is no disk instance and has no value.
    EXPECT_FALSE(perfdata::ProcCounterValue(Path("\\PhysicalDisk(sda1)\\Current Disk Queue Length"), now,
                                            &before, value));
    // A processor rate with no previous sample (nullptr) has no value.
    EXPECT_FALSE(
        perfdata::ProcCounterValue(Path("\\Processor(_Total)\\% Processor Time"), now, nullptr, value));
    // Instances are named without regard to case; a processor only by its number as written in decimal.
    for (const char* path :
         {"\\Processor(_TOTAL)\\% Processor Time", "\\Paging File(\\SWAPFILE)\\% Usage",
          "\\PhysicalDisk(SDA)\\Current Disk Queue Length", "\\Paging File(\\dev\\sdb2)\\% Usage"}) {
        value = -1;
        EXPECT_TRUE(perfdata::ProcCounterValue(Path(path), now, &before, value)) << path;
        EXPECT_TRUE(perfdata::ProcCounterExists(now, Path(path))) << path;
    }
    // Only the exact decimal number of an existing processor is accepted, so "1" (no second
    // processor), a leading zero or sign, spaces, a negative number and an overflowing number are
    // all refused.
    for (const char* instance : {"1", "00", "+0", " 0", "0 ", "x", "-1", "99999999999999999999"}) {
        const std::string path = std::string("\\Processor(") + instance + ")\\% Processor Time";
        EXPECT_FALSE(perfdata::ProcCounterValue(Path(path), now, &before, value)) << path;
        EXPECT_FALSE(perfdata::ProcCounterExists(now, Path(path))) << path;
    }
}

TEST_F(HostTest, EnumerationListsObjectsCountersAndInstances) {
    // Table entries alone are enough to list "Print Queue" as an object, with no printer added.
    ASSERT_TRUE(SetTableCounter("\\Print Queue(HP4)\\Jobs", 2));
    ASSERT_TRUE(SetTableCounter("\\Print Queue(_Total)\\Jobs", 2));
    ASSERT_TRUE(SetTableCounter("\\Print Queue(HP4)\\Job Errors", 0));
    std::vector<std::string> objects;
    ASSERT_TRUE(EnumPerfObjects("", objects));
    for (const char* o :
         {"Memory", "Objects", "Paging File", "PhysicalDisk", "Print Queue", "Processor", "System"})
        EXPECT_TRUE(Contains(objects, o)) << o;
    std::vector<std::string> counters, instances;
    // The object name is matched without regard to case.
    ASSERT_TRUE(EnumPerfObjectItems("", "print queue", counters, instances));
    // The table's first (sorted), then the spooler's own (which has no printer here).
    EXPECT_EQ(counters,
              (std::vector<std::string>{"Job Errors", "Jobs", "Not Ready Errors", "Out of Paper Errors"}));
    // "_Total" is listed first, ahead of the named instance.
    EXPECT_EQ(instances, (std::vector<std::string>{"_Total", "HP4"}));
    counters.clear();
    instances.clear();
    ASSERT_TRUE(EnumPerfObjectItems("", "Processor", counters, instances));
    EXPECT_TRUE(Contains(counters, "% Processor Time"));
    EXPECT_TRUE(Contains(instances, "_Total"));
    EXPECT_TRUE(Contains(instances, "0"));
    // An object that is neither measured nor in the table makes the enumeration fail.
    EXPECT_FALSE(EnumPerfObjectItems("", "Distributed Transaction Coordinator", counters, instances));

    // A server of the table has its own counter table.
    kvpxtest::TempHostRoot other;
    SetHostRoot(root.path());  // making the other root switched to it
    ASSERT_TRUE(SetServerRoot("FS2", other.path()));
    // An unknown server fails, while the server set above is accepted with its leading
    // backslashes. Its root has no table and no printers, so it offers no Print Queue, but it
    // still offers the measured objects.
    EXPECT_FALSE(EnumPerfObjects("NOSUCH", objects));
    ASSERT_TRUE(EnumPerfObjects("\\\\FS2", objects));
    EXPECT_FALSE(Contains(objects, "Print Queue"));
    EXPECT_TRUE(Contains(objects, "Processor"));
    PerfQuery query;
    EXPECT_EQ(query.AddCounter(Path("\\\\FS2\\Print Queue(HP4)\\Jobs")), 0u);
    EXPECT_NE(query.AddCounter(Path("\\\\FS2\\Memory\\Available Bytes")), 0u);
}

// A printer of the spooler with jobs of the given status bits; their ids in *ids.
void AddPrinterWithJobs(const std::string& name, std::vector<uint32_t> statuses, std::vector<uint32_t>* ids) {
    PrinterInfo2 info;
    info.printerName = name;
    // An ASSERT here ends only this helper; the calling test goes on.
    ASSERT_TRUE(AddPrinter(info)) << GetLastError();
    for (uint32_t status : statuses) {
        JobInfo2 job;
        job.document = "doc";
        job.userName = "jsmith";
        job.status = status;
        uint32_t id = 0;
        ASSERT_TRUE(SubmitJob(name, job, &id)) << GetLastError();
        // Ids are appended in submission order, so ids[0] is the first job of the list.
        if (ids) ids->push_back(id);
    }
}

class PrintQueueCounters : public HostTest {
  protected:
    // Collects and reads one counter; -1 when it has no value.
    int64_t Sample(PerfQuery& query, uint32_t id) {
        // Every Sample runs its own Collect, so two calls in a row are two separate collections;
        // the error counts depend on this.
        EXPECT_TRUE(query.Collect());
        int64_t value = 0;
        return query.Value(id, value) ? value : -1;
    }
};

TEST_F(PrintQueueCounters, EveryPrinterOfTheSpoolerAndTotalAreInstances) {
    AddPrinterWithJobs("Laser1", {}, nullptr);
    AddPrinterWithJobs("Colour2", {}, nullptr);
    std::vector<std::string> objects, counters, instances;
    ASSERT_TRUE(EnumPerfObjects("", objects));
    EXPECT_TRUE(Contains(objects, "Print Queue"));
    // As the utility's printer list asks: by the local computer's name.
    ASSERT_TRUE(EnumPerfObjectItems(ComputerName(), "Print Queue", counters, instances));
    // Without table entries, the counters come in the spooler's own order, not the sorted order
    // seen with table entries.
    EXPECT_EQ(counters,
              (std::vector<std::string>{"Jobs", "Job Errors", "Not Ready Errors", "Out of Paper Errors"}));
    // After "_Total", the printers come in name order.
    EXPECT_EQ(instances, (std::vector<std::string>{"_Total", "Colour2", "Laser1"}));

    PerfQuery query;
    EXPECT_NE(query.AddCounter(Path("\\Print Queue(laser1)\\Jobs")), 0u);  // names in any case
    EXPECT_NE(query.AddCounter(Path("\\Print Queue(_Total)\\Out of Paper Errors")), 0u);
    EXPECT_EQ(query.AddCounter(Path("\\Print Queue(NoSuch)\\Jobs")), 0u);
    EXPECT_EQ(query.AddCounter(Path("\\Print Queue(Laser1)\\Total Pages Printed")), 0u);
    // The "parent/instance" form names no print queue.
    EXPECT_EQ(query.AddCounter(Path("\\Print Queue(x/Laser1)\\Jobs")), 0u);

    // A deleted printer leaves the enumeration, and its counters have no value.
    uint32_t colour = query.AddCounter(Path("\\Print Queue(Colour2)\\Jobs"));
    ASSERT_NE(colour, 0u);
    // Colour2 has no jobs, so its count is 0 while it exists and -1 once it is deleted.
    EXPECT_EQ(Sample(query, colour), 0);
    ASSERT_TRUE(DeletePrinter("Colour2"));
    EXPECT_EQ(Sample(query, colour), -1);
    ASSERT_TRUE(EnumPerfObjectItems("", "Print Queue", counters, instances));
    EXPECT_EQ(instances, (std::vector<std::string>{"_Total", "Laser1"}));

    // A spooler that cannot be listed has no print queues.
    ASSERT_TRUE(SetSpoolerFault("EnumPrinters", kErrorAccessDenied));
    EXPECT_EQ(query.AddCounter(Path("\\Print Queue(_Total)\\Jobs")), 0u);
    ASSERT_TRUE(EnumPerfObjects("", objects));
    EXPECT_FALSE(Contains(objects, "Print Queue"));
}

TEST_F(PrintQueueCounters, JobsAndErrorCountsFollowTheJobs) {
    std::vector<uint32_t> laser, colour;
    AddPrinterWithJobs("Laser1", {0, 0}, &laser);
    AddPrinterWithJobs("Colour2", {0}, &colour);
    PerfQuery query;
    auto add = [&](const char* path) {
        uint32_t id = query.AddCounter(Path(path));
        EXPECT_NE(id, 0u) << path;
        return id;
    };
    const uint32_t laserJobs = add("\\Print Queue(Laser1)\\Jobs");
    const uint32_t totalJobs = add("\\Print Queue(_Total)\\Jobs");
    const uint32_t laserErrors = add("\\Print Queue(Laser1)\\Job Errors");
    const uint32_t totalNotReady = add("\\Print Queue(_Total)\\Not Ready Errors");
    const uint32_t colourPaper = add("\\Print Queue(Colour2)\\Out of Paper Errors");
    // Laser1 has 2 jobs and Colour2 has 1, so the total is 3.
    EXPECT_EQ(Sample(query, laserJobs), 2);
    EXPECT_EQ(Sample(query, totalJobs), 3);
    EXPECT_EQ(Sample(query, laserErrors), 0);

    // An error counts once when it is seen arriving, however long it lasts, and again when it comes back.
    ASSERT_TRUE(SetJobStatusBits("Laser1", laser[0], kJobStatusError | kJobStatusPrinting));
    // The error state lasts over two collections but is counted once. The second job's error then
    // makes 2, and clearing and setting the first job's error again makes 3.
    EXPECT_EQ(Sample(query, laserErrors), 1);
    EXPECT_EQ(Sample(query, laserErrors), 1);
    ASSERT_TRUE(SetJobStatusBits("Laser1", laser[1], kJobStatusError));
    EXPECT_EQ(Sample(query, laserErrors), 2);
    ASSERT_TRUE(SetJobStatusBits("Laser1", laser[0], 0));
    EXPECT_EQ(Sample(query, laserErrors), 2);
    ASSERT_TRUE(SetJobStatusBits("Laser1", laser[0], kJobStatusError));
    EXPECT_EQ(Sample(query, laserErrors), 3);

    // The status bits are replaced, not added to. laser[1] and colour[0] are offline, so the total
    // of not-ready errors is 2, and paper-out on colour[0] gives 1.
    ASSERT_TRUE(SetJobStatusBits("Laser1", laser[1], kJobStatusOffline));
    ASSERT_TRUE(SetJobStatusBits("Colour2", colour[0], kJobStatusOffline | kJobStatusPaperOut));
    EXPECT_EQ(Sample(query, totalNotReady), 2);
    EXPECT_EQ(Sample(query, colourPaper), 1);

    // Jobs that leave the queue leave their counts behind.
    PrinterHandle handle = nullptr;
    ASSERT_TRUE(OpenPrinter("Laser1", &handle));
    ASSERT_TRUE(SetJob(handle, laser[0], kJobControlDelete));
    ClosePrinter(handle);
    EXPECT_EQ(Sample(query, laserJobs), 1);
    EXPECT_EQ(Sample(query, totalJobs), 2);
    // Deleting laser[0] lowers the job counts to 1 and 2, while the error count keeps its 3.
    EXPECT_EQ(Sample(query, laserErrors), 3);

    // Another process that samples the host sees the same counts.
    std::string out;
    // The tool finds the same host root through KVPX_HOST_ROOT and prints one "path<TAB>value"
    // line for each counter.
    ASSERT_EQ(kvpxtest::RunShell("KVPX_HOST_ROOT='" + root.path() + "' " +
                                 kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost") + " counter list > " +
                                 (root / "list.txt") + " 2>&1"),
              0);
    out = kvpxtest::ReadFile(root / "list.txt");
    for (const char* line :
         {"\\Print Queue(_Total)\\Jobs\t2\n", "\\Print Queue(Laser1)\\Job Errors\t3\n",
          "\\Print Queue(Colour2)\\Out of Paper Errors\t1\n", "\\Print Queue(_Total)\\Not Ready Errors\t2\n",
          "\\Print Queue(Colour2)\\Jobs\t1\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;

    // A job list that cannot be read leaves that queue without values; the total counts the others.
    ASSERT_TRUE(SetSpoolerFault("EnumJobs", kErrorAccessDenied, "Laser1"));
    // Only Laser1's job list fails, so the total of 1 counts only Colour2's job.
    EXPECT_EQ(Sample(query, laserJobs), -1);
    EXPECT_EQ(Sample(query, totalJobs), 1);
    ASSERT_TRUE(ClearSpoolerFaults());
    EXPECT_EQ(Sample(query, laserErrors), 3);  // nothing counted twice after the gap

    // The table still overrides a print queue, as any measured counter.
    ASSERT_TRUE(SetTableCounter("\\Print Queue(Laser1)\\Jobs", 42));
    EXPECT_EQ(Sample(query, laserJobs), 42);

    // A restart of the host starts the counts again; jobs still in a state count it anew.
    ASSERT_TRUE(SetHostSetting("boot_time", "1700000000"));
    // After the new boot time, no remaining job is in error, so Laser1's count is 0. laser[1] and
    // colour[0] are still offline, so they count again and make 2.
    EXPECT_EQ(Sample(query, laserErrors), 0);
    EXPECT_EQ(Sample(query, totalNotReady), 2);
}

TEST_F(HostTest, CounterNameTableNamesEveryObjectAndCounterTheHostOffers) {
    const std::vector<CounterName> names = EnglishCounterNames();
    auto indexOf = [&](const std::string& name) -> int64_t {
        for (const CounterName& n : names)
            if (name == n.name) return n.index;
        return -1;
    };
    // Each name once, each index once, even and ascending.
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i].index % 2, 0u) << names[i].name;
        if (i > 0) {
            EXPECT_LT(names[i - 1].index, names[i].index) << names[i].name;
        }
        for (size_t j = 0; j < i; ++j) {
            EXPECT_FALSE(EqualsNoCase(names[i].name, names[j].name)) << names[i].name;
        }
    }
    // The indices the performance monitor's built-in checks translate by.
    struct Known {
        const char* name;
        int64_t index;
    } known[] = {
        {"Processor", 238},    {"% Processor Time", 6}, {"Memory", 4},   {"Available Bytes", 24},
        {"Paging File", 700},  {"% Usage", 702},        {"System", 2},   {"% Registry Quota In Use", 1350},
        {"Objects", 260},      {"Processes", 248},      {"Server", 330}, {"Errors Access Permissions", 350},
        {"Errors Logon", 348}, {"Errors System", 354}};
    for (const Known& k : known) EXPECT_EQ(indexOf(k.name), k.index) << k.name;

    // Everything the host offers (measured and print queues) has its name in the table.
    AddPrinterWithJobs("Laser1", {}, nullptr);
    std::vector<std::string> objects;
    ASSERT_TRUE(EnumPerfObjects("", objects));
    ASSERT_TRUE(Contains(objects, "Print Queue"));
    for (const std::string& object : objects) {
        EXPECT_GE(indexOf(object), 0) << object;
        std::vector<std::string> counters, instances;
        ASSERT_TRUE(EnumPerfObjectItems("", object, counters, instances)) << object;
        for (const std::string& counter : counters)
            EXPECT_GE(indexOf(counter), 0) << object << "\\" << counter;
    }
    // So do the objects and counters the monitor's checks ask the counter table for.
    for (const char* name : {"Files Open", "Errors Granted Access", "File Directory Searches",
                             "Distributed Transaction Coordinator", "Active Transactions",
                             "In Doubt Transactions", "Microsoft Search", "Active Threads",
                             "Current Connections", "PhysicalDisk", "Current Disk Queue Length"})
        EXPECT_GE(indexOf(name), 0) << name;

    // The strings come in pairs, each index as decimal text followed by its name. This doubles the
    // count, and the first pair shows that the lowest index, 2, belongs to "System".
    std::vector<std::string> strings = CounterNameStrings();
    ASSERT_EQ(strings.size(), 2 * names.size());
    EXPECT_EQ(strings[0], "2");
    EXPECT_EQ(strings[1], "System");
}

}  // namespace

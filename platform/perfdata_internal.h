// Inside the performance data facility (platform/perfdata.h): the measured counters read from /proc
// (perfdata_proc.cpp) and the counter table of a host root (perfdata_store.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/perfdata.h"

namespace platform::perfdata {

// ---- measured counters -------------------------------------------------------------------------

struct CpuTimes {
    uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    uint64_t Total() const { return user + nice + system + idle + iowait + irq + softirq + steal; }
};
struct SwapArea {
    std::string instance;  // its file name with "/" written as "\" (a "/" would split parent and instance)
    int64_t sizeKb = 0, usedKb = 0;
};
struct DiskQueue {
    std::string instance;  // the kernel's disk name ("sda")
    int64_t inFlight = 0;  // requests in progress
};

// One reading of /proc. A source that cannot be read leaves its part empty (its counters then have no
// value; a missing object does not exist).
struct ProcSample {
    std::vector<CpuTimes> cpus;  // [0] all processors, then processor 0, 1, ...
    bool haveMemory = false;
    int64_t availableBytes = 0;
    bool haveSwaps = false;
    std::vector<SwapArea> swaps;
    int64_t processes = -1;  // -1 when unknown
    int64_t threads = -1, runnable = -1;
    bool haveDisks = false;
    std::vector<DiskQueue> disks;
};

// The sources of a sample, as bits: the processor times, memory, paging files, processes and threads,
// disk queues.
inline constexpr unsigned kAllProcSources = 0x1f;
// The source bit of a measured counter; 0 for a counter that is not measured.
unsigned ProcSourceOf(const CounterPathElements& path);
// Reads the sources below procRoot ("/proc"; disks are whole disks of sysBlock, "/sys/block"). A collection
// reads only what its counters need (listing every process for their count is the dearest of them); the
// processor times are always read, as they are rates between two samples.
ProcSample ReadProcSample(const std::string& procRoot = "/proc", const std::string& sysBlock = "/sys/block",
                          unsigned sources = kAllProcSources);

// The measured objects, and the counters and instances of one of them in the sample; false when the
// object is not measured (or its source could not be read).
std::vector<std::string> ProcObjects(const ProcSample& sample);
bool ProcObjectItems(const ProcSample& sample, const std::string& object, std::vector<std::string>& counters,
                     std::vector<std::string>& instances);
// Whether the counter is measured now.
bool ProcCounterExists(const ProcSample& sample, const CounterPathElements& path);
// The value from the last sample and the one before (null when there is none); false when there is no
// value (a rate with one sample, a source or instance gone).
bool ProcCounterValue(const CounterPathElements& path, const ProcSample& now, const ProcSample* before,
                      int64_t& value);

// ---- print queues (perfdata_spool.cpp) ------------------------------------------------------------

struct PrintQueueCounts {
    std::string instance;              // the printer's name, or "_Total"
    bool valid = false;                // false when the spooler did not give this queue's jobs now
    int64_t values[4] = {0, 0, 0, 0};  // Jobs, Job Errors, Not Ready Errors, Out of Paper Errors
};
// One reading of the spooler of a host root; read is false when the spooler could not be listed or the
// root is not the current one. queues[0] is "_Total" (the sum over the valid queues), then the printers
// in the spooler's order. Reading also brings the error counts up to date.
struct SpoolSample {
    bool read = false;
    std::vector<PrintQueueCounts> queues;
};
SpoolSample ReadSpoolSample(const std::string& root);
inline constexpr const char* kPrintQueueObject = "Print Queue";
bool IsSpoolObject(const std::string& object);
// The counters and instances of "Print Queue"; false when the sample was not read.
bool SpoolObjectItems(const SpoolSample& sample, std::vector<std::string>& counters,
                      std::vector<std::string>& instances);
bool SpoolCounterExists(const SpoolSample& sample, const CounterPathElements& path);
// false when the counter does not exist in the sample or its queue has no value now.
bool SpoolCounterValue(const SpoolSample& sample, const CounterPathElements& path, int64_t& value);

// ---- the counter table ---------------------------------------------------------------------------

// The key of a path in the table: MakeCounterPath without the machine, in lower case.
std::string TableKey(const CounterPathElements& path);

}  // namespace platform::perfdata

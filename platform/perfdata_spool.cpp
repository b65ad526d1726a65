// The print queues of the performance data facility: the object "Print Queue" with one instance per
// printer of the spooler and "_Total", read through the spooler's own calls (platform/spooler.h) at each
// sample, so that every spooler behind those calls is counted alike.
//   Jobs                  the jobs in the queue now, in every state
//   Job Errors            } how often a job of the queue entered the error, off-line or paper-out state
//   Not Ready Errors      } since the host booted; a state is counted when a sample first sees it set on
//   Out of Paper Errors   } a job (a state that comes and goes between two samples is not seen)
// The counts and the states last seen live in <root>/printqueue.counts, changed under
// <root>/printqueue.lock (flock), so that every process that samples the host adds to the same counts.
// A printer deleted takes its counts with it; a new boot time (a restart of the host) starts them at 0.
// The spooler belongs to the current host root: a remote server's print queues are not offered.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/perfdata_internal.h"
#include "platform/spooler.h"
#include "platform/text.h"

namespace platform::perfdata {
namespace {

constexpr const char* kTotal = "_Total";

enum CounterId { kJobs, kJobErrors, kNotReady, kOutOfPaper };
constexpr const char* kCounters[] = {"Jobs", "Job Errors", "Not Ready Errors", "Out of Paper Errors"};
// The job status bit whose arrival each error counter counts.
constexpr uint32_t kCountedBits[] = {0, kJobStatusError, kJobStatusOffline, kJobStatusPaperOut};
constexpr uint32_t kAllCountedBits = kJobStatusError | kJobStatusOffline | kJobStatusPaperOut;

struct Counts {
    int64_t errors[4] = {0, 0, 0, 0};  // indexed by CounterId; [kJobs] unused
};

struct CountsFile {
    std::string boot;
    std::map<std::string, Counts> queues;    // by printer name folded to lower case
    std::map<uint32_t, uint32_t> jobStates;  // job id -> counted bits last seen
};

std::string Folded(const std::string& text) {
    return Lower(text);
}

std::string CountsPath(const std::string& root) {
    return root + "/printqueue.counts";
}

CountsFile ReadCounts(const std::string& root) {
    CountsFile file;
    std::ifstream in(CountsPath(root));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) f.push_back(field);
        if (f.size() == 2 && f[0] == "boot") {
            file.boot = f[1];
        } else if (f.size() == 5 && f[0] == "queue") {
            Counts& c = file.queues[Folded(f[1])];
            for (int i = kJobErrors; i <= kOutOfPaper; ++i)
                c.errors[i] = std::strtoll(f[size_t(i) + 1].c_str(), nullptr, 10);
        } else if (f.size() == 3 && f[0] == "job") {
            file.jobStates[uint32_t(std::strtoul(f[1].c_str(), nullptr, 10))] =
                uint32_t(std::strtoul(f[2].c_str(), nullptr, 10));
        }
    }
    return file;
}

std::string CountsText(const CountsFile& file) {
    std::string text = "# Error counts of the host's print queues (performance data); written by the host.\n";
    text += "boot\t" + file.boot + "\n";
    for (const auto& [name, c] : file.queues) {
        text += "queue\t" + name;
        for (int i = kJobErrors; i <= kOutOfPaper; ++i) text += "\t" + std::to_string(c.errors[i]);
        text += "\n";
    }
    for (const auto& [id, bits] : file.jobStates)
        text += "job\t" + std::to_string(id) + "\t" + std::to_string(bits) + "\n";
    return text;
}

// The counts' lock for the lifetime of the object (without it the counts are still read, not kept).
class CountsLock {
  public:
    explicit CountsLock(const std::string& root) {
        fd_ = ::open((root + "/printqueue.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    ~CountsLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    CountsLock(const CountsLock&) = delete;
    CountsLock& operator=(const CountsLock&) = delete;
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

bool SameRoot(const std::string& a, const std::string& b) {
    auto trimmed = [](std::string s) {
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    return trimmed(a) == trimmed(b);
}

// The jobs of one printer, or false when the spooler does not give them now.
bool ReadJobs(const std::string& printer, std::vector<JobInfo2>& jobs) {
    PrinterHandle handle = nullptr;
    if (!OpenPrinter(printer, &handle)) return false;
    uint32_t needed = 0;
    bool ok = EnumJobs(handle, 0, 0xFFFFFFFFu, &jobs, &needed);
    ClosePrinter(handle);
    return ok;
}

const PrintQueueCounts* FindQueue(const SpoolSample& sample, const std::string& instance) {
    for (const PrintQueueCounts& q : sample.queues)
        if (EqualsNoCase(q.instance, instance)) return &q;
    return nullptr;
}

int CounterIndex(const std::string& counter) {
    for (int i = 0; i < 4; ++i)
        if (EqualsNoCase(counter, kCounters[i])) return i;
    return -1;
}

}  // namespace

bool IsSpoolObject(const std::string& object) {
    return EqualsNoCase(object, kPrintQueueObject);
}

SpoolSample ReadSpoolSample(const std::string& root) {
    SpoolSample sample;
    if (!SameRoot(root, HostRoot())) return sample;
    std::vector<PrinterInfo2> printers;
    uint32_t needed = 0;
    if (!EnumPrinters(kPrinterEnumLocal, &printers, &needed)) return sample;
    sample.read = true;

    CountsLock lock(root);
    CountsFile before = ReadCounts(root);
    CountsFile after;
    after.boot = HostSetting("boot_time", "");
    const bool sameBoot = before.boot == after.boot;

    PrintQueueCounts total;
    total.instance = kTotal;
    total.valid = true;
    sample.queues.push_back(total);
    for (const PrinterInfo2& printer : printers) {
        const std::string key = Folded(printer.printerName);
        Counts counts = sameBoot && before.queues.count(key) ? before.queues[key] : Counts{};
        PrintQueueCounts queue;
        queue.instance = printer.printerName;
        std::vector<JobInfo2> jobs;
        if (ReadJobs(printer.printerName, jobs)) {
            queue.valid = true;
            queue.values[kJobs] = int64_t(jobs.size());
            for (const JobInfo2& job : jobs) {
                const uint32_t now = job.status & kAllCountedBits;
                auto seen = before.jobStates.find(job.jobId);
                const uint32_t was = sameBoot && seen != before.jobStates.end() ? seen->second : 0;
                for (int i = kJobErrors; i <= kOutOfPaper; ++i)
                    if ((now & kCountedBits[i]) && !(was & kCountedBits[i])) ++counts.errors[i];
                after.jobStates[job.jobId] = now;
            }
        } else {
            // Jobs not read now: what was seen of them stays for the next sample.
            for (const auto& [id, bits] : before.jobStates) after.jobStates.emplace(id, bits);
        }
        for (int i = kJobErrors; i <= kOutOfPaper; ++i) queue.values[i] = counts.errors[i];
        after.queues[key] = counts;
        if (queue.valid)
            for (int i = 0; i < 4; ++i) sample.queues[0].values[i] += queue.values[i];
        sample.queues.push_back(queue);
    }
    // Job ids are never used again, so states of jobs that left every queue are dropped.
    if (lock.ok()) {
        std::string text = CountsText(after);
        std::string old;
        std::ifstream in(CountsPath(root));
        if (in) old.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (text != old) WriteFileAtomically(CountsPath(root), text, 0600);
    }
    return sample;
}

bool SpoolObjectItems(const SpoolSample& sample, std::vector<std::string>& counters,
                      std::vector<std::string>& instances) {
    if (!sample.read) return false;
    counters.assign(std::begin(kCounters), std::end(kCounters));
    instances.clear();
    for (const PrintQueueCounts& q : sample.queues) instances.push_back(q.instance);
    return true;
}

bool SpoolCounterExists(const SpoolSample& sample, const CounterPathElements& path) {
    return sample.read && IsSpoolObject(path.object) && path.parent.empty() && path.index <= 0 &&
           CounterIndex(path.counter) >= 0 && FindQueue(sample, path.instance) != nullptr;
}

bool SpoolCounterValue(const SpoolSample& sample, const CounterPathElements& path, int64_t& value) {
    if (!SpoolCounterExists(sample, path)) return false;
    const PrintQueueCounts* queue = FindQueue(sample, path.instance);
    if (!queue->valid) return false;
    value = queue->values[CounterIndex(path.counter)];
    return true;
}

}  // namespace platform::perfdata

// The measured counters of the performance data facility, read from /proc (and /sys/block for which
// block devices are whole disks).
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/files.h"
#include "platform/perfdata_internal.h"

namespace platform::perfdata {
namespace {

// The instance name of the sum over all processors, swap areas or disks; Instances and
// InstanceIndex always give it position 0.
constexpr const char* kTotal = "_Total";

// The order fixes the source bits through SourceBit: kCpu 0x1, kMemory 0x2, kSwap 0x4, kSystem
// 0x8, kDisk 0x10. kAllProcSources (0x1f) is all five, so reordering or adding a source changes
// what callers pass.
enum class Source { kCpu, kMemory, kSwap, kSystem, kDisk };

// One row of kMeasured: the object and counter names a path must match (letter case ignored) and
// the part of ProcSample its value comes from.
struct MeasuredCounter {
    const char* object;
    const char* counter;
    Source source;
};

// Every measured counter. The Processor times are shares of the time between two samples.
const MeasuredCounter kMeasured[] = {
    {"Processor", "% Processor Time", Source::kCpu},
    {"Processor", "% User Time", Source::kCpu},
    {"Processor", "% Privileged Time", Source::kCpu},
    {"Processor", "% Idle Time", Source::kCpu},
    {"Memory", "Available Bytes", Source::kMemory},
    {"Memory", "Available KBytes", Source::kMemory},
    {"Memory", "Available MBytes", Source::kMemory},
    {"Paging File", "% Usage", Source::kSwap},
    {"System", "Processes", Source::kSystem},
    {"System", "Threads", Source::kSystem},
    {"System", "Processor Queue Length", Source::kSystem},
    {"Objects", "Processes", Source::kSystem},
    {"Objects", "Threads", Source::kSystem},
    {"PhysicalDisk", "Current Disk Queue Length", Source::kDisk},
};

// For example, kSwap is the third enumerator (2), so its bit is 1u << 2 = 4.
unsigned SourceBit(Source source) {
    return 1u << unsigned(source);
}

// Counters of these sources take an instance (_Total or one processor, swap area or disk); Memory
// and System counters take none, and ProcCounterExists refuses a path that gives one.
bool HasInstances(Source source) {
    return source == Source::kCpu || source == Source::kSwap || source == Source::kDisk;
}

// A false result hides every object and counter of the source. System counts as read when either
// the process count or the loadavg figures came in, so one of them may still be -1.
bool SourceRead(const ProcSample& sample, Source source) {
    switch (source) {
        case Source::kCpu:
            return !sample.cpus.empty();
        case Source::kMemory:
            return sample.haveMemory;
        case Source::kSwap:
            return sample.haveSwaps;
        case Source::kSystem:
            return sample.processes >= 0 || sample.threads >= 0;
        case Source::kDisk:
            return sample.haveDisks;
    }
    return false;
}

// The names in the order InstanceIndex numbers them. For example, cpus holding the "cpu", "cpu0"
// and "cpu1" lines gives "_Total", "0", "1". The result is empty when the source was not read, and
// for Memory and System.
std::vector<std::string> Instances(const ProcSample& sample, Source source) {
    std::vector<std::string> names;
    switch (source) {
        case Source::kCpu:
            if (sample.cpus.empty()) break;
            names.push_back(kTotal);
            for (size_t i = 1; i < sample.cpus.size(); ++i) names.push_back(std::to_string(i - 1));
            break;
        case Source::kSwap:
            if (!sample.haveSwaps) break;
            names.push_back(kTotal);
            for (const SwapArea& swap : sample.swaps) names.push_back(swap.instance);
            break;
        case Source::kDisk:
            if (!sample.haveDisks) break;
            names.push_back(kTotal);
            for (const DiskQueue& disk : sample.disks) names.push_back(disk.instance);
            break;
        default:
            break;
    }
    return names;
}

// Linear search of kMeasured comparing both names without regard to case; null when the pair is
// not measured.
const MeasuredCounter* Find(const std::string& object, const std::string& counter) {
    for (const MeasuredCounter& m : kMeasured)
        if (EqualsNoCase(m.object, object) && EqualsNoCase(m.counter, counter)) return &m;
    return nullptr;
}

// The position of the instance in Instances(), or -1; found without making the list (a status page
// asks once per counter shown).
int InstanceIndex(const ProcSample& sample, Source source, const std::string& instance) {
    // Swap areas and disks count from 1 because 0 is _Total: with swaps [a, b], instance "b" gives
    // 2, which ProcCounterValue turns back into swaps[1].
    auto among = [&](const auto& entries) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (EqualsNoCase(entries[i].instance, instance)) return int(i + 1);
        return -1;
    };
    switch (source) {
        case Source::kCpu: {
            if (sample.cpus.empty()) return -1;
            if (EqualsNoCase(kTotal, instance)) return 0;
            // The processors after the total are named by their number from 0, in decimal.
            if (instance.empty() || instance.size() > 9 || (instance[0] == '0' && instance.size() > 1))
                return -1;
            // At most nine digits keep the number below 10^9, so it cannot overflow and fits an
            // int; a leading zero ("01") is refused so each processor has one name.
            size_t number = 0;
            for (char c : instance) {
                if (c < '0' || c > '9') return -1;
                number = number * 10 + size_t(c - '0');
            }
            // With cpus of size 3 (the total and two processors), "1" gives 2 and "2" gives -1.
            return number + 1 < sample.cpus.size() ? int(number + 1) : -1;
        }
        case Source::kSwap:
            if (!sample.haveSwaps) return -1;
            return EqualsNoCase(kTotal, instance) ? 0 : among(sample.swaps);
        case Source::kDisk:
            if (!sample.haveDisks) return -1;
            return EqualsNoCase(kTotal, instance) ? 0 : among(sample.disks);
        default:
            return -1;
    }
}

// False only when the file cannot be opened; the rest of the stream is copied into text.
bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// The descriptor of <procRoot>/stat to read from its start. The kernel makes /proc/stat afresh at every
// read from its start, so the real one is opened once and kept (kept = true): a sample then costs no open
// and close.
int OpenStat(const std::string& procRoot, bool& kept) {
    kept = false;
    if (procRoot == "/proc") {
        // Opened on the first call with the root "/proc" and never closed; kept only when fstatfs
        // shows it lies on a proc filesystem, otherwise closed and -1, so every later call opens
        // the file anew.
        static const int procStat = [] {
            int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
            struct statfs fs {};
            if (fd >= 0 && (::fstatfs(fd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC)) {
                ::close(fd);
                fd = -1;
            }
            return fd;
        }();
        if (procStat >= 0) {
            kept = true;
            return procStat;
        }
    }
    // Other roots (a test tree, for one) and a failed kept open get a fresh descriptor, which kept
    // = false tells the caller to close.
    return ::open((procRoot + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
}

// The cpu lines at the top of <procRoot>/stat; read as far as they go (the lines after them can be long).
void ReadStat(const std::string& procRoot, ProcSample& sample) {
    bool kept = false;
    const int fd = OpenStat(procRoot, kept);
    if (fd < 0) return;
    // Whether the text holds the beginning of a line after the cpu lines.
    auto pastCpuLines = [](std::string_view text) {
        // Walks line by line; a line with three bytes present that do not begin with "cpu" ends
        // the cpu block, while a partial last line or fewer than three bytes asks for another
        // read.
        for (size_t line = 0; line < text.size();) {
            if (text.compare(line, 3, "cpu") != 0 && text.size() - line >= 3) return true;
            const size_t end = text.find('\n', line);
            if (end == std::string_view::npos) return false;
            line = end + 1;
        }
        return false;
    };
    std::string text;
    char chunk[16384];
    // pread at the text's length needs no seek, so the kept descriptor reads from offset 0 each
    // sample; the loop ends at end of file or on any error but EINTR.
    while (!pastCpuLines(text)) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, off_t(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, size_t(n));
    }
    // Only a descriptor opened for this call is closed; the kept one serves every later sample.
    if (!kept) ::close(fd);
    const char* p = text.c_str();
    // Stops at the first line not beginning with "cpu", including when text is empty because
    // nothing was read.
    while (std::strncmp(p, "cpu", 3) == 0) {  // the cpu lines come first
        const char* nameEnd = p;
        while (*nameEnd && *nameEnd != ' ' && *nameEnd != '\n') ++nameEnd;
        // A name of exactly three characters ("cpu") is the total; "cpu0", "cpu1" are processors.
        const bool total = nameEnd - p == 3;
        CpuTimes t;
        // The fields in their order on the stat line; a line with fewer numbers leaves the rest 0.
        uint64_t* fields[] = {&t.user, &t.nice, &t.system, &t.idle, &t.iowait, &t.irq, &t.softirq, &t.steal};
        const char* q = nameEnd;
        for (uint64_t* field : fields) {
            while (*q == ' ') ++q;
            if (*q < '0' || *q > '9') break;
            uint64_t value = 0;
            for (; *q >= '0' && *q <= '9'; ++q) value = value * 10 + uint64_t(*q - '0');
            *field = value;
        }
        // The total goes to the front so cpus[0] is all processors; a processor line seen before
        // any total is dropped, keeping positions in line with Instances.
        if (total) {
            sample.cpus.insert(sample.cpus.begin(), t);
        } else if (!sample.cpus.empty()) {
            sample.cpus.push_back(t);
        }
        // No line break after the fields means the text ends, so parsing stops.
        const char* lineEnd = std::strchr(q, '\n');
        if (!lineEnd) break;
        p = lineEnd + 1;
    }
}

// Each line is "Name:   value kB"; sscanf takes the name up to the colon and then the number, and
// lines of any other form are skipped.
void ReadMeminfo(const std::string& procRoot, ProcSample& sample) {
    std::ifstream in(procRoot + "/meminfo");
    std::string line;
    int64_t available = -1, freeKb = -1, buffers = 0, cached = 0;
    while (std::getline(in, line)) {
        char name[64] = {};
        long long kb = 0;
        if (std::sscanf(line.c_str(), "%63[^:]: %lld", name, &kb) != 2) continue;
        if (std::strcmp(name, "MemAvailable") == 0) available = kb;
        if (std::strcmp(name, "MemFree") == 0) freeKb = kb;
        if (std::strcmp(name, "Buffers") == 0) buffers = kb;
        if (std::strcmp(name, "Cached") == 0) cached = kb;
    }
    // Kernels before 3.14 have no MemAvailable: free memory plus what the caches would give back.
    if (available < 0 && freeKb >= 0) available = freeKb + buffers + cached;
    // haveMemory stays false when neither MemAvailable nor MemFree was found, for example when the
    // file is missing.
    if (available < 0) return;
    sample.haveMemory = true;
    // Kilobytes to bytes: 2048 kB gives 2097152.
    sample.availableBytes = available * 1024;
}

// haveSwaps is set once the file opens, so a machine without swap still has Paging File with only
// _Total, whose % Usage is 0.
void ReadSwaps(const std::string& procRoot, ProcSample& sample) {
    std::ifstream in(procRoot + "/swaps");
    if (!in) return;
    sample.haveSwaps = true;
    std::string line;
    std::getline(in, line);  // the column headings
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        SwapArea swap;
        std::string type;
        // Columns are file name, type, size and used (in kB); a line that does not parse is
        // skipped.
        if (!(fields >> swap.instance >> type >> swap.sizeKb >> swap.usedKb)) continue;
        // "/dev/sda2" becomes "\dev\sda2", so the name cannot be split as parent and instance.
        for (char& c : swap.instance)
            if (c == '/') c = '\\';
        sample.swaps.push_back(swap);
    }
}

// Processes are the all-digit entries of procRoot. The fourth field of loadavg is
// "runnable/threads": "0.10 0.20 0.30 2/345 6789" gives runnable 2 and threads 345.
void ReadSystem(const std::string& procRoot, ProcSample& sample) {
    if (DIR* dir = ::opendir(procRoot.c_str())) {
        int64_t count = 0;
        while (dirent* entry = ::readdir(dir)) {
            const char* n = entry->d_name;
            if (!*n) continue;
            bool digits = true;
            for (const char* p = n; *p; ++p) digits = digits && std::isdigit(static_cast<unsigned char>(*p));
            if (digits) ++count;
        }
        ::closedir(dir);
        sample.processes = count;
    }
    std::string text;
    if (ReadWholeFile(procRoot + "/loadavg", text)) {
        double a = 0, b = 0, c = 0;
        long long runnable = 0, threads = 0;
        if (std::sscanf(text.c_str(), "%lf %lf %lf %lld/%lld", &a, &b, &c, &runnable, &threads) == 5) {
            sample.runnable = runnable;
            sample.threads = threads;
        }
    }
}

// A name from diskstats is a whole disk when /sys/block has an entry for it; partitions such as
// "sda1" have none.
bool IsWholeDisk(const std::string& sysBlock, const std::string& name) {
    // Loop devices and RAM disks are no disks of the machine.
    if (name.compare(0, 4, "loop") == 0 || name.compare(0, 3, "ram") == 0) return false;
    std::string entry = name;
    for (char& c : entry)
        if (c == '/') c = '!';  // how /sys/block writes a "/" of a device name
    struct stat st {};
    return ::stat((sysBlock + "/" + entry).c_str(), &st) == 0;
}

// haveDisks is set once the file opens, so a machine with no whole disks still has PhysicalDisk
// with a _Total of 0.
void ReadDiskstats(const std::string& procRoot, const std::string& sysBlock, ProcSample& sample) {
    std::ifstream in(procRoot + "/diskstats");
    if (!in) return;
    sample.haveDisks = true;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        unsigned major = 0, minor = 0;
        std::string name;
        if (!(fields >> major >> minor >> name)) continue;
        // After the name: reads (4 fields), writes (4 fields), then the requests in progress.
        uint64_t skip = 0;
        int64_t inFlight = 0;
        bool ok = true;
        // In "8 0 sda 100 0 2000 50 10 0 80 20 3 ...", the eight numbers after "sda" are skipped
        // and 3 is read as requests in progress.
        for (int i = 0; i < 8 && ok; ++i) ok = bool(fields >> skip);
        if (!ok || !(fields >> inFlight)) continue;
        if (!IsWholeDisk(sysBlock, name)) continue;
        sample.disks.push_back({name, inFlight});
    }
}

// Rounds half up: part 1 of 3 gives (200 + 3) / 6 = 33, part 2 of 3 gives 403 / 6 = 67. No elapsed
// time gives 0.
int64_t Percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return 0;
    // Rounded to the nearest whole percent; never above 100.
    int64_t value = int64_t((part * 200 + whole) / (whole * 2));
    return value > 100 ? 100 : value;
}

// A counter that went backwards between samples gives 0 instead of wrapping round to a huge
// difference.
uint64_t Elapsed(uint64_t now, uint64_t before) {
    return now >= before ? now - before : 0;
}

// Idle includes iowait, user includes nice, privileged is system, irq and softirq; steal is only
// in the total, so it counts toward % Processor Time. Total 300 ticks with 100 idle gives (200*200
// + 300) / 600 = 67.
bool CpuValue(const std::string& counter, const CpuTimes& now, const CpuTimes& before, int64_t& value) {
    uint64_t total = Elapsed(now.Total(), before.Total());
    uint64_t idle = Elapsed(now.idle + now.iowait, before.idle + before.iowait);
    uint64_t user = Elapsed(now.user + now.nice, before.user + before.nice);
    uint64_t privileged =
        Elapsed(now.system + now.irq + now.softirq, before.system + before.irq + before.softirq);
    // Idle and total are separate differences, so idle is clamped to keep total - idle from
    // wrapping.
    if (idle > total) idle = total;
    if (EqualsNoCase(counter, "% Processor Time"))
        value = Percent(total - idle, total);
    else if (EqualsNoCase(counter, "% User Time"))
        value = Percent(user, total);
    else if (EqualsNoCase(counter, "% Privileged Time"))
        value = Percent(privileged, total);
    else
        value = Percent(idle, total);
    return true;
}

}  // namespace

// For example "\Memory\Available MBytes" gives kMemory's bit 0x2; a counter only the table knows
// gives 0.
unsigned ProcSourceOf(const CounterPathElements& path) {
    const MeasuredCounter* m = Find(path.object, path.counter);
    return m ? SourceBit(m->source) : 0;
}

// The stat file is read whatever the bits; the other parts are read only when their bit is set and
// stay empty otherwise, so their counters then have no value.
ProcSample ReadProcSample(const std::string& procRoot, const std::string& sysBlock, unsigned sources) {
    ProcSample sample;
    ReadStat(procRoot, sample);
    if (sources & SourceBit(Source::kMemory)) ReadMeminfo(procRoot, sample);
    if (sources & SourceBit(Source::kSwap)) ReadSwaps(procRoot, sample);
    if (sources & SourceBit(Source::kSystem)) ReadSystem(procRoot, sample);
    if (sources & SourceBit(Source::kDisk)) ReadDiskstats(procRoot, sysBlock, sample);
    return sample;
}

// Objects in kMeasured order, each once; System and Objects share the kSystem source and both
// appear when it was read.
std::vector<std::string> ProcObjects(const ProcSample& sample) {
    std::vector<std::string> objects;
    for (const MeasuredCounter& m : kMeasured) {
        if (!SourceRead(sample, m.source)) continue;
        bool known = false;
        for (const std::string& o : objects) known = known || o == m.object;
        if (!known) objects.push_back(m.object);
    }
    return objects;
}

// Counters are appended to the caller's vector, instances replaced; instances come from the first
// matching row, as every row of one object shares a source.
bool ProcObjectItems(const ProcSample& sample, const std::string& object, std::vector<std::string>& counters,
                     std::vector<std::string>& instances) {
    bool found = false;
    for (const MeasuredCounter& m : kMeasured) {
        if (!EqualsNoCase(m.object, object) || !SourceRead(sample, m.source)) continue;
        if (!found) instances = Instances(sample, m.source);
        found = true;
        counters.push_back(m.counter);
    }
    return found;
}

// A parent never matches. For example "\Processor(7)\% Idle Time" on a sample with two processors
// is false, as is "\Memory(_Total)\Available Bytes".
bool ProcCounterExists(const ProcSample& sample, const CounterPathElements& path) {
    const MeasuredCounter* m = Find(path.object, path.counter);
    if (!m || !SourceRead(sample, m->source) || !path.parent.empty()) return false;
    if (!HasInstances(m->source)) return path.instance.empty();
    return InstanceIndex(sample, m->source, path.instance) >= 0;
}

bool ProcCounterValue(const CounterPathElements& path, const ProcSample& now, const ProcSample* before,
                      int64_t& value) {
    // The existence check makes m non-null and, for sources with instances, instance a valid index
    // into now, so the indexing below stays in range.
    if (!ProcCounterExists(now, path)) return false;
    const MeasuredCounter* m = Find(path.object, path.counter);
    int instance = HasInstances(m->source) ? InstanceIndex(now, m->source, path.instance) : -1;
    switch (m->source) {
        case Source::kCpu:
            // A rate needs the same processor in the earlier sample; no earlier sample, or fewer
            // processors in it, gives no value.
            if (!before || size_t(instance) >= before->cpus.size()) return false;
            return CpuValue(path.counter, now.cpus[size_t(instance)], before->cpus[size_t(instance)], value);
        case Source::kMemory:
            value = now.availableBytes;
            // Integer division truncates: 3221225472 bytes gives 3145728 KBytes and 3072 MBytes.
            if (EqualsNoCase(path.counter, "Available KBytes")) value /= 1024;
            if (EqualsNoCase(path.counter, "Available MBytes")) value /= 1024 * 1024;
            return true;
        case Source::kSwap: {
            int64_t size = 0, used = 0;
            // _Total sums sizes and uses over all areas: 250 of 1000 and 750 of 3000 give 1000 of
            // 4000, that is 25.
            if (instance == 0) {
                for (const SwapArea& s : now.swaps) {
                    size += s.sizeKb;
                    used += s.usedKb;
                }
            } else {
                size = now.swaps[size_t(instance - 1)].sizeKb;
                used = now.swaps[size_t(instance - 1)].usedKb;
            }
            // Zero size or nothing used gives 0 without dividing.
            value = size <= 0 || used <= 0 ? 0 : Percent(uint64_t(used), uint64_t(size));
            return true;
        }
        case Source::kSystem:
            if (EqualsNoCase(path.counter, "Processes"))
                value = now.processes;
            else if (EqualsNoCase(path.counter, "Threads"))
                value = now.threads;
            else
                value = now.runnable;
            // A figure that could not be read is -1 and gives false, although the source counts as
            // read.
            return value >= 0;
        case Source::kDisk:
            // _Total sums the requests in progress of every whole disk.
            value = 0;
            if (instance == 0) {
                for (const DiskQueue& d : now.disks) value += d.inFlight;
            } else {
                value = now.disks[size_t(instance - 1)].inFlight;
            }
            return true;
    }
    return false;
}

}  // namespace platform::perfdata

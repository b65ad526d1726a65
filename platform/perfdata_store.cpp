// Counter paths and the counter table of a host root (<root>/perfcounters.tab). One entry a line:
//     value<TAB>PATH<TAB>NUMBER    a counter of the table and its value
//     fail<TAB>PATH                reads of this counter fail
//     fail<TAB>*                   every collection fails
// Changes take <root>/perfcounters.lock (flock) around read, change and atomic rewrite, so that two
// writers lose nothing; readers read the file as the last rename left it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/perfdata_internal.h"
#include "platform/text.h"

namespace platform {

// Joins the elements as \\machine\object(parent/instance#index)\counter. The machine part appears
// only when one is set. The group in parentheses appears only with an instance, so a parent or
// index without an instance is dropped. Any index of 0 or more is written, so 0 gives "#0".
// Example: object "Print Queue", instance "HP", index -1, counter "Jobs" gives "\Print
// Queue(HP)\Jobs".
std::string MakeCounterPath(const CounterPathElements& e) {
    std::string path;
    if (!e.machine.empty()) path += "\\\\" + e.machine;
    path += "\\" + e.object;
    if (!e.instance.empty()) {
        path += "(";
        if (!e.parent.empty()) path += e.parent + "/";
        path += e.instance;
        if (e.index >= 0) path += "#" + std::to_string(e.index);
        path += ")";
    }
    path += "\\" + e.counter;
    return path;
}

// The inverse of MakeCounterPath. Tabs and line breaks are refused because the table keeps one
// entry per line with tab-separated fields. The output is written only on success, so on false the
// caller's elements stay as they were.
bool ParseCounterPath(const std::string& path, CounterPathElements& elements) {
    if (path.find_first_of("\t\r\n") != std::string::npos) return false;
    CounterPathElements e;
    size_t pos = 0;
    // A leading "\\" names a machine that runs up to the next backslash; "\\\Obj\C" has an empty
    // machine name and fails.
    if (path.compare(0, 2, "\\\\") == 0) {
        size_t end = path.find('\\', 2);
        if (end == std::string::npos || end == 2) return false;
        e.machine = path.substr(2, end - 2);
        pos = end;
    }
    if (pos >= path.size() || path[pos] != '\\') return false;
    ++pos;
    // The object ends at the first "(" or "\". A path with neither after the object, or with an
    // empty object name as in "\\C", fails.
    size_t stop = path.find_first_of("(\\", pos);
    if (stop == std::string::npos || stop == pos) return false;
    e.object = path.substr(pos, stop - pos);
    if (path[stop] == '(') {
        // The instance ends at the last ")\": instance names may hold parentheses and backslashes.
        size_t close = path.rfind(")\\");
        // Example: "\Obj(a(b)\c)\Jobs" takes the last ")\", so the instance is "a(b)\c" and the
        // counter is "Jobs".
        if (close == std::string::npos || close < stop) return false;
        std::string inside = path.substr(stop + 1, close - stop - 1);
        // Only the first slash splits off the parent, so "p/a/b" gives parent "p" and instance
        // "a/b".
        size_t slash = inside.find('/');
        if (slash != std::string::npos) {
            e.parent = inside.substr(0, slash);
            inside = inside.substr(slash + 1);
        }
        // A trailing "#" followed by 1 to 8 digits is taken as the index. The size test caps the
        // digits at 8, so atoi cannot overflow an int. "Disk#12" gives instance "Disk" and index
        // 12, while "Disk#" and "Disk#1a" stay whole instance names.
        size_t hash = inside.rfind('#');
        if (hash != std::string::npos && hash + 1 < inside.size() &&
            inside.find_first_not_of("0123456789", hash + 1) == std::string::npos &&
            inside.size() - hash <= 9) {
            e.index = std::atoi(inside.c_str() + hash + 1);
            inside.resize(hash);
        }
        // An instance such as "(#3)" or "(p/)" leaves nothing once the parent and index are taken
        // off, and is refused.
        if (inside.empty()) return false;
        e.instance = inside;
        // With an instance, close+1 is the backslash after ")". Without one, stop already sits on
        // a backslash. Either way the counter is the whole rest of the path, backslashes included.
        stop = close + 1;
    }
    e.counter = path.substr(stop + 1);
    if (e.counter.empty()) return false;
    elements = e;
    return true;
}

namespace perfdata {

// The table key drops the machine and lower-cases the ASCII letters, so "\\host\Obj\C" and
// "\obj\c" share one key. The cast to unsigned char keeps tolower defined for bytes above 127.
std::string TableKey(const CounterPathElements& path) {
    CounterPathElements local = path;
    local.machine.clear();
    std::string key = MakeCounterPath(local);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return key;
}

}  // namespace perfdata

namespace {

std::string TablePath(const std::string& root) {
    return root + "/perfcounters.tab";
}

// The state is cleared first, so on failure it is left empty rather than half-filled. A missing
// table file counts as an empty table and returns true; any other open failure sets the last
// error.
bool ParseTable(const std::string& root, CounterTableState& state) {
    state = CounterTableState{};
    std::ifstream in(TablePath(root));
    if (!in) {
        if (errno == ENOENT) return true;
        SetLastErrorFromErrno(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and "#" lines are skipped. Lines with an unknown tag or the wrong number of
        // fields are ignored without error.
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
        if (fields.size() == 3 && fields[0] == "value") {
            char* end = nullptr;
            errno = 0;
            long long value = std::strtoll(fields[2].c_str(), &end, 10);
            // Only the one entry is dropped when its number is empty, has trailing text, or
            // overflows a long long. For example "12x" or "" skips the line, and the rest of the
            // table still loads.
            if (errno != 0 || end == fields[2].c_str() || *end) continue;
            state.counters.push_back({fields[1], int64_t(value)});
        } else if (fields.size() == 2 && fields[0] == "fail") {
            if (fields[1] == "*")
                state.collectionFailing = true;
            else
                state.failingCounters.push_back(fields[1]);
        }
    }
    return true;
}

// The counters are sorted case-insensitively by path, which changes the caller's state. Failing
// paths keep their order, and "fail\t*" always comes last. The whole text replaces the file in one
// atomic write.
bool WriteTable(const std::string& root, CounterTableState& state) {
    std::sort(state.counters.begin(), state.counters.end(),
              [](const TableCounter& a, const TableCounter& b) { return Lower(a.path) < Lower(b.path); });
    std::string text =
        "# Counter table of the emulated host; change it with \"kvPXHost counter\".\n"
        "# value<TAB>PATH<TAB>NUMBER | fail<TAB>PATH | fail<TAB>* (every collection fails)\n";
    for (const TableCounter& c : state.counters)
        text += "value\t" + c.path + "\t" + std::to_string(c.value) + "\n";
    for (const std::string& p : state.failingCounters) text += "fail\t" + p + "\n";
    if (state.collectionFailing) text += "fail\t*\n";
    return WriteFileAtomically(TablePath(root), text, 0600);
}

// The table's lock for the lifetime of the object.
class TableLock {
  public:
    // The lock is taken on a file of its own because the table itself is replaced by each write.
    // EINTR retries the flock. Any other failure sets the last error and leaves ok() false. The
    // lock is released when the descriptor is closed.
    explicit TableLock(const std::string& root) {
        fd_ = ::open((root + "/perfcounters.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            SetLastErrorFromErrno(errno);
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            SetLastErrorFromErrno(errno);
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    ~TableLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Reads, changes and writes the table of the current root under its lock.
template <typename Change>
bool ChangeTable(Change change) {
    // The order is lock, then parse, then change, then write, all under one lock. Parsing inside
    // the lock is what keeps a concurrent writer's change from being overwritten. When change
    // returns false nothing is written, and its last error stays.
    const std::string& root = HostRoot();
    TableLock lock(root);
    if (!lock.ok()) return false;
    CounterTableState state;
    if (!ParseTable(root, state)) return false;
    if (!change(state)) return false;
    return WriteTable(root, state);
}

// The canonical path of a counter of this host, or false (kErrorInvalidParameter).
bool LocalPath(const std::string& path, std::string& canonical) {
    // A path naming any machine is refused. The parse and rebuild round trip gives the canonical
    // form, so "\Obj(a#007)\C" becomes "\Obj(a#7)\C".
    CounterPathElements e;
    if (!ParseCounterPath(path, e) || !e.machine.empty()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    canonical = MakeCounterPath(e);
    return true;
}

}  // namespace

// The cache is keyed by table path. When stat fails or the path is not a regular file, the table
// is parsed directly, so a missing table still yields an empty state and true.
bool ReadCounterTable(const std::string& hostRoot, CounterTableState& state) {
    // The table is read again only when its file changed: it is replaced whole (a new inode) by every
    // change of ours, and an edit in place changes its size or time.
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        time_t seconds = 0;
        long nanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Kept {
        Stamp stamp;
        CounterTableState state;
    };
    // Never destroyed: a thread may still collect while the process ends.
    static std::mutex& lock = *new std::mutex;
    static std::map<std::string, Kept>& kept = *new std::map<std::string, Kept>;
    struct stat st {};
    const std::string path = TablePath(hostRoot);
    // This path is not cached, so a table that appears later is seen at once.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ParseTable(hostRoot, state);
    const Stamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = kept.find(path);
        // On a cache hit the kept state is copied out while the mutex is held.
        if (found != kept.end() && found->second.stamp == stamp) {
            state = found->second.state;
            return true;
        }
    }
    // Parsing happens outside the mutex. Two threads that miss together both parse, and the later
    // one stores its result.
    if (!ParseTable(hostRoot, state)) return false;
    // A file changed within the clock's granularity could look the same twice: such a one is not kept.
    const bool settled = ::time(nullptr) > stamp.seconds + 1;
    std::lock_guard<std::mutex> guard(lock);
    // Example: a file stamped at second 100 and read at 101 is not kept, because 101 > 101 fails;
    // a read at 102 keeps it. Any older entry for the path is erased so it cannot serve a later
    // read.
    if (!settled) {
        kept.erase(path);
        return true;
    }
    // At most 16 tables are kept. A 17th clears them all rather than evicting one.
    if (kept.size() >= 16) kept.clear();
    kept[path] = Kept{stamp, state};
    return true;
}

// The first entry matching case-insensitively gets the new value. Otherwise the canonical path is
// appended, and WriteTable puts it in sorted place.
bool SetTableCounter(const std::string& path, int64_t value) {
    std::string canonical;
    if (!LocalPath(path, canonical)) return false;
    return ChangeTable([&](CounterTableState& state) {
        for (TableCounter& c : state.counters) {
            if (EqualsNoCase(c.path, canonical)) {
                c.value = value;
                return true;
            }
        }
        state.counters.push_back({canonical, value});
        return true;
    });
}

// Only the first case-insensitive match is removed. When there is none, kErrorFileNotFound is set
// and the file is not rewritten.
bool RemoveTableCounter(const std::string& path) {
    std::string canonical;
    if (!LocalPath(path, canonical)) return false;
    return ChangeTable([&](CounterTableState& state) {
        auto it = std::find_if(state.counters.begin(), state.counters.end(),
                               [&](const TableCounter& c) { return EqualsNoCase(c.path, canonical); });
        if (it == state.counters.end()) {
            SetLastError(kErrorFileNotFound);
            return false;
        }
        state.counters.erase(it);
        return true;
    });
}

// Every case-insensitive copy is removed before one canonical copy is added back, so repeated
// calls never grow the list. Clearing a path that was never failing still rewrites the file and
// returns true.
bool SetCounterFailing(const std::string& path, bool failing) {
    std::string canonical;
    if (!LocalPath(path, canonical)) return false;
    return ChangeTable([&](CounterTableState& state) {
        auto& list = state.failingCounters;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::string& p) { return EqualsNoCase(p, canonical); }),
                   list.end());
        if (failing) list.push_back(canonical);
        return true;
    });
}

// Only the "fail\t*" flag changes; every other entry is read and written back as it was.
bool SetCollectionFailing(bool failing) {
    return ChangeTable([&](CounterTableState& state) {
        state.collectionFailing = failing;
        return true;
    });
}

}  // namespace platform

/*
 * Collects performance counter values for a query from three sources: the counter table read from
 * a host root, the print spooler sample of that root, and a sample of the local /proc and
 * /sys/block. AddCounter resolves a path's machine to a host root and accepts the counter only if
 * the table lists it or the spooler or /proc shows it. Collect refreshes every counter's value,
 * and Value reads the result. The /proc sample is kept across collections, so ProcCounterValue
 * receives the previous one from the second Collect on. The enumeration functions list objects,
 * counters and instances from the same sources.
 */
#include "platform/perfdata.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/perfdata_internal.h"

namespace platform {
namespace {

// The host root of a machine name: empty is the local root, anything else goes through the server
// table (which also knows the local computer's own name).
bool MachineRoot(const std::string& machine, std::string& root) {
    // An empty machine name means the local host; any other name, including the local computer's
    // own, is resolved by ServerRoot, and its result is returned as is.
    if (machine.empty()) {
        root = HostRoot();
        return true;
    }
    return ServerRoot(machine, root);
}

// Each entry's path is parsed again on every call and compared by its key. The first match wins,
// and entries whose path does not parse are skipped. The pointer points into table and is valid
// only while table lives.
const TableCounter* FindInTable(const CounterTableState& table, const std::string& key) {
    for (const TableCounter& c : table.counters) {
        CounterPathElements e;
        if (ParseCounterPath(c.path, e) && perfdata::TableKey(e) == key) return &c;
    }
    return nullptr;
}

// Matches the same way as FindInTable, but over the table's list of failing counter paths.
bool IsFailing(const CounterTableState& table, const std::string& key) {
    for (const std::string& p : table.failingCounters) {
        CounterPathElements e;
        if (ParseCounterPath(p, e) && perfdata::TableKey(e) == key) return true;
    }
    return false;
}

// Keeps the spelling added first: adding "processor" after "Processor" changes nothing, so each
// name is listed once whatever its case.
void AddUnique(std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (EqualsNoCase(n, name)) return;
    names.push_back(name);
}

// Compares lower-cased copies, so "alpha" sorts before "Zeta" although byte order puts "Zeta"
// first. AddUnique leaves no names equal but for case, so the unstable sort has no ties to order.
void SortNoCase(std::vector<std::string>& names) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
}

// Shared by every PerfQuery and atomic, so ids are unique across queries and threads. Starting at
// 1 keeps 0 free as AddCounter's failure value.
std::atomic<uint32_t> g_NextCounterId{1};

}  // namespace

// root is the host root the machine resolved to when the counter was added, and key is the path's
// table key. valid and value hold the result of the latest Collect. before and now are the last
// two /proc samples, and samples counts the collections that took one.
struct PerfQuery::State {
    struct Counter {
        CounterPathElements path;
        std::string root;
        std::string key;
        bool valid = false;
        int64_t value = 0;
    };
    std::map<uint32_t, Counter> counters;
    perfdata::ProcSample before, now;
    int samples = 0;
};

PerfQuery::PerfQuery() : state_(std::make_unique<State>()) {}
PerfQuery::~PerfQuery() = default;

// Returns 0 for an empty object or counter name, an unknown machine or an unreadable table. A
// counter the table lists is accepted at once; otherwise the spooler (for print queue objects) or
// a fresh /proc sample must show that it exists. The counter has no value until the next Collect.
uint32_t PerfQuery::AddCounter(const CounterPathElements& path) {
    std::string root;
    if (path.object.empty() || path.counter.empty() || !MachineRoot(path.machine, root)) return 0;
    CounterTableState table;
    if (!ReadCounterTable(root, table)) return 0;
    std::string key = perfdata::TableKey(path);
    if (!FindInTable(table, key)) {
        bool exists = perfdata::IsSpoolObject(path.object)
                          ? perfdata::SpoolCounterExists(perfdata::ReadSpoolSample(root), path)
                          : perfdata::ProcCounterExists(perfdata::ReadProcSample(), path);
        if (!exists) return 0;
    }
    uint32_t id = g_NextCounterId.fetch_add(1);
    State::Counter counter;
    counter.path = path;
    counter.root = root;
    counter.key = key;
    state_->counters[id] = counter;
    return id;
}

// True only when the id belonged to this query.
bool PerfQuery::RemoveCounter(uint32_t id) {
    return state_->counters.erase(id) == 1;
}

// Reads each distinct root's table once. If any table cannot be read or reports collectionFailing,
// the call fails before a sample is taken or any value changes, so earlier values and the /proc
// history stay as they were.
bool PerfQuery::Collect() {
    std::map<std::string, CounterTableState> tables;
    for (const auto& [id, counter] : state_->counters) {
        if (tables.count(counter.root)) continue;
        CounterTableState& table = tables[counter.root];
        if (!ReadCounterTable(counter.root, table)) return false;
        if (table.collectionFailing) {
            SetLastError(kErrorGenFailure);
            return false;
        }
    }
    // A host without counters still collects: its own switch may say that collections fail.
    if (tables.empty()) {
        CounterTableState table;
        if (!ReadCounterTable(HostRoot(), table)) return false;
        if (table.collectionFailing) {
            SetLastError(kErrorGenFailure);
            return false;
        }
    }
    // Where each counter's value comes from this time: the table (or its failing list), the spooler, or
    // /proc, whose sources are read only as far as these counters need them.
    struct Origin {
        State::Counter* counter;
        bool failing;
        const TableCounter* entry;
    };
    std::vector<Origin> origins;
    origins.reserve(state_->counters.size());
    unsigned sources = 0;
    for (auto& [id, counter] : state_->counters) {
        // Every root was inserted above, so this finds the table read in this call. entry points
        // into that map, which lives until Collect returns.
        const CounterTableState& table = tables[counter.root];
        Origin origin{&counter, IsFailing(table, counter.key), nullptr};
        if (!origin.failing) origin.entry = FindInTable(table, counter.key);
        // Only counters left for /proc add their source bits, so the sample below reads just those
        // sources; with none, sources stays 0.
        if (!origin.failing && !origin.entry && !perfdata::IsSpoolObject(counter.path.object))
            sources |= perfdata::ProcSourceOf(counter.path);
        origins.push_back(origin);
    }
    // The previous sample becomes before. On the first collection there is none, so
    // ProcCounterValue is passed null until the second.
    state_->before = std::move(state_->now);
    state_->now = perfdata::ReadProcSample("/proc", "/sys/block", sources);
    ++state_->samples;
    const perfdata::ProcSample* before = state_->samples >= 2 ? &state_->before : nullptr;
    // The spooler is read once per collection and machine, and only for a query that holds print queues.
    std::map<std::string, perfdata::SpoolSample> spools;
    for (const Origin& origin : origins) {
        State::Counter& counter = *origin.counter;
        // Cleared first, so a failing counter, or one no source can read now, reports no value
        // rather than its old one.
        counter.valid = false;
        if (origin.failing) continue;
        if (origin.entry) {
            counter.value = origin.entry->value;
            counter.valid = true;
        } else if (perfdata::IsSpoolObject(counter.path.object)) {
            auto spool = spools.find(counter.root);
            if (spool == spools.end())
                spool = spools.emplace(counter.root, perfdata::ReadSpoolSample(counter.root)).first;
            counter.valid = perfdata::SpoolCounterValue(spool->second, counter.path, counter.value);
        } else {
            counter.valid = perfdata::ProcCounterValue(counter.path, state_->now, before, counter.value);
        }
    }
    return true;
}

bool PerfQuery::Value(uint32_t id, int64_t& value) const {
    auto it = state_->counters.find(id);
    if (it == state_->counters.end() || !it->second.valid) return false;
    value = it->second.value;
    return true;
}

// strtoul with base 0 accepts "0x0409", "1033" or octal alike. Text with trailing characters,
// zero, or a value above 0xFFFF falls back to 0x0409: "0x10000" gives 0x0409, and "1031" gives
// 1031.
uint16_t SystemDefaultLangId() {
    std::string text = HostSetting("system_language_id", "0x0409");
    char* end = nullptr;
    unsigned long id = std::strtoul(text.c_str(), &end, 0);
    if (end == text.c_str() || *end || id == 0 || id > 0xFFFF) return 0x0409;
    return uint16_t(id);
}

// Takes objects from the table, the /proc sample and, when the spooler sample has items, the print
// queue object. Each is listed once under its first spelling, the list is sorted ignoring case,
// and objects is untouched on failure.
bool EnumPerfObjects(const std::string& machine, std::vector<std::string>& objects) {
    std::string root;
    CounterTableState table;
    if (!MachineRoot(machine, root) || !ReadCounterTable(root, table)) return false;
    std::vector<std::string> found;
    for (const TableCounter& c : table.counters) {
        CounterPathElements e;
        if (ParseCounterPath(c.path, e)) AddUnique(found, e.object);
    }
    for (const std::string& o : perfdata::ProcObjects(perfdata::ReadProcSample())) AddUnique(found, o);
    std::vector<std::string> spoolCounters, spoolInstances;
    if (perfdata::SpoolObjectItems(perfdata::ReadSpoolSample(root), spoolCounters, spoolInstances))
        AddUnique(found, perfdata::kPrintQueueObject);
    SortNoCase(found);
    objects = found;
    return true;
}

bool EnumPerfObjectItems(const std::string& machine, const std::string& object,
                         std::vector<std::string>& counters, std::vector<std::string>& instances) {
    std::string root;
    CounterTableState table;
    if (!MachineRoot(machine, root) || !ReadCounterTable(root, table)) return false;
    std::vector<std::string> foundCounters, foundInstances;
    bool known = false;
    for (const TableCounter& c : table.counters) {
        CounterPathElements e;
        if (!ParseCounterPath(c.path, e) || !EqualsNoCase(e.object, object)) continue;
        known = true;
        AddUnique(foundCounters, e.counter);
        if (e.instance.empty()) continue;
        // Builds parent/instance#index, each part only when present: parent "a", instance "b",
        // index 2 gives "a/b#2". A negative index adds nothing.
        std::string name = e.parent.empty() ? e.instance : e.parent + "/" + e.instance;
        if (e.index >= 0) name += "#" + std::to_string(e.index);
        AddUnique(foundInstances, name);
    }
    // Only the table's names are sorted; names the spooler or /proc add that the table lacks are
    // appended after them, in their own order.
    SortNoCase(foundCounters);
    SortNoCase(foundInstances);
    std::vector<std::string> procCounters, procInstances;
    bool measured =
        perfdata::IsSpoolObject(object)
            ? perfdata::SpoolObjectItems(perfdata::ReadSpoolSample(root), procCounters, procInstances)
            : perfdata::ProcObjectItems(perfdata::ReadProcSample(), object, procCounters, procInstances);
    if (measured) {
        known = true;
        for (const std::string& c : procCounters) AddUnique(foundCounters, c);
        for (const std::string& i : procInstances) AddUnique(foundInstances, i);
    }
    // An object that the table does not name and no source measures fails with kErrorFileNotFound,
    // leaving counters and instances untouched.
    if (!known) {
        SetLastError(kErrorFileNotFound);
        return false;
    }
    counters = foundCounters;
    instances = foundInstances;
    return true;
}

}  // namespace platform

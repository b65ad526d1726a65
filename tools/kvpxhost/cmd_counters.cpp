// kvPXHost counter: the performance counters of the host (platform/perfdata.h): the counter table of
// the root, its fault switches, and a listing of every counter with its value now (measured, the print
// queues of the spooler, and the table).
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/perfdata.h"
#include "tools/kvpxhost/command.h"

namespace kvpxhost {
namespace {

// Printed by UsageError whenever the verb and argument count match none of the forms Counter
// accepts.
constexpr const char* kUsage =
    "usage: kvPXHost counter set PATH VALUE | remove PATH | list | fail PATH|all [off]";
// Rates need two samples; this is the time between them.
constexpr uint64_t kListSampleGapMs = 250;

// Accepts only text that strtoll converts completely in base 10: empty text, trailing characters
// as in 12x, and values outside long long (errno set) are refused; leading spaces and a sign pass
// because strtoll accepts them.
bool ParseValue(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end) return false;
    value = parsed;
    return true;
}

// Reads the platform's last error, so it must run right after the failing call, before another
// call can replace that code.
std::string Error() {
    return "error " + std::to_string(platform::GetLastError());
}

// Every counter of the host: "PATH<TAB>VALUE" (N/A when it has no value), "<TAB>failing" added when its
// reads are switched to fail; a first line "collection<TAB>failing" when every collection fails.
int List() {
    // The table is read only for its failing switches; the values themselves come from the query
    // built below.
    platform::CounterTableState table;
    if (!platform::ReadCounterTable(platform::HostRoot(), table))
        return Failure("cannot read the counter table: " + Error());
    std::vector<std::string> objects;
    if (!platform::EnumPerfObjects("", objects)) return Failure("cannot list the counters: " + Error());
    if (table.collectionFailing) std::cout << "collection\tfailing\n";
    platform::PerfQuery query;
    std::vector<std::pair<std::string, uint32_t>> added;
    for (const std::string& object : objects) {
        std::vector<std::string> counters, instances;
        // An object whose items cannot be listed is skipped rather than ending the whole listing.
        if (!platform::EnumPerfObjectItems("", object, counters, instances)) continue;
        // An object without instances gets one empty instance, so its counters are still visited
        // once with the plain object\counter path.
        if (instances.empty()) instances.push_back("");
        for (const std::string& instance : instances) {
            for (const std::string& counter : counters) {
                platform::CounterPathElements e;
                e.object = object;
                e.counter = counter;
                // With an instance the elements are filled by parsing the full path, which sets
                // the instance fields; a path that does not parse is left out.
                if (!instance.empty()) {
                    std::string path = "\\" + object + "(" + instance + ")\\" + counter;
                    if (!platform::ParseCounterPath(path, e)) continue;
                }
                // An id of 0 means the counter was not added, and it does not appear in the
                // output.
                uint32_t id = query.AddCounter(e);
                if (id) added.push_back({platform::MakeCounterPath(e), id});
            }
        }
    }
    // Two collections 250 ms apart give rate counters their two samples; if either collection
    // fails, every value prints as N/A.
    bool collected = query.Collect();
    platform::Sleep(kListSampleGapMs);
    collected = query.Collect() && collected;
    for (const auto& [path, id] : added) {
        int64_t value = 0;
        std::cout << path << "\t" << (collected && query.Value(id, value) ? std::to_string(value) : "N/A");
        // Failing paths compare without case, so a switch set on \server\errors logon also marks
        // \Server\Errors Logon.
        for (const std::string& failing : table.failingCounters) {
            if (platform::EqualsNoCase(failing, path)) {
                std::cout << "\tfailing";
                break;
            }
        }
        std::cout << "\n";
    }
    return 0;
}

int Counter(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError(kUsage);
    const std::string& verb = args[0];
    if (verb == "list" && args.size() == 1) return List();
    if (verb == "set" && args.size() == 3) {
        int64_t value = 0;
        if (!ParseValue(args[2], value)) return UsageError("not a 64-bit number: " + args[2]);
        // kErrorInvalidParameter means the path is not a counter of this host and is reported as
        // bad usage; any other error is a write failure.
        if (!platform::SetTableCounter(args[1], value)) {
            if (platform::GetLastError() == platform::kErrorInvalidParameter)
                return UsageError("not a counter path of this host: " + args[1]);
            return Failure("cannot write the counter table: " + Error());
        }
        return 0;
    }
    if (verb == "remove" && args.size() == 2) {
        if (platform::RemoveTableCounter(args[1])) return 0;
        if (platform::GetLastError() == platform::kErrorInvalidParameter)
            return UsageError("not a counter path of this host: " + args[1]);
        // Only remove tells apart a valid path that has no entry in the table.
        if (platform::GetLastError() == platform::kErrorFileNotFound)
            return Failure("no such counter in the table: " + args[1]);
        return Failure("cannot write the counter table: " + Error());
    }
    // PATH or all, with an optional literal off: two arguments switch failing on, three with off
    // switch it off again.
    if (verb == "fail" && (args.size() == 2 || (args.size() == 3 && args[2] == "off"))) {
        bool failing = args.size() == 2;
        // all is taken as the literal keyword before any path handling.
        bool ok = args[1] == "all" ? platform::SetCollectionFailing(failing)
                                   : platform::SetCounterFailing(args[1], failing);
        if (ok) return 0;
        if (platform::GetLastError() == platform::kErrorInvalidParameter)
            return UsageError("not a counter path of this host: " + args[1]);
        return Failure("cannot write the counter table: " + Error());
    }
    return UsageError(kUsage);
}

// Ties the command name counter and its help text to Counter.
KvpxHostCommand counterCommand(
    "counter",
    "  counter set PATH VALUE    give a counter of the host's table a fixed value\n"
    "                            (PATH like \\Server\\Errors Logon or \\Processor(_Total)\\% Processor "
    "Time)\n"
    "  counter remove PATH       take a counter out of the table (it no longer exists\n"
    "                            unless Linux measures it)\n"
    "  counter list              every counter of the host with its value now (also\n"
    "                            \\Print Queue(PRINTER)\\... of every printer and _Total)\n"
    "  counter fail PATH [off]   make the reads of one counter fail (or work again)\n"
    "  counter fail all [off]    make every collection fail (or work again)",
    Counter);

}  // namespace
}  // namespace kvpxhost

// Performance data of the emulated host (stands in for the platform's performance counters: counter
// paths, queries that collect samples, and the lists of objects, counters and instances a counter browser
// shows).
//
// Counter paths have the platform's form
//     \\MACHINE\Object(Parent/Instance#Index)\Counter
// where the machine, the parentheses (objects without instances), the parent and the index are optional:
// "\Processor(_Total)\% Processor Time", "\Memory\Available MBytes". Names match without regard to case.
//
// Two providers answer for a machine:
//   - the counter table of its host root (<root>/perfcounters.tab, written by "kvPXHost counter" and by
//     tests): any path with a fixed 64-bit value, plus fault switches that make the reads of one counter,
//     or every collection, fail. An entry in the table also hides a measured counter of the same path.
//   - what Linux measures, from /proc (perfdata_proc.cpp): Processor (instances _Total, 0, 1, ...),
//     Memory, Paging File (_Total and each swap area), System, Objects, PhysicalDisk (_Total and each
//     disk). "% ..." time counters of Processor are rates: they need two collections, and their value
//     covers the time between the last two.
//   - the print queues of the spooler (perfdata_spool.cpp, through platform/spooler.h): object
//     "Print Queue", instances "_Total" and every printer, counters "Jobs" (queued now), "Job Errors",
//     "Not Ready Errors" and "Out of Paper Errors" (counted since the host booted, from the jobs' error,
//     off-line and paper-out states).
// A counter that no provider knows does not exist: it cannot be added to a query. A remote machine
// is a server of the host root's server table (platform/hostroot.h); its table is that root's, and its
// measured counters are this machine's (the servers of one host share its kernel); print queues are
// those of the current root only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The parts of a counter path. index is -1 when the path names none.
struct CounterPathElements {
    std::string machine;  // without the leading backslashes; empty = the local computer
    std::string object;
    std::string parent;
    std::string instance;  // empty for objects without instances
    int index = -1;
    std::string counter;
};

// "\\MACHINE\Object(Parent/Instance#Index)\Counter" with the parts that are set.
std::string MakeCounterPath(const CounterPathElements& elements);
// Splits a path; false (elements untouched) when it is not a counter path: no object or counter, an
// unclosed instance, a tab or line break anywhere.
bool ParseCounterPath(const std::string& path, CounterPathElements& elements);

// ---- the counter table of the current host root --------------------------------------------------

// Each returns false with the last error set when the table cannot be written or the path is not a
// counter path of this host (a path with a machine name is refused: the table belongs to one root).
bool SetTableCounter(const std::string& path, int64_t value);
// false with kErrorFileNotFound when the table has no such counter.
bool RemoveTableCounter(const std::string& path);
// Makes the reads of one counter fail (or work again); the counter stays in its query.
bool SetCounterFailing(const std::string& path, bool failing);
// Makes every collection of the host fail (or work again).
bool SetCollectionFailing(bool failing);

struct TableCounter {
    std::string path;  // as MakeCounterPath writes it, in the letter case first set
    int64_t value = 0;
};
struct CounterTableState {
    std::vector<TableCounter> counters;        // in path order (letter case ignored)
    std::vector<std::string> failingCounters;  // paths whose reads fail
    bool collectionFailing = false;
};
// The table of a host root; a missing table is empty. false when it cannot be read.
bool ReadCounterTable(const std::string& hostRoot, CounterTableState& state);

// ---- objects, counters and instances ------------------------------------------------------------

// The objects of a machine (table and measured), sorted without regard to case; false when the machine
// is not known.
bool EnumPerfObjects(const std::string& machine, std::vector<std::string>& objects);
// The counters and instances of one object ("Parent/Instance" for instances with a parent, "#n" added
// for an index): those of the table sorted without regard to case, then the measured ones; false when the
// machine or the object is not known.
bool EnumPerfObjectItems(const std::string& machine, const std::string& object,
                         std::vector<std::string>& counters, std::vector<std::string>& instances);

// ---- counter names ---------------------------------------------------------------------------------

// Where the registry keeps the counter names, one subkey per language named by the primary language id
// as three lower-case hexadecimal digits ("009" English); its multi-string value "Counter" holds pairs of
// index text and name. A new registry file holds the English table (platform/registry.cpp); a table that
// is deleted, or the subkey of another language, is missing.
inline constexpr const char* kPerflibKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
inline constexpr const char* kPerflibEnglishSubkey = "009";
inline constexpr const char* kPerflibCounterValue = "Counter";

struct CounterName {
    uint32_t index;
    const char* name;
};
// Index and English name of every object and counter name the host offers (each name once; one index
// for a name that several objects use), in index order.
std::vector<CounterName> EnglishCounterNames();
// The same as the strings of the "Counter" value: index text, name, index text, name, ...
std::vector<std::string> CounterNameStrings();

// The system's default language id, which chooses the language of the counter names under the
// registry's Perflib key. Host setting (host.conf): system_language_id, decimal or 0x-hex; default
// 0x0409 (English, United States).
uint16_t SystemDefaultLangId();

// ---- queries ---------------------------------------------------------------------------------------

// A set of counters sampled together. Not shared between threads without a lock of the caller's.
class PerfQuery {
  public:
    PerfQuery();
    ~PerfQuery();
    PerfQuery(const PerfQuery&) = delete;
    PerfQuery& operator=(const PerfQuery&) = delete;

    // The id (never 0, never used again in the process) of the added counter; 0 when the machine is not
    // known or the counter does not exist there now.
    uint32_t AddCounter(const CounterPathElements& path);
    // false when the id is not (or no more) in the query.
    bool RemoveCounter(uint32_t id);
    // Takes a new sample of every counter. false (the previous sample kept) when the table of one of the
    // machines cannot be read or makes collections fail.
    bool Collect();
    // The value of the last sample; false when the id is not in the query, no sample was taken yet, a
    // rate has only one sample, the counter's reads fail, or it no longer exists.
    bool Value(uint32_t id, int64_t& value) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform

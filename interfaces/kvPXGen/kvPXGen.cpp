/*
 * Wraps one process-wide platform::PerfQuery behind numbered handles, with g_Lock guarding the
 * query, its current handle and the handle counter. Opening replaces any existing query and issues
 * a new handle, so a handle from an earlier query no longer passes IsOpenQuery. Each call takes
 * the lock, checks its arguments, then passes through to the query; counter handles are the ids
 * that query returns.
 */
#include "interfaces/kvPXGen/kvPXGen.h"

#include <memory>
#include <mutex>

#include "platform/perfdata.h"

namespace {

std::mutex g_Lock;
std::unique_ptr<platform::PerfQuery> g_Query;
KVGENHANDLE g_QueryHandle = 0;
KVGENHANDLE g_NextQueryHandle = 1;

// Callers must hold g_Lock.
bool IsOpenQuery(int version, KVGENHANDLE query) {
    return version == KVPXGEN_VERSION && g_Query && query != 0 && query == g_QueryHandle;
}

}  // namespace

int kvPXGen_OpenQuery(int version, KVGENHANDLE* query) {
    if (version != KVPXGEN_VERSION || !query) return 0;
    std::lock_guard<std::mutex> lock(g_Lock);
    g_Query = std::make_unique<platform::PerfQuery>();
    g_QueryHandle = g_NextQueryHandle++;
    *query = g_QueryHandle;
    return 1;
}

int kvPXGen_AddCounter(int version, KVGENHANDLE* counter, KVGENHANDLE query, const char* machine,
                       const char* object, const char* counterName, const char* instance, const char* parent,
                       int reserved) {
    if (!counter) return 0;
    *counter = 0;
    if (!object || !counterName || reserved != 0) return 0;
    std::lock_guard<std::mutex> lock(g_Lock);
    if (!IsOpenQuery(version, query)) return 0;
    platform::CounterPathElements path;
    path.machine = machine ? machine : "";
    while (path.machine.compare(0, 1, "\\") == 0) path.machine.erase(0, 1);
    path.object = object;
    path.counter = counterName;
    path.instance = instance ? instance : "";
    path.parent = parent ? parent : "";
    uint32_t id = g_Query->AddCounter(path);
    // An id of 0 means the query refused the counter; *counter stays 0.
    if (id == 0) return 0;
    *counter = id;
    return 1;
}

int kvPXGen_CollectData(int version, KVGENHANDLE query) {
    std::lock_guard<std::mutex> lock(g_Lock);
    if (!IsOpenQuery(version, query)) return 0;
    return g_Query->Collect() ? 1 : 0;
}

int kvPXGen_GetCounterValue(KVGENHANDLE counter, int64_t* value) {
    if (counter == 0 || !value) return 0;
    std::lock_guard<std::mutex> lock(g_Lock);
    // Only the counter id is checked here, with no version or query handle.
    if (!g_Query) return 0;
    int64_t read = 0;
    if (!g_Query->Value(counter, read)) return 0;
    *value = read;
    return 1;
}

void kvPXGen_RemoveCounter(KVGENHANDLE counter) {
    std::lock_guard<std::mutex> lock(g_Lock);
    if (g_Query && counter != 0) g_Query->RemoveCounter(counter);
}

void kvPXGen_CloseQuery() {
    std::lock_guard<std::mutex> lock(g_Lock);
    // Destroys the query's counters too; later counter calls return 0 until a new open.
    g_Query.reset();
    g_QueryHandle = 0;
}

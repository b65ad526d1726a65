// kvPXGen: the performance-data library of the service, on the host's performance data
// (platform/perfdata.h). One query is open at a time; its counters are named by object, counter,
// instance and parent instance on a machine (empty: the local computer), and each collection takes a new
// sample of all of them.
//
// The first argument of the query operations is the version of the calling convention; only
// KVPXGEN_VERSION (4) is accepted, any other value fails. Handles are never 0 and never used again in
// the process, so a removed counter or a closed query cannot be confused with a later one.
// Every function may be called from any thread; the service calls them only under g_PerfDataLock.
#pragma once

#include <cstdint>

#define KVPXGEN_VERSION 4

typedef uint32_t KVGENHANDLE;

// Opens the query (closing one that is still open, with its counters). Nonzero when open; *query
// receives its handle.
int kvPXGen_OpenQuery(int version, KVGENHANDLE* query);

// Adds a counter of the open query: 1 when added (*counter its handle), 0 when the query is not the
// open one, the machine is not known, or the counter does not exist there (*counter then 0). instance
// and parent may be empty or null; reserved is 0.
int kvPXGen_AddCounter(int version, KVGENHANDLE* counter, KVGENHANDLE query, const char* machine,
                       const char* object, const char* counterName, const char* instance, const char* parent,
                       int reserved);

// Nonzero when a new sample of every counter of the query was taken.
int kvPXGen_CollectData(int version, KVGENHANDLE query);

// 1 when the counter's value in the last sample is valid (*value set); 0 for a null, removed or unknown
// handle, before the first sample, for a rate with a single sample and for a counter whose read failed.
int kvPXGen_GetCounterValue(KVGENHANDLE counter, int64_t* value);

// Removes the counter from the open query (an unknown handle is ignored).
void kvPXGen_RemoveCounter(KVGENHANDLE counter);

// Closes the open query and its counters (nothing when none is open).
void kvPXGen_CloseQuery();

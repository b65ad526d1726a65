#pragma once

#include <cstddef>

// Keeping a long-running process small: what it holds after start-up should be what it uses while idle;
// and what it may hold at most.

namespace platform {

// Call first in main(), before any thread starts and before any SQLite database is opened. A SQLite
// connection then takes page-cache memory as it reads pages, instead of a block for 20 pages (about
// 85 KB, all of it written) up front: the host's stores are a few pages each, and a process with a
// handful of long-lived connections (and the ODBC driver's) would keep half a megabyte it never uses.
// And all threads allocate from one heap: the service's threads are many and mostly asleep, and a heap
// of its own for each of them would keep its partly used pages resident.
void ConfigureLongRunningProcess();

// Gives the heap's free pages back to the system (every allocation arena): after start-up, whose
// temporary buffers would otherwise stay resident for the life of the process.
void ReleaseFreeMemory();

// How many descriptors the process may have open at once (its soft limit; a very large or unlimited one
// reads as 1 << 20).
size_t OpenDescriptorLimit();

}  // namespace platform

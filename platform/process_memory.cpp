#include "platform/process_memory.h"

#include <malloc.h>
#include <sqlite3.h>

namespace platform {

void ConfigureLongRunningProcess() {
    // No initial bulk allocation per connection. Refused (and harmless) once the library is initialised.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    mallopt(M_ARENA_MAX, 1);
}

void ReleaseFreeMemory() {
    malloc_trim(0);
}

}  // namespace platform

#include "platform/process_memory.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

namespace platform {

void ConfigureLongRunningProcess() {
    // No initial bulk allocation per connection. Refused (and harmless) once the library is initialised.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    mallopt(M_ARENA_MAX, 1);
}

void ReleaseFreeMemory() {
    malloc_trim(0);
}

size_t OpenDescriptorLimit() {
    constexpr size_t kMost = size_t{1} << 20;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kMost)
        return kMost;
    return size_t(limit.rlim_cur);
}

}  // namespace platform

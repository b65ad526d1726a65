// kvPXHost reboots: lists the restarts of Windows recorded on the host (platform/host_restart.h).
#include <cstdio>
#include <iostream>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/host_restart.h"
#include "tools/kvpxhost/command.h"

namespace kvpxhost {
namespace {

// One line per restart, oldest first: "2026-03-01 14:05:09 UTC  pid 1234  kvPXUlvar  reboot,force".
int Reboots(const std::vector<std::string>& args) {
    if (!args.empty()) return UsageError("usage: kvPXHost reboots");
    std::vector<platform::HostRestartRecord> records;
    if (!platform::ReadHostRestarts(records))
        return Failure("cannot read the restart log: error " + std::to_string(platform::GetLastError()));
    for (const auto& record : records) {
        platform::LocalTime t = platform::ToUtc(record.timeUtcMillis);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d UTC", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
        std::cout << stamp << "  pid " << record.processId << "  " << record.program << "  "
                  << platform::RestartFlagsText(record.flags) << "\n";
    }
    return 0;
}

KvpxHostCommand rebootsCommand("reboots", "  reboots                   list the recorded restarts of Windows",
                               Reboots);

}  // namespace
}  // namespace kvpxhost

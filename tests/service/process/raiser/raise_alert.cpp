// kvpx_raise_alert <data directory> <message>: raises one alert into the data directory of the host root
// (KVPX_HOST_ROOT) as a monitor of the service does. Before and after the raise it looks for two files
// that are never there ("/kvpx-raise-begins", "/kvpx-raise-ends"), so that a trace of the process shows
// where the raise begins and ends. Exit status 0 when the alert was recorded.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "service/alerting/alert_notify.h"
#include "service/core/state.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvpx_raise_alert <data directory> <message>\n");
        return 2;
    }
    std::snprintf(g_DataDirectory, sizeof g_DataDirectory, "%s", argv[1]);
    std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FS1");
    std::string message = argv[2];
    ::access("/kvpx-raise-begins", F_OK);
    const int recorded = NotifyError(ErrorTypeMonitorSpecific, 4, 0, "Spooler", "Service Monitor",
                                     message.data(), "Spooler", nullptr, nullptr, 0);
    ::access("/kvpx-raise-ends", F_OK);
    return recorded == 1 ? 0 : 1;
}

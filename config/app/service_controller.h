// Starts, stops, restarts and queries the monitor service through the service manager of the chosen
// server, showing the wait window while it works and an error box when it cannot. Every call blocks the
// utility's one thread while it waits.
#pragma once

#include <string>

class CServiceController {
  public:
    virtual ~CServiceController() = default;
    // The machine every controller works on from now on (empty: the local computer). Process-wide.
    static void SetServerName(const std::string& name);
    // "" for the local computer, else the name with "\\" in front unless it already has it.
    static std::string MachineName();

    // 1 when the service is in any state but stopped and stop-pending; 0 otherwise, also when the
    // manager, the service or its status cannot be reached.
    int IsServiceRunning();
    int StartServer();
    // A refused stop control (for example: the service is not running) counts as success.
    int StopServer();
    int RestartServer();
};

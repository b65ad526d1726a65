// The service side of service control, in place of the platform's service control dispatcher: a
// process that the emulated service manager (platform/service_manager.h) started hands its main thread
// to StartServiceCtrlDispatcher, which runs the service procedure on a new thread, listens on the
// service's control socket and calls the registered control handler on its own thread. Status reports
// go into the host's service database and its history.
#pragma once

#include <cstdint>
#include <string>

#include "platform/service_manager.h"

namespace platform {

using ServiceMainFunction = void (*)(uint32_t argc, char** argv);
using HandlerFunction = void (*)(uint32_t control);

struct ServiceTableEntry {
    const char* serviceName;
    ServiceMainFunction serviceProc;
};

// table ends with an entry whose name is null. Runs the entry of the service this process was started
// for (the only entry of a one-entry table otherwise) with argv[0] = the service name followed by the
// start arguments, and returns true once the service has reported kServiceStopped (or its procedure has
// returned; then the stop is reported on its behalf). In a process that the manager did not start it
// fails at once with kErrorFailedServiceControllerConnect.
bool StartServiceCtrlDispatcher(const ServiceTableEntry* table);

using ServiceStatusHandle = struct ServiceStatusHandleObject*;

// Registers the control handler of the running service; null with kErrorFailedServiceControllerConnect
// outside a dispatcher, kErrorServiceDoesNotExist for another name.
ServiceStatusHandle RegisterServiceCtrlHandler(const std::string& serviceName, HandlerFunction handler);

// Publishes a status report (kept in the history). Reports from several threads are written one at a
// time. Fails with kErrorInvalidHandle, kErrorInvalidParameter (null status) or kErrorInvalidData (a
// state outside 1 to 7).
bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus* status);

}  // namespace platform

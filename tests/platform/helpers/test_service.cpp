// A small service for the service manager's tests, built on the dispatcher.
//   kvpx_test_service [--pausable] [ARGS...]  runs as a service: start pending with check points 1, 2, 3,
//       running, and on the stop control stop pending (4, 5) and stopped. It writes what it was given to
//       <root>/helper-<service name>.txt.
//   kvpx_test_service --late FILE  reaches its dispatcher only once FILE exists (at most 60 s), ignoring
//       SIGTERM meanwhile, as a service that starts slowly would; what the dispatcher answered goes to
//       FILE.result.
//   kvpx_test_service connect SOCKET  asks a control socket for an interrogate: exit 0 answered, 1 the
//       connection was refused, 2 the service refused this caller, 3 anything else.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/service_dispatcher.h"

namespace {

std::vector<std::string> g_mainArgs;
bool g_pausable = false;
platform::ServiceStatusHandle g_status = nullptr;
platform::ServiceStatus g_last;
std::mutex g_m;
std::condition_variable g_cv;
bool g_stop = false;

void Report(uint32_t state, uint32_t checkPoint) {
    platform::ServiceStatus st;
    st.currentState = state;
    st.checkPoint = checkPoint;
    st.waitHint = state == platform::kServiceRunning || state == platform::kServiceStopped ? 0 : 3000;
    if (state == platform::kServiceRunning || state == platform::kServicePaused) {
        st.controlsAccepted = platform::kServiceAcceptStop | platform::kServiceAcceptShutdown |
                              (g_pausable ? platform::kServiceAcceptPauseContinue : 0);
    }
    g_last = st;
    platform::SetServiceStatus(g_status, &st);
}

void Handler(uint32_t control) {
    switch (control) {
        case platform::kServiceControlStop:
        case platform::kServiceControlShutdown: {
            Report(platform::kServiceStopPending, 4);
            std::lock_guard<std::mutex> lock(g_m);
            g_stop = true;
            g_cv.notify_all();
            break;
        }
        case platform::kServiceControlPause:
            Report(platform::kServicePaused, 0);
            break;
        case platform::kServiceControlContinue:
            Report(platform::kServiceRunning, 0);
            break;
        default:
            break;
    }
}

std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "|" : "") + v[i];
    return out;
}

void ServiceMain(uint32_t argc, char** argv) {
    g_status = platform::RegisterServiceCtrlHandler(argv[0], Handler);
    if (!g_status) return;
    const char* root = std::getenv("KVPX_HOST_ROOT");
    std::ofstream info(std::string(root ? root : ".") + "/helper-" + argv[0] + ".txt");
    info << "main:" << Join(g_mainArgs) << "\n"
         << "service:" << Join(std::vector<std::string>(argv, argv + argc)) << "\n"
         << "marker:" << (std::getenv("KVPX_SERVICE_NAME") ? "set" : "unset") << "\n"
         << "root:" << (root ? root : "") << "\n";
    info.close();
    for (uint32_t cp = 1; cp <= 3; ++cp) Report(platform::kServiceStartPending, cp);
    Report(platform::kServiceRunning, 0);
    {
        std::unique_lock<std::mutex> lock(g_m);
        g_cv.wait(lock, [] { return g_stop; });
    }
    Report(platform::kServiceStopPending, 5);
    Report(platform::kServiceStopped, 0);
}

int Connect(const char* path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    const char request[] = "control 4\n";
    send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char reply[64] = {};
    ssize_t n = recv(fd, reply, sizeof reply - 1, 0);
    close(fd);
    if (n <= 0) return 3;
    if (std::strncmp(reply, "error 5", 7) == 0) return 2;
    return std::strncmp(reply, "ok", 2) == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "connect") == 0) return Connect(argv[2]);
    for (int i = 1; i < argc; ++i) {
        g_mainArgs.push_back(argv[i]);
        if (std::strcmp(argv[i], "--pausable") == 0) g_pausable = true;
    }
    std::string late;
    if (argc == 3 && std::strcmp(argv[1], "--late") == 0) {
        late = argv[2];
        signal(SIGTERM, SIG_IGN);
        for (int i = 0; i < 6000 && access(late.c_str(), F_OK) != 0; ++i) usleep(10000);
    }
    platform::ServiceTableEntry table[] = {{"KvpxTestService", ServiceMain}, {nullptr, nullptr}};
    const bool dispatched = platform::StartServiceCtrlDispatcher(table);
    if (!late.empty()) {
        std::ofstream(late + ".result") << (dispatched ? 0u : platform::GetLastError()) << "\n";
    }
    if (!dispatched) {
        std::fprintf(stderr, "StartServiceCtrlDispatcher failed: %u\n", platform::GetLastError());
        return 3;
    }
    return 0;
}

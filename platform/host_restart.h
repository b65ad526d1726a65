// Restart of Windows on the emulated host, in place of the platform's process token, privilege
// adjustment and system restart. The machine is never restarted: a restart is recorded as one line of
// <root>/reboots.log and the host's boot time (host setting boot_time) moves to now, so the host's uptime
// starts again from 0. Then the host's services go through a shut-down and a start as at a reboot: every
// running service is stopped (the shut-down control where it takes it, else stop; killed when it has not
// stopped within kRestartStopGraceMs), the caller's own service last, and then every service set to start
// automatically (boot, system and automatic start) is started, the caller's own service with them.
//
// As the machine's restart outlives the program that asked for it, a program that calls ServeHostRestart
// first thing in main has the restart carried out by a separate process: the same program started again,
// detached. That process sends the caller's own service its shut-down, or, when the caller is no service
// (a program in a console), the interrupt (SIGINT) that ends a console program's run normally; it then
// waits until the caller's process has ended, however long its stop takes (a caller still there after
// kRestartCallerEndLimitMs is killed, as a restart ends every program), and only then starts the
// automatic services. A caller that is killed meanwhile is started again all the same. In a program
// that does not serve restarts (the tests' own), the steps run on a thread of the caller, which waits
// for its own service's stop and, at process exit, for the starts.
//
// Each of the three steps can be made to fail, for tests and demonstrations, by a host setting (host.conf)
// that holds the error code to fail with (missing, empty or 0: the step succeeds):
//   restart_fail_token      opening the process token
//   restart_fail_privilege  enabling the shutdown privilege
//   restart_fail_restart    the restart itself
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Flags of a restart request, numbered as the platform numbers them.
constexpr uint32_t kRestartReboot = 0x2;
constexpr uint32_t kRestartForce = 0x4;

// The shutdown privilege's name.
inline constexpr const char* kShutdownPrivilegeName = "SeShutdownPrivilege";

// Called first thing in main by a program that can carry out restarts: in the process started to carry
// one out, carries it out and ends the process (never returns); otherwise only notes that the program can.
void ServeHostRestart();

// Opens the calling process's token for the privilege adjustment. false with the last error set.
bool OpenShutdownToken();

// Enables the named privilege in the process token. Like the platform's adjustment this reports a
// privilege that could not be granted through the last error, not through its result: it returns true
// and leaves the last error 0 when the privilege is held, or set to the failing code otherwise. An
// unknown privilege name returns false (kErrorNoSuchPrivilege).
bool EnableTokenPrivilege(const std::string& privilegeName);

// Restarts the host: appends the record and moves boot_time to now (through the clock seam). false with
// the last error set when the step is made to fail or the record cannot be written.
bool RestartHost(uint32_t flags);

// How long each service has to stop at a restart before it is killed (real time).
constexpr uint64_t kRestartStopGraceMs = 20000;
// How long the caller's own stop may take before the restart ends its process (real time).
constexpr uint64_t kRestartCallerEndLimitMs = 30 * 60 * 1000;

// Waits (real time) until the services' shut-down and start of the last restart are done; true when done
// or none is under way.
bool WaitForHostRestart(uint64_t realMs);

// One recorded restart.
struct HostRestartRecord {
    int64_t timeUtcMillis = 0;
    uint32_t processId = 0;  // the process that asked for it
    uint32_t flags = 0;
    std::string program;  // that process's name
};

// The recorded restarts, oldest first; a missing log is an empty list. false (last error set) when the
// log exists but cannot be read.
bool ReadHostRestarts(std::vector<HostRestartRecord>& records);

// "reboot,force" and the like for the flags; "none" for 0.
std::string RestartFlagsText(uint32_t flags);

}  // namespace platform

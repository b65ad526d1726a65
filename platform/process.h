// Starting programs, in place of the platform's process creation. A command line is given in the
// platform's form (one string, quoted by its rules) and split into an argument vector by those rules;
// the program is run with posix_spawn, never through a shell of ours. Programs that the system starts by
// name go through the interpreter table:
//
//   CMD /c REST  (also cmd.exe, any letter case)  ->  /bin/sh -c REST
//        REST is one argument, as written, after the command interpreter's own rule for outer quotes:
//        when REST starts with a double quote, that quote and the last double quote of REST are removed
//        (text after the last quote stays), unless REST is exactly one quoted name of an executable file
//        with blanks in it. So `CMD /c "echo hi"` runs `echo hi`.
//   CScript ARGS, CScript /nologo ARGS  ->  <vbscript_host> ARGS   (host setting, see below; /nologo is
//        the script host's own switch and is dropped). With no host configured starting fails as a
//        missing program would (kErrorFileNotFound).
//   Notepad ARGS (also notepad.exe)  ->  $VISUAL ARGS when VISUAL is set (split at blanks), else xdg-open
//   http://... or https://...        ->  xdg-open URL
//   anything else                    ->  the program itself (searched in PATH when the name has no '/')
//
// Host setting (host.conf): vbscript_host = the program that runs VBScript files (default: none).
//
// The child inherits no descriptor but stdin, stdout and stderr, starts with default signal handling and
// an empty signal mask, and inherits the environment. A child is never killed by a time-out; a child
// whose handle is dropped while it runs is reaped when it ends (one small waiter thread per running
// child waits for exactly its pid, so no zombie stays and no other code's children are taken).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h"

namespace platform {

struct LogonToken;
struct ProcessOptions;

// Splits a command line by the platform's rules: arguments are separated by blanks and tabs outside
// double quotes; 2n backslashes before a double quote give n backslashes and the quote opens or closes
// quoting; 2n+1 backslashes before a quote give n backslashes and a literal quote; other backslashes are
// literal; inside quotes a doubled quote gives a literal quote. The first argument (the program name)
// has no escapes: double quotes only group. Leading blanks are skipped.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The argument vector that runs the command line on this host, after the interpreter table. false, with
// error set (kErrorFileNotFound when no program can be named, e.g. CScript without a host), otherwise.
bool ResolveCommandLine(std::string_view commandLine, std::vector<std::string>& argv, uint32_t& error);

// A started child process: the handle to wait on it (alone or in WaitForAny) and to read its exit code.
class Process : public Waitable {
  public:
    ~Process() override = default;  // closes the handle only: the child runs on and is reaped later
    pid_t Pid() const;
    // kStillActive (259) while the child runs; then its exit status, or 128 + the signal number when a
    // signal ended it. A child that was reaped by someone else reads 1067.
    uint32_t ExitCode() const;
    bool Ended() const;
    // kWaitObject0 when the child has ended, kWaitTimeout otherwise. Never kills the child.
    uint32_t Wait(uint64_t timeoutMs) { return WaitForOne(*this, timeoutMs); }

    bool TryAcquireLocked() override;

    struct State;

  private:
    friend std::unique_ptr<Process> StartProcess(std::string_view, const std::string&, bool);
    friend std::unique_ptr<Process> StartProcessAs(const std::vector<std::string>&, const ProcessOptions&);
    explicit Process(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Starts the command line with the given working directory (empty: the caller's). hidden asks for no
// window, which has no effect here. nullptr on failure with GetLastError() set: kErrorFileNotFound for a
// missing program, kErrorAccessDenied for one that cannot be run, kErrorDirectory for a working directory
// that does not exist, kErrorInvalidParameter for an empty command line.
std::unique_ptr<Process> StartProcess(std::string_view commandLine, const std::string& workingDirectory = "",
                                      bool hidden = true);

// How StartProcessAs starts a program.
struct ProcessOptions {
    // The account the program runs as (platform/logon.h): its groups, gid and uid are taken in the child
    // before exec, and the program is not run at all when they cannot all be taken (or, for a user other
    // than root, when root could be taken back). nullptr: as this process.
    const LogonToken* user = nullptr;
    // Native working directory; empty: the user's profile (LoadUserProfile), or the caller's.
    std::string workingDirectory;
    // Descriptors that become the child's stdin, stdout and stderr (they are duplicated; the caller keeps
    // and closes its own). -1: /dev/null for stdin, the caller's for stdout and stderr.
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
};

// Starts argv (argv[0] an absolute path, run as it stands: no interpreter table, no PATH search) in a
// process group of its own. With a user, the environment is that user's alone (HOME, USER, LOGNAME,
// SHELL=/bin/sh, PATH=/usr/local/bin:/usr/bin:/bin), not this process's. nullptr on failure with
// GetLastError() set (kErrorFileNotFound, kErrorAccessDenied, kErrorPrivilegeNotHeld when the account
// could not be taken, kErrorInvalidParameter).
std::unique_ptr<Process> StartProcessAs(const std::vector<std::string>& argv, const ProcessOptions& options);

// Ends a started process and, when it leads a group of its own, every process of that group (SIGKILL).
// true when the signal was sent.
bool TerminateProcessTree(const Process& process);

}  // namespace platform

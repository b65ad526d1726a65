/*
 * Turns Windows-style command lines into argument vectors and starts child processes, tracking
 * each one through a Process::State shared with a detached waiter thread under the dispatcher
 * lock. Resolve maps the program name: URLs go to xdg-open, "cmd /c" goes to /bin/sh -c, cscript
 * goes to the configured script host, notepad goes to $VISUAL, and Windows-form paths go through
 * the drive map. StartProcess uses posix_spawn, and StartProcessAs uses fork and execve with an
 * optional user switch and an error pipe. Both start ReapChild before creating the child, then
 * publish the pid, or mark the state cancelled from a scope guard on every failure path. ReapChild
 * waits for that pid, records the exit code and wakes the waiters.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <thread>

#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/logon.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/thread.h"

extern char** environ;

namespace platform {

// Guarded by the dispatcher lock.
struct Process::State {
    // Stays 0 until the child exists; ReapChild waits on this field.
    pid_t pid = 0;
    bool cancelled = false;  // the spawn failed: the waiter has nothing to wait for
    bool done = false;
    // Holds kStillActive until ReapChild sets done.
    uint32_t exitCode = kStillActive;
};

namespace {

// Reported when waitpid fails or the status is neither a normal exit nor a signal.
constexpr uint32_t kExitCodeUnknown = 1067;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

size_t SkipBlanks(std::string_view s, size_t i) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    return i;
}

// Both separators count, so "C:\Windows\CMD.EXE" gives "cmd.exe".
std::string BaseNameLower(const std::string& program) {
    size_t cut = program.find_last_of("\\/");
    return Lower(cut == std::string::npos ? program : program.substr(cut + 1));
}

// The program name: double quotes group and are removed, backslashes are plain characters.
size_t ParseProgramName(std::string_view s, size_t i, std::string& out) {
    // Example: "\"C:\Program Files\a.exe\" x" yields C:\Program Files\a.exe and returns the index
    // of the blank before x. An unmatched quote runs the name to the end of the line.
    bool quoted = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsBlank(c)) break;
        out.push_back(c);
    }
    return i;
}

// The arguments after the program name.
std::vector<std::string> SplitArguments(std::string_view s, size_t i) {
    // Arguments may be empty: a lone "" yields an empty string that is still added.
    std::vector<std::string> out;
    for (;;) {
        i = SkipBlanks(s, i);
        if (i >= s.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < s.size()) {
            char c = s[i];
            if (!quoted && IsBlank(c)) break;
            if (c == '\\') {
                size_t n = 0;
                while (i < s.size() && s[i] == '\\') {
                    ++n;
                    ++i;
                }
                // Backslashes before a quote are halved. Example: three backslashes then a quote
                // give one backslash and a literal quote; two backslashes then a quote give one
                // backslash, and the quote toggles quoting.
                if (i < s.size() && s[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                    // With an even count the quote is read next, as a delimiter.
                } else {
                    // Backslashes not followed by a quote stay as they are, so "C:\dir\" keeps
                    // both.
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes, a doubled quote gives one literal quote and quoting goes on:
                // "\"a\"\"b\"" gives a"b.
                if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// What the command interpreter makes of the text after /c: a leading quote and the last quote go,
// except when the text quotes exactly one executable name with blanks in it.
std::string CommandInterpreterText(std::string_view rest) {
    // Example: "\"ls\" -l" has two quotes, but the inner "ls" holds no blank, so the first and
    // last quotes go and sh gets "ls -l". "\"/opt/my tool\"" is left whole only if that file
    // exists and is executable.
    if (rest.empty() || rest[0] != '"') return std::string(rest);
    size_t last = rest.rfind('"');
    // A single leading quote with no closing one is simply dropped.
    if (last == 0) return std::string(rest.substr(1));
    size_t quotes = 0;
    for (char c : rest) quotes += c == '"';
    if (quotes == 2) {
        std::string inner(rest.substr(1, last - 1));
        bool special = inner.find_first_of("&<>()@^|") != std::string::npos;
        bool blank = inner.find_first_of(" \t") != std::string::npos;
        if (!special && blank && IsExecutableFile(inner)) return std::string(rest);
    }
    // Only the first and last quote go, so "\"a\" \"b\"" becomes a" "b.
    return std::string(rest.substr(1, last - 1)) + std::string(rest.substr(last + 1));
}

// Words of $VISUAL, split at blanks.
std::vector<std::string> SplitAtBlanks(std::string_view s) {
    // There is no quote handling, so a $VISUAL of "code --wait" gives two words, and a path
    // holding blanks is split too.
    std::vector<std::string> out;
    size_t i = 0;
    for (;;) {
        i = SkipBlanks(s, i);
        if (i >= s.size()) break;
        size_t j = i;
        while (j < s.size() && !IsBlank(s[j])) ++j;
        out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// A death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137.
uint32_t ExitCodeFromStatus(int status) {
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return kExitCodeUnknown;
}

// Waits for exactly this child, so that no zombie stays even when nobody holds the handle any more.
void ReapChild(std::shared_ptr<Process::State> state) {
    pid_t pid;
    {
        // A hand-over between two steps of StartProcess, not a timed wait.
        std::unique_lock<std::mutex> lk(Waitable::DispatcherLock());
        // The wait ends when the pid is published or the start is cancelled.
        Waitable::DispatcherCondition().wait(lk, [&] { return state->pid > 0 || state->cancelled; });
        if (state->cancelled) return;
        pid = state->pid;
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    {
        std::lock_guard<std::mutex> lk(Waitable::DispatcherLock());
        // A failed waitpid still marks the process done, with kExitCodeUnknown, so waiters are not
        // left blocked.
        state->exitCode = r == pid ? ExitCodeFromStatus(status) : kExitCodeUnknown;
        state->done = true;
    }
    Waitable::NotifyWaiters();
}

// Frees the spawn attributes and file actions on every way out.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    // Each flag is set only after its init succeeded, so destroy is never called on an object that
    // was never initialized.
    bool haveAttr = false;
    bool haveActions = false;
    ~SpawnSetup() {
        if (haveActions) posix_spawn_file_actions_destroy(&actions);
        if (haveAttr) posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

// The first word follows the program-name rules, where backslashes are plain; the rest follow the
// argument rules. A blank line gives an empty vector.
std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> out;
    try {
        size_t i = SkipBlanks(commandLine, 0);
        if (i >= commandLine.size()) return out;
        std::string program;
        i = ParseProgramName(commandLine, i, program);
        out.push_back(std::move(program));
        for (auto& a : SplitArguments(commandLine, i)) out.push_back(std::move(a));
    } catch (...) {
        out.clear();  // out of memory: nothing to run
    }
    return out;
}

namespace {

bool LooksLikeWindowsPath(const std::string& s) {
    // A drive prefix such as "C:" or any backslash marks the Windows form. "/usr/bin/x" is left
    // alone, while "dir\file" is converted.
    bool drive = s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]));
    return drive || s.find('\\') != std::string::npos;
}

// A program, script or document named in Windows form is reached through the drive map; other names are
// left as they stand. False when a Windows-form name has no native form.
bool ToNativeIfWindows(std::string& name) {
    if (!LooksLikeWindowsPath(name)) return true;
    std::string native;
    if (!ToNativePath(name, native)) return false;
    name = native;
    return true;
}

bool Resolve(std::string_view commandLine, std::vector<std::string>& argv, uint32_t& error) {
    argv.clear();
    // Set to success up front, so error is meaningful only when the function returns false.
    error = kErrorSuccess;
    size_t i = SkipBlanks(commandLine, 0);
    if (i >= commandLine.size()) {
        error = kErrorInvalidParameter;
        return false;
    }
    std::string program;
    size_t end = ParseProgramName(commandLine, i, program);
    if (program.empty()) {
        error = kErrorFileNotFound;
        return false;
    }
    // URLs pass to xdg-open unconverted.
    if (StartsWithNoCase(program, "http://") || StartsWithNoCase(program, "https://")) {
        argv = {"xdg-open", program};
        return true;
    }
    std::string base = BaseNameLower(program);
    if (base == "cmd" || base == "cmd.exe") {
        size_t j = SkipBlanks(commandLine, end);
        // "/c" or "/C" must end the line or be followed by a blank, so "/command" does not match.
        // The text after it goes to sh as one string, not split.
        if (j + 2 <= commandLine.size() && commandLine[j] == '/' &&
            (commandLine[j + 1] == 'c' || commandLine[j + 1] == 'C') &&
            (j + 2 == commandLine.size() || IsBlank(commandLine[j + 2]))) {
            size_t k = SkipBlanks(commandLine, j + 2);
            argv = {"/bin/sh", "-c", CommandInterpreterText(commandLine.substr(k))};
            return true;
        }
        // Any other use of the interpreter is not in the table: looked up as a program, it is not found.
    }
    std::vector<std::string> args = SplitArguments(commandLine, end);
    if (base == "cscript" || base == "cscript.exe") {
        size_t skip = 0;
        // Any number of leading /nologo switches are dropped. The first remaining argument, the
        // script, is converted; later arguments are passed as they are.
        while (skip < args.size() && (Lower(args[skip]) == "/nologo" || Lower(args[skip]) == "//nologo"))
            ++skip;
        // The host setting is used as a single word for argv[0], not split. When it is empty, the
        // result is kErrorFileNotFound.
        std::string host = Trim(HostSetting("vbscript_host"));
        if (host.empty()) {
            error = kErrorFileNotFound;
            return false;
        }
        if (skip < args.size() && !ToNativeIfWindows(args[skip])) {
            error = kErrorPathNotFound;
            return false;
        }
        argv.push_back(host);
        argv.insert(argv.end(), args.begin() + static_cast<long>(skip), args.end());
        return true;
    }
    if (base == "notepad" || base == "notepad.exe") {
        const char* visual = std::getenv("VISUAL");
        std::vector<std::string> editor = SplitAtBlanks(visual ? visual : "");
        // An unset or blank VISUAL falls back to xdg-open. Every argument, not only the first,
        // goes through path conversion.
        if (editor.empty()) editor = {"xdg-open"};
        for (auto& a : args) {
            if (!ToNativeIfWindows(a)) {
                error = kErrorPathNotFound;
                return false;
            }
        }
        argv = std::move(editor);
        argv.insert(argv.end(), args.begin(), args.end());
        return true;
    }
    // For any other program only the program name is converted; its arguments pass unchanged.
    if (!ToNativeIfWindows(program)) {
        error = kErrorPathNotFound;
        return false;
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return true;
}

}  // namespace

bool ResolveCommandLine(std::string_view commandLine, std::vector<std::string>& argv, uint32_t& error) {
    try {
        // An allocation failure anywhere in Resolve becomes kErrorNotEnoughMemory, with argv
        // emptied.
        return Resolve(commandLine, argv, error);
    } catch (...) {
        argv.clear();
        error = kErrorNotEnoughMemory;
        return false;
    }
}

pid_t Process::Pid() const {
    std::lock_guard<std::mutex> lk(DispatcherLock());
    return state_->pid;
}

uint32_t Process::ExitCode() const {
    std::lock_guard<std::mutex> lk(DispatcherLock());
    return state_->exitCode;
}

bool Process::Ended() const {
    std::lock_guard<std::mutex> lk(DispatcherLock());
    return state_->done;
}

// Reads done without taking the dispatcher lock, which State says guards it, so the caller must
// already hold that lock.
bool Process::TryAcquireLocked() {
    return state_->done;
}

std::unique_ptr<Process> StartProcess(std::string_view commandLine, const std::string& workingDirectory,
                                      bool hidden) {
    (void)hidden;  // there are no windows to hide
    std::shared_ptr<Process::State> state;
    bool published = false;
    // Lets the waiter thread go when the child could not be started.
    struct Cancel {
        std::shared_ptr<Process::State>& state;
        bool& published;
        ~Cancel() {
            if (!state || published) return;
            {
                std::lock_guard<std::mutex> lk(Waitable::DispatcherLock());
                state->cancelled = true;
            }
            Waitable::NotifyWaiters();
        }
    } cancel{state, published};
    try {
        std::vector<std::string> args;
        uint32_t error = 0;
        if (!ResolveCommandLine(commandLine, args, error)) {
            SetLastError(error);
            return nullptr;
        }
        std::string workingDir = workingDirectory;
        // A Windows-form directory without a native form, or any path that is not an existing
        // directory, gives kErrorDirectory.
        if (!workingDir.empty() && !ToNativeIfWindows(workingDir)) {
            SetLastError(kErrorDirectory);
            return nullptr;
        }
        if (!workingDir.empty()) {
            struct stat st {};
            if (stat(workingDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                SetLastError(kErrorDirectory);
                return nullptr;
            }
        }
        std::vector<char*> argv;
        // These pointers point into args, which must live until the spawn returns.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        SpawnSetup setup;
        if (posix_spawnattr_init(&setup.attr) != 0) {
            SetLastError(kErrorNotEnoughMemory);
            return nullptr;
        }
        setup.haveAttr = true;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // Ignored signals (SIGPIPE) would stay ignored across exec; the child starts clean.
        posix_spawnattr_setsigmask(&setup.attr, &none);
        posix_spawnattr_setsigdefault(&setup.attr, &all);
        // Without these flags the mask and default settings above are not applied.
        posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn_file_actions_init(&setup.actions) != 0) {
            SetLastError(kErrorNotEnoughMemory);
            return nullptr;
        }
        setup.haveActions = true;
        // Nothing but stdin, stdout and stderr reaches the child, whether or not a descriptor was opened
        // close-on-exec.
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
        if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, workingDir.c_str());

        state = std::make_shared<Process::State>();
        // The waiter is started before the spawn, so every child that starts has a reaper. If the
        // thread cannot be created, the catch returns and Cancel is harmless.
        std::thread(ReapChild, state).detach();

        pid_t pid = 0;
        // Names without "/", such as "xdg-open" or a bare host setting, are searched on PATH;
        // "/bin/sh" is run directly.
        bool search = args[0].find('/') == std::string::npos;
        int rc = search ? posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ)
                        : posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
        if (rc != 0) {
            // posix_spawn returns the error number rather than setting errno.
            SetLastError(ErrorFromErrno(rc));
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> lk(Waitable::DispatcherLock());
            state->pid = pid;
            // Setting published disarms Cancel; the notify that follows lets ReapChild start its
            // waitpid.
            published = true;
        }
        Waitable::NotifyWaiters();
        return std::unique_ptr<Process>(new Process(state));
    } catch (...) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
}

namespace {

// What the child of StartProcessAs does between fork and exec: only async-signal-safe calls on data
// prepared before the fork. On failure the errno goes up the report pipe and the child ends.
[[noreturn]] void RunChild(const std::vector<char*>& argv, const std::vector<char*>& envp,
                           const ProcessOptions& options, const std::vector<gid_t>& groups, int nullFd,
                           int reportFd, const char* workingDir) {
    // The errno goes to the parent through the pipe, and the child exits with 127 without running
    // atexit handlers.
    auto fail = [&](int code) {
        int err = code;
        ssize_t ignored = write(reportFd, &err, sizeof err);
        (void)ignored;
        _exit(127);
    };
    // The child leads a group of its own, so TerminateProcessTree's kill(-pid) also reaches the
    // processes it starts.
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    // Every handler is reset to the default; the calls that fail for SIGKILL and SIGSTOP are
    // ignored.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &standard, nullptr);

    // Stdin is always replaced, with /dev/null when no descriptor is given, so the child never
    // reads the parent's stdin. Stdout and stderr are inherited unless given.
    const int in = options.stdinFd >= 0 ? options.stdinFd : nullFd;
    // The report pipe is kept above the three standard descriptors while they are set.
    if (dup2(in, 0) < 0) fail(errno);
    if (options.stdoutFd >= 0 && dup2(options.stdoutFd, 1) < 0) fail(errno);
    if (options.stderrFd >= 0 && dup2(options.stderrFd, 2) < 0) fail(errno);
    if (reportFd > 3) {
        if (dup2(reportFd, 3) < 0) fail(errno);
        reportFd = 3;
    }
    // dup2 clears close-on-exec, so it is set again. A successful exec then closes the pipe, and
    // the parent reads end-of-file.
    fcntl(reportFd, F_SETFD, FD_CLOEXEC);
    close_range(4, ~0U, 0);

    if (options.user) {
        const LogonToken& user = *options.user;
        // The group list is set while still privileged, before setgid and setuid give that up.
        if (setgroups(groups.size(), groups.data()) != 0) fail(EPERM);
        if (setgid(user.gid) != 0 || setuid(user.uid) != 0) fail(EPERM);
        if (getuid() != user.uid || geteuid() != user.uid || getgid() != user.gid || getegid() != user.gid) {
            fail(EPERM);
        }
        // If a non-root user can still get back uid 0, the switch did not take fully, and the
        // child refuses to run.
        if (user.uid != 0 && setuid(0) == 0) fail(EPERM);
    }
    // When the working directory cannot be entered, the child falls back to "/"; it fails only
    // when both fail.
    if (workingDir && *workingDir && chdir(workingDir) != 0 && chdir("/") != 0) fail(errno);
    execve(argv[0], argv.data(), envp.data());
    fail(errno);
    _exit(127);
}

}  // namespace

// argv[0] must be an absolute path, because execve does no PATH search.
std::unique_ptr<Process> StartProcessAs(const std::vector<std::string>& args, const ProcessOptions& options) {
    std::shared_ptr<Process::State> state;
    bool published = false;
    struct Cancel {
        std::shared_ptr<Process::State>& state;
        bool& published;
        ~Cancel() {
            if (!state || published) return;
            {
                std::lock_guard<std::mutex> lk(Waitable::DispatcherLock());
                state->cancelled = true;
            }
            Waitable::NotifyWaiters();
        }
    } cancel{state, published};
    int nullFd = -1;
    int report[2] = {-1, -1};
    // Closes /dev/null and whichever pipe ends are still open in the parent on every way out.
    struct Close {
        int& nullFd;
        int* report;
        ~Close() {
            if (nullFd >= 0) close(nullFd);
            if (report[0] >= 0) close(report[0]);
            if (report[1] >= 0) close(report[1]);
        }
    } closer{nullFd, report};
    try {
        if (args.empty() || args[0].empty() || args[0][0] != '/') {
            SetLastError(kErrorInvalidParameter);
            return nullptr;
        }
        std::vector<std::string> argStore = args;
        std::vector<char*> argv;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> envStore;
        std::vector<char*> envp;
        std::string workingDir = options.workingDirectory;
        std::vector<gid_t> groups;
        if (options.user) {
            // Starting as another user is refused unless the host allows it; the current effective
            // user is always allowed.
            if (!MayRunAsOtherUsers() && options.user->uid != geteuid()) {
                SetLastError(kErrorPrivilegeNotHeld);
                return nullptr;
            }
            const LogonToken& user = *options.user;
            groups = user.groups;
            // An empty group list becomes the primary group alone.
            if (groups.empty()) groups.push_back(user.gid);
            const std::string home = LoadUserProfile(user);
            // A user gets a fresh minimal environment instead of the parent's.
            envStore = {"HOME=" + home, "USER=" + user.user, "LOGNAME=" + user.user, "SHELL=/bin/sh",
                        "PATH=/usr/local/bin:/usr/bin:/bin"};
            for (auto& e : envStore) envp.push_back(e.data());
            envp.push_back(nullptr);
            if (workingDir.empty()) workingDir = home;
        } else {
            // Only the pointers are copied, before the fork, so the child needs no allocation.
            for (char** e = environ; e && *e; ++e) envp.push_back(*e);
            envp.push_back(nullptr);
        }
        // Checked before forking, so a missing program gives kErrorFileNotFound directly.
        if (access(argv[0], F_OK) != 0) {
            SetLastError(kErrorFileNotFound);
            return nullptr;
        }
        nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Close-on-exec on both ends makes a successful exec close the child's write end.
        if (nullFd < 0 || pipe2(report, O_CLOEXEC) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return nullptr;
        }

        state = std::make_shared<Process::State>();
        std::thread(ReapChild, state).detach();

        const pid_t pid = fork();
        if (pid < 0) {
            SetLastError(ErrorFromErrno(errno));
            return nullptr;
        }
        if (pid == 0) {
            RunChild(argv, envp, options, groups, nullFd, report[1], workingDir.c_str());
        }
        // The parent's write end must close, or the read below would never see end-of-file.
        close(report[1]);
        report[1] = -1;
        {
            std::lock_guard<std::mutex> lk(Waitable::DispatcherLock());
            state->pid = pid;
            published = true;  // the waiter reaps the child whether or not the exec worked
        }
        Waitable::NotifyWaiters();
        int childError = 0;
        ssize_t got;
        do {
            got = read(report[0], &childError, sizeof childError);
        } while (got < 0 && errno == EINTR);
        // A full errno means the child failed before or at exec; end-of-file means exec succeeded.
        // An EPERM from a user switch is reported as kErrorPrivilegeNotHeld. The failed child is
        // still reaped by the waiter.
        if (got == static_cast<ssize_t>(sizeof childError)) {
            const bool noAccount = childError == EPERM && options.user;
            SetLastError(noAccount ? kErrorPrivilegeNotHeld : ErrorFromErrno(childError));
            return nullptr;
        }
        return std::unique_ptr<Process>(new Process(state));
    } catch (...) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
}

// Returns true when the signal was sent, not when the process has ended; ExitCode changes only
// after ReapChild sees the death. A pid of 0, or a process already ended, gives false.
bool TerminateProcessTree(const Process& process) {
    if (process.Ended()) return false;
    const pid_t pid = process.Pid();
    if (pid <= 0) return false;
    // The group goes first; a child started without a group of its own is ended alone.
    if (::kill(-pid, SIGKILL) == 0) return true;
    // This fallback covers children from StartProcess, which never call setpgid.
    return ::kill(pid, SIGKILL) == 0;
}

}  // namespace platform

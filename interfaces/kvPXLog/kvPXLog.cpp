/*
 * Builds diagnostic messages from a type string with one letter per argument, filters them, and
 * appends one formatted line per message to a log file, or records them in the host event log.
 * kvPXLog_Write runs BuildMessage and then WriteMessage. WriteMessage checks g_level and then the
 * calling thread's gate before FormatLine and AppendLine, and hands the message to ShowUser
 * whatever the filters decide. The file path g_file is shared under g_fileMutex. Unless
 * kvPXLog_SetFile set a path first, the first write resolves it to the default name. The entry
 * points that build strings catch any exception and return 0 or an empty string.
 */
#include "interfaces/kvPXLog/kvPXLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/hostroot.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

const char* const kDefaultLogFile = "KVNPX.LOG";
const char* const kLogDirectory = "logs";
const char* const kEventLog = "Application";
const char* const kEventSource = "kvPXUlvar";

// The comparison is level <= g_level, so with the initial value 3 the levels 1 to 3 are written
// and DETAIL (5) is dropped until kvPXLog_SetLevel raises the limit.
std::atomic<int> g_level{KVPXLOG_INFORMATION};
// Read with a single atomic load in ShowUser and called with no lock held, so a hook may log again
// without deadlocking on g_fileMutex.
std::atomic<kvPXLog_MessageBoxHook> g_hook{nullptr};

// The gate of the calling thread (kvPXLog_SetThreadGate).
thread_local kvPXLog_ThreadGate t_gate = nullptr;
// Each thread sees only its own gate and context, so a gate set on one thread never filters
// messages from another.
thread_local void* t_gateContext = nullptr;

// With no gate, every message passes. A null module or function reaches the gate as "", never as a
// null pointer. The gate receives the built message text, not the formatted line.
bool PassesGate(int level, const char* module, const char* function, const std::string& message) {
    return !t_gate ||
           t_gate(t_gateContext, level, module ? module : "", function ? function : "", message.c_str()) != 0;
}

std::mutex g_fileMutex;
std::string g_file;  // native path in use; empty until the first write or kvPXLog_SetFile

// For example, "C:\\logs\\a.log" matches by both rules, "logs\\a.log" by its backslash, and "a:b"
// by its letter and colon.
bool IsWindowsPath(const std::string& name) {
    bool driveLetter = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    return driveLetter || name.find('\\') != std::string::npos;
}

// The one place that turns a configured log file name into a native path; empty when the name has no
// native form. Names without a directory of their own live in the host's log directory.
std::string LogFileNativePath(const std::string& name) {
    // An empty name yields an empty path, which OpenForAppend refuses, so kvPXLog_SetFile with an
    // empty or null name fails and leaves the old file in use.
    if (name.empty()) return "";
    if (name[0] == '/') return name;
    if (IsWindowsPath(name)) return platform::NativePath(name);  // through the drive map; "" when unmapped
    // Only the logs directory is requested here, and for every relative name, including calls from
    // kvPXLog_FilePath. A subdirectory inside the name, such as sub in "sub/x.log", is not created
    // by this code.
    platform::EnsureHostDir(kLogDirectory);
    return platform::HostPath(std::string(kLogDirectory) + "/" + name);
}

int OpenForAppend(const std::string& path) {
    if (path.empty()) return -1;
    int fd;
    do {
        // The open is retried when a signal interrupts it. O_APPEND places every write at the
        // current end of the file. The mode 0600 applies only when the file is created. O_CLOEXEC
        // keeps the descriptor out of programs started with exec.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Loops over partial writes until the whole text is out. It returns false on any error other than
// EINTR, or when write returns 0, and the text may then be partly written.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Each letter consumes one argument with va_arg. For example, types "sil" with "port ", 80 and 3L
// gives "port 803". Null types give an empty message, which is still logged. An unknown letter
// returns what was built so far.
std::string BuildMessage(const char* types, va_list args) {
    std::string message;
    if (!types) return message;
    for (const char* t = types; *t; ++t) {
        switch (*t) {
            case 's': {
                const char* s = va_arg(args, const char*);
                message += s ? s : "(null)";
                break;
            }
            case 'l':
                message += std::to_string(va_arg(args, long));
                break;
            case 'i':
                message += std::to_string(va_arg(args, int));
                break;
            default:
                return message;
        }
    }
    return message;
}

std::string LevelText(int level) {
    switch (level) {
        case KVPXLOG_ERROR:
            return "ERROR";
        case KVPXLOG_WARNING:
            return "WARN";
        case KVPXLOG_INFORMATION:
            return "INFO";
        case KVPXLOG_DETAIL:
            return "DETAIL";
        default:
            // Levels without a name print their number, for example 4 as "L4" and 6
            // (KVPXLOG_EVENT_INFORMATION) as "L6".
            return "L" + std::to_string(level);
    }
}

using platform::OneLine;

// The log line of a message; the one place that lays it out.
std::string FormatLine(int level, const char* module, const char* function, const std::string& message) {
    platform::LocalTime t = platform::NowLocal();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond);
    std::string level6 = LevelText(level);
    // Pads short names to six characters and never cuts long ones. "INFO" becomes "INFO  ", and
    // the following " " yields "INFO   ". "DETAIL" stays as it is.
    if (level6.size() < 6) level6.resize(6, ' ');
    return stamp + level6 + " " + OneLine(module ? module : "-") + " " + OneLine(function ? function : "-") +
           ": " + OneLine(message) + "\n";
}

bool AppendLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_fileMutex);
    // isDefault holds only while no path has been stored. If the default name resolves to an empty
    // path, g_file stays empty and resolution is tried again on the next line.
    bool isDefault = g_file.empty();
    if (isDefault) g_file = LogFileNativePath(kDefaultLogFile);
    // Opened for each line: a log file that someone removed or replaced is simply started again.
    int fd = OpenForAppend(g_file);
    // Only the default file gets a second try after recreating the logs directory. A path chosen
    // with kvPXLog_SetFile fails outright when its directory is gone.
    if (fd < 0 && errno == ENOENT && isDefault) {
        platform::EnsureHostDir(kLogDirectory);
        fd = OpenForAppend(g_file);
    }
    if (fd < 0) return false;
    // The write happens while g_fileMutex is held, so lines from threads of this process are
    // appended one after another.
    bool ok = WriteAll(fd, line);
    ::close(fd);
    return ok;
}

// Null module and function become "" for the hook but "-" on standard error. Neither the level nor
// the gate applies here.
void ShowUser(int level, const char* module, const char* function, const std::string& message) {
    kvPXLog_MessageBoxHook hook = g_hook.load();
    if (hook) {
        hook(level, module ? module : "", function ? function : "", message.c_str());
        return;
    }
    std::string text = OneLine(module ? module : "-") + " " + OneLine(function ? function : "-") + ": " +
                       OneLine(message) + "\n";
    WriteAll(STDERR_FILENO, text);
}

// Returns 1 only when the line reached the file. The gate is asked only after the level test
// passes, so it never sees filtered messages. ShowUser never changes the result.
int WriteMessage(int level, int showUser, const char* module, const char* function,
                 const std::string& message) {
    int written = 0;
    if (level <= g_level.load() && PassesGate(level, module, function, message))
        written = AppendLine(FormatLine(level, module, function, message)) ? 1 : 0;
    if (showUser) ShowUser(level, module, function, message);
    return written;
}

}  // namespace

// va_end is always reached because every exception is caught inside the try.
int kvPXLog_Write(int level, int showUser, int /*reserved*/, const char* module, const char* function,
                  const char* types, ...) {
    va_list args;
    va_start(args, types);
    int result = 0;
    try {
        std::string message = BuildMessage(types, args);
        result = WriteMessage(level, showUser, module, function, message);
    } catch (...) {
        result = 0;
    }
    va_end(args);
    return result;
}

// The arguments are consumed and released before any event work. When AppendEvent fails, the line
// goes to the file regardless of the level filter and the thread gate, and the result stays 0 even
// if that file write succeeds.
int kvPXLog_WriteEvent(int level, const char* module, const char* function, const char* types, ...) {
    va_list args;
    va_start(args, types);
    std::string message;
    try {
        message = BuildMessage(types, args);
    } catch (...) {
        va_end(args);
        return 0;
    }
    va_end(args);
    try {
        platform::EventRecord record;
        record.eventType = level == KVPXLOG_ERROR     ? platform::kEventError
                           : level == KVPXLOG_WARNING ? platform::kEventWarning
                                                      : platform::kEventInformation;
        // The level is cast straight to the id, so 6 becomes event id 6 and a negative level wraps
        // to a large unsigned id.
        record.eventId = static_cast<uint32_t>(level);
        record.source = kEventSource;
        record.strings.push_back(message);
        if (platform::AppendEvent(kEventLog, record)) return 1;
        // Not lost: the log file keeps it, whatever the level filter says.
        AppendLine(FormatLine(level, module, function, message));
        return 0;
    } catch (...) {
        return 0;
    }
}

// No range check is made. A limit of 0 or below stops every file write for levels of 1 and above.
int kvPXLog_SetLevel(int level) {
    g_level.store(level);
    return 1;
}

// Opens the file once, creating it if needed, to prove that appending works, then closes it.
// g_file changes only after that, under the lock, so a failure keeps the previous file. Path
// resolution runs outside the lock.
int kvPXLog_SetFile(const char* fileName) {
    try {
        std::string path = LogFileNativePath(fileName ? fileName : "");
        int fd = OpenForAppend(path);
        if (fd < 0) return 0;
        ::close(fd);
        std::lock_guard<std::mutex> lock(g_fileMutex);
        g_file = path;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Uses the same mapping as kvPXLog_SetFile, so a relative name also requests the logs directory
// here.
std::string kvPXLog_FilePath(const char* fileName) {
    try {
        return LogFileNativePath(fileName ? fileName : "");
    } catch (...) {
        return "";
    }
}

void kvPXLog_SetMessageBoxHook(kvPXLog_MessageBoxHook hook) {
    g_hook.store(hook);
}

void kvPXLog_SetThreadGate(kvPXLog_ThreadGate gate, void* context) {
    t_gate = gate;
    // The context is dropped when the gate is removed, so a later gate never sees an old context.
    t_gateContext = gate ? context : nullptr;
}

#include "service/web/remote_exec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/form_token.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "service/core/state.h"
#include "service/web/http_request.h"
#include "service/web/logon_backoff.h"
#include "service/web/page_templates.h"
#include "service/web/web_replies.h"
#include "service/web/web_server.h"
#include "service/web/web_sessions.h"

namespace {

constexpr const char* kPermissionsModule = "kvPXPermissions";
constexpr const char* kPageName = "PXRExec";
constexpr const char* kDisabledFooterName = "PXREXEC";
constexpr const char* kPageTitle = "Pyxon Monitor - Virtual Command Session";
constexpr const char* kBatchPrefix = "RE_ULV";
constexpr const char* kRemoteExecDirectory = "RemoteExec";
constexpr const char* kTempDirectory = "TempKVN";
constexpr const char* kShell = "/bin/sh";

constexpr long kDefaultTimeoutSeconds = 30;
constexpr int kDefaultOutputLines = 15;
constexpr int kDefaultCommandLines = 10;
constexpr int kMostRows = 500;
// The longest wait the clock takes in seconds; longer time-outs wait this long.
constexpr long kMostTimeoutSeconds = LONG_MAX / 1000;
// Opening the three files of a run: tries and the pause between them.
constexpr int kOpenTries = 10;
constexpr uint64_t kOpenRetryMs = 250;
// The most of the output, and of the errors, that a page shows.
constexpr size_t kMostShownResultBytes = 1024 * 1024;
// Room of the result text beyond the three files.
constexpr size_t kResultSlack = 400;

constexpr const char* kErrorsBanner = "\n\n-------------- The Following Errors Occurred --------------\n\n";
constexpr const char* kCommandsBanner = "\n\n--------------- Original Command(s) Follows ---------------\n\n";
constexpr const char* kCommandsEnd = "\n\n-----------------------------------------------------------\n";

constexpr const char* kMessageLogonFailed =
    "Unable to logon using the above logon details (or your prev. logon has timed out). Please re-enter your "
    "logon<br>details and ensure that your user is defined on this server ...<br>\n";
constexpr const char* kMessageNoUser =
    "Please enter your User and Password (for security, the ID must reside on this server) ...<br>\n";
constexpr const char* kMessageCancelled = "The job was successfully cancelled ...<br>\n";
constexpr const char* kMessageNotCancelled =
    "The current job could not be cancelled. It may not/no longer be running<br>or may no longer be "
    "associated "
    "with this session ... <br>\n";
constexpr const char* kMessageInternalError =
    "An internal error has prevented the commands from being run. Please retry the request again. If the "
    "problem persists, please contact your System Administrator.\n"
    " The server's log file may contain additional information on this error ...<br>\n";
constexpr const char* kMessageAlreadyRunning =
    "The active command, which was already running has now been cancelled.<br>\n"
    "Please click the Back button to repeat the original request or re-submit new commands now ...<br>\n";

void LogPage(int level, const char* function, const std::string& text) {
    kvPXLog_Write(level, 0, 0, kPageModule, function, "s", text.c_str());
}
void LogPermissions(int level, const char* function, const std::string& text) {
    kvPXLog_Write(level, 0, 0, kPermissionsModule, function, "s", text.c_str());
}

std::string Native(const std::string& path) {
    std::string native;
    return platform::ToNativePath(path, native) ? native : std::string();
}

void DeleteQuietly(const std::string& path) {
    if (!path.empty()) platform::DeleteFile(path);
}

// Opens a file of a run for reading, a few times a short while apart; -1 when it cannot be opened.
int OpenForReading(const char* path) {
    const std::string native = path ? Native(path) : std::string();
    if (native.empty()) return -1;
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) return fd;
        if (errno != ENOENT && errno != EACCES && errno != EBUSY) return -1;
        // The web server's stop ends the retries (the page then shows no results).
        if (attempt + 1 < kOpenTries) {
            if (g_WebServerStopEvent.IsSet()) return -1;
            AnswerWaitScope outsideTheCount;
            platform::Sleep(kOpenRetryMs);
        }
    }
    return -1;
}

// At most limit bytes of the file, with a note at their end of how many bytes it holds beyond them.
std::string ReadAtMost(int fd, size_t limit) {
    std::string text;
    char buffer[8192];
    while (text.size() < limit) {
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, size_t(got));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && uint64_t(st.st_size) > text.size()) {
        text +=
            "\n[... " + std::to_string(uint64_t(st.st_size) - text.size()) + " more bytes are not shown]\n";
    }
    return text;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, size_t(got));
    }
    return text;
}

// A new file for the batch's output or errors, opened here so the batch writes it through the
// descriptor and never by name: a name put there by someone else (a link) is never followed.
int CreateResultFile(const std::string& native) {
    ::unlink(native.c_str());
    return ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The shell takes lines ending in LF; the browser sends them ending in CR LF.
std::string ScriptOfBatch(const std::string& batch) {
    std::string script;
    script.reserve(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        if (batch[i] == '\r' && i + 1 < batch.size() && batch[i + 1] == '\n') continue;
        script += batch[i];
    }
    return script;
}

// The root of the web directory's drive ("C:"); a native web directory is its own root.
std::string DriveOf(const char* directory) {
    if (directory && std::isalpha(static_cast<unsigned char>(directory[0])) && directory[1] == ':') {
        return std::string(directory, 2);
    }
    return directory ? directory : "";
}

// The decoded form value of the query (nullopt when the field is absent).
std::optional<std::string> FormValue(const char* query, size_t queryLength, const char* name) {
    return GetFormValue(query, queryLength, name);
}

const char* TextOrNull(const std::optional<std::string>& value) {
    return value ? value->c_str() : nullptr;
}

void WriteHeaderMarkers(const std::string& marker, TemplateFiller& filler, std::ostream& out) {
    if (marker == "SERVER") {
        out << HtmlEscape(g_ComputerName);
    } else if (marker == "HTML-HEADER-START") {
        if (WritePageHeader(kPageName, kPageTitle, out)) filler.SkipBuiltInHeader();
    } else if (marker == "VERSION") {
        out << "Version " << kPageVersion;
    }
}

}  // namespace

long RemoteExecTimeout(const char* text) {
    if (!text) return kDefaultTimeoutSeconds;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || value < 0 || (value == 0 && text[0] != '0')) return kDefaultTimeoutSeconds;
    if (errno == ERANGE || value > kMostTimeoutSeconds) return kMostTimeoutSeconds;
    return value;
}

int RemoteExecRows(const char* text, int defaultRows) {
    if (!text) return defaultRows;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && value >= 1 && value <= kMostRows ? int(value) : defaultRows;
}

int CreateOutputFile(const char* path, const char* text, size_t length) {
    const std::string native = path ? Native(path) : std::string();
    const int fd = native.empty()
                       ? -1
                       : ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kPageModule, "CreateOutputFile", "ss", "Unable to open the file ",
                      path ? path : "");
        return 0;
    }
    std::string content;
    content.reserve(length);
    for (size_t i = 0; i < length && text; ++i) {
        if (text[i] != '\0') content += text[i];
    }
    size_t written = 0;
    bool ok = true;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += size_t(n);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kPageModule, "CreateOutputFile", "ss", "Unable to open the file ",
                      path ? path : "");
    }
    return ok ? 1 : 0;
}

std::string ReadRemoteCommandResults(const char* batchFile, const char* outputFile, const char* errorFile,
                                     std::string& commands) {
    const int batchFd = OpenForReading(batchFile);
    const int outputFd = OpenForReading(outputFile);
    const int errorFd = OpenForReading(errorFile);
    std::string batch, output, errors;
    // A batch may write without end (even into its own file): the page shows the first part of each.
    if (batchFd >= 0) batch = ReadAtMost(batchFd, kMostShownResultBytes);
    if (outputFd >= 0) output = ReadAtMost(outputFd, kMostShownResultBytes);
    if (errorFd >= 0) errors = ReadAtMost(errorFd, kMostShownResultBytes);
    for (int fd : {batchFd, outputFd, errorFd}) {
        if (fd >= 0) ::close(fd);
    }
    std::string result;
    result.reserve(batch.size() + output.size() + errors.size() + kResultSlack);
    result = output;
    if (!errors.empty()) result += kErrorsBanner + errors;
    if (batchFd >= 0) result += kCommandsBanner + batch + kCommandsEnd;
    for (char& c : result) {
        if (c == '\0') c = ' ';  // NulsToBlanks
    }
    commands = batch;
    return result;
}

int MakeAccountServiceable(const char* user) {
    // Any local account may run batches here; what stays of granting the right is that the account exists.
    if (!user || !platform::LocalAccountExists(user)) {
        LogPermissions(KVPXLOG_ERROR, "MakeAccountServiceable",
                       std::string("Unable to retrieve account SID for user ") + (user ? user : ""));
        return 0;
    }
    return 1;
}

int LogonToUserAndLoadProfile(int logon, const char* user, const char* password,
                              std::shared_ptr<platform::LogonToken>& token, int grantRight) {
    if (!logon) {
        token.reset();
        return 1;
    }
    const std::string name = user ? user : "";
    if (grantRight == 1) MakeAccountServiceable(name.c_str());
    if (!platform::MayRunAsOtherUsers()) {
        LogPermissions(KVPXLOG_ERROR, "LogonToUserAndLoadProfile",
                       "Cannot impersonate user - insufficient permissions available for the local user #3");
        return 0;
    }
    // The console and the service log on alike here.
    std::unique_ptr<platform::LogonToken> made = platform::LogonUser(name, password ? password : "");
    if (!made) {
        LogPermissions(KVPXLOG_ERROR, "LogonToUserAndLoadProfile",
                       "Cannot impersonate user as the logon for user " + name +
                           " failed. Please check configured values for domain, user and password");
        return 0;
    }
    token = std::shared_ptr<platform::LogonToken>(made.release());
    return 1;
}

namespace {

// RunRemoteCommand, giving the started process too.
long RunBatch(const platform::LogonToken& token, const char* cookieText, const char* clientAddress,
              const char* batchFile, const char* outputFile, const char* errorFile, long timeoutSeconds,
              std::shared_ptr<platform::Process>& process) {
    const char* function = "RunRemoteCommand";
    std::string commandLine;
    try {
        commandLine =
            std::string("\"") + (batchFile ? batchFile : "") + "\" > " + (outputFile ? outputFile : "");
    } catch (const std::bad_alloc&) {
        LogPage(KVPXLOG_ERROR, function, "Insufficient memory available while allocating the command line");
        return kRunFailed;
    }
    const std::string batchNative = batchFile ? Native(batchFile) : std::string();
    const std::string outputNative = outputFile ? Native(outputFile) : std::string();
    const std::string errorNative = errorFile ? Native(errorFile) : std::string();
    auto deleteFiles = [&] {
        DeleteQuietly(batchNative);
        DeleteQuietly(outputNative);
        DeleteQuietly(errorNative);
    };

    const int errorFd = errorNative.empty() ? -1 : CreateResultFile(errorNative);
    if (errorFd < 0) {
        LogPage(KVPXLOG_ERROR, function,
                std::string("Unable to open the file ") + (errorFile ? errorFile : "") + " for writing");
        return kRunFailed;
    }
    const int outputFd = outputNative.empty() ? -1 : CreateResultFile(outputNative);
    std::string script;
    bool haveScript = false;
    if (!batchNative.empty()) {
        const int batchFd = ::open(batchNative.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (batchFd >= 0) {
            script = ScriptOfBatch(ReadAll(batchFd));
            ::close(batchFd);
            haveScript = true;
        }
    }
    std::unique_ptr<platform::Process> started;
    uint32_t startError = platform::kErrorFileNotFound;
    if (outputFd >= 0 && haveScript) {
        platform::ProcessOptions options;
        options.user = &token;
        options.stdoutFd = outputFd;
        options.stderrFd = errorFd;
        // No window to show or hide here, whether or not the service runs in the trace console.
        started = platform::StartProcessAs({kShell, "-c", script}, options);
        if (!started) startError = platform::GetLastError();
    }
    if (outputFd >= 0) ::close(outputFd);
    ::close(errorFd);
    if (!started) {
        LogPage(KVPXLOG_ERROR, function,
                "Unable to run the command " + commandLine + ". The error code returned was " +
                    std::to_string(startError));
        return kRunFailed;
    }
    process.reset(started.release());
    ManageWebSessions(kSessionSetProcess, cookieText, clientAddress, nullptr, process);
    if (timeoutSeconds == kDontWait) return 0;

    const uint64_t waitMs = timeoutSeconds <= 0 ? platform::kInfinite : uint64_t(timeoutSeconds) * 1000u;
    // The web server's own stop ends the wait as the service's does (the batch is left running), so
    // that no command session keeps the server from ending.
    uint32_t waited = 0;
    {
        // However long the batch runs, its wait holds no place among the answers being computed.
        AnswerWaitScope outsideTheCount;
        waited = platform::WaitForAny({process.get(), &g_StopEvent, &g_WebServerStopEvent}, waitMs);
    }
    if (waited == platform::kWaitObject0) return long(process->ExitCode());
    if (waited == platform::kWaitTimeout) {
        LogPage(KVPXLOG_ERROR, function,
                "The remote commands " + commandLine + " timed out. The process will be cancelled");
        platform::TerminateProcessTree(*process);
        return kRunTimedOut;
    }
    if (waited == platform::kWaitObject0 + 1 || waited == platform::kWaitObject0 + 2) {
        LogPage(KVPXLOG_INFORMATION, function, "The Pyxon Monitor is being shutdown");
        deleteFiles();
        return kRunServiceStopping;
    }
    LogPage(KVPXLOG_ERROR, function,
            "The remote commands " + commandLine + " returned an unexpected response");
    deleteFiles();
    return kRunFailed;
}

}  // namespace

long RunRemoteCommand(const platform::LogonToken& token, const char* cookieText, const char* clientAddress,
                      const char* batchFile, const char* outputFile, const char* errorFile,
                      long timeoutSeconds) {
    std::shared_ptr<platform::Process> process;
    return RunBatch(token, cookieText, clientAddress, batchFile, outputFile, errorFile, timeoutSeconds,
                    process);
}

int BuildHTMLRExecDisabledFile(const char* pageFile, const char*) {
    PageFile page(pageFile);
    if (!page.IsOpen()) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kPageModule, "BuildHTMLRExecDisabledFile", "sss",
                      "Unable to write to the file ", pageFile ? pageFile : "",
                      " whilst generating the Remote Execution Not Available page");
        return 0;
    }
    std::ostream& out = page.out();
    TemplateFiller filler(kTemplateRemoteExecDisabled, out);
    std::string marker;
    while (filler.Next(marker)) {
        if (marker == "HTML-FOOTER") {
            WritePageFooter(kDisabledFooterName, out);
        } else {
            WriteHeaderMarkers(marker, filler, out);
        }
    }
    return page.Close() ? 1 : 0;
}

int BuildHTMLRemoteExecFile(const char* pageFile, const char* query, size_t queryLength,
                            const char* clientAddress, const char* cookieText, std::string* movedCookie) {
    const char* function = "BuildHTMLRemoteExecFile";
    std::string sessionCookie = cookieText ? cookieText : "";
    const char* cookie = sessionCookie.c_str();
    // The page's forms carry the token of the session the request ends in (a logon moves it).
    std::optional<FormTokenScope> movedToken;
    PageFile page(pageFile);
    if (!page.IsOpen()) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kPageModule, function, "sss", "Unable to write to the file ",
                      pageFile ? pageFile : "", " whilst generating the Remote SQL Execution page");
        return 0;
    }
    if (!ManageWebSessions(kSessionCheck, cookie, clientAddress)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kPageModule, function, "sss",
                      "Internal Error - session details missing for session ",
                      LoggedSessionId(cookie).c_str(),
                      ". The user is not be logged on. Processing cannot continue with this page");
        return 0;
    }

    // The form fields, each decoded whole (a command may hold "&", "=" and "?").
    const std::optional<std::string> commandsValue = FormValue(query, queryLength, "hCommands");
    std::string commandsText = commandsValue ? *commandsValue : "";
    const std::optional<std::string> userValue = FormValue(query, queryLength, "hUserID");
    std::string user = userValue ? *userValue : "";
    const bool haveUser = userValue && !user.empty();
    std::optional<std::string> passwordValue = FormValue(query, queryLength, "hPassword");
    std::string password = passwordValue ? std::move(*passwordValue) : std::string();
    const std::optional<std::string> timeoutValue = FormValue(query, queryLength, "hTimeout");
    const bool haveTimeout = timeoutValue.has_value();
    const std::string timeoutText = timeoutValue ? *timeoutValue : "";
    const long requestedTimeout = RemoteExecTimeout(TextOrNull(timeoutValue));
    const int outputLines =
        RemoteExecRows(TextOrNull(FormValue(query, queryLength, "hOutputLines")), kDefaultOutputLines);
    const int commandLines =
        RemoteExecRows(TextOrNull(FormValue(query, queryLength, "hCommandLines")), kDefaultCommandLines);
    const bool dontWait = FormValue(query, queryLength, "hDontWait").has_value();
    const bool cancelPressed = FormValue(query, queryLength, "CancelBtn").has_value();
    const bool logoffPressed = FormValue(query, queryLength, "LogoffBtn").has_value();

    enum class Message {
        kNone,
        kLogonFailed,
        kNoUser,
        kCancelled,
        kNotCancelled,
        kInternalError,
        kAlreadyRunning
    };
    Message message = Message::kNone;
    WebCredential credential;
    bool loggedOn = false;

    if (cancelPressed) {
        message = ManageWebSessions(kSessionCancelBatch, cookie, clientAddress) ? Message::kCancelled
                                                                                : Message::kNotCancelled;
        loggedOn = ManageWebSessions(kSessionGetCredential, cookie, clientAddress, nullptr, nullptr, 0,
                                     &credential) == 1;
        if (loggedOn) user = credential.user;
    } else if (logoffPressed) {
        ManageWebSessions(kSessionClearCredential, cookie, clientAddress);
        user.clear();
        commandsText.clear();
    } else if (haveUser) {
        if (g_AutoAdjustPrivileges == 1) MakeAccountServiceable(user.c_str());
        WebCredential held;
        if (ManageWebSessions(kSessionGetCredential, cookie, clientAddress, nullptr, nullptr, 0, &held) ==
                1 &&
            held.user == user && held.token) {
            credential = held;
            loggedOn = true;
        } else {
            std::shared_ptr<platform::LogonToken> token;
            // Guesses from one address are slowed: a refused attempt is not checked at all.
            LogonAttempt attempt(CommandLogonBackoff(), clientAddress ? clientAddress : "");
            std::string newCookie;
            if (attempt.Allowed() && LogonToUserAndLoadProfile(1, user.c_str(), password.c_str(), token, 0)) {
                attempt.Succeeded();
                credential.user = token->user;
                credential.token = token;
                // The logon goes to a session whose id and token nobody has seen yet.
                if (MoveWebSessionForLogon(cookie, clientAddress, credential, newCookie) == 1) {
                    sessionCookie = newCookie;
                    cookie = sessionCookie.c_str();
                    movedToken.emplace(WebSessionFormToken(cookie, clientAddress));
                    if (movedCookie) *movedCookie = newCookie;
                    loggedOn = true;
                } else {
                    credential = WebCredential{};
                    message = Message::kInternalError;
                }
            } else {
                LogPermissions(KVPXLOG_ERROR, function, "An error occurred logging on as user " + user);
                message = Message::kLogonFailed;
            }
        }
    } else {
        message = Message::kNoUser;
    }
    explicit_bzero(password.data(), password.size());
    password.clear();

    bool ran = false;
    long code = 0;
    std::string results;
    std::string commandsBack;
    std::string batchFile, outputFile, errorFile;
    long timeoutSeconds = 0;
    // A cancel runs nothing, whatever commands came with it.
    if (loggedOn && !cancelPressed && !commandsText.empty()) {
        if (ManageWebSessions(kSessionIsRunning, cookie, clientAddress) == 1) {
            message = Message::kAlreadyRunning;
            ManageWebSessions(kSessionCancelBatch, cookie, clientAddress);
        } else if (haveTimeout) {
            timeoutSeconds = requestedTimeout;
            const long threadId = long(::gettid());
            const long uptimeSeconds = long(platform::UptimeMillis() / 1000);
            const std::string directory = g_HTMLTargetDirectory;
            const std::string tempDirectory = DriveOf(g_HTMLTargetDirectory) + "\\" + kTempDirectory;
            std::string resultsDirectory = tempDirectory;
            if (!platform::CreateDirectory(tempDirectory) && !platform::DirectoryExists(tempDirectory)) {
                resultsDirectory = DriveOf(g_HTMLTargetDirectory);
            }
            const std::string ids = std::to_string(threadId) + std::to_string(threadId);
            outputFile = resultsDirectory + "\\" + ids + ".out";
            errorFile = resultsDirectory + "\\" + ids + ".err";
            batchFile = directory + "\\" + kRemoteExecDirectory + "\\" + kBatchPrefix + "_" +
                        std::to_string(threadId) + "_" + std::to_string(uptimeSeconds) + ".bat";
            DeleteQuietly(outputFile);
            DeleteQuietly(errorFile);
            DeleteQuietly(batchFile);
            platform::CreateDirectory(directory + "\\" + kRemoteExecDirectory);
            if (!CreateOutputFile(batchFile.c_str(), commandsText.data(), commandsText.size())) {
                LogPage(KVPXLOG_ERROR, function,
                        "Unable to create required files below " + directory +
                            ". The command(s) cannot be run at this time");
                message = Message::kInternalError;
            } else {
                const auto* token = static_cast<const platform::LogonToken*>(credential.token.get());
                ManageWebSessions(kSessionSetRunning, cookie, clientAddress);
                std::shared_ptr<platform::Process> process;
                code = RunBatch(*token, cookie, clientAddress, batchFile.c_str(), outputFile.c_str(),
                                errorFile.c_str(), dontWait ? kDontWait : timeoutSeconds, process);
                ManageWebSessions(kSessionClearRunning, cookie, clientAddress);
                // A batch that runs on unwaited keeps its process in the session, so that a cancel ends it.
                if (dontWait && process) {
                    ManageWebSessions(kSessionSetProcess, cookie, clientAddress, nullptr, process);
                }
                // A run ended by the stop has deleted its files: nothing to read (and no retries to wait
                // out while the server ends).
                if (code != kRunServiceStopping) {
                    results = ReadRemoteCommandResults(batchFile.c_str(), outputFile.c_str(),
                                                       errorFile.c_str(), commandsBack);
                }
                ran = true;
            }
        }
    }

    std::string resultText;
    bool bold = false;
    if (ran) {
        if (code == kRunTimedOut) {
            resultText = "The command timed out before completing";
            bold = true;
        } else if (code == kRunFailed) {
            resultText = "An error prevented the command from being run";
            bold = true;
        } else if (code == 0) {
            resultText = dontWait ? "The command executed successfully."
                                  : "The command executed successfully. The results are shown below.";
        } else {
            resultText =
                "The command returned the code " + std::to_string(code) + ". Any results are shown below.";
        }
    }

    std::ostream& out = page.out();
    TemplateFiller filler(kTemplateRemoteExec, out);
    std::string marker;
    while (filler.Next(marker)) {
        if (marker == "USERID") {
            if (!loggedOn) out << "<input type=\"text\" name=\"hUserID\" size=\"24\">&nbsp;&nbsp;&nbsp;\n";
        } else if (marker == "LOGGEDON") {
            if (loggedOn) {
                const std::string shown = HtmlEscape(user);
                out << "</font><input type=\"submit\" value=\"Logoff the Remote Session (user " << shown
                    << ")\" name=\"LogoffBtn\" style=\"font-family: Arial; background-color: #DC2E35; color: "
                       "#FFFFFF\">\n"
                    << "<input type=\"hidden\" name=\"hUserID\" size=\"24\" value=\"" << shown
                    << "\">&nbsp;&nbsp;&nbsp;\n";
            } else {
                out << "[You are not logged on]</font>\n";
            }
        } else if (marker == "PASSWORD") {
            out << (loggedOn ? "<font face=\"Arial\" size=\"2\">N/A</font>\n"
                             : "<input type=\"password\" name=\"hPassword\" size=\"24\">\n");
        } else if (marker == "MESSAGE") {
            switch (message) {
                case Message::kLogonFailed:
                    out << kMessageLogonFailed;
                    break;
                case Message::kNoUser:
                    out << kMessageNoUser;
                    break;
                case Message::kCancelled:
                    out << kMessageCancelled;
                    break;
                case Message::kNotCancelled:
                    out << kMessageNotCancelled;
                    break;
                case Message::kInternalError:
                    out << kMessageInternalError;
                    break;
                case Message::kAlreadyRunning:
                    out << kMessageAlreadyRunning;
                    break;
                case Message::kNone:
                    break;
            }
        } else if (marker == "NOCOMMANDROWS") {
            out << commandLines;
        } else if (marker == "COMMANDS") {
            if (ran) {
                out << HtmlEscape(commandsBack);
            } else if (!commandsText.empty()) {
                out << "[Press your Browser Back Button to retrieve previous commands]\n";
            }
        } else if (marker == "TIMEOUT") {
            if (timeoutSeconds != 0) {
                out << timeoutSeconds;
            } else if (haveTimeout) {
                out << HtmlEscape(timeoutText);
            } else {
                out << "30";
            }
        } else if (marker == "DONTWAIT") {
            if (dontWait) out << "CHECKED";
        } else if (marker == "OUTPUTLINES") {
            out << outputLines;
        } else if (marker == "COMMANDLINES") {
            out << commandLines;
        } else if (marker == "PREVRESULT") {
            if (resultText.empty()) {
                out << "N/A";
            } else if (bold) {
                out << "<b>" << HtmlEscape(resultText) << "</b>\n";
            } else {
                out << HtmlEscape(resultText) << "\n";
            }
        } else if (marker == "NORESULTSROWS") {
            out << outputLines;
        } else if (marker == "RESULTS") {
            if (ran)
                out << (results.empty() ? std::string("[The Command Returned No Output]")
                                        : HtmlEscape(results));
        } else if (marker == "HTML-FOOTER") {
            WritePageFooter(kPageName, out);
        } else {
            WriteHeaderMarkers(marker, filler, out);
        }
    }
    if (!batchFile.empty()) {
        DeleteQuietly(batchFile);
        DeleteQuietly(outputFile);
        DeleteQuietly(errorFile);
    }
    return page.Close() ? 1 : 0;
}

/*
 * Starts and stops a private cupsd for spooler tests: its own temporary directory, configuration
 * files and local socket, with the host settings switched to that socket once it answers. Start
 * writes the configuration, spawns cupsd in the foreground and polls the socket until it connects,
 * or until the process has ended or the deadline has passed. Stop, called by the destructor before
 * the directory is removed, sends SIGTERM and then SIGKILL. Run, AddPrinter and SubmitHeldJob
 * drive the CUPS command-line tools through the shell with CUPS_SERVER set to the socket, and
 * SetStateReasons sends an IPP request through the dynamically loaded CUPS library.
 */
#include "tests/support/cups_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/cups_library.h"
#include "platform/hostroot.h"
#include "tests/support/testing.h"

extern char** environ;

namespace kvpxtest {
namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
// How long cupsd may take to answer on its socket, and to end.
constexpr auto kStartBound = std::chrono::seconds(60);
constexpr auto kStopBound = std::chrono::seconds(30);

// A successful connect is the only sign of readiness used: cupsd accepts on the socket only after
// it has loaded its configuration.
bool Answers(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path that is longer than sun_path, which is why Start keeps the directory
    // path short.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::string Quote(const std::string& s) {
    std::string out = "'";
    // Each single quote becomes '\'' (close the quotes, add an escaped quote, reopen them), so a
    // value such as O'Brien reaches the shell as the one word 'O'\''Brien'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

CupsServer::~CupsServer() {
    Stop();
    // Setting KVPX_KEEP_TEST_ROOT leaves the directory, with its logs, in place for inspection
    // after the test.
    if (!dir_.empty() && !std::getenv("KVPX_KEEP_TEST_ROOT")) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool CupsServer::Start(std::string* why) {
    if (::access(kCupsd, X_OK) != 0) {
        *why = "cupsd is not installed (Debian package cups-daemon; scripts/setup installs it)";
        return false;
    }
    if (::geteuid() != 0) {
        *why = "cupsd needs root to start with a private configuration";
        return false;
    }
    // A short directory of its own: the socket path must fit a socket address.
    char tmpl[] = "/tmp/kvpx-cups-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        *why = "no temporary directory for cupsd";
        return false;
    }
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);  // cupsd checks that its directories are not writable by others
    for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "ppd", "ssl"})
        std::filesystem::create_directories(dir_ + "/" + sub);
    socket_ = dir_ + "/cups.sock";
    // cupsd listens only on the local socket; printer browsing is off, and the location and policy
    // sections allow all, so tests need no authentication.
    WriteFile(dir_ + "/cupsd.conf", "Listen " + socket_ +
                                        "\n"
                                        "LogLevel warn\n"
                                        "Browsing No\n"
                                        "DefaultAuthType None\n"
                                        "ErrorPolicy stop-printer\n"
                                        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                        "<Policy default>\n"
                                        "  JobPrivateAccess all\n  JobPrivateValues none\n"
                                        "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
                                        "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                        "</Policy>\n");
    WriteFile(dir_ + "/cups-files.conf",
              "FileDevice Yes\n"
              "ServerRoot " +
                  dir_ + "\n" + "RequestRoot " + dir_ + "/spool\n" + "TempDir " + dir_ + "/spool/tmp\n" +
                  "CacheDir " + dir_ + "/cache\n" + "StateDir " + dir_ + "/state\n" + "ServerKeychain " +
                  dir_ + "/ssl\n" + "Printcap " + dir_ + "/printcap\n" + "AccessLog " + dir_ +
                  "/log/access_log\n" + "ErrorLog " + dir_ + "/log/error_log\n" + "PageLog " + dir_ +
                  "/log/page_log\n");
    const std::string out = dir_ + "/log/cupsd.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null, and stdout and stderr go to cupsd.out, which is read back into
    // *why if cupsd ends during start-up.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string conf = dir_ + "/cupsd.conf", files = dir_ + "/cups-files.conf";
    // -f keeps cupsd in the foreground, so pid is cupsd itself and can be waited for and
    // signalled.
    const char* argv[] = {kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, kCupsd, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *why = "cupsd cannot be started";
        return false;
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (!Answers(socket_)) {
        int status = 0;
        // A process that has already ended is reaped here, and pid_ is set to -1 so that Stop
        // later does not signal a reused process id.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *why = "cupsd ended at start: " + ReadFile(out) + ReadFile(dir_ + "/log/error_log");
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Stop();
            *why = "cupsd did not answer on its socket: " + ReadFile(dir_ + "/log/error_log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::setenv("CUPS_SERVER", socket_.c_str(), 1);
    platform::SetHostSetting("spooler", "cups");
    platform::SetHostSetting("cups_server", socket_);
    return true;
}

void CupsServer::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    int status = 0;
    // waitpid returns 0 while the child still runs; once the stop deadline passes, SIGKILL and a
    // blocking wait make sure the process is reaped.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

int CupsServer::Run(const std::string& commandLine, std::string* output) const {
    // CUPS_SERVER is set for this command line alone, and stderr is merged so that *output holds
    // the tool's error text as well.
    const std::string line = "CUPS_SERVER=" + Quote(socket_) + " " + commandLine + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    int status = ::pclose(pipe);
    if (output) *output = text;
    // A command that ended by a signal, like a failed popen, gives -1, so it is never taken as
    // exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CupsServer::AddPrinter(const std::string& name, const std::string& device) const {
    // -E enables the printer and makes it accept jobs in the same lpadmin call.
    return Run("lpadmin -p " + Quote(name) + " -E -v " + Quote(device)) == 0;
}

int CupsServer::SubmitHeldJob(const std::string& printer, const std::string& title, const std::string& user,
                              size_t bytes) const {
    // The counter is shared by every instance, so job files never overwrite one another within one
    // test program.
    static int files = 0;
    const std::string file = dir_ + "/job" + std::to_string(++files) + ".bin";
    if (!WriteFile(file, std::string(bytes, 'x'))) return 0;
    std::string out;
    if (Run("lp -d " + Quote(printer) + " -H hold -U " + Quote(user) + " -t " + Quote(title) + " " +
                Quote(file),
            &out) != 0)
        return 0;
    // "request id is Laser1-3 (1 file(s))"
    size_t dash = out.find('-', out.find("request id is "));
    return dash == std::string::npos ? 0 : std::atoi(out.c_str() + dash + 1);
}

bool CupsServer::SetStateReasons(const std::string& printer, const std::string& reasons) const {
    // Through the library the spooler loads, so that test programs do not link it either.
    const platform::CupsLibrary* cups = platform::LoadCupsLibrary();
    if (!cups) return false;
    http_t* http =
        cups->httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (!http) return false;
    ipp_t* request = cups->ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    char uri[HTTP_MAX_URI];
    // The printer-uri only names the printer to cupsd; the request itself still travels over the
    // socket, not to localhost:631.
    cups->httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 631,
                           "/printers/%s", printer.c_str());
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    cups->ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", nullptr,
                       reasons.c_str());
    ipp_t* response = cups->cupsDoRequest(http, request, "/admin/");
    // Statuses up to IPP_STATUS_OK_CONFLICTING are the successful ones, so a request that was
    // partly ignored or conflicting still counts as done.
    bool ok = response && cups->cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    cups->ippDelete(response);
    cups->httpClose(http);
    return ok;
}

}  // namespace kvpxtest

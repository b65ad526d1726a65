/*
 * Test helpers for the web server tests. A blocking loopback TCP client sends raw requests and
 * reads replies within a real-time deadline, and small parsers take the body or one header from a
 * reply. A pair of connected kvPXIP handles is set up, and the service log is read back with its
 * timestamps removed. A gtest fixture runs the real service program: a test configures web
 * reports, then registers and starts the service, and the fixture's tear-down kills it if it still
 * runs and closes the service manager handles.
 */
#include "tests/service/web/web_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <utility>

#include "interfaces/kvPXREG/kvPXREG.h"

namespace webtest {

RawClient::RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    // When connect fails, the socket is closed and fd_ goes back to -1, so Connected() reports the
    // failure and later calls act on no socket.
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
}

RawClient::~RawClient() {
    Close();
}

void RawClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawClient::Send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL makes a peer that has already closed give an error here instead of a
        // SIGPIPE that would end the test program; a short send loops until every byte has gone.
        ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool RawClient::Readable(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, waitMs) > 0;
}

std::string RawClient::ReadToEnd(int waitMs) {
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    char buffer[65536];
    for (;;) {
        // The time left is computed again on each pass, so waitMs bounds the whole read and not
        // each poll.
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0 || !Readable(left)) break;
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // Both 0 (an orderly close) and an error count as the end; a timeout leaves sawEnd_ false,
        // so SawEnd() tells a closed connection from one that stayed open past the deadline.
        if (n <= 0) {
            sawEnd_ = true;
            break;
        }
        reply.append(buffer, size_t(n));
    }
    return reply;
}

std::string Exchange(int port, const std::string& request) {
    RawClient client(port);
    // The marker text takes the place of a reply, so an assertion on the reply fails and shows
    // that nothing was exchanged.
    if (!client.Connected() || !client.Send(request)) return "<no connection>";
    return client.ReadToEnd();
}

std::string Curl(const std::string& arguments) {
    // The arguments go to the shell as they are, so the caller quotes them; --max-time keeps a
    // server that never answers from holding the test for more than 20 seconds.
    std::string command = "curl -s --max-time 20 " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "<no curl>";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string BodyOf(const std::string& reply) {
    size_t end = reply.find("\r\n\r\n");
    // The body starts 4 bytes past the first blank line, and a reply without one has no body.
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string HeaderOf(const std::string& reply, const std::string& name) {
    // The search is limited to the header block, so a body line that looks like a header is never
    // matched.
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    // Each header line starts after a CRLF, so the status line can never match. Example: for
    // "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" and name "Content-Type", the mark is
    // found at 15, at becomes 31, and the value is "text/html".
    const std::string mark = "\r\n" + name + ": ";
    size_t at = head.find(mark);
    if (at == std::string::npos) return "";
    at += mark.size();
    return head.substr(at, head.find("\r\n", at) - at);
}

HandlePair::HandlePair() {
    int port = kvpxtest::FreeLoopbackPort();
    // On any failure the constructor stops early, and the handles it did not get stay 0; the
    // destructor closes only those that are not 0.
    if (kvPXIP_CreateListener(&listener, port, 1, "", 0) != 0 || kvPXIP_Listen(&listener) != 0) return;
    if (kvPXIP_Connect(&client, "127.0.0.1", port, 1, "", 0) != 0) return;
    char address[KVPXIP_PEER_ADDRESS_SIZE];
    // The peer address is filled in but never used.
    kvPXIP_Accept(&listener, &server, address, 1);
}

HandlePair::~HandlePair() {
    if (server) kvPXIP_Close(&server);
    if (client) kvPXIP_Close(&client);
    if (listener) kvPXIP_Close(&listener);
}

std::string HandlePair::ClientReceivesAll(int waitMs) {
    std::string all;
    std::vector<char> buffer(65536);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // A timeout from kvPXIP_Receive only means nothing has arrived yet, so the loop polls again
    // until the deadline; any other error code, which includes the server side's close, ends the
    // read with what has been received.
    while (std::chrono::steady_clock::now() < deadline) {
        int got = 0;
        int rc = kvPXIP_Receive(client, buffer.data(), int(buffer.size()), &got, 1, 0);
        if (rc == KVPXIP_OK) {
            all.append(buffer.data(), size_t(got));
            continue;
        }
        if (rc != KVPXIP_ERR_TIMEOUT) break;
    }
    return all;
}

std::vector<std::string> LogLines(const kvpxtest::TempHostRoot& root) {
    std::istringstream in(kvpxtest::ReadFile(root / "logs/KVNPX.LOG"));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // "2026-03-01 14:05:09.123 INFO   module function: message"
        if (line.size() < 24) continue;
        // The first 24 characters, the timestamp with its trailing space, are dropped. Example:
        // "INFO   module function: message" gives level 4 and text 7, and the line is stored as
        // "INFO module function: message".
        std::string rest = line.substr(24);
        size_t level = rest.find(' ');
        size_t text = rest.find_first_not_of(' ', level);
        if (level == std::string::npos || text == std::string::npos) continue;
        lines.push_back(rest.substr(0, level) + " " + rest.substr(text));
    }
    return lines;
}

bool LogHas(const kvpxtest::TempHostRoot& root, const std::string& line) {
    for (const auto& l : LogLines(root)) {
        if (l == line) return true;
    }
    return false;
}

void ServiceProcessTest::TearDown() {
    if (service_) {
        platform::ServiceStatus st;
        // The service is killed only while its state can be read and is not stopped, so a test
        // that stopped it cleanly ends without a kill.
        if (platform::QueryServiceStatus(service_, &st) && st.currentState != platform::kServiceStopped)
            platform::KillServiceProcess(service_);
        platform::CloseServiceHandle(service_);
    }
    if (manager_) platform::CloseServiceHandle(manager_);
}

uint32_t ServiceProcessTest::State() {
    platform::ServiceStatus st;
    return platform::QueryServiceStatus(service_, &st) ? st.currentState : 0;
}

void ServiceProcessTest::ConfigureWebReports() {
    // ASSERT in a void step returns from the step only, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(kvPXREG_CreateKey(kCV), 1);
    ::mkdir((root / "home").c_str(), 0755);
    for (auto [name, dir] : {std::pair{"Home", "home"},
                             {"DataDirectory", "data"},
                             {"HTMLTargetDirectory", "html"},
                             {"ImagesDirectory", "images"}})
        ASSERT_EQ(kvPXREG_WriteString(kCV, name, (root / dir).c_str()), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "EnableWebReports", 1), 0);
    ASSERT_EQ(kvPXREG_WriteDword(kCV, "WebSessionLogon", 3), 0);
    // The port is chosen before the service starts and is written to the ini file, so a test knows
    // where to connect.
    port_ = kvpxtest::FreeLoopbackPort();
    ASSERT_TRUE(kvpxtest::WriteFile(root / "home/kvPXWebServer.ini",
                                    "[PyxonFileAndPrint]\nPort=" + std::to_string(port_) + "\n"));
}

void ServiceProcessTest::RegisterAndStartService() {
    const std::string program = kvpxtest::BuiltProgram("service/kvPXUlvar");
    // Registration must succeed before OpenService can find the kvPXUlvar entry in the service
    // manager.
    ASSERT_EQ(kvpxtest::RunShell(program + " /register >/dev/null"), 0);
    manager_ = platform::OpenSCManager("", platform::kScManagerAllAccess);
    ASSERT_NE(manager_, nullptr);
    service_ = platform::OpenService(manager_, "kvPXUlvar", platform::kServiceAllAccess);
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(platform::StartService(service_));
}

}  // namespace webtest

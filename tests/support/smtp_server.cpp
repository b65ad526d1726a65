/*
 * Runs aiosmtpd as a child Python process on a loopback port, which spools each message it
 * receives into a directory, and reads the messages back for tests. The constructor picks the port
 * and spawns the server. Because the spawn returns before the server listens, WaitReady must
 * succeed before the code under test sends. Message then polls for the n-th spooled file, and the
 * destructor stops and reaps the child. A pid_ of -1 marks a failed spawn: WaitReady then returns
 * false at once and the destructor signals nothing.
 */
#include "tests/support/smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/testing.h"

extern char** environ;

namespace kvpxtest {

RealSmtpServer::RealSmtpServer(const std::string& spoolDir) : dir_(spoolDir) {
    std::filesystem::create_directories(dir_);
    port_ = FreeLoopbackPort();
    std::vector<std::string> args = {"/usr/bin/python3",
                                     "-m",
                                     "aiosmtpd",
                                     "-n",
                                     "-l",
                                     "127.0.0.1:" + std::to_string(port_),
                                     "-c",
                                     "kvpx_smtp_spool.SpoolHandler",
                                     dir_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child gets this process's environment with any PYTHONPATH replaced, so the handler named
    // by "-c kvpx_smtp_spool.SpoolHandler" is found in tests/peers.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PYTHONPATH=", 0) != 0) env.push_back(*e);
    env.push_back("PYTHONPATH=" + std::string(KVPX_SOURCE_DIR) + "/tests/peers");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // argv[0] is a full path, so no PATH search takes place; a failed spawn leaves pid_ at -1.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
}

RealSmtpServer::~RealSmtpServer() {
    if (pid_ > 0) {
        // waitpid blocks until the child has exited after SIGTERM, so no zombie process is left
        // behind.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool RealSmtpServer::WaitReady() {
    // 150 attempts 100 ms apart give the 15 s limit; each attempt opens a fresh socket and closes
    // it whether or not the connect succeeded.
    for (int i = 0; i < 150 && pid_ > 0; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string WithoutStampHeaders(const std::string& data) {
    // Only the header block, up to the first blank line, is filtered; data with no "\r\n\r\n" is
    // returned unchanged.
    const size_t headerEnd = data.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return data;
    std::string out;
    size_t start = 0;
    // Lines are taken up to and including the CRLF of the last header. For "Date: x\r\nTo:
    // y\r\n\r\nbody", "Date: x\r\n" is dropped and "To: y\r\n" is kept, then "\r\nbody" is
    // appended, giving "To: y\r\n\r\nbody".
    while (start < headerEnd + 2) {
        const size_t end = data.find("\r\n", start) + 2;
        const std::string line = data.substr(start, end - start);
        if (line.rfind("Date: ", 0) != 0 && line.rfind("Message-ID: ", 0) != 0) out += line;
        start = end;
    }
    return out + data.substr(headerEnd + 2);
}

bool RealSmtpServer::Message(int n, std::string& envelope, std::string& data) {
    char name[16];
    // "%04d" turns n = 1 into "0001", the spool's file name.
    std::snprintf(name, sizeof name, "%04d", n);
    std::string base = dir_ + "/" + name;
    for (int i = 0; i < 100; ++i) {
        // Only the .eml file is waited for, at most 100 polls 100 ms apart; the envelope is read
        // as soon as the .eml exists.
        if (std::filesystem::exists(base + ".eml")) {
            envelope = ReadFile(base + ".envelope");
            data = WithoutStampHeaders(ReadFile(base + ".eml"));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace kvpxtest

/*
 * Helpers shared by the tests: a temporary host root, a finder for a free loopback port,
 * whole-file reads and writes, a shell runner that returns the exit status, and paths of built
 * programs. The TempHostRoot constructor points the platform layer at the new directory, so
 * platform calls made later in the process act below it.
 */
#include "tests/support/testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

#include "platform/hostroot.h"

namespace kvpxtest {

TempHostRoot::TempHostRoot() {
    std::string base = std::filesystem::temp_directory_path().string() + "/kvpx-test-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    // mkdtemp replaces the XXXXXX in place, which is why a writable copy of the template is
    // passed.
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
    // This is not undone by the destructor.
    platform::SetHostRoot(path_);
}

TempHostRoot::~TempHostRoot() {
    // Only a value whose first character is '1' keeps the directory.
    const char* keep = std::getenv("KVPX_KEEP_TEST_ROOT");
    if (keep && *keep == '1') return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int FreeLoopbackPort() {
    // A port below the kernel's range for outgoing connections: a port of that range, free when chosen,
    // can be taken by the client side of another test's connection before this test binds it.
    int low = 32768;
    if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d", &low) != 1) low = 32768;
        std::fclose(range);
    }
    // With the usual range start of 32768, ports are drawn from 20768 to 32767. A start at or
    // below 1024 leaves no room, and the function then returns -1.
    const int first = std::max(1024, low - 12000);
    if (first >= low) return -1;
    // The generator is seeded once per process with the pid mixed in, so test processes running
    // side by side draw different ports. The mutex serialises threads that share the generator.
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = first + static_cast<int>(random() % static_cast<unsigned>(low - first));
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // The port is only known to be free at this moment; the caller must bind it soon.
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (free) return port;
    }
    return -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

int RunShell(const std::string& commandLine) {
    int status = std::system(commandLine.c_str());
    // -1 when the shell cannot be run or the command was ended by a signal; otherwise the shell's
    // exit status.
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BuiltProgram(const std::string& relative) {
#ifdef KVPX_BINARY_DIR
    // Without KVPX_BINARY_DIR the path is relative to the working directory.
    return std::string(KVPX_BINARY_DIR) + "/" + relative;
#else
    return relative;
#endif
}

}  // namespace kvpxtest

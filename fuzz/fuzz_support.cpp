/*
 * Gives each fuzz target a private temporary host root and a loopback server that plays back
 * canned replies. HostRoot makes the directory once, hands it to platform::SetHostRoot and removes
 * it at exit. ReplyPeer::Get makes the one listener, whose detached thread serves a single
 * connection at a time. SetReplies replaces the reply list under g_replyMutex, and the serving
 * thread copies that list when it accepts a connection, so a new list applies from the next
 * connection on.
 */
#include "fuzz/fuzz_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/hostroot.h"

namespace kvpxfuzz {
namespace {

// Guards g_replies, which SetReplies writes and the serving thread copies.
std::mutex g_replyMutex;
std::vector<std::string> g_replies;

// Runs at exit. The error_code overload is used so that a failed removal is ignored instead of
// throwing.
void RemoveRoot() {
    std::error_code ec;
    std::filesystem::remove_all(HostRoot(), ec);
}

}  // namespace

const std::string& HostRoot() {
    // Never destroyed: the removal at exit still needs the name.
    static const std::string* root = [] {
        std::string base = std::filesystem::temp_directory_path().string() + "/kvpx-fuzz-XXXXXX";
        std::vector<char> buf(base.begin(), base.end());
        buf.push_back('\0');
        // mkdtemp rewrites the X characters in place, so it needs the writable, NUL-terminated
        // copy made above.
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        auto* path = new std::string(buf.data());
        platform::SetHostRoot(*path);
        std::atexit(RemoveRoot);
        return path;
    }();
    return *root;
}

ReplyPeer& ReplyPeer::Get() {
    static ReplyPeer* peer = new ReplyPeer();  // lives for the whole run: its thread never ends
    return *peer;
}

ReplyPeer::ReplyPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no loopback listener");
    port_ = ntohs(addr.sin_port);
    std::thread([this] { Serve(); }).detach();
}

void ReplyPeer::SetReplies(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(g_replyMutex);
    // The list always starts with one empty reply. For example, the bytes 'A', 0x1E, 'B' give the
    // replies "A" and "B", and empty input gives one empty reply.
    g_replies.assign(1, std::string());
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x1E)
            g_replies.emplace_back();
        else
            g_replies.back() += static_cast<char>(data[i]);
    }
}

namespace {

bool SendAll(int fd, const std::string& text) {
    for (size_t sent = 0; sent < text.size();) {
        // MSG_NOSIGNAL stops a client that has already closed from raising SIGPIPE; the send fails
        // instead and the caller stops sending.
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void ReplyPeer::Serve() {
    for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::vector<std::string> replies;
        {
            std::lock_guard<std::mutex> lock(g_replyMutex);
            replies = g_replies;
        }
        size_t next = 0;
        bool open = true;
        char sink[4096];
        while (open && next < replies.size()) {
            open = SendAll(fd, replies[next++]);
            if (!open || next == replies.size()) break;
            // The next reply once the client has said something, or has waited a moment.
            pollfd p{fd, POLLIN, 0};
            // Waits up to 20 ms. A read that returns 0 or an error marks the connection closed and
            // ends the sending.
            if (poll(&p, 1, 20) > 0) open = recv(fd, sink, sizeof sink, 0) > 0;
        }
        // Ends the peer's side first, then reads until the client closes or a read fails, and only
        // then closes the socket.
        shutdown(fd, SHUT_WR);
        while (open && recv(fd, sink, sizeof sink, 0) > 0) {
        }
        close(fd);
    }
}

}  // namespace kvpxfuzz

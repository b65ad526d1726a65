/*
 * Runs a loopback TCP listener on a port the kernel picks, plus a background thread that accepts
 * one connection at a time, reads it until the sender closes, and stores the text under a mutex.
 * Test code reads the stored messages, or blocks on the condition variable until enough have
 * arrived. The constructor starts the thread, and the destructor sets stop_, joins the thread and
 * then closes the listener. ConsoleFields splits a received frame on "##".
 */
#include "tests/service/web/console_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace webtest {

ConsolePeer::ConsolePeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname reads the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // If any of these calls fails, port_ stays 0 and no thread starts, so the destructor skips
        // the join.
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

ConsolePeer::~ConsolePeer() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

void ConsolePeer::Serve() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_) return;
        }
        pollfd waiting{listener_, POLLIN, 0};
        // The 20 ms timeout bounds how long the loop takes to notice stop_.
        if (::poll(&waiting, 1, 20) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // The service sends one message and closes; read it to the end (at most 30 s).
        std::string message;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            // A read of 0 (peer closed) or an error ends the message.
            if (n <= 0) break;
            message.append(buffer, size_t(n));
        }
        ::close(connection);
        std::lock_guard<std::mutex> guard(lock_);
        if (message.empty()) {
            ++empty_;
        } else {
            messages_.push_back(message);
        }
        arrived_.notify_all();
    }
}

std::vector<std::string> ConsolePeer::Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
}

int ConsolePeer::EmptyConnections() {
    std::lock_guard<std::mutex> guard(lock_);
    return empty_;
}

std::vector<std::string> ConsolePeer::WaitForMessages(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    // This returns after 60 s even if fewer messages came, so callers must check the size.
    arrived_.wait_for(guard, std::chrono::seconds(60), [&] { return messages_.size() >= count; });
    return messages_;
}

std::vector<std::string> ConsoleFields(const std::string& message, int* code) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = message.find("##", start);
        // For "CSL##12##21##a" the parts are CSL, 12, 21 and a; npos as the length takes the rest
        // of the string.
        parts.push_back(message.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    // "CSL", the length, the code, then the payload fields.
    if (code) *code = parts.size() >= 3 ? std::atoi(parts[2].c_str()) : -1;
    // With three parts or fewer there is no payload, so the result is empty.
    if (parts.size() <= 3) return {};
    return std::vector<std::string>(parts.begin() + 3, parts.end());
}

}  // namespace webtest

// Peers of the Alert Engine tests: a raw-socket HTTP server that records each request exactly as it
// arrived and answers with a scripted reply (or with nothing), and a UDP receiver for SysLog datagrams.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace aetest {

inline int LoopbackSocket(int type, int& port) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts connections one after another; for each, reads until the header block has arrived, sends the
// reply (unless silent), then reads on until the client closes. Each request is kept whole.
class RawHttpServer {
  public:
    explicit RawHttpServer(std::string reply, bool silent = false)
        : reply_(std::move(reply)), silent_(silent) {
        fd_ = LoopbackSocket(SOCK_STREAM, port_);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RawHttpServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> g(m_);
        return requests_;
    }
    // Request i once its connection has ended (waits at most 5 s).
    std::string Request(size_t i = 0) {
        for (int tries = 0; tries < 500; ++tries) {
            auto r = Requests();
            if (i < r.size()) return r[i];
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "<none>";
    }

  private:
    bool Readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    void Serve() {
        while (!stop_) {
            if (!Readable(fd_, 50)) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string got;
            bool replied = false;
            char buf[4096];
            for (int idle = 0; idle < 200 && !stop_;) {
                if (!Readable(c, 25)) {
                    ++idle;
                    continue;
                }
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
                if (!replied && got.find("\r\n\r\n") != std::string::npos) {
                    replied = true;
                    if (!silent_) ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
                }
            }
            ::close(c);
            std::lock_guard<std::mutex> g(m_);
            requests_.push_back(got);
        }
    }
    std::string reply_;
    bool silent_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> requests_;
};

// A UDP socket on loopback; Receive waits at most a second for one datagram.
class UdpReceiver {
  public:
    UdpReceiver() { fd_ = LoopbackSocket(SOCK_DGRAM, port_); }
    ~UdpReceiver() { ::close(fd_); }
    int port() const { return port_; }
    bool Receive(std::string& datagram, int ms = 1000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char buf[70000];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0) return false;
        datagram.assign(buf, static_cast<size_t>(n));
        return true;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace aetest

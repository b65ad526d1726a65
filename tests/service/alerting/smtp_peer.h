// A scripted SMTP peer for the client's tests: a listening loopback socket served by threads of the
// test, which answer each command line as the test's replier says (or stay silent) and record what
// arrived.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/smtp_server.h"

namespace kvpxtest {

class ScriptedSmtpPeer {
  public:
    // Gets each command line without its CR LF, or "<message>" after the data's terminating "."; returns
    // the reply line (CR LF is added) or nothing to stay silent.
    using Replier = std::function<std::optional<std::string>(const std::string& command)>;

    // The usual replies of a server that accepts everything.
    static std::optional<std::string> Accepting(const std::string& command) {
        if (command.rfind("DATA", 0) == 0) return "354 End data with <CR><LF>.<CR><LF>";
        if (command.rfind("QUIT", 0) == 0) return "221 Bye";
        return "250 OK";
    }

    // connections: how many clients it serves; greetTogether: the greeting is sent only once all of them
    // are connected, so that their sessions overlap.
    explicit ScriptedSmtpPeer(Replier replier = Accepting,
                              std::optional<std::string> greeting = "220 peer ready", int connections = 1,
                              bool greetTogether = false)
        : replier_(std::move(replier)), greeting_(std::move(greeting)), sessions_(connections) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this, connections, greetTogether] {
            for (int i = 0; i < connections && !stop_; ++i) {
                int fd = AcceptOne();
                if (fd < 0) return;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++connected_;
                }
                cv_.notify_all();
                servers_.emplace_back([this, fd, i, connections, greetTogether] {
                    if (greetTogether) {
                        std::unique_lock<std::mutex> lock(mutex_);
                        cv_.wait_for(lock, std::chrono::seconds(20),
                                     [&] { return connected_ == connections; });
                    }
                    Serve(fd, sessions_[i]);
                    close(fd);
                });
            }
        });
    }

    ~ScriptedSmtpPeer() {
        stop_ = true;
        Join();
        if (listener_ >= 0) close(listener_);
    }

    int port() const { return port_; }

    // Waits until every connection has ended (the client closed it).
    void Join() {
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& t : servers_)
            if (t.joinable()) t.join();
    }

    struct Session {
        std::vector<std::string> commands;  // command lines, in order
        std::string data;        // the message data as sent, terminator included, without Date and Message-ID
        std::string transcript;  // everything that arrived
    };
    // After Join: what arrived on connection i (in the order the connections were made).
    const Session& session(int i = 0) const { return sessions_[i]; }

  private:
    int AcceptOne() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) return accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return -1;
    }

    void Reply(int fd, const std::optional<std::string>& reply) {
        if (!reply) return;
        std::string line = *reply + "\r\n";
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    }

    void Serve(int fd, Session& s) {
        Reply(fd, greeting_);
        std::string pending;
        bool inData = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;  // the client closed
            pending.append(buf, static_cast<size_t>(n));
            s.transcript.append(buf, static_cast<size_t>(n));
            for (;;) {
                if (inData) {
                    size_t end = pending.find("\r\n.\r\n");
                    if (end == std::string::npos) break;
                    s.data = WithoutStampHeaders(pending.substr(0, end + 5));
                    pending.erase(0, end + 5);
                    inData = false;
                    Reply(fd, replier_("<message>"));
                    continue;
                }
                size_t eol = pending.find("\r\n");
                if (eol == std::string::npos) break;
                std::string command = pending.substr(0, eol);
                pending.erase(0, eol + 2);
                s.commands.push_back(command);
                std::optional<std::string> reply = replier_(command);
                if (command == "DATA" && reply && reply->rfind("354", 0) == 0) inData = true;
                Reply(fd, reply);
            }
        }
    }

    Replier replier_;
    std::optional<std::string> greeting_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    int connected_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> servers_;
    std::vector<Session> sessions_;
};

}  // namespace kvpxtest

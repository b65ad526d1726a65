// The mail server of the fault-injection run: a loopback SMTP peer served by threads of the test that
// answers every step of a session from a seeded random sequence: good replies, transient (4xx) and
// permanent (5xx) refusals, dropped connections, slow answers and no answer at all. One address is
// refused for good at RCPT. A message counts as delivered when, and only when, the peer answered 250 to
// the end of its data. Every accept, command, reply, drop and delivery is one numbered event of one
// journal, beside the kills the test notes there, so the order of what the service did and when it was
// killed can be read back afterwards.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace faulttest {

// splitmix64: the same seed gives the same sequence on every machine and library.
class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<uint64_t>(n)); }
    bool PerMille(int p) { return Below(1000) < p; }

  private:
    uint64_t state_;
};

struct PeerEvent {
    enum Kind { kAccept, kCommand, kReply, kDrop, kDelivered, kKill, kStart };
    Kind kind;
    int connection;  // -1 for the test's own notes
    std::string text;
};

struct Delivery {
    size_t event;  // index of its kDelivered event (noted just before the 250 went out)
    int connection;
    std::vector<std::string> recipients;  // the addresses accepted at RCPT
    std::string data;
};

class FaultySmtpPeer {
  public:
    static constexpr const char* kDeadAddress = "dead@example.net";

    explicit FaultySmtpPeer(uint64_t seed) : rng_(seed ^ 0x5A5A5A5A12345678ull) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~FaultySmtpPeer() {
        stop_ = true;
        Release();
        if (acceptor_.joinable()) acceptor_.join();
        std::vector<std::thread> sessions;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            sessions.swap(sessions_);
        }
        for (std::thread& t : sessions) t.join();
        if (listener_ >= 0) close(listener_);
    }
    FaultySmtpPeer(const FaultySmtpPeer&) = delete;
    FaultySmtpPeer& operator=(const FaultySmtpPeer&) = delete;

    int port() const { return port_; }

    // Faulty: replies from the seeded sequence; healthy: every step answered well (the dead address is
    // still refused for good).
    void SetFaulty(bool faulty) {
        std::lock_guard<std::mutex> guard(mutex_);
        faulty_ = faulty;
    }

    // The next delivery holds its session right after its 250 (nothing more is read from it) until
    // Release(), so that the test can kill the service in the window between the server's acceptance and
    // the service's record of it.
    void ArmHoldAfterNextDelivery() {
        std::lock_guard<std::mutex> guard(mutex_);
        armed_ = true;
        held_ = false;
        released_ = false;
    }
    bool WaitHeld(int seconds) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(seconds), [&] { return held_ || stop_; }) &&
               held_;
    }
    void Release() {
        std::lock_guard<std::mutex> guard(mutex_);
        armed_ = false;
        released_ = true;
        changed_.notify_all();
    }

    // Notes an event of the test (a start or a kill of the service) in the journal; returns its index.
    size_t Note(PeerEvent::Kind kind, const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back({kind, -1, text});
        return events_.size() - 1;
    }

    std::vector<PeerEvent> Events() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    std::vector<Delivery> Deliveries() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return deliveries_;
    }
    // How often each kind of answer was given ("RCPT 450", "QUIT drop", "slow", ...).
    std::map<std::string, int> Answers() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return answers_;
    }
    int DeadAddressTries() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return deadTries_;
    }

  private:
    enum class Step { kGreeting, kHelo, kMail, kRcpt, kData, kEnd, kQuit, kOther };
    struct Answer {
        enum Kind { kReply, kDrop, kSilent } kind = kReply;
        std::string text;
        int delayMs = 0;
    };
    struct Choice {
        int perMille;
        const char* reply;  // nullptr: drop; "" : no answer
    };

    static const char* StepName(Step step) {
        switch (step) {
            case Step::kGreeting:
                return "greeting";
            case Step::kHelo:
                return "HELO";
            case Step::kMail:
                return "MAIL";
            case Step::kRcpt:
                return "RCPT";
            case Step::kData:
                return "DATA";
            case Step::kEnd:
                return "end of data";
            case Step::kQuit:
                return "QUIT";
            case Step::kOther:
                return "other";
        }
        return "?";
    }

    // Under mutex_.
    Answer Pick(Step step, const std::vector<Choice>& choices, const char* good) {
        Answer answer;
        answer.text = good;
        if (faulty_) {
            int roll = rng_.Below(1000);
            for (const Choice& c : choices) {
                if (roll < c.perMille) {
                    if (c.reply == nullptr) {
                        answer.kind = Answer::kDrop;
                    } else if (*c.reply == '\0') {
                        answer.kind = Answer::kSilent;
                    } else {
                        answer.text = c.reply;
                    }
                    break;
                }
                roll -= c.perMille;
            }
            if (rng_.PerMille(50)) answer.delayMs = 200 + rng_.Below(1300);
        }
        std::string name = std::string(StepName(step)) + " ";
        name += answer.kind == Answer::kDrop     ? "drop"
                : answer.kind == Answer::kSilent ? "no answer"
                                                 : answer.text.substr(0, 3);
        ++answers_[name];
        if (answer.delayMs > 0) ++answers_["slow answer"];
        return answer;
    }

    Answer Decide(Step step, const std::string& command) {
        std::lock_guard<std::mutex> guard(mutex_);
        switch (step) {
            case Step::kGreeting:
                return Pick(step,
                            {{40, "421 busy, try later"}, {25, "554 no service"}, {30, nullptr}, {5, ""}},
                            "220 faulty peer ready");
            case Step::kHelo:
                return Pick(step, {{25, "421 closing"}, {20, "501 bad name"}, {20, nullptr}}, "250 hello");
            case Step::kMail:
                return Pick(step, {{40, "451 local error"}, {20, "552 over quota"}, {20, nullptr}},
                            "250 sender ok");
            case Step::kRcpt:
                if (command.find(kDeadAddress) != std::string::npos) {
                    ++deadTries_;
                    ++answers_["RCPT dead address 550"];
                    return {Answer::kReply, "550 no such mailbox", 0};
                }
                return Pick(step, {{40, "450 mailbox busy"}, {25, "451 try again"}, {20, nullptr}},
                            "250 recipient ok");
            case Step::kData:
                return Pick(step, {{40, "451 not now"}, {25, "554 no"}, {20, nullptr}}, "354 go ahead");
            case Step::kEnd:
                return Pick(step, {{40, "452 no room"}, {30, "554 rejected"}, {40, nullptr}, {5, ""}},
                            "250 queued");
            case Step::kQuit:
                return Pick(step, {{60, nullptr}, {50, "500 what"}, {10, ""}}, "221 bye");
            case Step::kOther:
                return {Answer::kReply, "250 ok", 0};
        }
        return {};
    }

    size_t Journal(PeerEvent::Kind kind, int connection, const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back({kind, connection, text});
        return events_.size() - 1;
    }

    void AcceptLoop() {
        int next = 0;
        // Bounded by the test's life: the destructor sets stop_.
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int id = ++next;
            Journal(PeerEvent::kAccept, id, "");
            std::lock_guard<std::mutex> guard(mutex_);
            sessions_.emplace_back([this, fd, id] {
                Serve(fd, id);
                close(fd);
            });
        }
    }

    static bool SendLine(int fd, const std::string& line) {
        std::string out = line + "\r\n";
        size_t sent = 0;
        while (sent < out.size()) {
            ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads one line (without CR LF); false at the end of the connection, at the test's end or after
    // two minutes of silence.
    bool ReadLine(int fd, std::string& buffer, std::string& line) {
        for (int waited = 0; waited < 1200 && !stop_;) {
            size_t eol = buffer.find("\r\n");
            if (eol != std::string::npos) {
                line = buffer.substr(0, eol);
                buffer.erase(0, eol + 2);
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, 100);
            if (r == 0) {
                ++waited;
                continue;
            }
            char chunk[4096];
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        return false;
    }

    // Sends the answer; false when the session ends here (dropped, or silent until the client left).
    bool Give(int fd, int id, const Answer& answer, std::string& buffer) {
        if (answer.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
        if (answer.kind == Answer::kDrop) {
            Journal(PeerEvent::kDrop, id, "");
            return false;
        }
        if (answer.kind == Answer::kSilent) {
            // No answer: wait until the client gives up and closes (or sends more, which is not read).
            std::string ignored;
            while (ReadLine(fd, buffer, ignored)) {
            }
            Journal(PeerEvent::kDrop, id, "after no answer");
            return false;
        }
        Journal(PeerEvent::kReply, id, answer.text);
        return SendLine(fd, answer.text);
    }

    void Serve(int fd, int id) {
        std::string buffer;
        if (!Give(fd, id, Decide(Step::kGreeting, ""), buffer)) return;
        std::vector<std::string> recipients;
        std::string line;
        while (ReadLine(fd, buffer, line)) {
            Journal(PeerEvent::kCommand, id, line.substr(0, 80));
            std::string upper = line.substr(0, 4);
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            Step step = upper == "HELO" || upper == "EHLO" ? Step::kHelo
                        : upper == "MAIL"                  ? Step::kMail
                        : upper == "RCPT"                  ? Step::kRcpt
                        : upper == "DATA"                  ? Step::kData
                        : upper == "QUIT"                  ? Step::kQuit
                                                           : Step::kOther;
            if (step == Step::kMail) recipients.clear();
            Answer answer = Decide(step, line);
            if (step == Step::kRcpt && answer.kind == Answer::kReply && answer.text.rfind("250", 0) == 0) {
                size_t open = line.find('<'), close = line.find('>');
                recipients.push_back(open != std::string::npos && close != std::string::npos && close > open
                                         ? line.substr(open + 1, close - open - 1)
                                         : line.substr(8));
            }
            if (step == Step::kData && answer.kind == Answer::kReply && answer.text.rfind("354", 0) == 0) {
                if (!Give(fd, id, answer, buffer)) return;
                std::string data, dataLine;
                bool ended = false;
                while (ReadLine(fd, buffer, dataLine)) {
                    if (dataLine == ".") {
                        ended = true;
                        break;
                    }
                    data += (dataLine.rfind("..", 0) == 0 ? dataLine.substr(1) : dataLine) + "\r\n";
                }
                if (!ended) return;
                Journal(PeerEvent::kCommand, id, "<end of data>");
                Answer end = Decide(Step::kEnd, "");
                if (end.kind == Answer::kReply && end.text.rfind("250", 0) == 0) {
                    if (end.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(end.delayMs));
                    bool hold = false;
                    {
                        std::lock_guard<std::mutex> guard(mutex_);
                        events_.push_back({PeerEvent::kDelivered, id, ""});
                        deliveries_.push_back({events_.size() - 1, id, recipients, data});
                        events_.push_back({PeerEvent::kReply, id, end.text});
                        hold = armed_;
                        if (hold) {
                            armed_ = false;
                            held_ = true;
                        }
                    }
                    bool sent = SendLine(fd, end.text);
                    if (hold) {
                        std::unique_lock<std::mutex> guard(mutex_);
                        changed_.notify_all();
                        changed_.wait_for(guard, std::chrono::seconds(60),
                                          [&] { return released_ || stop_; });
                    }
                    if (!sent) return;
                } else if (!Give(fd, id, end, buffer)) {
                    return;
                }
                recipients.clear();
                continue;
            }
            if (!Give(fd, id, answer, buffer)) return;
            if (step == Step::kQuit) return;
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Rng rng_;
    bool faulty_ = true;
    bool armed_ = false, held_ = false, released_ = false;
    std::vector<PeerEvent> events_;
    std::vector<Delivery> deliveries_;
    std::map<std::string, int> answers_;
    int deadTries_ = 0;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> sessions_;
};

}  // namespace faulttest

// The mail server of the fault-injection run and of the mail retry tests: a loopback SMTP peer served by
// threads of the test that answers every step of a session from a seeded random sequence: good replies
// (some of several lines, some arriving in pieces, 251 to RCPT), transient (4xx) and permanent (5xx)
// refusals, replies of the wrong class, replies whose last line takes back the first, dropped
// connections, slow answers (the reply to the data also later than the client's reply time-out) and no
// answer at all. One address is refused for good at RCPT, whatever else it is listed with. A message
// counts as delivered when, and only when, the peer answered 250 to the end of its data (its first and
// last line). Every accept, command, reply, drop and delivery is one numbered event of one journal,
// beside the kills the test notes there, so the order of what the service did and when it was killed can
// be read back afterwards. The peer can also be down (every connection closed at once) and have a step
// answered as the test says.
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
    // The steps of a session, as Force and Answers name them.
    static constexpr const char* kGreeting = "greeting";
    static constexpr const char* kHelo = "HELO";
    static constexpr const char* kMail = "MAIL";
    static constexpr const char* kRcpt = "RCPT";
    static constexpr const char* kData = "DATA";
    static constexpr const char* kEnd = "end of data";
    static constexpr const char* kQuit = "QUIT";
    // Force's reply that drops the connection; "" stays silent.
    static constexpr const char* kDropConnection = "<drop>";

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
    // Down: every connection is closed as soon as it is made, before any greeting.
    void SetDown(bool down) {
        std::lock_guard<std::mutex> guard(mutex_);
        down_ = down;
    }
    // From now on the step (kGreeting ... kQuit) is answered with reply (several lines separated by CR LF;
    // "" stays silent, kDropConnection drops the connection) after delayMs, faulty or not, until Unforce.
    void Force(const std::string& step, const std::string& reply, int delayMs = 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        Answer answer;
        answer.kind = reply == kDropConnection ? Answer::kDrop
                      : reply.empty()          ? Answer::kSilent
                                               : Answer::kReply;
        answer.text = reply;
        answer.delayMs = delayMs;
        forced_[step] = answer;
    }
    void Unforce(const std::string& step) {
        std::lock_guard<std::mutex> guard(mutex_);
        forced_.erase(step);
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
    // How often each kind of answer was given ("RCPT 450", "QUIT drop", "slow answer", ...).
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
        std::string text;  // lines separated by CR LF, without the last one's
        int delayMs = 0;
        bool inPieces = false;  // sent in pieces, a moment apart
    };
    struct Choice {
        int perMille;
        const char* reply;  // nullptr: drop; "" : no answer
        const char* name;   // how Answers counts it (nullptr: the reply's code)
    };

    static const char* StepName(Step step) {
        switch (step) {
            case Step::kGreeting:
                return kGreeting;
            case Step::kHelo:
                return kHelo;
            case Step::kMail:
                return kMail;
            case Step::kRcpt:
                return kRcpt;
            case Step::kData:
                return kData;
            case Step::kEnd:
                return kEnd;
            case Step::kQuit:
                return kQuit;
            case Step::kOther:
                return "other";
        }
        return "?";
    }

    // Under mutex_.
    Answer Pick(Step step, const std::vector<Choice>& choices, const char* good) {
        Answer answer;
        answer.text = good;
        std::string name = std::string(StepName(step)) + " ";
        const char* named = nullptr;
        auto forced = forced_.find(StepName(step));
        if (forced != forced_.end()) {
            answer = forced->second;
            named = "forced";
        } else if (faulty_) {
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
                    named = c.name;
                    break;
                }
                roll -= c.perMille;
            }
            if (rng_.PerMille(50)) answer.delayMs = 200 + rng_.Below(1300);
            // Beyond the client's ten seconds for a reply: only the reply to the data is waited for longer.
            if (step == Step::kEnd && answer.kind == Answer::kReply && answer.text.rfind("250", 0) == 0 &&
                rng_.PerMille(15)) {
                answer.delayMs = 10500 + rng_.Below(2000);
                named = "250 after the reply time-out";
            }
            answer.inPieces = rng_.PerMille(60);
        }
        name += named                            ? named
                : answer.kind == Answer::kDrop   ? "drop"
                : answer.kind == Answer::kSilent ? "no answer"
                                                 : answer.text.substr(0, 3);
        ++answers_[name];
        if (answer.delayMs > 0 && answer.delayMs < 10000) ++answers_["slow answer"];
        if (answer.inPieces && answer.kind == Answer::kReply) ++answers_["reply in pieces"];
        return answer;
    }

    Answer Decide(Step step, const std::string& command) {
        std::lock_guard<std::mutex> guard(mutex_);
        switch (step) {
            case Step::kGreeting:
                return Pick(step,
                            {{40, "421 busy, try later", nullptr},
                             {25, "554 no service", nullptr},
                             {30, nullptr, nullptr},
                             {5, "", nullptr},
                             {10, "hello, this is not SMTP", "garbage"},
                             {10, "220-faulty peer\r\n554 no service after all", "220 taken back"},
                             {60, "220-faulty peer\r\n220-of several lines\r\n220 ready", "220 of lines"}},
                            "220 faulty peer ready");
            case Step::kHelo:
                return Pick(step,
                            {{25, "421 closing", nullptr},
                             {20, "501 bad name", nullptr},
                             {20, nullptr, nullptr},
                             {60, "250-peer hello\r\n250-PIPELINING\r\n250 8BITMIME", "250 of lines"}},
                            "250 hello");
            case Step::kMail:
                return Pick(step,
                            {{40, "451 local error", nullptr},
                             {20, "552 over quota", nullptr},
                             {20, nullptr, nullptr},
                             {10, "354 out of step", "wrong class"}},
                            "250 sender ok");
            case Step::kRcpt:
                if (command.find(kDeadAddress) != std::string::npos) {
                    ++deadTries_;
                    ++answers_["RCPT dead address 550"];
                    return {Answer::kReply, "550 no such mailbox", 0, false};
                }
                // A live address is never refused for good: that would lose its mail by design.
                return Pick(step,
                            {{40, "450 mailbox busy", nullptr},
                             {25, "451 try again", nullptr},
                             {20, nullptr, nullptr},
                             {60, "251 will forward", nullptr},
                             {10, "354 out of step", "wrong class"},
                             {10, "250-ok\r\n450 busy after all", "250 taken back"}},
                            "250 recipient ok");
            case Step::kData:
                return Pick(step,
                            {{40, "451 not now", nullptr},
                             {25, "554 no", nullptr},
                             {20, nullptr, nullptr},
                             {10, "250 out of step", "wrong class"}},
                            "354 go ahead");
            case Step::kEnd:
                return Pick(step,
                            {{40, "452 no room", nullptr},
                             {30, "554 rejected", nullptr},
                             {40, nullptr, nullptr},
                             {5, "", nullptr},
                             {30, "250-queued\r\n554 rejected after all", "250 taken back"},
                             {60, "250-queued\r\n250 as 123", "250 of lines"}},
                            "250 queued");
            case Step::kQuit:
                return Pick(step, {{60, nullptr, nullptr}, {50, "500 what", nullptr}, {10, "", nullptr}},
                            "221 bye");
            case Step::kOther:
                return {Answer::kReply, "250 ok", 0, false};
        }
        return {};
    }

    // Whether a reply carries code in its first and its last line, as a client must read it.
    static bool Says(const std::string& text, const char* code) {
        const size_t last = text.rfind("\r\n");
        const std::string final = last == std::string::npos ? text : text.substr(last + 2);
        return text.rfind(code, 0) == 0 && final.rfind(code, 0) == 0;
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
            bool down;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                down = down_;
            }
            if (down) {
                Journal(PeerEvent::kDrop, id, "down");
                close(fd);
                continue;
            }
            std::lock_guard<std::mutex> guard(mutex_);
            sessions_.emplace_back([this, fd, id] {
                Serve(fd, id);
                close(fd);
            });
        }
    }

    static bool SendText(int fd, const std::string& out) {
        size_t sent = 0;
        while (sent < out.size()) {
            ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // A reply, its lines ended by CR LF; in pieces: cut within its first line and after it, 50 ms apart.
    static bool SendReply(int fd, const std::string& text, bool inPieces) {
        const std::string out = text + "\r\n";
        if (!inPieces || out.size() < 4) return SendText(fd, out);
        const size_t first = 2, second = std::min(out.find("\r\n") + 2, out.size());
        for (const auto& [from, to] :
             {std::pair{size_t{0}, first}, std::pair{first, second}, std::pair{second, out.size()}}) {
            if (to <= from) continue;
            if (!SendText(fd, out.substr(from, to - from))) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
        return SendReply(fd, answer.text, answer.inPieces);
    }

    void Serve(int fd, int id) {
        std::string buffer;
        const Answer greeting = Decide(Step::kGreeting, "");
        if (!Give(fd, id, greeting, buffer) || !Says(greeting.text, "220")) return;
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
            if (step == Step::kRcpt && answer.kind == Answer::kReply &&
                (Says(answer.text, "250") || Says(answer.text, "251"))) {
                size_t open = line.find('<'), close = line.find('>');
                recipients.push_back(open != std::string::npos && close != std::string::npos && close > open
                                         ? line.substr(open + 1, close - open - 1)
                                         : line.substr(8));
            }
            if (step == Step::kData && answer.kind == Answer::kReply && Says(answer.text, "354")) {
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
                if (end.kind == Answer::kReply && Says(end.text, "250")) {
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
                    bool sent = SendReply(fd, end.text, end.inPieces);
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
    bool down_ = false;
    std::map<std::string, Answer> forced_;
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

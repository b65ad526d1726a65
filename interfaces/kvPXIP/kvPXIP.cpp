#include "interfaces/kvPXIP/kvPXIP.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kConnectTimeoutSeconds = 30;
constexpr int kSendReadyWaitMsServer = 1000;   // mode 0: the web page sender retries a line itself
constexpr int kSendReadyWaitMsClient = 60000;  // mode 1: SMTP and HTTP clients
constexpr int kSendStallMs = 60000;            // once part of a text or file is out
constexpr size_t kFileChunk = 64 * 1024;

// A part of a reply kept for a connection whose sends are queued: text, or the rest of an open file.
struct QueuedPart {
    std::string text;
    size_t sent = 0;
    int fileFd = -1;
    off_t fileOffset = 0;
    off_t fileEnd = 0;

    QueuedPart() = default;
    QueuedPart(QueuedPart&& other) noexcept
        : text(std::move(other.text)),
          sent(other.sent),
          fileFd(std::exchange(other.fileFd, -1)),
          fileOffset(other.fileOffset),
          fileEnd(other.fileEnd) {}
    QueuedPart& operator=(QueuedPart&&) = delete;
    ~QueuedPart() {
        if (fileFd >= 0) ::close(fileFd);
    }
};

struct Socket {
    int fd = -1;
    int wakeFd = -1;  // listeners: an eventfd that kvPXIP_StopListener signals
    bool listener = false;
    bool waitSet = false;  // fd is an epoll set (kvPXIP_CreateWaitSet)
    bool wakeup = false;   // fd is an eventfd (kvPXIP_CreateWakeup)
    std::atomic<bool> stopped{false};
    // The wait set a connection was last added to (kvPXIP_WaitSetAdd, kvPXIP_WaitSetWatch), 0 when none:
    // a watch on a connection outside the set adds it at once.
    std::atomic<KVIPHANDLE> inSet{0};
    // Queued sends (kvPXIP_QueueSends), under sendLock.
    std::mutex sendLock;
    bool queueSends = false;
    bool endPending = false;
    bool sendEnded = false;  // the sending side is shut down: a later end of sending changes nothing
    std::deque<QueuedPart> queue;

    ~Socket() {
        queue.clear();
        if (fd >= 0) ::close(fd);
        if (wakeFd >= 0) ::close(wakeFd);
    }
    void Stop() {
        stopped.store(true);
        uint64_t one = 1;
        if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
    }
};

using SocketPtr = std::shared_ptr<Socket>;

// Open handles. A call holds its own reference for as long as it runs, so a descriptor is closed only
// when no call uses it any more and a number is never reused while it might still be in a caller's hands.
// Never destroyed: a thread that closes its last handles while the process ends (a web worker after its
// server let it go) must not find the table gone.
std::mutex& g_tableMutex = *new std::mutex;
std::unordered_map<KVIPHANDLE, SocketPtr>& g_table = *new std::unordered_map<KVIPHANDLE, SocketPtr>;
KVIPHANDLE g_nextHandle = 1;

KVIPHANDLE Register(SocketPtr s) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    while (g_nextHandle == 0 || g_table.count(g_nextHandle)) ++g_nextHandle;
    KVIPHANDLE h = g_nextHandle++;
    g_table.emplace(h, std::move(s));
    return h;
}

SocketPtr Find(KVIPHANDLE h) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    auto it = g_table.find(h);
    return it == g_table.end() ? nullptr : it->second;
}

SocketPtr Take(KVIPHANDLE h) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    auto it = g_table.find(h);
    if (it == g_table.end()) return nullptr;
    SocketPtr s = std::move(it->second);
    g_table.erase(it);
    return s;
}

SteadyClock::time_point DeadlineAfterMs(int64_t ms) {
    return SteadyClock::now() + std::chrono::milliseconds(ms);
}

int RemainingMs(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// 1 ready (or an error condition to be read by the next call), 0 timed out, -1 poll failed.
int WaitFor(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, RemainingMs(deadline));
        if (rc > 0) return 1;
        if (rc == 0 && RemainingMs(deadline) == 0) return 0;
        if (rc < 0 && errno != EINTR) return -1;
    }
}

int Seconds(int seconds) {
    return std::max(seconds, 0);
}

// Sends what the socket takes now of the queue's front; KVPXIP_OK once the queue is empty (under sendLock).
int FlushQueue(Socket& s) {
    while (!s.queue.empty()) {
        QueuedPart& part = s.queue.front();
        // More follows at once (another part, or the end of sending): the kernel may hold a short tail of
        // this part back, so that the next part or the end (FIN) goes out in the same segment. What it
        // holds goes out with the next send or the end of sending, both of which follow in this loop.
        const int more = s.queue.size() > 1 || (s.endPending && !s.sendEnded) ? MSG_MORE : 0;
        ssize_t n = 0;
        if (part.fileFd >= 0) {
            if (part.fileOffset >= part.fileEnd) {
                s.queue.pop_front();
                continue;
            }
            // Read at the offset and sent with MSG_NOSIGNAL (sendfile would raise SIGPIPE on a closed
            // connection); what the socket does not take is read again next time.
            thread_local std::unique_ptr<char[]> chunk(new char[kFileChunk]);
            const size_t left = static_cast<size_t>(part.fileEnd - part.fileOffset);
            const ssize_t got =
                ::pread(part.fileFd, chunk.get(), std::min(left, kFileChunk), part.fileOffset);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return KVPXIP_ERR_FILE;  // unreadable, or the file became shorter under us
            const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (size_t(got) == left ? more : MSG_MORE);
            n = ::send(s.fd, chunk.get(), static_cast<size_t>(got), flags);
            if (n > 0) part.fileOffset += n;
        } else {
            if (part.sent >= part.text.size()) {
                s.queue.pop_front();
                continue;
            }
            n = ::send(s.fd, part.text.data() + part.sent, part.text.size() - part.sent,
                       MSG_NOSIGNAL | MSG_DONTWAIT | more);
            if (n > 0) part.sent += static_cast<size_t>(n);
        }
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return KVPXIP_ERR_WOULDBLOCK;
        return KVPXIP_ERR_IO;
    }
    if (s.endPending) {
        s.endPending = false;
        if (!s.sendEnded) ::shutdown(s.fd, SHUT_WR);
        s.sendEnded = true;
    }
    return KVPXIP_OK;
}

// A queued send: kept for kvPXIP_SendQueued (under sendLock).
int QueueText(Socket& s, const char* data, size_t size) {
    QueuedPart part;
    part.text.assign(data, size);
    s.queue.push_back(std::move(part));
    return KVPXIP_OK;
}

// Sends all bytes; see kvPXIP_SendText for the waits. sentAny tells whether any byte went out.
// Waits for room readyWaitMs before the first byte and kSendStallMs after each stall, or, with a deadline,
// until the deadline in all.
int SendAll(Socket& s, const char* data, size_t size, int readyWaitMs, bool& sentAny,
            const SteadyClock::time_point* deadline = nullptr) {
    {
        std::lock_guard<std::mutex> lock(s.sendLock);
        if (s.queueSends) return QueueText(s, data, size);
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::send(s.fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            sentAny = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int waitMs = sentAny ? kSendStallMs : readyWaitMs;
            int ready = WaitFor(s.fd, POLLOUT, deadline ? *deadline : DeadlineAfterMs(waitMs));
            if (ready == 0) return sentAny ? KVPXIP_ERR_IO : KVPXIP_ERR_WOULDBLOCK;
            if (ready < 0) return KVPXIP_ERR_IO;
            continue;
        }
        return KVPXIP_ERR_IO;
    }
    return KVPXIP_OK;
}

int ReceiveChunk(Socket& s, char* buffer, size_t maxLength, int timeoutSeconds, size_t& got) {
    got = 0;
    SteadyClock::time_point deadline = DeadlineAfterMs(int64_t{Seconds(timeoutSeconds)} * 1000);
    for (;;) {
        ssize_t n = ::recv(s.fd, buffer, maxLength, MSG_DONTWAIT);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return KVPXIP_OK;
        }
        if (n == 0) return KVPXIP_ERR_CLOSED;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return KVPXIP_ERR_IO;
        // A receive that may not wait (no time given) ends here, without a look that cannot wait either.
        if (RemainingMs(deadline) == 0) return KVPXIP_ERR_TIMEOUT;
        int ready = WaitFor(s.fd, POLLIN, deadline);
        if (ready == 0) return KVPXIP_ERR_TIMEOUT;
        if (ready < 0) return KVPXIP_ERR_IO;
    }
}

SocketPtr FindConnection(KVIPHANDLE h) {
    SocketPtr s = Find(h);
    return s && !s->listener && !s->waitSet && !s->wakeup ? s : nullptr;
}

SocketPtr FindWakeup(KVIPHANDLE h) {
    SocketPtr s = Find(h);
    return s && s->wakeup ? s : nullptr;
}

SocketPtr FindListener(KVIPHANDLE h) {
    SocketPtr s = Find(h);
    return s && s->listener ? s : nullptr;
}

SocketPtr FindWaitSet(KVIPHANDLE h) {
    SocketPtr s = Find(h);
    return s && s->waitSet ? s : nullptr;
}

bool AcceptErrorSkipsClient(int err) {
    // The client went away (or the network hiccuped) between its arrival and our accept: not the
    // listener's fault, so wait for the next one.
    switch (err) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

std::string ContentTypeOf(const std::string& path) {
    std::string ext;
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "gif") return "image/gif";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "bmp") return "image/bmp";
    if (ext == "ico") return "image/x-icon";
    if (ext == "css") return "text/css";
    if (ext == "js") return "application/javascript";
    if (ext == "htm" || ext == "html") return "text/html";
    return "application/octet-stream";
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Nothing throws into the callers: a failed allocation is a lack of resources.
template <class F>
int Guarded(F body) {
    try {
        return body();
    } catch (...) {
        return KVPXIP_ERR_RESOURCES;
    }
}

// One accept on the non-blocking listener: KVPXIP_ERR_TIMEOUT when no client is waiting (or the one that
// was went away).
int TakeClient(Socket& s, KVIPHANDLE* connection, char* peerAddress) {
    auto c = std::make_shared<Socket>();  // owns the descriptor from the moment it exists
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = -1;
    for (;;) {
        len = sizeof addr;
        fd = ::accept4(s.fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || !AcceptErrorSkipsClient(errno)) break;
    }
    if (fd < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) return KVPXIP_ERR_TIMEOUT;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            return KVPXIP_ERR_INVALID_INBOUND;
        return err == EINVAL ? KVPXIP_ERR_ARGUMENT : KVPXIP_ERR_IO;  // EINVAL: not listening
    }
    c->fd = fd;
    if (peerAddress) {
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        std::snprintf(peerAddress, KVPXIP_PEER_ADDRESS_SIZE, "%s", text);
    }
    *connection = Register(std::move(c));
    return KVPXIP_OK;
}

}  // namespace

int kvPXIP_Connect(KVIPHANDLE* handle, const char* host, int port, int /*kind*/, const char* /*options*/,
                   int /*flags*/) {
    return kvPXIP_ConnectWithin(handle, host, port, kConnectTimeoutSeconds * 1000);
}

int kvPXIP_ConnectWithin(KVIPHANDLE* handle, const char* host, int port, int timeoutMs) {
    return Guarded([&]() -> int {
        if (!handle || !host || !*host || port <= 0 || port > 65535) return KVPXIP_ERR_ARGUMENT;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return KVPXIP_ERR_RESOLVE;
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);

        int result = KVPXIP_ERR_CONNECT;
        for (addrinfo* a = list; a; a = a->ai_next) {
            auto s = std::make_shared<Socket>();
            s->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (s->fd < 0) return KVPXIP_ERR_RESOURCES;
            // The clients speak command and reply: a short command must not wait for the acknowledgement
            // of the one before (Nagle's algorithm against the peer's delayed acknowledgement).
            int noDelay = 1;
            ::setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            sockaddr_in addr;
            std::memcpy(&addr, a->ai_addr, sizeof addr);
            addr.sin_port = htons(static_cast<uint16_t>(port));
            int rc = ::connect(s->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            if (rc != 0 && errno == EINPROGRESS) {
                if (WaitFor(s->fd, POLLOUT, DeadlineAfterMs(std::max(timeoutMs, 0))) != 1) continue;
                int err = 0;
                socklen_t len = sizeof err;
                if (::getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) continue;
                rc = 0;
            }
            if (rc != 0) continue;
            *handle = Register(std::move(s));
            result = KVPXIP_OK;
            break;
        }
        return result;
    });
}

int kvPXIP_SendText(KVIPHANDLE handle, const char* text, int mode) {
    if (!text) return KVPXIP_ERR_ARGUMENT;
    SocketPtr s = FindConnection(handle);
    if (!s) return KVPXIP_ERR_HANDLE;
    bool sentAny = false;
    return SendAll(*s, text, std::strlen(text), mode == 0 ? kSendReadyWaitMsServer : kSendReadyWaitMsClient,
                   sentAny);
}

int kvPXIP_SendTextWithin(KVIPHANDLE handle, const char* text, int timeoutMs) {
    if (!text) return KVPXIP_ERR_ARGUMENT;
    SocketPtr s = FindConnection(handle);
    if (!s) return KVPXIP_ERR_HANDLE;
    bool sentAny = false;
    const SteadyClock::time_point deadline = DeadlineAfterMs(std::max(timeoutMs, 0));
    return SendAll(*s, text, std::strlen(text), 0, sentAny, &deadline);
}

int kvPXIP_ReceiveText(KVIPHANDLE handle, char* buffer, int maxLength, int timeoutSeconds, int /*flags*/) {
    if (!buffer || maxLength <= 0) return KVPXIP_ERR_ARGUMENT;
    size_t max = std::min(maxLength, KVPXIP_MAX_RECEIVE_TEXT);
    std::memset(buffer, 0, max + 1);
    SocketPtr s = FindConnection(handle);
    if (!s) return KVPXIP_ERR_HANDLE;
    size_t got = 0;
    return ReceiveChunk(*s, buffer, max, timeoutSeconds, got);
}

int kvPXIP_Receive(KVIPHANDLE handle, char* buffer, int maxLength, int* received, int timeoutSeconds,
                   int /*flags*/) {
    if (received) *received = 0;
    if (!buffer || !received || maxLength <= 0) return KVPXIP_ERR_ARGUMENT;
    SocketPtr s = FindConnection(handle);
    if (!s) return KVPXIP_ERR_HANDLE;
    size_t got = 0;
    int rc = ReceiveChunk(*s, buffer, static_cast<size_t>(maxLength), timeoutSeconds, got);
    *received = static_cast<int>(got);
    return rc;
}

int kvPXIP_Close(KVIPHANDLE* handle) {
    if (!handle) return KVPXIP_ERR_ARGUMENT;
    SocketPtr s = Take(*handle);
    *handle = 0;
    if (!s) return KVPXIP_ERR_HANDLE;
    if (s->listener) s->Stop();  // an accept blocked on it returns; the descriptor closes after it
    return KVPXIP_OK;
}

int kvPXIP_CreateListener(KVIPHANDLE* listener, int port, int /*kind*/, const char* /*options*/,
                          int /*flags*/) {
    return Guarded([&]() -> int {
        if (!listener || port < 0 || port > 65535) return KVPXIP_ERR_ARGUMENT;
        auto s = std::make_shared<Socket>();
        s->listener = true;
        // Non-blocking, so that a client that vanishes between poll and accept cannot block the accept.
        s->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        s->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (s->fd < 0 || s->wakeFd < 0) return KVPXIP_ERR_RESOURCES;
        int on = 1;
        ::setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(s->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return KVPXIP_ERR_BIND;
        *listener = Register(std::move(s));
        return KVPXIP_OK;
    });
}

int kvPXIP_Listen(KVIPHANDLE* listener) {
    if (!listener) return KVPXIP_ERR_ARGUMENT;
    SocketPtr s = FindListener(*listener);
    if (!s) return KVPXIP_ERR_HANDLE;
    return ::listen(s->fd, SOMAXCONN) == 0 ? KVPXIP_OK : KVPXIP_ERR_BIND;
}

int kvPXIP_Accept(KVIPHANDLE* listener, KVIPHANDLE* connection, char* peerAddress, int kind) {
    return kvPXIP_AcceptWithin(listener, connection, peerAddress, kind, -1);
}

int kvPXIP_AcceptWithin(KVIPHANDLE* listener, KVIPHANDLE* connection, char* peerAddress, int /*kind*/,
                        int timeoutMs) {
    return Guarded([&]() -> int {
        if (!listener || !connection) return KVPXIP_ERR_ARGUMENT;
        SocketPtr s = FindListener(*listener);
        if (!s) return KVPXIP_ERR_HANDLE;
        const SteadyClock::time_point deadline = DeadlineAfterMs(timeoutMs < 0 ? 0 : timeoutMs);
        // Without a wait the accept is all there is to do: the listener does not block.
        if (timeoutMs == 0) {
            return s->stopped.load() ? KVPXIP_ERR_STOPPED : TakeClient(*s, connection, peerAddress);
        }
        for (;;) {
            if (s->stopped.load()) return KVPXIP_ERR_STOPPED;
            pollfd p[2] = {{s->fd, POLLIN, 0}, {s->wakeFd, POLLIN, 0}};
            int rc = ::poll(p, 2, timeoutMs < 0 ? -1 : RemainingMs(deadline));
            if (rc < 0) {
                if (errno == EINTR) continue;
                return KVPXIP_ERR_IO;
            }
            if (rc == 0) {
                if (RemainingMs(deadline) == 0) return KVPXIP_ERR_TIMEOUT;
                continue;
            }
            if (p[1].revents || s->stopped.load()) return KVPXIP_ERR_STOPPED;
            if (p[0].revents & POLLNVAL) return KVPXIP_ERR_HANDLE;
            const int taken = TakeClient(*s, connection, peerAddress);
            if (taken != KVPXIP_ERR_TIMEOUT) return taken;
        }
    });
}

int kvPXIP_CreateWaitSet(KVIPHANDLE* set) {
    return Guarded([&]() -> int {
        if (!set) return KVPXIP_ERR_ARGUMENT;
        auto s = std::make_shared<Socket>();
        s->waitSet = true;
        s->fd = ::epoll_create1(EPOLL_CLOEXEC);
        if (s->fd < 0) return KVPXIP_ERR_RESOURCES;
        *set = Register(std::move(s));
        return KVPXIP_OK;
    });
}

int kvPXIP_WaitSetAdd(KVIPHANDLE set, KVIPHANDLE handle) {
    return Guarded([&]() -> int {
        SocketPtr waitSet = FindWaitSet(set);
        SocketPtr s = Find(handle);
        if (!waitSet || !s || s->waitSet) return KVPXIP_ERR_HANDLE;
        auto add = [&](int fd, uint32_t events) {
            epoll_event event{};
            event.events = events;
            event.data.u64 = handle;
            return ::epoll_ctl(waitSet->fd, EPOLL_CTL_ADD, fd, &event) == 0 || errno == EEXIST;
        };
        if (s->wakeup) {
            if (!add(s->fd, EPOLLIN)) return KVPXIP_ERR_RESOURCES;
        } else if (s->listener) {
            // The listener wakes one waiting set per client; its stop (the eventfd) wakes them all.
            if (!add(s->fd, EPOLLIN | EPOLLEXCLUSIVE) || !add(s->wakeFd, EPOLLIN))
                return KVPXIP_ERR_RESOURCES;
        } else if (!add(s->fd, EPOLLIN | EPOLLRDHUP)) {
            return KVPXIP_ERR_RESOURCES;
        } else {
            s->inSet.store(set);
        }
        return KVPXIP_OK;
    });
}

int kvPXIP_WaitSetRemove(KVIPHANDLE set, KVIPHANDLE handle) {
    SocketPtr waitSet = FindWaitSet(set);
    SocketPtr s = Find(handle);
    if (!waitSet || !s || s->waitSet) return KVPXIP_ERR_HANDLE;
    // A connection that was never added (its request came with it) has nothing to take out.
    if (!s->listener && !s->wakeup && s->inSet.load() == 0) return KVPXIP_OK;
    KVIPHANDLE member = set;
    s->inSet.compare_exchange_strong(member, 0);
    ::epoll_ctl(waitSet->fd, EPOLL_CTL_DEL, s->fd, nullptr);
    if (s->listener) ::epoll_ctl(waitSet->fd, EPOLL_CTL_DEL, s->wakeFd, nullptr);
    return KVPXIP_OK;
}

int kvPXIP_WaitSetWait(KVIPHANDLE set, KVIPHANDLE* ready, int maxReady, int timeoutMs) {
    return Guarded([&]() -> int {
        if (!ready || maxReady <= 0) return KVPXIP_ERR_ARGUMENT;
        SocketPtr waitSet = FindWaitSet(set);
        if (!waitSet) return KVPXIP_ERR_HANDLE;
        constexpr int kBatch = 64;
        epoll_event events[kBatch];
        const int wanted = std::min(maxReady, kBatch);
        const SteadyClock::time_point deadline = DeadlineAfterMs(timeoutMs < 0 ? 0 : timeoutMs);
        int rc = 0;
        for (;;) {
            rc = ::epoll_wait(waitSet->fd, events, wanted, timeoutMs < 0 ? -1 : RemainingMs(deadline));
            if (rc < 0) {
                if (errno == EINTR) continue;
                return KVPXIP_ERR_IO;
            }
            // epoll_wait may end a little before the deadline: wait on for the rest.
            if (rc == 0 && timeoutMs > 0 && RemainingMs(deadline) > 0) continue;
            break;
        }
        // A listener comes in twice (the socket and its stop), once in the answer.
        int count = 0;
        for (int i = 0; i < rc; ++i) {
            const KVIPHANDLE handle = static_cast<KVIPHANDLE>(events[i].data.u64);
            if (std::find(ready, ready + count, handle) == ready + count) ready[count++] = handle;
        }
        return count;
    });
}

int kvPXIP_CreateWakeup(KVIPHANDLE* wakeup) {
    return Guarded([&]() -> int {
        if (!wakeup) return KVPXIP_ERR_ARGUMENT;
        auto s = std::make_shared<Socket>();
        s->wakeup = true;
        s->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (s->fd < 0) return KVPXIP_ERR_RESOURCES;
        *wakeup = Register(std::move(s));
        return KVPXIP_OK;
    });
}

int kvPXIP_Wake(KVIPHANDLE wakeup) {
    SocketPtr s = FindWakeup(wakeup);
    if (!s) return KVPXIP_ERR_HANDLE;
    uint64_t one = 1;
    (void)!::write(s->fd, &one, sizeof one);
    return KVPXIP_OK;
}

int kvPXIP_WakeupClear(KVIPHANDLE wakeup) {
    SocketPtr s = FindWakeup(wakeup);
    if (!s) return KVPXIP_ERR_HANDLE;
    uint64_t count = 0;
    (void)!::read(s->fd, &count, sizeof count);
    return KVPXIP_OK;
}

int kvPXIP_WaitSetWatch(KVIPHANDLE set, KVIPHANDLE connection, int watch) {
    SocketPtr waitSet = FindWaitSet(set);
    SocketPtr s = FindConnection(connection);
    if (!waitSet || !s) return KVPXIP_ERR_HANDLE;
    epoll_event event{};
    event.events = ((watch & KVPXIP_WATCH_RECEIVE) ? (EPOLLIN | EPOLLRDHUP) : 0u) |
                   ((watch & KVPXIP_WATCH_SEND) ? EPOLLOUT : 0u);
    event.data.u64 = connection;
    // Changed in place when it is in the set, else added (either way round when that guess was wrong).
    const bool member = s->inSet.load() == set;
    const int first = member ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    const int second = member ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    const int wrongGuess = member ? ENOENT : EEXIST;
    if (::epoll_ctl(waitSet->fd, first, s->fd, &event) != 0 &&
        (errno != wrongGuess || ::epoll_ctl(waitSet->fd, second, s->fd, &event) != 0))
        return KVPXIP_ERR_RESOURCES;
    s->inSet.store(set);
    return KVPXIP_OK;
}

int kvPXIP_QueueSends(KVIPHANDLE connection) {
    SocketPtr s = FindConnection(connection);
    if (!s) return KVPXIP_ERR_HANDLE;
    std::lock_guard<std::mutex> lock(s->sendLock);
    s->queueSends = true;
    return KVPXIP_OK;
}

int kvPXIP_SendQueued(KVIPHANDLE connection) {
    return Guarded([&]() -> int {
        SocketPtr s = FindConnection(connection);
        if (!s) return KVPXIP_ERR_HANDLE;
        std::lock_guard<std::mutex> lock(s->sendLock);
        return FlushQueue(*s);
    });
}

int kvPXIP_StopListener(KVIPHANDLE listener) {
    SocketPtr s = FindListener(listener);
    if (!s) return KVPXIP_ERR_HANDLE;
    s->Stop();
    return KVPXIP_OK;
}

int kvPXIP_SendFile(KVIPHANDLE handle, const char* path, int kind) {
    return Guarded([&]() -> int {
        if (!path) return KVPXIP_ERR_ARGUMENT;
        SocketPtr s = FindConnection(handle);
        if (!s) return KVPXIP_ERR_HANDLE;
        FdCloser file{::open(path, O_RDONLY | O_CLOEXEC)};
        struct stat st;
        if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return KVPXIP_ERR_FILE;
        bool sentAny = false;
        {
            std::lock_guard<std::mutex> lock(s->sendLock);
            if (s->queueSends) {
                if (kind == KVPXIP_SENDFILE_HTTP) {
                    const std::string header =
                        "HTTP/1.0 200 OK\r\nContent-Type: " + ContentTypeOf(path) +
                        "\r\nContent-Length: " + std::to_string(static_cast<long long>(st.st_size)) +
                        "\r\n\r\n";
                    QueuedPart part;
                    part.text = header;
                    s->queue.push_back(std::move(part));
                }
                QueuedPart part;
                part.fileFd = std::exchange(file.fd, -1);
                part.fileEnd = st.st_size;
                s->queue.push_back(std::move(part));
                return KVPXIP_OK;
            }
        }
        if (kind == KVPXIP_SENDFILE_HTTP) {
            std::string header = "HTTP/1.0 200 OK\r\nContent-Type: " + ContentTypeOf(path) +
                                 "\r\nContent-Length: " + std::to_string(static_cast<long long>(st.st_size)) +
                                 "\r\n\r\n";
            int rc = SendAll(*s, header.data(), header.size(), kSendStallMs, sentAny);
            if (rc != KVPXIP_OK) return rc;
        }
        std::unique_ptr<char[]> chunk(new char[kFileChunk]);
        for (;;) {
            ssize_t n = ::read(file.fd, chunk.get(), kFileChunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return KVPXIP_ERR_FILE;
            if (n == 0) return KVPXIP_OK;
            int rc = SendAll(*s, chunk.get(), static_cast<size_t>(n), kSendStallMs, sentAny);
            if (rc != KVPXIP_OK) return rc;
        }
    });
}

int kvPXIP_EndSend(KVIPHANDLE handle) {
    SocketPtr s = FindConnection(handle);
    if (!s) return KVPXIP_ERR_HANDLE;
    {
        std::lock_guard<std::mutex> lock(s->sendLock);
        if (s->queueSends) {
            s->endPending = true;
            return KVPXIP_OK;
        }
        if (s->sendEnded) return KVPXIP_OK;
        s->sendEnded = true;
    }
    return ::shutdown(s->fd, SHUT_WR) == 0 ? KVPXIP_OK : KVPXIP_ERR_IO;
}

int kvPXIP_ShutdownAndClose(KVIPHANDLE handle, int seconds) {
    SocketPtr s = Take(handle);
    if (!s || s->listener) {
        if (s) s->Stop();
        return s ? KVPXIP_OK : KVPXIP_ERR_HANDLE;
    }
    ::shutdown(s->fd, SHUT_WR);
    // Read what the peer still sends until it closes, so that closing does not reset a connection whose
    // last data the peer has not read yet; never longer than the caller allows.
    SteadyClock::time_point deadline = DeadlineAfterMs(int64_t{Seconds(seconds)} * 1000);
    char sink[4096];
    for (;;) {
        ssize_t n = ::recv(s->fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) {
            if (RemainingMs(deadline) == 0) break;
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (RemainingMs(deadline) == 0 || WaitFor(s->fd, POLLIN, deadline) != 1) break;
    }
    return KVPXIP_OK;
}

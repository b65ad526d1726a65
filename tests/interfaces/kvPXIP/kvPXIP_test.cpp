#include "interfaces/kvPXIP/kvPXIP.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testing.h"

namespace {

using kvpxtest::FreeLoopbackPort;

// A listener on a free loopback port, with a client connected through the library and the accepted
// server side of that connection.
class IpTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        // A send that raised SIGPIPE would end this test program.
        std::signal(SIGPIPE, SIG_DFL);
        port = FreeLoopbackPort();
        ASSERT_GT(port, 0);
        ASSERT_EQ(kvPXIP_CreateListener(&listener, port, 1, "", 0), KVPXIP_OK);
        ASSERT_EQ(kvPXIP_Listen(&listener), KVPXIP_OK);
    }
    void TearDown() override {
        if (client) kvPXIP_Close(&client);
        if (server) kvPXIP_Close(&server);
        if (listener) kvPXIP_Close(&listener);
    }
    void ConnectPair(const char* host = "127.0.0.1") {
        ASSERT_EQ(kvPXIP_Connect(&client, host, port, 9, "", 0), KVPXIP_OK);
        char peer[KVPXIP_PEER_ADDRESS_SIZE];
        std::memset(peer, 'x', sizeof peer);
        ASSERT_EQ(kvPXIP_Accept(&listener, &server, peer, 1), KVPXIP_OK);
        EXPECT_STREQ(peer, "127.0.0.1");
    }
    // A plain socket connected to the listener, for peers that misbehave; returns the descriptor.
    int RawPeer() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(kvPXIP_Accept(&listener, &server, nullptr, 1), KVPXIP_OK);
        return fd;
    }
    // Reads the client side to its end on another thread, then closes it.
    std::future<std::string> ReadClientToEnd() {
        KVIPHANDLE h = client;
        client = 0;
        return std::async(std::launch::async, [h]() mutable {
            std::string all;
            std::vector<char> buf(65536);
            int got = 0;
            while (kvPXIP_Receive(h, buf.data(), static_cast<int>(buf.size()), &got, 10, 0) == KVPXIP_OK)
                all.append(buf.data(), got);
            kvPXIP_Close(&h);
            return all;
        });
    }

    int port = 0;
    KVIPHANDLE listener = 0, client = 0, server = 0;
};

TEST_F(IpTest, TextTravelsBothWaysAndHostNamesResolve) {
    ConnectPair("localhost");
    ASSERT_EQ(kvPXIP_SendText(client, "HELO there\r\n", 1), KVPXIP_OK);
    char buf[1000];
    ASSERT_EQ(kvPXIP_ReceiveText(server, buf, KVPXIP_MAX_RECEIVE_TEXT, 5, 0), KVPXIP_OK);
    EXPECT_STREQ(buf, "HELO there\r\n");
    ASSERT_EQ(kvPXIP_SendText(server, "250 ok\r\n", 0), KVPXIP_OK);
    int got = 0;
    ASSERT_EQ(kvPXIP_Receive(client, buf, 3, &got, 5, 0), KVPXIP_OK);
    EXPECT_EQ(std::string(buf, got), "250");
    ASSERT_EQ(kvPXIP_Receive(client, buf, sizeof buf, &got, 5, 0), KVPXIP_OK);
    EXPECT_EQ(std::string(buf, got), " ok\r\n");
}

TEST_F(IpTest, StoppingTheListenerWakesABlockedAcceptAtOnce) {
    for (bool byClose : {false, true}) {
        std::promise<void> entered;
        auto result = std::async(std::launch::async, [&] {
            KVIPHANDLE conn = 0;
            entered.set_value();
            return kvPXIP_Accept(&listener, &conn, nullptr, 1);
        });
        entered.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it block in the accept
        if (byClose) {
            KVIPHANDLE copy = listener;
            EXPECT_EQ(kvPXIP_Close(&copy), KVPXIP_OK);
            EXPECT_EQ(copy, 0u);
        } else {
            EXPECT_EQ(kvPXIP_StopListener(listener), KVPXIP_OK);
        }
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(result.get(), KVPXIP_ERR_STOPPED);
        if (!byClose) {
            KVIPHANDLE conn = 0;
            EXPECT_EQ(kvPXIP_Accept(&listener, &conn, nullptr, 1), KVPXIP_ERR_STOPPED);  // stays stopped
            ASSERT_EQ(kvPXIP_Close(&listener), KVPXIP_OK);
            ASSERT_EQ(kvPXIP_CreateListener(&listener, port, 1, "", 0), KVPXIP_OK);  // the port is free again
            ASSERT_EQ(kvPXIP_Listen(&listener), KVPXIP_OK);
        }
    }
    // A closed listener is refused, never misused.
    EXPECT_EQ(kvPXIP_StopListener(listener), KVPXIP_ERR_HANDLE);
    listener = 0;
}

TEST_F(IpTest, ASilentPeerTimesOutWithAnEmptyBuffer) {
    ConnectPair();
    char buf[1000];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(kvPXIP_ReceiveText(client, buf, KVPXIP_MAX_RECEIVE_TEXT, 1, 0), KVPXIP_ERR_TIMEOUT);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0'));
    int got = 7;
    EXPECT_EQ(kvPXIP_Receive(client, buf, sizeof buf, &got, 0, 0), KVPXIP_ERR_TIMEOUT);
    EXPECT_EQ(got, 0);
}

TEST_F(IpTest, ReceiveTextDeliversAtMost999Characters) {
    ConnectPair();
    std::string sent;
    for (int i = 0; i < 2500; ++i) sent += static_cast<char>('a' + i % 26);
    ASSERT_EQ(kvPXIP_SendText(server, sent.c_str(), 0), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_EndSend(server), KVPXIP_OK);

    std::string received;
    std::vector<char> buf(2000, 'x');
    int rc;
    while ((rc = kvPXIP_ReceiveText(client, buf.data(), 1500, 5, 0)) == KVPXIP_OK) {
        size_t len = std::strlen(buf.data());
        EXPECT_GT(len, 0u);
        EXPECT_LE(len, 999u);
        EXPECT_EQ(buf[999], '\0');
        EXPECT_EQ(buf[1000], 'x');  // the library writes no further than a 1000-byte buffer
        received += buf.data();
    }
    EXPECT_EQ(rc, KVPXIP_ERR_CLOSED);
    EXPECT_EQ(received, sent);
}

TEST_F(IpTest, APeerThatClosedEarlyGivesErrorCodesNotASignal) {
    int peer = RawPeer();
    close(peer);
    char buf[1000];
    EXPECT_EQ(kvPXIP_ReceiveText(server, buf, KVPXIP_MAX_RECEIVE_TEXT, 5, 0), KVPXIP_ERR_CLOSED);
    std::string block(16384, 'b');
    int rc = KVPXIP_OK;
    for (int i = 0; i < 100 && rc == KVPXIP_OK; ++i) rc = kvPXIP_SendText(server, block.c_str(), 0);
    EXPECT_NE(rc, KVPXIP_OK);
    EXPECT_NE(rc, KVPXIP_ERR_WOULDBLOCK);
    std::string file = root / "page.htm";
    ASSERT_TRUE(kvpxtest::WriteFile(file, block));
    EXPECT_NE(kvPXIP_SendFile(server, file.c_str(), KVPXIP_SENDFILE_RAW), KVPXIP_OK);
}

TEST_F(IpTest, SendFileDeliversTheWholeFile) {
    std::string content;
    for (int i = 0; i < 300 * 1024; ++i) content += static_cast<char>((i * 7919) & 0xff);
    std::string file = root / "PyxonMonitor.GIF";
    ASSERT_TRUE(kvpxtest::WriteFile(file, content));

    ConnectPair();
    auto reader = ReadClientToEnd();
    ASSERT_EQ(kvPXIP_SendFile(server, file.c_str(), KVPXIP_SENDFILE_RAW), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_ShutdownAndClose(server, 5), KVPXIP_OK);
    server = 0;
    EXPECT_TRUE(reader.get() == content);

    ConnectPair();
    reader = ReadClientToEnd();
    ASSERT_EQ(kvPXIP_SendFile(server, file.c_str(), KVPXIP_SENDFILE_HTTP), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_ShutdownAndClose(server, 5), KVPXIP_OK);
    server = 0;
    std::string header =
        "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: " + std::to_string(content.size()) +
        "\r\n\r\n";
    EXPECT_TRUE(reader.get() == header + content);

    ConnectPair();
    EXPECT_EQ(kvPXIP_SendFile(client, (root / "missing.gif").c_str(), KVPXIP_SENDFILE_HTTP), KVPXIP_ERR_FILE);
    EXPECT_EQ(kvPXIP_SendFile(client, root.path().c_str(), KVPXIP_SENDFILE_RAW), KVPXIP_ERR_FILE);
}

// Queued sends keep text, files and the end of sending, in order, until kvPXIP_SendQueued sends them
// without waiting; a peer that does not read leaves the rest kept, and a peer that went away gives an
// error code, not a signal.
TEST_F(IpTest, QueuedSendsGoOutOnlyFromSendQueuedInOrderAndNeverWait) {
    std::string content;
    for (uint32_t i = 0; i < 8u * 1024 * 1024; ++i)
        content += static_cast<char>((i * 7919u + i / 977) & 0xff);
    const std::string file = root / "big.jpg";
    ASSERT_TRUE(kvpxtest::WriteFile(file, content));

    ConnectPair();
    ASSERT_EQ(kvPXIP_QueueSends(server), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_SendText(server, "first ", 0), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_SendFile(server, file.c_str(), KVPXIP_SENDFILE_HTTP), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_SendText(server, " last", 0), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_EndSend(server), KVPXIP_OK);
    // Nothing went out yet.
    char probe[16];
    int got = 0;
    EXPECT_EQ(kvPXIP_Receive(client, probe, sizeof probe, &got, 0, 0), KVPXIP_ERR_TIMEOUT);
    // The client does not read: the socket takes part, the rest stays kept.
    EXPECT_EQ(kvPXIP_SendQueued(server), KVPXIP_ERR_WOULDBLOCK);
    EXPECT_EQ(kvPXIP_SendQueued(server), KVPXIP_ERR_WOULDBLOCK);
    // Once it reads, everything arrives in order, then the end.
    auto reader = ReadClientToEnd();
    KVIPHANDLE set = 0;
    ASSERT_EQ(kvPXIP_CreateWaitSet(&set), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_WaitSetWatch(set, server, KVPXIP_WATCH_SEND), KVPXIP_OK);
    int rc = KVPXIP_ERR_WOULDBLOCK;
    for (int i = 0; i < 100000 && rc == KVPXIP_ERR_WOULDBLOCK; ++i) {
        KVIPHANDLE ready[1];
        kvPXIP_WaitSetWait(set, ready, 1, 1000);
        rc = kvPXIP_SendQueued(server);
    }
    EXPECT_EQ(rc, KVPXIP_OK);
    const std::string header =
        "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(content.size()) +
        "\r\n\r\n";
    EXPECT_TRUE(reader.get() == "first " + header + content + " last");
    kvPXIP_Close(&set);
    kvPXIP_Close(&server);

    // A peer that went away: an error code for the rest.
    ConnectPair();
    ASSERT_EQ(kvPXIP_QueueSends(server), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_SendFile(server, file.c_str(), KVPXIP_SENDFILE_RAW), KVPXIP_OK);
    kvPXIP_Close(&client);
    rc = KVPXIP_ERR_WOULDBLOCK;
    for (int i = 0; i < 1000 && rc == KVPXIP_ERR_WOULDBLOCK; ++i) {
        rc = kvPXIP_SendQueued(server);
        if (rc == KVPXIP_ERR_WOULDBLOCK) ::usleep(1000);
    }
    EXPECT_EQ(rc, KVPXIP_ERR_IO);
}

// The parts of a queued reply go out together with its end, but what is queued with nothing after it
// (no further part, no end of sending) is not held back: the client has it at once, and a later part and
// the end follow it.
TEST_F(IpTest, AQueuedPartWithNothingAfterItGoesOutAtOnce) {
    ConnectPair();
    // The server side's descriptor: the socket of this process bound to the listener's port whose peer is
    // not this process's listener (that is the client's).
    int serverFd = -1;
    DIR* dir = opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    while (dirent* e = readdir(dir)) {
        const int fd = atoi(e->d_name);
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port)
            serverFd = fd;
    }
    closedir(dir);
    ASSERT_GE(serverFd, 0);
    ASSERT_EQ(kvPXIP_QueueSends(server), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_SendText(server, "header ", 0), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_SendText(server, "body", 0), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_SendQueued(server), KVPXIP_OK);
    // Nothing is left in the socket unsent (a tail held back would wait for a later send).
    int unsent = -1;
    ASSERT_EQ(ioctl(serverFd, SIOCOUTQNSD, &unsent), 0);
    EXPECT_EQ(unsent, 0);
    std::string arrived;
    char buffer[64];
    int got = 0;
    while (arrived.size() < 11 && kvPXIP_Receive(client, buffer, sizeof buffer, &got, 5, 0) == KVPXIP_OK)
        arrived.append(buffer, size_t(got));
    EXPECT_EQ(arrived, "header body");
    ASSERT_EQ(kvPXIP_SendText(server, " tail", 0), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_EndSend(server), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_SendQueued(server), KVPXIP_OK);
    auto reader = ReadClientToEnd();
    EXPECT_EQ(reader.get(), " tail");
}

// A wake-up ends a wait on a set that holds it, and stays ready until cleared.
TEST_F(IpTest, AWakeupEndsAWaitUntilCleared) {
    KVIPHANDLE set = 0, wakeup = 0;
    ASSERT_EQ(kvPXIP_CreateWaitSet(&set), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_CreateWakeup(&wakeup), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_WaitSetAdd(set, wakeup), KVPXIP_OK);
    KVIPHANDLE ready[2] = {};
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 2, 0), 0);
    std::thread waker([&] { kvPXIP_Wake(wakeup); });
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 2, -1), 1);
    EXPECT_EQ(ready[0], wakeup);
    waker.join();
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 2, 0), 1);
    EXPECT_EQ(kvPXIP_WakeupClear(wakeup), KVPXIP_OK);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 2, 0), 0);
    // A wake-up is not a connection.
    EXPECT_EQ(kvPXIP_SendText(wakeup, "x", 0), KVPXIP_ERR_HANDLE);
    kvPXIP_Close(&wakeup);
    kvPXIP_Close(&set);
}

TEST_F(IpTest, ShutdownAndCloseGivesUpOnAPeerThatNeverReads) {
    int peer = RawPeer();  // never reads, never closes
    std::string block(65536, 'c');
    ASSERT_EQ(kvPXIP_SendText(server, block.c_str(), 0), KVPXIP_OK);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kvPXIP_ShutdownAndClose(server, 1), KVPXIP_OK);
    // The bound is what matters here, not speed: it must not wait for the peer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(kvPXIP_SendText(server, "x", 0), KVPXIP_ERR_HANDLE);
    server = 0;
    close(peer);
}

TEST_F(IpTest, FailuresGiveTheirCodes) {
    KVIPHANDLE h = 0;
    EXPECT_EQ(kvPXIP_Connect(&h, "no-such-host.invalid", port, 1, "", 0), KVPXIP_ERR_RESOLVE);
    int closedPort = FreeLoopbackPort();
    EXPECT_EQ(kvPXIP_Connect(&h, "127.0.0.1", closedPort, 1, "", 0), KVPXIP_ERR_CONNECT);
    EXPECT_EQ(kvPXIP_Connect(&h, "127.0.0.1", 0, 1, "", 0), KVPXIP_ERR_ARGUMENT);
    EXPECT_EQ(h, 0u);

    KVIPHANDLE second = 0;
    EXPECT_EQ(kvPXIP_CreateListener(&second, port, 1, "", 0), KVPXIP_ERR_BIND);  // in use by the fixture

    char buf[1000];
    EXPECT_EQ(kvPXIP_SendText(12345, "x", 0), KVPXIP_ERR_HANDLE);
    EXPECT_EQ(kvPXIP_ReceiveText(12345, buf, 999, 1, 0), KVPXIP_ERR_HANDLE);
    EXPECT_EQ(kvPXIP_SendText(listener, "x", 0), KVPXIP_ERR_HANDLE);  // a listener is no connection
    KVIPHANDLE stale = 12345;
    EXPECT_EQ(kvPXIP_Close(&stale), KVPXIP_ERR_HANDLE);
}

TEST_F(IpTest, EverySocketIsCloseOnExec) {
    ConnectPair();
    int checked = 0;
    DIR* dir = opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    while (dirent* e = readdir(dir)) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == dirfd(dir)) continue;
        char target[256] = "";
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
        std::string t = target;
        if (t.rfind("socket:", 0) != 0 && t.find("eventfd") == std::string::npos) continue;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << t;
        ++checked;
    }
    closedir(dir);
    EXPECT_GE(checked, 4);  // listener, its wake-up descriptor, both ends of the connection
}

}  // namespace

namespace {

// One wait set tells which of its handles have input: a connection with data, a listener with a client
// waiting or stopped; a connection closed leaves the set by itself; an accept that may not wait finds
// nobody waiting.
TEST_F(IpTest, OneWaitSetWatchesListenerAndConnectionsAndAcceptNeedNotWait) {
    KVIPHANDLE none = 0;
    char peer[KVPXIP_PEER_ADDRESS_SIZE] = "";
    EXPECT_EQ(kvPXIP_AcceptWithin(&listener, &none, peer, 1, 0), KVPXIP_ERR_TIMEOUT);
    EXPECT_EQ(kvPXIP_AcceptWithin(&listener, &none, peer, 1, 50), KVPXIP_ERR_TIMEOUT);
    KVIPHANDLE set = 0;
    ASSERT_EQ(kvPXIP_CreateWaitSet(&set), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_WaitSetAdd(set, listener), KVPXIP_OK);
    EXPECT_EQ(kvPXIP_WaitSetAdd(set, listener), KVPXIP_OK);  // already there
    EXPECT_EQ(kvPXIP_WaitSetAdd(set, 987654), KVPXIP_ERR_HANDLE);
    KVIPHANDLE ready[4] = {};
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 50), 0);

    ASSERT_EQ(kvPXIP_Connect(&client, "127.0.0.1", port, 9, "", 0), KVPXIP_OK);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 5000), 1);
    EXPECT_EQ(ready[0], listener);
    ASSERT_EQ(kvPXIP_AcceptWithin(&listener, &server, peer, 1, 0), KVPXIP_OK);
    EXPECT_STREQ(peer, "127.0.0.1");

    ASSERT_EQ(kvPXIP_WaitSetAdd(set, server), KVPXIP_OK);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 30), 0);
    ASSERT_EQ(kvPXIP_SendText(client, "hello", 1), KVPXIP_OK);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 5000), 1);
    EXPECT_EQ(ready[0], server);
    char buffer[16] = {};
    int received = 0;
    ASSERT_EQ(kvPXIP_Receive(server, buffer, 15, &received, 0, 0), KVPXIP_OK);
    EXPECT_EQ(std::string(buffer, size_t(received)), "hello");
    // Taken out and watched again, taken out twice, watched twice over: each watch stands as given.
    EXPECT_EQ(kvPXIP_WaitSetRemove(set, server), KVPXIP_OK);
    EXPECT_EQ(kvPXIP_WaitSetRemove(set, server), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_SendText(client, "later", 1), KVPXIP_OK);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 30), 0);
    ASSERT_EQ(kvPXIP_WaitSetWatch(set, server, KVPXIP_WATCH_SEND), KVPXIP_OK);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 5000), 1);
    ASSERT_EQ(kvPXIP_WaitSetWatch(set, server, KVPXIP_WATCH_RECEIVE), KVPXIP_OK);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 5000), 1);
    ASSERT_EQ(kvPXIP_Receive(server, buffer, 15, &received, 0, 0), KVPXIP_OK);
    EXPECT_EQ(std::string(buffer, size_t(received)), "later");
    EXPECT_EQ(kvPXIP_Receive(server, buffer, 15, &received, 0, 0), KVPXIP_ERR_TIMEOUT);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 30), 0);
    EXPECT_EQ(kvPXIP_WaitSetRemove(set, server), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_SendText(client, "again", 1), KVPXIP_OK);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 30), 0);
    ASSERT_EQ(kvPXIP_WaitSetWatch(set, server, KVPXIP_WATCH_RECEIVE), KVPXIP_OK);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 5000), 1);
    kvPXIP_Close(&server);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 30), 0);

    kvPXIP_StopListener(listener);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 5000), 1);
    EXPECT_EQ(ready[0], listener);
    EXPECT_EQ(kvPXIP_AcceptWithin(&listener, &none, peer, 1, 0), KVPXIP_ERR_STOPPED);
    EXPECT_EQ(kvPXIP_Close(&set), KVPXIP_OK);
    EXPECT_EQ(kvPXIP_WaitSetWait(set, ready, 4, 0), KVPXIP_ERR_HANDLE);
}

}  // namespace

namespace {

// Whether thread tid of this process sleeps in an epoll wait.
bool WaitsInEpoll(pid_t tid) {
    std::ifstream wchan("/proc/self/task/" + std::to_string(tid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where.find("ep_poll") != std::string::npos || where.find("epoll_wait") != std::string::npos;
}

// Two threads wait on sets that share the listener: a client wakes only the thread of the set that took
// the listener first, a stop wakes the other too.
TEST_F(IpTest, AListenerInSeveralWaitSetsWakesOneThreadPerClientAndAStopWakesAll) {
    KVIPHANDLE first = 0, second = 0;
    ASSERT_EQ(kvPXIP_CreateWaitSet(&first), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_CreateWaitSet(&second), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_WaitSetAdd(first, listener), KVPXIP_OK);
    ASSERT_EQ(kvPXIP_WaitSetAdd(second, listener), KVPXIP_OK);
    KVIPHANDLE ready[4] = {};

    struct Waiter {
        std::atomic<pid_t> tid{0};
        std::future<std::vector<KVIPHANDLE>> result;
    };
    auto wait = [](KVIPHANDLE set, Waiter& waiter) {
        waiter.result = std::async(std::launch::async, [set, &waiter] {
            waiter.tid = gettid();
            KVIPHANDLE got[4] = {};
            const int n = kvPXIP_WaitSetWait(set, got, 4, 20000);
            return std::vector<KVIPHANDLE>(got, got + std::max(n, 0));
        });
    };
    Waiter one, two;
    wait(second, two);
    wait(first, one);
    auto bothAsleep = [&] {
        return one.tid != 0 && two.tid != 0 && WaitsInEpoll(one.tid) && WaitsInEpoll(two.tid);
    };
    for (int i = 0; i < 1000 && !bothAsleep(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(bothAsleep());

    ASSERT_EQ(kvPXIP_Connect(&client, "127.0.0.1", port, 9, "", 0), KVPXIP_OK);
    EXPECT_EQ(one.result.get(), std::vector<KVIPHANDLE>{listener});
    char peer[KVPXIP_PEER_ADDRESS_SIZE] = "";
    ASSERT_EQ(kvPXIP_AcceptWithin(&listener, &server, peer, 1, 0), KVPXIP_OK);
    EXPECT_EQ(two.result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    kvPXIP_StopListener(listener);
    EXPECT_EQ(two.result.get(), std::vector<KVIPHANDLE>{listener});
    EXPECT_EQ(kvPXIP_WaitSetWait(first, ready, 4, 5000), 1);
    EXPECT_EQ(ready[0], listener);

    kvPXIP_Close(&first);
    kvPXIP_Close(&second);
}

}  // namespace

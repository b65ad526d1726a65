// The HTTP client of the Alert Engine against a server whose reply is the input.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "service/alerting/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process: the host root first, then the single peer. Later inputs only change
    // its replies.
    static kvpxfuzz::ReplyPeer& peer = []() -> kvpxfuzz::ReplyPeer& {
        kvpxfuzz::HostRoot();
        return kvpxfuzz::ReplyPeer::Get();
    }();
    peer.SetReplies(data, size);
    KVIPHANDLE connection = 0;
    // Only a result of 1 goes on to the request and to the parsing of the reply.
    if (kvHTTP_ConnectEx(&connection, "127.0.0.1", peer.port()) == 1) {
        char errorText[kHttpErrorTextSize] = {};
        // The client is given this buffer's size. The text it receives then goes through the
        // status-line parser as well.
        char reply[512] = {};
        char* request = nullptr;
        kvHTTP_SendRequestWithTextReturn(connection, 3, "127.0.0.1", "/alert", nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, "text=a", errorText, reply,
                                         sizeof reply, 1, &request);
        delete[] request;
        int status = 0;
        char reason[64];
        kvHTTP_ParseStatusLine(reply, &status, reason, sizeof reason);
        kvHTTP_DisconnectEx(&connection);
    }
    // The status line on its own, over the raw text.
    std::string text(reinterpret_cast<const char*>(data), size);
    int status = 0;
    // The raw input is parsed twice, first with a small reason buffer and then with no reason
    // buffer at all.
    char reason[8];
    kvHTTP_ParseStatusLine(text.c_str(), &status, reason, sizeof reason);
    kvHTTP_ParseStatusLine(text.c_str(), &status, nullptr, 0);
    return 0;
}

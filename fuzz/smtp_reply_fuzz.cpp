// The e-mail client against a server whose replies are the input (cut into replies at 0x1E bytes).
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "service/alerting/smtp_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kvpxfuzz::ReplyPeer& peer = []() -> kvpxfuzz::ReplyPeer& {
        kvpxfuzz::HostRoot();
        SetSmtpReplyTimeoutForTesting(1);
        return kvpxfuzz::ReplyPeer::Get();
    }();
    peer.SetReplies(data, size);
    kvPXNotify_SMTPConnectAndSend("127.0.0.1", "monitor.example", peer.port(), "monitor@example.com",
                                  "admin@example.com, <second@example.com>",
                                  "Disk Space C:", "line one\nline two", nullptr);
    kvPXNotify_SMTPDisconnect();
    // The reply check on its own, over the raw text.
    std::string text(reinterpret_cast<const char*>(data), size);
    CheckSMTPResponse(text.c_str(), "250");
    CheckSMTPResponse(text.c_str(), "");
    return 0;
}

// Console messages through the console protocol as the web worker receives and answers them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "service/core/state.h"
#include "service/web/console_clients.h"
#include "service/web/console_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        kvpxfuzz::HostRoot();
        kvPXREG_CreateKey(kCurrentVersionKey);
        g_EnableConsoleSupport = 1;
        return true;
    }();
    (void)ready;
    std::unique_ptr<char[]> buffer(new char[size + 1]);
    if (size) std::memcpy(buffer.get(), data, size);
    buffer[size] = '\0';
    CheckCompleteConsoleMessage(buffer.get());
    std::string reply;
    int code = -1;
    if (ProcessConsoleMessage(buffer.get(), size, "127.0.0.1", reply, &code)) {
        // A reply is one framed message whose length field is its true length.
        if (reply.compare(0, 5, "CSL##") != 0) __builtin_trap();
        size_t lengthEnd = reply.find("##", 5);
        if (lengthEnd == std::string::npos || reply.substr(5, lengthEnd - 5) != std::to_string(reply.size()))
            __builtin_trap();
    }
    if (std::memcmp(buffer.get(), data, size) != 0) __builtin_trap();
    // Whatever a message registered is let go again, so one input cannot grow the list for the next.
    ManageConsoleClient(kConsoleRelease, nullptr, 0, nullptr, nullptr, nullptr);
    return 0;
}

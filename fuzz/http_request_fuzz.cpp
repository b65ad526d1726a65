// The request decoder and the form decoding of the web server, as a worker and the dispatch use them, on
// a buffer of exactly the input's size plus the NUL the worker adds.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "service/web/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto copy = [&] {
        std::unique_ptr<char[]> buffer(new char[size + 1]);
        if (size) std::memcpy(buffer.get(), data, size);
        buffer[size] = '\0';
        return buffer;
    };
    {
        auto buffer = copy();
        CheckRequestComplete(buffer.get(), size, nullptr);
    }
    for (bool decodeFirst : {true, false}) {
        auto buffer = copy();
        size_t length = decodeFirst ? DecodeFormText(buffer.get()) : size;
        if (length > size) __builtin_trap();
        char* target = nullptr;
        char* cookie = nullptr;
        std::unique_ptr<char[]> query;
        int method = DecodeRequestType(buffer.get(), length, &target, &cookie, &query);
        if (method < kHttpUnsupported || method > kHttpPost) __builtin_trap();
        if (cookie) FindSessionCookie(&cookie, kSessionCookieName);
        if (!query) continue;
        size_t queryLength = std::strlen(query.get());
        for (const char* name : {"hPassword", "a", "", "ckKolvaneUlvarSession", "NoLines"}) {
            // A decoded value is never longer than the raw text it came from.
            auto value = GetFormValue(query.get(), queryLength, name);
            if (value && value->size() > queryLength) __builtin_trap();
            size_t pairs = 0;
            ForEachFormPair(query.get(), queryLength, [&](std::string_view, std::string_view) {
                ++pairs;
                return false;
            });
            if (pairs > queryLength) __builtin_trap();
            auto removed = RemoveHTTPHeader(query.get(), queryLength, name);
            if (removed && std::strlen(removed.get()) > queryLength) __builtin_trap();
        }
    }
    auto raw = copy();
    GetFormValue(raw.get(), size, "GET /");
    char* cookie = raw.get();
    FindSessionCookie(&cookie, kSessionCookieName);
    return 0;
}

#include <gtest/gtest.h>

#include "platform/service_internal.h"

namespace {

using platform::svcinternal::SplitWindowsCommandLine;
using V = std::vector<std::string>;

TEST(ServiceCommandLine, SplitsLikeTheWindowsRuntime) {
    struct Case {
        const char* line;
        V args;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog", {"prog"}},
        {"  prog  a   b  ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\kvPX\\kvPXUlvar.exe\" /trace",
         {"C:\\Program Files\\kvPX\\kvPXUlvar.exe", "/trace"}},
        // The program keeps its backslashes, even before a quote.
        {"C:\\dir\\\"x y\" z", {"C:\\dir\\x y", "z"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p \\\"a\\\"", {"p", "\"a\""}},      // \" is a literal quote
        {"p a\\\\b", {"p", "a\\\\b"}},        // backslashes before no quote stay
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},  // 2n backslashes + quote: n backslashes, quote toggles
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},    // 2n+1 backslashes + quote: n backslashes, literal quote
        {"p \"a\"\"b\"", {"p", "a\"b"}},      // "" inside quotes is a literal quote
        {"p \"\"", {"p", ""}},                // an empty quoted argument is kept
        {"p\ta\tb", {"p", "a", "b"}},
        {"p \"unterminated arg", {"p", "unterminated arg"}},
    };
    for (auto& c : cases) EXPECT_EQ(SplitWindowsCommandLine(c.line), c.args) << c.line;
}

}  // namespace

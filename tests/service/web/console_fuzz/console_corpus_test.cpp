// Hostile console messages through the console protocol's parser: a fixed corpus of malformed, partial
// and oversized texts and mutations of them made from tokens of the protocol by a fixed seed. Each input
// sits in a buffer of exactly its size (plus the NUL the worker adds), and the protocol is built with the
// address and undefined-behaviour sanitizers: a read or write beyond the input fails the test. Whatever
// arrives, a reply is a well-formed message whose length field is its true length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "service/core/state.h"
#include "service/web/console_clients.h"
#include "service/web/console_protocol.h"
#include "tests/support/testing.h"

namespace {

// Checks that a reply is one framed message: "CSL##<its length>##<0, 1 or 2>##...".
void ExpectWellFormedReply(const std::string& reply) {
    ASSERT_EQ(reply.compare(0, 5, "CSL##"), 0) << reply;
    const size_t lengthEnd = reply.find("##", 5);
    ASSERT_NE(lengthEnd, std::string::npos);
    ASSERT_EQ(reply.substr(5, lengthEnd - 5), std::to_string(reply.size()));
    const size_t codeEnd = reply.find("##", lengthEnd + 2);
    ASSERT_NE(codeEnd, std::string::npos);
    const std::string code = reply.substr(lengthEnd + 2, codeEnd - lengthEnd - 2);
    ASSERT_TRUE(code == "0" || code == "1" || code == "2") << reply;
}

// One input through the parser, the way the worker and the handler use it.
void RunParser(const std::string& input) {
    const size_t n = input.size();
    // Completeness at every length the worker could have received (the NUL after the data, as it keeps).
    const size_t step = n > 4096 ? n / 64 : 1;
    for (size_t length = 0; length <= n; length += step) {
        std::unique_ptr<char[]> prefix(new char[length + 1]);
        std::memcpy(prefix.get(), input.data(), length);
        prefix[length] = '\0';
        const int complete = CheckCompleteConsoleMessage(prefix.get());
        ASSERT_TRUE(complete == 0 || complete == 1);
    }

    std::unique_ptr<char[]> buffer(new char[n + 1]);
    std::memcpy(buffer.get(), input.data(), n);
    buffer[n] = '\0';
    std::string reply;
    int code = -1;
    const int built = ProcessConsoleMessage(buffer.get(), n, "127.0.0.1", reply, &code);
    ASSERT_TRUE(built == 0 || built == 1);
    if (built) {
        ExpectWellFormedReply(reply);
    } else {
        ASSERT_TRUE(reply.empty());
    }
    // The input was not changed.
    ASSERT_EQ(std::memcmp(buffer.get(), input.data(), n), 0);
}

class ConsoleCorpusTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        kvPXREG_CreateKey(kCurrentVersionKey);
        g_EnableConsoleSupport = 1;
    }
    void TearDown() override { ManageConsoleClient(kConsoleRelease, nullptr, 0, nullptr, nullptr, nullptr); }
};

std::string Framed(int code, const std::string& payload) {
    std::string message;
    GenerateOutboundConsoleMessage(message, code, payload.c_str());
    return message;
}

std::vector<std::string> FixedCorpus() {
    std::vector<std::string> corpus = {
        "",
        "C",
        "CSL",
        "CSL#",
        "CSL##",
        "CSL###",
        "CSL####",
        "CSL######",
        "csl##16##5##1234",
        "CSL##16##5##1234",
        "CSL##16##5##12",
        "CSL##16##5##123456",
        "CSL##1##",
        "CSL##5##",
        "CSL##8##",
        "CSL##9##5",
        "CSL##12##5##",
        "CSL##14##5####",
        "CSL##-1##5##1",
        "CSL##+16##5##123",
        "CSL## 16##5##123",
        "CSL##16 ##5##123",
        "CSL##2147483648##5##1",
        "CSL##4294967312##5##1234",
        "CSL##18446744073709551632##5##1234",
        "CSL##999999999##5##1",
        "CSL##16##2147483653##1",
        "CSL##16##-2147483643##1",
        "CSL##17##23##65535",
        "CSL##17##23##65536",
        "CSL##21##24##4294967297",
        "CSL##14##26###",
        "CSL##16##5##1#34",
        std::string("CSL##16##5##\0\0\0\0", 16),
        std::string("CSL\0##16##5##1234", 17),
        "CSL##" + std::string(100, '9') + "##5##1",
        "CSL##" + std::string(2000, '1'),
        "CSL##" + std::string(2000, '#'),
        "CSL" + std::string(5000, '#'),
        Framed(5, std::string(2000, '1')),
        Framed(99, std::string(100000, 'x')),
        Framed(5, "1##" + std::string(5000, '#')),
        Framed(26, "12##extra##fields##"),
        Framed(23, "2000"),
        Framed(24, "2000"),
    };
    std::string allBytes;
    for (int c = 0; c < 256; ++c) allBytes += char(c);
    corpus.push_back("CSL##" + allBytes);
    corpus.push_back(Framed(5, allBytes));
    return corpus;
}

TEST_F(ConsoleCorpusTest, FixedHostileMessagesStayWithinTheirBuffers) {
    for (const auto& input : FixedCorpus()) {
        SCOPED_TRACE(input.substr(0, 60));
        RunParser(input);
        if (HasFatalFailure()) return;
    }
}

TEST_F(ConsoleCorpusTest, MutationsOfProtocolTokensStayWithinTheirBuffers) {
    static const char* const kTokens[] = {
        "CSL",        "csl",  "##",    "#",     "CSL##", "0",  "1",  "5",
        "8",          "12",   "14",    "15",    "16",    "21", "23", "24",
        "25",         "26",   "65535", "65536", "-",     "+",  " ",  "99999999999999999999",
        "2147483647", "\r\n", ",",     "a",
    };
    constexpr size_t kTokenCount = sizeof kTokens / sizeof kTokens[0];
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 4000; ++i) {
        std::string body;
        const size_t tokens = next() % 24;
        for (size_t t = 0; t < tokens; ++t) {
            if (next() % 16 == 0) {
                body += char(next() & 0xFF);  // a stray byte, NUL included
            } else {
                body += kTokens[next() % kTokenCount];
            }
        }
        // Half of them framed with their true length, so that the parser goes past the length field.
        std::string input = body;
        if (next() % 2 == 0) {
            std::string framed = Framed(int(next() % 30), "");
            input = framed.substr(0, framed.rfind("##") + 2) + body;
            const std::string rest = input.substr(input.find("##", 5));
            size_t length = rest.size() + 6;
            while (5 + std::to_string(length).size() + rest.size() != length) ++length;
            input = "CSL##" + std::to_string(length) + rest;
        }
        SCOPED_TRACE(i);
        RunParser(input);
        if (HasFatalFailure()) return;
    }
}

TEST_F(ConsoleCorpusTest, FramingOfAnyPayloadGivesItsTrueLength) {
    std::string payload;
    for (int i = 0; i < 3000; ++i) {
        payload += char('a' + i % 26);
        if (i % 7 == 0) payload += "##";
        std::string message;
        ASSERT_EQ(GenerateOutboundConsoleMessage(message, i % 30, payload.c_str()), 1);
        const size_t lengthEnd = message.find("##", 5);
        ASSERT_EQ(message.substr(5, lengthEnd - 5), std::to_string(message.size()));
        ASSERT_EQ(CheckCompleteConsoleMessage(message.c_str()), 1);
    }
}

}  // namespace

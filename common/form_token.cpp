/*
 * Keeps the form token behind a thread-local pointer. Each FormTokenScope points it at its own
 * copy and restores the previous pointer when destroyed, so nested scopes unwind in reverse order.
 * The writers read the token through CurrentFormToken and produce nothing when it is empty.
 */
#include "common/form_token.h"

#include <cstddef>
#include <utility>

namespace {

thread_local const std::string* t_CurrentToken = nullptr;

const std::string& NoToken() {
    // Allocated once and never freed, so the returned reference stays valid even during static
    // destruction.
    static const std::string* none = new std::string;
    return *none;
}

}  // namespace

// The pointer refers to token_ inside this object, so scopes must end on the thread that made
// them, in reverse order of creation.
FormTokenScope::FormTokenScope(std::string token) : token_(std::move(token)), previous_(t_CurrentToken) {
    t_CurrentToken = &token_;
}

FormTokenScope::~FormTokenScope() {
    t_CurrentToken = previous_;
}

const std::string& CurrentFormToken() {
    return t_CurrentToken ? *t_CurrentToken : NoToken();
}

std::string FormTokenField() {
    const std::string& token = CurrentFormToken();
    if (token.empty()) return {};
    return std::string("<input type=\"hidden\" name=\"") + kFormTokenName + "\" value=\"" + token + "\">\n";
}

std::string FormTokenParameter() {
    const std::string& token = CurrentFormToken();
    if (token.empty()) return {};
    return std::string(kFormTokenName) + "=" + token;
}

bool FormTokenMatches(std::string_view expected, std::string_view given) {
    // The length of a token is no secret; its digits are: every one is looked at, whatever differs.
    if (expected.empty() || given.size() != expected.size()) return false;
    // volatile forces each OR to be stored, so every character is visited; only the length check
    // returns early.
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        difference = static_cast<unsigned char>(
            difference | (static_cast<unsigned char>(expected[i]) ^ static_cast<unsigned char>(given[i])));
    }
    return difference == 0;
}

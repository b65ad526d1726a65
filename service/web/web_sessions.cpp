#include "service/web/web_sessions.h"

#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/sync.h"
#include "service/core/scrambled_values.h"
#include "service/core/state.h"
#include "service/web/http_request.h"
#include "service/web/logon_backoff.h"

namespace {

constexpr const char* kModule = "kvPXSharedHTML";
constexpr const char* kManageFunction = "ManageWebSessions";
constexpr const char* kLogonFunction = "WebLogon";

// The web password is read with room for 99 characters.
constexpr size_t kPasswordBufferSize = 100;

struct WebSession {
    int running = 0;
    int kind = 0;
    std::shared_ptr<platform::Process> process;
    uint64_t expirySeconds = 0;  // seconds since the host started after which the session is dead
    std::string id;
    std::string formToken;  // the secret that the session's forms and action links carry
    std::string address;
    WebCredential credential;
};

// In creation order; only under g_WebSessionsLock.
std::list<WebSession>& Sessions() {
    static auto* sessions = new std::list<WebSession>;  // outlives the workers at the process's end
    return *sessions;
}

uint64_t NowSeconds() {
    return platform::UptimeMillis() / 1000;
}

uint64_t NewExpiry() {
    return NowSeconds() + uint64_t(g_WebSettings.sessionTimeoutMinutes) * 60;
}

// 32 hexadecimal digits from getrandom; false when the source fails.
bool RandomSessionId(std::string& id) {
    return platform::RandomHex(kWebSessionIdDigits / 2, id, true);
}

// Bookkeeping of the list beside it, under g_WebSessionsLock: the sessions are kept in the order of
// their last use (a renewed session moves to the end), so the least recently used is the first; no
// session expires before earliestExpiry (a lower bound: renewals only move expiries later), so a request
// looks at the list only when one may have expired; and the sessions opened without logon are counted.
// Every session of the list is found by its id there (each id made here in upper case, so a look-up that
// ignores case looks for the upper-case form), for a new id's check and every look at a session.
struct SessionBook {
    std::unordered_map<std::string, std::list<WebSession>::iterator> ids;
    uint64_t earliestExpiry = UINT64_MAX;
    size_t withoutLogon = 0;
    bool limitWarned = false;  // the once-per-run warning about kMaxSessionsWithoutLogon
};
SessionBook g_Book;

// The session of the id (letter case ignored) and the client address.
std::list<WebSession>::iterator Find(const std::string& id, const char* address) {
    auto& sessions = Sessions();
    std::string key = id;
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    const auto entry = g_Book.ids.find(key);
    if (entry == g_Book.ids.end() || entry->second->address != (address ? address : ""))
        return sessions.end();
    return entry->second;
}

std::list<WebSession>::iterator Erase(std::list<WebSession>& sessions, std::list<WebSession>::iterator it) {
    if (it->kind == 0 && g_Book.withoutLogon > 0) --g_Book.withoutLogon;
    g_Book.ids.erase(it->id);
    return sessions.erase(it);  // the credential's token closes with its last reference
}

// A new expiry for a session in use, which makes it the most recently used.
void Renew(std::list<WebSession>& sessions, std::list<WebSession>::iterator it) {
    it->expirySeconds = NewExpiry();
    sessions.splice(sessions.end(), sessions, it);
}

// Removes the expired sessions.
void RemoveExpired(std::list<WebSession>& sessions) {
    const uint64_t now = NowSeconds();
    if (now <= g_Book.earliestExpiry) return;  // none can have expired
    uint64_t earliest = UINT64_MAX;
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (it->expirySeconds < now) {
            kvPXLog_Write(KVPXLOG_DETAIL, 0, 0, kModule, kManageFunction, "sssss", "Session ",
                          LoggedSessionId(it->id).c_str(), " at IP Address ", it->address.c_str(),
                          " has timed out and will be removed");
            it = Erase(sessions, it);
        } else {
            earliest = std::min(earliest, it->expirySeconds);
            ++it;
        }
    }
    g_Book.earliestExpiry = earliest;
}

// Whether the limit may remove the session: opened without logon and holding nothing of the command
// session.
bool Removable(const WebSession& session) {
    return session.kind == 0 && session.running == 0 && !session.process && session.credential.user.empty() &&
           !session.credential.token;
}

// Makes room for one more session without logon: at the limit the least recently used removable one goes.
void MakeRoomWithoutLogon(std::list<WebSession>& sessions) {
    if (g_Book.withoutLogon < kMaxSessionsWithoutLogon) return;
    auto oldest = std::find_if(sessions.begin(), sessions.end(), Removable);
    if (oldest == sessions.end()) return;
    if (!g_Book.limitWarned) {
        g_Book.limitWarned = true;
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, kManageFunction, "sis",
                      "The number of web sessions opened without logon has reached its limit of ",
                      int(kMaxSessionsWithoutLogon),
                      ". The least recently used of them are removed to make room for new ones");
    }
    Erase(sessions, oldest);
}

// Appends a session of the kind for the address, with a new id and form token: the new session, or the
// end of the list when the random source failed or memory is short.
std::list<WebSession>::iterator AddSession(std::list<WebSession>& sessions, int kind, const char* address) {
    WebSession session;
    bool unique = false;
    for (int attempt = 0; attempt < 8 && !unique; ++attempt) {
        if (!RandomSessionId(session.id)) return sessions.end();
        // Every id of the list was made here, in upper case: the set of them finds a twin (the list may
        // hold a thousand sessions, and a request without a cookie makes one).
        unique = g_Book.ids.count(session.id) == 0;
    }
    if (!unique || !RandomSessionId(session.formToken)) return sessions.end();
    session.address = std::string(address).substr(0, kWebSessionAddressLimit);
    session.kind = kind;
    session.expirySeconds = NewExpiry();
    try {
        sessions.push_back(std::move(session));
    } catch (const std::bad_alloc&) {
        return sessions.end();
    }
    const auto added = std::prev(sessions.end());
    try {
        g_Book.ids.emplace(added->id, added);
    } catch (const std::bad_alloc&) {
        sessions.pop_back();
        return sessions.end();
    }
    if (kind == 0) ++g_Book.withoutLogon;
    g_Book.earliestExpiry = std::min(g_Book.earliestExpiry, added->expirySeconds);
    return added;
}

void LogNoRunningStatus(const std::string& id, const char* address) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kManageFunction, "ssss",
                  "Unable to update the running status of session ", LoggedSessionId(id).c_str(),
                  " at IP Address ", address ? address : "");
}

void Wipe(char* buffer, size_t size) {
    volatile char* p = buffer;
    for (size_t i = 0; i < size; ++i) p[i] = '\0';
}

// Whether the offered password equals the stored one, in time that does not depend on where they differ.
// Both are compared over the whole buffer; an offer too long for the buffer never matches.
bool PasswordMatches(const char* stored, const char* offered, size_t offeredLength) {
    char padded[kPasswordBufferSize] = {};
    unsigned difference = offeredLength >= kPasswordBufferSize ? 1u : 0u;
    if (offeredLength < kPasswordBufferSize) std::memcpy(padded, offered, offeredLength);
    for (size_t i = 0; i < kPasswordBufferSize; ++i) difference |= unsigned(padded[i] ^ stored[i]);
    Wipe(padded, sizeof padded);
    return difference == 0;
}

// The decoded text of a form value of the query: present or not, and its characters.
struct FormValue {
    bool present = false;
    std::string text;
};
FormValue FindFormValue(const char* query, size_t queryLength, const char* name) {
    FormValue result;
    std::optional<std::string> value = GetFormValue(query, queryLength, name);
    if (value) {
        result.present = true;
        result.text = std::move(*value);
    }
    return result;
}

}  // namespace

std::string SessionCookieText(const std::string& id) {
    return std::string(kSessionCookieName) + "=" + id;
}

std::string EmptiedSessionCookie() {
    return std::string(kSessionCookieName) + "=";
}

std::string LoggedSessionId(std::string_view idOrCookie) {
    // A cookie text keeps its name; only the id after it is shortened.
    const size_t equals = idOrCookie.find('=');
    const size_t idStart = equals == std::string_view::npos ? 0 : equals + 1;
    if (idOrCookie.size() - idStart <= kLoggedSessionIdDigits) return std::string(idOrCookie);
    return std::string(idOrCookie.substr(0, idStart + kLoggedSessionIdDigits)) + "...";
}

int MoveWebSessionForLogon(const char* cookie, const char* clientAddress, const WebCredential& credential,
                           std::string& newCookie) {
    const std::string id = SessionIdOfCookie(cookie, cookie ? std::strlen(cookie) : 0);
    const char* address = clientAddress ? clientAddress : "";
    if (id.empty()) return 0;
    platform::CriticalSectionGuard guard(g_WebSessionsLock);
    auto& sessions = Sessions();
    auto old = Find(id, address);
    if (old == sessions.end()) return 0;
    // The old session is not counted for the room it needs: it goes, or it keeps its place until its
    // time-out with nothing of the logon.
    const auto moved = AddSession(sessions, old->kind, address);
    if (moved == sessions.end()) return 0;
    moved->credential = credential;
    moved->process = std::move(old->process);
    if (old->running == 0) {
        Erase(sessions, old);
    } else {
        old->credential = WebCredential{};
    }
    newCookie = SessionCookieText(moved->id);
    return 1;
}

std::string WebSessionFormToken(const char* cookie, const char* clientAddress) {
    const std::string id = SessionIdOfCookie(cookie, cookie ? std::strlen(cookie) : 0);
    if (id.empty()) return {};
    platform::CriticalSectionGuard guard(g_WebSessionsLock);
    auto it = Find(id, clientAddress ? clientAddress : "");
    return it == Sessions().end() ? std::string() : it->formToken;
}

std::string SessionIdOfCookie(const char* cookie, size_t cookieLength) {
    if (!cookie || cookieLength == 0) return {};
    // The cookie header is no form text: the name is looked for wherever it stands (letter case ignored),
    // and its value ends at the first blank or separator of the header.
    const std::string text(cookie, strnlen(cookie, cookieLength));
    const std::string name = std::string(kSessionCookieName) + "=";
    size_t at = 0;
    while (at + name.size() <= text.size() &&
           strncasecmp(text.c_str() + at, name.c_str(), name.size()) != 0) {
        ++at;
    }
    if (at + name.size() > text.size()) return {};
    std::string id = text.substr(at + name.size());
    const size_t end = id.find_first_of(" ;,&\r\n");
    if (end != std::string::npos) id.resize(end);
    if (id.size() > kWebSessionIdLimit) id.resize(kWebSessionIdLimit);
    return id;
}

int ManageWebSessions(int operation, const char* idOrCookie, const char* clientAddress, std::string* text,
                      std::shared_ptr<platform::Process> process, int kind, WebCredential* credential) {
    platform::CriticalSectionGuard guard(g_WebSessionsLock);
    auto& sessions = Sessions();
    const char* address = clientAddress ? clientAddress : "";

    std::string id;
    if (operation >= kSessionCheck) {
        const size_t length = idOrCookie ? std::strlen(idOrCookie) : 0;
        if (length == 0) return operation == kSessionCancelBatch || operation == kSessionCheck ? 0 : 1;
        id = SessionIdOfCookie(idOrCookie, length);
    } else if (idOrCookie) {
        id = idOrCookie;
    }

    switch (operation) {
        case kSessionValidate: {
            RemoveExpired(sessions);
            if (id.empty()) return 0;
            // Ids are unique among the live sessions: at most one matches.
            auto it = Find(id, address);
            if (it == sessions.end() || (kind == 1 && it->kind != 1)) return 0;
            Renew(sessions, it);
            return 1;
        }
        case kSessionCreate: {
            RemoveExpired(sessions);
            if (kind == 0) MakeRoomWithoutLogon(sessions);
            const auto created = AddSession(sessions, kind, address);
            if (created == sessions.end()) return 0;
            if (text) *text = created->id;
            return 1;
        }
        case kSessionRemove: {
            auto it = Find(id, address);
            if (it == sessions.end()) return 0;
            Erase(sessions, it);
            return 1;
        }
        case kSessionFreeAll:
            sessions.clear();
            g_Book = SessionBook{};  // the next run of the server warns again
            return 1;
        default:
            break;
    }

    auto it = Find(id, address);
    const bool found = it != sessions.end();
    switch (operation) {
        case kSessionCheck:
            if (!found) return 0;
            Renew(sessions, it);
            return 1;
        case kSessionCancelBatch: {
            if (!found || !it->process) return 0;
            kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, kManageFunction, "sssss",
                          ">>> The remote process from IP address ", address, " (Session ",
                          LoggedSessionId(it->id).c_str(), ") is being cancelled & will be terminated <<<");
            // A child not yet reaped cannot have given its id away, so the signal reaches the batch (and
            // the commands it started, which share its process group).
            return platform::TerminateProcessTree(*it->process) ? 1 : 0;
        }
        case kSessionGetCredential:
            if (!found || it->credential.user.empty()) return 0;
            if (credential) *credential = it->credential;
            return 1;
        case kSessionSetCredential:
            if (!found) return 0;
            it->credential = credential ? *credential : WebCredential{};
            return 1;
        case kSessionSetRunning:
        case kSessionClearRunning:
            if (!found) {
                LogNoRunningStatus(id, address);
                return 0;
            }
            it->running = operation == kSessionSetRunning ? 1 : 0;
            if (operation == kSessionClearRunning) it->process.reset();
            return 1;
        case kSessionSetProcess:
            if (!found) return 0;
            it->process = std::move(process);
            return 1;
        case kSessionClearCredential:
            if (!found) return 0;
            it->credential = WebCredential{};
            return 1;
        case kSessionIsRunning:
            if (!found) {
                LogNoRunningStatus(id, address);
                return 0;
            }
            return it->running == 1 ? 1 : 0;
        default:
            return 0;
    }
}

int WebLogon(const char* query, size_t queryLength, const char* cookie, size_t cookieLength,
             const char* clientAddress, std::string& setCookie, int kindRequired) {
    const char* address = clientAddress ? clientAddress : "";
    std::string id = SessionIdOfCookie(cookie, cookieLength);
    const FormValue logonButton = FindFormValue(query, queryLength, "btnLogon");
    FormValue password = FindFormValue(query, queryLength, "hPassword");

    bool valid = false;
    if (!id.empty()) {
        valid = ManageWebSessions(kSessionValidate, id.c_str(), address, nullptr, nullptr, kindRequired) == 1;
        if (!valid) {
            setCookie = EmptiedSessionCookie();
            Wipe(password.text.data(), password.text.size());
            return 0;
        }
    } else if (!logonButton.present || !password.present) {
        setCookie = EmptiedSessionCookie();
        Wipe(password.text.data(), password.text.size());
        return 0;
    }

    if (logonButton.present) {
        if (!id.empty()) ManageWebSessions(kSessionRemove, id.c_str(), address);
        id.clear();
        if (!password.present) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kLogonFunction, "ss",
                          "Login Error - Kolvane Supervisor password missing from browser running on ",
                          address);
            setCookie = EmptiedSessionCookie();
            return 0;
        }
        // Guesses from one address are slowed: a refused attempt is not checked at all.
        LogonAttempt attempt(WebPasswordBackoff(), address);
        char stored[kPasswordBufferSize] = {};
        if (attempt.Allowed() &&
            kvHlpSvc2(nullptr, kCurrentVersionKey, schema::web::Data2, stored, int(sizeof stored)) != 1)
            stored[0] = '\0';
        // An empty stored password would let an empty offer in: no logon without a password.
        const bool matched =
            stored[0] != '\0' && PasswordMatches(stored, password.text.data(), password.text.size());
        Wipe(stored, sizeof stored);
        Wipe(password.text.data(), password.text.size());
        if (matched) attempt.Succeeded();
        if (!matched) {
            kvPXLog_Write(
                KVPXLOG_ERROR, 0, 0, kModule, kLogonFunction, "ss",
                "Login Error - Kolvane Supervisor password was not matched from browser running on ",
                address);
            setCookie = EmptiedSessionCookie();
            return 0;
        }
        if (ManageWebSessions(kSessionCreate, nullptr, address, &id, nullptr, kindRequired) != 1) {
            setCookie = EmptiedSessionCookie();
            return 0;
        }
    }
    Wipe(password.text.data(), password.text.size());
    setCookie = SessionCookieText(id);
    return 1;
}

int OpenWebSession(const char* cookie, size_t cookieLength, const char* clientAddress,
                   std::string& setCookie) {
    const char* address = clientAddress ? clientAddress : "";
    std::string id = SessionIdOfCookie(cookie, cookieLength);
    if (id.empty() || ManageWebSessions(kSessionValidate, id.c_str(), address, nullptr, nullptr, 0) != 1) {
        id.clear();
        ManageWebSessions(kSessionCreate, nullptr, address, &id, nullptr, 0);
    }
    // Without a session (memory short) the request goes on with the emptied cookie.
    setCookie = id.empty() ? EmptiedSessionCookie() : SessionCookieText(id);
    return 1;
}

void FreeAllWebSessions() {
    ManageWebSessions(kSessionFreeAll, nullptr, nullptr);
}

void RemoveExpiredWebSessions() {
    platform::CriticalSectionGuard guard(g_WebSessionsLock);
    RemoveExpired(Sessions());
}

size_t WebSessionCount() {
    platform::CriticalSectionGuard guard(g_WebSessionsLock);
    return Sessions().size();
}

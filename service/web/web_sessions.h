// The web sessions: one per browser the server has served, named by the cookie ckKolvaneUlvarSession. A
// session is opened by a logon with the administrator's web password (kind 1) or without logon (kind 0),
// lives WebSessionTimeout minutes after its last use, and ends at logout, at a new logon attempt that
// carries its cookie, and when the server stops. Sessions opened without logon are bounded in number
// (kMaxSessionsWithoutLogon). The command session keeps its state (running batch,
// process, the Windows user's credential) in the session.
//
// Every operation takes g_WebSessionsLock for its whole run; no other lock is taken under it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process.h"

// The longest session id and client address kept.
inline constexpr size_t kWebSessionIdLimit = 99;
inline constexpr size_t kWebSessionAddressLimit = 29;
// Hexadecimal digits of a new session id (from the system's cryptographically secure random source).
inline constexpr size_t kWebSessionIdDigits = 32;

// The command session's Windows user: the name and the logon token, kept in place of the password
// (which is never stored). The token's form belongs to the command session; dropping the last reference
// closes it.
struct WebCredential {
    std::string user;
    std::shared_ptr<void> token;
};

// Operation codes of ManageWebSessions. 0, 1 and 3 take the bare id; 11 to 19 the cookie text
// ("ckKolvaneUlvarSession=<id>").
enum WebSessionOperation {
    kSessionValidate = 0,          // drops expired sessions, renews the matching ones; 1 when one matched
    kSessionCreate = 1,            // new session of the kind; its id into *text
    kSessionRemove = 3,            // 1, or 0 when there is none
    kSessionFreeAll = 4,           // 1
    kSessionCheck = 11,            // renews the session; 1, or 0 when there is none
    kSessionCancelBatch = 12,      // terminates the batch process; 1 when terminated
    kSessionGetCredential = 13,    // *credential := the session's; 1 when it holds one
    kSessionSetCredential = 14,    // the session's := *credential
    kSessionSetRunning = 15,       //
    kSessionClearRunning = 16,     // also forgets the process
    kSessionSetProcess = 17,       //
    kSessionClearCredential = 18,  //
    kSessionIsRunning = 19,        // 1 when running
};

// The session operations (see WebSessionOperation). kind: the kind required (validate) or given
// (create). An empty cookie text makes 13 to 19 do nothing and return 1, and 12 return 0.
int ManageWebSessions(int operation, const char* idOrCookie, const char* clientAddress,
                      std::string* text = nullptr, std::shared_ptr<platform::Process> process = nullptr,
                      int kind = 0, WebCredential* credential = nullptr);

// The logon gate for a page that needs a logon of the given kind (the server asks for 1). 1 when the
// request may proceed (setCookie: the session's cookie text), 0 when it must go to the logon page
// (setCookie: the emptied cookie). A logon attempt (btnLogon in the query) ends the request's session
// first; its hPassword must equal the administrator's password (Data2 under CV) exactly, compared in
// constant time; an empty stored password matches nothing.
int WebLogon(const char* query, size_t queryLength, const char* cookie, size_t cookieLength,
             const char* clientAddress, std::string& setCookie, int kindRequired);

// A page without logon: keeps the request's valid session or opens one of kind 0. Always 1.
int OpenWebSession(const char* cookie, size_t cookieLength, const char* clientAddress,
                   std::string& setCookie);

// "ckKolvaneUlvarSession=<id>" and the emptied "ckKolvaneUlvarSession=".
std::string SessionCookieText(const std::string& id);
std::string EmptiedSessionCookie();
// The session id of a cookie text ("" when it holds none).
std::string SessionIdOfCookie(const char* cookie, size_t cookieLength);

// A session id, or a cookie text, as a log line shows it: the first kLoggedSessionIdDigits digits and
// "...", which name the session to whoever reads the log without giving it away.
inline constexpr size_t kLoggedSessionIdDigits = 6;
std::string LoggedSessionId(std::string_view idOrCookie);

// A logon of the command session's Windows user (the credential given) moves the session to a new id and
// form token: whoever knew the old ones (a page of this host at another port can put its own session's
// cookie into the browser) gets nothing of the logon. The new session keeps the kind, the address and a
// batch process of the old one (so that a cancel still reaches it); the old session goes, unless a
// batch of it is being waited for (then it stays, without credential or process, until its time-out).
// 1 with newCookie the new cookie text; 0 when the old session is not found or memory is short (nothing
// changed).
int MoveWebSessionForLogon(const char* cookie, const char* clientAddress, const WebCredential& credential,
                           std::string& newCookie);

// The form token of the session that a cookie text names for the client (its own secret, made with the
// session from the same random source as the id, 32 hexadecimal digits); "" when there is no such
// session. It lives and ends with the session, so a token is of no use after a logout or a new logon.
std::string WebSessionFormToken(const char* cookie, const char* clientAddress);
// Frees every session (the server's end).
void FreeAllWebSessions();

// The live sessions (for the tests and the status of the server).
size_t WebSessionCount();

// The most sessions opened without logon (kind 0) that are kept at once. Every request to a page other
// than home opens one when it brings no valid cookie, so a client that never sends its cookie back would
// otherwise grow the list for WebSessionTimeout minutes per request. At the limit the least recently used
// of them is removed to make room (the first time in a run with a warning); a session that holds a
// command-session logon or a running batch is never removed this way, nor is a logged-on one.
inline constexpr size_t kMaxSessionsWithoutLogon = 1000;

// Removes the sessions whose time-out has passed (each with its detail line). The dispatch calls it for
// every request, so that sessions do not outlive their time-out while no request brings a cookie.
void RemoveExpiredWebSessions();

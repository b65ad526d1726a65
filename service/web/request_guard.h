// The guard against forged requests: a request that runs a command, changes a printer or a document,
// raises a test alert, logs on or ends a session is carried out only when it came from a page that this
// server served to the request's session.
//
// - A request that names another origin (an Origin header other than this server's own, "null"
//   included) is refused whatever it asks for; browsers send Origin with every POST and every script
//   request, so a page of another site cannot post to the server unseen.
// - A request that asks for a change must carry the form token of its session (hToken, common/
//   form_token.h), which every form and action link of the pages carries; the command session, the
//   printer redirection and the test alert must moreover come as POST, as their forms send them. A
//   logon (the logon form's btnLogon) needs no token (the browser has no session yet) but must be posted.
// - A change or a logon is refused too when the browser says that another site's page sent it
//   (Sec-Fetch-Site "cross-site" or "same-site": the latter is a page of this host at another port, which
//   the browser sends the session cookie to) or its Referer names another origin.
// - The session cookie is sent with SameSite=Strict and HttpOnly (web_replies.cpp), so another site's
//   page does not even bring the session along, and the session id is written into no page or link.
//
// What a request asks for is told from any parameter whose name ends with the name looked for, in any
// letter case and wherever it stands (the page builders take their values by the whole name or by its
// end), or, for the redirect, by the page's own reading; so no spelling of a request reaches a builder's
// action unseen here.
//
// A refused request is answered 403 and nothing of it is carried out.
#pragma once

#include <cstddef>
#include <string>

#include "interfaces/kvPXIP/kvPXIP.h"

// Where the browser says a request came from, read from the raw request text before it is split.
struct RequestSource {
    bool ownOrigin = true;  // no Origin header, or every one is "http://" and the Host header
    bool ownPage = true;    // ownOrigin, and neither a Sec-Fetch-Site nor a Referer names another site
};
RequestSource SourceOfRequest(const char* requestText);

// What a request to a page asks for.
enum class PageRequestKind {
    kView,          // shows a page; changes nothing
    kChange,        // changes something; needs the session's form token
    kPostedChange,  // the same, and only as POST
};

// By the target (a decoded request target) and its query or form text, what the request asks for:
// - "/PXRExec.htm", "/PXRExec.kvp" with any of hUserID, hCommands, RunBtn, CancelBtn, LogoffBtn: a posted
//   change (logon of the Windows user, running, cancelling, logoff), unless EnableRExecSessions is 0 (the
//   disabled page acts on nothing);
// - "/UlvarRedirect.kvp" when the page would redirect (RedirectPortOfRequest), "/PXConfigCheck.htm",
//   "/PXConfigCheck.kvp" with hTriggerAlert: a posted change;
// - "/UlvarPrintQ.kvp", "/UlvarPrinters.kvp" with Action: a change (their action links are links);
// - "/PXLogout.htm": a change (it ends the session);
// - anything else: a view.
PageRequestKind KindOfPageRequest(const char* target, const char* query, size_t queryLength);

// Whether the query or form text holds a logon attempt (btnLogon), which only the logon form's POST may
// make.
bool IsLogonAttempt(const char* query, size_t queryLength);
// Whether a logon attempt may go on: as POST from a page of this server.
bool LogonAttemptAllowed(int method, const RequestSource& source);

// Whether the request may go on: a view always may; a change only from a page of this server with the
// session's form token (given in the query or form text), a posted change only as POST too.
// sessionToken: the token of the request's session ("" when it has none, which no token matches).
bool PageRequestAllowed(PageRequestKind kind, int method, const RequestSource& source, const char* query,
                        size_t queryLength, const std::string& sessionToken);

// The refusal of a forged request: a warning in the log with the address and the target, and the 403
// answer.
void RefuseForgedRequest(KVIPHANDLE connection, const char* clientAddress, const char* target);

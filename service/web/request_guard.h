// The guard against forged requests: a request that runs a command, changes a printer or a document,
// raises a test alert or ends a session is carried out only when it came from a page that this server
// served to the request's session.
//
// - A request that names another origin (an Origin header other than this server's own, "null"
//   included) is refused whatever it asks for; browsers send Origin with every POST and every script
//   request, so a page of another site cannot post to the server unseen.
// - A request that asks for a change must carry the form token of its session (hToken, common/
//   form_token.h), which every form and action link of the pages carries; the command session, the
//   printer redirection and the test alert must moreover come as POST, as their forms send them.
// - The session cookie is sent with SameSite=Strict and HttpOnly (web_replies.cpp), so another site's
//   page does not even bring the session along.
//
// A refused request is answered 403 and nothing of it is carried out.
#pragma once

#include <cstddef>
#include <string>

#include "interfaces/kvPXIP/kvPXIP.h"

// Whether the request (the raw text as received, before it is split) names no origin or this server's
// own: every Origin header equals "http://" followed by the request's Host header (letter case ignored).
bool OriginIsOwn(const char* requestText);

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
// - "/UlvarRedirect.kvp" with Printer and a Port other than the list's first entry, "/PXConfigCheck.htm",
// "/PXConfigCheck.kvp" with hTriggerAlert: a
//   posted change;
// - "/UlvarPrintQ.kvp", "/UlvarPrinters.kvp" with Action: a change (their action links are links);
// - "/PXLogout.htm": a change (it ends the session);
// - anything else: a view.
PageRequestKind KindOfPageRequest(const char* target, const char* query, size_t queryLength);

// Whether the request may go on: a view always may; a change only with the session's form token (given
// in the query or form text), a posted change only as POST too. sessionToken: the token of the request's
// session ("" when it has none, which no token matches).
bool PageRequestAllowed(PageRequestKind kind, int method, const char* query, size_t queryLength,
                        const std::string& sessionToken);

// The refusal of a forged request: a warning in the log with the address and the target, and the 403
// answer.
void RefuseForgedRequest(KVIPHANDLE connection, const char* clientAddress, const char* target);

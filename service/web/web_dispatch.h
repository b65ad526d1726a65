// The request dispatch of the web server: what a worker does with one complete request. The client's
// address is checked against the WebAccess list before anything else; then a console message goes to the
// console handler, and an HTTP request is tested against the service's readiness, decoded, passed
// through the logon gate and routed to the page builder of its target, whose page file is sent. Images
// under /images are sent straight from the images directory.
//
// Log lines: module "kvPXWebSvr", function ProcessWebClientMessage or CheckWebAccessFromClient.
#pragma once

#include "service/web/web_server.h"

// The dispatch (g_WebServerSeams.dispatchRequest).
void DispatchWebRequest(WebRequest& request);

// Mode 0: 1 when the client's address is allowed, 0 when not. The list (WebAccess Address1, Address2, ...
// up to the first missing value) is loaded at the first check; no values allow every address; a value
// allows each address it is a prefix of (letter case ignored). Mode 1: frees the list (loaded again at the
// next check); 0.
int CheckWebAccessFromClient(int mode, const char* clientAddress);

// The decimal value after the first occurrence of "name" (any case) and the one character after it, up
// to "&", the end or 260 characters; 0 when that is not a number; -1 when the name does not occur.
long GetNumericParam(const char* text, const char* name);

// The console messages ("CSL...") of an allowed client go here; allowed 0 asks for the refusal (status
// 14, "Access denied##N/A##0"). Until the console handler exists, a console message is closed unanswered.
using ConsoleRequestHandler = void (*)(WebRequest& request, int allowed);
extern ConsoleRequestHandler g_ConsoleRequestHandler;

// Installs the dispatch, the freeing of the sessions and of the access list into g_WebServerSeams.
void InstallWebDispatch();

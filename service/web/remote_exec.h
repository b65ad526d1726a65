// The virtual command session: an administrator who has passed the web logon gate logs on to this server
// as a local user (PAM, platform/logon.h) and runs a batch of commands as that user, seeing the return
// code, output and errors in the page. The logon lives in the web session (its credential) until logoff or
// the session's end; the password is never kept, logged or shown.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/logon.h"

// Template ids of the pages.
inline constexpr int kTemplateRemoteExec = 108;
inline constexpr int kTemplateRemoteExecDisabled = 134;

// Results of RunRemoteCommand besides the batch's exit code.
inline constexpr long kRunFailed = -1;
inline constexpr long kRunTimedOut = -2;
inline constexpr long kRunServiceStopping = -3;
// The time-out that asks RunRemoteCommand not to wait.
inline constexpr long kDontWait = -1;

// The command-session page for the request's query (form fields hCommands, hUserID, hPassword, hTimeout,
// hOutputLines, hCommandLines, hDontWait and the buttons RunBtn, CancelBtn, LogoffBtn). 1 when the page
// was written; 0 when the page file cannot be created or the web session is not found. A logon of the
// Windows user moves the web session to a new id (MoveWebSessionForLogon): movedCookie (when given) then
// receives the new cookie text, which the reply must set, and the page carries the new session's token.
int BuildHTMLRemoteExecFile(const char* pageFile, const char* query, size_t queryLength,
                            const char* clientAddress, const char* cookieText,
                            std::string* movedCookie = nullptr);

// The page shown instead when EnableRExecSessions is 0.
int BuildHTMLRExecDisabledFile(const char* pageFile, const char* cookieText);

// Runs the batch file as the token's user, its output into outputFile and its errors into errorFile (all
// Windows-form paths). The batch's exit code; kRunFailed, kRunTimedOut (the batch is ended),
// kRunServiceStopping; with kDontWait 0 once it has started. The process is kept in the web session so
// that a cancel can end it.
long RunRemoteCommand(const platform::LogonToken& token, const char* cookieText, const char* clientAddress,
                      const char* batchFile, const char* outputFile, const char* errorFile,
                      long timeoutSeconds);

// Writes the first length characters of text, NULs left out, into a new file. 1, or 0 (logged).
int CreateOutputFile(const char* path, const char* text, size_t length);

// The output, then the errors and the commands under their banners; commands := the batch file's text.
std::string ReadRemoteCommandResults(const char* batchFile, const char* outputFile, const char* errorFile,
                                     std::string& commands);

// logon 1: checks the user's password and gives the token (grantRight 1 first grants the service logon
// right); logon 0: drops the token. 1 on success, 0 on failure (logged without the password).
int LogonToUserAndLoadProfile(int logon, const char* user, const char* password,
                              std::shared_ptr<platform::LogonToken>& token, int grantRight);

// Grants the local user the right to log on as a service: here, that the local account exists. 1 or 0.
int MakeAccountServiceable(const char* user);

// The time-out of hTimeout's text: 30 for text that is not a number (unless it begins with "0"), 0 for
// no limit.
long RemoteExecTimeout(const char* text);
// Rows of a text area: the value when 1 to 500, else the default.
int RemoteExecRows(const char* text, int defaultRows);

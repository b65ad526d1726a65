// The SMTP client of both programs: one e-mail through a mail server in one SMTP dialogue.
//
// Each thread has its own connection slot (thread-local, empty at thread start); every function acts on
// the calling thread's slot, so threads send at the same time without a lock. A reply is read whole: the
// receives go on (each within 10 seconds) until its last line has ended and is not a continuation
// ("250-"), so a reply that arrives in pieces is never taken for the next one; at most 999 characters of
// it are kept.
//
// Each command, and the header block with the body, goes out as one send; the TCP library sets
// TCP_NODELAY on client connections, so no command waits for the acknowledgement of the one before.
//
// Dialogue: greeting 220, "HELO name" 250, "MAIL FROM:<sender>" 250, one "RCPT TO:<address>" per
// recipient 250 each, "DATA" 354, the To, From and Subject header lines, Date and Message-ID, an empty
// line, the body, an empty line and "." 250, "QUIT" 221. Once the server answered 250 to the data the
// mail is delivered: a reply other than 221 to QUIT, or a failed close, is only logged (sending again
// would make a second copy).
//
// What goes on the wire is kept well-formed whatever the caller passes:
// - every body line ends in CR LF (a bare LF or CR ends a line too); a line longer than the 998
//   characters SMTP allows is cut after a blank where there is one, else hard (never inside a UTF-8
//   character); then each line is dot-stuffed (a line beginning with "." gets a second "."), so a body
//   line "." arrives intact instead of ending the message;
// - a subject, or a sender's display name, with characters outside ASCII is sent as RFC 2047 encoded
//   words (UTF-8 when the text is UTF-8, else Latin-1); header lines are folded before blanks (to about
//   78 characters where the text allows), and a subject that cannot be folded within 998 characters goes
//   as encoded words, so no header line is longer than SMTP allows;
// - carriage returns and line feeds in the sender, the To header text and the subject become blanks, and
//   recipients are split at commas, line feeds and carriage returns, so no value can add a command or a
//   header;
// - a command line (HELO, MAIL FROM, RCPT TO) longer than the 1000-character command buffer, its CR LF
//   and NUL included, is refused with a log line, never cut or overflowed.
//
// Results: 1 success, 0 failure. Failures are logged at level 1 (module "kvNotify.DLL", the function's
// own name). Nothing throws.
#pragma once

#include "service/alerting/status_line.h"

// The whole exchange: connect and greet, send, quit, disconnect, with progress lines in window (may be
// NULL). Leaves the calling thread's slot empty in every case (a connection left over from before is
// closed first, with a warning). The HELO line names heloName.
int kvPXNotify_SMTPConnectAndSend(const char* mailServer, const char* heloName, int port, const char* sender,
                                  const char* recipients, const char* subject, const char* body,
                                  StatusWindow* window);

// Opens the calling thread's connection to mailServer:port and greets with "HELO heloName". On failure
// the connection is closed and the slot empty.
int kvPXNotify_SMTPConnect(const char* mailServer, const char* heloName, int port);

// Sends one message on the open connection and ends the session with QUIT. recipients is one text of
// addresses separated by commas or line breaks; a bare address is put in angle brackets. The subject may
// be empty; sender, recipients and body may not. The connection stays in the slot.
int kvPXNotify_SMTPSend(const char* sender, const char* recipients, const char* subject, const char* body);

// Closes the calling thread's connection.
int kvPXNotify_SMTPDisconnect();

// 1 when reply begins with expected, letter case ignored, over expected's length; otherwise logs the
// expected code and the first 49 characters of the reply and returns 0.
int CheckSMTPResponse(const char* reply, const char* expected);

// True when the calling thread's slot holds a connection.
bool SMTPConnectionOpen();
// Whether the calling thread's last kvPXNotify_SMTPConnectAndSend failed because the server refused the
// recipient with a permanent (5xx) reply to RCPT.
bool SMTPLastRecipientRefused();

// The time a reply is waited for, in seconds: 10. Tests shorten it to keep time-out cases quick.
constexpr int kSmtpReplyTimeoutSeconds = 10;
void SetSmtpReplyTimeoutForTesting(int seconds);

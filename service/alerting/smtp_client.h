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
// recipient 250 (or 251, a server that forwards it) each, "DATA" 354, the To, From and Subject header
// lines, Date and Message-ID, an empty line, the body, an empty line and "." 250, "QUIT" 221. A reply is
// taken for a code when its first and its last line both carry it. Once the server answered 250 to the
// data the mail is delivered: a reply other than 221 to QUIT, or a failed close, is only logged (sending
// again would make a second copy).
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

#include <functional>
#include <string>
#include <vector>

#include "service/alerting/status_line.h"

namespace platform {
class Event;
}

// The whole exchange: connect and greet, send, quit, disconnect, with progress lines in window (may be
// NULL). Leaves the calling thread's slot empty in every case (a connection left over from before is
// closed first, with a warning). The HELO line names heloName.
int kvPXNotify_SMTPConnectAndSend(const char* mailServer, const char* heloName, int port, const char* sender,
                                  const char* recipients, const char* subject, const char* body,
                                  StatusWindow* window);

// What became of each address of a send address by address.
enum class SmtpAddressResult {
    kFailed,     // not delivered now (put off by the server, or the dialogue broke off): try again later
    kRefused,    // refused for good (a 5xx reply to its RCPT)
    kDelivered,  // the server answered 250 to the data
};
struct SmtpAddressSend {
    std::vector<std::string> addresses;  // each goes as one RCPT TO (a bare address in angle brackets)
    // Called once the server answered 250 to the data, before QUIT, with the results so far (those not
    // delivered stay as they will end), so that the caller records the mail at once.
    std::function<void(const std::vector<SmtpAddressResult>&)> delivered;
    std::vector<SmtpAddressResult> results;  // out: one per address
};

// The whole exchange for the alert mail, address by address: an address refused for good (5xx) or put
// off (4xx but 421) does not stop the others, and the data goes to those accepted; any other reply to a
// RCPT, or a broken connection, ends the session (the addresses not yet delivered have failed). The To
// header shows toHeader. Leaves the slot empty. 1 when no address failed (each was delivered or refused).
int kvPXNotify_SMTPSendToEach(const char* mailServer, const char* heloName, int port, const char* sender,
                              const char* toHeader, const char* subject, const char* body,
                              SmtpAddressSend& send);

// The addresses of a recipient text, in order: split at commas, line feeds and carriage returns, the
// blanks and tabs around each ("a@x, b@y , c@z") left out, empty ones passed over.
std::vector<std::string> SmtpRecipientAddresses(const std::string& list);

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

// How long the reply to the end of the data is waited for, in seconds (0, the default: the reply time-out).
// A server may check a message for minutes before it answers; a client that gives up earlier sends the
// mail again later, which makes a second copy when the server took it after all. While stop (may be null)
// is set the wait lasts no longer than stopSeconds from the end of the data, so a stop is not held up. The
// service waits kSmtpDataReplyWaitSeconds, the ten minutes RFC 5321 (4.5.3.2.6) gives a server, and at a
// stop kSmtpDataReplyStopSeconds: twice the reply time-out, well inside the 30 s the service's stop gives
// its threads (a later 250 at a stop may make a second copy after the next start; none is lost).
constexpr int kSmtpDataReplyWaitSeconds = 600;
constexpr int kSmtpDataReplyStopSeconds = 2 * kSmtpReplyTimeoutSeconds;
void SetSmtpDataReplyWait(int seconds, const platform::Event* stop, int stopSeconds);

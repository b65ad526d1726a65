// The delayed-mail thread: looks through the stored alert message files, at an interval set under
// Contacts (DelayedSMTPCheckInterval, minutes; missing: 1), for those whose SMTPDelayed key asks for the
// alert's e-mail to be sent again, and sends it. The key is set by the alert thread when an alert's mail
// failed (or from outside the service); the thread writes "FALSE" once the mail has gone out. The mail
// goes to the contacts in schedule when it is sent.
//
// Log lines carry the module "kvPXDelayedAlertNotification".
#pragma once

#include <cstdint>
#include <string>

typedef uint32_t DWORD;

// SMTPDelayed is read with room for 9 characters.
constexpr uint32_t kSMTPDelayedSize = 10;

// The interval when DelayedSMTPCheckInterval is missing, in minutes.
constexpr uint32_t kDefaultDelayedMailIntervalMinutes = 1;

// DelayedSMTPCheckInterval, or the default when it is missing (0 stays 0: no delayed mail).
DWORD DelayedMailIntervalMinutes();
// How long the alert thread waits before it tries failed channels again: the delayed-mail interval, or
// the default when that is 0.
uint64_t ChannelRetryIntervalMillis();

// The thread procedure of slot 14: parks, then makes one pass over the data directory's ULV*.err files
// every DelayedSMTPCheckInterval minutes until g_StopEvent is set; with the interval 0 it ends at once. Each
// file is handled with SendFlaggedMail. arg is not used.
DWORD DelayedAlertNotification(void* arg);
// Whether the thread is making its passes. While it is not (not started, as no e-mail contact was in
// schedule when the service started, or ended, as the interval is 0), the alert thread sends the mails it
// flagged itself with its own retries.
bool DelayedMailThreadRunning();

// SendDelayedMailForFile under g_MailSendLock, which the whole file's mail holds, so that the delayed-mail
// thread and the alert thread never send one flagged mail at the same time (the queue stays free for new
// alerts meanwhile: a server may take minutes to answer). True when nothing is left to send for it now.
bool SendFlaggedMail(const std::string& alertFilePath);

// One alert message file (Windows-form path): when SMTPDelayed is "TRUE" (any case), its e-mail is sent
// again and the key becomes "FALSE". While none of the alert's e-mail contacts is in schedule the key is
// kept, so the mail goes out at a later pass; so too while an address the mail failed for (noted by the
// alert thread with its flag, and by this function before it sends), still a contact of the alert's level,
// is out of schedule and has not had it. 1 when the file needs nothing now or its mail
// was sent (or refused for good), 0 when a send failed (the key is kept and the file is tried again at the
// next pass; the pass goes on with the other files).
int SendDelayedMailForFile(const char* alertFilePath);

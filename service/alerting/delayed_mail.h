// The delayed-mail thread: looks through the stored alert message files, at an interval set under
// Contacts (DelayedSMTPCheckInterval, minutes; missing: 1), for those whose SMTPDelayed key asks for the
// alert's e-mail to be sent again, and sends it. The key is set by the alert thread when an alert's mail
// failed (or from outside the service); the thread writes "FALSE" once the mail has gone out. The mail
// goes to the contacts in schedule when it is sent.
//
// Log lines carry the module "kvPXDelayedAlertNotification".
#pragma once

#include <cstdint>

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
// file is handled under g_AlertQueueLock (its mail takes g_MailSendLock inside it). arg is not used.
DWORD DelayedAlertNotification(void* arg);

// One alert message file (Windows-form path): when SMTPDelayed is "TRUE" (any case), its e-mail is sent
// again and the key becomes "FALSE". While none of the alert's e-mail contacts is in schedule the key is
// kept, so the mail goes out at a later pass. 1 when the file needs nothing now or its mail was sent (or
// refused for good), 0 when a send failed (the key is kept and the file is tried again at the next pass;
// the pass goes on with the other files).
int SendDelayedMailForFile(const char* alertFilePath);

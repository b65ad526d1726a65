// The delayed-mail thread: looks through the stored alert message files, at an interval set under
// Contacts (DelayedSMTPCheckInterval, minutes), for those whose SMTPDelayed key asks for the alert's
// e-mail to be sent again, and sends it. The key is set from outside the service; the thread writes
// "FALSE" once the mail has gone out.
//
// Log lines carry the module "kvPXDelayedAlertNotification".
#pragma once

#include <cstdint>

typedef uint32_t DWORD;

// SMTPDelayed is read with room for 9 characters.
constexpr uint32_t kSMTPDelayedSize = 10;

// The thread procedure of slot 14: parks, then makes one pass over the data directory's ULV*.err files
// every DelayedSMTPCheckInterval minutes until g_StopEvent is set; with the interval 0 or missing it
// ends at once. Each file is handled under g_AlertQueueLock (its mail takes g_MailSendLock inside it).
// arg is not used.
DWORD DelayedAlertNotification(void* arg);

// One alert message file (Windows-form path): when SMTPDelayed is "TRUE" (any case), its e-mail is sent
// again and the key becomes "FALSE". While none of the alert's e-mail contacts is in schedule the key is
// kept, so the mail goes out at a later pass. 1 when the file needs nothing now or its mail was sent, 0
// when a send failed (the key is kept and the file is tried again at the next pass).
int SendDelayedMailForFile(const char* alertFilePath);

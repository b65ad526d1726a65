// The alert thread: delivers the alerts that NotifyError queues in Unsent.ulv, one after another in queue
// order, over every channel: e-mail and network messages to the contacts, the alert data file, the alert
// database, the Alert Engine, the recent-errors page and the alert log.
//
// Log lines carry the module "kvPXAlertNotification".
#pragma once

#include <cstdint>

typedef uint32_t DWORD;

// The room of a queue line as the thread reads it, counting the NUL; the rest of a longer line is
// passed over with it.
constexpr int kAlertQueueLineSize = 520;
// How long the thread waits before it tries again to take a line off a queue it could not rewrite.
constexpr uint64_t kQueueRetryMillis = 60 * 1000;
// How often alerts kept in memory (the data directory was full) are tried again.
constexpr uint64_t kPendingRetryMillis = 2 * 1000;

// The thread procedure of slot 7: parks, then delivers until g_StopEvent is set. What is still queued
// at the stop is delivered after the next start. While the queue is empty, the channels that failed
// (alert data file, alert database, alert log) are tried again at ChannelRetryIntervalMillis, also those
// of an earlier run. arg is not used.
DWORD AlertNotification(void* arg);

// Delivers one alert over all channels. E-mail, network messages and the Alert Engine are skipped for a
// log-only alert (AlertAction 1); a failed e-mail or network delivery becomes an internal error alert
// and delivery goes on. Each channel is marked in the alert file once it ended, and a channel marked
// before (a delivery cut short by a kill) is not run again. A failed e-mail flags the alert for the
// delayed-mail thread (SMTPDelayed) in the same write that marks the channel; a failed alert data file or
// alert database stays unmarked, and the alert thread tries it again later (DeliveryRetry). Returns 1.
int TriggerAlertFromFile(const char* alertFilePath);

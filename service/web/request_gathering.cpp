/*
 * Reads one chunk of a pending request without waiting, appends it to the request's bytes and
 * reports whether the request is still arriving, complete, too large or gone. The bytes get a
 * trailing NUL for the completeness check, and keep it only when the request is complete.
 * searchedUpTo carries the check's progress between calls.
 */
#include "service/web/request_gathering.h"

#include <new>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "service/web/http_request.h"

namespace {

constexpr const char* kModule = "kvPXWebSvr";
constexpr const char* kWorkerFunction = "ProcessWebClientMessage";
constexpr const char* kNoMemoryFirstChunk =
    "Unable to retrieve inbound HTTP/IP request. Insufficient memory available";
constexpr const char* kNoMemoryLaterChunk =
    "Unable to retrieve inbound HTTP/IP request. Insufficient memory available during buffer expansion";
constexpr const char* kTooLargeLog =
    "The inbound HTTP/IP request exceeds the largest request the Web server accepts. The request from ";
constexpr const char* kWillBeRejected = " will be rejected";

}  // namespace

Gathered GatherArrived(PendingRequest& pending, char* chunk, int chunkSize,
                       int (*consoleComplete)(const char* text)) {
    int received = 0;
    const int rc = kvPXIP_Receive(pending.connection, chunk, chunkSize, &received, 0, 0);
    if (rc == KVPXIP_ERR_TIMEOUT) return Gathered::kWaiting;
    if (rc != KVPXIP_OK) return Gathered::kGone;  // closed or failed: no answer
    // Taken before the append so that the memory log can tell a first chunk from a later
    // expansion.
    const bool first = pending.bytes.empty();
    try {
        pending.bytes.insert(pending.bytes.end(), chunk, chunk + received);
        // The completeness check reads a NUL-terminated text, and the size passed to it leaves
        // this NUL out.
        pending.bytes.push_back('\0');
    } catch (const std::bad_alloc&) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kWorkerFunction, "s",
                      first ? kNoMemoryFirstChunk : kNoMemoryLaterChunk);
        return Gathered::kGone;
    }
    const RequestState state = CheckRequestComplete(pending.bytes.data(), pending.bytes.size() - 1,
                                                    consoleComplete, &pending.searchedUpTo);
    if (state == RequestState::kComplete) return Gathered::kComplete;
    // Dropped so that the next chunk follows the data directly and no NUL is left inside the
    // request.
    pending.bytes.pop_back();
    if (state == RequestState::kTooLarge) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kWorkerFunction, "sss", kTooLargeLog,
                      pending.address.c_str(), kWillBeRejected);
        return Gathered::kTooLarge;
    }
    return Gathered::kWaiting;
}

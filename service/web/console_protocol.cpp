/*
 * Frames and reads the messages exchanged with consoles, each "CSL", a separator, a decimal length
 * that counts the whole message including its own digits, a separator, a numeric code and the
 * payload fields. On the way in, CheckCompleteConsoleMessage tells from the bytes received so far
 * whether a whole message has arrived. HandleConsoleRequest then checks console support and
 * access, and ProcessConsoleMessage validates the length, code and port, registers through
 * ManageConsoleClient and frames a reply that goes back on the same connection. On the way out,
 * GenerateOutboundConsoleMessage frames every message, and SendConsoleMessageWithin bounds how
 * long a send may take. AnswerDispatchedConsoleRequest is the entry used once the dispatch has
 * already decided on access.
 */
#include "service/web/console_protocol.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "service/core/activity.h"
#include "service/core/state.h"
#include "service/core/text_helpers.h"
#include "service/web/console_clients.h"
#include "service/web/web_server.h"

namespace {

constexpr const char* kSharedModule = "kvPXConsoleShared";
constexpr const char* kHandlerModule = "kvPXConsoleHandler";
constexpr const char* kWebModule = "kvPXWebSvr";
constexpr const char* kWorkerFunction = "ProcessWebClientMessage";

// Every console message starts with this; StartsWithFrame compares it without regard to case, so
// "csl" is accepted as well.
constexpr const char* kFramePrefix = "CSL";
constexpr size_t kFramePrefixLength = 3;
constexpr size_t kSeparatorLength = 2;

constexpr const char* kNoMemoryToBuild = "Insufficient memory available to build message";
constexpr const char* kLengthNotNumericShort = "Inbound message length is not numeric";
constexpr const char* kLengthMissing = "Inbound message length is missing. The request cannot be processed";
constexpr const char* kLengthNotNumeric =
    "Inbound message length is not numeric. The request cannot be processed";
constexpr const char* kLengthWrong =
    "Inbound message length does not match the length of the message received. The request cannot be "
    "processed";
constexpr const char* kCodeMissing =
    "Inbound message request number is missing. The request cannot be processed";
constexpr const char* kCodeNotNumeric =
    "Inbound message request number is not numeric. The request cannot be processed";
constexpr const char* kPortMissing =
    "Inbound REGISTER request is invalid. The client's port number is missing. The request cannot be "
    "processed";
constexpr const char* kPortNotNumeric =
    "Inbound REGISTER request is invalid. The client's port number is not numeric. The request cannot be "
    "processed";
constexpr const char* kNotSupportedLog = "The inbound message request ";
constexpr const char* kNotSupportedLogEnd = " is not supported by this version of the Pyxon Monitor";
constexpr const char* kNotSupportedReply =
    "The Console request is not supported by this version of the Pyxon Monitor. You may need to upgrade your "
    "Kolvane Pyxon Monitor or Console applications";
constexpr const char* kRegistrationFailedReply =
    "An error prevented Console client registration. Please try again later";
constexpr const char* kAccessDeniedPayload = "Access denied##N/A##0";
constexpr const char* kNotAccepting =
    "The Pyxon Monitor is not accepting console message requests. The inbound "
    "request from ";
constexpr const char* kWillBeIgnored = " will be ignored";
constexpr const char* kReceivedFrom = "Inbound client connection received from ";
constexpr const char* kAccessDeniedActivity = ". Access is denied from this address";
constexpr const char* kConsoleForbidden = "Console access from the client at IP address ";
constexpr const char* kIsForbidden = " is forbidden";
constexpr const char* kReplyNotSent = "Unable to send Console message to the client at address ";
constexpr const char* kTcpError = "TCP/IP error ";
constexpr const char* kWhenSending = " occurred when sending reply to ";
constexpr const char* kOnPort = " on port ";

// The highest TCP port a console can listen on.
constexpr long kHighestPort = 65535;
// A number of more digits than this is never a valid length, code or port.
constexpr size_t kMostDigits = 9;

void LogError(const char* module, const char* function, const char* text) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, module, function, "s", text);
}

// Counts the decimal digits of value, with 0 counting as one digit: 9 gives 1, 10 gives 2 and 123
// gives 3.
size_t DigitCount(size_t value) {
    size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// A positive decimal number of at most kMostDigits digits and nothing else; 0 otherwise.
long PositiveNumber(const char* text, size_t length) {
    // At most nine digits keeps the value below 10^9, so the long never overflows. "0" and "000"
    // give 0, which every caller reads as invalid.
    if (length == 0 || length > kMostDigits) return 0;
    long value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The three-character copy is made only after the length test, so a shorter text is never read
// past its end.
bool StartsWithFrame(const char* text, size_t length) {
    return length >= kFramePrefixLength &&
           platform::StartsWithNoCase(std::string(text, kFramePrefixLength), kFramePrefix);
}

// Reads one field of message[position..end): up to the next "##" or the end, at most kConsoleFieldLimit
// characters; the position moves past the field and its separator. A field that does not end within the
// limit is marked too long (never a number).
struct Field {
    const char* text = "";
    size_t length = 0;
    bool tooLong = false;
};
Field ReadField(const char* message, size_t end, size_t& position) {
    Field field;
    field.text = message + position;
    size_t i = position;
    // A lone '#' is field text, and only two in a row end the field. The i + 1 < end test keeps
    // the look-ahead inside the message.
    while (i < end && !(i + 1 < end && message[i] == '#' && message[i + 1] == '#')) {
        // The separator and the end are tested before this, so a field of exactly
        // kConsoleFieldLimit characters followed by "##" is accepted. Only a longer one stops
        // here.
        if (i - position == kConsoleFieldLimit) {
            field.tooLong = true;
            break;
        }
        ++i;
    }
    field.length = i - position;
    if (field.tooLong) {
        // A field that is too long moves the position to the end, so every later ReadField returns
        // an empty field rather than reading the rest of the overlong text.
        position = end;
        return field;
    }
    // Steps over the separator. A field that ran to the end leaves the position at end, so the
    // next field read is empty and its caller reports it as missing.
    position = i < end ? i + kSeparatorLength : end;
    return field;
}

// The registration reply's payload: LastConfigUpdateTime, web reports on, two empty fields, the Windows
// description and the version.
std::string RegistrationPayload() {
    // Room for the longest time kept plus its NUL. A failed registry read and an empty value both
    // become "N/A".
    char updated[kConsoleConfigTimeLimit + 1] = "";
    if (kvPXREG_ReadString(kCurrentVersionKey, schema::cv::LastConfigUpdateTime, updated, sizeof updated,
                           nullptr) != 0 ||
        updated[0] == '\0') {
        std::snprintf(updated, sizeof updated, "%s", "N/A");
    }
    char version[16] = "";
    GetMonitorVersion(version, sizeof version);
    const std::string sep = kConsoleFieldSeparator;
    return updated + sep + (g_EnableWebReports == 1 ? "1" : "0") + sep + "" + sep + "" + sep +
           GetWindowsDescription() + sep + version;
}

// "%d day(s), %d hour(s), %d mins(s), %d sec(s)" of the milliseconds since the host started.
std::string RunningTimeText() {
    // For example, 90061 s is 86400 + 3600 + 60 + 1 and is shown as "1 day(s), 1 hour(s), 1
    // mins(s), 1 sec(s)".
    uint64_t seconds = platform::UptimeMillis() / 1000;
    char text[128];
    std::snprintf(text, sizeof text, "%d day(s), %d hour(s), %d mins(s), %d sec(s)", int(seconds / 86400),
                  int(seconds % 86400 / 3600), int(seconds % 3600 / 60), int(seconds % 60));
    return text;
}

// What the feed is told once a console has registered for real-time activity.
void AnnounceRealTimeFeed() {
    // These lines go to the web server's activity trace. HandleConsoleRequest calls this only
    // after the registration reply has been sent.
    const std::string dashes(136, '-');
    char version[16] = "";
    GetMonitorVersion(version, sizeof version);
    TraceActivity(kActivityWebServer, "s", dashes.c_str());
    TraceActivity(kActivityWebServer, "s", "Kolvane Pyxon Monitor Integrated Web Server & Console Display");
    TraceActivity(kActivityWebServer, "s", "Run time Activity Information Enabled");
    TraceActivity(kActivityWebServer, "ss", "O/S : ", GetWindowsDescription().c_str());
    TraceActivity(kActivityWebServer, "ss", "Monitor Version : ", version);
    TraceActivity(kActivityWebServer, "ss", "Windows Running Time : ", RunningTimeText().c_str());
    TraceActivity(kActivityWebServer, "s", dashes.c_str());
}

}  // namespace

int GenerateOutboundConsoleMessage(std::string& message, int code, const char* payload) {
    message.clear();
    try {
        const std::string codeText = std::to_string(code);
        const std::string body = payload ? payload : "";
        // Everything but the length's own digits; then as many digits as the whole then needs.
        const size_t rest = kFramePrefixLength + 3 * kSeparatorLength + codeText.size() + body.size();
        // Worked example: code 21 and payload "abc" give rest = 3 + 3·2 + 2 + 3 = 14. The length
        // starts at 15, which has 2 digits, so it becomes 16. Since 14 + 2 = 16 the loop stops,
        // giving "CSL##16##21##abc", which is 16 characters long.
        size_t length = rest + 1;
        while (rest + DigitCount(length) != length) length = rest + DigitCount(length);
        message.reserve(length);
        message.append(kFramePrefix)
            .append(kConsoleFieldSeparator)
            .append(std::to_string(length))
            .append(kConsoleFieldSeparator)
            .append(codeText)
            .append(kConsoleFieldSeparator)
            .append(body);
        return 1;
    } catch (const std::bad_alloc&) {
        // Cleared again so that a caller never sends a half-built frame after running out of
        // memory.
        message.clear();
        LogError(kSharedModule, "GenerateOutboundConsoleMessage", kNoMemoryToBuild);
        return 0;
    }
}

int CheckCompleteConsoleMessage(const char* received) {
    if (!received) return 0;
    const size_t length = std::strlen(received);
    const size_t start = kFramePrefixLength + kSeparatorLength;
    // Too short to hold "CSL" and a separator, so it waits without logging. The prefix itself is
    // not checked here.
    if (length < start) return 0;
    // The length field ends at the next "##"; until that has arrived more digits may follow.
    size_t end = start;
    // received[end + 1] is read only while end < length, so at worst it is the string's
    // terminating NUL.
    while (end < length && end - start < kConsoleLengthLookLimit &&
           !(received[end] == '#' && received[end + 1] == '#')) {
        ++end;
    }
    const size_t fieldLength = end - start;
    const bool withinLook = fieldLength < kConsoleLengthLookLimit;
    // Everything received so far belongs to the length field and is within the look limit. If it
    // is all digits, with a single trailing '#' allowed, more may still arrive, so this returns 0
    // without logging. For example, "CSL##12#" waits.
    if (end == length && withinLook) {
        // Nothing but digits so far (and perhaps the first "#" of the separator): wait for the rest.
        size_t digitsEnd = end;
        if (digitsEnd > start && received[digitsEnd - 1] == '#') --digitsEnd;
        bool digits = true;
        for (size_t i = start; i < digitsEnd; ++i)
            digits = digits && received[i] >= '0' && received[i] <= '9';
        if (digits) return 0;
    }
    // A length field that hit the look limit without a separator, or that holds a non-digit or is
    // empty, counts as 0. That case is logged but also returns 0, just like waiting.
    const long declared = end < length && withinLook ? PositiveNumber(received + start, fieldLength) : 0;
    if (declared == 0) {
        LogError(kSharedModule, "CheckCompleteConsoleMessage", kLengthNotNumericShort);
        return 0;
    }
    // Bytes beyond the declared length still count as complete here. ProcessConsoleMessage later
    // rejects them with its exact-length check.
    return length >= size_t(declared) ? 1 : 0;
}

int ProcessConsoleMessage(const char* message, size_t length, const char* clientAddress, std::string& reply,
                          int* requestCode) {
    constexpr const char* kFunction = "ProcessConsoleMessage";
    // Both outputs are reset first, so every early return leaves an empty reply and a code of 0.
    reply.clear();
    if (requestCode) *requestCode = 0;
    if (!message || !clientAddress) return 0;

    size_t position = kFramePrefixLength;
    // Requires the prefix followed immediately by a separator at offsets 3 and 4, before any field
    // is read.
    if (!StartsWithFrame(message, length) || length < position + kSeparatorLength ||
        std::strncmp(message + position, kConsoleFieldSeparator, kSeparatorLength) != 0) {
        LogError(kHandlerModule, kFunction, kLengthMissing);
        return 0;
    }
    position += kSeparatorLength;

    const Field lengthField = ReadField(message, length, position);
    if (lengthField.length == 0) {
        LogError(kHandlerModule, kFunction, kLengthMissing);
        return 0;
    }
    // A too-long length field is never parsed, even if it starts with digits.
    const long declared = lengthField.tooLong ? 0 : PositiveNumber(lengthField.text, lengthField.length);
    if (declared == 0) {
        LogError(kHandlerModule, kFunction, kLengthNotNumeric);
        return 0;
    }
    // The message is exactly what its length field says: nothing missing, nothing after it, no NUL in it.
    if (size_t(declared) != length || strnlen(message, length) != length) {
        LogError(kHandlerModule, kFunction, kLengthWrong);
        return 0;
    }

    const Field codeField = ReadField(message, length, position);
    if (codeField.length == 0) {
        LogError(kHandlerModule, kFunction, kCodeMissing);
        return 0;
    }
    const long code = codeField.tooLong ? 0 : PositiveNumber(codeField.text, codeField.length);
    if (code == 0) {
        LogError(kHandlerModule, kFunction, kCodeNotNumeric);
        return 0;
    }
    // The code is reported even for unsupported requests, so HandleConsoleRequest can tell after
    // the reply whether a real-time registration happened.
    if (requestCode) *requestCode = int(code);

    // Only these four request codes are served. Any other code gets a framed not-supported reply
    // and returns 1, so that reply is still sent.
    const bool registration = code == kConsoleRequestRegister || code == kConsoleRequestReRegister ||
                              code == kConsoleRequestRealTimeRegister || code == kConsoleRequestRealTimeEnd;
    if (!registration) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kHandlerModule, kFunction, "sls", kNotSupportedLog, code,
                      kNotSupportedLogEnd);
        return GenerateOutboundConsoleMessage(reply, kConsoleReplyNotSupported, kNotSupportedReply);
    }

    const Field portField = ReadField(message, length, position);
    if (portField.length == 0) {
        LogError(kHandlerModule, kFunction, kPortMissing);
        return 0;
    }
    const long port = portField.tooLong ? 0 : PositiveNumber(portField.text, portField.length);
    // The port must be between 1 and 65535. Nine digits parse without overflow, so "99999" reaches
    // this check and is refused here.
    if (port == 0 || port > kHighestPort) {
        LogError(kHandlerModule, kFunction, kPortNotNumeric);
        return 0;
    }

    int done = 0;
    std::string payload;
    try {
        // The host passed on is clientAddress, the connection's address, never text from the
        // message. Only the port comes from the request.
        if (code == kConsoleRequestRealTimeRegister) {
            done =
                ManageConsoleClient(kConsoleRealTimeRegister, clientAddress, port, nullptr, nullptr, nullptr);
        } else if (code == kConsoleRequestRealTimeEnd) {
            done = ManageConsoleClient(kConsoleRealTimeEnd, clientAddress, port, nullptr, nullptr, nullptr);
            // Echoes the port field as it was received. "05001" comes back unchanged, although
            // 5001 is what was looked up.
            payload.assign(portField.text, portField.length);
        } else {
            // Register and re-register both map to kConsoleRegister. The settings payload is built
            // only after the console was listed.
            done = ManageConsoleClient(kConsoleRegister, clientAddress, port, nullptr, nullptr, nullptr);
            if (done) payload = RegistrationPayload();
        }
    } catch (const std::bad_alloc&) {
        LogError(kSharedModule, "GenerateOutboundConsoleMessage", kNoMemoryToBuild);
        return 0;
    }
    // A refused registration (list or host share full, host too long, no memory) is still answered
    // with kConsoleReplyFailed. The function returns 0 only when no reply could be framed.
    if (!done) return GenerateOutboundConsoleMessage(reply, kConsoleReplyFailed, kRegistrationFailedReply);
    return GenerateOutboundConsoleMessage(reply, kConsoleReplyOk, payload.c_str());
}

namespace {

int SendConsoleMessage(KVIPHANDLE connection, const char* message, const char* host, long port,
                       int timeoutMs) {
    const char* text = message ? message : "";
    // A negative deadline selects the send without a deadline. SendConsoleMessageToClient passes
    // -1, and SendConsoleMessageWithin clamps its deadline to at least 0.
    const int rc = timeoutMs < 0 ? kvPXIP_SendText(connection, text, 0)
                                 : kvPXIP_SendTextWithin(connection, text, timeoutMs);
    if (rc == KVPXIP_OK) return 1;
    // Port 0 marks a reply on an inbound connection and is logged without a port. Broadcasts to
    // consoles pass the console's own port.
    if (port > 0) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kHandlerModule, "SendConsoleMessageToClient", "sisssl", kTcpError,
                      rc, kWhenSending, host ? host : "", kOnPort, port);
    } else {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kHandlerModule, "SendConsoleMessageToClient", "siss", kTcpError,
                      rc, kWhenSending, host ? host : "");
    }
    return 0;
}

}  // namespace

int SendConsoleMessageToClient(KVIPHANDLE connection, const char* message, const char* host, long port) {
    return SendConsoleMessage(connection, message, host, port, -1);
}

int SendConsoleMessageWithin(KVIPHANDLE connection, const char* message, const char* host, long port,
                             int timeoutMs) {
    // Clamping a negative deadline to 0 keeps this wrapper from ever reaching the send without a
    // deadline.
    return SendConsoleMessage(connection, message, host, port, std::max(timeoutMs, 0));
}

bool IsConsoleRequest(const WebRequest& request) {
    return request.text && StartsWithFrame(request.text, request.length);
}

namespace {
// An access check that passes every address, for requests whose access the dispatch has already
// decided.
int AddressAlreadyAllowed(int, const char*) {
    return 1;
}
}  // namespace

void AnswerDispatchedConsoleRequest(WebRequest& request, int allowed) {
    if (!allowed) {
        // The dispatch has logged the refusal; the console still gets its framed answer.
        std::string reply;
        if (GenerateOutboundConsoleMessage(reply, kConsoleReplyAccessDenied, kAccessDeniedPayload))
            SendConsoleMessageToClient(request.connection, reply.c_str(), request.clientAddress, 0);
        return;
    }
    HandleConsoleRequest(request, AddressAlreadyAllowed);
}

void HandleConsoleRequest(WebRequest& request, ConsoleAccessCheck checkAccess) {
    const char* address = request.clientAddress ? request.clientAddress : "";
    // With console support off, only a log line is written and the console gets no reply at all.
    if (g_EnableConsoleSupport != 1) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kWebModule, kWorkerFunction, "sss", kNotAccepting, address,
                      kWillBeIgnored);
        return;
    }
    std::string reply;
    // A missing check counts as a refusal, and the refused console still gets the framed
    // access-denied reply.
    if (!checkAccess || checkAccess(0, address) == 0) {
        TraceActivity(kActivityWebServer, "sss", kReceivedFrom, address, kAccessDeniedActivity);
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kWebModule, kWorkerFunction, "sss", kConsoleForbidden, address,
                      kIsForbidden);
        if (GenerateOutboundConsoleMessage(reply, kConsoleReplyAccessDenied, kAccessDeniedPayload))
            SendConsoleMessageToClient(request.connection, reply.c_str(), address, 0);
        return;
    }
    int code = 0;
    // A malformed request has already been logged by ProcessConsoleMessage and gets no reply.
    if (!ProcessConsoleMessage(request.text, request.length, address, reply, &code)) return;
    if (!SendConsoleMessageToClient(request.connection, reply.c_str(), address, 0)) {
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kWebModule, kWorkerFunction, "ss", kReplyNotSent, address);
        return;
    }
    // The activity banner follows only a real-time registration whose reply was sent.
    if (code == kConsoleRequestRealTimeRegister) AnnounceRealTimeFeed();
}

#include "service/alerting/smtp_client.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "interfaces/kvPXIP/kvPXIP.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/clock.h"
#include "platform/sync.h"

namespace {

constexpr const char* kModule = "kvNotify.DLL";
// Every command line is built into a buffer of this size, CR LF and NUL included.
constexpr size_t kCommandBufferSize = 1000;
// One receive takes at most this many characters into a zeroed buffer of one more.
constexpr int kReplyMaxChars = KVPXIP_MAX_RECEIVE_TEXT;
// The part of a reply shown when it is not the one expected.
constexpr size_t kReplyShownChars = 49;
constexpr int kConnectionKind = 6;
constexpr int kSendMode = 1;

std::atomic<int> g_replyTimeout{kSmtpReplyTimeoutSeconds};
// The wait for the reply to the data (0: the reply time-out) and the event that cuts it short.
std::atomic<int> g_dataReplyWait{0};
std::atomic<const platform::Event*> g_dataReplyStop{nullptr};
std::atomic<int> g_dataReplyStopWait{0};

// The calling thread's SMTP connection; 0 when there is none.
thread_local KVIPHANDLE t_connection = 0;
// Whether the calling thread's last send failed because the server refused a recipient for good.
thread_local bool t_recipientRefused = false;

const char* Text(const char* s) {
    return s ? s : "";
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        unsigned char a = static_cast<unsigned char>(*text);
        unsigned char b = static_cast<unsigned char>(*prefix);
        if (a == 0) return false;
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

const char* SkipBlanks(const char* s) {
    while (*s == ' ') ++s;
    return s;
}

// A value placed on a command or header line: line breaks become blanks, so it stays one line.
std::string OneLine(const char* value) {
    std::string out = Text(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

// "<address>" unless the address already begins with "<".
std::string Bracketed(const std::string& address) {
    return !address.empty() && address[0] == '<' ? address : "<" + address + ">";
}

// The longest line SMTP allows, without its CR LF.
constexpr size_t kMaxLineLength = 998;

// The length of the longest start of text[from, from + limit) that does not end inside a UTF-8 sequence.
size_t CutAtCharacter(const std::string& text, size_t from, size_t limit) {
    size_t cut = limit;
    while (cut > 1 && (static_cast<unsigned char>(text[from + cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// One body line as it goes on the wire: cut into pieces of at most kMaxLineLength characters (after a
// blank where there is one, else hard, never inside a character), each dot-stuffed and ended by CR LF.
void AppendWrapped(const std::string& line, std::string& out) {
    size_t from = 0;
    do {
        // A piece that begins with "." gets a second one, which must still fit.
        const size_t limit = kMaxLineLength - (from < line.size() && line[from] == '.' ? 1 : 0);
        size_t length = line.size() - from;
        if (length > limit) {
            size_t blank = line.rfind(' ', from + limit - 1);
            length = blank != std::string::npos && blank > from ? blank + 1 - from
                                                                : CutAtCharacter(line, from, limit);
        }
        if (line[from] == '.' && length > 0) out += '.';
        out.append(line, from, length);
        out += "\r\n";
        from += length;
    } while (from < line.size());
}

// The body as SMTP data: every line ended by CR LF (a bare LF or CR is a line end too), no line longer
// than SMTP allows, lines beginning with "." given a second one; then CR LF, an empty line and the
// terminating ".".
std::string DataText(const char* body) {
    std::string out;
    const size_t size = std::strlen(body);
    out.reserve(size + size / 900 * 2 + 16);
    std::string line;
    for (size_t i = 0;;) {
        // The line up to its end (CR, LF or the end of the body), taken in one piece.
        const size_t end = i + std::strcspn(body + i, "\r\n");
        line.assign(body + i, end - i);
        if (line.empty()) {
            out += "\r\n";
        } else {
            AppendWrapped(line, out);
        }
        if (end == size) break;
        i = end + (body[end] == '\r' && end + 1 < size && body[end + 1] == '\n' ? 2 : 1);
    }
    // The last line was ended above; the empty line and the terminator follow.
    out += "\r\n.\r\n";
    return out;
}

bool IsAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra;
        if (c < 0x80) {
            extra = 0;
        } else if ((c >> 5) == 0x6) {
            extra = 1;
        } else if ((c >> 4) == 0xE) {
            extra = 2;
        } else if ((c >> 3) == 0x1E) {
            extra = 3;
        } else {
            return false;
        }
        if (i + extra >= text.size() && extra > 0) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

std::string Base64(const std::string& bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                     uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A header text with characters outside ASCII as RFC 2047 encoded words ("B" encoding, UTF-8 when the
// text is UTF-8, else Latin-1), each at most 75 characters and folded onto lines of their own; ASCII text
// is returned as it is.
std::string EncodedHeaderText(const std::string& text, bool always = false) {
    if (!always && IsAscii(text)) return text;
    const bool utf8 = IsUtf8(text);
    const std::string lead = utf8 ? "=?UTF-8?B?" : "=?ISO-8859-1?B?";
    const size_t chunkBytes = (75 - lead.size() - 2) / 4 * 3;
    std::string out;
    size_t from = 0;
    while (from < text.size()) {
        size_t length = std::min(chunkBytes, text.size() - from);
        if (utf8 && from + length < text.size()) length = CutAtCharacter(text, from, length);
        if (!out.empty()) out += "\r\n ";
        out += lead + Base64(text.substr(from, length)) + "?=";
        from += length;
    }
    return out;
}

// The From header's text: a display name outside ASCII is encoded, the address stays as it is.
std::string EncodedSender(const std::string& sender) {
    if (IsAscii(sender)) return sender;
    size_t open = sender.find('<');
    if (open == std::string::npos || open == 0) return EncodedHeaderText(sender);
    std::string name = sender.substr(0, open);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return EncodedHeaderText(name) + " " + sender.substr(open);
}

// The header lines are folded (at blanks) to about this many characters where the text allows.
constexpr size_t kFoldedLineLength = 78;

// "Name: value" as header lines ended by CR LF: folded before a blank so that a line keeps to
// kFoldedLineLength where it can and never exceeds kMaxLineLength. A value that cannot be folded that
// far (a run without blanks that is too long) goes as encoded words when encodable is set.
std::string FoldedHeader(const std::string& name, const std::string& value, bool encodable) {
    const std::string text = name + ": " + value;
    std::string out;
    size_t begin = 0;
    const size_t firstBreak = name.size() + 2;  // never fold right after the colon
    const size_t lastNonBlank = text.find_last_not_of(' ');
    while (text.size() - begin > kFoldedLineLength) {
        // The last blank within the folded length that has more text after it, else the first one after;
        // a run of blanks folds before its first.
        size_t within = std::string::npos, after = std::string::npos;
        for (size_t i = begin == 0 ? firstBreak : begin + 1; i < lastNonBlank; ++i) {
            if (text[i] != ' ' || text[i - 1] == ' ') continue;
            if (i - begin <= kFoldedLineLength) {
                within = i;
            } else {
                after = i;
                break;
            }
        }
        const size_t cut = within != std::string::npos ? within : after;
        if (cut == std::string::npos) break;
        out.append(text, begin, cut - begin);
        out += "\r\n";
        begin = cut;
    }
    out.append(text, begin, std::string::npos);
    out += "\r\n";
    // Every line within the limit, or the whole value as encoded words.
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find("\r\n", start);
        if (end - start > kMaxLineLength) {
            if (!encodable) return out;
            return name + ": " + EncodedHeaderText(value, true) + "\r\n";
        }
        start = end + 2;
    }
    return out;
}

// RFC 5322 date-time of now, local time with its offset: "Thu, 17 Dec 2026 05:13:13 +0100".
std::string DateHeaderValue() {
    const int64_t utcMillis = platform::NowUtcMillis();
    const platform::LocalTime local = platform::ToLocal(utcMillis);
    // The offset: the local fields read as if they were UTC, less the UTC time.
    auto daysFromCivil = [](int64_t y, int64_t m, int64_t d) {
        y -= m <= 2;
        const int64_t era = (y >= 0 ? y : y - 399) / 400;
        const int64_t yoe = y - era * 400;
        const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    const int64_t localSeconds = daysFromCivil(local.year, local.month, local.day) * 86400 +
                                 local.hour * 3600 + local.minute * 60 + local.second;
    int64_t utcSeconds = utcMillis / 1000;
    if (utcMillis < 0 && utcMillis % 1000 != 0) --utcSeconds;
    const int64_t offsetMinutes = (localSeconds - utcSeconds) / 60;
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int64_t absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[local.weekday % 7],
                  local.day, kMonths[(local.month + 11) % 12], local.year, local.hour, local.minute,
                  local.second, offsetMinutes < 0 ? '-' : '+', static_cast<int>(absolute / 60),
                  static_cast<int>(absolute % 60));
    return text;
}

// A Message-ID unique to this process and mail: time, process, a counter, and the sender's domain.
std::string MessageIdValue(const std::string& sender) {
    static std::atomic<unsigned> counter{0};
    std::string domain;
    const size_t at = sender.rfind('@');
    if (at != std::string::npos) {
        for (size_t i = at + 1; i < sender.size(); ++i) {
            const char c = sender[i];
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') {
                domain += c;
            } else {
                break;
            }
        }
    }
    if (domain.empty()) domain = "localhost";
    char text[64];
    std::snprintf(text, sizeof text, "<%lld.%ld.%u.kvpx@", static_cast<long long>(platform::NowUtcMillis()),
                  static_cast<long>(::getpid()), counter.fetch_add(1) + 1);
    return text + domain.substr(0, 180) + ">";
}

bool IsRecipientSeparator(char c) {
    return c == ',' || c == '\n' || c == '\r';
}

void CloseSlot() {
    if (t_connection) kvPXIP_Close(&t_connection);
    t_connection = 0;
}

void WarnExisting(const char* function) {
    kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, function, "s",
                  "An existing SMTP connection already exists. It will be disconnected");
}

// Whether text holds a whole reply: its last line ended, and that line not a continuation ("250-").
bool ReplyComplete(const std::string& text) {
    if (text.empty() || text.back() != '\n') return false;
    size_t start = text.rfind('\n', text.size() - 2);
    start = start == std::string::npos ? 0 : start + 1;
    return !(text.size() - start > 3 && text[start + 3] == '-');
}

// The last line of a reply, without its line end: the line that ends a multi-line reply carries its
// code.
std::string FinalLine(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    const size_t newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end - start);
}

// The last line of a reply with its line end, as a log line shows a reply.
std::string FinalLineShown(const std::string& text) {
    const std::string last = FinalLine(text);
    const size_t start = text.rfind(last);
    return start == std::string::npos ? last : text.substr(start);
}

// Whether a reply carries code: its first line and its last line both begin with it (a reply whose
// lines disagree is not taken for either code).
bool ReplyHasCode(const std::string& text, const char* code) {
    return StartsWithNoCase(text.c_str(), code) && StartsWithNoCase(FinalLine(text).c_str(), code);
}

// Receives one reply, whole: a reply that arrives in pieces (a slow server, a multi-line reply) is read
// until its last line has ended, so that its rest is never read as the reply to the next command. The
// whole reply must come within `seconds`; when a stop event is given, it is looked at every second and,
// once set, the wait lasts no longer than stopSeconds from its start. Pieces that came before the time ran
// out are the reply. At most 64 KB of it are kept.
int ReceiveReplyText(std::string& text, int seconds, const platform::Event* stop = nullptr,
                     int stopSeconds = 0) {
    text.clear();
    const auto begin = std::chrono::steady_clock::now();
    auto deadline = begin + std::chrono::seconds(seconds);
    const auto stopDeadline = begin + std::chrono::seconds(stopSeconds);
    for (;;) {
        if (stop != nullptr && stop->IsSet() && stopDeadline < deadline) deadline = stopDeadline;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) break;
        // Whole seconds, rounded up: the receive's time-out is in seconds.
        int wait = static_cast<int>((left + 999) / 1000);
        if (stop != nullptr) wait = 1;
        char chunk[kReplyMaxChars + 1];
        const int rc = kvPXIP_ReceiveText(t_connection, chunk, kReplyMaxChars, wait, 0);
        if (rc == KVPXIP_ERR_TIMEOUT) continue;
        if (rc != 0) {
            if (text.empty()) return rc;
            break;
        }
        if (text.size() < 64 * 1024) text.append(chunk, std::strlen(chunk));
        if (ReplyComplete(text) || text.size() >= 64 * 1024) break;
    }
    return text.empty() ? KVPXIP_ERR_TIMEOUT : 0;
}

// The first kReplyMaxChars characters of a reply as a text of the reply's buffer size.
void KeepReply(const std::string& text, char (&reply)[kReplyMaxChars + 1]) {
    std::memset(reply, 0, sizeof reply);
    std::memcpy(reply, text.data(), std::min(text.size(), static_cast<size_t>(kReplyMaxChars)));
}

bool FitsCommandBuffer(const std::string& line) {
    return line.size() + 1 <= kCommandBufferSize;
}

void LogTooLong(const char* function) {
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "sls",
                  "Unable to send SMTP message. A command line would be longer than the ",
                  static_cast<long>(kCommandBufferSize), " characters allowed");
}

int Connect(const char* mailServer, const char* heloName, int port) {
    const char* fn = "kvPXNotify_SMTPConnect";
    const char* server = Text(mailServer);
    const char* lead = "Unable to send SMTP message as the connection to the target server ";
    if (t_connection) {
        WarnExisting(fn);
        CloseSlot();
    }
    KVIPHANDLE handle = 0;
    int rc = kvPXIP_Connect(&handle, server, port, kConnectionKind, "", 0);
    if (rc != 0) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "sssi",
                      "Unable to send SMTP message as a connection to the target server ", server,
                      " could not be established. Error ", rc);
        if (handle) kvPXIP_Close(&handle);
        return 0;
    }
    t_connection = handle;
    std::string text;
    rc = ReceiveReplyText(text, g_replyTimeout.load());
    if (rc == KVPXIP_ERR_TIMEOUT) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "sss", lead, server,
                      " timed out waiting for an initial response");
    } else if (rc != 0) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "sssi", lead, server, " failed with the error ", rc);
    } else if (!ReplyHasCode(text, "220")) {
        char reply[kReplyMaxChars + 1];
        KeepReply(text, reply);
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "ssss", lead, server,
                      " failed with the unexpected response ", reply);
    }
    if (rc != 0 || !ReplyHasCode(text, "220")) {
        CloseSlot();
        return 0;
    }
    std::string helo = "HELO " + OneLine(heloName) + "\r\n";
    if (!FitsCommandBuffer(helo)) {
        LogTooLong(fn);
        CloseSlot();
        return 0;
    }
    if (kvPXIP_SendText(t_connection, helo.c_str(), kSendMode) != 0) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "sss", lead, server,
                      " could not be established. The first greeting was not accepted by the Server");
        CloseSlot();
        return 0;
    }
    rc = ReceiveReplyText(text, g_replyTimeout.load());
    if (rc != 0) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "sssi", lead, server, " failed with the error ", rc);
        CloseSlot();
        return 0;
    }
    if (!ReplyHasCode(text, "250")) {
        char reply[kReplyMaxChars + 1];
        KeepReply(text, reply);
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "ssss", lead, server,
                      " failed with the unexpected response ", reply);
        CloseSlot();
        return 0;
    }
    return 1;
}

}  // namespace

std::vector<std::string> SmtpRecipientAddresses(const std::string& list) {
    std::vector<std::string> addresses;
    size_t pos = 0;
    for (;;) {
        while (pos < list.size() && IsRecipientSeparator(list[pos])) ++pos;
        if (pos >= list.size()) break;
        size_t end = pos;
        while (end < list.size() && !IsRecipientSeparator(list[end])) ++end;
        size_t first = pos;
        size_t last = end;
        while (first < last && (list[first] == ' ' || list[first] == '\t')) ++first;
        while (last > first && (list[last - 1] == ' ' || list[last - 1] == '\t')) --last;
        if (last > first) addresses.push_back(list.substr(first, last - first));
        pos = end;
    }
    return addresses;
}

namespace {

// How one session's recipients are taken: as the plain dialogue has it (the first address not accepted
// ends the send), or address by address (an address refused or put off does not stop the others).
enum class RecipientMode { kAllOrNothing, kEach };

// One message on the open connection: the steps after the parameter checks. Each failure leaves code
// (the TCP library's result, -1 for a reply that did not match or a shortage, 0 for no recipient) and
// the last command and reply for the caller's log lines.
class Sender {
  public:
    // results gets one result per address as the dialogue goes on; delivered is told right after the
    // server took the message.
    Sender(RecipientMode mode, std::vector<std::string> addresses, std::vector<SmtpAddressResult>& results,
           std::function<void(const std::vector<SmtpAddressResult>&)> delivered = nullptr)
        : mode_(mode), addresses_(std::move(addresses)), results_(results), delivered_(std::move(delivered)) {
        results_.assign(addresses_.size(), SmtpAddressResult::kFailed);
    }

    bool Run(const char* sender, const char* toHeader, const char* subject, const char* body) {
        std::string from = OneLine(SkipBlanks(sender));
        if (!Command(std::string("MAIL FROM:") + Bracketed(from) + "\r\n", "250")) return false;

        if (addresses_.empty()) {
            Log("Cannot send mail as there are no valid recipients");
            code_ = 0;
            return false;
        }
        std::vector<size_t> accepted;
        for (size_t n = 0; n < addresses_.size(); ++n) {
            // RCPT is answered 250, or 251 when the server forwards the mail.
            const std::string line = "RCPT TO:" + Bracketed(addresses_[n]) + "\r\n";
            if (!Build(line) || !Send(line)) return false;
            char reply[kReplyMaxChars + 1];
            const int rc = Receive(reply);
            if (rc == 0 && (ReplyHasCode(lastText_, "250") || ReplyHasCode(lastText_, "251"))) {
                accepted.push_back(n);
                continue;
            }
            if (rc != 0) {
                code_ = rc;
                return false;
            }
            const std::string final = FinalLine(lastText_);
            CheckSMTPResponse(FinalLineShown(lastText_).c_str(), "250");
            code_ = -1;
            // A 5xx reply is permanent: this address will not be accepted later either.
            const bool refused = final[0] == '5' && lastText_[0] == '5';
            if (refused) results_[n] = SmtpAddressResult::kRefused;
            if (mode_ == RecipientMode::kAllOrNothing) {
                t_recipientRefused = refused;
                return false;
            }
            LogFailedStep();
            // Any reply but a refusal of the address or a transient one (421 closes the session) leaves
            // the dialogue out of step: nothing more is sent in it.
            const bool transient =
                final[0] == '4' && lastText_[0] == '4' && !StartsWithNoCase(lastText_.c_str(), "421");
            if (!refused && !transient) return false;
        }
        if (accepted.empty()) return false;

        if (!Command("DATA\r\n", "354")) return false;
        // The header block and the body go out as one text: one send, not one per piece. Long header
        // lines are folded; Date and Message-ID follow the headers of the system's own.
        std::string data;
        try {
            const std::string subjectText = OneLine(subject);
            std::string subjectValue = EncodedHeaderText(subjectText);
            std::string headers = FoldedHeader("To", OneLine(toHeader), false) +
                                  FoldedHeader("From", EncodedSender(from), false);
            headers += subjectValue != subjectText ? "Subject: " + subjectValue + "\r\n"
                                                   : FoldedHeader("Subject", subjectText, true);
            headers += "Date: " + DateHeaderValue() + "\r\n";
            headers += "Message-ID: " + MessageIdValue(from) + "\r\n\r\n";
            lastCommand_ = "Subject: " + subjectText + "\r\n\r\n";
            built_ = true;
            data = headers + DataText(body);
        } catch (const std::bad_alloc&) {
            Log("Insufficient memory available to send SMTP message text");
            code_ = -1;
            return false;
        }
        if (!Send(data)) return false;
        // A server may take minutes to take a message (it may check it first); giving up earlier would
        // send it again later, as a second copy. The service waits longer, as set, and less once it stops.
        const int dataWait = g_dataReplyWait.load();
        char reply[kReplyMaxChars + 1];
        const int rc = Receive(reply, dataWait > 0 ? dataWait : g_replyTimeout.load(),
                               dataWait > 0 ? g_dataReplyStop.load() : nullptr, g_dataReplyStopWait.load());
        if (rc != 0) {
            code_ = rc;
            return false;
        }
        if (!ReplyHasCode(lastText_, "250")) {
            CheckSMTPResponse(FinalLineShown(lastText_).c_str(), "250");
            code_ = -1;
            return false;
        }
        // The server has taken the message: it is delivered, whatever QUIT gets (sending it again would
        // only make a copy). It is told at once, so that the caller records it before anything else.
        for (size_t n : accepted) results_[n] = SmtpAddressResult::kDelivered;
        accepted_ = true;
        if (delivered_) delivered_(results_);
        if (Command("QUIT\r\n", "221")) return true;
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, kFn, "s",
                      "The SMTP server accepted the message but did not end the session as expected");
        return true;
    }

    // The log lines of a failed step (once): the request and the reply.
    void LogFailedStep() {
        if (stepLogged_) return;
        stepLogged_ = true;
        if (built_)
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFn, "ss",
                          "Unable to send SMTP message. The original request was ", lastCommand_.c_str());
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFn, "siss",
                      "Unable to send SMTP message. The server's response (", code_, ") was ",
                      lastReply_.c_str());
    }

    bool accepted() const { return accepted_; }

  private:
    static constexpr const char* kFn = "kvPXNotify_SMTPSend";

    void Log(const char* message) { kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFn, "s", message); }

    bool Build(const std::string& line) {
        if (!FitsCommandBuffer(line)) {
            LogTooLong(kFn);
            code_ = -1;
            return false;
        }
        lastCommand_ = line;
        built_ = true;
        stepLogged_ = false;
        return true;
    }

    bool Send(const std::string& text) {
        int rc = kvPXIP_SendText(t_connection, text.c_str(), kSendMode);
        if (rc != 0) code_ = rc;
        return rc == 0;
    }

    int Receive(char (&reply)[kReplyMaxChars + 1], int seconds = 0, const platform::Event* stop = nullptr,
                int stopSeconds = 0) {
        const int rc =
            ReceiveReplyText(lastText_, seconds > 0 ? seconds : g_replyTimeout.load(), stop, stopSeconds);
        KeepReply(lastText_, reply);
        lastReply_ = reply;
        return rc;
    }

    bool Expect(const char* expected) {
        char reply[kReplyMaxChars + 1];
        int rc = Receive(reply);
        if (rc != 0) {
            code_ = rc;
            return false;
        }
        if (!ReplyHasCode(lastText_, expected)) {
            CheckSMTPResponse(StartsWithNoCase(reply, expected) ? FinalLineShown(lastText_).c_str() : reply,
                              expected);
            code_ = -1;
            return false;
        }
        return true;
    }

    bool Command(const std::string& line, const char* expected) {
        return Build(line) && Send(line) && Expect(expected);
    }

    RecipientMode mode_;
    std::vector<std::string> addresses_;
    std::vector<SmtpAddressResult>& results_;
    std::function<void(const std::vector<SmtpAddressResult>&)> delivered_;
    bool built_ = false;
    bool stepLogged_ = false;
    bool accepted_ = false;
    std::string lastCommand_;
    std::string lastReply_;
    std::string lastText_;  // the last reply whole
    int code_ = 0;
};

// The parameter checks of a send; false (logged) when it cannot begin.
bool SendCanBegin(const char* sender, const char* recipients, const char* body) {
    const char* fn = "kvPXNotify_SMTPSend";
    if (!t_connection) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "s",
                      "Unable to send SMTP message. No SMTP connection exists");
        return false;
    }
    if (!sender || !*sender || !recipients || !*recipients || !body || !*body) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "s",
                      "Unable to send SMTP message. One or more incoming parameters have not been specified");
        return false;
    }
    return true;
}

int Send(const char* sender, const char* recipients, const char* subject, const char* body) {
    if (!SendCanBegin(sender, recipients, body)) return 0;
    std::vector<std::string> addresses;
    try {
        addresses = SmtpRecipientAddresses(recipients);
    } catch (const std::bad_alloc&) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "kvPXNotify_SMTPSend", "s",
                      "Insufficient memory available to build recipient list");
        return 0;
    }
    std::vector<SmtpAddressResult> results;
    Sender s(RecipientMode::kAllOrNothing, std::move(addresses), results);
    if (s.Run(sender, recipients, Text(subject), body)) return 1;
    s.LogFailedStep();
    return 0;
}

int Disconnect() {
    const char* fn = "kvPXNotify_SMTPDisconnect";
    if (!t_connection) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "s",
                      "Unable to disconnect. No SMTP connection exists");
        return 0;
    }
    int rc = kvPXIP_Close(&t_connection);
    t_connection = 0;
    if (rc != 0) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "si",
                      "An error occurred whilst disconnecting from the SMTP server. Error ", rc);
        return 0;
    }
    return 1;
}

// The connect and its progress lines; false (logged, the slot empty) when it failed.
bool ConnectForSend(const char* fn, const char* mailServer, const char* heloName, int port,
                    StatusWindow* window) {
    t_recipientRefused = false;
    if (t_connection) {
        WarnExisting(fn);
        Disconnect();
    }
    AddStatusLine(window, "Connecting to the SMTP server ...");
    if (Connect(mailServer, heloName, port)) return true;
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "ss", "Unable to connect to the SMTP Server ",
                  Text(mailServer));
    AddStatusLine(window, "Error: Unable to connect to the SMTP server ...");
    AddStatusLine(window,
                  "Please check the server name, port number, that the SMTP service is running and is ");
    AddStatusLine(window, "available over the network.");
    return false;
}

// The end of a send: its progress lines and the disconnect. sent: whether the message went out.
int EndSend(const char* fn, const char* mailServer, bool sent, StatusWindow* window) {
    if (!sent) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, fn, "ss",
                      "An error occurred sending SMTP message to the Server ", Text(mailServer));
        Disconnect();
        AddStatusLine(window, "Error: Unable to send the SMTP (e-mail) message ...");
        AddStatusLine(window, "Please check the Kolvane log file for more information on this error.");
        return 0;
    }
    AddStatusLine(window, "The e-mail was sent successfully ...");
    if (!Disconnect()) {
        // The mail has gone out: a failed close changes nothing for the caller.
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, fn, "ss",
                      "Unable to disconnect SMTP connection to server ", Text(mailServer));
    }
    return 1;
}

int ConnectAndSend(const char* mailServer, const char* heloName, int port, const char* sender,
                   const char* recipients, const char* subject, const char* body, StatusWindow* window) {
    const char* fn = "kvPXNotify_SMTPConnectAndSend";
    if (!ConnectForSend(fn, mailServer, heloName, port, window)) return 0;
    AddStatusLine(window, "Sending the SMTP (e-mail) message ...");
    return EndSend(fn, mailServer, Send(sender, recipients, subject, body) == 1, window);
}

int SendToEach(const char* mailServer, const char* heloName, int port, const char* sender,
               const char* toHeader, const char* subject, const char* body, SmtpAddressSend& send) {
    const char* fn = "kvPXNotify_SMTPSendToEach";
    send.results.assign(send.addresses.size(), SmtpAddressResult::kFailed);
    if (!ConnectForSend(fn, mailServer, heloName, port, nullptr)) return 0;
    if (!SendCanBegin(sender, toHeader, body)) return EndSend(fn, mailServer, false, nullptr);
    Sender s(RecipientMode::kEach, send.addresses, send.results, send.delivered);
    const bool sent = s.Run(sender, toHeader, Text(subject), body);
    if (!sent) s.LogFailedStep();
    EndSend(fn, mailServer, sent, nullptr);
    for (SmtpAddressResult result : send.results)
        if (result == SmtpAddressResult::kFailed) return 0;
    return 1;
}

// The system's code never sees an exception: a shortage anywhere fails the call.
template <typename F>
int Guarded(const char* function, F&& f) {
    try {
        return f();
    } catch (...) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, function, "s",
                      "Insufficient memory available to send SMTP message text");
        return 0;
    }
}

}  // namespace

int kvPXNotify_SMTPConnectAndSend(const char* mailServer, const char* heloName, int port, const char* sender,
                                  const char* recipients, const char* subject, const char* body,
                                  StatusWindow* window) {
    int rc = Guarded("kvPXNotify_SMTPConnectAndSend", [&] {
        return ConnectAndSend(mailServer, heloName, port, sender, recipients, subject, body, window);
    });
    if (!rc) CloseSlot();  // also after an exception: the slot is always left empty
    return rc;
}

int kvPXNotify_SMTPConnect(const char* mailServer, const char* heloName, int port) {
    return Guarded("kvPXNotify_SMTPConnect", [&] { return Connect(mailServer, heloName, port); });
}

int kvPXNotify_SMTPSend(const char* sender, const char* recipients, const char* subject, const char* body) {
    return Guarded("kvPXNotify_SMTPSend", [&] { return Send(sender, recipients, subject, body); });
}

int kvPXNotify_SMTPDisconnect() {
    return Guarded("kvPXNotify_SMTPDisconnect", [&] { return Disconnect(); });
}

int CheckSMTPResponse(const char* reply, const char* expected) {
    const char* r = Text(reply);
    const char* e = Text(expected);
    if (StartsWithNoCase(r, e)) return 1;
    std::string shown(r, strnlen(r, kReplyShownChars));
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "CheckSMTPResponse", "ssss",
                  "An error occurred during an SMTP transmission. Response expected: ", e,
                  ", response received ", shown.c_str());
    return 0;
}

bool SMTPConnectionOpen() {
    return t_connection != 0;
}

bool SMTPLastRecipientRefused() {
    return t_recipientRefused;
}

int kvPXNotify_SMTPSendToEach(const char* mailServer, const char* heloName, int port, const char* sender,
                              const char* toHeader, const char* subject, const char* body,
                              SmtpAddressSend& send) {
    int rc = Guarded("kvPXNotify_SMTPSendToEach", [&] {
        return SendToEach(mailServer, heloName, port, sender, toHeader, subject, body, send);
    });
    CloseSlot();
    return rc;
}

void SetSmtpDataReplyWait(int seconds, const platform::Event* stop, int stopSeconds) {
    g_dataReplyWait.store(seconds);
    g_dataReplyStop.store(stop);
    g_dataReplyStopWait.store(stopSeconds);
}

void SetSmtpReplyTimeoutForTesting(int seconds) {
    g_replyTimeout.store(seconds);
}

/*
 * Turns the text of a compiled SysLog, SMTP or HTTP alert file into the matching record, and reads
 * such a file from disk. Each parser resets its record to the struct defaults, walks the content
 * line by line through ForEachLine, skips comment lines, tries its own keywords in a fixed order
 * through KeywordValue and treats any other line as text (dropped for HTTP). A bad port, method or
 * result code sets the error and returns false from the line callback, which ends the walk at
 * once; fields set by earlier lines stay in the record.
 */
#include "service/alerting/alert_engine_files.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "platform/paths.h"
#include "service/core/text_helpers.h"

namespace {

// Calls onLine for each line of the content (the line without its LF; a line ends at a NUL as well, as a
// C text does). A last line without LF counts; nothing after the last LF does.
void ForEachLine(std::string_view content, const std::function<bool(std::string& line)>& onLine) {
    size_t pos = 0;
    std::string line;
    line.reserve(kAlertFileLineBuffer);
    // The loop runs only while pos is inside the content, so "a\nb" gives "a" and "b", "a\n" gives
    // only "a", "a\n\nb" gives "a", "" and "b", and empty content gives no call at all.
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string_view::npos) end = content.size();
        line.assign(content.substr(pos, end - pos));
        // A NUL cuts only its own line: "ab\0cd\nef" gives "ab", then "ef".
        size_t nul = line.find('\0');
        if (nul != std::string::npos) line.resize(nul);
        // Stepping past the LF, or to one past the end when there was none, ends the loop after
        // the last line.
        pos = end + 1;
        // A false from the callback stops the walk; the parsers use it to stop reading at the
        // first bad value.
        if (!onLine(line)) return;
    }
}

// When the line (its leading blanks skipped) begins with keyword: true with the value (blanks after the
// colon skipped, cut at a control character and to maximum).
bool KeywordValue(const char* text, const char* keyword, size_t maximum, std::string& value) {
    size_t length = std::strlen(keyword);
    // Only the keyword's length is compared, without regard to case; as each keyword ends with its
    // colon, "px-port: 25" matches "PX-Port:" while "PX-Portal" does not.
    if (strncasecmp(text, keyword, length) != 0) return false;
    std::string rest(SkipSpaces(text + length));
    TruncateAtControlChar(rest.data());
    // TruncateAtControlChar writes its cut into the buffer without changing the string's size, so
    // the size is set again from strlen; without this the cut-off tail would stay in the value.
    rest.resize(std::strlen(rest.c_str()));
    // The field cut comes after the control-character cut: a 300-letter value under the 259 limit
    // keeps its first 259.
    if (rest.size() > maximum) rest.resize(maximum);
    value = std::move(rest);
    return true;
}

// The decimal number at the start of the text, as the platform's atoi reads it (an overlong number is
// taken as 0 rather than overflowing).
long LeadingNumber(const std::string& text) {
    // strtol sets errno only on failure, so it is cleared first; an out-of-range number comes back
    // as LONG_MAX or LONG_MIN with ERANGE and becomes 0 here.
    errno = 0;
    // Digits are read up to the first non-digit: "8080x" gives 8080, "abc" gives 0.
    long v = std::strtol(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : v;
}

bool ParsePort(const std::string& value, int& port) {
    long v = LeadingNumber(value);
    // Refuses 0, text without leading digits and anything above 65535: "70000" gives false, "443"
    // sets port to 443.
    if (v < 1 || v > 65535) return false;
    port = static_cast<int>(v);
    return true;
}

// A text line cut at its first control character.
std::string TextLine(const char* text) {
    // The same in-place cut and strlen resize as in KeywordValue.
    std::string t(text);
    TruncateAtControlChar(t.data());
    t.resize(std::strlen(t.c_str()));
    return t;
}

bool IsComment(const char* text) {
    // The callers pass the text after SkipSpaces, so a '#' after leading blanks still marks a
    // comment.
    return *text == '#';
}

}  // namespace

AlertFileError ParseSysLogAlertFile(std::string_view content, SysLogAlertFile& file) {
    // Resetting first means a reused record keeps nothing of an earlier file, and fields that no
    // line names keep their defaults (port 514, facility 14, severity 1).
    file = SysLogAlertFile{};
    AlertFileError error = AlertFileError::kNone;
    ForEachLine(content, [&](std::string& line) {
        const char* text = SkipSpaces(line.c_str());
        if (IsComment(text)) return true;
        std::string value;
        if (KeywordValue(text, "PX-Server:", kAlertFileServerMax, value)) {
            file.server = value;
        } else if (KeywordValue(text, "PX-Port:", kAlertFileServerMax, value)) {
            if (!ParsePort(value, file.port)) {
                error = AlertFileError::kInvalidPort;
                return false;
            }
        } else if (KeywordValue(text, "PX-SysLogFacility:", kAlertFileServerMax, value)) {
            // Facility and severity are taken as read, without a range check; a value without
            // leading digits gives 0.
            file.facility = static_cast<int>(LeadingNumber(value));
        } else if (KeywordValue(text, "PX-SysLogSeverity:", kAlertFileServerMax, value)) {
            file.severity = static_cast<int>(LeadingNumber(value));
        } else {
            // Text lines are appended with nothing between them, so "Disk" and "full" give
            // "Diskfull"; an empty line adds nothing.
            file.message += TextLine(text);
        }
        return true;
    });
    return error;
}

AlertFileError ParseSmtpAlertFile(std::string_view content, SmtpAlertFile& file) {
    file = SmtpAlertFile{};
    AlertFileError error = AlertFileError::kNone;
    bool firstLine = true;
    ForEachLine(content, [&](std::string& line) {
        const char* text = SkipSpaces(line.c_str());
        if (IsComment(text)) return true;
        std::string value;
        if (KeywordValue(text, "PX-Server:", kAlertFileServerMax, value)) {
            file.server = value;
        } else if (KeywordValue(text, "PX-Port:", kAlertFileServerMax, value)) {
            if (!ParsePort(value, file.port)) {
                error = AlertFileError::kInvalidPort;
                return false;
            }
        } else if (KeywordValue(text, "PX-SendFrom:", kAlertFileServerMax, value)) {
            file.sendFrom = value;
        } else if (KeywordValue(text, "PX-SendTo:", std::string::npos, value)) {
            file.sendTo = value;
        } else if (KeywordValue(text, "PX-Subject:", kAlertFileServerMax, value)) {
            file.subject = value;
        } else {
            // The CR LF goes only between text lines; keyword and comment lines add none, but an
            // empty text line still adds one, so text lines "A", "" and "B" give "A\r\nB" joined
            // as "A\r\n\r\nB".
            if (!firstLine) file.body += "\r\n";
            file.body += TextLine(text);
            firstLine = false;
        }
        return true;
    });
    return error;
}

AlertFileError ParseHttpAlertFile(std::string_view content, HttpAlertFile& file) {
    file = HttpAlertFile{};
    AlertFileError error = AlertFileError::kNone;
    ForEachLine(content, [&](std::string& line) {
        const char* text = SkipSpaces(line.c_str());
        if (IsComment(text)) return true;
        std::string value;
        if (KeywordValue(text, "PX-HTTPServer:", kAlertFileServerMax, value)) {
            if (strncasecmp(value.c_str(), "http://", 7) == 0) value.erase(0, 7);
            file.server = value;
        } else if (KeywordValue(text, "PX-Port:", kAlertFileServerMax, value)) {
            if (!ParsePort(value, file.port)) {
                error = AlertFileError::kInvalidPort;
                return false;
            }
        } else if (KeywordValue(text, "PX-URL:", std::string::npos, value)) {
            file.url = UrlEncode(value);
            // urlGiven records that the line was present, apart from whether the encoded URL is
            // empty.
            file.urlGiven = true;
        } else if (KeywordValue(text, "PX-Method:", kAlertFileServerMax, value)) {
            // Only the first three or four letters are compared, so "get" and "GETX" both count as
            // GET.
            if (strncasecmp(value.c_str(), "GET", 3) == 0) {
                file.method = 2;
            } else if (strncasecmp(value.c_str(), "POST", 4) == 0) {
                file.method = 3;
            } else {
                error = AlertFileError::kInvalidMethod;
                return false;
            }
        } else if (KeywordValue(text, "PX-Param:", std::string::npos, value)) {
            // Every parameter gets its own leading "&", the first one too: parameters P1 and P2
            // give "&P1&P2" in their encoded form.
            file.params += "&";
            file.params += UrlEncode(value);
        } else if (KeywordValue(text, "PX-HTTPResult:", kAlertFileServerMax, value)) {
            long code = LeadingNumber(value);
            // A zero is accepted only from a value beginning with "0": "0" leaves the code
            // unchecked, while "abc", an empty value or an overflowing number is refused.
            if (code == 0 && value.compare(0, 1, "0") != 0) {
                error = AlertFileError::kInvalidResult;
                return false;
            }
            file.expectedResult = static_cast<int>(code);
        } else if (KeywordValue(text, "PX-SuccessText:", kAlertFileServerMax, value)) {
            file.successText = value;
        } else if (KeywordValue(text, "PX-ErrorText:", kAlertFileServerMax, value)) {
            file.errorText = value;
        } else if (KeywordValue(text, "PX-ContentType:", kAlertFileContentTypeMax, value)) {
            file.contentType = value;
        } else if (KeywordValue(text, "PX-AcceptLanguage:", kAlertFileAcceptMax, value)) {
            file.acceptLanguage = value;
        } else if (KeywordValue(text, "PX-AcceptCharset:", kAlertFileAcceptMax, value)) {
            file.acceptCharset = value;
        } else if (KeywordValue(text, "PX-AcceptEncoding:", kAlertFileAcceptMax, value)) {
            file.acceptEncoding = value;
        } else if (KeywordValue(text, "PX-Agent:", kAlertFileServerMax, value)) {
            file.agent = value;
        } else if (KeywordValue(text, "PX-HTTPVer:", kAlertFileContentTypeMax, value)) {
            file.httpVersion = value;
        } else if (KeywordValue(text, "PX-Connection:", kAlertFileContentTypeMax, value)) {
            file.connection = value;
        }
        // Text lines mean nothing in an HTTP file.
        return true;
    });
    return error;
}

bool ReadAlertEngineFile(const std::string& path, std::string& content, bool* noMemory) {
    // Cleared first so that the caller sees false in the flag on every failure except a memory
    // shortage.
    if (noMemory != nullptr) *noMemory = false;
    content.clear();
    std::string native;
    // A path that cannot be turned into the native form fails like a file that cannot be opened.
    if (!platform::ToNativePath(path, native)) return false;
    // The "e" mode flag (a glibc extension) opens the file close-on-exec; unique_ptr closes it on
    // every return.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(native.c_str(), "re"), std::fclose);
    if (!f) return false;
    try {
        char buffer[8192];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) content.append(buffer, n);
    } catch (const std::bad_alloc&) {
        // On a shortage the partly read content is dropped and its memory released, and the flag
        // tells the caller.
        content.clear();
        content.shrink_to_fit();
        if (noMemory != nullptr) *noMemory = true;
        return false;
    }
    // A read that stopped on an error rather than at the end of the file returns false.
    return std::ferror(f.get()) == 0;
}

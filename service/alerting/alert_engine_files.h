// The SysLog, SMTP and HTTP alert files of the Alert Engine: after compilation (placeholders filled) each
// is a text file of keyword lines ("PX-Server: mail.example"), comment lines ("# ...") and text lines.
// Blanks at the start of a line are ignored; keywords are matched without regard to letter case, colon
// included, and only the keywords of the file's kind count (any other line is a text line); a value is
// the rest of the line after the blanks that follow the colon, cut at a control character, a tab or a
// character from 128 up (TruncateAtControlChar), then cut to its field. A keyword given twice: the later
// line wins. A bad port, method or result code stops the reading at once. Lines may be of any length.
//
// These parsers take outside text (what an alert put into a file): they never fail on it in any other way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Field sizes (characters, without the NUL) of the keyword values.
constexpr size_t kAlertFileServerMax = 259;      // servers, sender, subject, agent, success/error texts
constexpr size_t kAlertFileContentTypeMax = 99;  // content type, HTTP version, connection
constexpr size_t kAlertFileAcceptMax = 149;      // accept language, charset, encoding
// The buffer a line is first read into; a longer line is read whole all the same.
constexpr size_t kAlertFileLineBuffer = 1000;

enum class AlertFileError {
    kNone,
    kInvalidPort,    // "PX-Port:" 0, not a number, or beyond 65535
    kInvalidMethod,  // "PX-Method:" neither GET nor POST
    kInvalidResult,  // "PX-HTTPResult:" not a number and not beginning with "0"
};

struct SysLogAlertFile {
    std::string server;
    int port = 514;
    int facility = 14;
    int severity = 1;
    std::string message;  // the text lines, each cut at a control character, joined with nothing between
};

struct SmtpAlertFile {
    std::string server;
    int port = 25;
    std::string sendFrom;
    std::string sendTo;  // as given: addresses separated by commas
    std::string subject;
    std::string body;  // the text lines, each cut at a control character, joined with CR LF
};

// HTTP method codes as the HTTP client numbers them.
struct HttpAlertFile {
    std::string server;  // a leading "http://" (any case) removed
    int port = 80;
    std::string url;  // UrlEncode of the value
    bool urlGiven = false;
    // 2 GET or 3 POST; without a "PX-Method:" line the request is a POST.
    int method = 3;
    std::string params;  // each UrlEncode'd parameter preceded by "&", in file order
    // The expected status code; 0 (not given, or given as 0) means the code is not checked.
    int expectedResult = 0;
    std::string successText;
    std::string errorText;
    std::string contentType;
    std::string acceptLanguage;
    std::string acceptCharset;
    std::string acceptEncoding;
    std::string agent;
    std::string httpVersion;
    std::string connection;
};

AlertFileError ParseSysLogAlertFile(std::string_view content, SysLogAlertFile& file);
AlertFileError ParseSmtpAlertFile(std::string_view content, SmtpAlertFile& file);
AlertFileError ParseHttpAlertFile(std::string_view content, HttpAlertFile& file);

// Reads a whole file (Windows-form path). false when it cannot be opened or read; *noMemory tells a
// shortage of memory apart.
bool ReadAlertEngineFile(const std::string& path, std::string& content, bool* noMemory);

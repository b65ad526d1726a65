/*
 * Checks the three alert-file parsers, SysLog, SMTP and HTTP, against literal file texts. The
 * tests cover which lines are keywords, comments or message text, what each keyword's value
 * becomes, and which malformed values stop a parse with an error. Each parser takes the whole file
 * text, fills its struct and returns kNone or the error it met. The last test feeds corpus files,
 * and random mutations of them, to all three parsers and checks that no stored value carries a
 * line end or a control byte.
 */
#include "service/alerting/alert_engine_files.h"

#include <dirent.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/testing.h"

namespace {

// No PX-Port, PX-SysLogFacility or PX-SysLogSeverity line is given in the first file, so the port
// and both priority parts keep their defaults.
TEST(AlertFiles, SysLogDefaultsAndMessageLines) {
    SysLogAlertFile f;
    ASSERT_EQ(ParseSysLogAlertFile("# comment\nPX-Server: 10.0.0.1\nFirst part\n\n  second\tcut here\n", f),
              AlertFileError::kNone);
    EXPECT_EQ(f.server, "10.0.0.1");
    EXPECT_EQ(f.port, 514);
    // Only the combined priority is checked, facility times eight plus severity. The same number
    // heads the datagram in the senders test.
    EXPECT_EQ(f.facility * 8 + f.severity, 113);
    // Text lines are joined with nothing between them. The empty line adds nothing, the leading
    // blanks of "  second" are dropped, and its tab cuts off the rest of that line.
    EXPECT_EQ(f.message, "First partsecond");
    // The same struct is reused. Keywords match without regard to case, the blank after the colon
    // is optional, and a CRLF line end is accepted.
    ASSERT_EQ(ParseSysLogAlertFile("px-port: 1514\r\nPX-SYSLOGFACILITY: 3\nPX-SysLogSeverity:5\nA\xe9t\n", f),
              AlertFileError::kNone);
    EXPECT_EQ(f.port, 1514);
    EXPECT_EQ(f.facility, 3);
    EXPECT_EQ(f.severity, 5);
    EXPECT_EQ(f.message, "A");  // a character from 128 up cuts the rest of the line
}

TEST(AlertFiles, SmtpBodyRecipientsAndRepeatedKeywords) {
    SmtpAlertFile f;
    ASSERT_EQ(ParseSmtpAlertFile("PX-Server: mail\nPX-SendFrom: a@x\nPX-SendTo: b@x,c@x\nPX-SendTo: d@x\n"
                                 "PX-Subject: Alert\nLine one\n\nLine three\r\n",
                                 f),
              AlertFileError::kNone);
    // PX-SendTo is not added to: each occurrence replaces the one before. The comma list b@x,c@x
    // is therefore gone and only d@x remains.
    EXPECT_EQ(f.sendTo, "d@x");
    // There is no PX-Port line, so the SMTP default of 25 applies.
    EXPECT_EQ(f.port, 25);
    EXPECT_EQ(f.subject, "Alert");
    // Body lines are joined with CRLF and an empty line stays as an empty line. The closing line
    // end of the last line is not carried into the body.
    EXPECT_EQ(f.body, "Line one\r\n\r\nLine three");
    // Keywords of another kind are text lines here.
    ASSERT_EQ(ParseSmtpAlertFile("PX-URL: /x\n", f), AlertFileError::kNone);
    // The body holds only this line, so a new parse does not append to the body left by the call
    // above.
    EXPECT_EQ(f.body, "PX-URL: /x");
}

TEST(AlertFiles, HttpKeywords) {
    HttpAlertFile f;
    ASSERT_EQ(ParseHttpAlertFile("PX-HTTPServer: HTTP://web.example\nPX-METHOD: get\nPX-URL: /cgi bin/a?b\n"
                                 "PX-PARAM: a=1\nPX-PARAM: b=two words&c\nPX-HTTPRESULT: 200\n"
                                 "PX-SuccessText: done\nPX-ErrorText: failed\nPX-ContentType: text/plain\n"
                                 "PX-Agent: agent\nPX-HTTPVer: HTTP/1.0\nPX-Connection: close\n"
                                 "PX-AcceptLanguage: de\nPX-AcceptCharset: latin1\nPX-AcceptEncoding: none\n"
                                 "ignored text line\n",
                                 f),
              AlertFileError::kNone);
    // The scheme prefix is dropped from the server whatever its case. With no PX-Port line the
    // port is 80.
    EXPECT_EQ(f.server, "web.example");
    EXPECT_EQ(f.port, 80);
    // The method value is matched without regard to case; "get" gives 2.
    EXPECT_EQ(f.method, 2);
    // In the URL a blank becomes %20 and '?' becomes %3f, in lower-case hex, while '/' stays as it
    // is.
    EXPECT_EQ(f.url, "/cgi%20bin/a%3fb");
    // Each PX-PARAM adds '&' and then its text, encoded. In "b=two words&c" the '=' is kept but
    // the blank and the '&' are encoded, so a value cannot start a parameter of its own.
    EXPECT_EQ(f.params, "&a=1&b=two%20words%26c");
    EXPECT_EQ(f.expectedResult, 200);
    EXPECT_EQ(f.successText, "done");
    EXPECT_EQ(f.errorText, "failed");
    EXPECT_EQ(f.contentType, "text/plain");
    EXPECT_EQ(f.agent, "agent");
    EXPECT_EQ(f.httpVersion, "HTTP/1.0");
    EXPECT_EQ(f.connection, "close");
    EXPECT_EQ(f.acceptLanguage + f.acceptCharset + f.acceptEncoding, "delatin1none");
    // The struct still holds 2 and 200 from the call above. These checks therefore also show that
    // a parse resets the method and the expected result.
    ASSERT_EQ(ParseHttpAlertFile("PX-HTTPServer: h\nPX-URL: /\n", f), AlertFileError::kNone);
    EXPECT_EQ(f.method, 3);  // no method: POST
    EXPECT_EQ(f.expectedResult, 0);
}

// Every parser checks PX-Port, but only the HTTP parser checks PX-Method and PX-HTTPResult. The
// SysLog and SMTP parsers accept those lines whatever their value.
TEST(AlertFiles, MalformedKeywordLines) {
    // A port fails when it is zero, has a minus sign, is empty, is 65536 or is too big for any
    // integer. Text after the digits, as in "8080junk", is accepted, and "POSTAL" and "0x" pass as
    // well. A line without a colon, or one starting with '#' or a tab, is not a keyword, while
    // leading blanks are skipped.
    struct Case {
        const char* content;
        AlertFileError syslog, smtp, http;
    } cases[] = {
        {"PX-Port: 0\n", AlertFileError::kInvalidPort, AlertFileError::kInvalidPort,
         AlertFileError::kInvalidPort},
        {"PX-Port: http\n", AlertFileError::kInvalidPort, AlertFileError::kInvalidPort,
         AlertFileError::kInvalidPort},
        {"PX-Port:\n", AlertFileError::kInvalidPort, AlertFileError::kInvalidPort,
         AlertFileError::kInvalidPort},
        {"PX-Port: -25\n", AlertFileError::kInvalidPort, AlertFileError::kInvalidPort,
         AlertFileError::kInvalidPort},
        {"PX-Port: 65536\n", AlertFileError::kInvalidPort, AlertFileError::kInvalidPort,
         AlertFileError::kInvalidPort},
        {"PX-Port: 99999999999999999999\n", AlertFileError::kInvalidPort, AlertFileError::kInvalidPort,
         AlertFileError::kInvalidPort},
        {"PX-Port: 8080junk\n", AlertFileError::kNone, AlertFileError::kNone, AlertFileError::kNone},
        {"PX-Method: PUT\n", AlertFileError::kNone, AlertFileError::kNone, AlertFileError::kInvalidMethod},
        {"PX-Method: GE\n", AlertFileError::kNone, AlertFileError::kNone, AlertFileError::kInvalidMethod},
        {"PX-Method:\n", AlertFileError::kNone, AlertFileError::kNone, AlertFileError::kInvalidMethod},
        {"PX-Method: POSTAL\n", AlertFileError::kNone, AlertFileError::kNone, AlertFileError::kNone},
        {"PX-HTTPResult: OK\n", AlertFileError::kNone, AlertFileError::kNone, AlertFileError::kInvalidResult},
        {"PX-HTTPResult:\n", AlertFileError::kNone, AlertFileError::kNone, AlertFileError::kInvalidResult},
        {"PX-HTTPResult: 0x\n", AlertFileError::kNone, AlertFileError::kNone, AlertFileError::kNone},
        {"PX-Port 25\n", AlertFileError::kNone, AlertFileError::kNone, AlertFileError::kNone},  // no colon
        {"#PX-Port: 0\n", AlertFileError::kNone, AlertFileError::kNone, AlertFileError::kNone},
        {"   PX-Port: 0\n", AlertFileError::kInvalidPort, AlertFileError::kInvalidPort,
         AlertFileError::kInvalidPort},
        {"\tPX-Port: 0\n", AlertFileError::kNone, AlertFileError::kNone, AlertFileError::kNone},  // tab: text
    };
    // Fresh structs are made for each row, so no value is left over from an earlier case.
    for (const Case& c : cases) {
        SysLogAlertFile s;
        SmtpAlertFile m;
        HttpAlertFile h;
        EXPECT_EQ(ParseSysLogAlertFile(c.content, s), c.syslog) << c.content;
        EXPECT_EQ(ParseSmtpAlertFile(c.content, m), c.smtp) << c.content;
        EXPECT_EQ(ParseHttpAlertFile(c.content, h), c.http) << c.content;
    }
    // A keyword error stops the reading at once: what follows is not read.
    SysLogAlertFile s;
    // The server is set from the first line. The port error then ends the parse before the second
    // PX-Server line could replace it.
    EXPECT_EQ(ParseSysLogAlertFile("PX-Server: a\nPX-Port: 0\nPX-Server: b\n", s),
              AlertFileError::kInvalidPort);
    EXPECT_EQ(s.server, "a");
}

TEST(AlertFiles, LongLinesAndFieldLimits) {
    // The 2500-character text line is kept whole in the message, not cut.
    std::string longLine(2500, 'x');
    SysLogAlertFile s;
    ASSERT_EQ(ParseSysLogAlertFile("a\n" + longLine + "\nb\n", s), AlertFileError::kNone);
    EXPECT_EQ(s.message, "a" + longLine + "b");
    // The server value is cut to 259 of the 400 characters given.
    ASSERT_EQ(ParseSysLogAlertFile("PX-Server: " + std::string(400, 's') + "\nm", s), AlertFileError::kNone);
    EXPECT_EQ(s.server.size(), 259u);
    HttpAlertFile h;
    ASSERT_EQ(
        ParseHttpAlertFile(
            "PX-ContentType: " + std::string(200, 'c') + "\nPX-URL: /" + std::string(3000, 'u') + "\n", h),
        AlertFileError::kNone);
    // PX-ContentType keeps 99 of its 200 characters. The URL keeps its leading '/' and all 3000
    // characters after it, 3001 in all.
    EXPECT_EQ(h.contentType.size(), 99u);
    EXPECT_EQ(h.url.size(), 3001u);
}

// The corpus: each file is parsed as all three kinds; none may crash, and no value may carry a line end
// or a control character into a request or a datagram.
void CheckClean(const std::string& value, const std::string& name) {
    // A byte from 1 to 19 fails the first check. Any byte of 128 or more, which is negative as a
    // signed char, fails the second. NUL passes both.
    for (char c : value) {
        signed char sc = static_cast<signed char>(c);
        EXPECT_FALSE(sc < 20 && sc >= 0 && c != '\0') << name;
        EXPECT_FALSE(sc < 0) << name;
    }
}

// Parse results are ignored: a mutated file may well be malformed, and only a crash or the content
// of the values matters.
void ParseAll(const std::string& content, const std::string& name) {
    SysLogAlertFile s;
    SmtpAlertFile m;
    HttpAlertFile h;
    ParseSysLogAlertFile(content, s);
    ParseSmtpAlertFile(content, m);
    ParseHttpAlertFile(content, h);
    for (const std::string* v :
         {&s.server, &s.message, &m.server, &m.sendFrom, &m.sendTo, &m.subject, &h.server, &h.url, &h.params,
          &h.successText, &h.errorText, &h.contentType, &h.agent, &h.httpVersion, &h.connection})
        CheckClean(*v, name);
    // The SMTP body joins its lines with CRLF by design, so those bytes are removed before the
    // body is checked like the other values.
    std::string body = m.body;
    std::erase(body, '\r');
    std::erase(body, '\n');
    CheckClean(body, name);
}

TEST(AlertFiles, CorpusAndMutations) {
    // The corpus is read from the source tree. Names starting with '.' are skipped, which also
    // drops the directory's own entries.
    std::string dir = std::string(KVPX_SOURCE_DIR) + "/tests/service/alerting/corpus/alert_files";
    std::vector<std::string> seeds;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            seeds.push_back(kvpxtest::ReadFile(dir + "/" + e->d_name));
            ParseAll(seeds.back(), e->d_name);
        }
        closedir(d);
    }
    // Mutations start from these files, so at least three must have been found.
    ASSERT_GE(seeds.size(), 3u);
    // The fixed seed makes the same 2000 mutated files on every run, so a failure can be repeated
    // by its round number.
    std::mt19937 rng(20240305);
    // These are bytes the parsers react to: line ends, tab, NUL, the keyword colon and prefix
    // letters, the comment mark, a quote, bytes of 128 and up, and the characters the HTTP
    // encoding handles.
    const char bytes[] = {'\r',   '\n',   '\t', '\0', ':', ' ', '#', '"',
                          '\x80', '\xff', '%',  '&',  'P', 'X', '-'};
    for (int round = 0; round < 2000; ++round) {
        std::string s = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 8);
        // The empty check keeps the modulo below from dividing by zero once erasures have used up
        // the text.
        for (int e = 0; e < edits && !s.empty(); ++e) {
            size_t at = rng() % s.size();
            switch (rng() % 3) {
                case 0:
                    s[at] = bytes[rng() % sizeof bytes];
                    break;
                case 1:
                    s.insert(at, 1, bytes[rng() % sizeof bytes]);
                    break;
                default:
                    // erase stops at the end of the string, so removing up to ten bytes near the
                    // end needs no bounds check.
                    s.erase(at, 1 + rng() % 10);
            }
        }
        ParseAll(s, "mutation " + std::to_string(round));
    }
}

}  // namespace

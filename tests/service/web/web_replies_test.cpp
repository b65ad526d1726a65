// The replies on a real connection: a page file behind its header, the error page and the redirection.
#include "service/web/web_replies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "common/html_escape.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "service/core/state.h"
#include "service/web/page_templates.h"
#include "tests/service/web/web_test_support.h"

namespace {

using webtest::BodyOf;
using webtest::HandlePair;
using webtest::HeaderOf;

// FILESRV1 fills the Server header; the fixed fake clock makes the Date and Last-Modified values
// known in advance.
class WebRepliesTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override { std::snprintf(g_ComputerName, sizeof g_ComputerName, "%s", "FILESRV1"); }
    platform::ScopedFakeClock clock{1173103389000LL};  // Mon, 05 Mar 2007 14:03:09 GMT
};

// Line ends are rewritten as CR LF, and an empty line becomes a single blank. The file's 4521
// bytes (7+1+8+4500+1+4) go out as 8+3+8+4500+2+4 = 4525. Content-Length gives the converted size,
// not the file size.
TEST_F(WebRepliesTest, PageFileGoesOutLineByLineWithItsExactLength) {
    const std::string longLine(4500, 'x');
    ASSERT_TRUE(kvpxtest::WriteFile(root / "page.htm", "<html>\n\n<body>\r\n" + longLine + "\nlast"));
    HandlePair pair;
    ASSERT_NE(pair.server, 0u);
    // The cookie text comes back in Set-Cookie with SameSite=Strict and HttpOnly. kvPXIP_EndSend
    // lets the client's read reach the end.
    ASSERT_EQ(SendWebPageToClient(pair.server, (root / "page.htm").c_str(), "ckKolvaneUlvarSession=42"), 1);
    kvPXIP_EndSend(pair.server);
    const std::string reply = pair.ClientReceivesAll();

    // An empty line is one blank; the long line goes out in pieces without line ends between them; the
    // last line, without a line feed, gets no CR LF.
    const std::string body = "<html>\r\n \r\n<body>\r\n" + longLine + "\r\nlast";
    EXPECT_EQ(BodyOf(reply), body);
    EXPECT_EQ(HeaderOf(reply, "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(reply.substr(0, reply.find("\r\n\r\n") + 4),
              "HTTP/1.0 200 OK\r\n"
              "Content-type: text/html\r\n"
              "Server: Kolvane Pyxon Monitor (FILESRV1)\r\n"
              "Date: Mon, 05 Mar 2007 14:03:09 GMT\r\n"
              "Last-Modified: Mon, 05 Mar 2007 14:03:09 GMT\r\n"
              "Content-Length: " +
                  std::to_string(body.size()) +
                  "\r\n"
                  "Set-Cookie: ckKolvaneUlvarSession=42; SameSite=Strict; HttpOnly\r\n"
                  "Referrer-Policy: same-origin\r\n"
                  "\r\n");
}

// A page built in memory under the page file's name goes out exactly as the same page read from the
// file would, and the file is never made.
TEST_F(WebRepliesTest, PageBuiltInMemoryGoesOutAsTheFileWould) {
    // The page mixes LF and CR LF endings and has an empty line, a line longer than 4000
    // characters, a NUL inside the "cut" line and a trailing lone CR.
    const std::string page = "<html>\n\n<body>\r\n" + std::string(1997, 'y') + "\r\n" +
                             std::string(4000, 'z') + "\n\r\n" + std::string("cut\0here\n", 9) + "last\r";
    ASSERT_TRUE(kvpxtest::WriteFile(root / "file.htm", page));
    HandlePair fromFile;
    ASSERT_EQ(SendWebPageToClient(fromFile.server, (root / "file.htm").c_str(), "c=1"), 1);
    kvPXIP_EndSend(fromFile.server);

    const std::string memoryName = root / "memory.htm";
    HandlePair fromMemory;
    {
        // While memory is in scope, a PageFile opened under that name is kept in memory instead of
        // on disk. Written reports that the close stored it, and the send must happen inside this
        // scope. Once the scope ends, the file does not exist.
        PageInMemory memory(memoryName);
        PageFile built(memoryName.c_str());
        ASSERT_TRUE(built.IsOpen());
        built.out() << page;
        ASSERT_TRUE(built.Close());
        EXPECT_TRUE(memory.Written());
        ASSERT_EQ(SendWebPageToClient(fromMemory.server, memoryName.c_str(), "c=1"), 1);
        kvPXIP_EndSend(fromMemory.server);
    }
    EXPECT_FALSE(platform::FileExists(memoryName));
    const std::string expected = fromFile.ClientReceivesAll();
    // The line holding the NUL goes out only up to the NUL, followed by CR LF.
    EXPECT_NE(BodyOf(expected).find("\r\ncut\r\n"), std::string::npos);
    EXPECT_EQ(fromMemory.ClientReceivesAll(), expected);
}

TEST_F(WebRepliesTest, MissingPageFileSendsNothingAndIsLogged) {
    HandlePair pair;
    ASSERT_NE(pair.server, 0u);
    const std::string missing = root / "none.htm";
    // A missing file returns 0 and sends nothing, not even a header.
    EXPECT_EQ(SendWebPageToClient(pair.server, missing.c_str(), ""), 0);
    kvPXIP_EndSend(pair.server);
    EXPECT_EQ(pair.ClientReceivesAll(), "");
    EXPECT_TRUE(
        webtest::LogHas(root, "ERROR kvPXWebSvr SendWebPageToClient: Unable to open the file " + missing));
}

TEST_F(WebRepliesTest, ErrorPageEscapesItsTitleAndEndsTheSend) {
    HandlePair pair;
    ASSERT_NE(pair.server, 0u);
    // The CR LF inside the title is dropped from the status line, so "X-Evil: 1" stays part of the
    // reason text and never becomes a header of its own. In the page, the title is escaped while
    // the message is inserted as markup, which keeps the <BR>.
    ASSERT_EQ(
        SendHTTPError(pair.server, 404, "Missing <b>\"page\"</b>\r\nX-Evil: 1", "Please retry.<BR>Then call"),
        1);
    // The end of sending reaches the client without the connection being closed.
    const std::string reply = pair.ClientReceivesAll();
    // No kvPXIP_EndSend is called here: SendHTTPError ends the send itself.
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 404 Missing <b>\"page\"</b>X-Evil: 1");
    EXPECT_EQ(HeaderOf(reply, "X-Evil"), "");
    EXPECT_EQ(HeaderOf(reply, "Content-type"), "text/html");
    EXPECT_EQ(HeaderOf(reply, "Date"), "Mon, 05 Mar 2007 14:03:09 GMT");
    const std::string page = BodyOf(reply);
    EXPECT_NE(page.find("<title>Kolvane Pyxon Monitor Embedded Web Server - Missing &lt;b&gt;&quot;page&quot;"
                        "&lt;/b&gt;X-Evil: 1</title>"),
              std::string::npos);
    EXPECT_NE(page.find("Error: HTTP/1.0 404 (Missing &lt;b&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("Please retry.<BR>Then call"), std::string::npos);
    EXPECT_NE(
        page.find("We are sorry, but the following error occurred whilst processing the browser's request."),
        std::string::npos);
    EXPECT_NE(page.find("src=\"images/PyxonMonitor.jpg\" height=\"109\" width=\"526\""), std::string::npos);
    EXPECT_NE(page.find("src=\"images/kolvanebaselogo.gif\" height=\"71\" width=\"132\""), std::string::npos);
    EXPECT_NE(page.find("</html>"), std::string::npos);
}

TEST_F(WebRepliesTest, RedirectionCarriesTargetAndParametersOnOneLocationLine) {
    HandlePair pair;
    ASSERT_NE(pair.server, 0u);
    // The Location line is the target, "?", the original target, "?" and the parameters, with the
    // CR LF removed from the parameters so that no second Set-Cookie can be injected. The emptied
    // cookie goes out before Location.
    ASSERT_EQ(SendHTTPRedirect(pair.server, kHttpRedirectStatus, "PXLogon.kvp", "a=1\r\nSet-Cookie: evil=1",
                               "/UlvarPrinters.kvp", "ckKolvaneUlvarSession="),
              1);
    kvPXIP_EndSend(pair.server);
    const std::string reply = pair.ClientReceivesAll();
    EXPECT_EQ(reply,
              "HTTP/1.0 302 Redirect\r\n"
              "Set-Cookie: ckKolvaneUlvarSession=; SameSite=Strict; HttpOnly\r\n"
              "Location: PXLogon.kvp?/UlvarPrinters.kvp?a=1Set-Cookie: evil=1\r\n"
              "Content-type: text/html\r\n"
              "Server: Kolvane Pyxon Monitor (FILESRV1)\r\n"
              "Date: Mon, 05 Mar 2007 14:03:09 GMT\r\n"
              "Last-Modified: Mon, 05 Mar 2007 14:03:09 GMT\r\n"
              "\r\n");
}

TEST_F(WebRepliesTest, HeaderWithoutLengthOrCookie) {
    HandlePair pair;
    ASSERT_NE(pair.server, 0u);
    // A length of 0 leaves out Content-Length, and an empty cookie leaves out Set-Cookie. The
    // header still ends with its blank line.
    ASSERT_EQ(SendHTTPHeader(pair.server, kHttpOkStatus, 0, ""), 1);
    kvPXIP_EndSend(pair.server);
    const std::string reply = pair.ClientReceivesAll();
    EXPECT_EQ(HeaderOf(reply, "Content-Length"), "");
    EXPECT_EQ(reply.find("Set-Cookie"), std::string::npos);
    EXPECT_EQ(reply.substr(reply.size() - 4), "\r\n\r\n");
}

TEST(HtmlEscapeTest, EscapesMarkupCharacters) {
    // Five characters are replaced: < > & " and ', the last as &#39;.
    EXPECT_EQ(HtmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
    EXPECT_EQ(HtmlEscape("plain text"), "plain text");
    // Runs without markup go in whole: at either end, between references, with a NUL inside.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"<", "&lt;"},
        {"&&", "&amp;&amp;"},
        {"'x'", "&#39;x&#39;"},
        {"ab\"", "ab&quot;"},
        {std::string("a\0<b", 4), std::string("a\0&lt;b", 7)},
        {"<<a>>b&c", "&lt;&lt;a&gt;&gt;b&amp;c"},
    };
    // AppendHtmlEscaped appends to what the string already holds. The embedded NUL is kept, so the
    // 4-byte input becomes 7 bytes.
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(HtmlEscape(text), escaped) << text;
        std::string appended = "kept:";
        AppendHtmlEscaped(appended, text);
        EXPECT_EQ(appended, "kept:" + escaped) << text;
    }
}

}  // namespace

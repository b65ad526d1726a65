/*
 * Checks placeholder substitution in alert templates in two forms. SubstituteParams reads a
 * template file and writes the substituted output file, while SubstituteParamsForString_Dynamic
 * fills a string. Most cases go through RunTable, so the two forms must agree except where a name
 * is known to one form only. The fixture fixes the host name to FS1 and holds one AlertDetails
 * that a test may change before substituting; the date tests first write a DateFormat value to the
 * registry. The file form is also tested for reading in 258-character segments, shell line ends,
 * quoted paths and logged failures, and GetPlaceholderLength is tested alone.
 */
#include "service/alerting/placeholders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/hostroot.h"
#include "service/alerting/alert_time.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::ReadFile;
using kvpxtest::WriteFile;

// Each field gets a distinct value so an expected output shows which field it came from. info1,
// info2 and info3 become "C:", "500" and "120", which the typed placeholders pick by column, and
// timeLogged is stored day-first for the day-first date tests.
AlertDetails SampleDetails() {
    AlertDetails d;
    d.message = "Free space on C: is below 500 MB";  // 32 characters
    d.title = "Disk C check";
    d.timeLogged = "03/02/2007 09:05:07";
    d.timeNow = "14/02/2007 10:20:30";
    d.info1 = "C:";
    d.info2 = "500";
    d.info3 = "120";
    d.source = "Disk Monitor";
    d.osName = "Windows XP or 2003 Server";
    d.servicePack = "[None]";
    d.levelNumber = 3;
    return d;
}

// One table row. RunTable compares both expected strings; they differ only where a placeholder is
// known to one form alone, as <$$ERROR,n> is.
struct Case {
    int errorType;
    std::string templateText;
    std::string fileForm;    // expected output of SubstituteParams
    std::string stringForm;  // expected result of SubstituteParamsForString_Dynamic
};

class PlaceholderTest : public kvpxtest::HostTest {
  protected:
    // Every "FS1" expected for <$$SERVER> depends on this setting, and the ASSERT stops the test
    // if it cannot be stored.
    void SetUp() override { ASSERT_TRUE(platform::SetHostSetting("computer_name", "FS1")); }

    // Creates the key, then stores DateFormat under it. The two wrappers report success
    // differently: 1 for the create and 0 for the write.
    void SetDateFormat(DWORD value) {
        ASSERT_EQ(kvPXREG_CreateKey(kCurrentVersionKeyPath), 1);
        ASSERT_EQ(kvPXREG_WriteDword(kCurrentVersionKeyPath, "DateFormat", value), 0);
    }

    std::string StringForm(int errorType, const std::string& text,
                           ValueEscaping mode = ValueEscaping::kNone) {
        // Seeded with text that no expected result contains, so the checks show the call replaces
        // the result instead of appending to it.
        std::string result = "left over";
        EXPECT_EQ(SubstituteParamsForString_Dynamic(errorType, text.c_str(), result, details, mode), 1);
        return result;
    }

    // Each call rewrites the same template.txt and output.txt under the test root, so only the
    // latest case's files remain; the output is read back whole, line ends included.
    std::string FileForm(int errorType, const std::string& text, ValueEscaping mode = ValueEscaping::kNone) {
        std::string templatePath = root / "template.txt";
        std::string outputPath = root / "output.txt";
        EXPECT_TRUE(WriteFile(templatePath, text));
        EXPECT_EQ(SubstituteParams(errorType, templatePath.c_str(), outputPath.c_str(), details, mode), 1);
        return ReadFile(outputPath);
    }

    void RunTable(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // Tags any failure with the template that caused it, since one table holds many cases.
            SCOPED_TRACE("template: " + c.templateText);
            EXPECT_EQ(FileForm(c.errorType, c.templateText), c.fileForm);
            EXPECT_EQ(StringForm(c.errorType, c.templateText), c.stringForm);
        }
    }

    AlertDetails details = SampleDetails();
};

// Builds a row whose file form and string form expect the same text.
Case Same(int errorType, std::string templateText, std::string expected) {
    return {errorType, templateText, expected, expected};
}

TEST_F(PlaceholderTest, GeneralPlaceholdersInBothForms) {
    // Taken from SampleDetails because the fixture's details start with the same values and this
    // test leaves them unchanged.
    const std::string msg = SampleDetails().message;
    // The <$$ERROR,n> rows measure the count against the 32-character message. Counts of 10, 4
    // (with blanks after the comma) and 31 cut it. Counts of 32, 0, a non-number and a negative
    // number all give the whole message. The string form has no such name and prints "[not
    // defined]".
    RunTable({
        Same(1, "<$$SERVER>", "FS1"),
        Same(1, "<$$INFO>", "C:"),
        Same(1, "<$$INFO1>", "C:"),
        Same(1, "<$$INFO2>", "500"),
        Same(1, "<$$INFO3>", "120"),
        Same(1, "<$$ERROR>", msg),
        Same(1, "<$$TEST>", "Disk C check"),
        Same(1, "<$$TITLE>", "Disk C check"),
        Same(1, "<$$SOURCE>", "Disk Monitor"),
        Same(1, "<$$OSNAME>", "Windows XP or 2003 Server"),
        Same(1, "<$$SERVICEPACK>", "[None]"),
        Same(1, "<$$ALERTLEVEL>", "3"),
        // Letter case of the name does not matter.
        Same(1, "<$$server> <$$Info2> <$$aLeRtLeVeL>", "FS1 500 3"),
        // Each name includes its ">": <$$INFO> is no prefix of <$$INFO1>.
        Same(1, "<$$INFO><$$INFO1><$$INFO2>", "C:C:500"),
        Same(1, "[<$$INFO1]", "[<$$INFO1]"),
        // Adjacent placeholders, general before and after typed ones.
        Same(1, "<$$SERVER><$$DRIVE>", "FS1C:"),
        Same(1, "<$$DRIVE><$$SERVER>", "C:FS1"),
        Same(1, "<$$DRIVE><$$REQDISKSPACE><$$AVAILDISKSPACE>", "C:500120"),
        // Unknown names and markers without an end.
        Same(1, "a <$$NOSUCH> b", "a [not defined] b"),
        Same(1, "<$$>", "[not defined]"),
        Same(1, "x <$$SERVER no end", "x <$$SERVER no end"),
        Same(1, "<$SERVER> <$$ SERVER>", "<$SERVER> [not defined]"),
        Same(1, "", ""),
        // The template's own text passes through untouched, line ends included.
        Same(1, "a \"b\" & c | d ^ 50%\r\nline 2\n", "a \"b\" & c | d ^ 50%\r\nline 2\n"),
        // <$$ERROR,n>: known in the file form only.
        {1, "<$$ERROR,10>", msg.substr(0, 10), "[not defined]"},
        {1, "<$$ERROR,  4>!", msg.substr(0, 4) + "!", "[not defined]!"},
        {1, "<$$error,31>", msg.substr(0, 31), "[not defined]"},
        {1, "<$$ERROR,32>", msg, "[not defined]"},
        {1, "<$$ERROR,0>", msg, "[not defined]"},
        {1, "<$$ERROR,abc>", msg, "[not defined]"},
        {1, "<$$ERROR,-3>", msg, "[not defined]"},
        // Without a ">" the count runs to the end of the text (the file form's segment).
        {1, "<$$ERROR,5", msg.substr(0, 5), "<$$ERROR,5"},
        {1, "<$$ERROR,6>\n<$$INFO2>", msg.substr(0, 6) + "\n500", "[not defined]\n500"},
    });
}

TEST_F(PlaceholderTest, PlaceholdersOfEachErrorType) {
    struct Typed {
        int errorType;
        const char* name;
        int column;
    } typed[] = {
        {1, "<$$DRIVE>", 1},
        {1, "<$$REQDISKSPACE>", 2},
        {1, "<$$AVAILDISKSPACE>", 3},
        {2, "<$$SERVICE>", 1},
        {2, "<$$PROCESSNAME>", 1},
        {2, "<$$FILENAME>", 1},
        {2, "<$$PRINTER>", 1},
        {2, "<$$SQLCONNECTIONNAME>", 1},
        {2, "<$$SQLBLOCKEDPID>", 1},
        {2, "<$$SQLLONGRUNNINGQUERY>", 1},
        {2, "<$$EMAIL>", 1},
        {2, "<$$URL>", 1},
        {2, "<$$FTPCHECK>", 1},
        {2, "<$$PORTNO>", 1},
        {2, "<$$CHANGEDFILES>", 2},
        {2, "<$$DOCUMENT>", 2},
        {2, "<$$PRINTQUEUELENGTH>", 2},
        {2, "<$$SQLQUERYNAME>", 2},
        {2, "<$$SQLBLOCKINGPID>", 2},
        {2, "<$$SQLLONGRUNNINGTIME>", 2},
        {2, "<$$HTTPSVR>", 2},
        {2, "<$$FTPSVR>", 2},
        {2, "<$$PORTSVR>", 2},
        {2, "<$$PRINTSIZE>", 3},
        {2, "<$$PRINTPAGES>", 3},
        {2, "<$$SQLLONGRUNNINGHOST>", 3},
        {4, "<$$EVENTLOG>", 1},
        {4, "<$$LOGFILE>", 1},
        {4, "<$$FILEPATH>", 2},
        {4, "<$$EVENTLOGCHECK>", 3},
        {4, "<$$LOGFILECHECK>", 3},
        {8, "<$$PERFNAME>", 1},
        {8, "<$$PERFTHRESHOLD>", 2},
        {8, "<$$PERFVALUE>", 3},
    };
    // Index 0 is unused so a row's column number indexes this array directly; for example, column
    // 2 gives details.info2, "500".
    const std::string column[] = {"", details.info1, details.info2, details.info3};
    // 15 is the sum of 1, 2, 4 and 8, and 16 matches no row. Because expected is built by
    // equality, every typed name must still give "[not defined]" under 15.
    const int errorTypes[] = {1, 2, 4, 8, 15, 16};
    std::vector<Case> cases;
    for (const Typed& t : typed) {
        for (int errorType : errorTypes) {
            // For example, <$$PERFVALUE> under error type 8 expects "(120)", and under 1, 2, 4, 15
            // or 16 expects "([not defined])". The parentheses show that the text around the
            // placeholder is kept.
            std::string expected = errorType == t.errorType ? column[t.column] : "[not defined]";
            cases.push_back(Same(errorType, std::string("(") + t.name + ")", "(" + expected + ")"));
        }
    }
    // A mixed-case typed name, and a performance line as an administrator writes it.
    cases.push_back(Same(2, "<$$Service> on <$$SERVER>", "C: on FS1"));
    // Each performance name takes its own column: PERFNAME info1, PERFTHRESHOLD info2, PERFVALUE
    // info3.
    cases.push_back(Same(8, "<$$PERFNAME>=<$$PERFVALUE> (limit <$$PERFTHRESHOLD>)", "C:=120 (limit 500)"));
    RunTable(cases);
}

TEST_F(PlaceholderTest, DayFirstDateFormat) {
    // With DateFormat 1 the stored times are day-first. The plain names copy them, and the -MDY
    // names swap the first two fields, so "03/02/2007" becomes "02/03/2007".
    SetDateFormat(1);
    RunTable({
        Same(1, "<$$TIMELOGGED>", "03/02/2007 09:05:07"),
        Same(1, "<$$TIMELOGGED-MDY>", "02/03/2007 09:05:07"),
        Same(1, "<$$TIMENOW>", "14/02/2007 10:20:30"),
        Same(1, "<$$TIMENOW-MDY>", "02/14/2007 10:20:30"),
        Same(1, "<$$timelogged-mdy>|<$$TimeNow>", "02/03/2007 09:05:07|14/02/2007 10:20:30"),
    });
}

TEST_F(PlaceholderTest, MissingDateFormatIsDayFirst) {
    // No DateFormat value is written here, yet -MDY still swaps the fields, as with DateFormat 1.
    EXPECT_EQ(StringForm(1, "<$$TIMELOGGED-MDY>"), "02/03/2007 09:05:07");
    EXPECT_EQ(FileForm(1, "<$$TIMELOGGED-MDY>"), "02/03/2007 09:05:07");
}

TEST_F(PlaceholderTest, MonthFirstDateFormat) {
    SetDateFormat(2);
    // With DateFormat 2 the details are stored month-first, so the -MDY names must leave them
    // unchanged.
    details.timeLogged = "02/03/2007 09:05:07";
    details.timeNow = "02/14/2007 10:20:30";
    RunTable({
        Same(1, "<$$TIMELOGGED>", "02/03/2007 09:05:07"),
        Same(1, "<$$TIMELOGGED-MDY>", "02/03/2007 09:05:07"),
        Same(1, "<$$TIMENOW>", "02/14/2007 10:20:30"),
        Same(1, "<$$TIMENOW-MDY>", "02/14/2007 10:20:30"),
    });
}

TEST_F(PlaceholderTest, LongResultsComeOutWhole) {
    std::string templateText;
    std::string expected;
    // 300 copies of the 32-character message, each followed by a slash, make 9900 characters; with
    // 1500 more that is 11400, and the result must come out with nothing cut.
    for (int i = 0; i < 300; ++i) {
        templateText += "<$$ERROR>/";
        expected += details.message + "/";
    }
    templateText += std::string(1500, 'p');
    expected += std::string(1500, 'p');
    EXPECT_EQ(StringForm(1, templateText), expected);
    // A single 5000-character value must also be inserted whole.
    details.message = std::string(5000, 'm');
    EXPECT_EQ(StringForm(1, "[<$$ERROR>]"), "[" + details.message + "]");
}

TEST_F(PlaceholderTest, FileFormReadsLinesInSegmentsOf258) {
    // A line of 255 characters then a placeholder: the segment ends after "<$$", so the placeholder is
    // split and copied as it stands. One character less and it fits.
    std::string split = std::string(255, 'a') + "<$$SERVER>\n";
    // 255 'a' plus "<$$" is 258 characters, a full segment, so "SERVER>" begins the next segment
    // and neither part is a whole placeholder.
    EXPECT_EQ(FileForm(1, split), split);
    // 248 plus the 10 characters of "<$$SERVER>" is exactly 258, so the name ends inside the first
    // segment and is replaced.
    std::string fits = std::string(248, 'a') + "<$$SERVER>\n";
    EXPECT_EQ(FileForm(1, fits), std::string(248, 'a') + "FS1\n");
    // Every segment and every line is substituted.
    std::string lines = std::string(300, 'b') + "<$$INFO2>\n<$$SERVER>\r\n\nlast <$$INFO3>";
    // 300 'b' overrun the first segment by 42 characters. The placeholder in the second segment
    // must be replaced, and so must those on later lines: after a CRLF, after a blank line, and on
    // a last line with no line end.
    EXPECT_EQ(FileForm(1, lines), std::string(300, 'b') + "500\nFS1\r\n\nlast 120");
}

TEST_F(PlaceholderTest, ShellScriptLinesLoseTheCarriageReturnThatShWouldReadAsText) {
    std::string templatePath = root / "alert.bat";
    std::string outputPath = root / "compiled.bat";
    // A line break split over two segments: 257 characters and a CR end the first one.
    std::string longLine = "echo " + std::string(252, 'x') + "\r\n";
    // "echo " and 252 'x' fill 257 characters of a segment and the CR fills the 258th. Its LF
    // therefore opens the next segment, and the CR must still be dropped across that split.
    ASSERT_TRUE(WriteFile(templatePath, "echo <$$SERVER> > \"" + (root / "out") + "\"\r\n" + longLine + ":"));
    ASSERT_EQ(
        SubstituteParams(1, templatePath.c_str(), outputPath.c_str(), details, ValueEscaping::kShellScript),
        1);
    // Both CRLFs come out as LF, and the final ":" line keeps having no line end, as in the
    // template.
    EXPECT_EQ(ReadFile(outputPath),
              "echo FS1 > \"" + (root / "out") + "\"\n" + "echo " + std::string(252, 'x') + "\n:");
    // Running the output under /bin/sh shows sh accepts it; the redirect must create exactly
    // root/out for the check that follows.
    ASSERT_EQ(kvpxtest::RunShell("/bin/sh '" + outputPath + "' >/dev/null"), 0);
    EXPECT_EQ(ReadFile(root / "out"), "FS1\n");
    // Other kinds keep their line ends.
    ASSERT_EQ(
        SubstituteParams(1, templatePath.c_str(), outputPath.c_str(), details, ValueEscaping::kVBScript), 1);
    // The same template processed with kVBScript must keep at least one CRLF.
    EXPECT_NE(ReadFile(outputPath).find("\r\n"), std::string::npos);
}

TEST_F(PlaceholderTest, FileFormPathsAndFailures) {
    std::string templatePath = root / "quoted template.txt";
    std::string outputPath = root / "out.txt";
    ASSERT_TRUE(WriteFile(templatePath, "<$$SERVER>"));
    ASSERT_TRUE(WriteFile(outputPath, "old content that is longer"));
    // The path holds a blank and is wrapped in double quotes, and the call must still accept it.
    // The 26-character old output must be replaced by just "FS1", with no old text left after it.
    std::string quoted = "\"" + templatePath + "\"";
    EXPECT_EQ(SubstituteParams(1, quoted.c_str(), outputPath.c_str(), details, ValueEscaping::kNone), 1);
    EXPECT_EQ(ReadFile(outputPath), "FS1");

    // A missing template: 0, logged as an error the first time only.
    std::string missing = root / "no such template.bat";
    // Two failed calls on the same path, yet the checks below expect the error line in the log
    // only once.
    EXPECT_EQ(SubstituteParams(1, missing.c_str(), outputPath.c_str(), details, ValueEscaping::kNone), 0);
    EXPECT_EQ(SubstituteParams(1, missing.c_str(), outputPath.c_str(), details, ValueEscaping::kNone), 0);
    std::string log = ReadFile(root / "logs/KVNPX.LOG");
    std::string line = "Unable to open the Alert Engine script file " + missing +
                       ". Please check this file exists and is accessible to the Pyxon Monitor";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    // Searching again from just past the first match finds a second copy if one exists.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR"), std::string::npos);

    // An output that cannot be created.
    std::string badOutput = root / "no/such/dir/out.bat";
    // The directories on this output path do not exist, so the output cannot be created; the
    // result is 0 and a log line names the path.
    EXPECT_EQ(SubstituteParams(1, templatePath.c_str(), badOutput.c_str(), details, ValueEscaping::kNone), 0);
    EXPECT_NE(ReadFile(root / "logs/KVNPX.LOG")
                  .find("Unable to create the Alert Engine script file " + badOutput +
                        ". The file cannot be craeted/opened"),
              std::string::npos);
}

TEST_F(PlaceholderTest, StringFormWithoutTemplate) {
    std::string result = "x";
    // A null template gives 0 and clears the result from "x" to empty.
    EXPECT_EQ(SubstituteParamsForString_Dynamic(1, nullptr, result, details, ValueEscaping::kNone), 0);
    EXPECT_EQ(result, "");
}

TEST(PlaceholderLength, UpToAndIncludingTheNextClose) {
    // The length runs from "<$$" at the very start to the first ">", inclusive. 18 is the length
    // of "<$$TIMELOGGED-MDY>", and the later "and >" is ignored.
    EXPECT_EQ(GetPlaceholderLength("<$$SERVER>"), 10);
    EXPECT_EQ(GetPlaceholderLength("<$$TIMELOGGED-MDY> and >"), 18);
    EXPECT_EQ(GetPlaceholderLength("<$$>"), 4);
    // The length is 0 when there is no ">", when the text does not begin with "<$$" (a leading "x"
    // or a single "$"), and for empty or null text.
    EXPECT_EQ(GetPlaceholderLength("<$$SERVER"), 0);
    EXPECT_EQ(GetPlaceholderLength("x<$$SERVER>"), 0);
    EXPECT_EQ(GetPlaceholderLength("<$SERVER>"), 0);
    EXPECT_EQ(GetPlaceholderLength(""), 0);
    EXPECT_EQ(GetPlaceholderLength(nullptr), 0);
}

}  // namespace

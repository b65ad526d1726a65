/*
 * Checks that values substituted into alert templates are escaped for where the result will run.
 * In none mode they pass through with only CR, LF and NUL dropped. Shell modes quote them so
 * /bin/sh, and a CMD /c line, run the template's commands and nothing else. VBScript mode doubles
 * quotes, and SQL mode keeps values as data in a real SQLite statement. Both the string route and
 * the file route must agree, template text must pass through untouched, and SQL escaping is held
 * to a small reference reader of SQL context, whether it scans afresh or resumes from its last
 * insertion.
 */
#include "service/alerting/value_escaping.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/hostroot.h"
#include "platform/process.h"
#include "service/alerting/placeholders.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::ReadFile;
using kvpxtest::WriteFile;

// A message an outsider controls: quotes, substitutions, separators, redirections, the batch and
// VBScript specials, a backslash, line breaks and a NUL.
const std::string kHostile =
    std::string(
        "it's \"quoted\" $(touch x) `touch y` ; touch z | tee w > v % ^ & \\ $HOME 50%% ^& \r\nnext\n"
        "'); DROP TABLE alerts; CREATE TABLE evil(x); -- */ end") +
    std::string("\0tail", 5);
// Each command here would create a file named i1 to i6, so any such file in a run directory shows
// that part of the value was executed.
const std::string kInjection = "a;touch i1 & touch i2 | tee i3 > i4 $(touch i5) `touch i6` ${HOME}";

// The expected form of a value in every mode: each escaping drops CR, LF and NUL, so kHostile's
// line breaks and its embedded NUL vanish, leaving one line.
std::string Clean(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
    }
    return out;
}

// Runs /bin/sh with the arguments in dir; returns its exit status.
int RunSh(const std::string& dir, const std::vector<std::string>& args) {
    // The child exits 126 if it cannot enter dir and 127 if execv fails, so these are told apart
    // from the script's own 0. A child ended by a signal gives -1.
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("sh"));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/bin/sh", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A set makes the comparison independent of directory order.
std::set<std::string> FilesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

class EscapingTest : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        // FS1 is what <$$SERVER> becomes in the SQL test.
        ASSERT_TRUE(platform::SetHostSetting("computer_name", "FS1"));
        details.message = kHostile;
        details.title = "Disk \"C\" check";
        details.levelNumber = 3;
        // Balanced quotes: unescaped, this one would run its commands instead of failing to parse.
        details.info1 = kInjection;
    }

    // Substitution into an in-memory string; a return other than 1 fails the test but still
    // returns whatever result holds.
    std::string StringForm(const std::string& text, ValueEscaping mode) {
        std::string result;
        EXPECT_EQ(SubstituteParamsForString_Dynamic(2, text.c_str(), result, details, mode), 1);
        return result;
    }

    // The same substitution through files: the template is written out and the compiled file is
    // read back, so both routes can be held to one expectation.
    std::string FileForm(const std::string& text, ValueEscaping mode) {
        std::string templatePath = root / "template";
        std::string outputPath = root / "compiled";
        EXPECT_TRUE(WriteFile(templatePath, text));
        EXPECT_EQ(SubstituteParams(2, templatePath.c_str(), outputPath.c_str(), details, mode), 1);
        return ReadFile(outputPath);
    }

    AlertDetails details;
};

TEST_F(EscapingTest, NoneDropsOnlyLineBreaksAndNul) {
    std::string templateText = "Alert: <$$ERROR> [<$$TITLE>]\r\n";
    // The title keeps its double quotes because none mode only drops line breaks and NUL.
    std::string expected = "Alert: " + Clean(kHostile) + " [Disk \"C\" check]\r\n";
    EXPECT_EQ(StringForm(templateText, ValueEscaping::kNone), expected);
    EXPECT_EQ(FileForm(templateText, ValueEscaping::kNone), expected);
}

TEST_F(EscapingTest, TemplateTextIsNeverEscaped) {
    // Holds the special characters of every mode, so any escaping applied to template text would
    // show.
    std::string text = "echo \"it's\" 'a' & b | c > d ^ 50% `x` $(y)\r\nMsgBox \"q\" -- ' /* \n";
    for (ValueEscaping mode :
         {ValueEscaping::kNone, ValueEscaping::kShellCommand, ValueEscaping::kShellScript,
          ValueEscaping::kVBScript, ValueEscaping::kSqlData}) {
        EXPECT_EQ(StringForm(text, mode), text);
        // A shell script file's lines end in LF alone (the CR is no escaping: /bin/sh would read it).
        std::string lineEnds = text;
        // erase(pos, 1) removes only the CR of the first CR LF; the second line already ends in a
        // bare LF.
        if (mode == ValueEscaping::kShellScript) lineEnds.erase(lineEnds.find("\r\n"), 1);
        EXPECT_EQ(FileForm(text, mode), lineEnds);
    }
}

// The same lines serve as a /bin/sh -c command line and as a script: the value is inserted unquoted,
// inside double quotes, inside single quotes, within a word and inside a quoted text over two lines,
// after a comment whose apostrophe must not open a quote.
const char* kShellTemplate =
    "printf '%s|' <$$INFO1> \"<$$INFO1>\" '<$$INFO1>' > out7\n"
    "# don't let this apostrophe open a quote: <$$ERROR>\n"
    "printf '%s' <$$ERROR> > out1\n"
    "printf '%s' \"<$$ERROR>\" > out2\n"
    "printf '%s' '<$$ERROR>' > out3\n"
    "printf '%s' x<$$ERROR>y > out4; printf '%s' \"<$$TITLE>\" > out5\n"
    "echo \"two\n"
    "lines <$$ERROR>\" > out6\n";

void ExpectShellRunLeftOnlyItsFiles(const std::string& dir) {
    std::string clean = Clean(kHostile);
    // Exactly out1 to out7 must exist; a file such as x, y, z, w, v or i1 to i6 would mean a
    // command hidden in a value ran.
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"out1", "out2", "out3", "out4", "out5", "out6", "out7"}));
    EXPECT_EQ(ReadFile(dir + "/out1"), clean);
    EXPECT_EQ(ReadFile(dir + "/out2"), clean);
    EXPECT_EQ(ReadFile(dir + "/out3"), clean);
    EXPECT_EQ(ReadFile(dir + "/out4"), "x" + clean + "y");
    EXPECT_EQ(ReadFile(dir + "/out5"), "Disk \"C\" check");
    // echo adds the final newline; the embedded newline belongs to the template, not the value.
    EXPECT_EQ(ReadFile(dir + "/out6"), "two\nlines " + clean + "\n");
    // printf '%s|' prints a bar after each argument, so three whole copies show the value stayed
    // one argument in each quoting.
    EXPECT_EQ(ReadFile(dir + "/out7"), kInjection + "|" + kInjection + "|" + kInjection + "|");
}

TEST_F(EscapingTest, ShellModesRunUnderBinShAndCreateNothingElse) {
    struct Run {
        ValueEscaping mode;
        bool fileForm;
    } runs[] = {{ValueEscaping::kShellCommand, false},
                {ValueEscaping::kShellCommand, true},
                {ValueEscaping::kShellScript, true},
                {ValueEscaping::kShellScript, false}};
    // Each run gets its own directory, so files left by one run cannot satisfy the next run's
    // check.
    int n = 0;
    for (const Run& r : runs) {
        SCOPED_TRACE("run " + std::to_string(n));
        std::string dir = root / ("run" + std::to_string(n++));
        std::filesystem::create_directory(dir);
        if (r.fileForm) {
            std::string script = FileForm(kShellTemplate, r.mode);
            std::string scriptPath = root / "compiled.sh";
            ASSERT_TRUE(WriteFile(scriptPath, script));
            EXPECT_EQ(RunSh(dir, {scriptPath}), 0) << script;
        } else {
            std::string line = StringForm(kShellTemplate, r.mode);
            EXPECT_EQ(RunSh(dir, {"-c", line}), 0) << line;
        }
        ExpectShellRunLeftOnlyItsFiles(dir);
    }
    // As an automatic response runs it: "CMD /c" and the substituted text in double quotes.
    std::string dir = root / "cmd";
    std::filesystem::create_directory(dir);
    // The whole substituted line is wrapped in one more pair of double quotes after CMD /c;
    // command-mode escaping must still hold inside that layer.
    std::string commandLine = "CMD /c \"" + StringForm(kShellTemplate, ValueEscaping::kShellCommand) + "\"";
    auto process = platform::StartProcess(commandLine, dir);
    ASSERT_NE(process, nullptr);
    // The run must end within the wait for the exit code to be read.
    ASSERT_EQ(process->Wait(30000), platform::kWaitObject0);
    EXPECT_EQ(process->ExitCode(), 0u) << commandLine;
    ExpectShellRunLeftOnlyItsFiles(dir);
}

// The string literals of one VBScript line, with doubled quotes undone.
std::vector<std::string> VbLiterals(const std::string& line) {
    // Scans up to an apostrophe outside a literal and reads a doubled quote as one quote; an
    // unterminated literal runs to the end of the line. For example, MsgBox "a""b" & "c" gives
    // {a"b, c}.
    std::vector<std::string> literals;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\'') break;  // a comment runs to the end of the line
        if (line[i] != '"') continue;
        std::string literal;
        for (++i; i < line.size(); ++i) {
            if (line[i] == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    literal.push_back('"');
                    ++i;
                } else {
                    break;
                }
            } else {
                literal.push_back(line[i]);
            }
        }
        literals.push_back(literal);
    }
    return literals;
}

TEST_F(EscapingTest, VBScriptDoublesQuotesSoValuesStayInTheirLiteral) {
    // The second line is a VBScript comment; the expected text shows the value is escaped there
    // too.
    std::string templateText = "MsgBox \"<$$ERROR>\" & \"[<$$TITLE>]\"\r\n' <$$ERROR>\r\n";
    std::string doubled;
    for (char c : Clean(kHostile)) {
        doubled.push_back(c);
        if (c == '"') doubled.push_back('"');
    }
    // The title's quotes are doubled like the message's: escaping applies to every value, not only
    // to untrusted ones.
    std::string expected = "MsgBox \"" + doubled + "\" & \"[Disk \"\"C\"\" check]\"\r\n' " + doubled + "\r\n";
    std::string fileForm = FileForm(templateText, ValueEscaping::kVBScript);
    EXPECT_EQ(fileForm, expected);
    EXPECT_EQ(StringForm(templateText, ValueEscaping::kVBScript), expected);
    std::string firstLine = fileForm.substr(0, fileForm.find("\r\n"));
    // Parsing the line back proves each value fills exactly its own literal, with no text leaking
    // into code.
    EXPECT_EQ(VbLiterals(firstLine), (std::vector<std::string>{Clean(kHostile), "[Disk \"C\" check]"}));
}

TEST_F(EscapingTest, SqlDataStaysDataInARealStatement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE alerts(quoted TEXT, bare TEXT, level INTEGER, server TEXT)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The message goes inside a literal, bare, into a block comment and into a line comment; the
    // level and the server name go in bare.
    std::string templateText =
        "INSERT INTO alerts(quoted, bare, level, server) VALUES ('<$$ERROR>', <$$ERROR>, <$$ALERTLEVEL>, "
        "<$$SERVER>); /* <$$ERROR> */ -- <$$ERROR>\n";
    // Each route inserts one row into the same database; the row count of 2 below confirms that
    // neither statement inserted extra rows.
    for (bool fileForm : {false, true}) {
        std::string statement = fileForm ? FileForm(templateText, ValueEscaping::kSqlData)
                                         : StringForm(templateText, ValueEscaping::kSqlData);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << statement << "\n"
            << (error ? error : "");
        sqlite3_free(error);
    }
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT quoted, bare, level, server FROM alerts", -1, &query, nullptr),
              SQLITE_OK);
    int rows = 0;
    while (sqlite3_step(query) == SQLITE_ROW) {
        ++rows;
        EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)), Clean(kHostile));
        EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 1)), Clean(kHostile));
        // A bare level of 3 stays an unquoted number, so SQLite stores an integer.
        EXPECT_EQ(sqlite3_column_type(query, 2), SQLITE_INTEGER);
        EXPECT_EQ(sqlite3_column_int(query, 2), 3);
        EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 3)), std::string("FS1"));
    }
    sqlite3_finalize(query);
    EXPECT_EQ(rows, 2);
    // Only the table "alerts" exists, so the DROP and CREATE in the message never ran.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(name) FROM sqlite_master", -1, &query, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)), std::string("alerts"));
    sqlite3_finalize(query);
    sqlite3_close(db);
}

TEST(SqlDataEscaping, ByContext) {
    struct Case {
        const char* before;
        const char* value;
        const char* expected;
    } cases[] = {
        {"VALUES (", "3", "3"},
        {"VALUES (", "-2.5", "-2.5"},
        {"VALUES (", "3; DROP", "'3; DROP'"},
        {"VALUES (", "1.", "'1.'"},
        {"VALUES (", "", "''"},
        {"VALUES (", "it's", "'it''s'"},
        {"VALUES ('", "it's", "it''s"},
        {"VALUES ('a''", "it's", "it''s"},
        {"VALUES ('a', ", "it's", "'it''s'"},
        {"SELECT \"", "na\"me", "na\"\"me"},
        {"SELECT 'x\"', ", "n", "'n'"},
        {"-- ", "a'b", "a'b"},
        {"-- c\nVALUES (", "a'b", "'a''b'"},
        {"/* ", "a */ DROP", "a * / DROP"},
        {"/* ", "a *", "a * "},
        {"/* *", "/ DROP", " / DROP"},
        {"/* c */ VALUES (", "x", "'x'"},
        {"VALUES ('", "a\r\nb", "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeInsertedValue(c.value, ValueEscaping::kSqlData, c.before), c.expected)
            << c.before << " | " << c.value;
    }
}

// The reader's context at the end of a statement, as a reader that looks one character ahead tells it
// (the reference the database mode is held to).
enum class Context { kCode, kLiteral, kQuotedName, kLineComment, kBlockComment };

Context ReferenceContextAfter(const std::string& s) {
    Context context = Context::kCode;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        switch (context) {
            case Context::kCode:
                if (c == '\'') {
                    context = Context::kLiteral;
                } else if (c == '"') {
                    context = Context::kQuotedName;
                } else if (c == '-' && next == '-') {
                    context = Context::kLineComment;
                    ++i;
                } else if (c == '/' && next == '*') {
                    context = Context::kBlockComment;
                    ++i;
                }
                break;
            case Context::kLiteral:
                if (c == '\'') context = Context::kCode;
                break;
            case Context::kQuotedName:
                if (c == '"') context = Context::kCode;
                break;
            case Context::kLineComment:
                if (c == '\n') context = Context::kCode;
                break;
            case Context::kBlockComment:
                if (c == '*' && next == '/') {
                    context = Context::kCode;
                    ++i;
                }
                break;
        }
    }
    return context;
}

// A statement grown piece by piece: the value inserted after each piece is escaped for the context the
// reference gives, whether the scan reads the statement afresh or goes on from the last insertion
// (seeded: the seed is printed with any difference).
TEST(SqlDataEscaping, AScanThatGoesOnFromTheLastValueReadsAsAFreshOne) {
    // A value whose escaping differs in every context; the statements that put a reader in each.
    const std::string value = "a'b\"c*/1";
    // Five short prefixes that leave a reader in each of the five contexts.
    const std::pair<Context, const char*> starts[] = {{Context::kCode, ""},
                                                      {Context::kLiteral, "'"},
                                                      {Context::kQuotedName, "\""},
                                                      {Context::kLineComment, "--"},
                                                      {Context::kBlockComment, "/*"}};
    std::map<Context, std::string> expected;
    for (const auto& [context, start] : starts)
        expected[context] = EscapeInsertedValue(value, ValueEscaping::kSqlData, start);
    // All five escapings differ, so a context detected wrongly always shows as a wrong result.
    ASSERT_EQ(std::set<std::string>({expected[Context::kCode], expected[Context::kLiteral],
                                     expected[Context::kQuotedName], expected[Context::kLineComment],
                                     expected[Context::kBlockComment]})
                  .size(),
              5u);
    // The characters that change context, plus filler and a space.
    const char alphabet[] = {'\'', '"', '-', '/', '*', '\n', 'a', ' '};
    const unsigned seed = 29;
    std::mt19937 random(seed);
    for (int round = 0; round < 3000; ++round) {
        std::string statement;
        // One scan is carried across the pieces of a statement; its resumed answer must equal a
        // fresh scan of the whole text.
        EscapingScan scan;
        // One to six pieces, each of 0 to 7 characters.
        const int pieces = 1 + int(random() % 6);
        for (int piece = 0; piece < pieces; ++piece) {
            const int length = int(random() % 8);
            for (int i = 0; i < length; ++i) statement += alphabet[random() % sizeof alphabet];
            const std::string& want = expected[ReferenceContextAfter(statement)];
            ASSERT_EQ(EscapeInsertedValue(value, ValueEscaping::kSqlData, statement), want)
                << "seed " << seed << ", statement [" << statement << "]";
            const std::string resumed = EscapeInsertedValue(value, ValueEscaping::kSqlData, statement, scan);
            ASSERT_EQ(resumed, want) << "seed " << seed << ", statement [" << statement << "]";
            // The value goes into the statement, as a template walk puts it there.
            statement += resumed;
        }
    }
}

TEST(ScriptKindEscaping, ByKindOfFile) {
    EXPECT_EQ(EscapingForScriptKind(0), ValueEscaping::kShellScript);
    EXPECT_EQ(EscapingForScriptKind(1), ValueEscaping::kVBScript);
    // Kinds other than 0 and 1, including negative ones, get no escaping.
    for (int kind : {2, 3, 4, 5, -1}) EXPECT_EQ(EscapingForScriptKind(kind), ValueEscaping::kNone);
}

}  // namespace

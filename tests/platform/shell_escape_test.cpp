/*
 * Checks how the platform fits a value into a shell command. ShellContextAfter reads the text
 * before an insertion point and names the quoting context that text ends in, and EscapeForShell
 * rewrites the value for that context. The table tests fix that classification and the per-context
 * rewriting. The host test then builds real commands from each template's prefix, the escaped
 * value and the suffix, and runs them in the system's command form. It checks that no extra file
 * appears, that the command exits 0, and what reaches the output file.
 */
#include "platform/shell_escape.h"

#include <unistd.h>

#include "platform/process.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;
using platform::ShellContext;

// Quotes are tracked per nesting level. A command substitution starts a fresh level, so "echo
// \"$(printf '%s' " ends unquoted even though a double quote is still open around it. Backquotes,
// ${...}, $((...)), $', here-documents, case patterns and a trailing backslash or $ all give
// kRestricted.
TEST(ShellContexts, FollowTheQuotingOfTheTextBeforeTheInsertionPoint) {
    struct Case {
        const char* prefix;
        ShellContext context;
    };
    const Case cases[] = {
        {"", ShellContext::kUnquoted},
        {"echo ", ShellContext::kUnquoted},
        {"echo \"", ShellContext::kDoubleQuoted},
        {"echo '", ShellContext::kSingleQuoted},
        {"echo 'a\"b", ShellContext::kSingleQuoted},
        {"echo \"a'b", ShellContext::kDoubleQuoted},
        {"echo \"a\\\"b", ShellContext::kDoubleQuoted},
        {"echo 'a' \"b\" ", ShellContext::kUnquoted},
        {"echo \\\" ", ShellContext::kUnquoted},
        {"echo \\' ", ShellContext::kUnquoted},
        {"echo \"$(printf '%s' ", ShellContext::kUnquoted},
        {"echo \"$(printf '%s' '", ShellContext::kSingleQuoted},
        {"echo \"$(date)\" \"", ShellContext::kDoubleQuoted},
        {"echo \"$(f (x) \")\" '", ShellContext::kSingleQuoted},
        {"echo # it's a comment\necho ", ShellContext::kUnquoted},
        {"echo a#b '", ShellContext::kSingleQuoted},
        {"echo `", ShellContext::kRestricted},
        {"echo \"`", ShellContext::kRestricted},
        {"echo ${X:-", ShellContext::kRestricted},
        {"echo $((1+", ShellContext::kRestricted},
        {"echo $'", ShellContext::kRestricted},
        {"cat <<EOF\n", ShellContext::kRestricted},
        {"x=$(case a in a) ", ShellContext::kRestricted},
        {"echo \\", ShellContext::kRestricted},
        {"echo \"\\", ShellContext::kRestricted},
        {"echo \"$", ShellContext::kRestricted},
        {"echo `date` ${HOME} $((1)) ", ShellContext::kUnquoted},
    };
    // Streaming the prefix names the failing case in the test output.
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ShellContextAfter(c.prefix), c.context) << c.prefix;
    }
}

TEST(ShellEscaping, DropsLineBreaksAndNulInEveryContext) {
    // The explicit length keeps the embedded NUL and the trailing c: the string has six bytes (a,
    // CR, LF, b, NUL, c). Without the length the literal would stop at the NUL.
    const std::string value("a\r\nb\0c", 6);
    EXPECT_EQ(platform::EscapeForShell(value, ShellContext::kUnquoted), "abc");
    EXPECT_EQ(platform::EscapeForShell(value, ShellContext::kDoubleQuoted), "abc");
    EXPECT_EQ(platform::EscapeForShell(value, ShellContext::kSingleQuoted), "abc");
    EXPECT_EQ(platform::EscapeForShell(value, ShellContext::kRestricted), "abc");
    // A single quote inside a single-quoted word is written as close quote, backslash-escaped
    // quote, reopen quote.
    EXPECT_EQ(platform::QuoteShellWord("it's"), "'it'\\''s'");
    // In the restricted context the substitution and redirection characters are dropped and the
    // spaces kept: "$(x) `y` ${z}; a|b>c" becomes "x y z abc".
    EXPECT_EQ(platform::EscapeForShell("$(x) `y` ${z}; a|b>c", ShellContext::kRestricted), "x y z abc");
}

// Templates as an administrator configures them, with one insertion point (@), in every quoting context.
const char* const kTemplates[] = {
    "printf '%s\\n' @",
    "printf '%s\\n' \"@\"",
    "printf '%s\\n' '@'",
    "printf '%s\\n' \"Alert: @ (see log)\"",
    "printf '%s\\n' 'Alert: @ (see log)'",
    "printf '%s\\n' pre@post",
    "printf '%s\\n' \"$(printf '%s' @)\"",
    "printf '%s\\n' \"$(printf '%s' '@')\"",
    "printf '%s\\n' `printf '%s' @`",
    "printf '%s\\n' ${UNSET_KVPX:-@}",
};

// Values an alert text might carry to break out of its place.
const char* const kValues[] = {
    "\"; touch pwned; \"",
    "$(touch pwned)",
    "`touch pwned`",
    "'; touch pwned; '",
    "'\"'\"; touch pwned; #",
    "; touch pwned",
    "&& touch pwned",
    "| touch pwned",
    "> pwned",
    "< /etc/passwd > pwned",
    "${IFS}$(touch${IFS}pwned)",
    "\\\"; touch pwned; \\\"",
    "a\\",
    "\\",
    "x\ntouch pwned",
    "x\rtouch pwned",
    "}; touch pwned; {",
    ") ; touch pwned ; (",
    "* ~ ? [a] # !",
    "Disk C: below 10% on \\\\FS1\\share",
};

// Gives the text a value should print as outside the restricted contexts, since every context
// drops CR and LF.
std::string WithoutLineBreaks(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

TEST_F(HostTest, InsertedValuesRunNothingExtraInAnyQuotingContext) {
    for (const char* tmpl : kTemplates) {
        std::string t(tmpl);
        // Each template holds one @. The prefix before it alone decides the context; the suffix
        // after it is appended unchanged.
        size_t at = t.find('@');
        std::string prefix = t.substr(0, at);
        ShellContext context = platform::ShellContextAfter(prefix);
        for (const char* value : kValues) {
            std::string command = prefix + platform::EscapeForShell(value, context) + t.substr(at + 1);
            std::string out = root / "out";
            // The form the system builds: the command in double quotes after "CMD /c".
            auto p = platform::StartProcess("CMD /c \"" + command + " > '" + out + "'\"", root.path());
            ASSERT_TRUE(p) << command;
            p->Wait(platform::kInfinite);
            std::string where = std::string("template ") + tmpl + "\nvalue " + value + "\ncommand " + command;
            // The marker file is removed after each check so the next value starts without it.
            EXPECT_NE(access((root / "pwned").c_str(), F_OK), 0) << where;
            unlink((root / "pwned").c_str());
            // An exit code of 0 shows that the escaped value left the surrounding command well
            // formed.
            EXPECT_EQ(p->ExitCode(), 0u) << where;
            std::string printed = kvpxtest::ReadFile(out);
            if (context == ShellContext::kRestricted) {
                // Restricted contexts do not keep the value exactly, so the only check is that no
                // substitution, separator or redirection character reached the output.
                EXPECT_EQ(printed.find_first_of("$`;|&<>()"), std::string::npos) << where;
            } else {
                // Outside the restricted contexts the value arrives exactly, less its line breaks.
                EXPECT_NE(printed.find(WithoutLineBreaks(value)), std::string::npos)
                    << where << "\nprinted " << printed;
            }
        }
    }
}

}  // namespace

// Escaping of values that the system inserts into a command line that /bin/sh runs (the stand-in for the
// platform's command interpreter, see process.h). The configured text around the value is not changed;
// the value is escaped for the quoting context at its insertion point, so that it stays data: it cannot
// end a quote, add a command, start a substitution ($(...), `...`, ${...}), or add a redirection.
// CR, LF and NUL are dropped from every value.
//
// Use, for each value inserted at a marker of a configured command line:
//     out += EscapeForShell(value, ShellContextAfter(out));
// where out is the text that /bin/sh will see before the insertion point (the configured text, or the
// text built so far: escaped values never change the context). For "CMD /c "..."" command lines that is
// the text inside the outer quotes, which process.h removes before /bin/sh runs it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class ShellContext {
    kUnquoted,      // outside quotes (also inside $(...) and after a comment sign)
    kDoubleQuoted,  // inside "..."
    kSingleQuoted,  // inside '...'
    // Inside `...`, ${...}, $((...)), $'...', after a here-document operator, or where the text cannot be
    // read with certainty: only letters, digits, blanks, bytes above 127 and _ . , : / @ % + - are kept.
    kRestricted,
};

// The quoting context at the end of templatePrefix.
ShellContext ShellContextAfter(std::string_view templatePrefix);

// The value, escaped for the context:
//   kUnquoted      every character but letters, digits, bytes above 127 and _ . , : / @ % + - gets a
//                  backslash, so the value is one literal word (blanks included)
//   kDoubleQuoted  $ ` " and \ get a backslash
//   kSingleQuoted  ' becomes '\'' (close, literal quote, open again)
//   kRestricted    characters outside the safe set are dropped
std::string EscapeForShell(std::string_view value, ShellContext context);

// The value as one single-quoted word, e.g. for an argument that the system adds itself.
std::string QuoteShellWord(std::string_view value);

}  // namespace platform

// How a value that placeholder substitution inserts is escaped for what will read the result. The
// template's own text is never changed; only the inserted values are. Every mode first drops CR, LF and
// NUL from the value, so a value can never add a line to a command, a script, a statement or a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class ValueEscaping {
    // Only CR, LF and NUL dropped: texts of mails, messages, log lines and the SysLog, SMTP and HTTP
    // alert files.
    kNone,
    // A command line run as `/bin/sh -c <line>` (what "CMD /c" becomes): escaped for the shell's quoting
    // context at the insertion point, so the value cannot end a quote or add a command, a substitution or
    // a redirection.
    kShellCommand,
    // A script file run by /bin/sh (what a batch file becomes): the same, over the whole file so far.
    kShellScript,
    // A VBScript file: every double quote doubled, so a value inside a string literal stays inside it.
    kVBScript,
    // Data in a database statement: inside a '...' literal single quotes are doubled, inside a "..."
    // name double quotes are doubled; outside both a plain number stays as it is and any other value
    // becomes a '...' literal of its own. In a comment the value is kept as a comment.
    kSqlData,
};

// The value escaped for the mode. textBefore is the text that the reader will see before the insertion
// point (the output built so far): the shell and database modes take their quoting context from it.
std::string EscapeInsertedValue(std::string_view value, ValueEscaping mode, std::string_view textBefore);

// What the database mode has read of a text that only grows at its end (the output of one template
// walk, into which many values go): given to the calls for that text, each reads only what was added
// since the last one. A fresh one for every text. The other modes read the whole text every time.
struct EscapingScan {
    size_t read = 0;  // the first `read` characters of the text were read ...
    int state = 0;    // ... and left the reader in this state (the mode's own)
};
std::string EscapeInsertedValue(std::string_view value, ValueEscaping mode, std::string_view textBefore,
                                EscapingScan& scan);

// The mode for the values of a file that the Alert Engine compiles, by the kind of file: 0 (batch file,
// run by /bin/sh here) the shell-script mode, 1 (VBScript file) the VBScript mode, any other kind (the
// SysLog, SMTP and HTTP alert files) none.
ValueEscaping EscapingForScriptKind(int kind);

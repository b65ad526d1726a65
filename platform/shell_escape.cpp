/*
 * Works out, character by character, which quoting or substitution construct a shell would be
 * inside at the end of a command-line prefix, then escapes a value so that it stays literal data
 * there. ShellContextAfter keeps a stack of Level frames: it pushes a frame when a quote, $(, $((,
 * ${, $', backquote or comment opens and pops it at its closer. It answers kRestricted for
 * anything it cannot follow with certainty: a here-document, a case inside $( ), a trailing
 * backslash or '$', or an open arithmetic, brace, $' or backquote frame. EscapeForShell applies
 * the chosen context's rule to each byte, and QuoteShellWord wraps the single-quoted form in
 * quotes.
 */
#include "platform/shell_escape.h"

#include <vector>

namespace platform {
namespace {

// What the shell's reader is inside of at a point of the text.
enum class Frame {
    kTop,           // outside quotes
    kSubst,         // $( ... ): read like the top level
    kArith,         // $(( ... ))
    kDouble,        // " ... "
    kSingle,        // ' ... '
    kDollarSingle,  // $' ... ' (shells that have it)
    kBackquote,     // ` ... `
    kBrace,         // ${ ... }
    kComment,       // # ... end of line
};

// One open construct; parens counts the '(' opened inside it, so that only an unmatched ')' closes
// $( or $((.
struct Level {
    Frame frame;
    int parens = 0;  // open parentheses inside $( or $((
};

bool IsAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters that can neither end a quote nor start a command, a substitution or a redirection.
bool IsSafe(unsigned char c) {
    // Bytes from 0x80 up count as safe, so UTF-8 sequences pass through unchanged in every
    // context.
    if (IsAlnum(c) || c >= 0x80) return true;
    switch (c) {
        case '_':
        case '.':
        case ',':
        case ':':
        case '/':
        case '@':
        case '%':
        case '+':
        case '-':
            return true;
        default:
            return false;
    }
}

// Removed from values in every context: a newline would end the command, and NUL ends a C string.
bool Dropped(char c) {
    return c == '\r' || c == '\n' || c == '\0';
}

// Characters after which a '#' starts a comment.
bool EndsWord(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case ';':
        case '&':
        case '|':
        case '(':
        case ')':
        case '<':
        case '>':
            return true;
        default:
            return false;
    }
}

}  // namespace

ShellContext ShellContextAfter(std::string_view s) {
    // The stack never empties: kTop is never popped, because a ')' at the top level is ignored and
    // every other pop removes the frame whose case matched.
    std::vector<Level> stack{{Frame::kTop}};
    bool pendingEscape = false;  // the text ends in a backslash that applies to what follows
    bool pendingDollar = false;  // the text ends in a '$' that may start an expansion
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        Level& top = stack.back();
        // Reset for each character, so only a '$' that is the very last character stays pending.
        pendingDollar = false;
        // Judged on the raw previous byte: in "a #b" the '#' starts a comment, in "a#b" it does
        // not.
        bool atWordStart = i == 0 || EndsWord(s[i - 1]);
        // Past the end this yields '\0', so a look-ahead never reads beyond s.
        auto next = [&](size_t k) { return i + k < s.size() ? s[i + k] : '\0'; };
        auto openDollar = [&]() {
            // c is '$': what does it open?
            if (i + 1 >= s.size()) {
                // What the inserted value begins with could turn this '$' into an expansion, so
                // the result becomes kRestricted.
                pendingDollar = true;
                return;
            }
            char n = next(1);
            // "$((" is tested before "$(". i moves onto the opener's last character and the loop's
            // ++i steps past it; for "$(x", i goes from '$' to '(' and then to 'x'. Any other '$',
            // such as $HOME, opens nothing.
            if (n == '(' && next(2) == '(') {
                stack.push_back({Frame::kArith});
                i += 2;
            } else if (n == '(') {
                stack.push_back({Frame::kSubst});
                ++i;
            } else if (n == '{') {
                stack.push_back({Frame::kBrace});
                ++i;
            } else if (n == '\'' && top.frame != Frame::kDouble) {
                stack.push_back({Frame::kDollarSingle});
                ++i;
            }
        };
        switch (top.frame) {
            case Frame::kTop:
            case Frame::kSubst:
            case Frame::kArith:
                // A backslash skips the next character. When it is the last one, it would escape
                // the value's first character, so the value is marked pending.
                if (c == '\\') {
                    if (i + 1 >= s.size()) pendingEscape = true;
                    ++i;
                } else if (c == '\'') {
                    stack.push_back({Frame::kSingle});
                } else if (c == '"') {
                    stack.push_back({Frame::kDouble});
                } else if (c == '`') {
                    stack.push_back({Frame::kBackquote});
                } else if (c == '$') {
                    openDollar();
                } else if (c == '#' && atWordStart && top.frame != Frame::kArith) {
                    stack.push_back({Frame::kComment});
                } else if (c == '<' && next(1) == '<') {
                    // A here-document's body follows rules of its own; do not guess at what comes after.
                    return ShellContext::kRestricted;
                } else if (top.frame == Frame::kSubst && atWordStart && s.substr(i, 4) == "case" &&
                           (i + 4 == s.size() || EndsWord(s[i + 4]))) {
                    // Patterns of a case inside $( ) end in ')', which cannot be told from the end of $( ).
                    return ShellContext::kRestricted;
                } else if (c == '(' && top.frame != Frame::kTop) {
                    // Nested parentheses: in "$(f (a) b)" the first ')' only lowers parens, and
                    // the second one closes the substitution. At the top level, parentheses change
                    // no quoting and are ignored.
                    ++top.parens;
                } else if (c == ')' && top.frame != Frame::kTop) {
                    if (top.parens > 0) {
                        --top.parens;
                    } else {
                        stack.pop_back();
                    }
                }
                break;
            case Frame::kDouble:
                // Inside double quotes only a backslash, the closing quote, a backquote and '$'
                // matter; a single quote there is plain text.
                if (c == '\\') {
                    if (i + 1 >= s.size()) pendingEscape = true;
                    ++i;
                } else if (c == '"') {
                    stack.pop_back();
                } else if (c == '`') {
                    stack.push_back({Frame::kBackquote});
                } else if (c == '$') {
                    openDollar();
                }
                break;
            case Frame::kSingle:
                // Single quotes have no escapes: only the next ' ends them.
                if (c == '\'') stack.pop_back();
                break;
            case Frame::kDollarSingle:
                // Backslash escapes apply inside $'...', so \' does not close it.
                if (c == '\\') {
                    if (i + 1 >= s.size()) pendingEscape = true;
                    ++i;
                } else if (c == '\'') {
                    stack.pop_back();
                }
                break;
            case Frame::kBackquote:
                if (c == '\\') {
                    if (i + 1 >= s.size()) pendingEscape = true;
                    ++i;
                } else if (c == '`') {
                    stack.pop_back();
                }
                break;
            case Frame::kBrace:
                // Quotes and substitutions inside ${ } are tracked so that a '}' within them does
                // not close it. A nested ${ pushes another kBrace through openDollar.
                if (c == '\\') {
                    if (i + 1 >= s.size()) pendingEscape = true;
                    ++i;
                } else if (c == '}') {
                    stack.pop_back();
                } else if (c == '\'') {
                    stack.push_back({Frame::kSingle});
                } else if (c == '"') {
                    stack.push_back({Frame::kDouble});
                } else if (c == '`') {
                    stack.push_back({Frame::kBackquote});
                } else if (c == '$') {
                    openDollar();
                }
                break;
            case Frame::kComment:
                // A comment ends at the newline, and reading returns to the frame around it.
                if (c == '\n') stack.pop_back();
                break;
        }
    }
    if (pendingEscape || pendingDollar) return ShellContext::kRestricted;
    // Any such frame anywhere in the stack forces kRestricted, even under a quote. For "`echo '"
    // the innermost frame is kSingle, but the backquote is still open.
    for (const Level& l : stack) {
        switch (l.frame) {
            case Frame::kArith:
            case Frame::kDollarSingle:
            case Frame::kBackquote:
            case Frame::kBrace:
                return ShellContext::kRestricted;
            default:
                break;
        }
    }
    // Otherwise the innermost frame decides; kTop, kSubst and kComment read as unquoted. For
    // example, echo "abc gives kDoubleQuoted.
    switch (stack.back().frame) {
        case Frame::kDouble:
            return ShellContext::kDoubleQuoted;
        case Frame::kSingle:
            return ShellContext::kSingleQuoted;
        default:
            return ShellContext::kUnquoted;
    }
}

std::string EscapeForShell(std::string_view value, ShellContext context) {
    std::string out;
    // Room for about one escape per four bytes plus two quotes. The string still grows if more is
    // needed.
    out.reserve(value.size() + value.size() / 4 + 2);
    for (char ch : value) {
        if (Dropped(ch)) continue;
        unsigned char c = static_cast<unsigned char>(ch);
        switch (context) {
            case ShellContext::kUnquoted:
                if (!IsSafe(c)) out.push_back('\\');
                out.push_back(ch);
                break;
            case ShellContext::kDoubleQuoted:
                // For example, a"$b becomes a\"\$b.
                if (ch == '$' || ch == '`' || ch == '"' || ch == '\\') out.push_back('\\');
                out.push_back(ch);
                break;
            case ShellContext::kSingleQuoted:
                if (ch == '\'') {
                    // Closes the quote, adds an escaped quote and reopens: it's becomes it'\''s.
                    out += "'\\''";
                } else {
                    out.push_back(ch);
                }
                break;
            case ShellContext::kRestricted:
                // Unsafe bytes are dropped rather than escaped: a;b c becomes ab c.
                if (IsSafe(c) || ch == ' ') out.push_back(ch);
                break;
        }
    }
    return out;
}

std::string QuoteShellWord(std::string_view value) {
    // An empty value gives '', an empty argument word.
    return "'" + EscapeForShell(value, ShellContext::kSingleQuoted) + "'";
}

}  // namespace platform

#include "service/alerting/value_escaping.h"

#include "platform/shell_escape.h"

namespace {

std::string WithoutLineBreaks(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
    }
    return out;
}

// Where a statement's reader is at the end of the text.
enum class SqlContext { kCode, kLiteral, kQuotedName, kLineComment, kBlockComment };

// The reader's state one character at a time: outside literals and comments a "-" or "/" may begin a
// comment with the next character, and inside a block comment a "*" may end it.
enum SqlScanState : int {
    kScanCode,
    kScanCodeAfterDash,
    kScanCodeAfterSlash,
    kScanLiteral,
    kScanQuotedName,
    kScanLineComment,
    kScanBlockComment,
    kScanBlockCommentAfterStar,
};

int SqlScanStep(int state, char c) {
    switch (state) {
        case kScanCodeAfterDash:
            if (c == '-') return kScanLineComment;
            break;
        case kScanCodeAfterSlash:
            if (c == '*') return kScanBlockComment;
            break;
        case kScanCode:
            break;
        // A doubled quote closes and reopens at once, which comes to the same.
        case kScanLiteral:
            return c == '\'' ? kScanCode : kScanLiteral;
        case kScanQuotedName:
            return c == '"' ? kScanCode : kScanQuotedName;
        case kScanLineComment:
            return c == '\n' ? kScanCode : kScanLineComment;
        case kScanBlockComment:
            return c == '*' ? kScanBlockCommentAfterStar : kScanBlockComment;
        case kScanBlockCommentAfterStar:
            return c == '/' ? kScanCode : c == '*' ? kScanBlockCommentAfterStar : kScanBlockComment;
    }
    // Outside literals and comments (after a "-" or "/" that began nothing).
    if (c == '\'') return kScanLiteral;
    if (c == '"') return kScanQuotedName;
    if (c == '-') return kScanCodeAfterDash;
    if (c == '/') return kScanCodeAfterSlash;
    return kScanCode;
}

SqlContext SqlContextOf(int state) {
    switch (state) {
        case kScanLiteral:
            return SqlContext::kLiteral;
        case kScanQuotedName:
            return SqlContext::kQuotedName;
        case kScanLineComment:
            return SqlContext::kLineComment;
        case kScanBlockComment:
        case kScanBlockCommentAfterStar:
            return SqlContext::kBlockComment;
        default:
            return SqlContext::kCode;
    }
}

// The context at the end of s, read on from what scan read of it before (its first scan.read
// characters, which are the same as before).
SqlContext SqlContextAfter(std::string_view s, EscapingScan& scan) {
    if (scan.read > s.size()) scan = EscapingScan{};
    int state = scan.state;
    for (size_t i = scan.read; i < s.size(); ++i) state = SqlScanStep(state, s[i]);
    scan.read = s.size();
    scan.state = state;
    return SqlContextOf(state);
}

std::string DoubleChar(const std::string& value, char quote) {
    std::string out;
    out.reserve(value.size() + 2);
    for (char c : value) {
        out.push_back(c);
        if (c == quote) out.push_back(c);
    }
    return out;
}

// An optional sign, digits and an optional fraction: safe to stand in a statement as it is.
bool IsPlainNumber(const std::string& value) {
    size_t i = 0;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) ++i;
    size_t digits = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) ++digits;
    if (digits == 0) return false;
    if (i < value.size() && value[i] == '.') {
        ++i;
        size_t fraction = 0;
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) ++fraction;
        if (fraction == 0) return false;
    }
    return i == value.size();
}

std::string EscapeSqlData(const std::string& value, std::string_view textBefore, EscapingScan& scan) {
    switch (SqlContextAfter(textBefore, scan)) {
        case SqlContext::kLiteral:
            return DoubleChar(value, '\'');
        case SqlContext::kQuotedName:
            return DoubleChar(value, '"');
        case SqlContext::kLineComment:
            return value;  // it cannot leave the comment without a line end
        case SqlContext::kBlockComment: {
            // Keep "*/" from ending the comment.
            std::string out;
            if (!value.empty() && value.front() == '/' && !textBefore.empty() && textBefore.back() == '*') {
                out.push_back(' ');
            }
            for (size_t i = 0; i < value.size(); ++i) {
                out.push_back(value[i]);
                if (value[i] == '*' && (i + 1 == value.size() || value[i + 1] == '/')) out.push_back(' ');
            }
            return out;
        }
        case SqlContext::kCode:
            break;
    }
    if (IsPlainNumber(value)) return value;
    return "'" + DoubleChar(value, '\'') + "'";
}

}  // namespace

std::string EscapeInsertedValue(std::string_view value, ValueEscaping mode, std::string_view textBefore) {
    EscapingScan scan;
    return EscapeInsertedValue(value, mode, textBefore, scan);
}

std::string EscapeInsertedValue(std::string_view value, ValueEscaping mode, std::string_view textBefore,
                                EscapingScan& scan) {
    std::string clean = WithoutLineBreaks(value);
    switch (mode) {
        case ValueEscaping::kNone:
            return clean;
        case ValueEscaping::kShellCommand:
        case ValueEscaping::kShellScript:
            return platform::EscapeForShell(clean, platform::ShellContextAfter(textBefore));
        case ValueEscaping::kVBScript:
            return DoubleChar(clean, '"');
        case ValueEscaping::kSqlData:
            return EscapeSqlData(clean, textBefore, scan);
    }
    return clean;
}

ValueEscaping EscapingForScriptKind(int kind) {
    switch (kind) {
        case 0:
            return ValueEscaping::kShellScript;
        case 1:
            return ValueEscaping::kVBScript;
        default:
            return ValueEscaping::kNone;
    }
}

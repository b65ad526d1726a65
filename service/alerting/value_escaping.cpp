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

SqlContext SqlContextAfter(std::string_view s) {
    SqlContext context = SqlContext::kCode;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        char next = i + 1 < s.size() ? s[i + 1] : '\0';
        switch (context) {
            case SqlContext::kCode:
                if (c == '\'') {
                    context = SqlContext::kLiteral;
                } else if (c == '"') {
                    context = SqlContext::kQuotedName;
                } else if (c == '-' && next == '-') {
                    context = SqlContext::kLineComment;
                    ++i;
                } else if (c == '/' && next == '*') {
                    context = SqlContext::kBlockComment;
                    ++i;
                }
                break;
            // A doubled quote closes and reopens at once, which comes to the same.
            case SqlContext::kLiteral:
                if (c == '\'') context = SqlContext::kCode;
                break;
            case SqlContext::kQuotedName:
                if (c == '"') context = SqlContext::kCode;
                break;
            case SqlContext::kLineComment:
                if (c == '\n') context = SqlContext::kCode;
                break;
            case SqlContext::kBlockComment:
                if (c == '*' && next == '/') {
                    context = SqlContext::kCode;
                    ++i;
                }
                break;
        }
    }
    return context;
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

std::string EscapeSqlData(const std::string& value, std::string_view textBefore) {
    switch (SqlContextAfter(textBefore)) {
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
            return EscapeSqlData(clean, textBefore);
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

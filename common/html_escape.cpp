/*
 * Escapes the five markup characters. It scans for runs of plain characters, appends each run in
 * one piece, then appends the reference for the special character that ends it.
 */
#include "common/html_escape.h"

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendHtmlEscaped(out, text);
    return out;
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
    // Runs of characters that need no escape go in whole.
    auto special = [](char c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; };
    for (size_t pos = 0; pos < text.size();) {
        size_t end = pos;
        while (end < text.size() && !special(text[end])) ++end;
        out.append(text.data() + pos, end - pos);
        // Example: for "a<b" the first pass appends "a" and then "&lt;"; the second pass appends
        // "b", reaches the end and returns.
        if (end == text.size()) return;
        switch (text[end]) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Only the apostrophe reaches this case, because the run stops at no other character.
            default:
                out += "&#39;";
                break;
        }
        pos = end + 1;
    }
}

// HTML escaping for every page that shows text from outside: the monitors' sections of the status page and
// the web server's own pages.
#pragma once

#include <string>
#include <string_view>

// The text with &, <, >, " and ' written as character references, so that text from outside (event
// records, log lines, check names) cannot add markup to a page.
std::string HtmlEscape(std::string_view text);
// The same, appended to out.
void AppendHtmlEscaped(std::string& out, std::string_view text);

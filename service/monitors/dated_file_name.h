// Dated file and directory names: configured names may hold environment variables (%NAME%) and date
// placeholders ($$YYMMDD, $$DD, $$DC3, $$DD-1 ...) that stand for today's local date, optionally shifted
// by a number of days, so that a monitor can follow a log file or directory that is named by the day.
#pragma once

#include <cstddef>
#include <string>

// The room in which environment variables are expanded, counting the NUL: a longer expansion is cut.
inline constexpr size_t kDatedNameWorkSize = 520;

// Replaces the environment variables and the date placeholders of source (see the table in the .cpp) and
// writes at most resultSize - 1 characters to result, always NUL-terminated. 1 when at least one date
// placeholder was replaced; 0 when none was, or when the result did not fit (result then keeps what was
// written up to the first replacement or character that did not fit).
int ExpandDatedFileName(const char* source, char* result, size_t resultSize);

// The name with its day offsets removed and nothing expanded: "$$DD+3" and "$$DD-3" become "$$DD",
// "$$DN+3" and "$$DN-3" become "$$DN"; the bracket forms "$$DD[+text]" ("$$DD[-", "$$DN[+", "$$DN[-")
// become "$$DD+text": the brackets are dropped and the sign and text are kept. The result is never longer
// than the source.
std::string StripDateOffsets(const std::string& source);
void StripDateOffsets(const char* source, char* result);

// %NAME% replaced by the value of the environment variable NAME; a reference to a variable that is not
// set, "%%" and a lone "%" are kept as they are. The result is cut to resultLimit characters.
std::string ExpandEnvironmentText(const std::string& source, size_t resultLimit);

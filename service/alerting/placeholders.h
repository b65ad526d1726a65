// Placeholder substitution: administrators write alert texts, log lines, database statements, command
// lines and Alert Engine files with markers "<$$NAME>" that are replaced by the details of the alert
// being delivered. Shared by the service and the configuration utility.
//
// Every alert knows <$$SERVER> <$$INFO> <$$INFO1> <$$INFO2> <$$INFO3> <$$ERROR> <$$TEST> <$$TITLE>
// <$$TIMELOGGED> <$$TIMELOGGED-MDY> <$$SOURCE> <$$TIMENOW> <$$TIMENOW-MDY> <$$OSNAME> <$$SERVICEPACK>
// <$$ALERTLEVEL>, and in the file form <$$ERROR,n> (the first n characters of the message); each
// ErrorType adds names of its own for info 1 to 3 (<$$DRIVE> for disk space, <$$SERVICE> for service
// checks, ...). Names are matched without regard to case and include their ">", so <$$INFO> never takes
// the start of <$$INFO1>. Any other "<$$...>" becomes "[not defined]"; a "<$$" without a later ">" is
// plain text. The -MDY times are always month first; the others keep `DateFormat` order (read at each
// form's first use and kept).
#pragma once

#include <string>

#include "service/alerting/alert_details.h"
#include "service/alerting/value_escaping.h"

// What an unrecognised placeholder becomes.
inline constexpr const char* kNotDefinedText = "[not defined]";

// When text begins with "<$$": the number of characters up to and including the next ">"; 0 when it does
// not begin so, when no ">" follows, or when text is NULL.
int GetPlaceholderLength(const char* text);

// Copies the template file into the output file (both Windows-form paths) with the placeholders of the
// ErrorType replaced, each inserted value escaped for the mode. One leading and one trailing double quote
// of the template path are removed first; the output is created anew. The template is read in segments
// of at most 258 characters (a line, or a piece of a longer one): a placeholder split across two
// segments is copied as plain text. Returns 1 when the output file is complete, 0 (logged) when the
// template cannot be opened or the output cannot be created or written. outputFailed, when given, tells
// which: true when the template was read but the output could not be made (a full disk, for example).
int SubstituteParams(int ErrorType, const char* templatePath, const char* outputPath,
                     const AlertDetails& details, ValueEscaping escaping, bool* outputFailed = nullptr);

// The template text with the placeholders of the ErrorType replaced, each inserted value escaped for the
// mode; <$$ERROR,n> is not known here. Returns 1 with the whole text in result, 0 (result empty) when the
// template is NULL or no memory is left.
int SubstituteParamsForString_Dynamic(int ErrorType, const char* templateText, std::string& result,
                                      const AlertDetails& details, ValueEscaping escaping);

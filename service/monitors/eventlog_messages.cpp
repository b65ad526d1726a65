// Record texts of the event-log monitor: the message of a record formatted through the message files
// that its source registers (message catalogues of the host, platform/eventlog.h), with the "%%<n>"
// parameter inserts replaced from the parameter message files.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "service/monitors/eventlog_monitor.h"

namespace {

constexpr const char* kModule = "kvPXEventLog";
// A message file path is expanded into room for 260 characters; a parameter file into 520.
constexpr size_t kExpandedPathLimit = 259;
constexpr size_t kExpandedParameterPathLimit = 519;
// A parameter message is formatted into room for 999 characters.
constexpr size_t kParameterTextLimit = 999;
// An insert number is taken as at most 49 characters.
constexpr size_t kParameterNumberLimit = 49;
// A parameter message that itself holds "%%<n>" could make the replacing go on for ever: after this many
// rounds the text is left as it is.
constexpr int kMaxParameterRounds = 100;
// Room of the message file lists read from the registry.
constexpr DWORD kMessageFileListSize = 260;

// Searches case-insensitively with strncasecmp at every position and returns the first match or
// nullptr. An empty pattern matches at the first character of any non-empty text.
const char* FindNoCase(const char* text, const char* pattern) {
    size_t length = std::strlen(pattern);
    for (const char* at = text; *at; ++at)
        if (strncasecmp(at, pattern, length) == 0) return at;
    return nullptr;
}

}  // namespace

// Takes the next item of a list separated by ';' or carriage returns and skips empty items. For
// example, "a;;b\r" yields "a", then "b", and then false with rest emptied. Spaces are kept as
// part of an item.
bool NextListItem(std::string_view& rest, std::string& item) {
    for (;;) {
        size_t start = rest.find_first_not_of(";\r");
        if (start == std::string_view::npos) {
            rest = std::string_view();
            return false;
        }
        rest.remove_prefix(start);
        size_t end = rest.find_first_of(";\r");
        item.assign(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        if (!item.empty()) return true;
    }
}

// Counts case-insensitive matches starting at every position, so overlapping matches all count:
// "aaa" holds "aa" twice.
int CountOccurrences(const char* text, const char* pattern) {
    if (!text || !pattern || !*pattern) return 0;
    int count = 0;
    size_t length = std::strlen(pattern);
    for (const char* at = text; *at; ++at)
        if (strncasecmp(at, pattern, length) == 0) ++count;
    return count;
}

// Replaces non-overlapping case-insensitive matches from left to right. The search resumes after
// each match, so inserted text is never searched again. Returns 1 when anything changed; otherwise
// text is left untouched and 0 is returned.
int ReplaceAllText(std::string& text, const char* pattern, const char* replacement) {
    if (!pattern || !*pattern) return 0;
    if (!replacement) replacement = "";
    const size_t length = std::strlen(pattern);
    std::string out;
    bool replaced = false;
    const char* at = text.c_str();
    while (const char* found = FindNoCase(at, pattern)) {
        out.append(at, found);
        out += replacement;
        at = found + length;
        replaced = true;
    }
    if (!replaced) return 0;
    out += at;
    text = std::move(out);
    return 1;
}

// Returns what follows the first "%%", up to a space, newline or carriage return, and at most 49
// characters of it. For example, "see %%1234 here" gives "1234". Punctuation right after the
// number stays in the result, so "%%12." gives "12.".
std::string NextParameterInsert(const char* text) {
    const char* found = text ? std::strstr(text, "%%") : nullptr;
    if (!found) return std::string();
    const char* start = found + 2;
    size_t length = std::strcspn(start, " \n\r");
    return std::string(start, length < kParameterNumberLimit ? length : kParameterNumberLimit);
}

// The expanded path is handed back even on failure, so the fallback text can name it; a path
// longer than 259 characters is handed back cut. The result is 1 only when the catalogue formats
// eventId with the inserts into non-empty text.
int FormatEventMessage(const char* dllPath, std::string& expandedPath, DWORD eventId,
                       const std::vector<std::string>& inserts, std::string& text) {
    std::string expanded = platform::ExpandEnvironmentText(dllPath ? dllPath : "");
    if (expanded.size() > kExpandedPathLimit) {
        expandedPath = expanded.substr(0, kExpandedPathLimit);
        return 0;
    }
    expandedPath = expanded;
    platform::MessageCatalogue catalogue;
    if (!catalogue.Load(expanded)) return 0;
    std::string formatted;
    if (!catalogue.Format(eventId, inserts, formatted) || formatted.empty()) return 0;
    text = std::move(formatted);
    return 1;
}

// Works on a copy and writes text back only when no "%%" remains. A number that cannot be parsed
// or found in this catalogue, or 100 rounds without finishing, leaves text unchanged and returns
// 0, so the caller can try the next parameter file.
int ExpandParameterInserts(const char* dllPath, std::string& text) {
    std::string expanded = platform::ExpandEnvironmentText(dllPath ? dllPath : "");
    if (expanded.size() > kExpandedParameterPathLimit) return 0;
    platform::MessageCatalogue catalogue;
    if (!catalogue.Load(expanded)) return 0;
    std::string copy = text;
    for (int round = 0; round < kMaxParameterRounds; ++round) {
        if (copy.find("%%") == std::string::npos) {
            text = std::move(copy);
            return 1;
        }
        std::string number = NextParameterInsert(copy.c_str());
        char* end = nullptr;
        unsigned long id = std::strtoul(number.c_str(), &end, 10);
        std::string message;
        if (number.empty() || end == number.c_str() || !catalogue.Find(static_cast<uint32_t>(id), message))
            return 0;
        message = platform::FormatMessageText(message, {}, true);
        // Each parameter message is cut to 999 characters before it is inserted.
        if (message.size() > kParameterTextLimit) message.resize(kParameterTextLimit);
        // Every occurrence of the number is replaced in one step. A message that itself contains
        // "%%" can bring inserts back, and the round limit covers that case.
        ReplaceAllText(copy, ("%%" + number).c_str(), message.c_str());
    }
    return 0;
}

// Tries each message file registered for the source, in list order, and returns the first message
// that formats, followed by the event ID and source suffix. When no file succeeds, the record's
// strings are joined with ", " into an error text naming the last expanded path that was tried.
std::string BuildEventRecordText(const std::string& logName, const platform::EventRecord& record) {
    const std::string key = platform::EventSourceKey(logName, record.source);
    // Only the low 16 bits of the ID are shown; for example, 0xC0000064 shows as 100.
    const std::string suffix =
        "(Event ID: " + std::to_string(record.eventId & 0xFFFFu) + ", Source: " + record.source + ")";
    char files[kMessageFileListSize] = "";
    if (kvPXREG_ReadString(key.c_str(), "EventMessageFile", files, sizeof files, nullptr) != 0) {
        // The list is emptied, so no file is tried and the fallback text is built.
        files[0] = '\0';
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kModule, "ProcessEventLog", "ss",
                      "Warning: No message DLL was found for ", record.source.c_str());
    }
    std::string expanded;
    std::string formatted;
    std::string_view rest(files);
    std::string item;
    while (NextListItem(rest, item)) {
        if (!FormatEventMessage(item.c_str(), expanded, record.eventId, record.strings, formatted)) continue;
        // Parameter files are read only when the message still holds "%%". The first file that
        // resolves every insert wins; if none does, the message is returned with its inserts as
        // they were.
        if (formatted.find("%%") != std::string::npos) {
            char parameterFiles[kMessageFileListSize] = "";
            if (kvPXREG_ReadString(key.c_str(), "ParameterMessageFile", parameterFiles, sizeof parameterFiles,
                                   nullptr) == 0) {
                std::string_view parameters(parameterFiles);
                std::string parameterFile;
                while (NextListItem(parameters, parameterFile))
                    if (ExpandParameterInserts(parameterFile.c_str(), formatted)) break;
            }
        }
        return formatted + suffix;
    }
    std::string joined;
    for (size_t i = 0; i < record.strings.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += record.strings[i];
    }
    return "Internal Configuration Error. The Kolvane/Pyxon Monitor was unable to translate the Event Log "
           "message (or load the translation DLL " +
           expanded + ") for the following message: " + joined + suffix;
}

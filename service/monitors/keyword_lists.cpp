/*
 * Loads keyword lists and keyword groups from registry values and tests record text against them.
 * LoadKeywordGroup appends one group to the caller's vector, reads its settings, then fills its
 * include list through LoadKeywords. LoadKeywords reads numbered values until the first unreadable
 * one and passes each to SplitAnds, which breaks it into parts at " [AND]". The exclude list is
 * read only when the include list got at least one entry. MatchKeywords tests a record against a
 * list, and out-of-memory failures are logged and stop loading while keeping what was already
 * read.
 */
#include "service/monitors/keyword_lists.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "service/core/config_status.h"
#include "service/core/state.h"
#include "service/core/text_helpers.h"

namespace {

constexpr const char* kModule = "kvPXKeyword";
constexpr const char* kSeparator = " [AND]";
// Must equal the length of kSeparator; strncasecmp compares exactly this many bytes.
constexpr size_t kSeparatorLength = 6;

std::string CutPart(const char* text, size_t length) {
    // A part longer than the limit is truncated, so a 300-character part keeps its first 255
    // characters.
    return std::string(text, length < kKeywordPartLimit ? length : kKeywordPartLimit);
}

// Reads a string value of at most limit characters; a missing or longer value leaves text empty.
std::string ReadText(const char* keyPath, const char* name, size_t limit) {
    // One byte more than limit leaves room for the terminator: a limit of 64 gives a 65-byte
    // buffer.
    std::vector<char> buffer(limit + 1, '\0');
    if (kvPXREG_ReadString(keyPath, name, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr) != 0)
        return std::string();
    return std::string(buffer.data());
}

}  // namespace

std::string LogEntryKeyName(int n) {
    return schema::eventlogs::LogEntryKeyName(n);
}

std::string LogEntryKeyPath(int n) {
    return std::string(kCurrentVersionKey) + "\\" + schema::eventlogs::LogEntryKeyPath(n);
}

int LoadKeywords(const char* entryKeyName, const schema::Value& phrases, KeywordList& list) {
    list.clear();
    const std::string key = std::string(kCurrentVersionKey) + "\\" + schema::eventlogs::LogsKey + "\\" +
                            (entryKeyName ? entryKeyName : "");
    for (int m = 1;; ++m) {
        char value[kKeywordValueSize] = {};
        const std::string name = phrases.Format(m);
        // Reading stops at the first gap: with values 1, 2 and 4 present, only 1 and 2 load and 2
        // is returned, because m - 1 counts the entries appended.
        if (kvPXREG_ReadString(key.c_str(), name.c_str(), value, sizeof value, nullptr) != 0) return m - 1;
        try {
            list.emplace_back();
        } catch (const std::bad_alloc&) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "LoadKeywords", "s",
                          "Insufficient memory whilst loading keyword list");
            return m - 1;
        }
        // The failed entry is removed so the list holds only fully split entries.
        if (!SplitAnds(value, list.back())) {
            list.pop_back();
            return m - 1;
        }
    }
}

int SplitAnds(const char* text, KeywordEntry& entry) {
    entry.parts.clear();
    if (!text) text = "";
    try {
        const char* start = text;
        const char* at = text;
        // One part exists before scanning, so an empty text or one without a separator still
        // yields a single part.
        entry.parts.emplace_back();
        while (*at) {
            if (strncasecmp(at, kSeparator, kSeparatorLength) != 0) {
                ++at;
                continue;
            }
            size_t length = static_cast<size_t>(at - start);
            // Trace of "disk  [AND]  full": the separator is found at index 5, length 5 drops to 4
            // for the blank, giving "disk"; the blank after the separator is skipped, so the next
            // part starts at "full".
            if (length > 0 && start[length - 1] == ' ') --length;  // the further blank before it
            entry.parts.back() = CutPart(start, length);
            entry.parts.emplace_back();
            at += kSeparatorLength;
            if (*at == ' ') ++at;
            start = at;
        }
        // When the text ends right at a separator, *start is the terminator and the last part
        // stays empty.
        if (*start) entry.parts.back() = CutPart(start, std::strlen(start));
    } catch (const std::bad_alloc&) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, "SplitAnds", "s",
                      "Insufficient memory whilst splitting a keyword into its parts");
        entry.parts.clear();
        return 0;
    }
    return 1;
}

int MatchKeywords(const char* text, int mode, const KeywordList& list) {
    if (list.empty()) return 0;
    for (const KeywordEntry& entry : list) {
        // A null or empty text makes every entry fail; an entry with no parts matches any
        // non-empty text.
        bool matches = text && *text;
        for (const std::string& part : entry.parts) {
            if (!matches) break;
            matches = ContainsText(text, part.c_str()) == 1;
        }
        // Mode 0 stops at the first matching entry, any other mode at the first failing one;
        // reaching the end means none matched (0) or all matched (1).
        if (mode == 0 && matches) return 1;
        if (mode != 0 && !matches) return 0;
    }
    return mode == 0 ? 0 : 1;
}

void FreeKeywords(KeywordList& list) {
    list.clear();
    // Clearing alone keeps the capacity; shrink_to_fit asks for it to be released too.
    list.shrink_to_fit();
}

int EventTypeMatches(DWORD type, DWORD setting) {
    switch (setting) {
        case 1:
            return type == 1 || type == 8 ? 1 : 0;
        case 2:
            return type == 2 || type == 16 ? 1 : 0;
        case 3:
            return type == 4 ? 1 : 0;
        default:
            return 0;
    }
}

int LoadKeywordGroup(int n, KeywordGroupKind kind, std::vector<KeywordGroup>& groups, const char* module,
                     const char* function) {
    const char* section = kind == KeywordGroupKind::kEventLog ? "EventLogs" : "LogFiles";
    try {
        // The group is appended first and stays in the vector even when it ends with no keywords.
        groups.emplace_back();
    } catch (const std::bad_alloc&) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, module, function, "s",
                      "Insufficient memory to allocate Event Log keyword group");
        WriteConfigStatus(section, "PermanentError", 0, nullptr, nullptr, nullptr);
        return 0;
    }
    KeywordGroup& group = groups.back();
    const std::string key = LogEntryKeyPath(n);
    const char* keyPath = key.c_str();
    BOOL andFlag = 0;
    kvPXREG_ReadBool(keyPath, schema::eventlogs::And, &andFlag, nullptr);
    group.And = andFlag != 0 ? 1 : 0;
    kvPXREG_ReadDword(keyPath, schema::eventlogs::ActionToTake, &group.ActionToTake, nullptr);
    kvPXREG_ReadDword(keyPath, schema::check::AlertLevel, &group.AlertLevel, nullptr);
    group.Command = ReadText(keyPath, schema::check::Command, kKeywordGroupCommandLimit);
    group.Name = ReadText(keyPath, schema::eventlogs::Name, kKeywordGroupNameLimit);
    if (kind == KeywordGroupKind::kEventLog) {
        kvPXREG_ReadDword(keyPath, schema::eventlogs::EventType, &group.EventType, nullptr);
        group.EventID = ReadText(keyPath, schema::eventlogs::EventID, kKeywordGroupEventIdLimit);
        group.Source = ReadText(keyPath, schema::eventlogs::Source, kKeywordGroupSourceLimit);
    }
    // ActionToTake 2 is the only value that sets RebootOnFailure.
    group.RebootOnFailure = group.ActionToTake == 2 ? 1 : 0;

    const std::string entryName = LogEntryKeyName(n);
    // Exclude keywords are read only for a group that has include keywords, since a group without
    // them never alerts.
    if (LoadKeywords(entryName.c_str(), schema::eventlogs::KeyWordInclude, group.IncludeKeywords) > 0) {
        group.HasKeywords = 1;
        LoadKeywords(entryName.c_str(), schema::eventlogs::KeyWordExclude, group.ExcludeKeywords);
    } else {
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, module, function, "sss",
                      "There are no keywords defined for the keyword group/resource ", group.Name.c_str(),
                      ". The check will be ignored");
        WriteConfigStatus(section, "NoKeywordError", 0, nullptr, nullptr, nullptr);
    }
    // Also 1 for a group without keywords; only an allocation failure answers 0.
    return 1;
}

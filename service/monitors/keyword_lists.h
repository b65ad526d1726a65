// Keyword lists and keyword groups: how the event-log and log-file monitors decide whether a record
// concerns one of their checks. Both read their checks from the same registry entries, CV\LOGS\Log<n>,
// and keep each entry as a KeywordGroup with an include list (the record must contain these phrases) and
// an exclude list (a record containing one of these phrases is ignored).
//
// A list holds one entry per registry value KeywordInclude1, KeywordInclude2, ... (or KeywordExclude...),
// each an alternative; inside one value " [AND]" (letter case ignored) separates parts that must all be
// present. Matching ignores letter case and the order of the parts.
//
// Log lines of the keyword functions carry the module name kvPXKeyword; the group loader logs under the
// module and function of the monitor that calls it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "service/monitors/monitor_contract.h"

// A keyword value is read with room for 259 characters and its terminator.
inline constexpr size_t kKeywordValueSize = 260;
// The longest part of a keyword entry; a longer part is cut.
inline constexpr size_t kKeywordPartLimit = 255;
// Limits of the group's texts (characters, without a terminator).
inline constexpr size_t kKeywordGroupEventIdLimit = schema::eventlogs::EventID.max;
inline constexpr size_t kKeywordGroupSourceLimit = schema::eventlogs::Source.max;
inline constexpr size_t kKeywordGroupNameLimit = schema::eventlogs::Name.max;
inline constexpr size_t kKeywordGroupCommandLimit = schema::check::Command.max;

// One entry of a keyword list: the parts that must all occur in a record, in text order.
struct KeywordEntry {
    std::vector<std::string> parts;
};
// A keyword list: its entries in value order.
using KeywordList = std::vector<KeywordEntry>;

// One CV\LOGS\Log<n> entry as a monitor keeps it.
struct KeywordGroup {
    KeywordList IncludeKeywords;
    KeywordList ExcludeKeywords;
    int And = 0;              // 1: every include entry must match; 0: one is enough
    int HasKeywords = 0;      // 1 when at least one include entry was loaded; 0 never alerts
    int RebootOnFailure = 0;  // ActionToTake was 2
    std::string EventID;      // event-log entries only; empty = any
    std::string Source;       // event-log entries only; empty = any
    std::string Name;         // names the check in alerts and on the status page
    std::string Command;
    DWORD EventType = 0;  // event-log entries: 0 any, 1 error/audit success, 2 warning/audit failure, 3 info
    DWORD AlertLevel = 0;
    DWORD ActionToTake = 0;
};

// The registry key of entry n: CV\LOGS\Log<n>; and its key name "Log<n>".
std::string LogEntryKeyName(int n);
std::string LogEntryKeyPath(int n);

// Reads the numbered values of phrases (schema::eventlogs::KeyWordInclude or KeyWordExclude), 1, 2, ...,
// of the entry CV\LOGS\<entryKeyName> into list (which it replaces) until the first that cannot be read;
// answers the number of entries loaded.
int LoadKeywords(const char* entryKeyName, const schema::Value& phrases, KeywordList& list);

// Splits one keyword value into its parts at every " [AND]" (letter case ignored); one further blank
// directly before the separator and one directly after it go with it. 1, or 0 when a part cannot be
// allocated (logged). A value ending with the separator keeps an empty last part, which every non-empty
// text matches.
int SplitAnds(const char* text, KeywordEntry& entry);

// Whether the text matches the list: mode 0 when any entry matches, 1 when every entry does. An entry
// matches when each of its parts occurs in the text (letter case ignored). An empty text matches no
// entry, an empty list answers 0.
int MatchKeywords(const char* text, int mode, const KeywordList& list);

// Frees every entry and part of the list.
void FreeKeywords(KeywordList& list);

// Whether a record's Windows event type matches the EventType setting: 1 error (1) or audit success (8),
// 2 warning (2) or audit failure (16), 3 information (4); any other setting matches nothing.
int EventTypeMatches(DWORD type, DWORD setting);

// What a group loader is loading: the kind decides the values read (EventType, EventID and Source only
// for event logs) and the configuration status section ("EventLogs" or "LogFiles").
enum class KeywordGroupKind { kEventLog, kLogFile };

// The common part of AddEventLogKeywordGroup and AddLogFileKeywordGroup: appends the group of entry n to
// the end of groups, reads its values and keyword lists, and records a group without include entries as
// NoKeywordError (the group is kept but never alerts). module and function name the caller in the log.
// 1 when the group was appended, 0 when it could not be allocated (PermanentError).
int LoadKeywordGroup(int n, KeywordGroupKind kind, std::vector<KeywordGroup>& groups, const char* module,
                     const char* function);

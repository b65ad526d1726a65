// kvPXHost eventlog: lists, writes and clears the host's event logs.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "tools/kvpxhost/command.h"

namespace kvpxhost {
namespace {

// Records asked for in each ReadEvents call; List keeps reading blocks until one comes back empty.
constexpr size_t kReadBlock = 500;

// Keeps a record on one line: tabs, carriage returns, line feeds and backslashes are escaped.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Seconds are turned into milliseconds for ToLocal and printed as YYYY-MM-DD HH:MM:SS in local
// time.
std::string TimeText(int64_t unixSeconds) {
    platform::LocalTime t = platform::ToLocal(unixSeconds * 1000);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

// Reads the error code first; a missing log gets its own message, and any other failure shows the
// code.
int StoreFailure(const std::string& what, const std::string& log) {
    uint32_t code = platform::GetLastError();
    if (code == platform::kErrorFileNotFound) return Failure("no event log named '" + log + "'");
    return Failure("cannot " + what + " the event log '" + log + "' (error " + std::to_string(code) + ")");
}

// One line per record: number, time generated (local), type, source, event id, then each insertion
// string, separated by tabs.
int List(const std::vector<std::string>& args) {
    if (args.size() != 1) return UsageError("usage: kvPXHost eventlog list LOG");
    // Record number to read from; it starts at 0 and moves past the last record of each block.
    uint32_t next = 0;
    for (;;) {
        std::vector<platform::EventRecord> records;
        if (!platform::ReadEvents(args[0], next, platform::EventReadDirection::kForwards, kReadBlock,
                                  records))
            return StoreFailure("read", args[0]);
        // An empty block marks the end of the log, the normal way out of the loop.
        if (records.empty()) return 0;
        for (const platform::EventRecord& r : records) {
            std::cout << r.recordNumber << '\t' << TimeText(r.timeGenerated) << '\t'
                      << platform::EventTypeText(r.eventType) << '\t' << Escaped(r.source) << '\t'
                      << r.eventId;
            for (const std::string& s : r.strings) std::cout << '\t' << Escaped(s);
            std::cout << '\n';
        }
        // Nobody reads any more (a closed pipe): no point in reading the rest.
        if (!std::cout) return 1;
        // Stops at the highest possible record number, because adding 1 would wrap to 0 and read
        // the log again from the start.
        if (records.back().recordNumber == UINT32_MAX) return 0;
        next = records.back().recordNumber + 1;
    }
}

// Takes a type name or its decimal value, for example information or its number; names match with
// case.
bool ParseType(const std::string& text, uint16_t& type) {
    static const struct {
        const char* name;
        uint16_t type;
    } kTypes[] = {{"error", platform::kEventError},
                  {"warning", platform::kEventWarning},
                  {"information", platform::kEventInformation},
                  {"auditsuccess", platform::kEventAuditSuccess},
                  {"auditfailure", platform::kEventAuditFailure}};
    for (auto& t : kTypes) {
        if (text == t.name || text == std::to_string(t.type)) {
            type = t.type;
            return true;
        }
    }
    return false;
}

// Allowing at most 10 digits keeps stoull from overflowing, and the range check then refuses
// values such as 4294967296 that still have 10 digits.
bool ParseId(const std::string& text, uint32_t& id) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long v = std::stoull(text);
    if (v > UINT32_MAX) return false;
    id = static_cast<uint32_t>(v);
    return true;
}

// Appends a record (each TEXT is one insertion string) and prints its number.
int Write(const std::vector<std::string>& args) {
    const char* usage =
        "usage: kvPXHost eventlog write LOG SOURCE TYPE ID [TEXT...]  "
        "(TYPE: error|warning|information|auditsuccess|auditfailure or 1|2|4|8|16)";
    // LOG, SOURCE, TYPE and ID are required; everything after them becomes an insertion string,
    // possibly none.
    if (args.size() < 4) return UsageError(usage);
    platform::EventRecord r;
    r.source = args[1];
    if (!ParseType(args[2], r.eventType) || !ParseId(args[3], r.eventId)) return UsageError(usage);
    r.strings.assign(args.begin() + 4, args.end());
    if (!platform::AppendEvent(args[0], r)) return StoreFailure("write", args[0]);
    // Prints the number r holds after AppendEvent.
    std::cout << r.recordNumber << "\n";
    return 0;
}

int Clear(const std::vector<std::string>& args) {
    if (args.size() != 1) return UsageError("usage: kvPXHost eventlog clear LOG");
    return platform::ClearEventLog(args[0]) ? 0 : StoreFailure("clear", args[0]);
}

// Adds or replaces one message of a message catalogue (a bare name is a catalogue of the host's own
// catalogue directory).
int Message(const std::vector<std::string>& args) {
    const char* usage = "usage: kvPXHost eventlog message CATALOGUE ID TEXT";
    uint32_t id = 0;
    if (args.size() != 3) return UsageError(usage);
    // Decimal is tried first; otherwise only 0x followed by 1 to 8 hex digits is accepted (0x3E8
    // gives 1000), and the length limit keeps the value within 32 bits.
    if (!ParseId(args[1], id)) {
        if (args[1].size() < 3 || args[1].compare(0, 2, "0x") != 0 || args[1].size() > 10 ||
            args[1].find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
            return UsageError(usage);
        id = static_cast<uint32_t>(std::stoul(args[1].substr(2), nullptr, 16));
    }
    if (!platform::SetCatalogueMessage(args[0], id, args[2]))
        return Failure("cannot write the message catalogue '" + args[0] + "' (error " +
                       std::to_string(platform::GetLastError()) + ")");
    return 0;
}

int EventLog(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError("usage: kvPXHost eventlog list|write|clear|message ...");
    // The verb is dropped, so each handler sees LOG or CATALOGUE as its args[0].
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "list") return List(rest);
    if (args[0] == "write") return Write(rest);
    if (args[0] == "clear") return Clear(rest);
    if (args[0] == "message") return Message(rest);
    return UsageError("unknown eventlog command '" + args[0] + "'");
}

// Ties the command name eventlog and its help text to EventLog.
KvpxHostCommand eventlogCommand(
    "eventlog",
    "  eventlog list LOG         print the records of an event log, one per line (tab-separated:\n"
    "                            number, time, type, source, event id, insertion strings)\n"
    "  eventlog write LOG SOURCE TYPE ID [TEXT...]\n"
    "                            append a record (TYPE error|warning|information|auditsuccess|\n"
    "                            auditfailure); prints its number\n"
    "  eventlog clear LOG        remove every record of an event log\n"
    "  eventlog message CATALOGUE ID TEXT\n"
    "                            add or replace message ID (decimal or 0x...) of a message catalogue\n"
    "                            (a bare name is one of <root>/messages/); %1.. insert, %n new line",
    EventLog);

}  // namespace
}  // namespace kvpxhost

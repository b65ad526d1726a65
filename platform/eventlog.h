// The host's event logs: stands in for the Windows event log service (Application, System, Security and
// any other named log). All logs of a host live in one SQLite database, <root>/eventlog.db (mode 0600,
// WAL), so that the service, the utility, kvPXHost and tests append and read at the same time and a crash
// loses nothing that was committed.
//
// Each log keeps its records numbered 1, 2, ... in the order they were written. Clearing a log removes
// its records, numbers start at 1 again and the log's clear count grows, so that a reader that holds a
// position can tell that the log it was reading has been replaced. Every append and clear also grows the
// change count, which a watcher compares to notice changes made by other processes.
//
// Log names match without regard to case and keep the case they were first written with. The three
// standard logs always exist; any other log comes into being with its first record.
//
// Failures return false and set the thread's last error (platform/errors.h): kErrorFileNotFound for a
// log that does not exist, kErrorInvalidParameter for a bad name, kErrorEventlogFileCorrupt when the
// database cannot be read, kErrorWriteFault when it cannot be written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Event types, numbered as the platform numbers them.
enum EventType : uint16_t {
    kEventError = 1,
    kEventWarning = 2,
    kEventInformation = 4,
    kEventAuditSuccess = 8,
    kEventAuditFailure = 16,
};

struct EventRecord {
    uint32_t recordNumber = 0;  // set by AppendEvent
    int64_t timeGenerated = 0;  // Unix seconds; 0 on append means "now"
    int64_t timeWritten = 0;    // Unix seconds; set by AppendEvent
    uint32_t eventId = 0;       // the full 32-bit id (severity and customer bits included)
    uint16_t eventType = kEventInformation;
    uint16_t category = 0;
    std::string source;
    std::string computerName;          // empty on append means this host's computer name
    std::vector<std::string> strings;  // insertion strings, in order (each cut at an embedded NUL)
    std::string data;                  // optional binary data
};

struct EventLogState {
    uint32_t count = 0;        // records in the log
    uint32_t oldest = 0;       // number of the oldest record, 0 when empty
    uint32_t newest = 0;       // number of the newest record, 0 when empty
    uint64_t clearCount = 0;   // grows with every clear
    uint64_t changeCount = 0;  // grows with every append and clear
};

enum class EventReadDirection { kForwards, kBackwards };

// The longest log name accepted.
constexpr size_t kMaxEventLogName = 255;

// The standard logs first, then the others in the order they came into being.
std::vector<std::string> EventLogNames();

// True when the log exists (the name matched without regard to case).
bool EventLogExists(const std::string& log);

// The log's name as it is stored (its own letter case); false when there is no such log.
bool EventLogName(const std::string& log, std::string& storedName);

// Appends a record to the log (creating the log when it does not exist yet). Fills in recordNumber and
// timeWritten, timeGenerated when it was 0 and computerName when it was empty.
bool AppendEvent(const std::string& log, EventRecord& record);

// Reads up to maxRecords records into out (replacing its content), starting at the record numbered
// fromRecord, or at the next one that exists in the reading direction: forwards reads increasing numbers
// (fromRecord 0 starts at the oldest), backwards decreasing numbers (fromRecord 0 starts at the newest).
// An empty result with true means there is nothing more in that direction.
bool ReadEvents(const std::string& log, uint32_t fromRecord, EventReadDirection direction, size_t maxRecords,
                std::vector<EventRecord>& out);

bool GetEventLogState(const std::string& log, EventLogState& state);

// Removes every record of the log; the next record written is number 1.
bool ClearEventLog(const std::string& log);

// The text of an event type as an event viewer shows it ("Error", "Warning", "Information",
// "Audit Success", "Audit Failure"); the number in decimal for any other value.
std::string EventTypeText(uint16_t type);

}  // namespace platform

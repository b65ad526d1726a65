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
//
// Beside the store itself: open handles that read a log as the platform's handles do (EventLogHandle),
// change notification across processes, and message catalogues in place of the message DLLs of event
// sources (at the end of this header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Event;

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

// ---- open handles -----------------------------------------------------------------------------------

// The room a record takes in a reader's buffer, laid out as the platform lays out its records: a fixed
// header of 56 bytes, the source and computer names and every insertion string each with its NUL, the
// binary data, padding to a multiple of 4 and the length once more at the end.
size_t EventRecordSize(const EventRecord& record);

// The read buffer a record needs at the least (a record with nothing in it).
constexpr size_t kMinEventRecordSize = 64;

// An open event log, read as the platform's handle reads it. A new handle stands before the oldest
// record; each sequential read hands on the records after the last one read, as many whole records as
// fit into the caller's buffer size (EventRecordSize each), and moves the position past them; records
// appended later are read by later reads. The handle holds its own database connection.
//
// When the log is cleared after the handle was opened, every read fails with kErrorEventlogFileChanged
// (1503) until the handle is closed and opened again; the new handle reads the new log from its start.
// Other failures of a read: kErrorHandleEof (38) when there is no record after the position,
// kErrorInsufficientBuffer (122) with *bytesNeeded set when the next record does not fit (the position
// stays), kErrorInvalidHandle (6) on a handle that is not open.
//
// One thread uses a handle at a time; different handles may be used on different threads.
class EventLogHandle {
  public:
    EventLogHandle();
    ~EventLogHandle();
    EventLogHandle(const EventLogHandle&) = delete;
    EventLogHandle& operator=(const EventLogHandle&) = delete;

    // Opens the log of this host (the name matched without regard to case). False, the handle closed,
    // with kErrorFileNotFound when there is no such log (no other log is opened in its place),
    // kErrorInvalidParameter for a bad name, or the store's failure. Opening an open handle closes it
    // first.
    bool Open(const std::string& log);
    // Closes the handle and ends its change notification: once Close returns, the notified event is no
    // longer touched. False with kErrorInvalidHandle when the handle was not open.
    bool Close();
    bool IsOpen() const;
    // The log's name as stored; empty when closed.
    const std::string& LogName() const;

    // Reads forwards from the position (see above).
    bool ReadSequential(size_t bufferSize, std::vector<EventRecord>& out, uint32_t* bytesNeeded);
    // Reads forwards from the record numbered recordNumber (kErrorInvalidParameter when the log holds no
    // such record); the sequential position then follows the records read.
    bool ReadFrom(uint32_t recordNumber, size_t bufferSize, std::vector<EventRecord>& out,
                  uint32_t* bytesNeeded);

    // Asks for event to be set whenever the log changes from now on (a record appended or the log
    // cleared, by any process that shares the host root; also a change made since the handle was opened).
    // The event is only set, never reset: the waiter resets it. One event per handle; a second call
    // replaces the first. The registration ends when the handle closes, so the event must outlive the
    // open handle. False with kErrorInvalidHandle when the handle is not open.
    bool NotifyChange(Event& event);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---- message catalogues ---------------------------------------------------------------------------
//
// An event source names its message files in the registry, under
// SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source> (EventMessageFile and
// ParameterMessageFile: lists of paths separated by ";", which may hold %VARIABLES%). On this host each
// such "DLL" is a message catalogue: a text file of lines
//     ID=TEXT
// where ID is the full 32-bit message id in decimal or as 0x and hexadecimal digits, and TEXT the
// message as its formatter takes it (%1 .. %99 insertion strings, %n a line break, %% a percent sign,
// see FormatMessageText). Empty lines and lines beginning with '#' or ';' are comments.
//
// A bare file name (no drive, no directory) names a catalogue of the host's catalogue directory,
// <root>/messages/, as a bare DLL name is found in the system directory; any other path is a Windows or
// native path, translated at the file-system boundary (platform/paths.h).

// The host's catalogue directory: <root>/messages/ (created on first use), ending in "/".
std::string MessageCatalogueDirectory();
// The native path of a message file path as described above; false (last error set) when it cannot be
// translated.
bool MessageFileNativePath(const std::string& path, std::string& native);

// The registry key (below HKEY_LOCAL_MACHINE) of an event source's message files.
std::string EventSourceKey(const std::string& log, const std::string& source);

// Expands every %NAME% found in the process environment; unknown names, and a "%" without its closing
// one, stay as they are written.
std::string ExpandEnvironmentText(const std::string& text);

// Formats a message text as the platform's message formatter does with an array of insertion strings:
// %1 .. %99 (optionally followed by a "!format!" directive, which is passed over) insert that
// string, and one that is not among the strings stays as written; %n is CR LF, %r CR, %t a tab, %b a
// blank, %0 ends the message there; "%%" gives "%", and "%" followed by any other character gives that
// character. With ignoreInserts the %1 .. %99 inserts stay as written and the rest is formatted.
// Insertion strings are copied as they are (their own "%" signs are not formatted again).
std::string FormatMessageText(const std::string& text, const std::vector<std::string>& inserts,
                              bool ignoreInserts = false);

// One catalogue, loaded as a DLL is loaded as a data file.
class MessageCatalogue {
  public:
    // Reads the catalogue at path (a message file path as above). False with the file's error
    // (kErrorFileNotFound, kErrorPathNotFound, ...) when it cannot be read, kErrorBadFormat when a line is
    // not a comment and not "ID=TEXT"; the catalogue is then empty.
    bool Load(const std::string& path);
    // The message of id as written; false when the catalogue has none.
    bool Find(uint32_t id, std::string& text) const;
    // The message of id formatted with the strings (FormatMessageText), falling back to the system's
    // message table (ErrorText) when the catalogue has none; false when neither has a text.
    bool Format(uint32_t id, const std::vector<std::string>& inserts, std::string& out,
                bool ignoreInserts = false) const;

  private:
    std::map<uint32_t, std::string> messages_;
};

// Adds or replaces the message id of the catalogue at path (created when missing; rewritten through a
// temporary file and a rename, mode 0600). The text must not hold CR or LF (use %n):
// kErrorInvalidParameter. False with the last error set on failure.
bool SetCatalogueMessage(const std::string& path, uint32_t id, const std::string& text);

// The text of an event type as an event viewer shows it ("Error", "Warning", "Information",
// "Audit Success", "Audit Failure"); the number in decimal for any other value.
std::string EventTypeText(uint16_t type);

}  // namespace platform

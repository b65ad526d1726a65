// The emulated spooler: printers, ports, jobs and fault switches in <root>/spooler.db.
#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/registry.h"
#include "platform/spooler_internal.h"
#include "platform/sqlite_store.h"

namespace platform {

namespace spooler_emulated {
namespace {

// Schema version handed to sqlite::EnsureSchema together with the table definitions in
// CreateSchema.
constexpr int kSchemaVersion = 1;
// Given to each lease as its busy timeout: a writer may wait up to 15000 ms (15 s) for a locked
// database before the call fails, and CodeOf then reports the BUSY or LOCKED result as a sharing
// violation.
constexpr int kBusyTimeoutMs = 15000;

using sqlite::ColumnText;
using sqlite::Db;
using sqlite::Exec;
using sqlite::Prepare;
using sqlite::Stmt;
using sqlite::WriteTxn;

// Masking with 0xff reduces an SQLite extended result code to its primary code, so for example
// SQLITE_BUSY_SNAPSHOT maps like SQLITE_BUSY. Any primary code not listed becomes a write fault.
uint32_t CodeOf(int rc) {
    switch (rc & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return kErrorFileCorrupt;
        case SQLITE_NOMEM:
            return kErrorNotEnoughMemory;
        case SQLITE_FULL:
            return kErrorDiskFull;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
            return kErrorAccessDenied;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kErrorSharingViolation;
        default:
            return kErrorWriteFault;
    }
}

// Records the code as the thread's last error and returns false, so callers can end with `return
// Fail(code);`.
bool Fail(uint32_t code) {
    SetLastError(code);
    return false;
}

// Maps the connection's most recent SQLite error, so it must run before any other statement on db
// can replace that error.
bool FailSql(sqlite3* db) {
    return Fail(CodeOf(sqlite3_errcode(db)));
}

// Binds the values in order: texts and integers.
void BindAll(sqlite3_stmt*, int) {}
// Both overloads are declared before either is defined so that each one's recursive call can reach
// the other; ADL cannot find them for std::string or int64_t arguments. Placeholders are numbered
// from 1, and callers cast every integer to int64_t so it picks the integer overload.
template <typename... Rest>
void BindAll(sqlite3_stmt* s, int i, const std::string& v, const Rest&... rest);
template <typename... Rest>
void BindAll(sqlite3_stmt* s, int i, int64_t v, const Rest&... rest);
template <typename... Rest>
void BindAll(sqlite3_stmt* s, int i, const std::string& v, const Rest&... rest) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the bound value may be a temporary that dies
    // before the step.
    sqlite3_bind_text(s, i, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
    BindAll(s, i + 1, rest...);
}
template <typename... Rest>
void BindAll(sqlite3_stmt* s, int i, int64_t v, const Rest&... rest) {
    sqlite3_bind_int64(s, i, v);
    BindAll(s, i + 1, rest...);
}

// Runs a statement that returns no rows.
template <typename... Args>
bool Run(sqlite3* db, const char* sql, const Args&... args) {
    // Only SQLITE_DONE counts as success; a statement that yields a row, or any error, fails with
    // the mapped SQLite error.
    Stmt s = Prepare(db, sql);
    if (!s) return FailSql(db);
    BindAll(s.get(), 1, args...);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return FailSql(db);
    return true;
}

// Creates the four tables and the jobs index when missing. The seed statement uses INSERT OR
// IGNORE, so default ports that are already present are kept and not duplicated. Printer names,
// port names and the fault keys compare case-insensitively through their NOCASE collation.
bool CreateSchema(sqlite3* db) {
    return sqlite::EnsureSchema(
        db, kSchemaVersion,
        "CREATE TABLE IF NOT EXISTS printers("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
        " share TEXT NOT NULL, port TEXT NOT NULL, driver TEXT NOT NULL,"
        " comment TEXT NOT NULL, location TEXT NOT NULL,"
        " attributes INTEGER NOT NULL, priority INTEGER NOT NULL, status INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS ports(name TEXT PRIMARY KEY COLLATE NOCASE);"
        "CREATE TABLE IF NOT EXISTS jobs("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " printer_id INTEGER NOT NULL,"
        " document TEXT NOT NULL, user TEXT NOT NULL, machine TEXT NOT NULL, notify TEXT NOT NULL,"
        " status INTEGER NOT NULL, priority INTEGER NOT NULL, total_pages INTEGER NOT NULL,"
        " pages_printed INTEGER NOT NULL, size INTEGER NOT NULL, submitted INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS jobs_by_printer ON jobs(printer_id, id);"
        "CREATE TABLE IF NOT EXISTS faults("
        " operation TEXT NOT NULL COLLATE NOCASE, printer TEXT NOT NULL COLLATE NOCASE,"
        " code INTEGER NOT NULL, PRIMARY KEY(operation, printer));",
        "INSERT OR IGNORE INTO ports(name) VALUES(?)", kDefaultPorts, kDefaultPortCount);
}

// The process's connection to the host's spooler database for one call, the database created on first
// use (private to the root's owner). The printer checks call in here several times per printer and pass.
sqlite::Lease Open() {
    // The lease carries the busy timeout, the schema callback for a new database and CodeOf for
    // mapping open errors. Each public call takes its own lease.
    return sqlite::Lease(HostPath("spooler.db"), {kBusyTimeoutMs, CreateSchema, CodeOf});
}

// The fault switch of an operation for a printer (a switch for that printer before one for every
// printer); 0 when none.
uint32_t FaultCode(sqlite3* db, const char* operation, const std::string& printer) {
    // `printer = ''` is 0 for a row naming the printer and 1 for a row with an empty printer, so
    // ascending order puts the printer's own switch first. With rows (OpenPrinter, '', 5) and
    // (OpenPrinter, P1, 7), P1 gets 7 and every other printer gets 5.
    Stmt s = Prepare(db,
                     "SELECT code FROM faults WHERE operation = ? AND (printer = '' OR printer = ?) "
                     "ORDER BY printer = '' LIMIT 1");
    // A statement that fails to prepare is treated as no switch, and no last error is set.
    if (!s) return 0;
    BindAll(s.get(), 1, std::string(operation), printer);
    if (sqlite3_step(s.get()) != SQLITE_ROW) return 0;
    return uint32_t(sqlite3_column_int64(s.get(), 0));
}

// Fails the call when the operation's switch is set.
bool Faulted(sqlite3* db, const char* operation, const std::string& printer) {
    // A nonzero code becomes the last error, and the caller returns false without doing the
    // operation.
    uint32_t code = FaultCode(db, operation, printer);
    if (code == 0) return false;
    SetLastError(code);
    return true;
}

// Column order here is what ReadPrinterRow reads by index. Column 10 counts the printer's jobs
// through a subquery, so the job count is computed on each read and never stored. The trailing
// space lets callers append a WHERE or ORDER BY clause directly.
constexpr const char* kPrinterColumns =
    "SELECT p.id, p.name, p.share, p.port, p.driver, p.comment, p.location, p.attributes, p.priority, "
    "p.status, (SELECT COUNT(*) FROM jobs j WHERE j.printer_id = p.id) FROM printers p ";

// The id is written only when a pointer is given; every other field comes from the row that s is
// currently positioned on.
PrinterInfo2 ReadPrinterRow(sqlite3_stmt* s, int64_t* id) {
    PrinterInfo2 info;
    if (id) *id = sqlite3_column_int64(s, 0);
    info.printerName = ColumnText(s, 1);
    info.shareName = ColumnText(s, 2);
    info.portName = ColumnText(s, 3);
    info.driverName = ColumnText(s, 4);
    info.comment = ColumnText(s, 5);
    info.location = ColumnText(s, 6);
    info.attributes = uint32_t(sqlite3_column_int64(s, 7));
    info.priority = uint32_t(sqlite3_column_int64(s, 8));
    info.status = uint32_t(sqlite3_column_int64(s, 9));
    info.jobs = uint32_t(sqlite3_column_int64(s, 10));
    return info;
}

// 1 found, 0 not found, -1 failure (last error set).
int FindPrinterById(sqlite3* db, int64_t id, PrinterInfo2* info) {
    // Exactly one row or none can match, because id is the primary key.
    Stmt s = Prepare(db, (std::string(kPrinterColumns) + "WHERE p.id = ?").c_str());
    if (!s) {
        FailSql(db);
        return -1;
    }
    BindAll(s.get(), 1, id);
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) {
        FailSql(db);
        return -1;
    }
    if (info) *info = ReadPrinterRow(s.get(), nullptr);
    return 1;
}

// The name comparison uses the column's NOCASE collation, so "office" finds "Office". Uses the
// same 1, 0 or -1 result as FindPrinterById. *id is written only when a row is found.
int FindPrinterByName(sqlite3* db, const std::string& name, PrinterInfo2* info, int64_t* id) {
    Stmt s = Prepare(db, (std::string(kPrinterColumns) + "WHERE p.name = ?").c_str());
    if (!s) {
        FailSql(db);
        return -1;
    }
    BindAll(s.get(), 1, name);
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) {
        FailSql(db);
        return -1;
    }
    PrinterInfo2 found = ReadPrinterRow(s.get(), id);
    if (info) *info = std::move(found);
    return 1;
}

// The printer a handle names, or false (invalid handle, deleted printer, store failure).
bool HandlePrinter(sqlite3* db, PrinterHandle handle, PrinterInfo2* info) {
    // A handle keeps only the printer's row id, so a printer deleted after OpenPrinter yields 0
    // here and is reported as an invalid printer name. On -1 the last error is already set.
    int found = FindPrinterById(db, handle->printerId, info);
    if (found == 0) return Fail(kErrorInvalidPrinterName);
    return found == 1;
}

// The lookup is case-insensitive through the column's collation. *exists is set only when the
// query finishes without error.
bool PortExists(sqlite3* db, const std::string& port, bool* exists) {
    Stmt s = Prepare(db, "SELECT 1 FROM ports WHERE name = ?");
    if (!s) return FailSql(db);
    BindAll(s.get(), 1, port);
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return FailSql(db);
    *exists = rc == SQLITE_ROW;
    return true;
}

// The printer's key in the registry of this root, written as the printer is now.
uint32_t WriteRegistryKey(const PrinterInfo2& info) {
    // The key path is kPrintersRegistryKey, a backslash, then the printer name. Only the name,
    // share, port and driver are written as string values. The first failing call's code is
    // returned and the remaining values are skipped.
    std::shared_ptr<RegistryStore> store = RegistryStore::ForRoot(HostRoot());
    RegKey key = 0;
    uint32_t rc =
        store->CreateKey(kRegRootKey, std::string(kPrintersRegistryKey) + "\\" + info.printerName, key);
    if (rc != kErrorSuccess) return rc;
    const std::pair<const char*, const std::string*> values[] = {
        {"Name", &info.printerName},
        {"Share Name", &info.shareName},
        {"Port", &info.portName},
        {"Printer Driver", &info.driverName},
    };
    for (const auto& [name, text] : values) {
        RegValue value = RegValue::String(*text);
        value.name = name;
        rc = store->SetValue(key, value);
        if (rc != kErrorSuccess) return rc;
    }
    return kErrorSuccess;
}

uint32_t DeleteRegistryKey(const std::string& printerName) {
    std::shared_ptr<RegistryStore> store = RegistryStore::ForRoot(HostRoot());
    // A key that is already gone counts as success, so deleting a printer that never got a
    // registry key still goes on to commit.
    uint32_t rc = store->DeleteKeyTree(kRegRootKey, std::string(kPrintersRegistryKey) + "\\" + printerName);
    return rc == kErrorFileNotFound ? kErrorSuccess : rc;
}

// Maps a failed commit to the connection's SQLite error.
bool Commit(WriteTxn& txn, sqlite3* db) {
    if (!txn.Commit()) return FailSql(db);
    return true;
}

}  // namespace

// The fault switch is checked before the name is looked up, so a set switch fails the call even
// for an unknown name. Access 0 becomes kPrinterAccessUse. Ownership of the new handle object
// passes to the caller through *handle.
bool OpenPrinter(const std::string& printerName, PrinterHandle* handle, uint32_t desiredAccess) {
    sqlite::Lease db = Open();
    if (!db) return false;
    if (Faulted(db.get(), "OpenPrinter", printerName)) return false;
    int64_t id = 0;
    int found = FindPrinterByName(db.get(), printerName, nullptr, &id);
    if (found < 0) return false;
    if (found == 0) return Fail(kErrorInvalidPrinterName);
    auto object = std::make_unique<PrinterHandleObject>();
    object->printerId = id;
    object->access = desiredAccess == 0 ? kPrinterAccessUse : desiredAccess;
    *handle = object.release();
    return true;
}

// Resolves the handle first, then checks a switch: with a null info it checks the "GetPrinterSize"
// switch, reports the size in *needed and always fails with an insufficient buffer. Otherwise it
// checks "GetPrinter" and fills both outputs.
bool GetPrinter(PrinterHandle handle, PrinterInfo2* info, uint32_t* needed) {
    if (!handle) return Fail(kErrorInvalidHandle);
    sqlite::Lease db = Open();
    if (!db) return false;
    PrinterInfo2 current;
    if (!HandlePrinter(db.get(), handle, &current)) return false;
    if (!info) {
        if (Faulted(db.get(), "GetPrinterSize", current.printerName)) return false;
        if (needed) *needed = PrinterBytes(current);
        return Fail(kErrorInsufficientBuffer);
    }
    if (Faulted(db.get(), "GetPrinter", current.printerName)) return false;
    if (needed) *needed = PrinterBytes(current);
    *info = std::move(current);
    return true;
}

// Arguments and the handle's administer right are checked before the database is opened. Command 0
// sets the printer's fields and needs info; the other commands ignore info. Pause, resume, purge
// and set all run inside one write transaction, which is committed only on the paths that reach
// Commit.
bool SetPrinter(PrinterHandle handle, const PrinterInfo2* info, uint32_t command) {
    if (!handle) return Fail(kErrorInvalidHandle);
    if (command > kPrinterControlPurge) return Fail(kErrorInvalidPrinterCommand);
    if (command == 0 && !info) return Fail(kErrorInvalidParameter);
    if (!(handle->access & kPrinterAccessAdminister)) return Fail(kErrorAccessDenied);
    sqlite::Lease db = Open();
    if (!db) return false;
    WriteTxn txn(db.get());
    if (!txn.ok()) return FailSql(db.get());
    PrinterInfo2 current;
    if (!HandlePrinter(db.get(), handle, &current)) return false;
    // The array is indexed by command, so its order must follow the command numbers from 0 up to
    // kPrinterControlPurge.
    static const char* const kControlFaults[] = {"SetPrinter", "PausePrinter", "ResumePrinter",
                                                 "PurgePrinter"};
    if (Faulted(db.get(), kControlFaults[command], current.printerName)) return false;
    const int64_t id = handle->printerId;
    switch (command) {
        case kPrinterControlPause:
            // Pause ORs the paused bit into the status and resume clears it with AND NOT, so
            // repeating either command leaves the status unchanged.
            if (!Run(db.get(), "UPDATE printers SET status = status | ? WHERE id = ?",
                     int64_t(kPrinterStatusPaused), id))
                return false;
            return Commit(txn, db.get());
        case kPrinterControlResume:
            if (!Run(db.get(), "UPDATE printers SET status = status & ~? WHERE id = ?",
                     int64_t(kPrinterStatusPaused), id))
                return false;
            return Commit(txn, db.get());
        case kPrinterControlPurge:
            // Purge removes every job of the printer but keeps the printer row.
            if (!Run(db.get(), "DELETE FROM jobs WHERE printer_id = ?", id)) return false;
            return Commit(txn, db.get());
        default:
            break;
    }
    // Only command 0 reaches this point. The fields are validated here, after the fault switch, so
    // a set switch wins over bad input.
    if (!ValidText(info->shareName) || !ValidText(info->driverName) || !ValidText(info->comment) ||
        !ValidText(info->location) || !ValidPortName(info->portName))
        return Fail(kErrorInvalidParameter);
    bool known = false;
    if (!PortExists(db.get(), info->portName, &known)) return false;
    // Unlike AddPrinter, setting a printer never registers a new port; the port must already be in
    // the ports table.
    if (!known) return Fail(kErrorUnknownPort);
    // Name and status are not among the updated columns, so a set command cannot rename a printer
    // or change its status bits.
    if (!Run(
            db.get(),
            "UPDATE printers SET share = ?, port = ?, driver = ?, comment = ?, location = ?, attributes = ?, "
            "priority = ? WHERE id = ?",
            info->shareName, info->portName, info->driverName, info->comment, info->location,
            int64_t(info->attributes), int64_t(info->priority), id))
        return false;
    PrinterInfo2 changed = *info;
    // The registry key is written under the stored name, not the name the caller passed in info.
    changed.printerName = current.printerName;
    uint32_t rc = WriteRegistryKey(changed);
    // A registry failure returns before Commit, so the database update is not committed.
    if (rc != kErrorSuccess) return Fail(rc);
    return Commit(txn, db.get());
}

bool EnumPrinters(uint32_t flags, std::vector<PrinterInfo2>* printers, uint32_t* needed) {
    (void)flags;
    sqlite::Lease db = Open();
    if (!db) return false;
    // An empty printer name matches only switches stored with an empty printer, so only those can
    // fail enumeration. A null printers pointer selects the size switch.
    if (Faulted(db.get(), printers ? "EnumPrinters" : "EnumPrintersSize", "")) return false;
    Stmt s = Prepare(db.get(), (std::string(kPrinterColumns) + "ORDER BY p.name COLLATE NOCASE").c_str());
    if (!s) return FailSql(db.get());
    std::vector<PrinterInfo2> all;
    uint32_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        all.push_back(ReadPrinterRow(s.get(), nullptr));
        // The total is the sum of PrinterBytes over all rows, listed in case-insensitive name
        // order.
        bytes += PrinterBytes(all.back());
    }
    if (rc != SQLITE_DONE) return FailSql(db.get());
    if (needed) *needed = bytes;
    // A size query succeeds only when there are no printers (needed is then 0); otherwise it fails
    // with an insufficient buffer after reporting the size.
    if (!printers) return all.empty() ? true : Fail(kErrorInsufficientBuffer);
    *printers = std::move(all);
    return true;
}

bool EnumJobs(PrinterHandle handle, uint32_t firstJob, uint32_t count, std::vector<JobInfo2>* jobs,
              uint32_t* needed) {
    if (!handle) return Fail(kErrorInvalidHandle);
    sqlite::Lease db = Open();
    if (!db) return false;
    PrinterInfo2 printer;
    if (!HandlePrinter(db.get(), handle, &printer)) return false;
    if (Faulted(db.get(), jobs ? "EnumJobs" : "EnumJobsSize", printer.printerName)) return false;
    Stmt s =
        Prepare(db.get(),
                "SELECT id, document, user, machine, notify, status, priority, total_pages, pages_printed, "
                "size, submitted FROM jobs WHERE printer_id = ? ORDER BY id LIMIT ? OFFSET ?");
    if (!s) return FailSql(db.get());
    // Jobs are read in id order, and firstJob and count become OFFSET and LIMIT. A count of 0
    // returns no jobs; firstJob 2 with count 3 returns the third through fifth jobs.
    BindAll(s.get(), 1, handle->printerId, int64_t(count), int64_t(firstJob));
    std::vector<JobInfo2> read;
    uint32_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        JobInfo2 job;
        job.jobId = uint32_t(sqlite3_column_int64(s.get(), 0));
        job.printerName = printer.printerName;
        job.document = ColumnText(s.get(), 1);
        job.userName = ColumnText(s.get(), 2);
        job.machineName = ColumnText(s.get(), 3);
        job.notifyName = ColumnText(s.get(), 4);
        job.status = uint32_t(sqlite3_column_int64(s.get(), 5));
        job.priority = uint32_t(sqlite3_column_int64(s.get(), 6));
        job.totalPages = uint32_t(sqlite3_column_int64(s.get(), 7));
        job.pagesPrinted = uint32_t(sqlite3_column_int64(s.get(), 8));
        job.size = uint32_t(sqlite3_column_int64(s.get(), 9));
        job.submittedUtcMillis = sqlite3_column_int64(s.get(), 10);
        // Positions are 1-based across the whole queue: with firstJob 2, the first job read gets
        // position 3.
        job.position = firstJob + uint32_t(read.size()) + 1;
        bytes += JobBytes(job);
        read.push_back(std::move(job));
    }
    if (rc != SQLITE_DONE) return FailSql(db.get());
    if (needed) *needed = bytes;
    // Same size-query rule as EnumPrinters: success only when no job was read.
    if (!jobs) return read.empty() ? true : Fail(kErrorInsufficientBuffer);
    *jobs = std::move(read);
    return true;
}

// Commands outside the pause-to-delete range are rejected before the database is opened. Every
// check and the change run inside one write transaction.
bool SetJob(PrinterHandle handle, uint32_t jobId, uint32_t command) {
    if (!handle) return Fail(kErrorInvalidHandle);
    if (command < kJobControlPause || command > kJobControlDelete) return Fail(kErrorInvalidPrinterCommand);
    sqlite::Lease db = Open();
    if (!db) return false;
    WriteTxn txn(db.get());
    if (!txn.ok()) return FailSql(db.get());
    PrinterInfo2 printer;
    if (!HandlePrinter(db.get(), handle, &printer)) return false;
    // Indexed by command, so entry 0 is never used and both commands handled by the delete branch
    // share the "DeleteJob" switch.
    static const char* const kJobFaults[] = {"",          "PauseJob",   "ResumeJob",
                                             "DeleteJob", "RestartJob", "DeleteJob"};
    if (Faulted(db.get(), kJobFaults[command], printer.printerName)) return false;
    {
        // The job must belong to the handle's printer; a job id from another printer fails as an
        // invalid parameter even though the id exists.
        Stmt s = Prepare(db.get(), "SELECT 1 FROM jobs WHERE id = ? AND printer_id = ?");
        if (!s) return FailSql(db.get());
        BindAll(s.get(), 1, int64_t(jobId), handle->printerId);
        int rc = sqlite3_step(s.get());
        if (rc == SQLITE_DONE) return Fail(kErrorInvalidParameter);
        if (rc != SQLITE_ROW) return FailSql(db.get());
    }
    const int64_t id = jobId;
    bool ok = false;
    switch (command) {
        case kJobControlPause:
            ok = Run(db.get(), "UPDATE jobs SET status = status | ? WHERE id = ?", int64_t(kJobStatusPaused),
                     id);
            break;
        case kJobControlResume:
            ok = Run(db.get(), "UPDATE jobs SET status = status & ~? WHERE id = ?", int64_t(kJobStatusPaused),
                     id);
            break;
        case kJobControlRestart:
            // Restart clears the printed bit, sets the restart bit and resets pages_printed to 0,
            // while every other status bit is kept.
            ok = Run(db.get(), "UPDATE jobs SET status = (status & ~?) | ?, pages_printed = 0 WHERE id = ?",
                     int64_t(kJobStatusPrinted), int64_t(kJobStatusRestart), id);
            break;
        // Every other command in the accepted range deletes the job row.
        default:  // cancel, delete
            ok = Run(db.get(), "DELETE FROM jobs WHERE id = ?", id);
            break;
    }
    return ok && Commit(txn, db.get());
}

bool EnumPorts(std::vector<PortInfo1>* ports, uint32_t* needed) {
    sqlite::Lease db = Open();
    if (!db) return false;
    // Like EnumPrinters, only switches stored with an empty printer apply, and a null ports
    // pointer selects the size switch.
    if (Faulted(db.get(), ports ? "EnumPorts" : "EnumPortsSize", "")) return false;
    Stmt s = Prepare(db.get(), "SELECT name FROM ports ORDER BY name COLLATE NOCASE");
    if (!s) return FailSql(db.get());
    std::vector<PortInfo1> all;
    uint32_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        all.push_back(PortInfo1{ColumnText(s.get(), 0)});
        bytes += PortBytes(all.back());
    }
    if (rc != SQLITE_DONE) return FailSql(db.get());
    if (needed) *needed = bytes;
    // A size query succeeds only when the port table is empty.
    if (!ports) return all.empty() ? true : Fail(kErrorInsufficientBuffer);
    *ports = std::move(all);
    return true;
}

bool AddPrinter(const PrinterInfo2& info) {
    // An empty port name becomes "LPT1:" before validation. The new port is added to the ports
    // table when it is missing, so adding a printer never fails for an unknown port.
    if (!ValidPrinterName(info.printerName)) return Fail(kErrorInvalidPrinterName);
    PrinterInfo2 added = info;
    if (added.portName.empty()) added.portName = "LPT1:";
    if (!ValidPortName(added.portName) || !ValidText(added.shareName) || !ValidText(added.driverName) ||
        !ValidText(added.comment) || !ValidText(added.location))
        return Fail(kErrorInvalidParameter);
    sqlite::Lease db = Open();
    if (!db) return false;
    WriteTxn txn(db.get());
    if (!txn.ok()) return FailSql(db.get());
    // The duplicate check runs inside the write transaction and is case-insensitive, so "Office"
    // is refused when "office" exists.
    int found = FindPrinterByName(db.get(), added.printerName, nullptr, nullptr);
    if (found < 0) return false;
    if (found == 1) return Fail(kErrorPrinterAlreadyExists);
    if (!Run(db.get(), "INSERT OR IGNORE INTO ports(name) VALUES(?)", added.portName)) return false;
    // The status is stored as given, and the printer's job count starts at 0 because it is counted
    // from the jobs table.
    if (!Run(db.get(),
             "INSERT INTO printers(name, share, port, driver, comment, location, attributes, priority, "
             "status) "
             "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
             added.printerName, added.shareName, added.portName, added.driverName, added.comment,
             added.location, int64_t(added.attributes), int64_t(added.priority), int64_t(added.status)))
        return false;
    // As in SetPrinter, a registry failure returns before Commit, so the insert is not committed.
    uint32_t rc = WriteRegistryKey(added);
    if (rc != kErrorSuccess) return Fail(rc);
    return Commit(txn, db.get());
}

bool DeletePrinter(const std::string& printerName) {
    if (!ValidPrinterName(printerName)) return Fail(kErrorInvalidPrinterName);
    sqlite::Lease db = Open();
    if (!db) return false;
    WriteTxn txn(db.get());
    if (!txn.ok()) return FailSql(db.get());
    PrinterInfo2 info;
    int64_t id = 0;
    // The lookup is case-insensitive; the stored info supplies the name's stored spelling for the
    // registry key.
    int found = FindPrinterByName(db.get(), printerName, &info, &id);
    if (found < 0) return false;
    if (found == 0) return Fail(kErrorInvalidPrinterName);
    // The printer's jobs are deleted before its row; jobs has no foreign key, so nothing else
    // would remove them.
    if (!Run(db.get(), "DELETE FROM jobs WHERE printer_id = ?", id) ||
        !Run(db.get(), "DELETE FROM printers WHERE id = ?", id))
        return false;
    uint32_t rc = DeleteRegistryKey(info.printerName);
    if (rc != kErrorSuccess) return Fail(rc);
    return Commit(txn, db.get());
}

// Replaces the whole status value rather than ORing bits in. It checks no fault switch and opens
// no explicit transaction.
bool SetPrinterStatusBits(const std::string& printerName, uint32_t status) {
    sqlite::Lease db = Open();
    if (!db) return false;
    int64_t id = 0;
    int found = FindPrinterByName(db.get(), printerName, nullptr, &id);
    if (found < 0) return false;
    if (found == 0) return Fail(kErrorInvalidPrinterName);
    return Run(db.get(), "UPDATE printers SET status = ? WHERE id = ?", int64_t(status), id);
}

// Adding a port that already exists, in any letter case, succeeds and changes nothing.
bool AddPort(const std::string& portName) {
    if (!ValidPortName(portName)) return Fail(kErrorInvalidParameter);
    sqlite::Lease db = Open();
    if (!db) return false;
    return Run(db.get(), "INSERT OR IGNORE INTO ports(name) VALUES(?)", portName);
}

// The printer lookup and the insert share one write transaction. An empty notify name falls back
// to the user name, and a priority of 0 is stored as 1.
bool SubmitJob(const std::string& printerName, const JobInfo2& job, uint32_t* jobId) {
    if (!ValidText(job.document) || !ValidText(job.userName) || !ValidText(job.machineName) ||
        !ValidText(job.notifyName))
        return Fail(kErrorInvalidParameter);
    sqlite::Lease db = Open();
    if (!db) return false;
    WriteTxn txn(db.get());
    if (!txn.ok()) return FailSql(db.get());
    int64_t printer = 0;
    int found = FindPrinterByName(db.get(), printerName, nullptr, &printer);
    if (found < 0) return false;
    if (found == 0) return Fail(kErrorInvalidPrinterName);
    const std::string& notify = job.notifyName.empty() ? job.userName : job.notifyName;
    if (!Run(db.get(),
             "INSERT INTO jobs(printer_id, document, user, machine, notify, status, priority, total_pages, "
             "pages_printed, size, submitted) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             printer, job.document, job.userName, job.machineName, notify, int64_t(job.status),
             int64_t(job.priority == 0 ? 1 : job.priority), int64_t(job.totalPages),
             int64_t(job.pagesPrinted), int64_t(job.size), NowUtcMillis()))
        return false;
    // Read before Commit on the same connection, so it is this insert's row id. *jobId is written
    // only after the commit succeeds.
    uint32_t id = uint32_t(sqlite3_last_insert_rowid(db.get()));
    if (!Commit(txn, db.get())) return false;
    if (jobId) *jobId = id;
    return true;
}

// Replaces the job's whole status. No fault switch is checked.
bool SetJobStatusBits(const std::string& printerName, uint32_t jobId, uint32_t status) {
    sqlite::Lease db = Open();
    if (!db) return false;
    int64_t printer = 0;
    int found = FindPrinterByName(db.get(), printerName, nullptr, &printer);
    if (found < 0) return false;
    if (found == 0) return Fail(kErrorInvalidPrinterName);
    if (!Run(db.get(), "UPDATE jobs SET status = ? WHERE id = ? AND printer_id = ?", int64_t(status),
             int64_t(jobId), printer))
        return false;
    // SQLite counts a matched row as changed even when the value is unchanged, so 0 changes means
    // no job with that id on that printer.
    if (sqlite3_changes(db.get()) == 0) return Fail(kErrorInvalidParameter);
    return true;
}

// The operation is matched case-insensitively against kSpoolerFaultOperations and stored in the
// list's own spelling, so "openprinter" and "OpenPrinter" set the same switch. A code of 0 removes
// the switch; any other code inserts or replaces it for the (operation, printer) pair.
bool SetSpoolerFault(const std::string& operation, uint32_t code, const std::string& printerName) {
    const char* known = nullptr;
    for (size_t i = 0; i < kSpoolerFaultOperationCount; ++i)
        if (strcasecmp(operation.c_str(), kSpoolerFaultOperations[i]) == 0)
            known = kSpoolerFaultOperations[i];
    if (!known || !ValidText(printerName)) return Fail(kErrorInvalidParameter);
    sqlite::Lease db = Open();
    if (!db) return false;
    if (code == 0)
        return Run(db.get(), "DELETE FROM faults WHERE operation = ? AND printer = ?", std::string(known),
                   printerName);
    return Run(db.get(), "INSERT OR REPLACE INTO faults(operation, printer, code) VALUES(?, ?, ?)",
               std::string(known), printerName, int64_t(code));
}

// Removes every switch for every printer in one statement.
bool ClearSpoolerFaults() {
    sqlite::Lease db = Open();
    if (!db) return false;
    return Run(db.get(), "DELETE FROM faults");
}

bool ListSpoolerFaults(std::vector<SpoolerFault>* faults) {
    if (!faults) return Fail(kErrorInvalidParameter);
    sqlite::Lease db = Open();
    if (!db) return false;
    Stmt s = Prepare(db.get(), "SELECT operation, printer, code FROM faults ORDER BY operation, printer");
    if (!s) return FailSql(db.get());
    // The output is cleared only after the statement is prepared. A step error can leave the rows
    // read so far in it, in operation-then-printer order.
    faults->clear();
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        faults->push_back(SpoolerFault{ColumnText(s.get(), 0), ColumnText(s.get(), 1),
                                       uint32_t(sqlite3_column_int64(s.get(), 2))});
    if (rc != SQLITE_DONE) return FailSql(db.get());
    return true;
}

}  // namespace spooler_emulated
}  // namespace platform

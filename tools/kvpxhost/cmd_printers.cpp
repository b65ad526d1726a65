// kvPXHost printer: looks at and drives the printers, ports and print jobs of the host's spooler
// (platform/spooler.h), and sets its fault switches. With spooler = cups, list, ports, status and job-list
// read the CUPS server; the commands that stage printers, jobs and faults are the emulated spooler's.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/errors.h"
#include "platform/spooler.h"
#include "tools/kvpxhost/command.h"

namespace kvpxhost {
namespace {

using namespace platform;

// Shared usage text: Printer, Add, JobAdd and Fail return it whenever a verb, an argument count or
// a key=value option does not fit one of these forms.
constexpr const char* kUsage =
    "usage: kvPXHost printer list | ports\n"
    "       kvPXHost printer add NAME [port=PORT] [share=SHARE] [driver=DRIVER] [attributes=BITS]\n"
    "       kvPXHost printer delete|status NAME\n"
    "       kvPXHost printer set-status NAME BITS\n"
    "       kvPXHost printer job-add NAME DOCUMENT [user=U] [machine=M] [notify=N] [size=BYTES]\n"
    "                                [pages=N] [printed=N] [priority=N] [status=BITS]\n"
    "       kvPXHost printer job-list NAME\n"
    "       kvPXHost printer job-set NAME JOB-ID BITS\n"
    "       kvPXHost printer fail OPERATION CODE [NAME] | fail list | fail clear";

// Pairs a flag name with its bit. ParseBits and BitsText both scan a table of these in declaration
// order, so the table order decides the order of names in printed output.
struct BitName {
    const char* name;
    uint32_t bit;
};

// Names for a printer's status bits, used by set-status to parse and by status to print. Bits
// missing from this table still parse as numbers but show only in hex.
const BitName kPrinterBits[] = {
    {"paused", kPrinterStatusPaused},
    {"error", kPrinterStatusError},
    {"pending-deletion", kPrinterStatusPendingDeletion},
    {"paper-jam", kPrinterStatusPaperJam},
    {"paper-out", kPrinterStatusPaperOut},
    {"manual-feed", kPrinterStatusManualFeed},
    {"paper-problem", kPrinterStatusPaperProblem},
    {"offline", kPrinterStatusOffline},
    {"io-active", kPrinterStatusIoActive},
    {"busy", kPrinterStatusBusy},
    {"printing", kPrinterStatusPrinting},
    {"output-bin-full", kPrinterStatusOutputBinFull},
    {"not-available", kPrinterStatusNotAvailable},
    {"waiting", kPrinterStatusWaiting},
    {"processing", kPrinterStatusProcessing},
    {"initializing", kPrinterStatusInitializing},
    {"warming-up", kPrinterStatusWarmingUp},
    {"toner-low", kPrinterStatusTonerLow},
    {"no-toner", kPrinterStatusNoToner},
    {"page-punt", kPrinterStatusPagePunt},
    {"user-intervention", kPrinterStatusUserIntervention},
    {"out-of-memory", kPrinterStatusOutOfMemory},
    {"door-open", kPrinterStatusDoorOpen},
    {"server-unknown", kPrinterStatusServerUnknown},
    {"power-save", kPrinterStatusPowerSave},
};

// Names for printer attribute bits, accepted by add's attributes= option and printed by status.
const BitName kAttributeBits[] = {
    {"queued", kPrinterAttributeQueued},   {"direct", kPrinterAttributeDirect},
    {"default", kPrinterAttributeDefault}, {"shared", kPrinterAttributeShared},
    {"network", kPrinterAttributeNetwork}, {"hidden", kPrinterAttributeHidden},
    {"local", kPrinterAttributeLocal},     {"work-offline", kPrinterAttributeWorkOffline},
};

// Names for job status bits, used by job-set and job-add's status= option. These share some names
// with the printer table, such as paused and error, but map to the job constants.
const BitName kJobBits[] = {
    {"paused", kJobStatusPaused},
    {"error", kJobStatusError},
    {"deleting", kJobStatusDeleting},
    {"spooling", kJobStatusSpooling},
    {"printing", kJobStatusPrinting},
    {"offline", kJobStatusOffline},
    {"paper-out", kJobStatusPaperOut},
    {"printed", kJobStatusPrinted},
    {"deleted", kJobStatusDeleted},
    {"blocked", kJobStatusBlockedDevq},
    {"user-intervention", kJobStatusUserIntervention},
    {"restart", kJobStatusRestart},
};

// Reads a bit mask as a number or as names. For example, "0x3" gives 3, and "Paused|offline" ORs
// the two named bits, since names compare case-insensitively. It returns false on any unknown or
// empty name.
template <size_t N>
bool ParseBits(const std::string& text, const BitName (&names)[N], uint32_t* bits) {
    // Without this check, strtoul on "" would stop at the terminating nul and "" would be taken as
    // the number 0.
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 means decimal, a 0x prefix for hex, or a leading 0 for octal: "010" is 8.
    unsigned long number = std::strtoul(text.c_str(), &end, 0);
    // strtoul accepts a minus sign and wraps the value, so any text containing '-' goes to the
    // name parser instead. There a numeric text such as "-1" fails as an unknown name.
    if (end && *end == '\0' && text.find('-') == std::string::npos) {
        *bits = uint32_t(number);
        // Where unsigned long is 64 bits wide, this refuses values that do not fit in 32 bits.
        return number <= 0xFFFFFFFFul;
    }
    // Names joined by '|' or ','; "none" is 0.
    uint32_t value = 0;
    size_t pos = 0;
    // The <= runs one more pass for the last segment. After it, pos is size()+1 and the loop
    // stops. Empty segments, as in "a||b" or a trailing '|', yield an empty name that matches
    // nothing and fail.
    while (pos <= text.size()) {
        size_t stop = text.find_first_of("|,", pos);
        if (stop == std::string::npos) stop = text.size();
        std::string name = text.substr(pos, stop - pos);
        pos = stop + 1;
        // "none" adds no bit, so "none" alone yields 0 and "none|paused" yields just paused.
        if (strcasecmp(name.c_str(), "none") == 0) continue;
        bool found = false;
        // The scan does not stop at a match: every entry with this name contributes its bit.
        for (const BitName& n : names)
            if (strcasecmp(name.c_str(), n.name) == 0) {
                value |= n.bit;
                found = true;
            }
        if (!found) return false;
    }
    *bits = value;
    return true;
}

// Formats a mask as hex followed by the names of its set bits in table order. For example, paused
// and offline print as "0x… (paused|offline)", while 0 prints as "0x0" with no parentheses.
template <size_t N>
std::string BitsText(uint32_t bits, const BitName (&names)[N]) {
    // "0x" plus at most 8 hex digits plus the nul is 11 bytes, which fits in 16.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", bits);
    std::string text = hex;
    std::string named;
    for (const BitName& n : names)
        if (bits & n.bit) named += (named.empty() ? "" : "|") + std::string(n.name);
    if (!named.empty()) text += " (" + named + ")";
    return text;
}

// Builds "error CODE: TEXT", with the line breaks that ErrorText may end with stripped so the
// message stays on one line. It falls back to "error CODE" when the text is empty.
std::string ErrorLine(uint32_t code) {
    std::string text = ErrorText(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

// Reads GetLastError, so it must run directly after the failing spooler call with no other call in
// between. The backend is only queried when the code is kErrorNotSupported: under CUPS the staging
// commands are refused with that code, and the message then points to the CUPS tools instead.
int SpoolerFailure(const std::string& what) {
    const uint32_t code = GetLastError();
    SpoolerBackend backend{};
    if (code == kErrorNotSupported && CurrentSpoolerBackend(&backend) && backend == SpoolerBackend::kCups)
        return Failure(what +
                       ": the host's spooler is a CUPS server (host setting spooler = cups): stage "
                       "printers and jobs there with lpadmin, lp and cupsdisable");
    return Failure(what + ": " + ErrorLine(code));
}

// Parses one 32-bit number in decimal, 0x hex or leading-0 octal. For example, "0x10" gives 16 and
// "010" gives 8. Text that is empty, has trailing characters, starts with '-' (which strtoull
// would wrap) or exceeds 0xFFFFFFFF is refused.
bool ParseNumber(const std::string& text, uint32_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (!end || *end != '\0' || text[0] == '-' || number > 0xFFFFFFFFull) return false;
    *value = uint32_t(number);
    return true;
}

// Splits "key=value" options; false on an option that is not of that form.
bool Option(const std::string& arg, std::string* key, std::string* value) {
    // eq == 0 refuses "=x", which has an empty key. An empty value, as in "port=", is accepted.
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *key = arg.substr(0, eq);
    *value = arg.substr(eq + 1);
    return true;
}

// Closes the printer on every return path of Status and JobList. The destructor runs after a
// return expression has been evaluated, so SpoolerFailure reads the error code before ClosePrinter
// can change it.
struct Handle {
    PrinterHandle h = nullptr;
    ~Handle() {
        if (h) ClosePrinter(h);
    }
};

// Prints one tab-separated line per local printer: name, status in hex, attributes in hex, job
// count, port, share and driver. The needed size is not used.
int List() {
    std::vector<PrinterInfo2> printers;
    uint32_t needed = 0;
    if (!EnumPrinters(kPrinterEnumLocal, &printers, &needed)) return SpoolerFailure("printer list");
    for (const PrinterInfo2& p : printers) {
        // Two "0x" plus 8-digit values, a tab and the nul come to at most 22 bytes.
        char bits[40];
        std::snprintf(bits, sizeof bits, "0x%x\t0x%x", p.status, p.attributes);
        std::cout << p.printerName << "\t" << bits << "\t" << p.jobs << "\t" << p.portName << "\t"
                  << p.shareName << "\t" << p.driverName << "\n";
    }
    return 0;
}

int Ports() {
    std::vector<PortInfo1> ports;
    uint32_t needed = 0;
    if (!EnumPorts(&ports, &needed)) return SpoolerFailure("printer ports");
    for (const PortInfo1& p : ports) std::cout << p.name << "\n";
    return 0;
}

// Printer guarantees args[1] (NAME) exists. When the same option is given twice, the later one
// wins.
int Add(const std::vector<std::string>& args) {
    PrinterInfo2 info;
    info.printerName = args[1];
    // Default attributes. An attributes= option replaces them entirely rather than adding to them,
    // so "attributes=none" stages a printer with no attributes.
    info.attributes = kPrinterAttributeLocal | kPrinterAttributeQueued;
    for (size_t i = 2; i < args.size(); ++i) {
        std::string key, value;
        if (!Option(args[i], &key, &value)) return UsageError(kUsage);
        if (key == "port")
            info.portName = value;
        else if (key == "share")
            info.shareName = value;
        else if (key == "driver")
            info.driverName = value;
        else if (key == "attributes") {
            // Parses straight into info.attributes. ParseBits writes the mask only after every
            // name matched, except on the numeric path.
            if (!ParseBits(value, kAttributeBits, &info.attributes))
                return UsageError("unknown attributes: " + value);
        } else
            return UsageError(kUsage);
    }
    if (!AddPrinter(info)) return SpoolerFailure("printer add " + info.printerName);
    return 0;
}

// Opens a handle by name and reads the full printer record. It prints status and attributes both
// as hex and as names, and the other fields as they are.
int Status(const std::string& name) {
    Handle handle;
    if (!OpenPrinter(name, &handle.h)) return SpoolerFailure("printer status " + name);
    PrinterInfo2 info;
    uint32_t needed = 0;
    if (!GetPrinter(handle.h, &info, &needed)) return SpoolerFailure("printer status " + name);
    std::cout << "name: " << info.printerName << "\n"
              << "status: " << BitsText(info.status, kPrinterBits) << "\n"
              << "attributes: " << BitsText(info.attributes, kAttributeBits) << "\n"
              << "jobs: " << info.jobs << "\n"
              << "port: " << info.portName << "\n"
              << "share: " << info.shareName << "\n"
              << "driver: " << info.driverName << "\n";
    return 0;
}

// Printer guarantees args[1] (printer) and args[2] (document). Options start at index 3.
int JobAdd(const std::vector<std::string>& args) {
    JobInfo2 job;
    job.document = args[2];
    // Default submitting user when no user= option is given.
    job.userName = "Administrator";
    for (size_t i = 3; i < args.size(); ++i) {
        std::string key, value;
        if (!Option(args[i], &key, &value)) return UsageError(kUsage);
        // Set only for the four numeric options, so the single ParseNumber check below serves
        // size, pages, printed and priority, while text options leave it null.
        uint32_t* number = nullptr;
        if (key == "user")
            job.userName = value;
        else if (key == "machine")
            job.machineName = value;
        else if (key == "notify")
            job.notifyName = value;
        else if (key == "status") {
            if (!ParseBits(value, kJobBits, &job.status)) return UsageError("unknown job status: " + value);
        } else if (key == "size")
            number = &job.size;
        else if (key == "pages")
            number = &job.totalPages;
        else if (key == "printed")
            number = &job.pagesPrinted;
        else if (key == "priority")
            number = &job.priority;
        else
            return UsageError(kUsage);
        // The message quotes the whole option, for example "not a number: pages=x".
        if (number && !ParseNumber(value, number)) return UsageError("not a number: " + args[i]);
    }
    uint32_t id = 0;
    // Jobs are submitted by printer name, not through a handle. The new job id is printed alone on
    // stdout.
    if (!SubmitJob(args[1], job, &id)) return SpoolerFailure("printer job-add " + args[1]);
    std::cout << id << "\n";
    return 0;
}

// Lists jobs through a printer handle as tab-separated lines: id, status in hex, size, pages,
// printed, user, notify and document.
int JobList(const std::string& name) {
    Handle handle;
    if (!OpenPrinter(name, &handle.h)) return SpoolerFailure("printer job-list " + name);
    std::vector<JobInfo2> jobs;
    uint32_t needed = 0;
    // Asks for jobs from index 0 with a count of 0xFFFFFFFF, so no job is cut off by the count.
    if (!EnumJobs(handle.h, 0, 0xFFFFFFFFu, &jobs, &needed))
        return SpoolerFailure("printer job-list " + name);
    for (const JobInfo2& j : jobs) {
        char bits[16];
        std::snprintf(bits, sizeof bits, "0x%x", j.status);
        std::cout << j.jobId << "\t" << bits << "\t" << j.size << "\t" << j.totalPages << "\t"
                  << j.pagesPrinted << "\t" << j.userName << "\t" << j.notifyName << "\t" << j.document
                  << "\n";
    }
    return 0;
}

// args[0] is "fail". "list" and "clear" only count as subcommands with exactly two arguments.
// Otherwise args[1] is an operation name, so "fail list 5" is tried as an operation called list.
int Fail(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[1] == "list") {
        std::vector<SpoolerFault> faults;
        if (!ListSpoolerFaults(&faults)) return SpoolerFailure("printer fail list");
        for (const SpoolerFault& f : faults)
            std::cout << f.operation << "\t" << f.code << "\t"
                      << (f.printerName.empty() ? "*" : f.printerName) << "\n";
        return 0;
    }
    if (args.size() == 2 && args[1] == "clear")
        return ClearSpoolerFaults() ? 0 : SpoolerFailure("printer fail clear");
    if (args.size() != 3 && args.size() != 4) return UsageError(kUsage);
    uint32_t code = 0;
    // CODE 0 is valid here: per the help text, it removes the fault for that operation.
    if (!ParseNumber(args[2], &code)) return UsageError("not a number: " + args[2]);
    if (!SetSpoolerFault(args[1], code, args.size() == 4 ? args[3] : "")) {
        // An invalid-parameter error is taken to mean an unknown operation name. The message then
        // lists every name in kSpoolerFaultOperations.
        if (GetLastError() == kErrorInvalidParameter) {
            std::string known;
            for (size_t i = 0; i < kSpoolerFaultOperationCount; ++i)
                known += std::string(i ? ", " : "") + kSpoolerFaultOperations[i];
            return UsageError("unknown operation " + args[1] + " (one of: " + known + ")");
        }
        return SpoolerFailure("printer fail " + args[1]);
    }
    return 0;
}

// Dispatches on the verb together with an exact argument count, where args[0] is the verb. Any
// verb with the wrong count falls through to the usage text, for example "status" without a name.
int Printer(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError(kUsage);
    const std::string& verb = args[0];
    if (verb == "list" && args.size() == 1) return List();
    if (verb == "ports" && args.size() == 1) return Ports();
    if (verb == "add" && args.size() >= 2) return Add(args);
    if (verb == "delete" && args.size() == 2)
        return DeletePrinter(args[1]) ? 0 : SpoolerFailure("printer delete " + args[1]);
    if (verb == "status" && args.size() == 2) return Status(args[1]);
    if (verb == "set-status" && args.size() == 3) {
        uint32_t bits = 0;
        // Accepts numbers or names as in ParseBits, so "none" passes 0.
        if (!ParseBits(args[2], kPrinterBits, &bits)) return UsageError("unknown printer status: " + args[2]);
        return SetPrinterStatusBits(args[1], bits) ? 0 : SpoolerFailure("printer set-status " + args[1]);
    }
    if (verb == "job-add" && args.size() >= 3) return JobAdd(args);
    if (verb == "job-list" && args.size() == 2) return JobList(args[1]);
    if (verb == "job-set" && args.size() == 4) {
        uint32_t id = 0, bits = 0;
        // The job id goes through ParseNumber, so it may be given in hex or octal too.
        if (!ParseNumber(args[2], &id)) return UsageError("not a job id: " + args[2]);
        if (!ParseBits(args[3], kJobBits, &bits)) return UsageError("unknown job status: " + args[3]);
        return SetJobStatusBits(args[1], id, bits) ? 0 : SpoolerFailure("printer job-set " + args[1]);
    }
    if (verb == "fail" && args.size() >= 2) return Fail(args);
    return UsageError(kUsage);
}

// Hands the name "printer", its help block and the Printer handler to KvpxHostCommand.
KvpxHostCommand printerCommand(
    "printer",
    "  printer list|ports        the spooler's printers (name, status, attributes, jobs,\n"
    "                            port, share, driver; tab-separated) or its ports\n"
    "  printer add NAME [port=P] [share=S] [driver=D] [attributes=BITS]\n"
    "  printer delete|status NAME\n"
    "  printer set-status NAME BITS   device status: a number or names joined by '|'\n"
    "                            (paused, error, paper-jam, paper-out, paper-problem,\n"
    "                            offline, output-bin-full, not-available, no-toner,\n"
    "                            out-of-memory, door-open, ...; none)\n"
    "  printer job-add NAME DOCUMENT [user=U] [machine=M] [notify=N] [size=BYTES]\n"
    "                  [pages=N] [printed=N] [priority=N] [status=BITS]   prints the job id\n"
    "  printer job-list NAME     id, status, size, pages, printed, user, notify, document\n"
    "  printer job-set NAME ID BITS   job status: a number or names joined by '|' (paused,\n"
    "                            error, deleting, spooling, printing, offline, paper-out,\n"
    "                            printed, deleted, blocked, user-intervention, restart)\n"
    "  printer fail OPERATION CODE [NAME]   make a spooler operation fail with CODE (for\n"
    "                            one printer or all; CODE 0 removes it); fail list|clear\n"
    "                            With the host setting spooler = cups, list, ports, status\n"
    "                            and job-list read the CUPS server (cups_server); the others\n"
    "                            stage the emulated spooler only and are refused",
    Printer);

}  // namespace
}  // namespace kvpxhost

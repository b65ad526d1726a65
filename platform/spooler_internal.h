// The two spooler backends behind platform/spooler.h (internal to platform/): spooler.cpp checks the
// arguments every backend shares and hands each call to the backend of the host setting "spooler".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/spooler.h"

namespace platform {

struct PrinterHandleObject {
    bool cups = false;
    int64_t printerId = 0;    // emulated: the printer's row
    std::string printerName;  // CUPS: the queue's name as CUPS spells it
    uint32_t access = 0;
};

inline bool ValidPrinterName(const std::string& name) {
    if (name.empty() || name.size() > kMaxPrinterName) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '\\' || c == ',') return false;
    return true;
}

inline bool ValidPortName(const std::string& name) {
    if (name.empty() || name.size() > kMaxPortName) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

inline bool ValidText(const std::string& text) {
    for (unsigned char c : text)
        if (c == 0) return false;
    return true;
}

// The bytes a record takes in a reader's buffer: a fixed part and its texts with their NULs, so that the
// size step gives a number that grows with what there is to read.
inline constexpr uint32_t kPrinterRecordBytes = 136;
inline constexpr uint32_t kJobRecordBytes = 128;
inline constexpr uint32_t kPortRecordBytes = 8;

inline uint32_t PrinterBytes(const PrinterInfo2& p) {
    return kPrinterRecordBytes + uint32_t(p.printerName.size() + p.shareName.size() + p.portName.size() +
                                          p.driverName.size() + p.comment.size() + p.location.size() + 6);
}

inline uint32_t JobBytes(const JobInfo2& j) {
    return kJobRecordBytes + uint32_t(j.printerName.size() + j.machineName.size() + j.userName.size() +
                                      j.document.size() + j.notifyName.size() + 5);
}

inline uint32_t PortBytes(const PortInfo1& p) {
    return kPortRecordBytes + uint32_t(p.name.size() + 1);
}

// Writes a spooler diagnostic through the installed logger (SetSpoolerLogger).
void LogSpoolerMessage(const std::string& text);

namespace spooler_emulated {
bool OpenPrinter(const std::string& printerName, PrinterHandle* handle, uint32_t desiredAccess);
bool GetPrinter(PrinterHandle handle, PrinterInfo2* info, uint32_t* needed);
bool SetPrinter(PrinterHandle handle, const PrinterInfo2* info, uint32_t command);
bool EnumPrinters(uint32_t flags, std::vector<PrinterInfo2>* printers, uint32_t* needed);
bool EnumJobs(PrinterHandle handle, uint32_t firstJob, uint32_t count, std::vector<JobInfo2>* jobs,
              uint32_t* needed);
bool SetJob(PrinterHandle handle, uint32_t jobId, uint32_t command);
bool EnumPorts(std::vector<PortInfo1>* ports, uint32_t* needed);
bool AddPrinter(const PrinterInfo2& info);
bool DeletePrinter(const std::string& printerName);
bool SetPrinterStatusBits(const std::string& printerName, uint32_t status);
bool AddPort(const std::string& portName);
bool SubmitJob(const std::string& printerName, const JobInfo2& job, uint32_t* jobId);
bool SetJobStatusBits(const std::string& printerName, uint32_t jobId, uint32_t status);
bool SetSpoolerFault(const std::string& operation, uint32_t code, const std::string& printerName);
bool ClearSpoolerFaults();
bool ListSpoolerFaults(std::vector<SpoolerFault>* faults);
}  // namespace spooler_emulated

namespace spooler_cups {
void BeginPass(const Event* giveUpOn);
void EndPass();
bool OpenPrinter(const std::string& printerName, PrinterHandle* handle, uint32_t desiredAccess);
bool GetPrinter(PrinterHandle handle, PrinterInfo2* info, uint32_t* needed);
bool SetPrinter(PrinterHandle handle, const PrinterInfo2* info, uint32_t command);
bool EnumPrinters(uint32_t flags, std::vector<PrinterInfo2>* printers, uint32_t* needed);
bool EnumJobs(PrinterHandle handle, uint32_t firstJob, uint32_t count, std::vector<JobInfo2>* jobs,
              uint32_t* needed);
bool SetJob(PrinterHandle handle, uint32_t jobId, uint32_t command);
bool EnumPorts(std::vector<PortInfo1>* ports, uint32_t* needed);
}  // namespace spooler_cups

}  // namespace platform

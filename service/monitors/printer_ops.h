// Printer and print-job operations and the status texts of printers and jobs, shared by the printer
// checks of the services-and-printers monitor and the printer management pages of the web server.
//
// The operations are plain functions: each opens what it needs, writes a failure to the log (module
// "kvPXUlvarHTML", level 1, with the spooler's error code) and returns a success flag. After a failure the
// spooler's code is still the calling thread's last error (platform::GetLastError), so that a caller can
// report it too. A handle passed in is used unchanged and left open; without one the printer is opened by
// name with full access and closed again before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/spooler.h"

typedef uint32_t DWORD;

// Room of a status text (GetPrinterStatusText, GetJobStatusText), counting the NUL.
inline constexpr size_t kPrinterStatusTextSize = 260;
// Room of a colour attribute ("bgcolor=#D3302C", "color=#FFFFFF"): at most 19 characters and the NUL.
inline constexpr size_t kColourAttributeSize = 20;

// Printer operations of ChangePrinter.
constexpr int kPrinterOperationNone = 0;
constexpr int kPrinterOperationPause = 1;
constexpr int kPrinterOperationResume = 2;
constexpr int kPrinterOperationPurge = 3;
// Queue operations of ChangePrinter (used when the printer operation is 0).
constexpr int kQueueOperationNone = 0;
constexpr int kQueueOperationOffline = 1;
constexpr int kQueueOperationOnline = 2;
// Operations of ChangePrintJob.
constexpr int kJobOperationPause = 1;
constexpr int kJobOperationResume = 2;
constexpr int kJobOperationRestart = 4;
constexpr int kJobOperationDelete = 5;

// Pauses, resumes or purges the printer, or (printer operation 0) takes its queue off-line or brings it
// on-line through the work-offline attribute. Nonzero on success; 0 on failure and when nothing was asked
// (both operations 0: nothing is opened or logged).
int ChangePrinter(platform::PrinterHandle handle, const char* printerName, int printerOperation,
                  int queueOperation);

// Pauses (1), resumes (2), restarts (4) or deletes (5) one job. Nonzero on success; any other operation
// does nothing and returns 0. The document name is only for the log.
int ChangePrintJob(platform::PrinterHandle handle, const char* printerName, const char* documentName,
                   DWORD jobId, int operation);

// Moves the printer to another port of the host. 1 on success, 0 on failure.
int RedirectPrinter(const char* printerName, const char* portName);

// Describes the printer for people: long form (1) or short form (0); with pausedFlag 1 a paused printer is
// described as paused. text gets up to kPrinterStatusTextSize - 1 characters; font and background the
// colour attributes (kColourAttributeSize each; empty when no colour applies). Reads the printer's jobs
// when the printer itself reports no error. 1 when the printer or one of its jobs reports an error, else 0.
int GetPrinterStatusText(int longForm, int pausedFlag, const platform::PrinterInfo2& info, char* text,
                         char* font, char* background);

// Describes a job's status bits: *error is 1 when they hold an error bit (its text and the red colours);
// with errorsOnly 1 any other status reads "OK". text as above; font and background as above.
void GetJobStatusText(DWORD status, char* text, char* font, char* background, int* error, int errorsOnly);

// Error codes of the emulated host, numbered as the Windows platform numbers them, with the per-thread
// "last error" that platform calls set on failure and the message text of each code.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum ErrorCode : uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorBadFormat = 11,
    kErrorInvalidData = 13,
    kErrorInvalidDrive = 15,
    kErrorNoMoreFiles = 18,
    kErrorNotReady = 21,
    kErrorWriteFault = 29,
    kErrorReadFault = 30,
    kErrorGenFailure = 31,
    kErrorSharingViolation = 32,
    kErrorHandleEof = 38,
    kErrorNotSupported = 50,
    kErrorBadNetPath = 53,
    kErrorBadNetName = 67,
    kErrorBusy = 170,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorBrokenPipe = 109,
    kErrorDiskFull = 112,
    kErrorInsufficientBuffer = 122,
    kErrorInvalidName = 123,
    kErrorDirNotEmpty = 145,
    kErrorBadPathname = 161,
    kErrorAlreadyExists = 183,
    kErrorFilenameExcedRange = 206,
    kErrorMoreData = 234,
    kErrorWaitTimeout = 258,
    kErrorNoMoreItems = 259,
    kErrorDirectory = 267,
    kErrorServiceRequestTimeout = 1053,
    kErrorServiceNoThread = 1054,
    kErrorServiceDatabaseLocked = 1055,
    kErrorServiceAlreadyRunning = 1056,
    kErrorServiceDisabled = 1058,
    kErrorServiceDoesNotExist = 1060,
    kErrorServiceCannotAcceptCtrl = 1061,
    kErrorServiceNotActive = 1062,
    kErrorFailedServiceControllerConnect = 1063,
    kErrorServiceSpecificError = 1066,
    kErrorProcessAborted = 1067,
    kErrorServiceMarkedForDelete = 1072,
    kErrorServiceExists = 1073,
    kErrorInvalidServiceControl = 1052,
    kErrorShutdownInProgress = 1115,
    kErrorNoSuchPrivilege = 1313,
    kErrorPrivilegeNotHeld = 1314,
    kErrorLogonFailure = 1326,
    kErrorUnknownPort = 1796,
    kErrorInvalidPrinterName = 1801,
    kErrorPrinterAlreadyExists = 1802,
    kErrorInvalidPrinterCommand = 1803,
    kErrorInvalidServerName = 1210,
    kErrorRpcServerUnavailable = 1722,
    kErrorFileCorrupt = 1392,
    kErrorEventlogFileCorrupt = 1500,
    kErrorEventlogFileChanged = 1503,
    kNerrNameNotFound = 2273,
};

// The calling thread's last error (like the platform's GetLastError / SetLastError).
uint32_t GetLastError();
void SetLastError(uint32_t code);

// The message text of a code, ending in CR LF as the platform's message texts do; empty for a code
// that has no text.
std::string ErrorText(uint32_t code);

// Maps an errno value to the nearest code above.
uint32_t ErrorFromErrno(int err);

// Sets the last error from errno and returns the code.
uint32_t SetLastErrorFromErrno(int err);
// How many times a call of this process found a full disk (set the last error to kErrorDiskFull) so far:
// a caller that compares it before and after some work knows whether the work met a full disk.
uint64_t DiskFullCount();

}  // namespace platform

/*
 * Keeps each thread's last error in a thread-local variable and counts, in one process-wide
 * atomic, every time the disk-full code is set. It also gives a fixed message text for each code
 * from a map built on first use, and maps errno values onto the codes. SetLastErrorFromErrno
 * chains the mapping and the setter, so it too raises the disk-full count when errno means no
 * space.
 */
#include "platform/errors.h"

#include <atomic>
#include <cerrno>
#include <map>

namespace platform {
namespace {

// Each thread starts at 0 (kErrorSuccess) and sees only its own value, which changes only through
// SetLastError.
thread_local uint32_t t_lastError = 0;
// A relaxed atomic is used because readers only compare two readings of the count, and no other
// data is tied to it.
std::atomic<uint64_t> g_diskFullCount{0};

const std::map<uint32_t, const char*>& Texts() {
    // Built on the first call by thread-safe static initialisation and kept for the life of the
    // process; codes absent from it have no text.
    static const std::map<uint32_t, const char*> texts = {
        {kErrorSuccess, "The operation completed successfully."},
        {kErrorInvalidFunction, "Incorrect function."},
        {kErrorFileNotFound, "The system cannot find the file specified."},
        {kErrorPathNotFound, "The system cannot find the path specified."},
        {kErrorTooManyOpenFiles, "The system cannot open the file."},
        {kErrorAccessDenied, "Access is denied."},
        {kErrorInvalidHandle, "The handle is invalid."},
        {kErrorNotEnoughMemory, "Not enough storage is available to process this command."},
        {kErrorBadFormat, "An attempt was made to load a program with an incorrect format."},
        {kErrorInvalidData, "The data is invalid."},
        {kErrorInvalidDrive, "The system cannot find the drive specified."},
        {kErrorNoMoreFiles, "There are no more files."},
        {kErrorNotReady, "The device is not ready."},
        {kErrorWriteFault, "The system cannot write to the specified device."},
        {kErrorReadFault, "The system cannot read from the specified device."},
        {kErrorGenFailure, "A device attached to the system is not functioning."},
        {kErrorSharingViolation,
         "The process cannot access the file because it is being used by another process."},
        {kErrorHandleEof, "Reached the end of the file."},
        {kErrorNotSupported, "The request is not supported."},
        {kErrorBusy, "The requested resource is in use."},
        {kErrorBadNetPath, "The network path was not found."},
        {kErrorBadNetName, "The network name cannot be found."},
        {kErrorFileExists, "The file exists."},
        {kErrorInvalidParameter, "The parameter is incorrect."},
        {kErrorBrokenPipe, "The pipe has been ended."},
        {kErrorDiskFull, "There is not enough space on the disk."},
        {kErrorInsufficientBuffer, "The data area passed to a system call is too small."},
        {kErrorInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
        {kErrorDirNotEmpty, "The directory is not empty."},
        {kErrorBadPathname, "The specified path is invalid."},
        {kErrorAlreadyExists, "Cannot create a file when that file already exists."},
        {kErrorFilenameExcedRange, "The filename or extension is too long."},
        {kErrorMoreData, "More data is available."},
        {kErrorWaitTimeout, "The wait operation timed out."},
        {kErrorNoMoreItems, "No more data is available."},
        {kErrorDirectory, "The directory name is invalid."},
        {kErrorInvalidServiceControl, "The requested control is not valid for this service."},
        {kErrorServiceRequestTimeout,
         "The service did not respond to the start or control request in a timely fashion."},
        {kErrorServiceNoThread, "A thread could not be created for the service."},
        {kErrorServiceDatabaseLocked, "The service database is locked."},
        {kErrorServiceAlreadyRunning, "An instance of the service is already running."},
        {kErrorServiceDisabled,
         "The service cannot be started, either because it is disabled or because it has no enabled "
         "devices associated with it."},
        {kErrorServiceDoesNotExist, "The specified service does not exist as an installed service."},
        {kErrorServiceCannotAcceptCtrl, "The service cannot accept control messages at this time."},
        {kErrorServiceNotActive, "The service has not been started."},
        {kErrorFailedServiceControllerConnect,
         "The service process could not connect to the service controller."},
        {kErrorServiceSpecificError, "The service has returned a service-specific error code."},
        {kErrorProcessAborted, "The process terminated unexpectedly."},
        {kErrorServiceMarkedForDelete, "The specified service has been marked for deletion."},
        {kErrorServiceExists, "The specified service already exists."},
        {kErrorShutdownInProgress, "A system shutdown is in progress."},
        {kErrorInvalidServerName, "The format of the specified computer name is invalid."},
        {kErrorNoSuchPrivilege, "A specified privilege does not exist."},
        {kErrorPrivilegeNotHeld, "A required privilege is not held by the client."},
        {kErrorLogonFailure, "Logon failure: unknown user name or bad password."},
        {kErrorFileCorrupt, "The file or directory is corrupted and unreadable."},
        {kErrorEventlogFileCorrupt, "The event log file is corrupted."},
        {kErrorEventlogFileChanged, "The event log file has changed between read operations."},
        {kErrorRpcServerUnavailable, "The RPC server is unavailable."},
        {kErrorUnknownPort, "The specified port is unknown."},
        {kErrorInvalidPrinterName, "The printer name is invalid."},
        {kErrorPrinterAlreadyExists, "The printer already exists."},
        {kErrorInvalidPrinterCommand, "The printer command is invalid."},
        {kNerrNameNotFound, "The message alias could not be found on the network."},
    };
    return texts;
}

}  // namespace

uint32_t GetLastError() {
    return t_lastError;
}
void SetLastError(uint32_t code) {
    // The code is stored first and then counted. Every setting of kErrorDiskFull adds one, even a
    // repeat of the same code, so a caller comparing DiskFullCount before and after some work sees
    // a full disk met by any thread in between.
    t_lastError = code;
    if (code == kErrorDiskFull) g_diskFullCount.fetch_add(1, std::memory_order_relaxed);
}

uint64_t DiskFullCount() {
    return g_diskFullCount.load(std::memory_order_relaxed);
}

std::string ErrorText(uint32_t code) {
    // An unknown code gives an empty string rather than a generic message. A known one gets CR LF
    // appended, so 112 gives "There is not enough space on the disk." followed by CR LF.
    auto it = Texts().find(code);
    if (it == Texts().end()) return "";
    return std::string(it->second) + "\r\n";
}

uint32_t ErrorFromErrno(int err) {
    // Several errno values share one code: EACCES, EPERM, EROFS and EISDIR all read as access
    // denied, ENOSPC and EDQUOT as a full disk, and anything unlisted as a general failure.
    switch (err) {
        case 0:
            return kErrorSuccess;
        // ENOENT gives file-not-found even when a directory along the path is missing; only
        // ENOTDIR, where a part of the path is not a directory, gives path-not-found.
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrorAccessDenied;
        case EEXIST:
            return kErrorAlreadyExists;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        // A quota overrun is reported exactly like a full volume, so it also raises the disk-full
        // count and passes WithDiskRoom's kErrorDiskFull test.
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case ENAMETOOLONG:
            return kErrorFilenameExcedRange;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EBADF:
            return kErrorInvalidHandle;
        case EINVAL:
            return kErrorInvalidParameter;
        case EISDIR:
            return kErrorAccessDenied;
        // A busy resource is reported as a sharing violation.
        case EBUSY:
            return kErrorSharingViolation;
        case EPIPE:
            return kErrorBrokenPipe;
        case ETIMEDOUT:
            return kErrorWaitTimeout;
        case ENOEXEC:
            return kErrorBadFormat;
        case EIO:
            return kErrorGenFailure;
        default:
            return kErrorGenFailure;
    }
}

uint32_t SetLastErrorFromErrno(int err) {
    // Returning the code lets a caller test it without reading the last error back.
    uint32_t code = ErrorFromErrno(err);
    SetLastError(code);
    return code;
}

}  // namespace platform

#include "common/logging_setup.h"

#include "common/names.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"

void ApplyLoggingSettings(const char* module) {
    // A path buffer of the platform (MAX_PATH).
    char logFile[260] = "";
    kvPXREG_ReadString(kCurrentVersionKey, "LogFile", logFile, sizeof logFile, "KVNPX.LOG");
    DWORD level = 3;
    kvPXREG_ReadDword(kCurrentVersionKey, "LogLevel", &level, nullptr);
    kvPXLog_SetLevel(int(level));
    if (!kvPXLog_SetFile(logFile)) {
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, module, "FetchAndSetLogging", "sss", "The new log file (", logFile,
                      ") cannot be used. Logging will continue to use the original or default file");
    }
}

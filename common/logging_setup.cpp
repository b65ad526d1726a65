#include "common/logging_setup.h"

#include "common/names.h"
#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"

void ApplyLoggingSettings(const char* module) {
    char logFile[schema::cv::LogFile.max + 1] = "";
    kvPXREG_ReadString(kCurrentVersionKey, schema::cv::LogFile, logFile, sizeof logFile,
                       schema::cv::LogFile.defaultText);
    DWORD level = schema::cv::LogLevel.defaultNumber;
    kvPXREG_ReadDword(kCurrentVersionKey, schema::cv::LogLevel, &level, nullptr);
    kvPXLog_SetLevel(int(level));
    if (!kvPXLog_SetFile(logFile)) {
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, module, "FetchAndSetLogging", "sss", "The new log file (",
                      logFile, ") cannot be used. Logging will continue to use the original or default file");
    }
}

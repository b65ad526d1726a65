/*
 * Reads LogFile and LogLevel from the current-version key, starting from their schema defaults. It
 * sets the level before the file, so the warnings it writes itself go out at the configured level.
 * It logs a warning when the file cannot be used or when the stored level had to be clamped.
 */
#include "common/logging_setup.h"

#include <string>

#include "common/names.h"
#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"

void ApplyLoggingSettings(const char* module) {
    // One character more than the schema's maximum length, leaving room for the terminator.
    char logFile[schema::cv::LogFile.max + 1] = "";
    kvPXREG_ReadString(kCurrentVersionKey, schema::cv::LogFile, logFile, sizeof logFile,
                       schema::cv::LogFile.defaultText);
    DWORD level = schema::cv::LogLevel.defaultNumber;
    // level is preset to the default, so it holds a defined value whatever the read does.
    kvPXREG_ReadDword(kCurrentVersionKey, schema::cv::LogLevel, &level, nullptr);
    // The library takes the level as an int: a stored number beyond it writes every level, as the
    // highest level to write it means.
    const DWORD used = schema::cv::LogLevel.Clamp(level);
    kvPXLog_SetLevel(int(used));
    if (!kvPXLog_SetFile(logFile)) {
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, module, "FetchAndSetLogging", "sss", "The new log file (",
                      logFile, ") cannot be used. Logging will continue to use the original or default file");
    }
    // A difference between the stored and the clamped value is the only sign of clamping; the
    // warning reports both.
    if (used != level) {
        const std::string text = "Warning: The value of " + std::string(schema::cv::LogLevel.name) + " (" +
                                 std::to_string(level) + ") is out of range. The maximum of " +
                                 std::to_string(used) + " is used";
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, module, "FetchAndSetLogging", "s", text.c_str());
    }
}

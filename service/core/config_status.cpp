/*
 * Writes the configuration status INI file and switches off checks in the registry.
 * WriteConfigStatus records one marker, one numbered entry or one section deletion per call. On
 * the first run with a key path, it also sets Enabled = 0 for that check. DisableLogEntriesForFile
 * walks the registry's Log<n> entries, disables those of the section's kind that name the file,
 * and appends Title/Reason pairs numbered by the caller's counter. Both take g_StateLock and build
 * the file path on each call.
 */
#include "service/core/config_status.h"

#include <cstdio>
#include <cstring>

#include "common/settings_schema.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "service/core/state.h"

namespace {

bool IsMarkerName(const char* name) {
    return platform::EqualsNoCase(name, "NoConfigValues") || platform::EqualsNoCase(name, "PermanentError") ||
           platform::EqualsNoCase(name, "NoKeywordError");
}

// Whether an entry of this LogType is one of the section's kind.
bool KindBelongsToSection(const char* section, DWORD logType) {
    if (platform::EqualsNoCase(section, "EventLogs")) {
        return logType == 0 || logType == 1 || logType == 2 || logType == 5;
    }
    if (platform::EqualsNoCase(section, "LogFiles")) {
        return logType == 3 || logType == 4 || logType == 6 || logType == 7;
    }
    return false;
}

}  // namespace

std::string ConfigStatusFilePath() {
    // "%s\\%s_%s.err" of the home directory, "kvPXConfigStatus" and "ULV".
    return std::string(g_HomeDirectory) + "\\" + "kvPXConfigStatus" + "_" + "ULV" + ".err";
}

void WriteConfigStatus(const char* section, const char* name, int index, const char* text,
                       const char* keyPath, const char* subkeyName) {
    if (!section) return;
    platform::CriticalSectionGuard guard(g_StateLock);
    const std::string path = ConfigStatusFilePath();
    if (!name) {
        // A null key asks the INI write to remove the whole section.
        platform::IniWriteString(section, nullptr, nullptr, path);
    } else if (IsMarkerName(name)) {
        platform::IniWriteString(section, name, "1", path);
    } else {
        // Example: name "Error" with index 3 writes the key "Error3".
        const std::string key = name + std::to_string(index);
        platform::IniWriteString(section, key.c_str(), text ? text : "", path);
    }
    if (g_FirstRun == 1 && keyPath) {
        // A null subkeyName leaves the path ending in a backslash.
        const std::string checkKey = std::string(keyPath) + "\\" + (subkeyName ? subkeyName : "");
        kvPXREG_WriteBool(checkKey.c_str(), schema::check::Enabled, 0);
    }
}

void DisableLogEntriesForFile(const char* section, int* counter, const char* fileName, const char* reason) {
    if (!section || !counter || !fileName) return;
    platform::CriticalSectionGuard guard(g_StateLock);
    const std::string path = ConfigStatusFilePath();
    // The walk ends at the first n whose File cannot be read, so entries after a gap are never
    // reached.
    for (int n = 1;; ++n) {
        const std::string entry =
            std::string(kCurrentVersionKey) + "\\" + schema::eventlogs::LogEntryKeyPath(n);
        const char* key = entry.c_str();
        char file[kPathBufferSize] = "";
        if (kvPXREG_ReadString(key, schema::eventlogs::File, file, sizeof file, nullptr) != 0) break;
        DWORD logType = 0;
        // If the read fails, logType stays 0, which counts as an EventLogs kind.
        kvPXREG_ReadDword(key, schema::eventlogs::LogType, &logType, nullptr);
        if (!KindBelongsToSection(section, logType) || !platform::EqualsNoCase(file, fileName)) continue;
        kvPXREG_WriteBool(key, schema::check::Enabled, 0);
        char entryName[kPathBufferSize] = "";
        // The entry is already disabled; one without a Name is just not recorded.
        if (kvPXREG_ReadString(key, schema::eventlogs::Name, entryName, sizeof entryName, nullptr) != 0)
            continue;
        // Only recorded entries advance the counter. With *counter at 2, the next pair is
        // Title3/Reason3.
        ++*counter;
        const std::string number = std::to_string(*counter);
        platform::IniWriteString(section, ("Title" + number).c_str(), entryName, path);
        platform::IniWriteString(section, ("Reason" + number).c_str(), reason ? reason : "", path);
    }
}

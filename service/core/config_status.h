// The configuration status file kvPXConfigStatus_ULV.err of the home directory, in which the monitors
// record the checks they cannot perform (read by the configuration-check page). An INI file, written
// under g_StateLock; start-up deletes it, so it describes the current run only.
#pragma once

#include <string>

// "%s\\%s_%s.err" of g_HomeDirectory, "kvPXConfigStatus" and "ULV".
std::string ConfigStatusFilePath();

// Under g_StateLock. A NULL name deletes the whole section; "NoConfigValues", "PermanentError" and
// "NoKeywordError" (any letter case) write that key with "1"; any other name writes the key "<name><index>"
// with the text. Then, on the first run (g_FirstRun 1) and with a key path, the check is switched off for
// later starts: Enabled = 0 under "<keyPath>\\<subkeyName>". A failed write is ignored.
void WriteConfigStatus(const char* section, const char* name, int index, const char* text,
                       const char* keyPath, const char* subkeyName);

// Under g_StateLock: every CV\LOGS\Log<n> entry (n = 1, 2, ... up to the first without File) whose kind
// belongs to the section (EventLogs: LogType 0, 1, 2, 5; LogFiles: 3, 4, 6, 7) and whose File equals
// fileName (any letter case) gets Enabled = 0; one that has a Name is also recorded as Title<n>/Reason<n>
// in the section, *counter counting up (the caller keeps it across calls).
void DisableLogEntriesForFile(const char* section, int* counter, const char* fileName, const char* reason);

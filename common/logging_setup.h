// The logging set-up that both programs make at start: LogLevel and LogFile of the settings, applied in
// that order; a log file that cannot be used is reported under the caller's module.
#pragma once

void ApplyLoggingSettings(const char* module);

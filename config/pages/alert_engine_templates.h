// The built-in templates of new SysLog, SMTP and HTTP alert files, shown by the script editor when the
// file to edit does not exist yet. Lines are separated by CR LF (no line end after the last line); the
// keyword lines follow the alert file format that the Alert Engine's senders read.
#pragma once

#include <string>

// The template of an entry kind (2 SysLog, 3 SMTP, 4 HTTP); empty for the other kinds.
std::string AlertEngineTemplate(int kind);

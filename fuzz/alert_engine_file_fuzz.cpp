// The SysLog, SMTP and HTTP files of the Alert Engine (text that an alert's values were put into).
#include <cstdint>
#include <string_view>

#include "service/alerting/alert_engine_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view content(reinterpret_cast<const char*>(data), size);
    SysLogAlertFile syslog;
    ParseSysLogAlertFile(content, syslog);
    SmtpAlertFile smtp;
    ParseSmtpAlertFile(content, smtp);
    if (smtp.server.size() > kAlertFileServerMax || smtp.subject.size() > kAlertFileServerMax)
        __builtin_trap();
    HttpAlertFile http;
    ParseHttpAlertFile(content, http);
    if (http.port < 0 || http.port > 65535 || http.contentType.size() > kAlertFileContentTypeMax)
        __builtin_trap();
    return 0;
}

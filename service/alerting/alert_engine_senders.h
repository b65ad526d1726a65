// The Alert Engine's senders: a compiled SysLog, SMTP or HTTP alert file (alert_engine_files.h) is read
// and sent as one SysLog datagram, one e-mail or one HTTP request. 1 sent (HTTP: and judged successful),
// 0 failed (logged with the sender's name as the function). Nothing is retried.
//
// Success of an HTTP alert, in this order: with an expected status code, the reply's code must be that
// code; with an error text, the reply must not contain it (letter case ignored); with a success text, the
// reply must contain it. The reply is the first chunk the server sends (at most 999 characters).
#pragma once

#include "service/alerting/alert_engine_context.h"

// The size of the reply buffer of an HTTP alert, and how long the reply is waited for (seconds).
constexpr size_t kHttpAlertReplySize = 5000;
constexpr int kHttpAlertTimeoutSeconds = 120;

int AlertEngine_SysLog(const char* compiledPath, const AlertEngineContext& context);
int AlertEngine_SMTP(const char* compiledPath, const AlertEngineContext& context);
int AlertEngine_HTTP(const char* compiledPath, const AlertEngineContext& context);

// The service's forms: the service's context (ServiceAlertEngineContext) with the progress window.
int AlertEngine_SysLog(const char* compiledPath, StatusWindow* window);
int AlertEngine_SMTP(const char* compiledPath, StatusWindow* window);
int AlertEngine_HTTP(const char* compiledPath, StatusWindow* window);

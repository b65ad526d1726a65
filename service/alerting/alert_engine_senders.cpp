/*
 * Sends the compiled SysLog, SMTP and HTTP alert files of the Alert Engine. Each sender writes an
 * activity line, reads the compiled file whole, parses it with the matching parser of
 * alert_engine_files.h, checks its required fields in a fixed order and hands them to the SysLog
 * sender, the SMTP client or the HTTP client. Every failure is logged at error level under the
 * context's log module, reported as an AlertEngineEvent when the context has a progress callback,
 * and answered with 0. Where nothing reached the server, context.runAgain is set when given. The
 * overloads taking a window build the service's context around it.
 */
#include "service/alerting/alert_engine_senders.h"

#include <memory>
#include <new>
#include <string>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "service/alerting/alert_engine.h"
#include "service/alerting/alert_engine_files.h"
#include "service/alerting/http_client.h"
#include "service/alerting/smtp_client.h"
#include "service/alerting/syslog_sender.h"
#include "service/core/activity.h"
#include "service/core/text_helpers.h"

namespace {

void Report(const AlertEngineContext& context, int kind, AlertEngineEvent event, long value = 0) {
    // Without a progress callback, as in the service's context, nothing is reported; the window is
    // passed on even when NULL.
    if (context.progress != nullptr) context.progress(context.window, kind, event, value);
}

void Log(const AlertEngineContext& context, const char* function, const std::string& text) {
    // Every line is written at error level, with the function's name and the text as a single
    // string argument.
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, context.logModule.c_str(), function, "s", text.c_str());
}

// The common start: the activity line, then the compiled file read whole.
bool ReadCompiledFile(const AlertEngineContext& context, int kind, const char* function, const char* what,
                      const char* path, std::string& content) {
    // The activity line comes before the read, so it is written even for a file that then cannot
    // be read.
    if (context.traceActivity != nullptr) context.traceActivity(kActivityAlertEngine, "ss", what, path);
    bool noMemory = false;
    if (!ReadAlertEngineFile(path, content, &noMemory)) {
        // Any failure other than a memory shortage is logged as a missing file, whether the file
        // could not be opened or not read.
        if (noMemory) {
            Log(context, function, "Insufficient memory available to read inbound file");
            Report(context, kind, AlertEngineEvent::kNoMemory);
        } else {
            Log(context, function,
                std::string("Unable to open the temporary Alert Engine file ") + path +
                    ". The file does not exist");
            Report(context, kind, AlertEngineEvent::kFileUnavailable);
        }
        return false;
    }
    return true;
}

}  // namespace

int AlertEngine_SysLog(const char* compiledPath, const AlertEngineContext& context) {
    constexpr const char* kFunction = "AlertEngine_SysLog";
    // A NULL path becomes an empty one, which cannot be opened and so ends in kFileUnavailable.
    const char* path = compiledPath != nullptr ? compiledPath : "";
    try {
        std::string content;
        if (!ReadCompiledFile(context, kAlertEngineSysLog, kFunction, "Processing SysLog file ", path,
                              content))
            return 0;
        SysLogAlertFile file;
        // The SysLog parser fails only on a bad port, so any error it returns is reported as
        // kInvalidPort.
        if (ParseSysLogAlertFile(content, file) != AlertFileError::kNone) {
            Log(context, kFunction,
                "Invalid port found in Alert Script file. The SysLog alert cannot be sent");
            Report(context, kAlertEngineSysLog, AlertEngineEvent::kInvalidPort);
            return 0;
        }
        // The message is checked before the server, so a file with neither reports kNoMessage; the
        // message is empty when there are no text lines or only empty ones.
        if (file.message.empty()) {
            Log(context, kFunction,
                "Insufficient data available to send SysLog message - message text was not specified");
            Report(context, kAlertEngineSysLog, AlertEngineEvent::kNoMessage);
            return 0;
        }
        if (file.server.empty()) {
            Log(context, kFunction,
                "Insufficient data available to send SysLog message - SysLog server name/address was not "
                "specified");
            Report(context, kAlertEngineSysLog, AlertEngineEvent::kNoServer);
            return 0;
        }
        if (context.traceActivity != nullptr)
            context.traceActivity(kActivityAlertEngine, "ss", "Sending details to the SysLog server ",
                                  file.server.c_str());
        Report(context, kAlertEngineSysLog, AlertEngineEvent::kSending);
        // The datagram carries the context's host name; the sender's result is returned as it
        // came.
        const int sent = kvPXSysLog_Send(context.window, file.server.c_str(), file.port, file.facility,
                                         file.severity, context.hostName.c_str(), file.message.c_str());
        // Nothing went out (the server's name did not resolve, the datagram was not sent): it can go later.
        if (sent != 1 && context.runAgain != nullptr) *context.runAgain = true;
        return sent;
    } catch (const std::bad_alloc&) {
        Log(context, kFunction, "Insufficient memory available to send SysLog alert message");
        Report(context, kAlertEngineSysLog, AlertEngineEvent::kNoMemory);
        return 0;
    }
}

int AlertEngine_SMTP(const char* compiledPath, const AlertEngineContext& context) {
    constexpr const char* kFunction = "AlertEngine_SMTP";
    const char* path = compiledPath != nullptr ? compiledPath : "";
    try {
        std::string content;
        if (!ReadCompiledFile(context, kAlertEngineSMTP, kFunction, "Processing the SMTP file ", path,
                              content))
            return 0;
        SmtpAlertFile file;
        // As with SysLog, the SMTP parser fails only on a bad port.
        if (ParseSmtpAlertFile(content, file) != AlertFileError::kNone) {
            Log(context, kFunction, "Invalid port found in Alert Script file. The SMTP alert cannot be sent");
            Report(context, kAlertEngineSMTP, AlertEngineEvent::kInvalidPort);
            return 0;
        }
        struct Missing {
            bool missing;
            const char* text;
            AlertEngineEvent event;
        };
        // The flags are taken here, after parsing; the loop reports only the first missing field
        // in the order body, recipients, server, sender, so a file holding only "PX-Server:"
        // reports kNoMessage.
        const Missing checks[] = {
            {file.body.empty(),
             "Insufficient data available to send SMTP message - message text was not specified",
             AlertEngineEvent::kNoMessage},
            {file.sendTo.empty(),
             "Insufficient data available to send SMTP message - no recipients were specified",
             AlertEngineEvent::kNoRecipients},
            {file.server.empty(),
             "Insufficient data available to send SMTP message - SMTP server name/address was not specified",
             AlertEngineEvent::kNoServer},
            {file.sendFrom.empty(),
             "Insufficient data available to send SMTP message - no sending e-mail address was specified",
             AlertEngineEvent::kNoSender},
        };
        for (const Missing& check : checks) {
            if (check.missing) {
                Log(context, kFunction, check.text);
                Report(context, kAlertEngineSMTP, check.event);
                return 0;
            }
        }
        if (context.traceActivity != nullptr)
            context.traceActivity(kActivityAlertEngine, "ss", "Sending  details to the SMTP server ",
                                  file.server.c_str());
        Report(context, kAlertEngineSMTP, AlertEngineEvent::kSending);
        const int sent = kvPXNotify_SMTPConnectAndSend(
            file.server.c_str(), file.server.c_str(), file.port, file.sendFrom.c_str(), file.sendTo.c_str(),
            file.subject.c_str(), file.body.c_str(), context.window);
        // A mail the server did not take, other than an address refused for good, can go later.
        if (sent != 1 && context.runAgain != nullptr && !SMTPLastRecipientRefused()) *context.runAgain = true;
        return sent;
    } catch (const std::bad_alloc&) {
        Log(context, kFunction, "Insufficient memory available to send SMTP alert message");
        Report(context, kAlertEngineSMTP, AlertEngineEvent::kNoMemory);
        return 0;
    }
}

int AlertEngine_HTTP(const char* compiledPath, const AlertEngineContext& context) {
    constexpr const char* kFunction = "AlertEngine_HTTP";
    const char* path = compiledPath != nullptr ? compiledPath : "";
    try {
        std::string content;
        if (!ReadCompiledFile(context, kAlertEngineHTTP, kFunction, "Processing the HTTP file ", path,
                              content))
            return 0;
        HttpAlertFile file;
        // Each parse error gets its own log line and event, and ends the send before any
        // connection is made.
        switch (ParseHttpAlertFile(content, file)) {
            case AlertFileError::kNone:
                break;
            case AlertFileError::kInvalidPort:
                Log(context, kFunction,
                    "Invalid port found in Alert Script file. The HTTP alert cannot be sent");
                Report(context, kAlertEngineHTTP, AlertEngineEvent::kInvalidPort);
                return 0;
            case AlertFileError::kInvalidMethod:
                Log(context, kFunction,
                    "Invalid method found in Alert Script file (must be GET or POST). The HTTP alert cannot "
                    "be "
                    "sent");
                Report(context, kAlertEngineHTTP, AlertEngineEvent::kInvalidMethod);
                return 0;
            case AlertFileError::kInvalidResult:
                Log(context, kFunction,
                    "Invalid HTTP Result code found in Alert Script file. The HTTP alert cannot be sent");
                Report(context, kAlertEngineHTTP, AlertEngineEvent::kInvalidResult);
                return 0;
        }
        if (file.server.empty()) {
            Log(context, kFunction,
                "Insufficient data available to send HTTP message - no HTTP Server was specified");
            Report(context, kAlertEngineHTTP, AlertEngineEvent::kNoServer);
            return 0;
        }
        // A "PX-URL:" line whose value encodes to nothing counts as no URL.
        if (!file.urlGiven || file.url.empty()) {
            Log(context, kFunction,
                "Insufficient data available to send HTTP message - no URL was specified");
            Report(context, kAlertEngineHTTP, AlertEngineEvent::kNoUrl);
            return 0;
        }

        Report(context, kAlertEngineHTTP, AlertEngineEvent::kConnecting);
        KVIPHANDLE connection = 0;
        // The connection opens only after every required field was found, so an incomplete file
        // never contacts the server.
        if (!kvHTTP_ConnectEx(&connection, file.server.c_str(), file.port)) {
            Log(context, kFunction,
                "Unable to connect to the HTTP server " + file.server + " on port " +
                    std::to_string(file.port) + ". The HTTP alert could not be sent");
            Report(context, kAlertEngineHTTP, AlertEngineEvent::kConnectFailed);
            // Nothing was sent: the request can go later.
            if (context.runAgain != nullptr) *context.runAgain = true;
            return 0;
        }

        std::string target = file.url;
        const char* body = nullptr;
        const char* activity;
        // A GET carries its parameters in the URL, with substr(1) dropping the leading "&":
        // parameters "&P1&P2" make the target "<url>?P1&P2". A GET without parameters asks for the
        // URL alone.
        if (file.method == kHttpMethodGet && !file.params.empty()) {
            target += "?" + file.params.substr(1);
            activity = "Sending GET request (with parameters) to HTTP server ";
        } else if (file.method == kHttpMethodGet) {
            activity = "Sending GET request to HTTP server ";
        } else {
            // Every method code other than GET is sent as POST, with the parameter text as the
            // body, or no body when there are no parameters.
            activity = "Sending POST request to HTTP server ";
            if (!file.params.empty()) body = file.params.c_str();
        }
        if (context.traceActivity != nullptr)
            context.traceActivity(kActivityAlertEngine, "ss", activity, file.server.c_str());
        Report(context, kAlertEngineHTTP, AlertEngineEvent::kSendingRequest);

        // errorText starts empty so that the log line stays valid when the client writes no error
        // text.
        char errorText[kHttpErrorTextSize] = "";
        // The reply buffer lives on the heap; a shortage throws bad_alloc, caught below. Setting
        // its first byte makes a buffer the client leaves untouched read as empty text.
        std::unique_ptr<char[]> reply(new char[kHttpAlertReplySize]);
        reply[0] = '\0';
        char* requestRaw = nullptr;
        int sent = kvHTTP_SendRequestWithTextReturn(
            connection, file.method, file.server.c_str(), target.c_str(), file.contentType.c_str(),
            file.acceptLanguage.c_str(), file.acceptCharset.c_str(), file.acceptEncoding.c_str(),
            file.connection.c_str(), file.agent.c_str(), file.httpVersion.c_str(), body, errorText,
            reply.get(), kHttpAlertReplySize, kHttpAlertTimeoutSeconds, &requestRaw);
        // Takes over the request text the client hands back (NULL when none) and releases it with
        // delete[] on every return; original appends it to the later log lines.
        std::unique_ptr<char[]> request(requestRaw);
        std::string original = request ? std::string(". The original request was ") + request.get() : "";
        // Unlike a failed connect, a failed request leaves runAgain alone; the connection is
        // closed before the report.
        if (!sent) {
            Log(context, kFunction,
                "Unable to access the requested URL " + target + ". The error was " + errorText +
                    (request ? ". The HTTP alert cannot be sent" + original
                             : ". The HTTP alert cannot be sent"));
            kvHTTP_DisconnectEx(&connection);
            Report(context, kAlertEngineHTTP, AlertEngineEvent::kRequestFailed);
            return 0;
        }
        // After an answered request the connection is closed before the reply is judged, so every
        // check below works on the reply buffer alone.
        kvHTTP_DisconnectEx(&connection);
        Report(context, kAlertEngineHTTP, AlertEngineEvent::kRequestAnswered);

        const std::string replyText = reply.get();
        // The checks run in the order status code, error text, success text, and the first that
        // fails decides. The code is checked only when expectedResult is not 0: with 200 expected
        // and a status line that parses to 404, the report is kWrongResultCode with value 404.
        if (file.expectedResult != 0) {
            int code = 0;
            // A reply whose status line cannot be parsed fails with a log line.
            if (!kvHTTP_ParseStatusLine(replyText.c_str(), &code, nullptr, 0)) {
                Log(context, kFunction,
                    "The HTTP alert was sent but no HTTP return code was found in the result: " + replyText +
                        original);
                return 0;
            }
            if (code != file.expectedResult) {
                Log(context, kFunction,
                    "The HTTP alert was sent but the expected HTTP return code (" +
                        std::to_string(file.expectedResult) + ") was not found in the result: " + replyText +
                        original);
                Report(context, kAlertEngineHTTP, AlertEngineEvent::kWrongResultCode, code);
                return 0;
            }
        }
        // A found error text fails the send even when the status code matched; an empty error text
        // is never looked for.
        if (!file.errorText.empty() && ContainsText(replyText.c_str(), file.errorText.c_str())) {
            Log(context, kFunction,
                "The HTTP alert was sent but the error text was found in the result: " + replyText +
                    original);
            Report(context, kAlertEngineHTTP, AlertEngineEvent::kErrorTextFound);
            return 0;
        }
        // An empty success text is not looked for, so it never fails the send.
        if (!file.successText.empty() && !ContainsText(replyText.c_str(), file.successText.c_str())) {
            Log(context, kFunction,
                "The HTTP alert was sent but the success text was not found in the result: " + replyText +
                    original);
            Report(context, kAlertEngineHTTP, AlertEngineEvent::kSuccessTextMissing);
            return 0;
        }
        // 1 only after every configured check passed; with none configured, any answered request
        // counts as sent.
        return 1;
    } catch (const std::bad_alloc&) {
        // A shortage in the strings, the reply buffer or the parse ends here with kNoMemory and 0.
        Log(context, kFunction,
            "Insufficient memory available to process Alert Script file. The HTTP alert cannot be sent");
        Report(context, kAlertEngineHTTP, AlertEngineEvent::kNoMemory);
        return 0;
    }
}

int AlertEngine_SysLog(const char* compiledPath, StatusWindow* window) {
    // The window-only forms use the service's context unchanged apart from the window they are
    // given.
    AlertEngineContext context = ServiceAlertEngineContext();
    context.window = window;
    return AlertEngine_SysLog(compiledPath, context);
}

int AlertEngine_SMTP(const char* compiledPath, StatusWindow* window) {
    AlertEngineContext context = ServiceAlertEngineContext();
    context.window = window;
    return AlertEngine_SMTP(compiledPath, context);
}

int AlertEngine_HTTP(const char* compiledPath, StatusWindow* window) {
    AlertEngineContext context = ServiceAlertEngineContext();
    context.window = window;
    return AlertEngine_HTTP(compiledPath, context);
}

/*
 * Runs the alerting page's Test actions: a test notification to the selected contact, by e-mail or
 * network message, and a test run of an Alert Engine entry, each inside a modal dialog whose list
 * box shows the progress. Each test first writes a throwaway alert message file with fixed test
 * values into the home directory. It then hands that file to the sending path: the e-mail or
 * network sender here, or RunAlertEngineIn with EngineProgress as its step callback. The file is
 * deleted afterwards. The dialogs start the test on their first timer tick, so the window is on
 * screen before the blocking work begins. Custom message texts from the registry are read once per
 * process and kept in a static until ForgetKeptTestTextsForTesting clears them.
 */
#include "config/pages/alert_tests.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "common/names.h"
#include "common/settings_schema.h"
#include "config/dialogs/kvpx_utl.h"
#include "config/framework/dialog.h"
#include "config/pages/alerting_page.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/ini.h"
#include "platform/messenger.h"
#include "platform/paths.h"
#include "service/alerting/alert_details.h"
#include "service/alerting/alert_engine.h"
#include "service/alerting/alert_time.h"
#include "service/alerting/contacts.h"
#include "service/alerting/placeholders.h"
#include "service/alerting/smtp_client.h"
#include "service/alerting/status_line.h"
#include "service/core/text_helpers.h"

using namespace framework;

namespace {

// Module names under which the log entries of the notification test, the network path, the Alert
// Engine test and the page's own check are written.
constexpr const char* kNotifyModule = "kvPXAlertNotificationCFG";
constexpr const char* kNetSendModule = "kvPXNetSendCFG";
constexpr const char* kEngineModule = "kvPXAlertEngineCFG";
constexpr const char* kPageModule = "kvPXUlvarCfg";
namespace al = schema::alerting;
namespace alertfile = schema::alerting::alertfile;
// Every key of the test alert file is written to and read from this one section.
constexpr const char* kSection = alertfile::kSection;

// Texts of the page's warning boxes and of the log entry written when no contact row is selected.
constexpr const char* kNothingToTest = "No Item is selected...";
constexpr const char* kNoPort =
    "Please enter the port for your SMTP server. The default SMTP listen port is 25 ...";
constexpr const char* kZeroPort =
    "The entered port for your SMTP server cannot be zero. Please enter the correct port for this server. "
    "The default SMTP listen port is 25 ...";
constexpr const char* kSenderFormatQuestion =
    "The sender's e-mail address does not appear to be in the correct format - <Name>@<Domain> ...\n\nAre "
    "you sure this is the correct address ?";
// Contact-list Type value that selects the e-mail path. The comparison is case-sensitive, so any
// other text, including a lower-case form, takes the network path.
constexpr const char* kEMailType = "EMAIL";
// Matched case-insensitively by both substitution loops below, so "<$$server>" is replaced as
// well.
constexpr const char* kServerPlaceholder = "<$$SERVER>";
constexpr const char* kServerPlaceholderText = "[Server Name]";
// Begins with CR LF, so the built-in message opens with an empty line.
constexpr const char* kTestNotificationLine = "\r\n*** Test Notification Message ***";
// Shown in the progress list when the substitution fails. The network path also logs kNoMemoryLog
// next to it.
constexpr const char* kNoMemoryLine = "Error: Insufficient memory available to complete the request ...";
constexpr const char* kNoMemoryLog = "Insufficient memory available to send network message";

// Text limits of the test (characters, the NUL not counted).
constexpr size_t kFieldLimit = 259;  // address, server, sender, home directory, log file
// The registry read of a custom message allows as many characters as the schema's MessageText
// entry.
constexpr size_t kMessageTextLimit = al::MessageText.max;
constexpr size_t kRecipientTextLimit = 6999;  // the recipient list of a test e-mail

// ---- progress lines ------------------------------------------------------------------------------------

// The list box is the progress window the shared alerting code writes into: each line is added and
// shown at once (the test holds the utility's only thread, so nothing else repaints meanwhile).
void ListBoxStatusLine(StatusWindow* window, const char* text) {
    // The StatusWindow pointer handed to the alerting code is the ListBox itself, cast back here.
    // This is sound only for pointers made by AsStatusWindow.
    auto* list = reinterpret_cast<ListBox*>(window);
    // A null text still adds an empty line, so the number of lines matches the number of calls.
    list->AddString(text != nullptr ? text : "");
    list->UpdateWindow();
}

StatusWindow* AsStatusWindow(ListBox* list) {
    // Installs the hook process-wide on every call. Any later status line from the shared code
    // goes to this list-box writer.
    SetStatusLineHook(ListBoxStatusLine);
    return reinterpret_cast<StatusWindow*>(list);
}

void Line(StatusWindow* window, const char* text) {
    // Routes through the shared AddStatusLine, which reaches ListBoxStatusLine through the hook. A
    // null window is passed on as it is, since the tests allow a null list.
    AddStatusLine(window, text);
}

// ---- registry and the test alert file ------------------------------------------------------------------

std::string ReadString(const char* keyPath, const char* name, size_t limit, const char* defaultValue) {
    // One character more than the limit holds the terminating NUL; for example, a limit of 259
    // gives a buffer of 260 bytes.
    std::string buffer(limit + 1, '\0');
    // Any nonzero status from the registry read gives the default, or an empty string when the
    // default is null, instead of whatever the buffer holds.
    if (kvPXREG_ReadString(keyPath, name, buffer.data(), static_cast<DWORD>(buffer.size()), defaultValue) !=
        0)
        return defaultValue != nullptr ? defaultValue : "";
    // Going through c_str cuts the string at the first NUL, so the unused tail of the buffer is
    // dropped.
    return buffer.c_str();
}

std::string HomeDirectory() {
    // A null default means a missing Home value yields an empty string, which WriteTestAlertFile
    // treats as a failure.
    return ReadString(kCurrentVersionKey, schema::cv::Home, kFieldLimit, nullptr);
}

std::string DayFirstNow() {
    // Both test times are taken in day-first form. Callers swap them when the configured order is
    // month first.
    return FormatShortTime(platform::NowLocal(), kDateFormatDayFirst);
}

int DateFormat() {
    // Read once per process on the first call. A change to the date-format setting is not seen
    // until the utility restarts.
    static const int dateFormat = ReadDateFormat();
    return dateFormat;
}

// A key/value pair of the test alert file. Both are owned strings, so a key made by Format and a
// temporary number string outlive the write loop.
struct TestKey {
    std::string key;
    std::string value;
};

// Writes the test alert message file, Message first; false (logged) when Message cannot be written.
bool WriteTestAlertFile(const std::string& file, const std::string& home, const std::string& userId,
                        const std::string& timeText, const char* alertAction, const char* module,
                        const char* function) {
    // Deleting first keeps keys from an earlier test out of the new file, since the INI writes
    // only add or replace keys.
    platform::DeleteFile(file);
    // Message is written on its own and checked, so an unwritable file or an empty home directory
    // stops the test before any other key is written.
    if (home.empty() ||
        !platform::IniWriteString(kSection, alertfile::Message, "*** Test Message ***", file)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, module, function, "ss",
                      "Unable to write the error message to the file ", file.c_str());
        return false;
    }
    // Fixed test values, except the caller's alert action, user ID and time and the current uptime
    // in whole seconds. For example, 3,725,000 ms of uptime gives "3725".
    const TestKey keys[] = {
        {alertfile::MessageSize.name, "20"},
        {alertfile::ErrorType.name, "15"},
        {alertfile::AlertLevel.name, "1"},
        {alertfile::AlertAction.name, alertAction},
        {alertfile::AutoResponse.name, "0"},
        {alertfile::UserID.name, userId},
        {alertfile::Time.name, timeText},
        {alertfile::AppName.name, "*** Test Application ***"},
        {alertfile::Origin.name, "50"},
        {alertfile::Sent.name, "N"},
        {alertfile::RunningTime.name, std::to_string(static_cast<long>(platform::UptimeMillis() / 1000))},
        {alertfile::ErrorTitle.name, "*** Test Title ***"},
        {alertfile::AdditionalInfo.Format(1), "*** Info #1 ***"},
        {alertfile::AdditionalInfo.Format(2), "*** Info #2 ***"},
        {alertfile::AdditionalInfo.Format(3), "*** Info #3 ***"},
        {alertfile::APILogged.name, "N"},
        {alertfile::LoggedOn.name, "N/A"},
        {alertfile::TestID.name, "N/A"},
        {alertfile::ErrorXStatus.name, "5"},
    };
    // These writes are not checked: once Message has been written, the rest of the file is assumed
    // writable.
    for (const TestKey& k : keys) platform::IniWriteString(kSection, k.key.c_str(), k.value.c_str(), file);
    return true;
}

std::string ReadAlertText(const std::string& file, const char* key) {
    // A key missing from the file reads as "N/A", so the built-in network text always has a value
    // in each field.
    return platform::IniGetString(kSection, key, "N/A", file);
}

// ---- the test forms of the substitution ------------------------------------------------------------------

// The shared substitution with the test's own values: <$$SERVER> names no real server, and the test
// times (both taken day first) come out in `DateFormat` order (the -MDY forms month first).
int SubstituteParamsForStringCFG(int errorType, const std::string& templateText, std::string& result,
                                 AlertDetails details) {
    // The server placeholder is replaced before the shared substitution runs, so that substitution
    // never sees <$$SERVER>. For example, "Down on <$$SERVER>" becomes "Down on [Server Name]".
    std::string text;
    try {
        const size_t n = std::strlen(kServerPlaceholder);
        for (size_t i = 0; i < templateText.size();) {
            // The remaining-length check keeps strncasecmp from reading past the end of the text.
            if (templateText.size() - i >= n &&
                strncasecmp(templateText.c_str() + i, kServerPlaceholder, n) == 0) {
                text += kServerPlaceholderText;
                i += n;
            } else {
                text += templateText[i++];
            }
        }
    } catch (const std::bad_alloc&) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kEngineModule, "SubstituteParamsForString", "s",
                      "Insufficient memory available to substitute the parameters");
        return 0;
    }
    // details is a copy taken by value, so swapping its two times here leaves the caller's
    // AlertDetails as they were.
    if (DateFormat() == kDateFormatMonthFirst) {
        // One scratch buffer serves both swaps, because each result is copied into a std::string
        // before the next call reuses the buffer.
        char swapped[kAlertDetailTimeSize] = {};
        details.timeLogged = SwapDateOrder(swapped, sizeof swapped, details.timeLogged.c_str());
        details.timeNow = SwapDateOrder(swapped, sizeof swapped, details.timeNow.c_str());
    }
    // ValueEscaping::kNone: the substituted values go into the text as they are, which suits a
    // plain e-mail or network message.
    if (!SubstituteParamsForString_Dynamic(errorType, text.c_str(), result, details, ValueEscaping::kNone)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kEngineModule, "SubstituteParamsForString", "s",
                      "Unable to substitute the parameters of the text");
        return 0;
    }
    // 1 for success and 0 for failure, so callers can test the result as a condition.
    return 1;
}

AlertDetails TestDetails(const std::string& file) {
    AlertDetails details;
    // The alert fields come from the test file just written. The current time, OS name and service
    // pack are then filled in for this machine.
    FillAlertDetailsFromFile(file, details);
    details.timeNow = DayFirstNow();
    details.osName = NotificationOsName(platform::WindowsMajorVersion(), platform::WindowsMinorVersion());
    details.servicePack = AlertServicePack();
    return details;
}

// ---- the kept custom texts
// ---------------------------------------------------------------------------------

struct KeptTexts {
    // Each flag marks whether its path has read the registry yet. The e-mail and network paths
    // read separately, so each reads at most once per process until the texts are reset.
    bool mailRead = false, netRead = false;
    std::string mailMessage, mailTitle, netMessage;
};

KeptTexts& Kept() {
    // One shared instance per process, so a test sees texts read during an earlier test, not later
    // registry edits.
    static KeptTexts kept;
    return kept;
}

std::string ReadMessageText() {
    std::string text = ReadString(kContactsKeyPath, al::MessageText, kMessageTextLimit, "");
    // An empty registry value turns into the marker "NONE", which IsBuiltIn treats like a stored
    // "NONE": the built-in test text is used.
    return text.empty() ? "NONE" : text;
}

bool IsBuiltIn(const std::string& text) {
    // Case-insensitive, so "none" or "None" stored in the registry also selects the built-in text.
    return strcasecmp(text.c_str(), "NONE") == 0;
}

// ---- the e-mail path
// -----------------------------------------------------------------------------------------

int SendEMailMessage(const std::string& subject, const std::string& body, const std::string& recipients,
                     const std::string& server, const std::string& sender, int port, StatusWindow* window) {
    // The outcome shows in the progress lines of the SMTP client. The test mail goes out exactly as the
    // service's alert mails do ("MAIL FROM:<x>", "RCPT TO:<x>", a From: header): a test that passes
    // then says the service's own mail will pass the same server, and the standard form is the one
    // every server accepts.
    kvPXNotify_SMTPConnectAndSend(server.c_str(), server.c_str(), port, sender.c_str(), recipients.c_str(),
                                  subject.c_str(), body.c_str(), window);
    // Always 1. Whether the mail was accepted is shown only by the SMTP client's progress lines.
    return 1;
}

int SendEMailMessageFromFileCFG(const std::string& file, const std::string& address,
                                const std::string& server, const std::string& sender, int port,
                                StatusWindow* window) {
    Line(window, "Generating test e-mail ...");
    // The recipient list is cut to 6999 characters, and substr leaves a shorter list unchanged.
    const std::string recipients = address.substr(0, kRecipientTextLimit);
    // A missing or non-numeric ErrorType reads as 0 and is passed to the substitution.
    int errorType = platform::IniGetInt(kSection, alertfile::ErrorType.name, 0, file);

    KeptTexts& kept = Kept();
    if (!kept.mailRead) {
        kept.mailMessage = ReadMessageText();
        // The custom title is read only together with a custom message. With the built-in message,
        // the title is never used.
        if (!IsBuiltIn(kept.mailMessage))
            kept.mailTitle = ReadString(kContactsKeyPath, al::TitleText, kFieldLimit, "");
        kept.mailRead = true;
    }
    std::string subject, body;
    if (!IsBuiltIn(kept.mailMessage)) {
        AlertDetails details = TestDetails(file);
        std::string title = kept.mailTitle;
        // An empty custom title falls back to the built-in subject that names the server. Like the
        // message, it then goes through the substitution.
        if (title.empty()) title = "*** Test Notification Message sent via " + server + " ***";
        // Either failed substitution ends the test with the out-of-memory line, even when the
        // failure logged was a substitution error rather than memory.
        if (!SubstituteParamsForStringCFG(errorType, kept.mailMessage, body, details) ||
            !SubstituteParamsForStringCFG(errorType, title, subject, details)) {
            Line(window, kNoMemoryLine);
            return 0;
        }
    } else {
        subject = "*** Test Notification Message sent via " + server + " ***";
        // The built-in body is only the test line. The fixed subject names the server the mail is
        // sent through.
        body = kTestNotificationLine;
    }
    Line(window, "Sending test e-mail ...");
    // The port was checked on the page (nonzero) or taken from the contact row, where a
    // non-numeric text gives 0.
    return SendEMailMessage(subject, body, recipients, server, sender, port, window);
}

// ---- the network path
// ------------------------------------------------------------------------------------------

int SendNetworkMessageCFG(const std::string& text, const std::string& recipient, const std::string& server,
                          StatusWindow* window) {
    // Server name and recipient are cut to their limits before the send call; shorter values pass
    // unchanged.
    const std::string serverName = server.substr(0, kFieldLimit);
    const std::string to = recipient.substr(0, kRecipientListSize);
    // The message goes as the raw bytes of text with its byte count, with no terminator, and the
    // third argument is null.
    uint32_t result = platform::NetMessageBufferSend(serverName.c_str(), to.c_str(), nullptr, text.data(),
                                                     static_cast<uint32_t>(text.size()));
    // A result of 0 is success. Any other value is shown as a failure and written into the log
    // entry as a decimal number.
    if (result == 0) {
        Line(window, "The network message was sent successfully ...");
        return 1;
    }
    Line(window, "Error: The network message could not be sent ...");
    Line(window,
         "Please check the user ID or PC name and that the Windows Messenger service is running on both");
    Line(window, "the server & target machine.");
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kNetSendModule, "SendNetworkMessageCFG", "ssss",
                  "Unable to send network message to ", to.c_str(),
                  ". Please check that the Messenger service is running on the specified machine. The result "
                  "was ",
                  std::to_string(result).c_str());
    return 0;
}

int SendNetworkMessageFromFile(const std::string& file, const std::string& address, const std::string& server,
                               const std::string& configuredServer, StatusWindow* window) {
    Line(window, "Generating test message ...");
    int errorType = platform::IniGetInt(kSection, alertfile::ErrorType.name, 0, file);
    KeptTexts& kept = Kept();
    // Read separately from the e-mail path's copy, so a message edited after an e-mail test is
    // still read once by the first network test.
    if (!kept.netRead) {
        kept.netMessage = ReadMessageText();
        kept.netRead = true;
    }
    std::string text;
    if (!IsBuiltIn(kept.netMessage)) {
        // TestDetails is rebuilt from the file on each test, so the times and OS values are
        // current even when the message text is kept.
        if (!SubstituteParamsForStringCFG(errorType, kept.netMessage, text, TestDetails(file))) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kNetSendModule, "SendNetworkMessageFromFile", "s",
                          kNoMemoryLog);
            Line(window, kNoMemoryLine);
            return 0;
        }
    } else {
        // An empty configured server name falls back to this computer's name, which then appears
        // in the first line of the message.
        const std::string serverName = configuredServer.empty() ? platform::ComputerName() : configuredServer;
        // The built-in message is built here and not substituted. Its fields come from the test
        // file, where a missing key reads as "N/A", plus the current time and this machine's OS
        // and service pack.
        text = std::string(kTestNotificationLine) + " on server " + serverName + " ...\n\n" +
               ReadAlertText(file, alertfile::Message) + "\n\nAdditional information follows ...\n\n" +
               "Error/Check Performed: " + ReadAlertText(file, alertfile::ErrorTitle) +
               "\nError Detected at: " + ReadAlertText(file, alertfile::Time) +
               "\nNotification raised at: " + DayFirstNow() +
               "\nError Source: " + ReadAlertText(file, alertfile::AppName) + "\nO/S Type: " +
               NotificationOsName(platform::WindowsMajorVersion(), platform::WindowsMinorVersion()) +
               "\nLatest Service Pack: " + AlertServicePack() +
               "\n\nIf this should not be considered an error, the check value is incorrect or you do not "
               "wish to receive this notification, please edit the check using the Pyxon Monitor "
               "Configuration Utility.\n\n";
    }
    Line(window, "Sending the test network message ...");
    // The send result is ignored and 1 is returned. A failed send shows only through its own
    // progress lines and log entry.
    SendNetworkMessageCFG(text, address, server, window);
    return 1;
}

// ---- the Alert Engine test run ----

// The SysLog, SMTP and HTTP files are compiled from a copy in which <$$SERVER> already names no real
// server; the copy lies in the home directory beside the compiled file. Returns the entry to run (the
// copy, or the entry unchanged when its file cannot be read: the compilation then fails as it would).
std::string TestTemplateCopy(int kind, const std::string& entryText, const std::string& home, long processId,
                             std::string& copyPath) {
    // Cleared first, so a caller sees an empty copyPath on every early return and deletes nothing.
    copyPath.clear();
    // Other kinds run their entry unchanged: only the SysLog, SMTP and HTTP files are compiled
    // from text that can hold <$$SERVER>.
    if (kind != kAlertEngineSysLog && kind != kAlertEngineSMTP && kind != kAlertEngineHTTP) return entryText;
    // SplitScriptCommand works on a writable, NUL-terminated buffer, so the entry is copied into
    // one. entryText itself stays intact for the fallback returns.
    std::vector<char> entry(entryText.begin(), entryText.end());
    entry.push_back('\0');
    char* pathPart = nullptr;
    char* argumentPart = nullptr;
    SplitScriptCommand(entry.data(), &pathPart, &argumentPart);
    // Strips at most one quote at each end. For example, "\"C:\\a b.txt\"" gives C:\a b.txt, and
    // an unquoted path passes unchanged.
    auto unquoted = [](std::string path) {
        if (!path.empty() && path.front() == '"') path.erase(0, 1);
        if (!path.empty() && path.back() == '"') path.pop_back();
        return path;
    };
    std::string content;
    bool read = false;
    // The path part is tried first. When the entry also has an argument part, the whole entry,
    // unquoted, is tried next, in case the blanks belong to the file name itself. An empty
    // candidate is skipped.
    for (const std::string& candidate :
         {unquoted(pathPart), std::string(*argumentPart != '\0' ? unquoted(entryText) : std::string())}) {
        std::string native;
        if (candidate.empty() || !platform::ToNativePath(candidate, native)) continue;
        std::ifstream in(native, std::ios::binary);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        content = text.str();
        read = true;
        break;
    }
    // When neither candidate can be read, the entry runs unchanged and its compilation reports the
    // unreadable file as usual.
    if (!read) return entryText;
    std::string replaced;
    const size_t n = std::strlen(kServerPlaceholder);
    for (size_t i = 0; i < content.size();) {
        if (content.size() - i >= n && strncasecmp(content.c_str() + i, kServerPlaceholder, n) == 0) {
            replaced += kServerPlaceholderText;
            i += n;
        } else {
            replaced += content[i++];
        }
    }
    // Named after the process ID, for example "<home>\\4321.src" for process 4321, so concurrent
    // utilities do not share a copy. TestAlertEngine deletes it after the run.
    const std::string copy = home + "\\" + std::to_string(processId) + ".src";
    std::string native;
    if (!platform::ToNativePath(copy, native)) return entryText;
    std::ofstream out(native, std::ios::binary | std::ios::trunc);
    // A failed write or flush closes the stream and unlinks the partial file, then falls back to
    // the original entry, leaving copyPath empty.
    if (!(out << replaced) || !out.flush()) {
        out.close();
        ::unlink(native.c_str());
        return entryText;
    }
    copyPath = copy;
    // Returned quoted, so a home directory with blanks still parses as one path when the engine
    // splits the entry.
    return "\"" + copy + "\"";
}

// ---- the progress lines of a run --------------------------------------------------------------------------

// The progress lines of each step of a run, as the test dialog shows them.
void EngineProgress(StatusWindow* w, int kind, AlertEngineEvent event, long value) {
    // Kinds that are neither SysLog nor SMTP take the HTTP texts wherever a case distinguishes the
    // kinds.
    const bool sysLog = kind == kAlertEngineSysLog, smtp = kind == kAlertEngineSMTP;
    switch (event) {
        case AlertEngineEvent::kCompiling:
            Line(w, "Compiling file/script ...");
            break;
        case AlertEngineEvent::kNoMemory:
            // Kinds from SysLog up get the request-processing text. Lower kinds get the same
            // out-of-memory line as the notification test.
            Line(w, kind >= kAlertEngineSysLog
                        ? "Error: Insufficient memory available to process the request ..."
                        : kNoMemoryLine);
            break;
        case AlertEngineEvent::kCompileFailed:
            Line(w, "Error: Parameter substitution failed ...");
            break;
        case AlertEngineEvent::kHandingToSender:
            Line(w, sysLog ? "Processing Alert Engine SysLog request ..."
                    : smtp ? "Processing Alert Engine SMTP (e-mail) request ..."
                           : "Processing Alert Engine HTTP (web) request ...");
            break;
        // Writes nothing here; the sender's own lines have already told why.
        case AlertEngineEvent::kSendFailed:
            break;  // the sender's own lines have told why
        case AlertEngineEvent::kRunning:
            Line(w, "Running Alert Engine script or batch file ...");
            break;
        case AlertEngineEvent::kLaunchFailed:
            Line(w, "Error: Unable to launch the Alert Engine script or batch file ...");
            Line(w,
                 "Please check that the file exists and the available permissions allow it to be read/run.");
            break;
        case AlertEngineEvent::kWaiting:
            Line(w, "Waiting for script or batch file to complete ...");
            break;
        case AlertEngineEvent::kComplete:
            Line(w, "Processing complete ...");
            break;
        case AlertEngineEvent::kFileUnavailable:
            if (sysLog) {
                Line(w, "Error: The SysLog file is unavailable ...");
                Line(w,
                     "Please check that the file exists and the available permissions allow it to be read.");
            } else if (smtp) {
                Line(w, "Error: SMTP file is unavailable ...");
                Line(
                    w,
                    "Please check that the file exists and the appropriate permissions allow it to be read.");
            } else {
                Line(w, "Error: HTTP file is unavailable ...");
                Line(w,
                     "Please check the file exists and that the available permissions allow it to be read.");
            }
            break;
        case AlertEngineEvent::kInvalidPort:
            Line(w, sysLog ? "Error: Thes pecified port number is invalid ..."
                    : smtp ? "Error: The SMTP Port is invalid ..."
                           : "Error: The HTTP Port is invalid ...");
            Line(w, "Please check the PX-Port entry in the file.");
            break;
        case AlertEngineEvent::kInvalidMethod:
            Line(w, "Error: Invalid HTTP request made ...");
            Line(w, "Please check the PX-Method entry in the file.");
            break;
        case AlertEngineEvent::kInvalidResult:
            Line(w, "Error: The HTTP Result is invalid ...");
            Line(w, "Please check the PX-HTTPResult entry in the file is numeric.");
            break;
        case AlertEngineEvent::kNoMessage:
            if (sysLog) {
                Line(w, "Error: Message text is missing ...");
                Line(w, "Please check that the error text is included within the file.");
            } else {
                Line(w, "Error: No e-mail message has been specified ...");
                Line(w, "Please check that the e-mail message text is entered in the file.");
            }
            break;
        case AlertEngineEvent::kNoRecipients:
            Line(w, "Error: No e-mail recipients have been specified ...");
            Line(w, "Please check the PX-SendTo entry in the file.");
            break;
        case AlertEngineEvent::kNoServer:
            if (sysLog) {
                Line(w, "Error: SysLog server name is missing ...");
                Line(w, "Please check that PX-Server entry within the file.");
            } else if (smtp) {
                Line(w, "Error: No SMTP (e-mail) server has been specified ...");
                Line(w, "Please check the PX-Server entry in the file.");
            } else {
                Line(w, "Error: No HTTP Server has been specified ...");
                Line(w, "Please check the PX-HTTPServer entry in the file.");
            }
            break;
        case AlertEngineEvent::kNoSender:
            Line(w, "Error: No e-mail sender has been specified ...");
            Line(w, "Please check the PX-SendFrom entry in the file.");
            break;
        case AlertEngineEvent::kNoUrl:
            Line(w, "Error: No URL has been specified ...");
            Line(w, "Please check the PX-URL entry in the file.");
            break;
        case AlertEngineEvent::kSending:
            Line(w, sysLog ? "Sending SysLog message ..." : "Sending SMTP message ...");
            break;
        case AlertEngineEvent::kConnecting:
            Line(w, "Connecting to the HTTP Server ...");
            break;
        case AlertEngineEvent::kConnectFailed:
            Line(w, "Error: Unable to connect to the HTTP Server ...");
            Line(w, "Please check the specified HTTP server name is correct, running");
            Line(w, "& accessible over the network.");
            break;
        case AlertEngineEvent::kSendingRequest:
            Line(w, "Sending URL to the server ...");
            break;
        case AlertEngineEvent::kRequestFailed:
            Line(w, "Error: Unable to access the URL - an error was received from the server ...");
            Line(w, "Please check the specified HTTP server, URL & parameters are correct.");
            break;
        case AlertEngineEvent::kRequestAnswered:
            Line(w, "Call successful, checking results ...");
            break;
        case AlertEngineEvent::kWrongResultCode: {
            Line(w, "Error: The specified HTTP Result was not returned by the server ...");
            // value is used only by this event. 64 bytes hold the fixed text plus any long in
            // decimal, so snprintf never cuts the number.
            char text[64];
            std::snprintf(text, sizeof text, "The web server returned HTTP Error %ld.", value);
            Line(w, text);
            break;
        }
        case AlertEngineEvent::kErrorTextFound:
            Line(w, "Error: The specified error text was returned by the server ...");
            break;
        case AlertEngineEvent::kSuccessTextMissing:
            Line(w, "Error: The expected response text was not returned by the server ...");
            Line(w, "Please check the specified response text is correct & confirm the");
            Line(w, "response received in the log file");
            break;
    }
}

// ---- the dialogs
// -----------------------------------------------------------------------------------------------

// Both dialogs' "View Log ...": the log file in Notepad.
void ViewLogFile() {
    std::string logFile =
        ReadString(kCurrentVersionKey, schema::cv::LogFile, kFieldLimit, schema::cv::LogFile.defaultText);
    // An empty setting, for example a stored empty value, falls back to the bare name, which is
    // then resolved like any bare name.
    if (logFile.empty()) logFile = "KVNPX.LOG";
    // The file the programs write: a bare name lies in the host's log directory, as the logging library
    // places it; a name without a native form is handed on as it stands.
    const std::string path = kvPXLog_FilePath(logFile.c_str());
    // An empty result keeps the name as read.
    if (!path.empty()) logFile = path;
    // Quoted, so that a path with blanks stays one argument; a quote cannot be part of a file name.
    std::string commandLine = "Notepad.exe \"" + logFile + "\"";
    // The launch result is not checked; a failure only means no window opens.
    LaunchProgram(commandLine.c_str(), nullptr, 0, 0);
}

DialogTemplate TestTemplate(int id, const char* caption, bool withTexts, bool viewLogEnabled) {
    // Starts with no controls. Each later push_back adds one in order, so the list box and buttons
    // follow the icon and texts.
    DialogTemplate tpl{id, caption, 0, 0, {}, 0};
    // Without the texts, the list box starts 10 units from the top.
    int top = 10;
    if (withTexts) {
        // Each text takes the lines it wraps to in the font drawn; the list and the buttons follow.
        constexpr int kTextX = 52, kTextWidth = 400;
        const char* texts[] = {
            "Please wait while the Kolvane Pyxon Monitor Alert Engine processes the file or script. ",
            "Progress && results will be displayed below. Additional diagnostics may be found in the "
            "Kolvane log file, located in the Kolvane home directory ..."};
        tpl.controls.push_back({Kind::Icon, 1000, "", {10, 10, 32, 32}, 0, 0, kIconInformation});
        int y = 10;
        for (int i = 0; i < 2; ++i) {
            // Measured with the same display conversion the static control uses, so "&&" counts as
            // one drawn "&".
            int height = GetBackend().MeasureText(Kind::Static, DisplayText(texts[i]), kTextWidth).height;
            tpl.controls.push_back(
                {Kind::Static, i == 0 ? IDC_STATIC : 1001, texts[i], {kTextX, y, kTextWidth, height}});
            y += height + 6;
        }
        // The list starts 4 units below the last text, but never above 52, which clears the
        // 32-unit icon at y 10. For example, two texts 16 high end at y 54, so top is 58.
        top = std::max(y + 4, 52);
    }
    tpl.controls.push_back({Kind::ListBox, kTestProgressList, "", {10, top, 440, 160}, kVScroll | kHScroll});
    tpl.controls.push_back({Kind::Button, IDOK, "OK", {280, top + 170, 80, 24}, kDefaultButton});
    tpl.controls.push_back(
        {Kind::Button, IDCANCEL, "View Log ...", {370, top + 170, 80, 24}, viewLogEnabled ? 0u : kDisabled});
    return tpl;
}

// The common part: the run on the first timer tick, OK to close, "View Log ..." on the cancel command.
class CTestDialogBase : public Dialog {
  public:
    CTestDialogBase(DialogTemplate tpl) : Dialog(std::move(tpl)) {
        BindClicked(IDCANCEL, [this] { OnViewLog(); });
    }
    bool OnInitDialog() override {
        Dialog::OnInitDialog();
        // The test is not run here but on the first tick, so the dialog is shown and painted
        // before the blocking run starts.
        SetTimer(kTestTimer, kTestTimerMs);
        return true;
    }
    void OnTimer(int timerId) override {
        // ran_ keeps a tick that arrives before KillTimer, for example one queued during the long
        // Run, from starting a second run.
        if (timerId != kTestTimer || ran_) return;
        ran_ = true;
        Run();
        // The timer is killed only after Run returns, and ran_ covers the ticks in between.
        KillTimer(kTestTimer);
    }
    void OnViewLog() { ViewLogFile(); }

  protected:
    virtual void Run() = 0;
    // The list box is looked up by ID on each call. Run hands its address to the test as the
    // progress window.
    ListBox& Progress() const { return GetListBox(kTestProgressList); }

  private:
    bool ran_ = false;
};

class CTestNotificationDlg : public CTestDialogBase {
  public:
    CTestNotificationDlg(bool remote)
        : CTestDialogBase(TestTemplate(kTestNotificationTemplateId, kTestNotificationCaption, false, false)),
          remote_(remote) {}
    bool OnInitDialog() override {
        bool result = CTestDialogBase::OnInitDialog();
        // The template starts with View Log disabled, and it is enabled only for a local
        // configuration: the remote machine's log is not opened here.
        EnableItem(IDCANCEL, !remote_);
        return result;
    }

    // Set by the caller before DoModal and read by Run: kind 1 sends e-mail, any other kind a
    // network message. The port is used only for e-mail.
    int m_Kind = 0;
    std::string m_Address, m_Server, m_Sender, m_ConfiguredServer;
    int m_Port = 25;

  protected:
    void Run() override {
        TestNotification(m_Kind, m_Server, m_Sender, m_Address, m_Port, m_ConfiguredServer, &Progress());
    }

  private:
    bool remote_;
};

class CTestAlertEngineDlg : public CTestDialogBase {
  public:
    CTestAlertEngineDlg()
        : CTestDialogBase(TestTemplate(kTestAlertEngineTemplateId, kTestAlertEngineCaption, true, true)) {}

    int m_Kind = 0;
    // Set by the caller before DoModal: the engine kind, the entry to run and the server name used
    // as the host and user ID of the test.
    std::string m_EntryText, m_ServerName;

  protected:
    void Run() override { TestAlertEngine(m_Kind, m_EntryText, &Progress(), m_ServerName); }
};

}  // namespace

std::unique_ptr<framework::Dialog> MakeAlertTestDialog(bool alertEngine, bool remote) {
    // The Alert Engine test always has View Log enabled, so the remote flag applies only to the
    // notification dialog.
    if (alertEngine) return std::make_unique<CTestAlertEngineDlg>();
    return std::make_unique<CTestNotificationDlg>(remote);
}

// ---- the tests
// ---------------------------------------------------------------------------------------------------

int TestNotification(int kind, const std::string& server, const std::string& sender,
                     const std::string& address, int port, const std::string& configuredServer,
                     ListBox* list) {
    // A null list runs the test with no progress window and leaves the status-line hook as it was.
    StatusWindow* window = list != nullptr ? AsStatusWindow(list) : nullptr;
    const std::string home = HomeDirectory();
    // A fixed name in the home directory, so two notification tests at the same time would share
    // the file. It is deleted after the send either way.
    const std::string file = home + "\\TMPld.tmp";
    // The server is written as the UserID and the alert action is "0". A failed write is logged
    // inside WriteTestAlertFile and returns 0 with nothing shown in the list.
    if (!WriteTestAlertFile(file, home, server, DayFirstNow(), "0", kNotifyModule, "TestNotification"))
        return 0;
    // Kind 1 takes the e-mail path; every other kind takes the network path.
    int result = kind == 1 ? SendEMailMessageFromFileCFG(file, address, server, sender, port, window)
                           : SendNetworkMessageFromFile(file, address, server, configuredServer, window);
    platform::DeleteFile(file);
    return result;
}

int TestAlertEngine(int kind, const std::string& entryText, ListBox* list, const std::string& serverName) {
    static std::string userId;
    static std::string homeDirectory;
    // The host name is the configured server, or this computer's name when none is set, cut to 259
    // characters.
    userId = (serverName.empty() ? platform::ComputerName() : serverName).substr(0, kFieldLimit);
    homeDirectory = HomeDirectory();

    // Room for twice a path buffer. snprintf cuts a longer result instead of overflowing.
    char fileName[kCfgPathBufferSize * 2];
    std::snprintf(fileName, sizeof fileName, "%s\\Temp%ld.tmp", homeDirectory.c_str(),
                  static_cast<long>(::getpid()));
    const std::string file = fileName;
    // The substitution shared with the service reads the logged time in `DateFormat` order; the test's
    // day-first time is written in that order so that the placeholders come out as the test intends.
    std::string timeText = DayFirstNow();
    // For example, a day-first "25/12 ..." is stored as "12/25 ..." when the setting is month
    // first, so the engine's day-first reading of its own order gives the intended time.
    if (DateFormat() == kDateFormatMonthFirst) {
        char swapped[kAlertDetailTimeSize] = {};
        timeText = SwapDateOrder(swapped, sizeof swapped, timeText.c_str());
    }
    // The alert action is the kind as decimal text, for example "3" for SMTP, so the file matches
    // the kind the engine runs.
    if (!WriteTestAlertFile(file, homeDirectory, userId, timeText, std::to_string(kind).c_str(),
                            kEngineModule, "TestAlertEngine"))
        return 0;

    AlertEngineContext context;
    context.logModule = kEngineModule;
    context.window = list != nullptr ? AsStatusWindow(list) : nullptr;
    context.progress = EngineProgress;
    // No tracing, internal-error callback or stop event for a test run: the context leaves these
    // null.
    context.traceActivity = nullptr;
    context.raiseInternalError = nullptr;
    context.hostName = userId;
    context.homeDirectory = homeDirectory;
    context.processId = static_cast<long>(::getpid());
    context.stopEvent = nullptr;
    std::string copyPath;
    const std::string entry =
        TestTemplateCopy(kind, entryText.substr(0, kFieldLimit), homeDirectory, context.processId, copyPath);
    int result = RunAlertEngineIn(context, kind, file.c_str(), entry.c_str());
    // The .src copy exists only when copyPath is set. Both temporary files are deleted whatever
    // the run returned.
    if (!copyPath.empty()) platform::DeleteFile(copyPath);
    platform::DeleteFile(file);
    return result;
}

void ForgetKeptTestTextsForTesting() {
    // Clears both read flags as well, so the next test of each path reads the registry again.
    Kept() = KeptTexts{};
}

void TestContactNotification(CMonitorAlertingPage& page) {
    ListView& list = page.GetListView(alertingids::kContactList);
    int row = list.GetSelectedItem();
    // With no row selected, the log entry is the only result: no dialog, and no message box.
    if (row < 0) {
        kvPXLog_Write(KVPXLOG_INFORMATION, 1, 0, kPageModule, "CMonitorAlertingPage::OnTest", "s",
                      kNothingToTest);
        return;
    }
    CTestNotificationDlg dialog(page.IsRemote());
    // Read before the type check, so both paths send to the row's Address column, cut to 259
    // characters.
    dialog.m_Address = list.GetItemText(row, contactcol::kAddress).substr(0, kFieldLimit);
    dialog.m_ConfiguredServer = page.ServerName();
    if (list.GetItemText(row, contactcol::kType) == kEMailType) {
        dialog.m_Kind = 1;
        const std::string ownServer = list.GetItemText(row, contactcol::kServer);
        // A contact with its own server uses the row's server, port and sender, without the page's
        // checks. A non-numeric port text gives 0 from atoi.
        if (!ownServer.empty()) {
            dialog.m_Server = ownServer.substr(0, kFieldLimit);
            dialog.m_Port = std::atoi(list.GetItemText(row, contactcol::kPort).c_str());
            dialog.m_Sender = list.GetItemText(row, contactcol::kSender).substr(0, kFieldLimit);
        } else {
            using namespace alertingids;
            // Checks run in the order of the fields: server, port present, port nonzero, sender,
            // sender format. The first failure returns before any dialog opens. The port and
            // sender failures also select the field's text.
            if (!kvPXUTL_ValidateEntry(&page, kServer, "E-Mail Server")) return;
            if (page.GetDlgItemText(kPort).empty()) {
                page.MessageBox(kNoPort, kCfgApplicationTitle, kMbOk | kMbIconWarning);
                SelectDlgItemText(&page, kPort);
                return;
            }
            bool ok = false;
            // Read as signed. A negative port passes this check, while 0 or a text that is not a
            // number shows the zero-port warning.
            int port = page.GetDlgItemInt(kPort, &ok, true);
            if (port == 0 || !ok) {
                page.MessageBox(kZeroPort, kCfgApplicationTitle, kMbOk | kMbIconWarning);
                SelectDlgItemText(&page, kPort);
                return;
            }
            if (!kvPXUTL_ValidateEntry(&page, kSender, "Sender's Address")) return;
            // A sender without "@" needs an explicit Yes to go on. Any other answer selects the
            // sender field and stops.
            if (page.GetDlgItemText(kSender).find('@') == std::string::npos &&
                page.MessageBox(kSenderFormatQuestion, kCfgApplicationTitle, kMbYesNo | kMbIconQuestion) !=
                    IDYES) {
                SelectDlgItemText(&page, kSender);
                return;
            }
            dialog.m_Server = page.GetDlgItemText(kServer).substr(0, kFieldLimit);
            dialog.m_Port = port;
            dialog.m_Sender = page.GetDlgItemText(kSender).substr(0, kFieldLimit);
        }
    } else {
        dialog.m_Kind = 0;
        // The network path uses the page's net-send server. Sender and port keep their defaults,
        // because this path does not use them.
        dialog.m_Server = page.NetSendServer().substr(0, kFieldLimit);
    }
    dialog.DoModal();
}

void TestAlertEngineEntry(CMonitorAlertingPage& page, const std::string& entryText, int kind) {
    CTestAlertEngineDlg dialog;
    dialog.m_Kind = kind;
    // Cut here and again inside TestAlertEngine, so the run never sees more than 259 characters of
    // the entry.
    dialog.m_EntryText = entryText.substr(0, kFieldLimit);
    dialog.m_ServerName = page.ServerName();
    dialog.DoModal();
}

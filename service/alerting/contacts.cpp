#include "service/alerting/contacts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/ini.h"
#include "platform/messenger.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "service/alerting/alert_details.h"
#include "service/alerting/alert_progress.h"
#include "service/alerting/alert_time.h"
#include "service/alerting/placeholders.h"
#include "service/alerting/smtp_client.h"
#include "service/core/state.h"
#include "service/core/text_helpers.h"

namespace {

// The full paths of the alerting keys are CV's path and the key's name.
constexpr bool IsBelowCv(std::string_view full, std::string_view key) {
    const std::string_view cv = kCurrentVersionKey;
    return full.size() == cv.size() + 1 + key.size() && full.substr(0, cv.size()) == cv &&
           full[cv.size()] == '\\' && full.substr(cv.size() + 1) == key;
}
static_assert(IsBelowCv(schema::alerting::kContactsKeyPath, schema::alerting::kContactsKey));
static_assert(IsBelowCv(schema::alerting::kAlertEngineKeyPath, schema::alerting::kAlertEngineKey));
static_assert(IsBelowCv(schema::alerting::kAlertLoggingKeyPath, schema::alerting::kAlertLoggingKey));

constexpr const char* kMailModule = "kvPXAlertNotification";
constexpr const char* kNetModule = "kvPXNetSend";
namespace al = schema::alerting;
namespace alertfile = schema::alerting::alertfile;
constexpr const char* kSection = alertfile::kSection;
constexpr int kActivityAlerting = 12;

// Rooms of the values read, counting the NUL.
constexpr size_t kNameSize = al::EMail.max + 1;
constexpr size_t kPortTextSize = 20;
constexpr size_t kMessageTextSize = al::MessageText.max + 1;
constexpr size_t kTitleTextSize = al::TitleText.max + 1;
// Only this many characters of a schedule value count.
constexpr size_t kScheduleValueLength = 14;
// The room of a one-off warning's text, counting the NUL.
constexpr size_t kOneOffWarningSize = 1300;
// A field of an e-mail entry keeps at most this many characters (port: kEntryPortLength).
constexpr size_t kEntryFieldLength = 259;
constexpr size_t kEntryPortLength = 19;

constexpr const char* kDefaultSender = al::Sender.defaultText;
constexpr const char* kNoSender = "<NONE>";
constexpr const char* kDefaultTitleTemplate = al::TitleText.defaultText;
constexpr const char* kOneOffTitle = "Kolvane/Pyxon Monitor Error";
constexpr int kDefaultSmtpPort = static_cast<int>(al::DefaultEMailServerPort.defaultNumber);

std::string ReadRegString(const char* keyPath, const char* name, size_t size) {
    std::vector<char> buffer(size, '\0');
    if (kvPXREG_ReadString(keyPath, name, buffer.data(), static_cast<DWORD>(size), nullptr) != 0) return "";
    return buffer.data();
}

bool ReadRegStringIfPresent(const char* keyPath, const char* name, size_t size, std::string& value) {
    std::vector<char> buffer(size, '\0');
    if (kvPXREG_ReadString(keyPath, name, buffer.data(), static_cast<DWORD>(size), nullptr) != 0)
        return false;
    value = buffer.data();
    return true;
}

DWORD ReadRegDword(const char* keyPath, const char* name, DWORD defaultValue) {
    DWORD value = defaultValue;
    if (kvPXREG_ReadDword(keyPath, name, &value, nullptr) != 0) return defaultValue;
    return value;
}

// How a contact value read: there, missing (the end of the list), or unusable (of another type or
// longer than its room).
enum class ValueRead { kRead, kMissing, kBad };

ValueRead Classify(int rc) {
    if (rc == 0) return ValueRead::kRead;
    if (rc == static_cast<int>(platform::kErrorInvalidData) ||
        rc == static_cast<int>(platform::kErrorMoreData))
        return ValueRead::kBad;
    return ValueRead::kMissing;
}

ValueRead ReadContactString(const std::string& name, size_t size, std::string& value) {
    std::vector<char> buffer(size, '\0');
    ValueRead read = Classify(
        kvPXREG_ReadString(kContactsKeyPath, name.c_str(), buffer.data(), static_cast<DWORD>(size), nullptr));
    value = read == ValueRead::kRead ? buffer.data() : "";
    return read;
}

ValueRead ReadContactDword(const std::string& name, DWORD& value) {
    DWORD number = 0;
    ValueRead read = Classify(kvPXREG_ReadDword(kContactsKeyPath, name.c_str(), &number, nullptr));
    value = read == ValueRead::kRead ? number : 0;
    return read;
}

// An unusable contact value is logged once per run and value; the contact is passed over.
void LogBadContactValue(const char* module, int n, const std::string& name) {
    static std::mutex lock;
    static std::set<std::string>* logged = new std::set<std::string>;  // lives until the process ends
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!logged->insert(name).second) return;
    }
    kvPXLog_Write(
        KVPXLOG_ERROR, 0, 0, module, "BuildRecipientList", "slsss", "Contact ", static_cast<long>(n),
        ": the value ", name.c_str(),
        " is of the wrong type or too long. The contact is passed over until the value is corrected");
}

// A port value stored as text or as a DWORD; 0 when neither gives a number.
long ReadPortValue(const char* keyPath, const char* name) {
    std::string text = ReadRegString(keyPath, name, kPortTextSize);
    long port = std::atol(text.c_str());
    if (port == 0) port = static_cast<long>(ReadRegDword(keyPath, name, 0));
    return port;
}

bool IsBuiltInTemplate(const std::string& text) {
    return text.empty() || strcasecmp(text.c_str(), "NONE") == 0;
}

// The templates kept for the run: the e-mail code and the network-message code each keep their own
// copy of MessageText, read at their first use.
struct KeptTexts {
    std::mutex lock;
    bool mailRead = false;
    std::string mailMessageText;
    std::string mailTitleText;
    bool netRead = false;
    std::string netMessageText;
};

KeptTexts& Kept() {
    static KeptTexts* kept = new KeptTexts;  // lives until the process ends
    return *kept;
}

// A template value; one that is too long for its room (or not a text) is logged, once per run and
// value, and reads as missing, so the built-in text is used.
std::string ReadTemplate(const char* name, size_t size) {
    std::string value;
    if (ReadContactString(name, size, value) != ValueRead::kBad) return value;
    static std::mutex lock;
    static std::set<std::string>* logged = new std::set<std::string>;  // lives until the process ends
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!logged->insert(name).second) return "";
    }
    kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kMailModule, "ReadTemplate", "sssls", "The value ", name,
                  " is of the wrong type or longer than its ", static_cast<long>(size - 1),
                  " characters. The built-in text is used until the value is corrected");
    return "";
}

void KeptMailTemplates(std::string& messageText, std::string& titleText) {
    KeptTexts& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    if (!kept.mailRead) {
        kept.mailMessageText = ReadTemplate(al::MessageText, kMessageTextSize);
        kept.mailTitleText = ReadTemplate(al::TitleText, kTitleTextSize);
        if (kept.mailTitleText.empty()) kept.mailTitleText = kDefaultTitleTemplate;
        kept.mailRead = true;
    }
    messageText = kept.mailMessageText;
    titleText = kept.mailTitleText;
}

std::string KeptNetworkTemplate() {
    KeptTexts& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    if (!kept.netRead) {
        kept.netMessageText = ReadTemplate(al::MessageText, kMessageTextSize);
        kept.netRead = true;
    }
    return kept.netMessageText;
}

std::string ReadAlertText(const std::string& file, const char* key) {
    return platform::IniGetString(kSection, key, "N/A", file);
}

// The fields of both built-in layouts and of the template details, from an alert message file.
NotificationFields ReadNotificationFields(const std::string& file) {
    NotificationFields fields;
    fields.title = ReadAlertText(file, alertfile::ErrorTitle);
    fields.message = ReadAlertText(file, alertfile::Message);
    fields.timeLogged = ReadAlertText(file, alertfile::Time);
    fields.source = ReadAlertText(file, alertfile::AppName);
    fields.timeNow = FormatTimeNow();
    fields.computer = g_ComputerName;
    fields.osName = NotificationOsName(platform::WindowsMajorVersion(), platform::WindowsMinorVersion());
    fields.servicePack = AlertServicePack();
    return fields;
}

void FillTemplateDetails(const std::string& file, const NotificationFields& fields, AlertDetails& details) {
    FillAlertDetailsFromFile(file, details);
    details.timeNow = fields.timeNow.substr(0, kAlertDetailTimeSize - 1);
    details.osName = fields.osName.substr(0, kAlertDetailTextSize - 1);
    details.servicePack = fields.servicePack.substr(0, kAlertDetailTextSize - 1);
}

std::string Separator() {
    std::string line;
    for (int i = 0; i < 48; ++i) {
        if (i) line += ' ';
        line += '-';
    }
    return line;
}

// "%s on server %s ..." with its first field as both layouts have it.
std::string OpeningLine(const NotificationFields& fields) {
    char first[128];
    std::snprintf(first, sizeof first,
                  "\nThe Kolvane/Pyxon File & Print Monitor %shas detected the following error", "");
    return std::string(first) + " on server " + fields.computer + " ...";
}

// Seconds of a UTC millisecond time.
int64_t Seconds(int64_t millis) {
    return millis / 1000;
}

}  // namespace

std::string NotificationOsName(int majorVersion, int minorVersion) {
    if (majorVersion == 5 && minorVersion > 1) return "Windows XP, 2003 or above Server";
    return AlertOsName(majorVersion, minorVersion);
}

std::string BuiltInEMailSubject(const NotificationFields& fields) {
    return "* Error detected on Server " + fields.computer + " (" + fields.title + ")";
}

std::string BuiltInEMailBody(const NotificationFields& fields) {
    const std::string sep = Separator();
    std::string body;
    auto line = [&body](const std::string& text) { body += text + "\r\n"; };
    // The opening line's leading line break is a line of its own, ended like every other.
    std::string opening = OpeningLine(fields);
    if (!opening.empty() && opening[0] == '\n') {
        body += "\r\n";
        opening.erase(0, 1);
    }
    line(opening);
    line("");
    line(fields.message);
    line("");
    line(sep);
    line("");
    line("Additional information on this error follow ...");
    line("");
    line("Error/Check Being Performed: " + fields.title);
    line("Error Detected at: " + fields.timeLogged);
    line("Notification (e-mail) raised at: " + fields.timeNow);
    line("Source of Error: " + fields.source);
    line("Server Name: " + fields.computer);
    line("O/S Type: " + fields.osName);
    line("Latest Service Pack: " + fields.servicePack);
    line("");
    line(sep);
    line("");
    line(
        "If this should not be considered an error, the check value is incorrect or you do not wish to "
        "receive this notification, simply edit the check using the Pyxon Monitor Configuration Utility.");
    line("");
    line("Thank you for choosing Kolvane as your monitoring solution!");
    line("For further information please visit http://www.kolvane.com/");
    return body;
}

std::string BuiltInNetworkMessage(const NotificationFields& fields) {
    std::string text;
    auto line = [&text](const std::string& part) { text += part + "\n"; };
    line(OpeningLine(fields));
    line("");
    line(fields.message);
    line("");
    line("Additional information follows ...");
    line("");
    line("Error/Check Performed: " + fields.title);
    line("Error Detected at: " + fields.timeLogged);
    line("Notification raised at: " + fields.timeNow);
    line("Error Source: " + fields.source);
    line("O/S Type: " + fields.osName);
    line("Latest Service Pack: " + fields.servicePack);
    line("");
    line(
        "If this should not be considered an error, the check value is incorrect or you do not wish to "
        "receive this notification, please edit the check using the Pyxon Monitor Configuration Utility.");
    line("");
    return text;
}

void ForgetKeptNotificationTextsForTesting() {
    KeptTexts& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    kept.mailRead = false;
    kept.netRead = false;
}

namespace {

// BuildRecipientList, or with anySchedule the contacts of the level whatever their schedule says now.
int RecipientList(DWORD levelMask, int kind, char* output, size_t outputSize, bool anySchedule) {
    if (!output || outputSize == 0) return 0;
    output[0] = '\0';
    const bool mail = kind == kRecipientEMail;
    const char* module = mail ? kMailModule : kNetModule;
    const al::Schedule& schedule = mail ? al::kEMailSchedule : al::kNetSendSchedule;
    std::string list;
    int count = 0;
    for (int n = 1;; ++n) {
        std::string address;
        const std::string addressName = (mail ? al::EMail : al::NetSend).Format(n);
        ValueRead read = ReadContactString(addressName, kNameSize, address);
        if (read == ValueRead::kMissing) break;
        if (read == ValueRead::kBad) {
            LogBadContactValue(module, n, addressName);
            continue;
        }
        const std::string levelName = (mail ? al::EMailLevel : al::NetSendLevel).Format(n);
        DWORD mask = 0;
        if (ReadContactDword(levelName, mask) == ValueRead::kBad) {
            LogBadContactValue(module, n, levelName);
            continue;
        }
        if (levelMask != kAllAlertLevels && (levelMask & mask) == 0) continue;
        if (!anySchedule && IsWithinSchedule(kContactsKeyPath, schedule, n) != 1) continue;
        std::string server;
        if (mail) {
            const std::string serverName = al::EMailServer.Format(n);
            if (ReadContactString(serverName, kNameSize, server) == ValueRead::kBad) {
                LogBadContactValue(module, n, serverName);
                continue;
            }
        }
        std::string entry;
        bool fits;
        if (mail && !server.empty()) {
            std::string sender =
                ReadRegString(kContactsKeyPath, al::EMailSender.Format(n).c_str(), kNameSize);
            if (sender.empty()) sender = kNoSender;
            long port = ReadPortValue(kContactsKeyPath, al::EMailPortNo.Format(n).c_str());
            if (port == 0) port = kDefaultSmtpPort;
            // Each address of a list separated by commas goes through the contact's own server: the list's
            // entries are separated by commas too, so each carries the server, sender and port.
            const std::string road = "~" + server + "~" + sender + "~" + std::to_string(port);
            std::vector<std::string> parts;
            for (size_t from = 0;;) {
                const size_t comma = address.find(',', from);
                const std::string part =
                    address.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
                if (!platform::TrimBlanks(part).empty()) parts.push_back(part);
                if (comma == std::string::npos) break;
                from = comma + 1;
            }
            if (parts.empty()) parts.push_back(address);
            size_t room = list.size() + 20;
            for (const std::string& part : parts) {
                if (!entry.empty()) entry += ",";
                entry += part + road;
                room += part.size() + server.size() + sender.size();
            }
            fits = room < outputSize;
        } else {
            fits = list.size() + address.size() + 3 < outputSize;
            entry = address;
        }
        if (!fits || list.size() + (list.empty() ? 0 : 1) + entry.size() >= outputSize) {
            kvPXLog_Write(KVPXLOG_WARNING, 0, 0, module, "BuildRecipientList", "sss", "Unable to notify ",
                          address.c_str(), " - too many users specified");
            continue;
        }
        if (!list.empty()) list += ",";
        list += entry;
        ++count;
    }
    std::memcpy(output, list.c_str(), list.size() + 1);
    return count;
}

}  // namespace

int BuildRecipientList(DWORD levelMask, int kind, char* output, size_t outputSize) {
    return RecipientList(levelMask, kind, output, outputSize, false);
}

int IsWithinSchedule(const char* keyPath, const schema::alerting::Schedule& schedule, int n) {
    std::string mask, start, end;
    if (!ReadRegStringIfPresent(keyPath, schedule.mask.Format(n).c_str(), kNameSize, mask) ||
        !ReadRegStringIfPresent(keyPath, schedule.start.Format(n).c_str(), kNameSize, start) ||
        !ReadRegStringIfPresent(keyPath, schedule.end.Format(n).c_str(), kNameSize, end))
        return 1;
    mask = mask.substr(0, kScheduleValueLength);
    start = start.substr(0, kScheduleValueLength);
    end = end.substr(0, kScheduleValueLength);
    if (mask.empty() || start.empty() || end.empty()) return 1;

    auto hourOf = [](const std::string& t) { return std::atoi(t.c_str()); };
    auto minuteOf = [](const std::string& t) {
        size_t colon = t.find(':');
        return colon == std::string::npos ? 0 : std::atoi(t.c_str() + colon + 1);
    };
    const int startHour = hourOf(start), startMinute = minuteOf(start);
    const int endHour = hourOf(end), endMinute = minuteOf(end);

    const int64_t nowMillis = platform::NowUtcMillis();
    const platform::LocalTime now = platform::ToLocal(nowMillis);
    const int64_t nowSeconds = Seconds(nowMillis);
    // Days are moved on the calendar, not by 24 hours, so a window keeps its wall-clock times on the
    // night the clocks change.
    auto at = [&now](int dayOffset, int hour, int minute) {
        return Seconds(
            platform::FromLocal(now.year, now.month, now.day + dayOffset, hour, minute, now.second));
    };
    auto flagSet = [&mask](int64_t startSeconds) {
        int weekday = platform::ToLocal(startSeconds * 1000).weekday;
        return static_cast<size_t>(weekday) < mask.size() && mask[static_cast<size_t>(weekday)] == '1';
    };
    const int endDay = endHour < startHour ? 1 : 0;
    for (int back = 0; back <= 1; ++back) {
        int64_t s = at(-back, startHour, startMinute);
        int64_t e = at(endDay - back, endHour, endMinute);
        if (flagSet(s) && s <= nowSeconds && nowSeconds <= e) return 1;
    }
    return 0;
}

const char* GetNextListEntry(const char* position, char* output, size_t outputSize) {
    if (output && outputSize) output[0] = '\0';
    if (!position) return position;
    while (*position == ',' || *position == '\r') ++position;
    const char* begin = position;
    while (*position && *position != ',' && *position != '\r') ++position;
    if (output && outputSize) {
        size_t length = std::min(static_cast<size_t>(position - begin), outputSize - 1);
        std::memcpy(output, begin, length);
        output[length] = '\0';
    }
    if (*position) ++position;
    return position;
}

namespace {

// One entry of a recipient list: address[~server[~sender[~port]]], the defaults where a field is missing.
struct MailRoad {
    std::string addresses;  // the address text (one address, or several separated by line breaks)
    std::string server, sender;
    long port = 0;
    std::string suffix;  // the entry from its first "~" on, as marks carry it ("" for the default road)
};

MailRoad ParseEntry(const char* entry, const std::string& server, const std::string& sender, long port) {
    std::string fields[4];
    size_t field = 0;
    for (const char* c = entry; *c; ++c) {
        if (*c == '~' && field < 3) {
            ++field;
            continue;
        }
        fields[field] += *c;
    }
    MailRoad road;
    road.addresses = fields[0].substr(0, kEntryFieldLength);
    road.server = server;
    road.sender = sender;
    road.port = port;
    if (field >= 1) road.server = fields[1].substr(0, kEntryFieldLength);
    if (field >= 2 && fields[2] != kNoSender) road.sender = fields[2].substr(0, kEntryFieldLength);
    if (field >= 3 && !fields[3].empty())
        road.port = std::atol(fields[3].substr(0, kEntryPortLength).c_str());
    const char* tilde = std::strchr(entry, '~');
    if (tilde) road.suffix = tilde;
    return road;
}

// The mark of one address of an entry: the address without the blanks around it and without its angle
// brackets, and the entry's road after it. An entry of one address marks as MarkedEntry(entry) does.
std::string AddressMark(const std::string& address, const std::string& suffix) {
    std::string bare = platform::TrimBlanks(address);
    if (bare.size() >= 2 && bare.front() == '<' && bare.back() == '>') bare = bare.substr(1, bare.size() - 2);
    return MarkedEntry(bare + suffix);
}

// What a send of one mail to the entries of a list leaves out and reports. An address is passed over
// when done says so for its mark or for its whole entry's (an earlier form of the marks), or when an
// earlier entry of the same send had it (the same mailbox on the same road, named by two contacts, gets
// one copy); each address delivered or refused for good is reported at once, by its mark.
struct EntryTracking {
    std::function<bool(const std::string& mark)> done;
    std::function<void(const std::string& mark)> sent;
    std::set<std::string> taken;  // marks of this send's addresses
    bool anyRefused = false;      // an address the server refused for good (also reported through sent)
    bool anyFailed = false;       // an address that failed otherwise
};

// The addresses of an entry that the tracked send still has to mail, with their marks.
void PendingAddresses(const char* entry, const MailRoad& road, const EntryTracking& tracking,
                      std::vector<std::string>& addresses, std::vector<std::string>& marks) {
    if (tracking.done(MarkedEntry(entry))) return;
    for (const std::string& address : SmtpRecipientAddresses(road.addresses)) {
        const std::string mark = AddressMark(address, road.suffix);
        if (tracking.done(mark) || tracking.taken.count(mark) ||
            std::find(marks.begin(), marks.end(), mark) != marks.end())
            continue;
        addresses.push_back(address);
        marks.push_back(mark);
    }
}

// One entry of a tracked send: its addresses one by one in one session; under g_MailSendLock.
void SendTrackedEntry(const char* subject, const char* body, const char* entry, const MailRoad& road,
                      EntryTracking& tracking) {
    SmtpAddressSend send;
    std::vector<std::string> marks;
    PendingAddresses(entry, road, tracking, send.addresses, marks);
    if (send.addresses.empty()) return;
    tracking.taken.insert(marks.begin(), marks.end());
    std::vector<bool> reported(marks.size(), false);
    auto report = [&](const std::vector<SmtpAddressResult>& results) {
        for (size_t n = 0; n < results.size() && n < marks.size(); ++n) {
            if (results[n] != SmtpAddressResult::kDelivered || reported[n]) continue;
            reported[n] = true;
            if (tracking.sent) tracking.sent(marks[n]);
        }
    };
    // The mails delivered are recorded as soon as the server took the message, before QUIT.
    send.delivered = report;
    {
        platform::CriticalSectionGuard guard(g_MailSendLock);
        kvPXNotify_SMTPSendToEach(road.server.c_str(), road.server.c_str(), static_cast<int>(road.port),
                                  road.sender.c_str(), road.addresses.c_str(), subject, body, send);
    }
    report(send.results);
    for (size_t n = 0; n < send.results.size() && n < marks.size(); ++n) {
        if (send.results[n] == SmtpAddressResult::kRefused) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kMailModule, "SendEMailMessage", "sss",
                          "The mail server refused the address ",
                          platform::TrimBlanks(send.addresses[n]).c_str(),
                          " for good. The alert's e-mail will not be sent to it again");
            tracking.anyRefused = true;
            if (tracking.sent) tracking.sent(marks[n]);
        } else if (send.results[n] == SmtpAddressResult::kFailed) {
            tracking.anyFailed = true;
        }
    }
}

int SendEMailEntries(const char* title, const char* subject, const char* body, const char* recipients,
                     EntryTracking* tracking) {
    if (!title) title = "";
    std::string sender = ReadRegString(kContactsKeyPath, al::Sender, kNameSize);
    if (sender.empty()) sender = kDefaultSender;
    std::string server;
    if (!ReadRegStringIfPresent(kContactsKeyPath, al::DefaultEMailServer, kNameSize, server) ||
        server.empty()) {
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kMailModule, "SendEMailMessage", "sss",
                      "Unable to notify SMTP users for test ", title, " - no SMTP Server has been defined");
        if (tracking) tracking->anyFailed = true;
        return 0;
    }
    long port = static_cast<long>(ReadRegDword(kContactsKeyPath, al::DefaultEMailServerPort, 0));
    if (port == 0) port = kDefaultSmtpPort;
    const std::string bodyCopy = body ? body : "";

    int result = 1;
    const char* position = recipients ? recipients : "";
    char entry[kRecipientEntrySize];
    while (true) {
        position = GetNextListEntry(position, entry, sizeof entry);
        if (entry[0] == '\0') break;
        const MailRoad road = ParseEntry(entry, server, sender, port);
        if (tracking) {
            SendTrackedEntry(subject ? subject : "", bodyCopy.c_str(), entry, road, *tracking);
            continue;
        }
        // A failed send does not stop the other entries.
        platform::CriticalSectionGuard guard(g_MailSendLock);
        if (kvPXNotify_SMTPConnectAndSend(
                road.server.c_str(), road.server.c_str(), static_cast<int>(road.port), road.sender.c_str(),
                road.addresses.c_str(), subject ? subject : "", bodyCopy.c_str(), nullptr) != 1)
            result = 0;
    }
    return tracking && tracking->anyFailed ? 0 : result;
}

}  // namespace

int SendEMailMessage(const char* title, const char* subject, const char* body, const char* recipients) {
    return SendEMailEntries(title, subject, body, recipients, nullptr);
}

int SendEMailMessageFromFile(const char* alertFilePath) {
    return SendEMailMessageFromFile(alertFilePath, false);
}

int SendEMailMessageFromFile(const char* alertFilePath, bool delayed) {
    return SendEMailMessageOutcomeFromFile(alertFilePath, delayed) == MailOutcome::kSent ? 1 : 0;
}

namespace {

// The marks that count as done for a send of the alert thread, or of the delayed-mail thread (its own
// sends, and the alert thread's when the alert thread flagged the retry).
std::function<bool(const std::string&)> DoneMarks(const AlertProgress& progress, bool delayed) {
    return [progress, delayed](const std::string& mark) {
        if (delayed)
            return progress.delayedSent.count(mark) > 0 ||
                   (progress.mailRetry && progress.mailSent.count(mark) > 0);
        return progress.mailSent.count(mark) > 0;
    };
}

// The marks of the list's addresses that tracking would still mail.
std::vector<std::string> MarksLeft(const char* list, const EntryTracking& tracking) {
    std::vector<std::string> left;
    const char* position = list;
    char entry[kRecipientEntrySize];
    while (true) {
        position = GetNextListEntry(position, entry, sizeof entry);
        if (entry[0] == '\0') return left;
        std::vector<std::string> addresses, marks;
        PendingAddresses(entry, ParseEntry(entry, "", "", 0), tracking, addresses, marks);
        for (const std::string& mark : marks)
            if (std::find(left.begin(), left.end(), mark) == left.end()) left.push_back(mark);
    }
}

bool AnyAddressLeft(const char* list, const EntryTracking& tracking) {
    return !MarksLeft(list, tracking).empty();
}

}  // namespace

MailOutcome SendEMailMessageOutcomeFromFile(const char* alertFilePath, bool delayed,
                                            std::vector<std::string>* failed) {
    if (failed) failed->clear();
    if (!alertFilePath) return MailOutcome::kRetry;
    const std::string file = alertFilePath;
    int levelMask = platform::IniGetInt(kSection, alertfile::AlertLevel.name, 0, file);
    std::vector<char> list(kRecipientListSize, '\0');
    if (BuildRecipientList(static_cast<DWORD>(levelMask), kRecipientEMail, list.data(), list.size()) == 0)
        return MailOutcome::kSent;

    // Addresses that already have this alert's mail (before a kill, or before the server went away) are
    // not mailed again.
    EntryTracking tracking;
    tracking.done = DoneMarks(ReadAlertProgress(file), delayed);
    tracking.sent = [&file, delayed](const std::string& mark) { MarkMailSent(file, mark, delayed); };
    if (!AnyAddressLeft(list.data(), tracking)) return MailOutcome::kSent;

    NotificationFields fields = ReadNotificationFields(file);
    g_Components.traceActivity(kActivityAlerting, "ss", "Sending e-mail notification for check/alert ",
                               fields.title.c_str());
    int errorType = platform::IniGetInt(kSection, alertfile::ErrorType.name, 0, file);

    std::string messageText, titleText;
    KeptMailTemplates(messageText, titleText);
    if (!IsBuiltInTemplate(messageText)) {
        AlertDetails details;
        FillTemplateDetails(file, fields, details);
        std::string body, subject;
        SubstituteParamsForString_Dynamic(errorType, messageText.c_str(), body, details,
                                          ValueEscaping::kNone);
        SubstituteParamsForString_Dynamic(errorType, titleText.c_str(), subject, details,
                                          ValueEscaping::kNone);
        SendEMailEntries(fields.title.c_str(), subject.c_str(), body.c_str(), list.data(), &tracking);
    } else {
        SendEMailEntries(fields.title.c_str(), BuiltInEMailSubject(fields).c_str(),
                         BuiltInEMailBody(fields).c_str(), list.data(), &tracking);
    }
    if (!tracking.anyFailed) return tracking.anyRefused ? MailOutcome::kRefused : MailOutcome::kSent;
    if (failed) {
        // The addresses left are those that failed: the others were marked as they went.
        EntryTracking after;
        after.done = DoneMarks(ReadAlertProgress(file), delayed);
        *failed = MarksLeft(list.data(), after);
    }
    return MailOutcome::kRetry;
}

bool NoteMailOwed(const char* alertFilePath) {
    if (!alertFilePath) return true;
    const std::string file = alertFilePath;
    const int levelMask = platform::IniGetInt(kSection, alertfile::AlertLevel.name, 0, file);
    std::vector<char> list(kRecipientListSize, '\0');
    if (BuildRecipientList(static_cast<DWORD>(levelMask), kRecipientEMail, list.data(), list.size()) == 0)
        return true;
    const AlertProgress progress = ReadAlertProgress(file);
    EntryTracking tracking;
    tracking.done = DoneMarks(progress, true);
    std::vector<std::string> owed;
    for (const std::string& mark : MarksLeft(list.data(), tracking))
        if (!progress.mailFailed.count(mark)) owed.push_back(mark);
    return NoteMailFailed(file, owed);
}

bool AlertMailOwed(const char* alertFilePath) {
    if (!alertFilePath) return false;
    const std::string file = alertFilePath;
    const AlertProgress progress = ReadAlertProgress(file);
    if (progress.mailFailed.empty()) return false;
    const int levelMask = platform::IniGetInt(kSection, alertfile::AlertLevel.name, 0, file);
    std::vector<char> list(kRecipientListSize, '\0');
    if (RecipientList(static_cast<DWORD>(levelMask), kRecipientEMail, list.data(), list.size(), true) == 0)
        return false;
    EntryTracking tracking;
    tracking.done = DoneMarks(progress, true);
    for (const std::string& mark : MarksLeft(list.data(), tracking))
        if (progress.mailFailed.count(mark)) return true;
    return false;
}

namespace {

// Whether a failure of the messenger is for good: a name no machine has registered, or no name at all.
bool NameRefusedForGood(uint32_t code) {
    return code == platform::kNerrNameNotFound || code == platform::kErrorInvalidParameter;
}

// What a send to the names of a list leaves out and reports: names done before are passed over, and
// each name done (sent, or refused for good) is reported at once.
struct NameTracking {
    std::function<bool(const std::string&)> skip;
    std::function<void(const std::string&)> done;
    bool anyRefused = false;
    bool anyFailed = false;
};

void SendNetworkNames(const char* text, const char* recipients, NameTracking* tracking) {
    std::string server = ReadRegString(kContactsKeyPath, al::NetSendServer, kNameSize);
    if (!server.empty() && server[0] != '\\') server = "\\\\" + server;
    const std::string message = text ? text : "";
    const std::string list = recipients ? recipients : "";
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t stop = list.find_first_of(",\n", pos);
        if (stop == std::string::npos) stop = list.size();
        std::string name = list.substr(pos, stop - pos);
        pos = stop + 1;
        if (name.empty()) continue;
        if (tracking && tracking->skip(name)) continue;
        uint32_t code =
            platform::NetMessageBufferSend(server.empty() ? nullptr : server.c_str(), name.c_str(), nullptr,
                                           message.c_str(), static_cast<uint32_t>(message.size()));
        if (code != 0)
            kvPXLog_Write(
                KVPXLOG_ERROR, 0, 0, kNetModule, "SendNetworkMessage", "sssl",
                "Unable to send network message to ", name.c_str(),
                ". Please check that the Messenger service is running on the specified machine. The "
                "result was ",
                static_cast<long>(code));
        if (!tracking) continue;
        if (code == 0 || NameRefusedForGood(code)) {
            if (code != 0) tracking->anyRefused = true;
            tracking->done(name);
        } else {
            tracking->anyFailed = true;
        }
    }
}

// The text of the alert's network message; false when none is to be sent (nobody to tell, or the alert
// is one of ours sent back), list holding the names.
bool NetworkMessageOf(const std::string& file, std::vector<char>& list, std::string& title,
                      std::string& text) {
    int levelMask = platform::IniGetInt(kSection, alertfile::AlertLevel.name, 0, file);
    list.assign(kRecipientListSize, '\0');
    if (BuildRecipientList(static_cast<DWORD>(levelMask), kRecipientNetworkMessage, list.data(),
                           list.size()) == 0)
        return false;

    NotificationFields fields = ReadNotificationFields(file);
    int errorType = platform::IniGetInt(kSection, alertfile::ErrorType.name, 0, file);
    // A message that is itself one of our alerts (forwarded back to us) would go round for ever.
    if (ContainsText(fields.message.c_str(), "Kolvane") &&
        ContainsText(fields.message.c_str(), "has detected the following error")) {
        kvPXLog_Write(KVPXLOG_WARNING, 0, 0, kNetModule, "SendNetworkMessageFromFile", "s",
                      "Repeated error detected and will be ignored");
        return false;
    }
    std::string messageText = KeptNetworkTemplate();
    if (!IsBuiltInTemplate(messageText)) {
        AlertDetails details;
        FillTemplateDetails(file, fields, details);
        SubstituteParamsForString_Dynamic(errorType, messageText.c_str(), text, details,
                                          ValueEscaping::kNone);
    } else {
        text = BuiltInNetworkMessage(fields);
    }
    g_Components.traceActivity(kActivityAlerting, "ss", "Sending network message alert for check ",
                               fields.title.c_str());
    title = fields.title;
    return true;
}

}  // namespace

int SendNetworkMessage(const char* title, const char* text, const char* recipients) {
    (void)title;
    SendNetworkNames(text, recipients, nullptr);
    return 1;
}

int SendNetworkMessageFromFile(const char* alertFilePath) {
    if (!alertFilePath) return 0;
    std::vector<char> list;
    std::string title, text;
    if (!NetworkMessageOf(alertFilePath, list, title, text)) return 1;
    return SendNetworkMessage(title.c_str(), text.c_str(), list.data());
}

NetSendOutcome SendNetworkMessageOutcomeFromFile(const char* alertFilePath) {
    if (!alertFilePath) return NetSendOutcome::kRetry;
    const std::string file = alertFilePath;
    std::vector<char> list;
    std::string title, text;
    if (!NetworkMessageOf(file, list, title, text)) return NetSendOutcome::kSent;
    const AlertProgress progress = ReadAlertProgress(file);
    NameTracking tracking;
    tracking.skip = [&progress](const std::string& name) {
        return progress.netSendSent.count(MarkedEntry(name)) > 0;
    };
    tracking.done = [&file](const std::string& name) { MarkNetSendSent(file, name); };
    SendNetworkNames(text.c_str(), list.data(), &tracking);
    if (tracking.anyFailed) return NetSendOutcome::kRetry;
    return tracking.anyRefused ? NetSendOutcome::kRefused : NetSendOutcome::kSent;
}

void SendOneOffWarning(const char* text) {
    char body[kOneOffWarningSize];
    std::snprintf(body, sizeof body,
                  "Message from Kolvane. %s. Please check the local Kolvane log file on server %s for more "
                  "information on this fault and adjust the configuration settings accordingly. One or more "
                  "monitoring features have been disabled.",
                  text ? text : "", g_ComputerName);
    std::vector<char> list(kRecipientListSize, '\0');
    if (BuildRecipientList(1, kRecipientNetworkMessage, list.data(), list.size()) > 0)
        SendNetworkMessage(kOneOffTitle, body, list.data());
    if (BuildRecipientList(1, kRecipientEMail, list.data(), list.size()) > 0)
        SendEMailMessage(kOneOffTitle, kOneOffTitle, body, list.data());
}

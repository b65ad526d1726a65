// The alert road under faults: the real kvPXUlvar under the emulated service manager, two monitors
// (an event-log check and a log-file check) raising alerts from records and lines the test writes, a mail
// server that answers every step from a seeded random sequence (fault_peer.h), an SQLite alert database
// through unixODBC that is locked, loses its table or its file and comes back, and kills of the service at
// moments the seed chooses (after a stimulus, in the window right after a mail's 250, while an Alert
// Engine entry runs) or a clean stop. At the end, with every fault mended, the service runs once more and
// each alert the service raised (its alert file) is counted on every channel it is configured for: the
// mail to each live contact, the network message, the alert data file, the alert database, both Alert
// Engine entries, the alert log and the recent-errors page. Each must hold it exactly once. Accepted, and
// counted and printed: a second copy of a mail whose 250 came just before a kill (see InKillWindow), and
// a second run of an Alert Engine entry whose process was still running when the service was killed
// (it outlives the service and ends; the restarted service cannot know).
//
// Where the test may mount a file system of its own (as root), the data, web-page and home directories,
// the alert data file, the database and the messenger spool lie on a small one that the test fills and
// frees at moments a second seeded sequence chooses (so the first one's choices stay as they were), also
// across kills and starts; that sequence also picks further database faults (its directory gone, its data
// source or driver missing, a trigger refusing rows) and, for some seeds, an administrator's own SQL.
//
// Switch: the tests skip unless KVPX_FAULT_INJECTION=1. The CI seeds are Seeds/FaultInjectionSeeds.*;
// FaultInjection.ChosenSeed runs KVPX_FAULT_SEED for KVPX_FAULT_ROUNDS rounds (scripts/fault-injection).
// The seed fixes the fault schedule (the test's choices and the peer's answers in the order asked); what
// the service makes of it may differ from run to run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/names.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/eventlog.h"
#include "platform/hostroot.h"
#include "platform/ini.h"
#include "platform/messenger.h"
#include "platform/service_manager.h"
#include "service/monitors/keyword_lists.h"
#include "service/monitors/service_monitor.h"
#include "tests/service/alerting/faults/fault_peer.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/testing.h"

namespace {

using faulttest::Delivery;
using faulttest::FaultySmtpPeer;
using faulttest::PeerEvent;
using faulttest::Rng;

constexpr const char* kAlertLogging =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\AlertLogging";
constexpr const char* kContacts =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\Contacts";
constexpr const char* kAlertEngine =
    "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion\\AlertEngine";
// Room for every alert file of a long run (internal errors of failed deliveries take numbers too): the
// ring must never wrap, or earlier alerts would vanish from the count. Long runs are capped to fit.
constexpr DWORD kRing = 2000;
constexpr int kMostRounds = 40;
constexpr const char* kLive[] = {"ops@example.net", "team@example.net"};
constexpr int kInternalErrorType = 16;

bool Enabled() {
    const char* on = std::getenv("KVPX_FAULT_INJECTION");
    return on != nullptr && std::string(on) == "1";
}

template <class Pred>
bool Eventually(Pred pred, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (pred()) return true;
        ::usleep(50000);
    }
    return pred();
}

void SleepMs(int ms) {
    ::usleep(static_cast<useconds_t>(ms) * 1000);
}

// The alert numbers ("fi-<n>;") found in a text, each once.
std::set<int> Tokens(const std::string& text) {
    static const std::regex pattern("fi-([0-9]+);");
    std::set<int> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
         ++it)
        found.insert(std::stoi((*it)[1].str()));
    return found;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Each channel in the order of the table.
enum Channel {
    kMailOps,
    kMailTeam,
    kNetSend,
    kDataFile,
    kDatabase,
    kEngine1,
    kEngine2,
    kAlertLog,
    kPage,
    kChannels
};
const char* kChannelNames[kChannels] = {"mail ops",      "mail team", "network msg",
                                        "data file",     "database",  "engine entry1",
                                        "engine entry2", "alert log", "errors page"};

using Counts = std::map<int, std::array<int, kChannels>>;

class FaultInjection : public kvpxtest::HostTest {
  protected:
    void SetUp() override {
        if (!Enabled()) GTEST_SKIP() << "fault injection is off (set KVPX_FAULT_INJECTION=1)";
    }
    void TearDown() override {
        ReleaseDatabaseLock();
        ReleaseDisk();
        if (service_) {
            if (State() != platform::kServiceStopped) platform::KillServiceProcess(service_);
            platform::CloseServiceHandle(service_);
        }
        if (manager_) platform::CloseServiceHandle(manager_);
    }

    // ---- configuration ----
    static void Set(const char* key, const char* name, const std::string& value) {
        ASSERT_EQ(kvPXREG_WriteString(key, name, value.c_str()), 0) << name;
    }
    static void SetDword(const char* key, const char* name, DWORD value) {
        ASSERT_EQ(kvPXREG_WriteDword(key, name, value), 0) << name;
    }

    void Configure(uint64_t seed, int peerPort) {
        for (const char* key : {kCurrentVersionKey, kAlertLogging, kContacts, kAlertEngine})
            ASSERT_EQ(kvPXREG_CreateKey(key), 1);
        ASSERT_TRUE(platform::SetHostSetting("computer_name", "FS1"));
        for (const char* dir : {"home", "data", "html", "images"}) ::mkdir((root / dir).c_str(), 0755);
        Set(kCurrentVersionKey, "Home", root / "home");
        Set(kCurrentVersionKey, "DataDirectory", root / "data");
        Set(kCurrentVersionKey, "HTMLTargetDirectory", root / "html");
        Set(kCurrentVersionKey, "ImagesDirectory", root / "images");
        SetDword(kCurrentVersionKey, "MaxStoredMsgs", kRing);
        SetDword(kCurrentVersionKey, "LogFilePollInterval", 1);
        for (const ServiceCatalogueRow& row : kServiceCatalogue) {
            std::string check = std::string(kCurrentVersionKey) + "\\Ulvar\\" + row.title;
            ASSERT_EQ(kvPXREG_CreateKey(check.c_str()), 1);
            SetDword(check.c_str(), "Enabled", 0);
        }
        // Web reports without logon, for the recent-errors page.
        SetDword(kCurrentVersionKey, "EnableWebReports", 1);
        SetDword(kCurrentVersionKey, "WebSessionLogon", 3);
        webPort_ = kvpxtest::FreeLoopbackPort();
        ASSERT_TRUE(kvpxtest::WriteFile(root / "home/kvPXWebServer.ini",
                                        "[PyxonFileAndPrint]\nPort=" + std::to_string(webPort_) + "\n"));

        // Two monitors: the Application event log and a text log file.
        const std::string eventCheck = LogEntryKeyPath(1);
        ASSERT_EQ(kvPXREG_CreateKey(eventCheck.c_str()), 1);
        SetDword(eventCheck.c_str(), "LogType", 0);
        SetDword(eventCheck.c_str(), "Enabled", 1);
        SetDword(eventCheck.c_str(), "AlertLevel", 2);
        Set(eventCheck.c_str(), "File", "Application");
        Set(eventCheck.c_str(), "Name", "Event Check");
        Set(eventCheck.c_str(), "KeywordInclude1", "fault");
        const std::string fileCheck = LogEntryKeyPath(2);
        ASSERT_TRUE(kvpxtest::WriteFile(AppLog(), ""));
        ASSERT_EQ(kvPXREG_CreateKey(fileCheck.c_str()), 1);
        SetDword(fileCheck.c_str(), "LogType", 3);
        SetDword(fileCheck.c_str(), "Enabled", 1);
        SetDword(fileCheck.c_str(), "AlertLevel", 3);
        Set(fileCheck.c_str(), "File", AppLog());
        Set(fileCheck.c_str(), "Name", "File Check");
        Set(fileCheck.c_str(), "KeywordInclude1", "error");

        ASSERT_NO_FATAL_FAILURE(ConfigureMail(seed, peerPort));

        // The alert data file, the alert log and the database.
        Set(kAlertLogging, "AlertDataFile", root / "alerts.csv");
        SetDword(kAlertLogging, "EnableAlertLogging", 1);
        source_ = std::make_unique<kvpxtest::SqliteDataSource>(root, "KolvaneAlerts", true, DatabaseFile());
        SetDword(kAlertLogging, "EnableDBLogging", 1);
        Set(kAlertLogging, "Database", source_->name());
        ASSERT_NO_FATAL_FAILURE(ConfigureStatement());

        // Two Alert Engine command entries; each writes a start and an end line, the second takes a second.
        for (int n = 1; n <= 2; ++n) {
            const std::string out = EngineOut(n);
            const std::string script = root / ("engine" + std::to_string(n) + ".bat");
            ASSERT_TRUE(kvpxtest::WriteFile(script, "echo \"S <$$ERROR>\" >> " + out + "\n" +
                                                        (n == 2 ? "sleep 1\n" : "") +
                                                        "echo \"E <$$ERROR>\" >> " + out + "\n"));
            ::chmod(script.c_str(), 0755);
            Set(kAlertEngine, ("ScriptCMD" + std::to_string(n)).c_str(), "\"" + script + "\"");
            SetDword(kAlertEngine, ("ScriptCMDLevel" + std::to_string(n)).c_str(), 1023);
        }

        std::string out;
        FILE* p = popen((kvpxtest::BuiltProgram("service/kvPXUlvar") + " /register 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[512];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
        pclose(p);
        ASSERT_NE(out.find("has been registered"), std::string::npos) << out;
        manager_ = platform::OpenSCManager("", platform::kScManagerAllAccess);
        ASSERT_NE(manager_, nullptr);
        service_ = platform::OpenService(manager_, "kvPXUlvar", platform::kServiceAllAccess);
        ASSERT_NE(service_, nullptr);
    }

    // ---- mail: the contacts and settings as the seed has them ----
    // Two live contacts and, for most seeds, a mailbox the server refuses for good. What varies with the
    // seed: the value names in the utility's capitals (with every value the Alerting page writes for a
    // contact) or as the service spells them; both live addresses in one list; the dead mailbox as a
    // contact of its own or in the list of a live one (one session, one RCPT each); a second contact
    // naming a live mailbox again; DelayedSMTPCheckInterval missing (as the utility leaves it), 0, 1 or 30;
    // the alert text in the subject; a body template with lines that begin with a period and text outside
    // ASCII; and the contacts closed or missing when the service starts (which keeps it from starting its
    // delayed-mail thread).
    struct MailSetup {
        bool utilityNames = false;
        bool oneList = false;
        bool dead = false;        // the dead mailbox is configured
        bool deadInList = false;  // in the second live contact's list
        bool twice = false;       // a contact naming the first live mailbox again
        int interval = -1;        // -1: missing
        bool template_ = false;
        int atStart = 0;  // 0 as written, 1 schedule closed, 2 no contact (each while the queue is empty)
    };
    static MailSetup MailSetupOf(uint64_t seed) {
        MailSetup m;
        m.utilityNames = seed % 3 != 0;
        m.oneList = seed % 4 == 2;
        // Seeds that are a multiple of 3 go without the dead mailbox, so that its refusals cannot hide
        // what else happens to the mail.
        m.dead = seed % 3 != 0;
        m.deadInList = m.dead && !m.oneList && seed % 4 == 1;
        m.twice = seed % 2 == 1;
        m.interval = seed % 6 == 3 ? 0 : seed % 6 == 5 ? 30 : seed % 2 == 1 ? 1 : -1;
        m.template_ = seed % 3 == 1;
        m.atStart = seed % 4 == 1 ? 1 : seed % 4 == 2 ? 2 : 0;
        return m;
    }
    std::string ContactName(const char* name, int n) const {
        std::string text = std::string(name) + (n > 0 ? std::to_string(n) : "");
        if (mail_.utilityNames)
            for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }
    // One e-mail contact n for every level, always in schedule unless days, start and end say otherwise.
    void SetMailContact(int n, const std::string& address, const std::string& days = "",
                        const std::string& start = "", const std::string& end = "") {
        Set(kContacts, ContactName("EMail", n).c_str(), address);
        SetDword(kContacts, ContactName("EMailLevel", n).c_str(), 1023);
        if (!mail_.utilityNames && days.empty()) return;
        for (const auto& [name, value] :
             {std::pair{"EmailMask", days}, {"EmailStartTime", start}, {"EmailEndTime", end}})
            Set(kContacts, ContactName(name, n).c_str(), value);
        if (!mail_.utilityNames) return;
        SetDword(kContacts, ContactName("DailyReport", n).c_str(), 0);
        Set(kContacts, ContactName("EMailServer", n).c_str(), "");
        SetDword(kContacts, ContactName("EMailPortNo", n).c_str(), 0);
        Set(kContacts, ContactName("EMailSender", n).c_str(), "");
    }
    // The e-mail contacts of the seed; days, start and end close them all (or, with absent, they are left
    // out and the list deleted).
    void WriteMailContacts(bool absent = false, const std::string& days = "", const std::string& start = "",
                           const std::string& end = "") {
        HKEY key = nullptr;
        ASSERT_EQ(kvPXREG_OpenKey(kContacts, KEY_ALL_ACCESS, &key), 0);
        for (int n = 1; n <= 5; ++n)
            for (const char* name : {"EMail", "EMailLevel", "EmailMask", "EmailStartTime", "EmailEndTime",
                                     "DailyReport", "EMailServer", "EMailPortNo", "EMailSender"})
                kvPXREG_DeleteValue(key, ContactName(name, n).c_str());
        kvPXREG_CloseKey(key);
        if (absent) return;
        std::vector<std::string> contacts;
        contacts.push_back(mail_.oneList ? std::string(" ") + kLive[0] + " , " + kLive[1] + " " : kLive[0]);
        if (mail_.dead && !mail_.deadInList) contacts.push_back(FaultySmtpPeer::kDeadAddress);
        if (!mail_.oneList)
            contacts.push_back(mail_.deadInList ? std::string(kLive[1]) + "\n" + FaultySmtpPeer::kDeadAddress
                                                : std::string(kLive[1]));
        if (mail_.twice) contacts.push_back(std::string(" <") + kLive[0] + ">");
        for (size_t n = 0; n < contacts.size(); ++n)
            ASSERT_NO_FATAL_FAILURE(SetMailContact(int(n) + 1, contacts[n], days, start, end));
    }
    void ConfigureMail(uint64_t seed, int peerPort) {
        mail_ = MailSetupOf(seed);
        deadContact_ = mail_.dead;
        Set(kContacts, "E-Mail Server", "127.0.0.1");
        SetDword(kContacts, "E-Mail Server Port", static_cast<DWORD>(peerPort));
        Set(kContacts, "Sender", "monitor@example.net");
        ASSERT_NO_FATAL_FAILURE(WriteMailContacts());
        if (mail_.interval >= 0)
            SetDword(kContacts, "DelayedSMTPCheckInterval", static_cast<DWORD>(mail_.interval));
        // Odd seeds carry the alert text in the subject.
        if (seed % 2 == 1) Set(kContacts, "TitleText", "<$$TEST>: <$$ERROR>");
        if (mail_.template_) Set(kContacts, "MessageText", kMailTemplate);
        Set(kContacts, ContactName("NetSend", 1).c_str(), "OPSDESK");
        SetDword(kContacts, ContactName("NetSendLevel", 1).c_str(), 1023);
    }
    // Before a start: the contacts closed or missing as the seed has it, while the queue is empty (an
    // alert still queued would be delivered to nobody meanwhile, as it should, and the count would lose
    // it); after the start they are opened again.
    void MailBeforeStart() {
        std::error_code ec;
        const auto queued = std::filesystem::file_size(root / "data/Unsent.ulv", ec);
        closedAtStart_ = mail_.atStart != 0 && (ec || queued == 0);
        if (!closedAtStart_) return;
        const std::time_t then = std::time(nullptr) + 6 * 3600;
        std::tm local{};
        localtime_r(&then, &local);
        char start[8], end[8];
        std::snprintf(start, sizeof start, "%02d:%02d", local.tm_hour, local.tm_min);
        std::snprintf(end, sizeof end, "%02d:%02d", local.tm_hour, (local.tm_min + 1) % 60);
        ASSERT_NO_FATAL_FAILURE(WriteMailContacts(mail_.atStart == 2, "1111111", start, end));
        ++closedStarts_;
    }
    void MailAfterStart() {
        if (closedAtStart_) {
            closedAtStart_ = false;
            ASSERT_NO_FATAL_FAILURE(WriteMailContacts());
        }
    }
    // Every message as it should be on the wire: no line longer than 998 characters, Date and
    // Message-ID there, and with the template the body lines intact (a line "." or beginning with one
    // goes dot-stuffed and comes back as it was).
    std::vector<std::string> MailFormFaults() const {
        std::vector<std::string> faults;
        for (const Delivery& d : peer_->Deliveries()) {
            std::string why;
            for (const std::string& line : Lines(d.data))
                if (line.size() > 999) why += " a line of " + std::to_string(line.size()) + " characters;";
            const std::string head = d.data.substr(0, d.data.find("\r\n\r\n") + 2);
            if (head.find("\r\nDate: ") == std::string::npos) why += " no Date;";
            if (head.find("\r\nMessage-ID: <") == std::string::npos) why += " no Message-ID;";
            if (mail_.template_ && (d.data.find(kMailTemplateHead) == std::string::npos ||
                                    d.data.find(kMailTemplateTail) == std::string::npos))
                why += " the template's lines not intact;";
            if (!why.empty()) faults.push_back("mail of session " + std::to_string(d.connection) + ":" + why);
        }
        return faults;
    }
    static constexpr const char* kMailTemplate =
        "Alarm <$$TEST> \xC3\xA9t\xC3\xA9 \xE2\x82\xAC\r\n.<$$ERROR>\r\n..end\r\n.";
    static constexpr const char* kMailTemplateHead = " \xC3\xA9t\xC3\xA9 \xE2\x82\xAC\r\n.";
    static constexpr const char* kMailTemplateTail = "\r\n..end\r\n.\r\n";
    std::string MailSetupLine() const {
        std::ostringstream line;
        line << "mail: names "
             << (mail_.utilityNames ? "as the utility writes them" : "as the service spells them")
             << (mail_.oneList ? ", both live addresses in one list" : "")
             << (mail_.dead
                     ? mail_.deadInList ? ", the dead mailbox in a live contact's list" : ", a dead mailbox"
                     : "")
             << (mail_.twice ? ", a live mailbox named twice" : "") << ", DelayedSMTPCheckInterval "
             << (mail_.interval < 0 ? std::string("missing") : std::to_string(mail_.interval))
             << (mail_.template_ ? ", a body template" : "") << ", contacts "
             << (mail_.atStart == 1   ? "out of schedule"
                 : mail_.atStart == 2 ? "missing"
                                      : "as written")
             << " at " << closedStarts_ << " of " << incarnation_ << " starts\n";
        return line.str();
    }
    MailSetup mail_;
    bool closedAtStart_ = false;
    int closedStarts_ = 0;

    std::string AppLog() const { return root / "app.log"; }
    std::string EngineOut(int n) const { return root / ("engine" + std::to_string(n) + ".out"); }
    std::string Log() const { return kvpxtest::ReadFile(root / "logs/KVNPX.LOG"); }

    // ---- the service ----
    uint32_t State() {
        platform::ServiceStatus st;
        return platform::QueryServiceStatus(service_, &st) ? st.currentState : 0;
    }
    void Start() {
        peer_->Note(PeerEvent::kStart, "start " + std::to_string(++incarnation_));
        ASSERT_NO_FATAL_FAILURE(MailBeforeStart());
        ASSERT_TRUE(platform::StartService(service_)) << "seed " << seed_;
        ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceRunning; }, 60)) << "seed " << seed_;
        ASSERT_NO_FATAL_FAILURE(MailAfterStart());
    }
    void Kill(const std::string& why) {
        // Alert Engine runs that the kill left going (their processes outlive the service): their end
        // lines come after the kill is asked for (a run that ended while the kill was under way had no
        // time to be recorded either). They are waited for (every start line ended, the files unchanged
        // for a second; at most 15 s) before the next start, so that no line of the next run is taken for
        // them.
        std::string before[3];
        for (int n = 1; n <= 2; ++n) before[n] = kvpxtest::ReadFile(EngineOut(n));
        const size_t at = peer_->Note(PeerEvent::kKill, why);
        kills_.push_back(at);
        ASSERT_TRUE(platform::KillServiceProcess(service_)) << "seed " << seed_;
        ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceStopped; }, 60)) << "seed " << seed_;
        recordedAtKill_.push_back(RecordedMail());
        std::string last;
        int unchanged = 0;
        Eventually(
            [&] {
                std::string now =
                    kvpxtest::ReadFile(EngineOut(1)) + "\x01" + kvpxtest::ReadFile(EngineOut(2));
                unchanged = now == last ? unchanged + 1 : 0;
                last = now;
                int open = 0;
                for (const std::string& line : Lines(now))
                    open += line.rfind("S ", 0) == 0 ? 1 : line.rfind("E ", 0) == 0 ? -1 : 0;
                return unchanged >= 20 && open <= 0;
            },
            15);
        for (int n = 1; n <= 2; ++n) {
            const std::string after = kvpxtest::ReadFile(EngineOut(n));
            if (after.size() <= before[n].size()) continue;
            for (const std::string& line : Lines(after.substr(before[n].size())))
                if (line.rfind("E ", 0) == 0)
                    for (int t : Tokens(line)) ++inFlightAtKill_[n][t];
        }
        std::cout << Now() << "  kill " << kills_.size() << " (" << why << ")\n";
    }
    void Stop() {
        platform::ServiceStatus st;
        ASSERT_TRUE(platform::ControlService(service_, platform::kServiceControlStop, &st))
            << "seed " << seed_;
        ASSERT_TRUE(Eventually([&] { return State() == platform::kServiceStopped; }, 90)) << "seed " << seed_;
    }

    // ---- stimuli ----
    void WriteEvent(int n, bool longText) {
        platform::EventRecord r;
        r.source = "FaultSource";
        r.eventId = 1000;
        r.eventType = platform::kEventError;
        std::string text = "fault fi-" + std::to_string(n) + "; seen";
        if (longText) {
            for (int i = 0; text.size() < 1200; ++i) text += " padding" + std::to_string(i);
        }
        r.strings = {text};
        ASSERT_TRUE(platform::AppendEvent("Application", r));
        stimuli_[n] = "event";
    }
    void WriteLogLine(int n) {
        std::ofstream out(AppLog(), std::ios::binary | std::ios::app);
        out << "error fi-" << n << "; in the application\n";
        ASSERT_TRUE(out.good());
        stimuli_[n] = "log line";
    }

    // The alerts the service raised: alert number -> token, from its alert files (internal errors left
    // out: they are never delivered).
    std::map<int, int> RaisedAlerts() const {
        std::map<int, int> raised;
        // Numbers are given out in order and the ring never wraps: the scan ends after a long gap.
        for (DWORD n = 1, missing = 0; n <= kRing && missing < 200; ++n) {
            const std::string file = root / ("data/ULV" + std::to_string(n) + ".err");
            if (!std::filesystem::exists(file)) {
                ++missing;
                continue;
            }
            missing = 0;
            if (platform::IniGetInt("Default", "ErrorType", 0, file) == kInternalErrorType) continue;
            for (int t : Tokens(platform::IniGetString("Default", "Message", "", file))) raised[t] = int(n);
        }
        return raised;
    }
    bool WaitRaised(std::initializer_list<int> tokens, int seconds) {
        return Eventually(
            [&] {
                std::map<int, int> raised = RaisedAlerts();
                for (int t : tokens)
                    if (!raised.count(t)) return false;
                return true;
            },
            seconds);
    }

    // ---- database faults ----
    enum DbFault {
        kNoFault,
        kLocked,
        kTableMissing,
        kFileMissing,
        kDirectoryMissing,
        kSourceMissing,
        kDriverFailing,
        kRowsRefused
    };
    static const char* DbFaultName(int f) {
        static const char* const kNames[] = {"",
                                             "database locked",
                                             "table missing",
                                             "file missing",
                                             "database directory missing",
                                             "data source missing",
                                             "driver failing",
                                             "rows refused by a trigger"};
        return f >= 0 && f <= kRowsRefused ? kNames[f] : "?";
    }
    void ApplyDbFault(int fault) {
        const std::string db = source_->databasePath();
        if (fault >= kDirectoryMissing) {
            if (ApplyOtherDbFault(fault)) {
                dbFault_ = fault;
                std::cout << Now() << "  " << DbFaultName(fault) << "\n";
            }
            return;
        }
        if (fault == kLocked) {
            if (sqlite3_open(db.c_str(), &lock_) != SQLITE_OK) {
                ReleaseDatabaseLock();
                return;
            }
            sqlite3_busy_timeout(lock_, 20000);
            if (sqlite3_exec(lock_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
                std::cout << "  (could not lock the database: " << sqlite3_errmsg(lock_) << ")\n";
                ReleaseDatabaseLock();
                return;
            }
        } else if (fault == kTableMissing) {
            const std::string err = source_->Exec("ALTER TABLE Kolvane_Alerts RENAME TO Kolvane_Alerts_gone");
            if (!err.empty()) {
                std::cout << "  (could not rename the table: " << err << ")\n";
                return;
            }
        } else {
            for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
                std::error_code ec;
                if (std::filesystem::exists(db + suffix))
                    std::filesystem::rename(db + suffix, db + ".gone" + suffix, ec);
            }
        }
        dbFault_ = fault;
        std::cout << Now() << "  " << DbFaultName(fault) << "\n";
    }
    void ReleaseDatabaseLock() {
        if (lock_) {
            sqlite3_exec(lock_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(lock_);
            lock_ = nullptr;
        }
    }
    void RestoreDb() {
        if (dbFault_ == kNoFault) return;
        const std::string db = source_->databasePath();
        if (dbFault_ >= kDirectoryMissing) {
            RestoreOtherDbFault();
        } else if (dbFault_ == kLocked) {
            ReleaseDatabaseLock();
        } else if (dbFault_ == kTableMissing) {
            std::string err = source_->Exec("ALTER TABLE Kolvane_Alerts_gone RENAME TO Kolvane_Alerts");
            if (!err.empty()) {
                // A table made meanwhile under the old name keeps its rows: both are joined.
                std::cout << Now() << "  (a new Kolvane_Alerts was made meanwhile: " << err << ")\n";
                err = source_->Exec(
                    "INSERT INTO Kolvane_Alerts SELECT * FROM Kolvane_Alerts_gone; DROP TABLE "
                    "Kolvane_Alerts_gone");
            }
            EXPECT_EQ(err, "") << "seed " << seed_;
        } else {
            // The file the driver created in its place meanwhile has no table; rows found in it all the
            // same are counted.
            sqlite3* stray = nullptr;
            if (sqlite3_open_v2(db.c_str(), &stray, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
                sqlite3_stmt* st = nullptr;
                if (sqlite3_prepare_v2(stray, "SELECT AlertText FROM Kolvane_Alerts", -1, &st, nullptr) ==
                    SQLITE_OK) {
                    while (sqlite3_step(st) == SQLITE_ROW) {
                        const unsigned char* text = sqlite3_column_text(st, 0);
                        strayRows_.push_back(text ? reinterpret_cast<const char*>(text) : "");
                    }
                    std::cout << Now() << "  (rows written into the replacement file: " << strayRows_.size()
                              << ")\n";
                }
                sqlite3_finalize(st);
            }
            sqlite3_close(stray);
            for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
                std::error_code ec;
                std::filesystem::remove(db + suffix, ec);
                if (std::filesystem::exists(db + ".gone" + suffix))
                    std::filesystem::rename(db + ".gone" + suffix, db + suffix, ec);
            }
        }
        std::cout << Now() << "  " << DbFaultName(dbFault_) << " mended\n";
        dbFault_ = kNoFault;
    }

    // ---- one round: start, probe, stimuli with faults, then a kill or a stop ----
    void Round(Rng& rng, int round) {
        std::cout << Now() << "round " << round << "\n";
        ASSERT_NO_FATAL_FAILURE(Start());
        // Both monitors watch once an alert of each has been raised.
        // A monitor reports only what was written after it began to watch, so a probe of each kind is
        // written every two seconds until one of each has been raised (at most 30 probes of each).
        bool eventSeen = false, lineSeen = false;
        for (int probe = 0; probe < 30 && !(eventSeen && lineSeen); ++probe) {
            const int event = eventSeen ? 0 : ++next_;
            const int line = lineSeen ? 0 : ++next_;
            if (event) {
                ASSERT_NO_FATAL_FAILURE(WriteEvent(event, false));
                stimuli_[event] = "event probe";
            }
            if (line) {
                ASSERT_NO_FATAL_FAILURE(WriteLogLine(line));
                stimuli_[line] = "log probe";
            }
            Eventually(
                [&] {
                    std::map<int, int> raised = RaisedAlerts();
                    eventSeen = eventSeen || raised.count(event);
                    lineSeen = lineSeen || raised.count(line);
                    return eventSeen && lineSeen;
                },
                2);
        }
        if (!(eventSeen && lineSeen)) std::cout << Now() << "  (the monitors raised no probe in 60 s)\n";

        const int stimuli = 3 + rng.Below(6);
        const int killKind = rng.Below(100);
        const int killAfter = rng.Below(stimuli);  // the stimulus after which a hold is armed
        const int dbFaultAt = rng.PerMille(650) ? rng.Below(stimuli) : -1;
        const int dbFault = OtherDbFault(1 + rng.Below(3));
        const int dbMendAt = dbFaultAt < 0 ? -1 : dbFaultAt + 1 + rng.Below(stimuli + 2 - dbFaultAt);
        PlanDisk(stimuli);
        for (int i = 0; i < stimuli; ++i) {
            DiskStep(i);
            if (i == dbFaultAt && dbFault_ == kNoFault) ApplyDbFault(dbFault);
            if (i == dbMendAt) RestoreDb();
            const int n = ++next_;
            if (rng.Below(2) == 0)
                ASSERT_NO_FATAL_FAILURE(WriteEvent(n, rng.PerMille(150)));
            else
                ASSERT_NO_FATAL_FAILURE(WriteLogLine(n));
            if (killKind >= 35 && killKind < 70 && i == killAfter) peer_->ArmHoldAfterNextDelivery();
            SleepMs(50 + rng.Below(400));
        }
        DiskStep(stimuli);
        if (killKind < 35) {
            SleepMs(rng.Below(3000));
            ASSERT_NO_FATAL_FAILURE(Kill("after the stimuli"));
        } else if (killKind < 70) {
            const bool held = peer_->WaitHeld(20);
            ASSERT_NO_FATAL_FAILURE(
                Kill(held ? "right after a 250 to the end of data" : "no mail was accepted"));
            peer_->Release();
        } else if (killKind < 85) {
            // While the second Alert Engine entry of some alert runs.
            const bool running = Eventually(
                [&] {
                    std::map<int, int> open;
                    for (const std::string& line : Lines(kvpxtest::ReadFile(EngineOut(2))))
                        for (int t : Tokens(line)) open[t] += line[0] == 'S' ? 1 : -1;
                    for (auto [t, c] : open)
                        if (c > 0) return true;
                    return false;
                },
                20);
            ASSERT_NO_FATAL_FAILURE(Kill(running ? "while an Alert Engine entry runs" : "no entry ran"));
        } else {
            SleepMs(rng.Below(2000));
            ASSERT_NO_FATAL_FAILURE(Stop());
            std::cout << Now() << "  stopped\n";
        }
        if (dbMendAt >= stimuli) RestoreDb();
        DiskAfterRound();
    }

    // ---- counting ----
    Counts Count(const std::map<int, int>& raised, const std::string& page) const {
        Counts counts;
        for (auto [t, file] : raised) counts[t].fill(0);
        auto add = [&](const std::string& text, Channel channel) {
            for (int t : Tokens(text))
                if (counts.count(t)) ++counts[t][channel];
        };
        for (const Delivery& d : peer_->Deliveries())
            for (const std::string& r : d.recipients)
                for (int c = 0; c < 2; ++c)
                    if (r == kLive[c]) add(d.data, c == 0 ? kMailOps : kMailTeam);
        std::vector<platform::SpooledMessage> messages;
        platform::ReadMessageSpool(messages);
        for (const auto& m : messages) add(m.text, kNetSend);
        for (const std::string& line : Lines(kvpxtest::ReadFile(root / "alerts.csv"))) add(line, kDataFile);
        for (const kvpxtest::AlertRow& row : source_->AlertRows()) add(row.alertText, kDatabase);
        for (const std::string& text : strayRows_) add(text, kDatabase);
        for (int n = 1; n <= 2; ++n)
            for (const std::string& line : Lines(kvpxtest::ReadFile(EngineOut(n))))
                if (!line.empty() && line[0] == 'E') add(line, n == 1 ? kEngine1 : kEngine2);
        std::vector<std::string> log = Lines(kvpxtest::ReadFile(root / "data/AlertLog.txt"));
        for (size_t i = 9; i < log.size(); ++i) add(log[i], kAlertLog);
        // Each alert is one row of the page.
        for (const std::string& line : Lines(page)) add(line, kPage);
        return counts;
    }
    static bool Complete(const Counts& counts) {
        for (const auto& [t, row] : counts)
            for (int c = 0; c < kChannels; ++c)
                if (row[c] < 1) return false;
        return true;
    }
    std::string Page() {
        std::string body;
        Eventually(
            [&] {
                std::string command =
                    "curl -s -m 10 -o - -w '\\n%{http_code}' http://127.0.0.1:" + std::to_string(webPort_) +
                    "/UlvarErrors.kvp 2>/dev/null";
                std::string out;
                FILE* p = popen(command.c_str(), "r");
                if (!p) return false;
                char buf[4096];
                size_t got;
                while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
                pclose(p);
                if (out.size() < 3 || out.substr(out.size() - 3) != "200") return false;
                body = out.substr(0, out.size() - 3);
                return true;
            },
            60);
        return body;
    }
    // Waits until every alert is on every channel, or nothing changed for KVPX_FAULT_QUIET_SECONDS
    // (default 20; raise it when retries are spaced wider than that) and at most ten times that.
    void Settle() {
        std::string last;
        int quiet = 0;
        const char* text = std::getenv("KVPX_FAULT_QUIET_SECONDS");
        const int quietSeconds = text && std::atoi(text) > 0 ? std::atoi(text) : 20;
        for (int i = 0; i < 20 * quietSeconds; ++i) {
            Counts counts = Count(RaisedAlerts(), "");
            bool done = true;
            std::ostringstream key;
            for (const auto& [t, row] : counts)
                for (int c = 0; c < kChannels; ++c) {
                    if (c != kPage && !(smallRing_ && c == kAlertLog) && row[c] < 1) done = false;
                    key << row[c] << ',';
                }
            if (done) return;
            quiet = key.str() == last ? quiet + 1 : 0;
            last = key.str();
            if (quiet >= 2 * quietSeconds) return;
            SleepMs(500);
        }
    }

    // A duplicate mail is accepted when each copy but the last had its 250 just before a kill: no
    // session of the service began between that 250 and the kill.
    // A copy had its 250 just before a kill when the kill came next with no new session of the service
    // in between, or (another thread of the service may have opened one meanwhile) when the alert file
    // did not record the mail to that recipient when the service died. The next copy must come after it.
    bool InKillWindow(const std::vector<PeerEvent>& events, size_t delivered, size_t nextCopy, int token,
                      const std::string& recipient) const {
        if (KilledBeforeItsAnswer(events, delivered)) return true;
        for (size_t n = 0; n < kills_.size(); ++n) {
            const size_t k = kills_[n];
            if (k < delivered) continue;
            if (nextCopy < k) return false;
            bool newSession = false;
            for (size_t i = delivered + 1; i < k; ++i)
                newSession = newSession || events[i].kind == PeerEvent::kAccept;
            if (!newSession) return true;
            // The session must have ended as a delivered one does (nothing more, or QUIT answered 221).
            const int connection = events[delivered].connection;
            for (size_t i = delivered + 2; i < k; ++i) {
                const PeerEvent& e = events[i];
                if (e.connection != connection) continue;
                if (!(e.kind == PeerEvent::kCommand && e.text.rfind("QUIT", 0) == 0) &&
                    !(e.kind == PeerEvent::kReply && e.text.rfind("221", 0) == 0))
                    return false;
            }
            auto recorded = recordedAtKill_[n].find(token);
            return recorded == recordedAtKill_[n].end() || !recorded->second.count(recipient);
        }
        return false;
    }
    // The session was opened before a kill and its 250 went out after it (a slow answer): the service
    // died waiting for it, so nothing could have recorded the mail.
    bool KilledBeforeItsAnswer(const std::vector<PeerEvent>& events, size_t delivered) const {
        size_t opened = delivered;
        for (size_t i = 0; i < delivered; ++i)
            if (events[i].kind == PeerEvent::kAccept && events[i].connection == events[delivered].connection)
                opened = i;
        for (size_t k : kills_)
            if (k > opened && k < delivered) return true;
        return false;
    }
    // The recipients each alert file records as mailed (MailSentTo and DelayedMailSentTo lines).
    std::map<int, std::set<std::string>> RecordedMail() const {
        std::map<int, std::set<std::string>> recorded;
        for (DWORD n = 1, missing = 0; n <= kRing && missing < 200; ++n) {
            const std::string file = root / ("data/ULV" + std::to_string(n) + ".err");
            const std::string text = kvpxtest::ReadFile(file);
            if (text.empty()) {
                ++missing;
                continue;
            }
            missing = 0;
            std::set<int> tokens;
            std::set<std::string> to;
            for (std::string line : Lines(text)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.rfind("Message=", 0) == 0) tokens = Tokens(line);
                for (const char* key : {"MailSentTo=", "DelayedMailSentTo="})
                    if (line.rfind(key, 0) == 0) to.insert(line.substr(std::strlen(key)));
            }
            for (int t : tokens) recorded[t].insert(to.begin(), to.end());
        }
        return recorded;
    }

    void Run(uint64_t seed, int rounds) {
        seed_ = seed;
        std::cout << "fault injection seed " << seed << ", " << rounds << " rounds\n";
        Rng rng(seed);
        peer_ = std::make_unique<FaultySmtpPeer>(seed);
        ASSERT_GT(peer_->port(), 0);
        PrepareDisk(seed);
        ASSERT_NO_FATAL_FAILURE(Configure(seed, peer_->port()));
        for (int round = 1; round <= rounds; ++round) ASSERT_NO_FATAL_FAILURE(Round(rng, round));

        // Every fault mended: the service runs on until all is delivered (a second start if not).
        RestoreDb();
        FreeDisk();
        peer_->SetFaulty(false);
        std::cout << Now() << "final run\n";
        ASSERT_NO_FATAL_FAILURE(Start());
        Settle();
        if (!Complete(Count(RaisedAlerts(), Page()))) {
            std::cout << Now() << "  not complete: restarting once\n";
            ASSERT_NO_FATAL_FAILURE(Stop());
            ASSERT_NO_FATAL_FAILURE(Start());
            Settle();
        }
        const std::string page = Page();
        ASSERT_NO_FATAL_FAILURE(Stop());

        const std::map<int, int> raised = RaisedAlerts();
        const Counts counts = Count(raised, page);
        Report(raised, counts);
    }

    void Report(const std::map<int, int>& raised, const Counts& counts) {
        const std::vector<PeerEvent> events = peer_->Events();
        const std::vector<Delivery> deliveries = peer_->Deliveries();
        int once[kChannels] = {}, lost[kChannels] = {}, dup[kChannels] = {}, allowed[kChannels] = {},
            inFlight[kChannels] = {};
        std::vector<std::string> faults;
        for (const auto& [t, row] : counts) {
            for (int c = 0; c < kChannels; ++c) {
                const int n = row[c];
                // A small ring keeps only its newest alerts on the page and in the alert log (checked apart).
                if (smallRing_ && (c == kPage || c == kAlertLog) && n <= 1) {
                    ++once[c];
                    continue;
                }
                std::ostringstream where;
                where << "alert fi-" << t << "; (" << stimuli_[t] << ", ULV" << raised.at(t) << ".err) on "
                      << kChannelNames[c] << ": " << n << " times";
                if (n == 1) {
                    ++once[c];
                } else if (n == 0) {
                    ++lost[c];
                    faults.push_back("lost: " + where.str());
                } else if ((c == kMailOps || c == kMailTeam) &&
                           MailCopiesInKillWindow(events, deliveries, t, kLive[c - kMailOps])) {
                    allowed[c] += n - 1;
                    ++once[c];
                    std::cout << "accepted duplicate (250 just before a kill): " << where.str() << "\n";
                } else if ((c == kEngine1 || c == kEngine2) &&
                           n - 1 <= inFlightAtKill_[c == kEngine1 ? 1 : 2][t]) {
                    // The entry's process outlived the kill and ended; the restarted service ran it again
                    // (once for each kill that found a run of it going).
                    inFlight[c] += n - 1;
                    ++once[c];
                    std::cout << "entry running at a kill, run again: " << where.str() << "\n";
                } else {
                    dup[c] += n - 1;
                    std::string detail;
                    if (c == kMailOps || c == kMailTeam)
                        detail = MailCopies(events, deliveries, t, kLive[c - kMailOps]);
                    faults.push_back("duplicated: " + where.str() + detail);
                }
            }
        }
        for (const std::string& f : MailFormFaults()) faults.push_back(f);
        int unraised = 0;
        std::string unraisedList;
        for (auto [t, kind] : stimuli_)
            if (!raised.count(t)) {
                ++unraised;
                unraisedList += " fi-" + std::to_string(t) + "; (" + kind + ")";
            }
        if (unraised)
            std::cout << "written, not raised by the monitors (not counted):" << unraisedList << "\n";
        EXPECT_FALSE(std::filesystem::exists(root / ("data/ULV" + std::to_string(kRing) + ".err")))
            << "seed " << seed_ << ": the alert ring wrapped; the count is not whole";

        std::ostringstream table;
        table << "seed " << seed_ << ": " << raised.size() << " alerts raised (" << stimuli_.size()
              << " records and lines written, " << unraised << " not raised by the monitors), "
              << kills_.size() << " kills, dead address tried " << peer_->DeadAddressTries() << " times"
              << StoreFaultSummary() << "\n";
        table << std::left << std::setw(15) << "channel" << std::right << std::setw(9) << "expected"
              << std::setw(7) << "once" << std::setw(7) << "lost" << std::setw(7) << "dup" << std::setw(12)
              << "dup@kill" << std::setw(14) << "rerun@kill"
              << "\n";
        for (int c = 0; c < kChannels; ++c)
            table << std::left << std::setw(15) << kChannelNames[c] << std::right << std::setw(9)
                  << counts.size() << std::setw(7) << once[c] << std::setw(7) << lost[c] << std::setw(7)
                  << dup[c] << std::setw(12) << allowed[c] << std::setw(14) << inFlight[c] << "\n";
        table << MailSetupLine();
        table << "peer answers:";
        for (auto [name, n] : peer_->Answers()) table << " [" << name << "] " << n << ";";
        table << "\n";
        std::cout << table.str();
        for (const std::string& f : faults) std::cout << "  seed " << seed_ << " " << f << "\n";
        EXPECT_TRUE(faults.empty()) << "fault injection seed " << seed_ << ": " << faults.size()
                                    << " losses or duplicates (rerun: scripts/fault-injection " << seed_
                                    << ")\n"
                                    << table.str();
        EXPECT_GT(raised.size(), 0u) << "seed " << seed_;
        if (!faults.empty() && std::getenv("KVPX_FAULT_SHOW_LOG")) std::cout << Log();
    }

    // Each copy of a mail: its session, how that session went on after the 250, and whether a kill
    // followed before the service's next session.
    std::string MailCopies(const std::vector<PeerEvent>& events, const std::vector<Delivery>& deliveries,
                           int token, const std::string& recipient) const {
        std::ostringstream out;
        std::vector<const Delivery*> copies;
        for (const Delivery& d : deliveries)
            if (std::find(d.recipients.begin(), d.recipients.end(), recipient) != d.recipients.end() &&
                Tokens(d.data).count(token))
                copies.push_back(&d);
        for (size_t copy = 0; copy < copies.size(); ++copy) {
            const Delivery& d = *copies[copy];
            const size_t next = copy + 1 < copies.size() ? copies[copy + 1]->event : events.size();
            int kill = 0;
            for (size_t k : kills_)
                if (k > d.event && k < next) ++kill;
            out << "\n      copy " << copy + 1 << ": session " << d.connection
                << (KilledBeforeItsAnswer(events, d.event) ? ", its 250 went out after a kill" : "")
                << (kill ? ", a kill before the next copy" : "") << "; then";
            for (size_t i = d.event + 2; i < events.size(); ++i) {
                const PeerEvent& e = events[i];
                if (e.connection != d.connection) continue;
                out << (e.kind == PeerEvent::kCommand ? " <"
                        : e.kind == PeerEvent::kReply ? " >"
                                                      : " drop")
                    << e.text;
            }
            if (copy + 1 < copies.size() && InKillWindow(events, d.event, next, token, recipient))
                out << " (in the window)";
        }
        return out.str();
    }

    bool MailCopiesInKillWindow(const std::vector<PeerEvent>& events, const std::vector<Delivery>& deliveries,
                                int token, const std::string& recipient) const {
        // A copy that the server took after the kill of the service that sent it (its 250 went out to
        // nobody) is that service's copy wherever it falls among the others: the next start could not
        // know of it. The other copies follow the rule.
        std::vector<size_t> copies;
        size_t orphans = 0;
        for (const Delivery& d : deliveries)
            if (std::find(d.recipients.begin(), d.recipients.end(), recipient) != d.recipients.end() &&
                Tokens(d.data).count(token)) {
                if (KilledBeforeItsAnswer(events, d.event))
                    ++orphans;
                else
                    copies.push_back(d.event);
            }
        for (size_t i = 0; i + 1 < copies.size(); ++i)
            if (!InKillWindow(events, copies[i], copies[i + 1], token, recipient)) return false;
        return copies.size() + orphans > 1;
    }

    // Seconds since the run began, for the run's own trace.
    std::string Now() const {
        char text[32];
        std::snprintf(text, sizeof text, "[%6.1f s] ",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count());
        return text;
    }

    // ---- the store's further faults: a disk that fills, more database faults, the administrator's SQL --

    std::string Disk(const std::string& relative) const { return root / ("disk/" + relative); }
    // The database file below the root: in a directory of its own on the small file system when there is
    // one.
    std::string DatabaseFile() const { return disk_ ? "disk/db/alerts.db" : "alerts.db"; }

    // Mounts the small file system (4 MB) at <root>/disk in a mount namespace of this process (the service
    // started from here shares it) and puts the data, web-page and home directories, the alert data file,
    // the database's directory and the messenger spool on it. The event log, the log file the monitor
    // watches, the Alert Engine entries' own output and the service's log stay on the disk of the root.
    // Without permission to mount, the run goes without it (and says so).
    void PrepareDisk(uint64_t seed) {
        storeRng_ = std::make_unique<Rng>(seed * 0x9E3779B97F4A7C15ull + 0x5151);
        const std::string disk = root / "disk";
        ::mkdir(disk.c_str(), 0755);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0) {
            std::cout << "  (no small file system could be mounted: the disk does not fill in this run)\n";
            return;
        }
        disk_ = true;
        for (const char* dir : {"data", "html", "home", "db"}) ::mkdir(Disk(dir).c_str(), 0755);
        for (const char* dir : {"data", "html", "home"}) ::symlink(Disk(dir).c_str(), (root / dir).c_str());
        kvpxtest::WriteFile(Disk("alerts.csv"), "");
        ::symlink(Disk("alerts.csv").c_str(), (root / "alerts.csv").c_str());
        kvpxtest::WriteFile(Disk("messenger.spool"), "");
        kvpxtest::WriteFile(root / "messenger.spool", "");
        spoolBound_ = ::mount(Disk("messenger.spool").c_str(), (root / "messenger.spool").c_str(), nullptr,
                              MS_BIND, nullptr) == 0;
    }
    void ReleaseDisk() {
        if (!disk_) return;
        FreeDisk();
        if (spoolBound_) ::umount2((root / "messenger.spool").c_str(), MNT_DETACH);
        ::umount2((root / "disk").c_str(), MNT_DETACH);
        spoolBound_ = disk_ = false;
    }
    // Takes every block left on the small file system.
    void FillDisk() {
        if (!disk_ || full_) return;
        const int fd = ::open(Disk("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        static const std::vector<char> block(65536, 'f');
        for (size_t size = block.size(); size >= 512; size /= 8)
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        ::close(fd);
        full_ = true;
        ++fills_;
        std::cout << Now() << "  disk full\n";
    }
    void FreeDisk() {
        if (!full_) return;
        ::unlink(Disk("filler").c_str());
        full_ = false;
        std::cout << Now() << "  disk freed\n";
    }
    // When the disk of this round fills and frees: at a stimulus (index), after the stimuli (their
    // number), or not in this round (a full disk is left over the kill or stop, and into the next start).
    void PlanDisk(int stimuli) {
        fillAt_ = freeAt_ = -1;
        if (!disk_) return;
        if (full_) {
            freeAt_ = storeRng_->Below(stimuli + 2);
        } else if (storeRng_->PerMille(600)) {
            fillAt_ = storeRng_->Below(stimuli + 1);
            freeAt_ = fillAt_ + 1 + storeRng_->Below(stimuli + 2 - fillAt_);
        }
    }
    void DiskStep(int at) {
        if (at == fillAt_) FillDisk();
        if (at == freeAt_) FreeDisk();
    }
    void DiskAfterRound() {
        if (full_ && storeRng_->PerMille(400)) FreeDisk();
    }
    // The database fault of a round: the one chosen, or (by the second sequence) one of the further ones.
    int OtherDbFault(int fault) {
        if (!storeRng_ || !storeRng_->PerMille(450)) return fault;
        const int other = kDirectoryMissing + storeRng_->Below(4);
        return other == kDirectoryMissing && !disk_ ? kRowsRefused : other;
    }
    bool ApplyOtherDbFault(int fault) {
        const std::string dir = Disk("db");
        std::error_code ec;
        switch (fault) {
            case kDirectoryMissing:
                std::filesystem::rename(dir, dir + ".gone", ec);
                return !ec;
            case kSourceMissing:
                savedOdbc_ = kvpxtest::ReadFile(source_->odbcIniPath());
                return kvpxtest::WriteFile(source_->odbcIniPath(), "");
            case kDriverFailing: {
                const std::string drivers = source_->configDirectory() + "/odbcinst.ini";
                savedOdbc_ = kvpxtest::ReadFile(drivers);
                const std::string driver = kvpxtest::SqliteDataSource::DriverPath();
                std::string broken = savedOdbc_;
                const size_t at = broken.find(driver);
                if (at == std::string::npos) return false;
                broken.replace(at, driver.size(), root / "no-such-driver.so");
                return kvpxtest::WriteFile(drivers, broken);
            }
            case kRowsRefused: {
                const std::string err = source_->Exec(
                    "CREATE TRIGGER kvpx_refuse BEFORE INSERT ON Kolvane_Alerts BEGIN SELECT RAISE(ABORT, "
                    "'refused by the test'); END");
                if (!err.empty()) std::cout << "  (could not make the trigger: " << err << ")\n";
                return err.empty();
            }
        }
        return false;
    }
    void RestoreOtherDbFault() {
        const std::string dir = Disk("db");
        std::error_code ec;
        switch (dbFault_) {
            case kDirectoryMissing:
                std::filesystem::remove_all(dir, ec);
                std::filesystem::rename(dir + ".gone", dir, ec);
                EXPECT_FALSE(ec) << "seed " << seed_ << ": " << ec.message();
                break;
            case kSourceMissing:
                EXPECT_TRUE(kvpxtest::WriteFile(source_->odbcIniPath(), savedOdbc_));
                break;
            case kDriverFailing:
                EXPECT_TRUE(kvpxtest::WriteFile(source_->configDirectory() + "/odbcinst.ini", savedOdbc_));
                break;
            case kRowsRefused:
                EXPECT_EQ(source_->Exec("DROP TRIGGER kvpx_refuse"), "") << "seed " << seed_;
                break;
        }
    }
    // Some seeds give the database an administrator's own statement in place of the built-in one.
    void ConfigureStatement() {
        if (!storeRng_ || !storeRng_->PerMille(400)) return;
        ownStatement_ = true;
        Set(kAlertLogging, "SQL",
            "INSERT INTO Kolvane_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) VALUES "
            "('<$$TIMELOGGED>', <$$ALERTLEVEL>, '<$$SERVER>', '<$$TEST>', '<$$ERROR>')");
    }
    std::string StoreFaultSummary() const {
        std::string text;
        if (disk_) text += ", disk filled " + std::to_string(fills_) + " times";
        // Alerts held in memory (the room kept for them used up) are lost by a kill, and would be counted
        // as not raised.
        const std::string log = Log();
        size_t held = 0;
        const std::string kept = "NotifyError: The data directory is full. Alerts are kept in memory";
        for (size_t at = log.find(kept); at != std::string::npos; at = log.find(kept, at + 1)) ++held;
        if (held) text += ", alerts held in memory " + std::to_string(held) + " times";
        if (ownStatement_) text += ", the administrator's SQL";
        return text;
    }

    // ---- the scenes of the full disk and of the small rings ----

    // Writes probes of both monitors until one of each has been raised (each monitor reports only what
    // was written after it began to watch).
    bool WatchMonitors() {
        bool eventSeen = false, lineSeen = false;
        for (int probe = 0; probe < 30 && !(eventSeen && lineSeen); ++probe) {
            const int event = eventSeen ? 0 : ++next_;
            const int line = lineSeen ? 0 : ++next_;
            if (event) WriteEvent(event, false);
            if (line) WriteLogLine(line);
            Eventually(
                [&] {
                    const std::map<int, int> raised = RaisedAlerts();
                    eventSeen = eventSeen || raised.count(event);
                    lineSeen = lineSeen || raised.count(line);
                    return eventSeen && lineSeen;
                },
                2);
        }
        return eventSeen && lineSeen;
    }
    // n stimuli, events and log lines by turns; their tokens.
    std::vector<int> WriteStimuli(int n) {
        std::vector<int> tokens;
        for (int i = 0; i < n; ++i) {
            const int t = ++next_;
            if (i % 2 == 0)
                WriteEvent(t, i == 2);
            else
                WriteLogLine(t);
            tokens.push_back(t);
            SleepMs(100);
        }
        return tokens;
    }
    // Waits until each token has its alert file, and keeps what was seen (a small ring overwrites files
    // of alerts that are done).
    bool WaitRaisedAll(const std::vector<int>& tokens, int seconds) {
        return Eventually(
            [&] {
                for (auto [t, n] : RaisedAlerts()) seen_[t] = n;
                for (int t : tokens)
                    if (!seen_.count(t)) return false;
                return true;
            },
            seconds);
    }
    // Every alert seen on every channel but the page and the alert log.
    bool DeliveredEverywhere(const std::map<int, int>& raised) const {
        const Counts counts = Count(raised, "");
        for (const auto& [t, row] : counts)
            for (int c = 0; c < kChannels; ++c)
                if (c != kPage && c != kAlertLog && row[c] < 1) return false;
        return true;
    }
    // The rows of the recent-errors page are the alert files of the ring's walk: from StoredMsgNo down,
    // MaxStoredMsgs steps, wrapping from 1 to MaxStoredMsgs, files that are missing giving no row.
    void ExpectPageShowsTheRing(const std::string& page, DWORD ring) const {
        DWORD newest = 0;
        ASSERT_EQ(kvPXREG_ReadDword(kCurrentVersionKey, "StoredMsgNo", &newest, nullptr), 0);
        auto escape = [](const std::string& text) {
            std::string out;
            for (char c : text) {
                if (c == '&')
                    out += "&amp;";
                else if (c == '<')
                    out += "&lt;";
                else if (c == '>')
                    out += "&gt;";
                else if (c == '"')
                    out += "&quot;";
                else
                    out += c;
            }
            return out;
        };
        std::vector<std::string> expected;
        for (DWORD step = 0; step < ring; ++step) {
            const int64_t n = newest > step ? int64_t(newest) - step : int64_t(newest) - step + ring;
            const std::string file = root / ("data/ULV" + std::to_string(n) + ".err");
            if (platform::IniGetString("Default", "Time", "", file).empty()) continue;
            expected.push_back(escape(platform::IniGetString("Default", "Message", "", file)));
        }
        static const std::regex cell(
            "<td width=\"74%\" height=\"21\" valign=\"top\"><font size=\"2\" "
            "face=\"Arial\">([^\n]*)</font></td>");
        std::vector<std::string> shown;
        for (auto it = std::sregex_iterator(page.begin(), page.end(), cell); it != std::sregex_iterator();
             ++it)
            shown.push_back((*it)[1].str());
        EXPECT_EQ(shown, expected) << "ring " << ring << ", newest " << newest;
    }

    bool smallRing_ = false;
    std::map<int, int> seen_;
    bool disk_ = false;
    bool spoolBound_ = false;
    bool full_ = false;
    bool ownStatement_ = false;
    int fills_ = 0;
    int fillAt_ = -1;
    int freeAt_ = -1;
    std::string savedOdbc_;
    std::unique_ptr<Rng> storeRng_;

    uint64_t seed_ = 0;
    bool deadContact_ = false;
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    int next_ = 0;
    int incarnation_ = 0;
    int webPort_ = 0;
    int dbFault_ = kNoFault;
    sqlite3* lock_ = nullptr;
    std::unique_ptr<FaultySmtpPeer> peer_;
    std::unique_ptr<kvpxtest::SqliteDataSource> source_;
    std::vector<size_t> kills_;
    std::map<int, std::string> stimuli_;
    std::map<int, std::map<int, int>> inFlightAtKill_;  // entry, token: kills that found a run going
    std::vector<std::string> strayRows_;
    std::vector<std::map<int, std::set<std::string>>> recordedAtKill_;
    platform::ScHandle manager_ = nullptr;
    platform::ScHandle service_ = nullptr;
};

class FaultInjectionSeeds : public FaultInjection, public ::testing::WithParamInterface<uint64_t> {};

// The CI seeds: four rounds each.
TEST_P(FaultInjectionSeeds, EveryAlertReachesEveryChannelOnce) {
    Run(GetParam(), 4);
}
INSTANTIATE_TEST_SUITE_P(Seeds, FaultInjectionSeeds, ::testing::Values(1, 2, 3));

// Alerts raised while the disk is full are recorded at once and, once it has room again, reach every
// channel without a restart; raised on the full disk and then killed, started again on it and stopped, they
// reach every channel once after the next start.
TEST_F(FaultInjection, AlertsRaisedOnAFullDiskReachEveryChannelOnceWithAndWithoutARestart) {
    seed_ = 3;
    peer_ = std::make_unique<FaultySmtpPeer>(seed_);
    peer_->SetFaulty(false);
    ASSERT_GT(peer_->port(), 0);
    PrepareDisk(seed_);
    if (!disk_) GTEST_SKIP() << "no small file system could be mounted";
    ASSERT_NO_FATAL_FAILURE(Configure(seed_, peer_->port()));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WatchMonitors()) << Log();

    FillDisk();
    const std::vector<int> first = WriteStimuli(4);
    ASSERT_TRUE(WaitRaisedAll(first, 60)) << "alerts raised on the full disk were not recorded\n" << Log();
    FreeDisk();
    EXPECT_TRUE(Eventually([&] { return DeliveredEverywhere(RaisedAlerts()); }, 90))
        << "not delivered once the disk had room again, without a restart\n"
        << Log();

    FillDisk();
    const std::vector<int> second = WriteStimuli(3);
    ASSERT_TRUE(WaitRaisedAll(second, 60)) << Log();
    ASSERT_NO_FATAL_FAILURE(Kill("on the full disk"));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WatchMonitors()) << Log();
    const std::vector<int> third = WriteStimuli(2);
    ASSERT_TRUE(WaitRaisedAll(third, 60)) << Log();
    ASSERT_NO_FATAL_FAILURE(Stop());
    FreeDisk();
    ASSERT_NO_FATAL_FAILURE(Start());
    Settle();
    const std::string page = Page();
    ASSERT_NO_FATAL_FAILURE(Stop());
    const std::map<int, int> raised = RaisedAlerts();
    Report(raised, Count(raised, page));
}

// With a ring of 1, 2 or 5 alert files, alerts that wait (the mail server away, the database locked, the
// disk full) are not overwritten: numbering goes past the ring until files are free, every alert reaches
// every channel once, the page answers meanwhile, and at the end it shows the ring as its walk gives it.
// Only one of them waits for the delayed mail (a minute), to keep the suite short.
struct RingCase {
    DWORD ring;
    bool delayedMail;
};
std::string RingCaseName(const RingCase& c) {
    return "Ring" + std::to_string(c.ring) + (c.delayedMail ? "DelayedMail" : "");
}
void PrintTo(const RingCase& c, std::ostream* out) {
    *out << RingCaseName(c);
}
class SmallRings : public FaultInjection, public ::testing::WithParamInterface<RingCase> {};

TEST_P(SmallRings, NoWaitingAlertIsOverwrittenAndThePageShowsTheRing) {
    const DWORD ring = GetParam().ring;
    const bool delayedMail = GetParam().delayedMail;
    seed_ = 9;  // odd: the delayed-mail interval set (1 minute)
    peer_ = std::make_unique<FaultySmtpPeer>(seed_);
    peer_->SetFaulty(false);
    ASSERT_GT(peer_->port(), 0);
    PrepareDisk(seed_);
    // Without a mail server at first, the mails wait for the delayed-mail thread.
    ASSERT_NO_FATAL_FAILURE(Configure(seed_, delayedMail ? kvpxtest::FreeLoopbackPort() : peer_->port()));
    SetDword(kCurrentVersionKey, "MaxStoredMsgs", ring);
    smallRing_ = true;
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WatchMonitors()) << Log();
    ApplyDbFault(kLocked);
    ASSERT_TRUE(WaitRaisedAll(WriteStimuli(5), 60)) << Log();
    // The page answers while the alert thread waits for the database.
    EXPECT_NE(Page(), "");
    FillDisk();
    ASSERT_TRUE(WaitRaisedAll(WriteStimuli(3), 60)) << Log();
    // The database first: the room coming back starts the retries.
    RestoreDb();
    SetDword(kContacts, "E-Mail Server Port", static_cast<DWORD>(peer_->port()));
    FreeDisk();
    std::map<int, int> all;
    EXPECT_TRUE(Eventually(
        [&] {
            for (auto [t, n] : RaisedAlerts()) seen_[t] = n;
            all = seen_;
            return DeliveredEverywhere(all);
        },
        180))
        << Log();
    Settle();
    const std::string page = Page();
    ExpectPageShowsTheRing(page, ring);
    ASSERT_NO_FATAL_FAILURE(Stop());
    for (auto [t, n] : RaisedAlerts()) seen_[t] = n;
    Report(seen_, Count(seen_, page));
}
INSTANTIATE_TEST_SUITE_P(Rings, SmallRings,
                         ::testing::Values(RingCase{1, false}, RingCase{2, true}, RingCase{5, false}),
                         [](const ::testing::TestParamInfo<RingCase>& info) {
                             return RingCaseName(info.param);
                         });

// Any seed for as many rounds as asked: KVPX_FAULT_SEED, KVPX_FAULT_ROUNDS (default 10).
TEST_F(FaultInjection, ChosenSeed) {
    const char* seed = std::getenv("KVPX_FAULT_SEED");
    if (seed == nullptr || *seed == '\0') GTEST_SKIP() << "no KVPX_FAULT_SEED";
    const char* rounds = std::getenv("KVPX_FAULT_ROUNDS");
    const int n = rounds && *rounds ? std::atoi(rounds) : 10;
    Run(std::strtoull(seed, nullptr, 10), n > 0 ? std::min(n, kMostRounds) : 10);
}

}  // namespace

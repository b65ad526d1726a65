// The Alerting page (tab 7): who is told of alerts and how. Its upper half lists the contacts (e-mail
// and network-message recipients with their alert levels, schedules and own mail servers) with the
// default e-mail server, port and sender and the message settings; its lower half lists the Alert
// Engine entries (batch and VBScript files, SysLog, SMTP and HTTP alert files) whose files can be created
// and edited here. It writes what the service's alerting reads:
//
//   CV\Contacts     E-Mail Server, E-Mail Server Port, Sender, NetSend Server, TitleText, MessageText;
//                   NETSEND<n>, NETSENDLEVEL<n>, NETSENDMASK<n>, NETSENDSTARTTIME<n>, NETSENDENDTIME<n>;
//                   EMAIL<n>, EMAILLEVEL<n>, DAILYREPORT<n>, EMAILMASK<n>, EMAILSTARTTIME<n>,
//                   EMAILENDTIME<n>, EMAILSERVER<n>, EMAILPORTNO<n>, EMAILSENDER<n>
//   CV\AlertEngine  <prefix><n>, <prefix>LEVEL<n>, <prefix>MASK<n>, <prefix>STARTTIME<n>,
//                   <prefix>ENDTIME<n> for the prefixes SCRIPTCMD, SCRIPTVB, SCRIPTSYSLOG, SCRIPTSMTP and
//                   SCRIPTHTTP
//
// (the service reads these names without regard to letter case). Both lists are loaded by inserting
// each entry at the top and written in list order from 1, so each kind's numbers come out reversed
// after every load and apply. The "Test ..." buttons go to alert_tests.h.
//
// A page is made by MakeAlertingPage (the sheet's slot 7).
#pragma once

#include <memory>
#include <string>

#include "common/settings_schema.h"
#include "config/app/monitor_page.h"
#include "config/app/monitor_sheet.h"

namespace alertingids {
constexpr int kContactList = 1100;
constexpr int kAdd = 1101;
constexpr int kEdit = 1102;
constexpr int kRemove = 1103;
constexpr int kTest = 1104;
constexpr int kServer = 1105;  // E-Mail Server
constexpr int kPort = 1106;    // E-Mail Server Port
constexpr int kSender = 1107;  // Sender
constexpr int kMessageSettings = 1108;
constexpr int kScriptList = 1110;
constexpr int kAdd2 = 1111;
constexpr int kEdit2 = 1112;
constexpr int kRemove2 = 1113;
constexpr int kTest2 = 1114;
}  // namespace alertingids

inline constexpr int kAlertingTemplateId = 179;

// Columns of the contact list.
namespace contactcol {
constexpr int kAddress = 0, kSummary = 1, kTriggerOn = 2, kType = 3, kDays = 4, kStart = 5, kEnd = 6,
              kServer = 7, kPort = 8, kSender = 9;
}
// Columns of the Alert Engine list.
namespace scriptcol {
constexpr int kFile = 0, kTriggerOn = 1, kType = 2, kDays = 3, kStart = 4, kEnd = 5;
}

// The Alert Engine kinds (0 batch ... 4 HTTP): the type text of the list and the kind's registry values.
struct AlertEngineKindName {
    const char* typeText;
    const schema::alerting::EngineKind& values;
};
const AlertEngineKindName& AlertEngineKindOf(int kind);
// The kind of a type text, -1 for another text.
int AlertEngineKindOfType(const std::string& typeText);

class CMonitorAlertingPage : public CMonitorPage {
  public:
    explicit CMonitorAlertingPage(const SheetContext& context);

    bool OnInitDialog() override;
    bool OnKillActive() override;

    // Contacts.
    void OnAdd();
    void OnEdit();
    void OnDelete();
    void OnMessageSettings();
    void OnTest();
    void GetContactsFromREG();
    void SetContactsInREG();
    // Alert Engine entries.
    void OnAdd2();
    void OnEdit2();
    void OnDelete2();
    void OnTest2();
    void GetScriptsFromREG();
    void SetScriptsInREG();

    // What the alert tests read of the page.
    const std::string& NetSendServer() const { return m_NetSendServer; }
    const std::string& MessageText() const { return m_MessageText; }
    const std::string& TitleText() const { return m_TitleText; }
    bool IsRemote() const { return context_.IsRemote(); }
    // The configured server's name, empty for the local machine.
    const std::string& ServerName() const { return context_.serverName; }

  protected:
    void SaveSettings() override;

  private:
    void ReadContactSettings();
    void WriteContactSettings();
    // After a row was removed: selects the row now at its place (or the last), or disables the list's
    // Remove, Edit and Test buttons when it is empty.
    void AfterRemove(int listId, int row, int removeId, int editId, int testId);

    SheetContext context_;
    std::string m_MessageText;    // at most 599 characters
    std::string m_TitleText;      // at most 259
    std::string m_NetSendServer;  // at most 49
};

std::unique_ptr<CMonitorPage> MakeAlertingPage(const SheetContext& context);

// The dialogs of the Alerting page: a contact (CAddContactDlg), the e-mail and network message settings
// (CMessageSettingsDlg), an Alert Engine entry (CAddScriptDlg) and the editor of an entry's file
// (CEditScriptDlg).
//
// A dialog that edits an entry takes its values in its public members before DoModal and returns them
// there after OK; m_Modified tells whether the person changed anything (it is set only after the dialog
// has filled its fields, so filling does not count).
#pragma once

#include <cstdint>
#include <string>

#include "common/settings_schema.h"
#include "config/framework/dialog.h"

typedef uint32_t DWORD;

namespace alertingids {
// CAddContactDlg
constexpr int kUseEMail = 1201;
constexpr int kUseNetSend = 1202;
constexpr int kAddress = 1203;
constexpr int kContactServer = 1204;
constexpr int kContactPort = 1205;
constexpr int kContactSender = 1206;
constexpr int kDailyReport = 1210;
// CAddContactDlg and CAddScriptDlg: the alert levels and the schedule
constexpr int kLevels = 1207;
constexpr int kClear = 1208;
constexpr int kSelectAll = 1209;
constexpr int kSchedule = 1211;
constexpr int kStartTime = 1212;
constexpr int kEndTime = 1213;
constexpr int kSunday = 1214;  // kSunday + d for the day d (0 Sunday ... 6 Saturday)
// CMessageSettingsDlg
constexpr int kNetSendServer = 1230;
constexpr int kTitle = 1231;
constexpr int kText = 1232;
// CAddScriptDlg
constexpr int kScriptPath = 1240;
constexpr int kBrowse = 1241;
constexpr int kKind = 1242;
constexpr int kEditFile = 1243;
// CEditScriptDlg
constexpr int kEditGroup = 1250;
constexpr int kEditText = 1251;
}  // namespace alertingids

inline constexpr int kAddContactTemplateId = 181;
inline constexpr int kMessageSettingsTemplateId = 182;
inline constexpr int kAddScriptTemplateId = 183;
inline constexpr int kEditScriptTemplateId = 184;

inline constexpr const char* kAddContactCaption = "Notify a New Administrator";
inline constexpr const char* kMessageSettingsCaption =
    "Kolvane Pyxon Monitor - E-mail & Network Message Settings";
inline constexpr const char* kAddScriptCaption = "Run a New Alert Engine File or Script ";
inline constexpr const char* kEditScriptCaption = "Edit File or Script";

// Field limits (characters).
inline constexpr int kAddressLimit = 255;
inline constexpr int kServerLimit = 49;  // servers and senders
inline constexpr int kPortLimit = 8;
inline constexpr int kTitleLimit = int(schema::alerting::TitleText.max);
inline constexpr int kMessageTextLimit = int(schema::alerting::MessageText.max);
inline constexpr int kScriptPathLimit = 255;

// The contacts' own SMTP ports (0 is stored only for a contact without a server of its own).
inline constexpr int kMinContactPort = 1, kMaxContactPort = int(schema::alerting::EMailPortNo.max);

// The question asked about a sender without "@" (the page and the contact dialog).
extern const char* const kSenderFormatQuestion;

// "1,3,10": the levels 1 to 10 of the mask's bits, ascending, joined by commas.
std::string TriggerOnText(DWORD mask);

// Whether the path is a full path: it names a drive (holds ":"), a share (begins with two
// backslashes) or, on this host, a native path from the root (begins with "/").
bool IsFullScriptPath(const std::string& path);
// The file that an entry names: the entry itself, or the text between its first character and its last
// double quote when it holds one (a quoted file name followed by arguments).
std::string ScriptFileOfEntry(const std::string& entry);

// The level list and the schedule that the contact and the entry dialogs share.
class CLevelScheduleDlg : public framework::Dialog {
  public:
    explicit CLevelScheduleDlg(framework::DialogTemplate tpl);

    DWORD m_Mask = 0;
    std::string m_StartTime = "00:00", m_EndTime = "00:00";  // "HH:MM"
    bool m_Days[7] = {};                                     // Sunday first
    bool m_Schedule = false;
    bool m_Modified = false;

  protected:
    // Fills the level list (selecting the mask's levels when selectLevels), the pickers and day boxes.
    void ShowLevelsAndSchedule(bool selectLevels);
    // The level and schedule checks of OK; false (with the warning shown) keeps the dialog open.
    bool ValidateLevelsAndSchedule();
    // Takes the mask, the times as "%H:%M", the day flags and the schedule flag.
    void TakeLevelsAndSchedule();
    void MarkModifiedIfLoaded() {
        if (m_Loaded) m_Modified = true;
    }
    int m_Loaded = 0;

  private:
    void ApplyScheduleRule();
};

class CAddContactDlg : public CLevelScheduleDlg {
  public:
    CAddContactDlg();
    bool OnInitDialog() override;
    void OnOK() override;

    int m_Type = 1;  // 1 e-mail, 0 network message
    std::string m_Address, m_Server, m_Sender, m_Port;
    bool m_DailyReport = false;

  private:
    void OnUseEMail();
    void OnUseNetSend();
    void ApplyTypeRule();
};

class CMessageSettingsDlg : public framework::Dialog {
  public:
    CMessageSettingsDlg();
    bool OnInitDialog() override;
    void OnOK() override;

    std::string m_NetSendServer, m_MessageText, m_TitleText;
    bool m_Modified = false;

  private:
    int m_Loaded = 0;
};

class CAddScriptDlg : public CLevelScheduleDlg {
  public:
    // remote: a remote server is configured (its files cannot be edited from here).
    explicit CAddScriptDlg(bool remote);
    bool OnInitDialog() override;
    void OnOK() override;
    void OnEditFile();

    std::string m_Path;
    int m_Kind = 0;

  private:
    void OnChangePath();
    void OnBrowse();
    bool ValidatePath();
    bool remote_;
};

class CEditScriptDlg : public framework::Dialog {
  public:
    // file: the file to edit (Windows form); kind: the entry kind (its template for a new file).
    CEditScriptDlg(std::string file, int kind);
    bool OnInitDialog() override;
    void OnOK() override;

  private:
    void Load();
    std::string file_;
    int kind_;
};

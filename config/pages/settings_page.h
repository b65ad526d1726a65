// The Settings page (the last tab): the service's general options under CV, the web server's listen port
// (local computer only: also written to kvPXWebServer.ini in the Home directory) and, through the web
// security dialog, the web administrator password (Data2, scrambled), the web logon mode, the session
// time-out and the client addresses allowed to reach the web reports (CV\WebAccess, Address1, ...).
//
// The page keeps the password plain in memory only; it is written with kvHlpSvc1 and read with
// kvHlpSvc2, and no box or log line ever holds it.
#pragma once

#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "config/app/monitor_page.h"
#include "config/app/monitor_sheet.h"

namespace settingsids {
constexpr int kStartupDelay = 1401;     // InitialStartupDelay
constexpr int kMaxStoredMsgs = 1402;    // MaxStoredMsgs
constexpr int kPrintActionWait = 1403;  // PrintActionWaitTime
constexpr int kListenPort = 1404;       // HTTPListenPortNo and Port of kvPXWebServer.ini
constexpr int kDateFormat = 1405;       // DateFormat (index + 1)
constexpr int kConsoleSupport = 1406;   // EnableConsoleSupport
constexpr int kWebReports = 1407;       // EnableWebReports
constexpr int kAutoAdjust = 1408;       // AutoAdjustPrivileges
constexpr int kStartAutomatically = 1409;
constexpr int kNotifyRunning = 1410;  // NotifyRunningActions (index)
constexpr int kWebSecurity = 1411;    // "Web Security..."

// The web security dialog.
constexpr int kCurrentPassword = 1501;
constexpr int kNewPassword = 1502;
constexpr int kConfirmPassword = 1503;
constexpr int kLogonAlways = 1504;       // mode 1
constexpr int kLogonNonReadOnly = 1505;  // mode 2
constexpr int kLogonNever = 1506;        // mode 3
constexpr int kSessionMinutes = 1507;
constexpr int kAddressList = 1508;
constexpr int kAddAddress = 1509;
constexpr int kEditAddress = 1510;
constexpr int kRemoveAddress = 1511;

// The address dialog.
constexpr int kAddress = 1601;
}  // namespace settingsids

inline constexpr int kSettingsTemplateId = 180;
inline constexpr int kWebSecurityTemplateId = 181;
inline constexpr int kAddIPAddressTemplateId = 182;

// The web server's INI file in the Home directory and this monitor's section in it.
inline constexpr const char* kWebServerIniName = schema::web::kIniFileName;
inline constexpr const char* kWebServerSection = schema::web::kOwnSection;
inline constexpr const char* kInstalledSection = schema::web::kInstalledSection;
// The subkey of CV holding the allowed client addresses.
inline constexpr const char* kWebAccessSubkey = schema::web::kWebAccessKey;

// Logon modes (WebSessionLogOn).
inline constexpr DWORD kLogonModeAlways = 1;
inline constexpr DWORD kLogonModeNonReadOnly = 2;
inline constexpr DWORD kLogonModeNever = 3;

// The longest web password the web server can read back (it reads the value with room for 99).
inline constexpr size_t kWebPasswordMaxChars = 99;

class CHTMLLoggingPage : public CMonitorPage {
  public:
    explicit CHTMLLoggingPage(const SheetContext& context);

    bool OnInitDialog() override;
    bool OnKillActive() override;
    void OnOK() override;
    void OnWebSecurity();

    // 1 when no other installed monitor of kvPXWebServer.ini uses the port, 0 otherwise or when the
    // check cannot be made.
    int CheckPXPorts(DWORD port);

    // What the page holds beside its controls (tests look at it).
    const std::vector<std::string>& Addresses() const { return m_Addresses; }
    DWORD LogonMode() const { return m_LogonMode; }
    DWORD SessionMinutes() const { return m_SessionMinutes; }

  protected:
    int StartAutomaticallyOnApply() override;

  private:
    // Writes the page; false when CV could not be opened (nothing written, no apply tail).
    bool WriteSettings();
    void UpdatePortNo();
    void GetWordListFromREG();
    void SetWordListInREG();
    // The Home directory's kvPXWebServer.ini, or "" (with the message shown) when Home is not set.
    std::string WebServerIniPath(const char* function);

    SheetContext context_;
    std::vector<std::string> m_Addresses;
    std::string m_WebPassword;
    DWORD m_LogonMode = kLogonModeAlways;
    DWORD m_SessionMinutes = 5;
    DWORD m_ListenPort = 0;
};

// The web security dialog: edits the page's password, logon mode, session minutes and address list in
// memory; the page writes them when it is applied.
class CWebSecurityDlg : public framework::Dialog {
  public:
    CWebSecurityDlg(DWORD logonMode, DWORD sessionMinutes, const std::string& storedPassword,
                    std::vector<std::string>& addresses);

    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(framework::DataExchange& dx) override;

    bool IsModified() const { return m_Modified; }
    DWORD LogonMode() const { return m_LogonMode; }
    DWORD SessionMinutes() const { return DWORD(m_SessionMinutes); }
    // The typed new password ("" when none was typed).
    const std::string& NewPassword() const { return m_NewPassword; }

  private:
    void OnAdd();
    void OnEdit();
    void OnRemove();
    void EnableEntryButtons();
    std::vector<std::string> ListedAddresses() const;

    DWORD m_LogonMode;
    int m_SessionMinutes;
    std::string m_StoredPassword;
    std::string m_NewPassword;
    std::vector<std::string>& m_PageAddresses;
    bool m_Modified = false;
    bool m_Loaded = false;
};

// The address dialog: one client address prefix, refused when empty, when its last character is not a
// digit, or when another entry of the owner's list has the same text (letter case ignored).
class CAddIPAddressDlg : public framework::Dialog {
  public:
    CAddIPAddressDlg(const std::vector<std::string>& ownerList, std::string text = "");

    bool OnInitDialog() override;
    void OnOK() override;
    const std::string& Text() const { return m_Text; }
    bool IsModified() const { return m_Modified; }

  private:
    const std::vector<std::string>& m_OwnerList;
    std::string m_Original;
    std::string m_Text;
    bool m_Modified = false;
    bool m_Loaded = false;
};

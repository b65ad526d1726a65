// The choice of the server whose monitor is configured: the server-name dialog (template 171) and the
// list of the network's servers (template 173) that its "..." button opens.
#pragma once

#include <string>

#include "config/framework/dialog.h"

// The entry that stands for the local computer, in the list and in the name field.
inline constexpr const char* kLocalServerEntry = "--- Connect to the Local Server ---";
// Server names as the network list gives them: at most this many characters.
inline constexpr size_t kServerListNameLength = 16;

// Shows "Unable to Connect" (warning icon, owned by the window that has the focus).
void ShowUnableToConnect();

class CServerListDlg : public framework::Dialog {
  public:
    CServerListDlg();
    bool OnInitDialog() override;
    void OnOK() override;
    std::string m_Server;  // the chosen entry
};

class CServerNameDlg : public framework::Dialog {
  public:
    CServerNameDlg();
    bool OnInitDialog() override;
    // Connects the registry library to the typed server before closing; a failure keeps the dialog open.
    void OnOK() override;
    void OnBrowse();
    std::string m_ServerName;  // empty: the local computer

  private:
    void EnableControls(bool enable);
};

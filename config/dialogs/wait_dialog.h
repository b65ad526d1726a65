// The modeless "please wait" window shown while the monitor service is started, stopped or restarted
// (template 170).
#pragma once

#include <string>

#include "config/framework/dialog.h"

inline constexpr const char* kWaitRestarting = "Please wait while the Pyxon Monitor is restarted ...";

class CWaitDlg : public framework::Dialog {
  public:
    CWaitDlg();
    bool OnInitDialog() override;
    // Shows the window with the text (empty: the default text) and paints it at once.
    void Show(const std::string& text = "");
    std::string m_Text = kWaitRestarting;
};

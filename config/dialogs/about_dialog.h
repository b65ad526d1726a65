// The About box of the frame's Help menu (template 100).
#pragma once

#include "config/framework/dialog.h"

class CAboutDlg : public framework::Dialog {
  public:
    CAboutDlg();
};

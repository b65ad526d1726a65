/*
 * Builds the About box from a fixed template: the application icon, one version line, and a
 * default OK button that closes it.
 */
#include "config/dialogs/about_dialog.h"

using namespace framework;

CAboutDlg::CAboutDlg()
    : Dialog({100,
              "About kvPXWebCfg",
              0,
              0,
              {{Kind::Icon, 1000, "", {10, 10, 32, 32}, 0, 0, 155},
               {Kind::Static, IDC_STATIC, "kvPXWebCfg Version 1.0", {52, 18, 200, 16}},
               {Kind::Button, IDOK, "OK", {177, 48, 75, 23}, kDefaultButton}},
              155}) {}

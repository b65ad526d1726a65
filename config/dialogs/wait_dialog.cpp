/*
 * Builds the modeless wait window. Show stores the text and creates the window, and OnInitDialog
 * copies the stored text into the label.
 */
#include "config/dialogs/wait_dialog.h"

using namespace framework;

namespace {

constexpr int kWaitTemplate = 170, kIconApp = 155;

DialogTemplate WaitTemplate() {
    // The text is the first control with the id -1, so GetDlgItem(-1) finds it.
    return {kWaitTemplate,
            "Kolvane Pyxon Monitor ...",
            0,
            0,
            {{Kind::Static, IDC_STATIC, kWaitRestarting, {52, 18, 330, 16}},
             {Kind::Icon, 1000, "", {10, 10, 32, 32}, 0, 0, kIconApp}},
            kIconApp};
}

}  // namespace

CWaitDlg::CWaitDlg() : Dialog(WaitTemplate()) {}

bool CWaitDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetDlgItemText(IDC_STATIC, m_Text);
    return false;
}

void CWaitDlg::Show(const std::string& text) {
    // An empty text keeps the last text stored, so a later Show() repeats the previous message.
    if (!text.empty()) m_Text = text;
    Create();
}

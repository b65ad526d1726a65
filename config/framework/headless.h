// The headless backend and its test driver: tests act on dialogs as a person would, with no windows.
//
//   framework::headless::Driver driver;            // installs itself as backend and box answerer
//   driver.AnswerModal("Kolvane Pyxon Monitors", [&](framework::Dialog& d) {
//       driver.Type(1008, "SERVER1");
//       driver.Click(framework::IDOK);
//   });
//   app.Run(argc, argv);                           // InitInstance's DoModal is answered above
//
// or, for one dialog without its program:
//   CMonitorDiskPage page; framework::PropertySheet sheet("x"); sheet.AddPage(&page);
//   driver.Open(sheet);                            // OnInitDialog has run; the test acts, then
//   driver.Click(framework::ID_APPLY_NOW);
//
// Every gesture goes to the topmost open dialog (inside an AnswerModal callback: that dialog). For a
// property sheet, a control id is looked up in the active page first, then in the sheet itself (its
// OK, Cancel, Apply, Help and extra buttons). A gesture on a control that does not exist, is disabled or
// hidden fails the test (a person cannot do it) and does nothing.
//
// Modal dialogs that a handler opens (DoModal) are answered by the callbacks registered with AnswerModal,
// matched by caption (or template id) and used once, in registration order; the callback must end the
// dialog (OK, Cancel, ...). There is no nested event loop. An unexpected modal dialog fails the test and
// returns IDCANCEL. Message boxes and file dialogs are answered by boxes() (ScriptedServices).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/framework/dialog.h"

namespace framework::headless {

class Driver : public Backend {
  public:
    Driver();
    ~Driver() override;

    ScriptedServices& boxes() { return boxes_; }
    // Shorthand for boxes().ExpectBox.
    void ExpectBox(const std::string& textPart, int answer = IDOK, const std::string& caption = "") {
        boxes_.ExpectBox(textPart, answer, caption);
    }

    // Opens a dialog without blocking: controls built, OnInitDialog run; the test then acts on it.
    void Open(Dialog& dialog);
    // Registers the answer of the next modal dialog with this caption (or template id).
    void AnswerModal(const std::string& caption, std::function<void(Dialog&)> answer);
    void AnswerModal(int templateId, std::function<void(Dialog&)> answer);
    Dialog& Top() const;
    bool IsOpen(const Dialog& dialog) const;

    // ---- gestures ----
    void Type(int id, const std::string& text);     // click into the field (caret at the end), type
    void Replace(int id, const std::string& text);  // select all, type
    void Clear(int id);                             // select all, delete
    void Paste(int id, const std::string& text);    // paste at the caret
    void Click(int id);                             // button, check box, radio button
    void Choose(int id, int index);                 // drop-down list or list box item
    void Choose(int id, const std::string& text);   // the item with this text
    void DoubleClick(int id, int index);            // list box item or list view row
    void ClickRow(int id, int row);                 // list view
    void TickRow(int id, int row);                  // list view: click on the row's check box
    void PressKey(int id, Key key);                 // list view keys
    void SetTime(int id, int hour, int minute);     // time picker
    void SwitchTab(int index);                      // property sheet
    void PressApply() { Click(ID_APPLY_NOW); }
    void PressOK() { Click(IDOK); }
    void PressCancel() { Click(IDCANCEL); }
    void PressHelp() { Click(IDHELP); }
    void PressEscape();
    void CloseBox();
    void PressEnter();
    // Runs OnTimer of the top dialog's timer (it must be set).
    void FireTimer(int timerId);
    // Runs every timer whose period has passed on the clock (platform::TickCount; use a fake clock).
    int RunDueTimers();

    // Backend.
    void Attach(Dialog& dialog) override;
    int RunModal(Dialog& dialog) override;
    void ShowModeless(Dialog& dialog) override;
    void Detach(Dialog& dialog) override;
    void TimerChanged(Dialog& dialog, int timerId) override;

  private:
    Control* Find(int id, const char* gesture, bool mustBeEnabled = true) const;
    template <class T>
    T* FindAs(int id, const char* gesture) const;
    struct Answer {
        std::string caption;
        int templateId;
        std::function<void(Dialog&)> fn;
    };
    ScriptedServices boxes_;
    std::vector<Answer> answers_;
    std::map<std::pair<Dialog*, int>, uint32_t> due_;
};

}  // namespace framework::headless

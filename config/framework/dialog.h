// Dialogs, property sheets and pages, data exchange and the application object of the utility's dialog
// framework. A dialog class of the utility derives from Dialog (or PropertyPage), passes its control
// table to the constructor, registers its notification handlers and overrides the On... functions:
//
//   class CServerNameDlg : public framework::Dialog {
//   public:
//       CServerNameDlg() : Dialog(kServerNameTemplate) {
//           BindClicked(1024, [this] { OnBrowse(); });
//       }
//       bool OnInitDialog() override { ...; return Dialog::OnInitDialog(); }
//       void OnOK() override { ...; Dialog::OnOK(); }
//       void DoDataExchange(framework::DataExchange& dx) override { dx.Text(1008, m_Name); }
//   };
//
// Order of a dialog's life:
//   DoModal() or Create(): the controls of the table are created, then OnInitDialog(); when it returns
//   true the focus goes to the first enabled control that takes the focus (an edit with its text
//   selected). Dialog::OnInitDialog() itself runs UpdateData(false). DoModal returns when a handler calls
//   EndDialog(result); Create() shows the dialog and paints it at once and returns.
//
// Commands (Dialog::OnCommand(id)): a click on a push button, Enter (the default button, else IDOK),
// Escape and the close box (IDCANCEL, but only when no control with id IDCANCEL exists or that control is
// enabled). OnCommand runs the handler registered with BindClicked(id) when there is one, else OnOK() for
// IDOK and OnCancel() for IDCANCEL. So a dialog that gives id 2 to another button ("View Log ...")
// routes Escape and the close box to that button's handler.
//
// Property sheet (PropertySheet::DoModal):
//   - the sheet's OnInitDialog (call the base first) creates the start page: page OnInitDialog, then
//     OnSetActive. Any page is created when it is first shown, never before.
//   - tab switch: OnKillActive of the current page (false keeps it), then the new page is created if
//     needed (OnInitDialog) and OnSetActive.
//   - OK and Apply: OnKillActive of the current page (false: stop, the sheet stays as it is); then OnApply
//     of every created page in tab order, stopping at the first that returns false (the sheet stays open
//     and Apply stays as it was). When all succeeded every page becomes unmodified (Apply disabled) and
//     OK ends the sheet with IDOK. During the OnApply calls Apply is still enabled when it was before.
//     PropertyPage::OnApply runs OnOK() and returns true.
//   - Cancel, Escape, the close box: OnCommand(IDCANCEL); the sheet's default calls OnCancel of every
//     created page and ends the sheet with IDCANCEL. A sheet that overrides OnCommand may swallow it.
//   - Apply is enabled exactly while at least one page is modified (SetModified).
//   - Help calls OnHelp of the active page.
//   - QuerySiblings asks the created pages (the asker included) in tab order until one answers nonzero.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/framework/controls.h"
#include "config/framework/services.h"

namespace framework {

class DataExchange;
class PropertySheet;

// A dialog template: id, caption, size of the client area and the control table.
struct DialogTemplate {
    int id = 0;
    std::string caption;
    int width = 0, height = 0;  // 0: from the controls, with a margin
    std::vector<ControlSpec> controls;
    int icon = 0;
};

class Dialog : public Window {
  public:
    explicit Dialog(DialogTemplate tpl);
    ~Dialog() override;

    const DialogTemplate& Template() const { return tpl_; }
    std::string Caption() const { return text_; }

    // ---- life ----
    int DoModal();
    bool Create();  // modeless: created, shown and painted at once
    void DestroyWindow();
    void EndDialog(int result);
    bool IsCreated() const { return created_; }
    bool IsEnded() const { return ended_; }
    int Result() const { return result_; }

    virtual bool OnInitDialog();
    virtual void OnOK();      // default: UpdateData(true) and, when it succeeded, EndDialog(IDOK)
    virtual void OnCancel();  // default: EndDialog(IDCANCEL)
    virtual bool OnCommand(int id);
    virtual void OnTimer(int timerId);
    virtual void DoDataExchange(DataExchange& dx);
    bool UpdateData(bool saveAndValidate = true);

    // ---- handlers (register in the constructor or OnInitDialog) ----
    void BindChange(int id, std::function<void()> handler);
    void BindClicked(int id, std::function<void()> handler);
    void BindSelChange(int id, std::function<void()> handler);
    void BindDblClk(int id, std::function<void()> handler);
    void BindDateTimeChange(int id, std::function<void()> handler);
    // Return false to refuse the change.
    void BindItemChanging(int id, std::function<bool(const ItemChange&)> handler);
    void BindItemChanged(int id, std::function<void(const ItemChange&)> handler);

    // ---- controls ----
    Control* GetDlgItem(int id) const;  // null when there is none
    Control& Item(int id) const;        // a missing id is a programming error and ends the process
    Edit& GetEdit(int id) const;
    Button& GetButton(int id) const;
    ComboBox& GetCombo(int id) const;
    ListBox& GetListBox(int id) const;
    ListView& GetListView(int id) const;
    DateTimePicker& GetPicker(int id) const;
    const std::vector<std::unique_ptr<Control>>& Controls() const { return controls_; }
    // Adds a control at run time (the sheet's extra buttons).
    Control& CreateControl(const ControlSpec& spec);

    std::string GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const std::string& text);
    // Reads the text as a number (signed: leading '-' allowed); ok = false when it is not one.
    int GetDlgItemInt(int id, bool* ok = nullptr, bool isSigned = true) const;
    void SetDlgItemInt(int id, int value);
    void CheckDlgButton(int id, int check);
    int IsDlgButtonChecked(int id) const;
    void CheckRadioButton(int firstId, int lastId, int checkId);
    int GetCheckedRadioButton(int firstId, int lastId) const;  // 0 when none
    void EnableItem(int id, bool enable);
    // Focus to the control; an edit gets its text selected.
    void GotoDlgCtrl(int id);
    int GetFocusId() const { return focusId_; }
    void SetFocusId(int id);  // used by Control::SetFocus

    // A box owned by this dialog (caption empty: the application's title).
    int MessageBox(const std::string& text, const std::string& caption = "", unsigned flags = kMbOk);

    // ---- timers (the Qt backend runs them on real time; tests fire them) ----
    void SetTimer(int timerId, unsigned elapseMs);
    void KillTimer(int timerId);
    bool HasTimer(int timerId) const { return timers_.count(timerId) != 0; }
    unsigned TimerPeriod(int timerId) const;
    std::vector<int> TimerIds() const;
    // Runs OnTimer for an active timer (what a timer message does); false when it is not active.
    bool FireTimer(int timerId);

    // ---- gestures ----
    void UserCancelCommand();  // Escape or the close box
    void UserEnter();
    void UserCommand(int id) { OnCommand(id); }

    // A property page is a child of its sheet.
    virtual bool IsPage() const { return false; }
    PropertySheet* ParentSheet() const { return sheet_; }

    // Internal (controls, sheet, backends).
    void Dispatch(Notify code, int id, const ItemChange* change, bool* allow);
    void Realize();      // builds the controls and runs OnInitDialog (called by DoModal, Create, the sheet)
    int paintCount = 0;  // repaints asked for (UpdateWindow), for tests

  protected:
    // Builds the controls of the template (the sheet adds its own).
    virtual void CreateControls();
    // Ends: leaves the open list, timers stop, the view goes.
    virtual void Finish();
    PropertySheet* sheet_ = nullptr;

  private:
    friend class PropertySheet;

    DialogTemplate tpl_;
    std::vector<std::unique_ptr<Control>> controls_;
    std::map<std::pair<int, int>, std::function<void()>> handlers_;
    std::map<int, std::function<bool(const ItemChange&)>> changing_;
    std::map<int, std::function<void(const ItemChange&)>> changed_;
    std::map<int, unsigned> timers_;
    bool created_ = false, ended_ = false, open_ = false;
    int result_ = 0;
    int focusId_ = 0;
};

// Data exchange between members and controls (UpdateData). Loading puts the members into the controls;
// saving reads them back and validates: a field that is not a number shows the framework's box ("Please
// enter an integer."), gives the focus back to the field with its text selected, and fails the exchange
// (the rest is skipped, UpdateData returns false).
class DataExchange {
  public:
    DataExchange(Dialog& dialog, bool saving) : dialog_(dialog), saving_(saving) {}
    bool saving() const { return saving_; }
    bool failed() const { return failed_; }
    void Text(int id, std::string& value);
    void Int(int id, int& value);
    void Check(int id, int& value);
    void Check(int id, bool& value);
    // Marks the exchange failed, focusing (and selecting) the control.
    void Fail(int id);

  private:
    Dialog& dialog_;
    bool saving_;
    bool failed_ = false;
};

class PropertyPage : public Dialog {
  public:
    explicit PropertyPage(DialogTemplate tpl) : Dialog(std::move(tpl)) {}
    bool IsPage() const override { return true; }

    virtual bool OnSetActive() { return true; }  // the result is not used (no wizard mode)
    virtual bool OnKillActive() { return UpdateData(true); }
    virtual bool OnApply() {
        OnOK();
        return true;
    }
    void OnOK() override {}      // the page's save: reached from the sheet's OK and Apply via OnApply
    void OnCancel() override {}  // the sheet was cancelled
    virtual intptr_t OnQuerySiblings(intptr_t /*wParam*/, intptr_t /*lParam*/) { return 0; }
    virtual void OnHelp() {}

    void SetModified(bool modified = true);
    bool IsModified() const { return modified_; }
    intptr_t QuerySiblings(intptr_t wParam, intptr_t lParam);
    PropertySheet* GetParentSheet() const { return sheet_; }
    // The tab text ("Files && Directories" shows "Files & Directories").
    std::string TabText() const { return DisplayText(Caption()); }

  private:
    friend class PropertySheet;
    bool modified_ = false;
};

class PropertySheet : public Dialog {
  public:
    explicit PropertySheet(const std::string& caption, int startPage = 0);
    ~PropertySheet() override;
    void AddPage(PropertyPage* page);  // not owned; in tab order
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* GetPage(int index) const { return pages_.at(index); }
    int GetPageIndex(const PropertyPage* page) const;
    int GetActiveIndex() const { return active_; }
    PropertyPage* GetActivePage() const { return active_ < 0 ? nullptr : pages_[active_]; }
    // Kill-active of the current page, then the new page is created if needed and set active.
    bool SetActivePage(int index);
    intptr_t QuerySiblings(intptr_t wParam, intptr_t lParam);
    bool IsApplyEnabled() const;
    void SetHelpButton(bool show) { help_ = show; }
    // The client size (after creation): extra buttons are placed relative to it.
    int ClientWidth() const { return rect_.width; }
    int ClientHeight() const { return rect_.height; }
    // Where a page's controls sit inside the sheet's client area.
    Rect PageArea() const { return pageArea_; }

    bool OnInitDialog() override;
    bool OnCommand(int id) override;

    // Gestures.
    bool UserSelectTab(int index) { return SetActivePage(index); }

    // Internal.
    void PageModifiedChanged();

  protected:
    void CreateControls() override;
    void Finish() override;

  private:
    bool ApplyAll(bool close);
    std::vector<PropertyPage*> pages_;
    int start_;
    int active_ = -1;
    bool help_ = false;
    Rect pageArea_;
};

// A frame window with an empty client area (the utility's main window hosting the sheet).
class FrameWindow : public Window {
  public:
    void Create(const std::string& title, int icon = 0);
    void ShowMinimized() { minimized_ = true, visible_ = true; }
    bool IsMinimized() const { return minimized_; }
    void DestroyWindow() { visible_ = false; }

  private:
    bool minimized_ = false;
};

// The application object: InitInstance runs the program (false: it ends at once).
class Application {
  public:
    explicit Application(std::string title);
    virtual ~Application();
    virtual bool InitInstance() { return true; }
    virtual int ExitInstance() { return 0; }
    // Keeps the arguments (without the program name), runs InitInstance, returns ExitInstance().
    int Run(int argc, char** argv);
    const std::vector<std::string>& Args() const { return args_; }
    const std::string& Title() const { return title_; }
    void SetMainWindow(Window* window) { main_ = window; }
    Window* MainWindow() const { return main_; }
    static Application* Current();

  private:
    std::string title_;
    std::vector<std::string> args_;
    Window* main_ = nullptr;
};

// The title of the current application ("" without one): the caption of boxes that give none.
std::string AppTitle();

}  // namespace framework

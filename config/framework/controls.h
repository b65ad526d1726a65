// Controls of the utility's dialog framework: the windows that a dialog is built from, addressed by id.
//
// The framework, not a toolkit, holds the state of every control (text, check, items, selection, ...). A
// backend only mirrors that state (the Qt backend) or nothing at all (the headless backend used by tests).
// Each control has two kinds of entry points:
//   - program calls (SetWindowText, SetCurSel, SetItemState, ...), which the dialog code uses;
//   - gestures (the User... functions), which stand for what a person does. The headless test driver and
//     the Qt backend's input handling call them; dialog code never does.
//
// Notifications, and when they are sent (the pages' loaded flags and refusal latches depend on this):
//   Change          edit: on every text change, by typing, pasting and deleting AND by SetWindowText
//                   (always, even when the text stays the same). Typing sends one per character.
//   Clicked         buttons, check boxes, radio buttons: only on a user's click (SetCheck sends nothing).
//                   A click on a push button is a command: it reaches Dialog::OnCommand(id).
//   SelChange       drop-down list and list box: only when the user chooses an item, also when the chosen
//                   item is the one already selected (SetCurSel, SetSel send nothing).
//   DblClk          list box and list view: a user's double click (after the click's own notifications).
//   DateTimeChange  time picker: only when the user changes the time (SetTime sends nothing).
//   ItemChanging    list view: before a state change of an item (selection, focus, check image), for the
//   ItemChanged     user's and the program's changes alike (SetItemState, SetCheck). An ItemChanging
//                   handler may refuse the change; then the state stays and no ItemChanged follows.
//                   Text, data, inserts and deletes send nothing; InsertItem in a list with check boxes
//                   gives the item state image 1 (cleared) silently.
//
// List view sequences (single or full-row selection; A is the selected and focused row, B another row):
//   click on B, Up/Down/Home/End to B, SetItemState(B, kSelected | kFocused, kSelected | kFocused):
//     1. every other selected row, in index order: ItemChanging(A, old sel|foc, new foc), then if allowed
//        the change and ItemChanged(A, ...);
//     2. the focused row if not B: ItemChanging(A, old foc, new 0) (+ ItemChanged if allowed);
//        step 2 is asked even when step 1 was refused;
//     3. only when nothing in 1 and 2 was refused: ItemChanging(B, old 0, new sel|foc) + ItemChanged.
//     A click on the row that is already selected and focused sends nothing.
//   tick or clear the check box of any row (selected or not), or Space on the focused row:
//     ItemChanging(B, old image 1, new image 2) (or 2 -> 1) + ItemChanged; the selection does not move.
//   SetCheck(row, on): the same notifications (image 1 <-> 2); a page that sets a check box without it
//     reading as a toggle first clears the image (SetItemState(row, 0, kStateImageMask): 1 -> 0), then
//     sets it (0 -> 2).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framework {

class Dialog;
class Control;

// Command ids of the standard buttons and the results of dialogs and message boxes.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDHELP = 9;
constexpr int IDC_STATIC = -1;
constexpr int ID_APPLY_NOW = 0x3021;  // the property sheet's Apply button

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
};

enum class Kind {
    Edit,           // single-line edit
    MultiLineEdit,  // lines separated by "\r\n"
    CheckBox,
    Radio,
    Button,      // push button
    IconButton,  // push button showing an icon; its window text is kept (and readable) but not drawn
    DropDownList,
    ListBox,
    ListView,  // report mode
    TimePicker,
    Static,
    GroupBox,
    Icon,
};

// Style bits of a control (several apply to one kind only).
enum Style : unsigned {
    kDisabled = 1u << 0,
    kHidden = 1u << 1,
    kGroup = 1u << 2,             // radio: starts a group (a group runs to the next kGroup or non-radio)
    kDefaultButton = 1u << 3,     // button: Enter presses it
    kDigitsOnly = 1u << 4,        // edit: typing and pasting accept digits only
    kPassword = 1u << 5,          // edit: shown masked
    kWantReturn = 1u << 6,        // multi-line edit: Enter inserts a line break
    kMultiSelect = 1u << 7,       // list box: a click toggles the item's selection
    kSorted = 1u << 8,            // list box: AddString keeps the items sorted (CompareNoCase)
    kNoHeader = 1u << 9,          // list view: column headers not shown
    kCheckBoxes = 1u << 10,       // list view: a check box (state image) per row
    kFullRowSelect = 1u << 11,    // list view
    kSingleSelection = 1u << 12,  // list view
    kVScroll = 1u << 13,          // list box, multi-line edit: vertical scroll bar
    kHScroll = 1u << 14,          // list box: horizontal scroll bar when a line is wider than the box
};

// One entry of a dialog's control table, in place of a dialog template. Controls are created in table
// order, which is also the tab order and the order of radio groups.
struct ControlSpec {
    Kind kind = Kind::Static;
    int id = IDC_STATIC;
    std::string text;
    Rect rect;
    unsigned style = 0;
    int limit = 0;  // edits: text limit in characters (0 = none)
    int icon = 0;   // icon buttons, icons: icon id
};

// Icon ids below zero name the system's icons; others are the application's resources.
constexpr int kIconError = -1;
constexpr int kIconWarning = -2;
constexpr int kIconInformation = -3;
constexpr int kIconQuestion = -4;

// The one comparison of sorted lists: byte-wise, ASCII letters without regard to case.
int CompareNoCase(const std::string& a, const std::string& b);

// What a caption shows: "&&" becomes "&", a single "&" (a mnemonic mark) is dropped.
std::string DisplayText(const std::string& text);

// A mirror of a window kept by a backend; the framework calls Sync() after every change of its state.
class WindowView {
  public:
    virtual ~WindowView() = default;
    virtual void Sync() {}
    virtual void EnsureVisible(int /*item*/) {}
    virtual void Repaint() {}
    virtual void ControlAdded(Control& /*control*/) {}  // dialogs: a control was created
};

// Base of controls and dialogs: id, window text, enabled and visible state, position.
class Window {
  public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window() = default;

    int GetDlgCtrlID() const { return id_; }
    virtual std::string GetWindowText() const { return text_; }
    virtual void SetWindowText(const std::string& text);
    void EnableWindow(bool enable = true);
    bool IsWindowEnabled() const { return enabled_; }
    void ShowWindow(bool show);
    bool IsWindowVisible() const { return visible_; }
    const Rect& GetRect() const { return rect_; }
    void MoveWindow(const Rect& rect);
    // Repaints at once (the utility repaints a status line before a long operation).
    void UpdateWindow();
    int Icon() const { return icon_; }
    void SetIcon(int icon);

    void SetView(WindowView* view) { view_ = view; }
    WindowView* View() const { return view_; }

  protected:
    void Changed() {
        if (view_) view_->Sync();
    }

    int id_ = IDC_STATIC;
    std::string text_;
    bool enabled_ = true;
    bool visible_ = true;
    Rect rect_;
    int icon_ = 0;
    WindowView* view_ = nullptr;
};

enum class Notify { Change, Clicked, SelChange, DblClk, DateTimeChange, ItemChanging, ItemChanged };
const char* NotifyName(Notify code);

// List view item states (values as the utility's code expects them).
constexpr unsigned kFocused = 0x0001;
constexpr unsigned kSelected = 0x0002;
constexpr unsigned kStateImageMask = 0xF000;
constexpr unsigned StateImage(unsigned index) {
    return index << 12;
}  // 1 = cleared, 2 = ticked
constexpr unsigned StateImageOf(unsigned state) {
    return (state & kStateImageMask) >> 12;
}

// The argument of ItemChanging and ItemChanged: which item, its old and new state, the bits that change.
struct ItemChange {
    int item = -1;
    unsigned oldState = 0;
    unsigned newState = 0;
    unsigned changed = 0;  // oldState ^ newState
};

class Control : public Window {
  public:
    Control(Dialog& owner, const ControlSpec& spec);
    Kind kind() const { return kind_; }
    unsigned style() const { return style_; }
    Dialog& owner() const { return owner_; }
    // Gives this control the focus; an edit also gets all its text selected when selectAll is set.
    void SetFocus(bool selectAll = false);
    bool HasFocus() const;
    bool CanFocus() const;

  protected:
    void Send(Notify code, const ItemChange* change = nullptr);
    bool SendChanging(const ItemChange& change);

    Dialog& owner_;
    Kind kind_;
    unsigned style_;
};

// Single- and multi-line edits.
class Edit : public Control {
  public:
    Edit(Dialog& owner, const ControlSpec& spec);
    // Program: sets the text (not limited) and sends Change.
    void SetWindowText(const std::string& text) override;
    void SetLimitText(int maxChars) { limit_ = maxChars; }  // 0 = no limit
    int GetLimitText() const { return limit_; }
    // Selection [start, end); end -1 = to the end. SetSel(0, -1) selects all.
    void SetSel(int start, int end);
    int SelStart() const { return selStart_; }
    int SelEnd() const { return selEnd_; }
    std::string SelectedText() const;

    // Gestures. Typing replaces the selection, one character at a time; a character over the limit or
    // (digits only) not a digit is refused. Paste inserts what fits; a digits-only field refuses a paste
    // that holds a non-digit. Enter in a multi-line edit inserts "\r\n".
    void UserType(const std::string& chars);
    void UserPaste(const std::string& text);
    void UserBackspace();
    void UserClear();  // select all, delete
    // Qt backend: the caret or selection moved inside the widget.
    void UserSetSel(int start, int end);

  private:
    bool InsertAtSelection(const std::string& s);  // true when the text changed
    int limit_ = 0;
    int selStart_ = 0, selEnd_ = 0;
};

// Push buttons, icon buttons, check boxes and radio buttons.
class Button : public Control {
  public:
    Button(Dialog& owner, const ControlSpec& spec) : Control(owner, spec) {}
    int GetCheck() const { return check_; }
    void SetCheck(int check);  // 0 cleared, 1 checked; sends nothing
    // Gesture: a check box toggles, a radio button checks itself and clears the others of its group;
    // then Clicked (and the command to the dialog).
    void UserClick();

  private:
    int check_ = 0;
};

struct ListItem {
    std::string text;
    int icon = 0;
    intptr_t data = 0;
    bool selected = false;  // list box
};

// Drop-down list (no edit part).
class ComboBox : public Control {
  public:
    ComboBox(Dialog& owner, const ControlSpec& spec) : Control(owner, spec) {}
    int AddString(const std::string& text, int icon = 0);
    int InsertString(int index, const std::string& text, int icon = 0);  // -1 = at the end
    int DeleteString(int index);  // returns the remaining count, -1 if the index is bad
    void ResetContent();
    int GetCount() const { return static_cast<int>(items_.size()); }
    int GetCurSel() const { return sel_; }
    int SetCurSel(int index);  // -1 clears; returns the index or -1
    std::string GetLBText(int index) const;
    int FindStringExact(const std::string& text) const;  // case-insensitive, -1 when absent
    void SetItemData(int index, intptr_t data);
    intptr_t GetItemData(int index) const;
    int GetItemIcon(int index) const;
    std::string GetWindowText() const override { return GetLBText(sel_); }

    void UserChoose(int index);  // gesture: select and send SelChange

  private:
    std::vector<ListItem> items_;
    int sel_ = -1;
};

// List box: single selection, or multiple (kMultiSelect); sorted with kSorted.
class ListBox : public Control {
  public:
    ListBox(Dialog& owner, const ControlSpec& spec) : Control(owner, spec) {}
    int AddString(const std::string& text, int icon = 0);  // sorted lists insert in order
    int InsertString(int index, const std::string& text, int icon = 0);
    int DeleteString(int index);
    void ResetContent();
    int GetCount() const { return static_cast<int>(items_.size()); }
    std::string GetText(int index) const;
    int FindStringExact(const std::string& text) const;
    void SetItemData(int index, intptr_t data);
    intptr_t GetItemData(int index) const;
    int GetItemIcon(int index) const;
    // Single selection.
    int GetCurSel() const;
    int SetCurSel(int index);
    // Multiple selection.
    bool GetSel(int index) const;
    void SetSel(int index, bool select);  // index -1 = all
    int GetSelCount() const;
    std::vector<int> GetSelItems() const;
    void SetTopIndex(int index);

    void UserClick(int index);  // gesture: select (or toggle) and send SelChange
    // The click (unless the backend already sent it for the first press), then DblClk.
    void UserDoubleClick(int index, bool clickFirst = true);

  private:
    std::vector<ListItem> items_;
};

struct ListColumn {
    std::string heading;
    int width = 0;  // 0 = hidden
};

struct ListRow {
    std::vector<std::string> texts;  // column 0 is the item text
    unsigned state = 0;
    intptr_t data = 0;
};

enum class Key { Up, Down, Home, End, Space, Enter, Escape };

// List view in report mode.
class ListView : public Control {
  public:
    ListView(Dialog& owner, const ControlSpec& spec);
    int InsertColumn(int index, const std::string& heading, int width);
    int GetColumnCount() const { return static_cast<int>(columns_.size()); }
    const ListColumn& GetColumn(int index) const { return columns_.at(index); }
    // kCheckBoxes, kFullRowSelect (and kSingleSelection) may be turned on after creation.
    void SetExtendedStyle(unsigned styles);

    // Inserts at index (0 = top; >= count = end); returns the new index.
    int InsertItem(int index, const std::string& text);
    bool DeleteItem(int index);
    void DeleteAllItems();
    int GetItemCount() const { return static_cast<int>(rows_.size()); }
    std::string GetItemText(int item, int subItem) const;
    bool SetItemText(int item, int subItem, const std::string& text);
    intptr_t GetItemData(int item) const;
    bool SetItemData(int item, intptr_t data);
    unsigned GetItemState(int item, unsigned mask) const;
    // Program change of state bits, with the notifications and steps described at the top of this file.
    // Returns false when a handler refused (a part of) the change.
    bool SetItemState(int item, unsigned state, unsigned mask);
    bool GetCheck(int item) const { return StateImageOf(GetItemState(item, kStateImageMask)) == 2; }
    bool SetCheck(int item, bool check);
    // The first item after `start` (-1: from the top) having all the bits of `flags`, or -1.
    int GetNextItem(int start, unsigned flags) const;
    int GetSelectedItem() const { return GetNextItem(-1, kSelected); }
    int GetFocusedItem() const { return GetNextItem(-1, kFocused); }
    void EnsureVisible(int item);

    // Gestures.
    void UserClickRow(int row);
    void UserToggleCheck(int row);
    void UserDoubleClickRow(int row, bool clickFirst = true);
    void UserKey(Key key);

  private:
    bool ChangeState(int item, unsigned newState);  // one notified step
    std::vector<ListColumn> columns_;
    std::vector<ListRow> rows_;
};

struct PickerTime {
    int year = 2000, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

// Date-time picker showing a time ("HH:mm").
class DateTimePicker : public Control {
  public:
    DateTimePicker(Dialog& owner, const ControlSpec& spec) : Control(owner, spec) {}
    void SetFormat(const std::string& format) {
        format_ = format;
        Changed();
    }
    const std::string& GetFormat() const { return format_; }
    PickerTime GetTime() const { return time_; }
    void SetTime(const PickerTime& time);
    std::string GetWindowText() const override;  // the time in the picker's format

    void UserSetTime(int hour, int minute);  // gesture: set and send DateTimeChange

  private:
    std::string format_ = "HH:mm";
    PickerTime time_;
};

std::unique_ptr<Control> MakeControl(Dialog& owner, const ControlSpec& spec);

}  // namespace framework

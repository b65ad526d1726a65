/*
 * Models the dialog controls in memory. Each Control holds its text, rectangle, icon and enabled
 * and visible flags, and calls Changed after a change. The User calls (UserType, UserClick,
 * UserChoose and so on) change state as a user would, then notify the owning Dialog through Send,
 * which dispatches by control id. Program setters such as SetCurSel and Button::SetCheck do not
 * notify. Edit::SetWindowText and ListView state changes do notify, and ListView changes first go
 * through ChangeState, whose ItemChanging handlers can refuse them. MakeControl picks the class
 * from the template kind. view_, when attached, repaints or scrolls.
 */
#include "config/framework/controls.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "config/framework/dialog.h"

namespace framework {

// Compares byte by byte after lowering each byte. When one string is a prefix of the other, the
// shorter sorts first, so "ab" < "ABC". The result is always -1, 0 or 1.
int CompareNoCase(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Drops each single ampersand and turns "&&" into one "&". For example, "&Save && Exit" gives
// "Save & Exit".
std::string DisplayText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

const char* NotifyName(Notify code) {
    switch (code) {
        case Notify::Change:
            return "Change";
        case Notify::Clicked:
            return "Clicked";
        case Notify::SelChange:
            return "SelChange";
        case Notify::DblClk:
            return "DblClk";
        case Notify::DateTimeChange:
            return "DateTimeChange";
        case Notify::ItemChanging:
            return "ItemChanging";
        case Notify::ItemChanged:
            return "ItemChanged";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// ---- Window ----

void Window::SetWindowText(const std::string& text) {
    text_ = text;
    Changed();
}
void Window::EnableWindow(bool enable) {
    // Setting the same state again skips Changed.
    if (enabled_ == enable) return;
    enabled_ = enable;
    Changed();
}
void Window::ShowWindow(bool show) {
    if (visible_ == show) return;
    visible_ = show;
    Changed();
}
void Window::MoveWindow(const Rect& rect) {
    rect_ = rect;
    Changed();
}
void Window::SetIcon(int icon) {
    icon_ = icon;
    Changed();
}
void Window::UpdateWindow() {
    // Dialogs count each UpdateWindow in paintCount; the view repaints only when one is attached.
    if (auto* d = dynamic_cast<Dialog*>(this)) ++d->paintCount;
    if (view_) view_->Repaint();
}

// ---- Control ----

Control::Control(Dialog& owner, const ControlSpec& spec)
    : owner_(owner), kind_(spec.kind), style_(spec.style) {
    id_ = spec.id;
    text_ = spec.text;
    rect_ = spec.rect;
    icon_ = spec.icon;
    // The kDisabled and kHidden style flags set the starting state; id, text, rectangle and icon
    // come straight from the template.
    enabled_ = !(spec.style & kDisabled);
    visible_ = !(spec.style & kHidden);
}

void Control::SetFocus(bool selectAll) {
    owner_.SetFocusId(id_);
    if (selectAll) {
        if (auto* e = dynamic_cast<Edit*>(this)) e->SetSel(0, -1);
    }
    Changed();
}
bool Control::HasFocus() const {
    // Controls with the static id never report focus, even when the focus id matches.
    return owner_.GetFocusId() == id_ && id_ != IDC_STATIC;
}
bool Control::CanFocus() const {
    switch (kind_) {
        case Kind::Static:
        case Kind::GroupBox:
        case Kind::Icon:
            return false;
        default:
            // A control can take focus only with a real id and while enabled and visible. Labels,
            // group boxes and icons never can.
            return id_ != IDC_STATIC && enabled_ && visible_;
    }
}
void Control::Send(Notify code, const ItemChange* change) {
    owner_.Dispatch(code, id_, change, nullptr);
}
bool Control::SendChanging(const ItemChange& change) {
    bool allow = true;
    // allow starts true, so only a handler that clears it refuses the change.
    owner_.Dispatch(Notify::ItemChanging, id_, &change, &allow);
    return allow;
}

// ---- Edit ----

Edit::Edit(Dialog& owner, const ControlSpec& spec) : Control(owner, spec), limit_(spec.limit) {
    // The caret starts at the end of the template text.
    selStart_ = selEnd_ = static_cast<int>(text_.size());
}

void Edit::SetWindowText(const std::string& text) {
    text_ = text;
    // Replacing the text resets the caret to the start and also sends Change, unlike
    // Window::SetWindowText.
    selStart_ = selEnd_ = 0;
    Changed();
    Send(Notify::Change);
}

void Edit::SetSel(int start, int end) {
    int n = static_cast<int>(text_.size());
    // An end of -1 or past the text means the end, and start is clamped into 0..end. So SetSel(0,
    // -1) selects everything and SetSel(5, 2) gives 2..2.
    if (end < 0 || end > n) end = n;
    start = std::clamp(start, 0, end);
    selStart_ = start;
    selEnd_ = end;
    Changed();
}
void Edit::UserSetSel(int start, int end) {
    SetSel(start, end);
}

std::string Edit::SelectedText() const {
    return text_.substr(selStart_, selEnd_ - selStart_);
}

bool Edit::InsertAtSelection(const std::string& s) {
    // Returns false when there is neither a selection to replace nor text to insert.
    if (s.empty() && selStart_ == selEnd_) return false;
    text_.replace(selStart_, selEnd_ - selStart_, s);
    selStart_ = selEnd_ = selStart_ + static_cast<int>(s.size());
    return true;
}

// Each character is applied on its own with its own Change notification, so the limit and the
// digit filter are checked per character.
void Edit::UserType(const std::string& chars) {
    for (size_t i = 0; i < chars.size(); ++i) {
        std::string piece(1, chars[i]);
        // A lone \n or a \r\n pair counts as one Enter. Single-line edits drop it, and multi-line
        // edits insert \r\n.
        if (chars[i] == '\n' || (chars[i] == '\r' && i + 1 < chars.size() && chars[i + 1] == '\n')) {
            if (chars[i] == '\r') ++i;
            if (kind_ != Kind::MultiLineEdit) continue;  // Enter does not type into a single line
            piece = "\r\n";
        } else if ((style_ & kDigitsOnly) && !std::isdigit(static_cast<unsigned char>(chars[i]))) {
            continue;
        }
        // This is the length after the selection is replaced by the piece. A piece that would
        // exceed a positive limit is dropped, but later pieces are still tried. For example, with
        // limit 3 and text "ab", typing "cd" keeps "abc".
        int after = static_cast<int>(text_.size()) - (selEnd_ - selStart_) + static_cast<int>(piece.size());
        if (limit_ > 0 && after > limit_) continue;
        InsertAtSelection(piece);
        Changed();
        Send(Notify::Change);
    }
}

void Edit::UserPaste(const std::string& text) {
    std::string s = text;
    // Single-line edits keep only the part before the first line break.
    if (kind_ != Kind::MultiLineEdit) s = s.substr(0, s.find_first_of("\r\n"));
    if (style_ & kDigitsOnly) {
        // Digits-only edits refuse the whole paste if any character is not a digit, whereas typing
        // drops only the bad characters.
        for (char c : s)
            if (!std::isdigit(static_cast<unsigned char>(c))) return;
    }
    if (limit_ > 0) {
        // Room is the limit minus the text that stays, and the paste is cut to fit. For example,
        // limit 5 with text "abcd" and "cd" selected gives room 3.
        int room = limit_ - (static_cast<int>(text_.size()) - (selEnd_ - selStart_));
        if (room < 0) room = 0;
        if (static_cast<int>(s.size()) > room) s.resize(room);
    }
    if (s.empty() && selStart_ == selEnd_) return;
    InsertAtSelection(s);
    Changed();
    Send(Notify::Change);
}

void Edit::UserBackspace() {
    if (selStart_ == selEnd_) {
        if (selStart_ == 0) return;
        // A caret right after \r\n deletes both characters, so a line break is removed in one
        // step.
        int back = (selStart_ >= 2 && text_.compare(selStart_ - 2, 2, "\r\n") == 0) ? 2 : 1;
        selStart_ -= back;
    }
    InsertAtSelection("");
    Changed();
    Send(Notify::Change);
}

void Edit::UserClear() {
    // Clearing selects everything and removes it as one backspace, so one Change is sent.
    if (text_.empty()) return;
    SetSel(0, -1);
    UserBackspace();
}

// ---- Button ----

void Button::SetCheck(int check) {
    check_ = check;
    Changed();
}

void Button::UserClick() {
    if (kind_ == Kind::CheckBox) {
        check_ = check_ ? 0 : 1;
        Changed();
    } else if (kind_ == Kind::Radio) {
        // Clear the other radios of this group: the run of radios around this one, bounded by kGroup.
        const auto& all = owner_.Controls();
        int at = -1;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].get() == this) at = static_cast<int>(i);
        // The group start is found by walking back over adjacent radios until one has kGroup or
        // the control before it is not a radio. Radios from there on are cleared up to the next
        // kGroup or the first non-radio. For example, with radios A(kGroup), B, C(kGroup), D,
        // clicking B clears only A.
        int first = at;
        while (first > 0 && !(all[first]->style() & kGroup) && all[first - 1]->kind() == Kind::Radio) --first;
        for (size_t i = first; i < all.size() && all[i]->kind() == Kind::Radio; ++i) {
            if (static_cast<int>(i) > first && (all[i]->style() & kGroup)) break;
            auto* b = static_cast<Button*>(all[i].get());
            if (b != this && b->check_) b->SetCheck(0);
        }
        check_ = 1;
        Changed();
    }
    // Clicked is sent for every kind, plain buttons included; a radio is set even if it was
    // already checked.
    Send(Notify::Clicked);
}

// ---- ComboBox ----

int ComboBox::AddString(const std::string& text, int icon) {
    return InsertString(-1, text, icon);
}
int ComboBox::InsertString(int index, const std::string& text, int icon) {
    if (index < 0 || index > GetCount()) index = GetCount();
    items_.insert(items_.begin() + index, ListItem{text, icon, 0, false});
    // Inserting at or before the selection shifts it, so the same item stays selected.
    if (sel_ >= index) ++sel_;
    Changed();
    return index;
}
int ComboBox::DeleteString(int index) {
    if (index < 0 || index >= GetCount()) return -1;
    items_.erase(items_.begin() + index);
    // Deleting the selected item clears the selection, and deleting an earlier item shifts it down
    // by one.
    if (sel_ == index)
        sel_ = -1;
    else if (sel_ > index)
        --sel_;
    Changed();
    return GetCount();
}
void ComboBox::ResetContent() {
    items_.clear();
    sel_ = -1;
    Changed();
}
int ComboBox::SetCurSel(int index) {
    // An out-of-range index, -1 included, clears the selection.
    sel_ = (index >= 0 && index < GetCount()) ? index : -1;
    Changed();
    return sel_;
}
std::string ComboBox::GetLBText(int index) const {
    return (index >= 0 && index < GetCount()) ? items_[index].text : std::string();
}
int ComboBox::FindStringExact(const std::string& text) const {
    for (int i = 0; i < GetCount(); ++i)
        if (CompareNoCase(items_[i].text, text) == 0) return i;
    return -1;
}
void ComboBox::SetItemData(int index, intptr_t data) {
    if (index >= 0 && index < GetCount()) items_[index].data = data;
}
intptr_t ComboBox::GetItemData(int index) const {
    return (index >= 0 && index < GetCount()) ? items_[index].data : 0;
}
int ComboBox::GetItemIcon(int index) const {
    return (index >= 0 && index < GetCount()) ? items_[index].icon : 0;
}
void ComboBox::UserChoose(int index) {
    if (index < 0 || index >= GetCount()) return;
    sel_ = index;
    Changed();
    // User choices send SelChange; SetCurSel does not.
    Send(Notify::SelChange);
}

// ---- ListBox ----

int ListBox::AddString(const std::string& text, int icon) {
    int at = GetCount();
    // Sorted lists insert after every item that compares equal or lower, so equal names keep their
    // order of arrival. For example, adding "b" to a, c gives a, b, c.
    if (style_ & kSorted) {
        at = 0;
        while (at < GetCount() && CompareNoCase(items_[at].text, text) <= 0) ++at;
    }
    return InsertString(at, text, icon);
}
// Unlike ComboBox, the selection lives in each item's flag, so inserts and deletes need no index
// adjustment.
int ListBox::InsertString(int index, const std::string& text, int icon) {
    if (index < 0 || index > GetCount()) index = GetCount();
    items_.insert(items_.begin() + index, ListItem{text, icon, 0, false});
    Changed();
    return index;
}
int ListBox::DeleteString(int index) {
    if (index < 0 || index >= GetCount()) return -1;
    items_.erase(items_.begin() + index);
    Changed();
    return GetCount();
}
void ListBox::ResetContent() {
    items_.clear();
    Changed();
}
std::string ListBox::GetText(int index) const {
    return (index >= 0 && index < GetCount()) ? items_[index].text : std::string();
}
int ListBox::FindStringExact(const std::string& text) const {
    for (int i = 0; i < GetCount(); ++i)
        if (CompareNoCase(items_[i].text, text) == 0) return i;
    return -1;
}
void ListBox::SetItemData(int index, intptr_t data) {
    if (index >= 0 && index < GetCount()) items_[index].data = data;
}
intptr_t ListBox::GetItemData(int index) const {
    return (index >= 0 && index < GetCount()) ? items_[index].data : 0;
}
int ListBox::GetItemIcon(int index) const {
    return (index >= 0 && index < GetCount()) ? items_[index].icon : 0;
}
int ListBox::GetCurSel() const {
    // Returns the first selected item; in a multi-select list any later selected items are ignored
    // here.
    for (int i = 0; i < GetCount(); ++i)
        if (items_[i].selected) return i;
    return -1;
}
int ListBox::SetCurSel(int index) {
    // Selects only index and clears every other item, so -1 or an out-of-range index clears
    // everything.
    for (int i = 0; i < GetCount(); ++i) items_[i].selected = (i == index);
    Changed();
    return (index >= 0 && index < GetCount()) ? index : -1;
}
bool ListBox::GetSel(int index) const {
    return index >= 0 && index < GetCount() && items_[index].selected;
}
void ListBox::SetSel(int index, bool select) {
    for (int i = 0; i < GetCount(); ++i)
        if (index < 0 || i == index) items_[i].selected = select;
    Changed();
}
int ListBox::GetSelCount() const {
    return static_cast<int>(GetSelItems().size());
}
std::vector<int> ListBox::GetSelItems() const {
    std::vector<int> out;
    for (int i = 0; i < GetCount(); ++i)
        if (items_[i].selected) out.push_back(i);
    return out;
}
void ListBox::SetTopIndex(int index) {
    if (view_) view_->EnsureVisible(index);
}
void ListBox::UserClick(int index) {
    if (index < 0 || index >= GetCount()) return;
    // Multi-select lists toggle the clicked item; single-select lists make it the only selected
    // item.
    if (style_ & kMultiSelect) {
        items_[index].selected = !items_[index].selected;
    } else {
        for (int i = 0; i < GetCount(); ++i) items_[i].selected = (i == index);
    }
    Changed();
    Send(Notify::SelChange);
}
void ListBox::UserDoubleClick(int index, bool clickFirst) {
    // With clickFirst, the row is clicked before DblClk is sent.
    if (clickFirst) UserClick(index);
    Send(Notify::DblClk);
}

// ---- ListView ----

ListView::ListView(Dialog& owner, const ControlSpec& spec) : Control(owner, spec) {}

int ListView::InsertColumn(int index, const std::string& heading, int width) {
    if (index < 0 || index > GetColumnCount()) index = GetColumnCount();
    columns_.insert(columns_.begin() + index, ListColumn{heading, width});
    Changed();
    return index;
}

void ListView::SetExtendedStyle(unsigned styles) {
    bool hadChecks = style_ & kCheckBoxes;
    // Only these four styles are taken; styles are only added here, never removed.
    style_ |= styles & (kCheckBoxes | kFullRowSelect | kSingleSelection | kNoHeader);
    // Turning checkboxes on gives each row without a state image image 1, the unchecked image.
    // SetCheck uses 2 for checked.
    if (!hadChecks && (style_ & kCheckBoxes))
        for (auto& r : rows_)
            if (!(r.state & kStateImageMask)) r.state |= StateImage(1);
    Changed();
}

int ListView::InsertItem(int index, const std::string& text) {
    if (index < 0 || index > GetItemCount()) index = GetItemCount();
    ListRow row;
    row.texts.push_back(text);
    if (style_ & kCheckBoxes) row.state = StateImage(1);
    rows_.insert(rows_.begin() + index, std::move(row));
    Changed();
    return index;
}
bool ListView::DeleteItem(int index) {
    if (index < 0 || index >= GetItemCount()) return false;
    rows_.erase(rows_.begin() + index);
    Changed();
    return true;
}
void ListView::DeleteAllItems() {
    rows_.clear();
    Changed();
}
std::string ListView::GetItemText(int item, int subItem) const {
    if (item < 0 || item >= GetItemCount() || subItem < 0) return {};
    const auto& t = rows_[item].texts;
    return subItem < static_cast<int>(t.size()) ? t[subItem] : std::string();
}
bool ListView::SetItemText(int item, int subItem, const std::string& text) {
    if (item < 0 || item >= GetItemCount() || subItem < 0) return false;
    auto& t = rows_[item].texts;
    // Setting a column past the row's existing texts grows the row with empty strings.
    if (subItem >= static_cast<int>(t.size())) t.resize(subItem + 1);
    t[subItem] = text;
    Changed();
    return true;
}
intptr_t ListView::GetItemData(int item) const {
    return (item >= 0 && item < GetItemCount()) ? rows_[item].data : 0;
}
bool ListView::SetItemData(int item, intptr_t data) {
    if (item < 0 || item >= GetItemCount()) return false;
    // Changing item data does not call Changed.
    rows_[item].data = data;
    return true;
}
unsigned ListView::GetItemState(int item, unsigned mask) const {
    return (item >= 0 && item < GetItemCount()) ? rows_[item].state & mask : 0;
}

// The item must be an existing row; callers check the index first. ChangeState builds the change
// record, asks the ItemChanging handlers, then applies the state and sends ItemChanged.
bool ListView::ChangeState(int item, unsigned newState) {
    ItemChange c;
    c.item = item;
    c.oldState = rows_[item].state;
    c.newState = newState;
    c.changed = c.oldState ^ c.newState;
    // When no bits differ, the change counts as done and nothing is sent.
    if (!c.changed) return true;
    if (!SendChanging(c)) return false;
    // A Changing handler may have deleted rows; an item now past the end is left alone, and the
    // change counts as done.
    if (item >= GetItemCount()) return true;  // a handler removed it meanwhile
    rows_[item].state = newState;
    Changed();
    Send(Notify::ItemChanged, &c);
    return true;
}

bool ListView::SetItemState(int item, unsigned state, unsigned mask) {
    if (item < 0 || item >= GetItemCount()) return false;
    bool refused = false;
    // Selecting or focusing a row first takes that flag off every other row, each change notified
    // on its own. Any refusal stops the target's change and makes the call return false.
    if ((mask & kSelected) && (state & kSelected)) {
        for (int i = 0; i < GetItemCount(); ++i)
            if (i != item && (rows_[i].state & kSelected) && !ChangeState(i, rows_[i].state & ~kSelected))
                refused = true;
    }
    if ((mask & kFocused) && (state & kFocused)) {
        for (int i = 0; i < GetItemCount(); ++i)
            if (i != item && (rows_[i].state & kFocused) && !ChangeState(i, rows_[i].state & ~kFocused))
                refused = true;
    }
    // Handlers for the other rows may have removed rows, so the index is checked again.
    if (refused || item >= GetItemCount()) return false;
    return ChangeState(item, (rows_[item].state & ~mask) | (state & mask));
}

bool ListView::SetCheck(int item, bool check) {
    return SetItemState(item, StateImage(check ? 2 : 1), kStateImageMask);
}

int ListView::GetNextItem(int start, unsigned flags) const {
    // The search starts after start, so -1 searches from the first row. A row matches only when it
    // has all the flag bits.
    for (int i = start + 1; i < GetItemCount(); ++i)
        if ((rows_[i].state & flags) == flags) return i;
    return -1;
}

void ListView::EnsureVisible(int item) {
    if (view_) view_->EnsureVisible(item);
}

void ListView::UserClickRow(int row) {
    if (row < 0 || row >= GetItemCount()) return;
    SetItemState(row, kSelected | kFocused, kSelected | kFocused);
}

void ListView::UserToggleCheck(int row) {
    if (row < 0 || row >= GetItemCount() || !(style_ & kCheckBoxes)) return;
    unsigned image = StateImageOf(rows_[row].state);
    // A row with no state image is not toggled; otherwise images 1 and 2 swap.
    if (image == 0) return;
    ChangeState(row, (rows_[row].state & ~kStateImageMask) | StateImage(image == 2 ? 1 : 2));
}

void ListView::UserDoubleClickRow(int row, bool clickFirst) {
    if (clickFirst) UserClickRow(row);
    Send(Notify::DblClk);
}

void ListView::UserKey(Key key) {
    int n = GetItemCount();
    if (n == 0) return;
    // With no focused row, Up and Down go to the first row.
    int f = GetFocusedItem();
    int target = f;
    switch (key) {
        case Key::Up:
            target = f < 0 ? 0 : std::max(0, f - 1);
            break;
        case Key::Down:
            target = f < 0 ? 0 : std::min(n - 1, f + 1);
            break;
        case Key::Home:
            target = 0;
            break;
        case Key::End:
            target = n - 1;
            break;
        case Key::Space:
            // Space toggles the focused row's check without moving the focus.
            if (f >= 0) UserToggleCheck(f);
            return;
        default:
            return;
    }
    // Movement keys select and focus the target row and scroll it into view.
    UserClickRow(target);
    EnsureVisible(target);
}

// ---- DateTimePicker ----

void DateTimePicker::SetTime(const PickerTime& time) {
    time_ = time;
    Changed();
}
std::string DateTimePicker::GetWindowText() const {
    // The formats the utility uses: "HH:mm", optionally with ":ss".
    char buf[16];
    // Any format containing "ss" shows seconds, so 9:05:07 shows as "09:05:07"; otherwise it shows
    // "09:05".
    if (format_.find("ss") != std::string::npos)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", time_.hour, time_.minute, time_.second);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d", time_.hour, time_.minute);
    return buf;
}
void DateTimePicker::UserSetTime(int hour, int minute) {
    // User times are clamped to a valid clock and seconds are left untouched, so 25:70 becomes
    // 23:59.
    time_.hour = std::clamp(hour, 0, 23);
    time_.minute = std::clamp(minute, 0, 59);
    Changed();
    Send(Notify::DateTimeChange);
}

std::unique_ptr<Control> MakeControl(Dialog& owner, const ControlSpec& spec) {
    switch (spec.kind) {
        case Kind::Edit:
        case Kind::MultiLineEdit:
            return std::make_unique<Edit>(owner, spec);
        case Kind::CheckBox:
        case Kind::Radio:
        case Kind::Button:
        case Kind::IconButton:
            return std::make_unique<Button>(owner, spec);
        case Kind::DropDownList:
            return std::make_unique<ComboBox>(owner, spec);
        case Kind::ListBox:
            return std::make_unique<ListBox>(owner, spec);
        case Kind::ListView:
            return std::make_unique<ListView>(owner, spec);
        case Kind::TimePicker:
            return std::make_unique<DateTimePicker>(owner, spec);
        // Labels, group boxes, icons and any other kind get a plain Control.
        default:
            return std::make_unique<Control>(owner, spec);
    }
}

}  // namespace framework

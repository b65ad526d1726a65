/*
 * Runs dialogs over a pluggable backend: a Dialog builds its controls from a template, routes
 * their notifications to bound handlers and moves values between controls and variables through
 * DataExchange. Realize creates a dialog and calls OnInitDialog; EndDialog or DestroyWindow lead
 * to Finish, which unregisters it, stops its timers and detaches it from the backend. Non-page
 * dialogs sit on a global open list while realized, so TopDialog is the most recently realized one
 * still open. A PropertySheet lays out a page area and its own buttons, realizes each page when it
 * is first shown, and drives validation and Apply across its pages. Application registers itself
 * as the current instance for AppTitle.
 */
#include "config/framework/dialog.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace framework {

void TraceNotification(const Notification& n);  // services.cpp

namespace {

std::vector<Dialog*> g_open;
Application* g_app = nullptr;

// Used for lookups by id or type that cannot succeed; it prints and aborts instead of returning a
// value.
[[noreturn]] void Fatal(const std::string& what) {
    std::fprintf(stderr, "dialog framework: %s\n", what.c_str());
    std::abort();
}

// Client size of a template: given, or the controls' extent plus a margin.
void TemplateSize(const DialogTemplate& t, int& w, int& h) {
    w = t.width;
    h = t.height;
    // When both sizes are given the controls are not looked at; otherwise each missing size is
    // computed on its own. For example, with width 0 and controls reaching right 180, the width
    // becomes 187.
    if (w && h) return;
    int mw = 0, mh = 0;
    for (const auto& c : t.controls) {
        mw = std::max(mw, c.rect.right());
        mh = std::max(mh, c.rect.bottom());
    }
    if (!w) w = mw + 7;
    if (!h) h = mh + 7;
}

// Decimal number with optional blanks around it (and a sign when signed); false if it is not one.
bool ParseInt(const std::string& text, bool isSigned, int& out) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool neg = false;
    // A sign is only taken when isSigned; for unsigned parsing "-5" fails because '-' is not a
    // digit.
    if (isSigned && i < n && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    long long v = 0;
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
        v = v * 10 + (text[i++] - '0');
        // The bound is INT_MAX + 1 so that "-2147483648" still parses: its magnitude equals the
        // bound and is negated below, while "2147483648" passes this test and is refused by the
        // range check after the sign is applied.
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
        ++digits;
    }
    while (i < n && text[i] == ' ') ++i;
    // Rejects empty or blank text and anything trailing, so "12a" or "1 2" fail.
    if (!digits || i != n) return false;
    if (neg) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

const std::vector<Dialog*>& OpenDialogs() {
    return g_open;
}
Dialog* TopDialog() {
    return g_open.empty() ? nullptr : g_open.back();
}

// ---- Dialog ----

Dialog::Dialog(DialogTemplate tpl) : tpl_(std::move(tpl)) {
    text_ = tpl_.caption;
    icon_ = tpl_.icon;
    id_ = tpl_.id;
}

Dialog::~Dialog() {
    // Lets a dialog destroyed while still shown leave the open list and the backend.
    if (open_ || created_) Finish();
}

void Dialog::CreateControls() {
    for (const auto& spec : tpl_.controls) CreateControl(spec);
}

Control& Dialog::CreateControl(const ControlSpec& spec) {
    controls_.push_back(MakeControl(*this, spec));
    Control& c = *controls_.back();
    if (view_) view_->ControlAdded(c);
    return c;
}

// Every run starts from a fresh state, so the same Dialog object can be shown again after it
// ended.
void Dialog::Realize() {
    if (created_) Finish();
    controls_.clear();
    ended_ = false;
    result_ = 0;
    focusId_ = 0;
    timers_.clear();
    int w, h;
    TemplateSize(tpl_, w, h);
    rect_ = {0, 0, w, h};
    GetBackend().Attach(*this);
    CreateControls();
    created_ = true;
    // Pages are realized by their sheet and are not put on the open list.
    if (!IsPage()) {
        g_open.push_back(this);
        open_ = true;
    }
    bool setFocus = OnInitDialog();
    // An OnInitDialog that returns false keeps focus where it set it, and one that ended the
    // dialog gets no focus change. Otherwise the first focusable control in table order gets the
    // focus, with all text selected when it is an edit.
    if (setFocus && !ended_) {
        for (const auto& c : controls_)
            if (c->CanFocus()) {
                c->SetFocus(c->kind() == Kind::Edit || c->kind() == Kind::MultiLineEdit);
                break;
            }
    }
    Changed();
}

void Dialog::Finish() {
    if (open_) {
        g_open.erase(std::remove(g_open.begin(), g_open.end(), this), g_open.end());
        open_ = false;
    }
    // TimerIds returns a copy, so KillTimer can erase from the map while this loop runs.
    for (int id : TimerIds()) KillTimer(id);
    GetBackend().Detach(*this);
    for (auto& c : controls_) c->SetView(nullptr);
    view_ = nullptr;
    created_ = false;
}

int Dialog::DoModal() {
    Realize();
    // If OnInitDialog already ended the dialog, no modal loop runs.
    if (!ended_) GetBackend().RunModal(*this);
    // A modal loop that returns without EndDialog counts as Cancel, so result_ is IDCANCEL.
    if (!ended_) EndDialog(IDCANCEL);
    return result_;
}

bool Dialog::Create() {
    Realize();
    GetBackend().ShowModeless(*this);
    UpdateWindow();
    return true;
}

void Dialog::DestroyWindow() {
    if (created_) Finish();
}

void Dialog::EndDialog(int result) {
    // Only the first EndDialog sets the result; later calls change nothing.
    if (ended_) return;
    ended_ = true;
    result_ = result;
    Finish();
}

bool Dialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void Dialog::OnOK() {
    if (UpdateData(true)) EndDialog(IDOK);
}

void Dialog::OnCancel() {
    EndDialog(IDCANCEL);
}

bool Dialog::OnCommand(int id) {
    // A bound Clicked handler takes precedence, so binding IDOK or IDCANCEL replaces OnOK or
    // OnCancel.
    auto it = handlers_.find({static_cast<int>(Notify::Clicked), id});
    if (it != handlers_.end()) {
        // The handler is copied before it runs, so it stays alive even if it rebinds its own entry
        // in the map.
        auto handler = it->second;
        handler();
        return true;
    }
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

void Dialog::OnTimer(int) {}
void Dialog::DoDataExchange(DataExchange&) {}

bool Dialog::UpdateData(bool saveAndValidate) {
    DataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.failed();
}

void Dialog::BindChange(int id, std::function<void()> h) {
    handlers_[{int(Notify::Change), id}] = std::move(h);
}
void Dialog::BindClicked(int id, std::function<void()> h) {
    handlers_[{int(Notify::Clicked), id}] = std::move(h);
}
void Dialog::BindSelChange(int id, std::function<void()> h) {
    handlers_[{int(Notify::SelChange), id}] = std::move(h);
}
void Dialog::BindDblClk(int id, std::function<void()> h) {
    handlers_[{int(Notify::DblClk), id}] = std::move(h);
}
void Dialog::BindDateTimeChange(int id, std::function<void()> h) {
    handlers_[{int(Notify::DateTimeChange), id}] = std::move(h);
}
void Dialog::BindItemChanging(int id, std::function<bool(const ItemChange&)> h) {
    changing_[id] = std::move(h);
}
void Dialog::BindItemChanged(int id, std::function<void(const ItemChange&)> h) {
    changed_[id] = std::move(h);
}

// Every notification is traced before it is handled. Clicked goes through OnCommand, and the item
// notifications use their own handler maps.
void Dialog::Dispatch(Notify code, int id, const ItemChange* change, bool* allow) {
    Notification n;
    n.dialog = Caption();
    n.id = id;
    n.code = code;
    if (change) n.change = *change;
    TraceNotification(n);
    switch (code) {
        case Notify::Clicked:
            OnCommand(id);
            return;
        case Notify::ItemChanging: {
            auto it = changing_.find(id);
            if (it != changing_.end() && change) {
                auto h = it->second;
                bool ok = h(*change);
                // allow is written only when a handler exists, so without one the caller's initial
                // value decides.
                if (allow) *allow = ok;
            }
            return;
        }
        case Notify::ItemChanged: {
            auto it = changed_.find(id);
            if (it != changed_.end() && change) {
                auto h = it->second;
                h(*change);
            }
            return;
        }
        default: {
            auto it = handlers_.find({static_cast<int>(code), id});
            if (it != handlers_.end()) {
                auto h = it->second;
                h();
            }
        }
    }
}

Control* Dialog::GetDlgItem(int id) const {
    // The first control in table order with the id wins; every IDC_STATIC control shares -1, so
    // only the first of them can be found.
    for (const auto& c : controls_)
        if (c->GetDlgCtrlID() == id) return c.get();
    return nullptr;
}

Control& Dialog::Item(int id) const {
    Control* c = GetDlgItem(id);
    if (!c) Fatal("dialog \"" + Caption() + "\" has no control " + std::to_string(id));
    return *c;
}

template <class T>
static T& As(const Dialog& d, int id, const char* what) {
    // The cast checks the control's real class, so asking GetEdit for a button's id aborts rather
    // than returning a wrong reference.
    auto* c = dynamic_cast<T*>(&d.Item(id));
    if (!c) Fatal("control " + std::to_string(id) + " of \"" + d.Caption() + "\" is not a " + what);
    return *c;
}

Edit& Dialog::GetEdit(int id) const {
    return As<Edit>(*this, id, "edit");
}
Button& Dialog::GetButton(int id) const {
    return As<Button>(*this, id, "button");
}
ComboBox& Dialog::GetCombo(int id) const {
    return As<ComboBox>(*this, id, "drop-down list");
}
ListBox& Dialog::GetListBox(int id) const {
    return As<ListBox>(*this, id, "list box");
}
ListView& Dialog::GetListView(int id) const {
    return As<ListView>(*this, id, "list view");
}
DateTimePicker& Dialog::GetPicker(int id) const {
    return As<DateTimePicker>(*this, id, "time picker");
}

std::string Dialog::GetDlgItemText(int id) const {
    return Item(id).GetWindowText();
}
void Dialog::SetDlgItemText(int id, const std::string& text) {
    Item(id).SetWindowText(text);
}

int Dialog::GetDlgItemInt(int id, bool* ok, bool isSigned) const {
    int v = 0;
    bool good = ParseInt(GetDlgItemText(id), isSigned, v);
    if (ok) *ok = good;
    // Failed parses return 0, so a caller that passes no ok pointer cannot tell "0" from bad text.
    return good ? v : 0;
}
void Dialog::SetDlgItemInt(int id, int value) {
    SetDlgItemText(id, std::to_string(value));
}
void Dialog::CheckDlgButton(int id, int check) {
    GetButton(id).SetCheck(check);
}
int Dialog::IsDlgButtonChecked(int id) const {
    return GetButton(id).GetCheck();
}

// The range is inclusive and is matched by id, not table position. Buttons inside it get 1 or 0
// through SetCheck, which sends no Clicked.
void Dialog::CheckRadioButton(int firstId, int lastId, int checkId) {
    for (const auto& c : controls_) {
        int id = c->GetDlgCtrlID();
        if (id >= firstId && id <= lastId)
            if (auto* b = dynamic_cast<Button*>(c.get())) b->SetCheck(id == checkId ? 1 : 0);
    }
}
// Returns the first checked button in table order, or 0 when none in the range is checked.
int Dialog::GetCheckedRadioButton(int firstId, int lastId) const {
    for (const auto& c : controls_) {
        int id = c->GetDlgCtrlID();
        if (id >= firstId && id <= lastId)
            if (auto* b = dynamic_cast<Button*>(c.get()); b && b->GetCheck()) return id;
    }
    return 0;
}
void Dialog::EnableItem(int id, bool enable) {
    Item(id).EnableWindow(enable);
}
void Dialog::GotoDlgCtrl(int id) {
    Item(id).SetFocus(true);
}
void Dialog::SetFocusId(int id) {
    focusId_ = id;
}

int Dialog::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    MessageBoxRequest r;
    r.text = text;
    r.caption = caption;
    r.flags = flags;
    r.owner = this;
    return ShowMessageBox(r);
}

void Dialog::SetTimer(int timerId, unsigned elapseMs) {
    // Setting an existing id replaces its period.
    timers_[timerId] = elapseMs;
    GetBackend().TimerChanged(*this, timerId);
}
void Dialog::KillTimer(int timerId) {
    // The backend is told only when a timer with that id was actually removed.
    if (timers_.erase(timerId)) GetBackend().TimerChanged(*this, timerId);
}
unsigned Dialog::TimerPeriod(int timerId) const {
    auto it = timers_.find(timerId);
    return it == timers_.end() ? 0 : it->second;
}
std::vector<int> Dialog::TimerIds() const {
    std::vector<int> ids;
    for (const auto& [id, ms] : timers_) ids.push_back(id);
    return ids;
}
bool Dialog::FireTimer(int timerId) {
    // A tick for an id that is no longer set is dropped without calling OnTimer.
    if (!HasTimer(timerId)) return false;
    OnTimer(timerId);
    return true;
}

void Dialog::UserCancelCommand() {
    Control* c = GetDlgItem(IDCANCEL);
    // Escape is ignored only when a Cancel control exists and is disabled; without one the command
    // is still sent.
    if (c && !c->IsWindowEnabled()) return;
    OnCommand(IDCANCEL);
}

void Dialog::UserEnter() {
    Control* f = GetDlgItem(focusId_);
    // A focused multi-line edit with kWantReturn takes Enter as typed text instead of pressing a
    // button.
    if (f && f->kind() == Kind::MultiLineEdit && (f->style() & kWantReturn)) {
        static_cast<Edit*>(f)->UserType("\n");
        return;
    }
    Control* def = nullptr;
    for (const auto& c : controls_)
        if (c->style() & kDefaultButton) def = c.get();
    if (!def) def = GetDlgItem(IDOK);
    // A disabled or hidden default button swallows Enter; with no button at all, IDOK is still
    // sent.
    if (def && (!def->IsWindowEnabled() || !def->IsWindowVisible())) return;
    OnCommand(def ? def->GetDlgCtrlID() : IDOK);
}

// ---- DataExchange ----

void DataExchange::Fail(int id) {
    // After a failure every later exchange call in the same pass returns at once, leaving the
    // remaining variables untouched; the failing field gets the focus with its text selected.
    failed_ = true;
    dialog_.GotoDlgCtrl(id);
}

void DataExchange::Text(int id, std::string& value) {
    if (failed_) return;
    if (saving_)
        value = dialog_.GetDlgItemText(id);
    else
        dialog_.SetDlgItemText(id, value);
}

void DataExchange::Int(int id, int& value) {
    if (failed_) return;
    if (!saving_) {
        dialog_.SetDlgItemInt(id, value);
        return;
    }
    bool ok = false;
    // Saving parses signed, so "-3" is accepted and " 7 " gives 7; a refused value shows a warning
    // and stops the pass.
    int v = dialog_.GetDlgItemInt(id, &ok, true);
    if (!ok) {
        dialog_.MessageBox("Please enter an integer.", "", kMbOk | kMbIconWarning);
        Fail(id);
        return;
    }
    value = v;
}

void DataExchange::Check(int id, int& value) {
    if (failed_) return;
    if (saving_)
        value = dialog_.IsDlgButtonChecked(id);
    else
        dialog_.CheckDlgButton(id, value);
}

void DataExchange::Check(int id, bool& value) {
    int v = value ? 1 : 0;
    Check(id, v);
    // Any nonzero check state reads back as true.
    value = v != 0;
}

// ---- PropertyPage ----

void PropertyPage::SetModified(bool modified) {
    modified_ = modified;
    // Lets the sheet recompute whether Apply is enabled.
    if (sheet_) sheet_->PageModifiedChanged();
}

intptr_t PropertyPage::QuerySiblings(intptr_t wParam, intptr_t lParam) {
    // A page not added to a sheet answers 0.
    return sheet_ ? sheet_->QuerySiblings(wParam, lParam) : 0;
}

// ---- PropertySheet ----

PropertySheet::PropertySheet(const std::string& caption, int startPage)
    : Dialog(DialogTemplate{0, caption, 0, 0, {}, 0}), start_(startPage) {}

void PropertySheet::Finish() {
    // Created pages are finished before the sheet itself, so their timers and backend views go
    // first.
    for (auto* p : pages_)
        if (p->IsCreated()) p->Finish();
    Dialog::Finish();
}

PropertySheet::~PropertySheet() {
    if (IsCreated()) Finish();
}

void PropertySheet::AddPage(PropertyPage* page) {
    page->sheet_ = this;
    pages_.push_back(page);
}

int PropertySheet::GetPageIndex(const PropertyPage* page) const {
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i] == page) return static_cast<int>(i);
    return -1;
}

void PropertySheet::CreateControls() {
    // The page area is as large as the largest page; the tab frame around it, the buttons below it.
    constexpr int kMargin = 7, kTabHeader = 25, kButtonW = 75, kButtonH = 23, kGap = 6;
    // The page area is at least 200 by 100 even when all pages are smaller.
    int pw = 200, ph = 100;
    for (auto* p : pages_) {
        int w, h;
        TemplateSize(p->Template(), w, h);
        pw = std::max(pw, w);
        ph = std::max(ph, h);
    }
    pageArea_ = {kMargin + 2, kMargin + kTabHeader, pw, ph};
    int buttonsY = pageArea_.bottom() + 2 + kMargin;
    int nButtons = help_ ? 4 : 3;
    // With pages at most 250 by 150 and three buttons, the page area is {9, 32, 250, 150}, buttons
    // sit at y 191, the width is max(268, 363) = 363 and the height 221.
    int width = std::max(pageArea_.right() + 2 + kMargin, nButtons * (kButtonW + kGap) + 120);
    rect_ = {0, 0, width, buttonsY + kButtonH + kMargin};
    struct B {
        int id;
        const char* text;
        unsigned style;
    };
    std::vector<B> buttons = {
        {IDOK, "OK", kDefaultButton}, {IDCANCEL, "Cancel", 0}, {ID_APPLY_NOW, "&Apply", kDisabled}};
    if (help_) buttons.push_back({IDHELP, "Help", 0});
    // Right-aligns the row: for the example above x starts at 363 - 7 - 225 - 12 = 119, so the
    // last button ends 7 units from the right edge.
    int x = width - kMargin - nButtons * kButtonW - (nButtons - 1) * kGap;
    for (const auto& b : buttons) {
        CreateControl({Kind::Button, b.id, b.text, {x, buttonsY, kButtonW, kButtonH}, b.style});
        x += kButtonW + kGap;
    }
}

bool PropertySheet::OnInitDialog() {
    // Starting from -1 means there is no current page to ask OnKillActive and the first activation
    // cannot short-circuit; the start index is clamped, so 5 with three pages shows page 2.
    active_ = -1;
    if (!pages_.empty()) SetActivePage(std::clamp(start_, 0, GetPageCount() - 1));
    return true;
}

bool PropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount()) return false;
    if (index == active_) return true;
    // The current page can veto leaving it, in which case the active page stays unchanged.
    if (PropertyPage* cur = GetActivePage(); cur && !cur->OnKillActive()) return false;
    PropertyPage* page = pages_[index];
    // Pages are realized lazily on their first activation, so pages never shown stay uncreated.
    if (!page->IsCreated()) page->Realize();
    active_ = index;
    Changed();
    page->OnSetActive();
    return true;
}

intptr_t PropertySheet::QuerySiblings(intptr_t wParam, intptr_t lParam) {
    for (auto* p : pages_) {
        if (!p->IsCreated()) continue;
        // The first nonzero answer wins and the remaining pages are not asked.
        if (intptr_t r = p->OnQuerySiblings(wParam, lParam)) return r;
    }
    return 0;
}

bool PropertySheet::IsApplyEnabled() const {
    Control* apply = GetDlgItem(ID_APPLY_NOW);
    return apply && apply->IsWindowEnabled();
}

void PropertySheet::PageModifiedChanged() {
    Control* apply = GetDlgItem(ID_APPLY_NOW);
    if (!apply) return;
    // Apply stays enabled as long as at least one page is marked modified.
    bool any = std::any_of(pages_.begin(), pages_.end(), [](PropertyPage* p) { return p->IsModified(); });
    apply->EnableWindow(any);
}

bool PropertySheet::ApplyAll(bool close) {
    // The active page is validated first; a refusal there, or any created page's OnApply returning
    // false, stops the whole apply and keeps all modified flags.
    if (PropertyPage* cur = GetActivePage(); cur && !cur->OnKillActive()) return false;
    for (auto* p : pages_)
        if (p->IsCreated() && !p->OnApply()) return false;
    // On success every page's flag is cleared, uncreated pages included, and Apply is disabled.
    for (auto* p : pages_) p->modified_ = false;
    PageModifiedChanged();
    if (close) EndDialog(IDOK);
    return true;
}

bool PropertySheet::OnCommand(int id) {
    switch (id) {
        case IDOK:
            ApplyAll(true);
            return true;
        case IDCANCEL:
            for (auto* p : pages_)
                if (p->IsCreated()) p->OnCancel();
            EndDialog(IDCANCEL);
            return true;
        case ID_APPLY_NOW:
            // The command can arrive while Apply is disabled; then nothing is applied.
            if (IsApplyEnabled()) ApplyAll(false);
            return true;
        case IDHELP:
            if (PropertyPage* cur = GetActivePage()) cur->OnHelp();
            return true;
        default:
            return Dialog::OnCommand(id);
    }
}

// ---- FrameWindow, Application ----

void FrameWindow::Create(const std::string& title, int icon) {
    text_ = title;
    icon_ = icon;
    visible_ = false;
}

Application::Application(std::string title) : title_(std::move(title)) {
    // The most recently constructed Application becomes current.
    g_app = this;
}
Application::~Application() {
    // Clears the global only if no later Application replaced it.
    if (g_app == this) g_app = nullptr;
}
Application* Application::Current() {
    return g_app;
}

int Application::Run(int argc, char** argv) {
    args_.clear();
    // argv[0] is skipped, so args_ holds only the real arguments.
    for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
    if (!InitInstance()) return ExitInstance();
    return ExitInstance();
}

std::string AppTitle() {
    // Empty when no Application exists.
    return g_app ? g_app->Title() : std::string();
}

}  // namespace framework

/*
 * Test backend and driver: on construction the Driver installs itself as the backend and its box
 * service, and on destruction it removes both. Each gesture first finds the control on the top
 * open dialog and checks that it exists, is visible and, where needed, enabled; only then does it
 * act through the control's User... calls. Modal dialogs are answered from a queue of scripted
 * answers instead of running a loop. Timer due times are kept in the driver, keyed by dialog and
 * timer id, and tests fire them with FireTimer or RunDueTimers. Problems go through ReportFailure,
 * and the gesture then does nothing.
 */
#include "config/framework/headless.h"

#include "platform/clock.h"

namespace framework::headless {

Driver::Driver() {
    SetBackend(this);
    SetServices(&boxes_);
}

Driver::~Driver() {
    // Each answer still queued at this point was never used by a modal dialog, and each one is
    // reported as a failure.
    for (const auto& a : answers_)
        ReportFailure("expected modal dialog not opened: \"" +
                      (a.caption.empty() ? std::to_string(a.templateId) : a.caption) + "\"");
    // Dialogs the test left open go now, while this backend is still installed.
    while (!OpenDialogs().empty()) OpenDialogs().back()->DestroyWindow();
    SetServices(nullptr);
    SetBackend(nullptr);
}

void Driver::Open(Dialog& dialog) {
    dialog.Realize();
}

// A caption answer stores template id 0; RunModal matches it by caption alone, since the caption
// is not empty.
void Driver::AnswerModal(const std::string& caption, std::function<void(Dialog&)> answer) {
    answers_.push_back({caption, 0, std::move(answer)});
}
void Driver::AnswerModal(int templateId, std::function<void(Dialog&)> answer) {
    answers_.push_back({"", templateId, std::move(answer)});
}

// With no dialog open, this reports a failure and returns a static empty dialog so callers can go
// on without a null check; gestures on it find no controls.
Dialog& Driver::Top() const {
    Dialog* d = TopDialog();
    if (!d) {
        ReportFailure("no dialog is open");
        static Dialog none(DialogTemplate{});
        return none;
    }
    return *d;
}

bool Driver::IsOpen(const Dialog& dialog) const {
    for (auto* d : OpenDialogs())
        if (d == &dialog) return true;
    return false;
}

// On a property sheet the active page is searched first, so a page control hides a sheet control
// with the same id. Hidden controls always fail; disabled controls fail only when mustBeEnabled is
// set. The message says "disabled" only for a visible control.
Control* Driver::Find(int id, const char* gesture, bool mustBeEnabled) const {
    Dialog* d = TopDialog();
    if (!d) {
        ReportFailure(std::string(gesture) + " " + std::to_string(id) + ": no dialog is open");
        return nullptr;
    }
    Control* c = nullptr;
    if (auto* sheet = dynamic_cast<PropertySheet*>(d))
        if (auto* page = sheet->GetActivePage()) c = page->GetDlgItem(id);
    if (!c) c = d->GetDlgItem(id);
    std::string where = " in \"" + d->Caption() + "\"";
    if (!c) {
        ReportFailure(std::string(gesture) + ": no control " + std::to_string(id) + where);
        return nullptr;
    }
    if (!c->IsWindowVisible() || (mustBeEnabled && !c->IsWindowEnabled())) {
        ReportFailure(std::string(gesture) + ": control " + std::to_string(id) + where + " is " +
                      (c->IsWindowVisible() ? "disabled" : "hidden"));
        return nullptr;
    }
    return c;
}

// Returns null both when Find already reported and when the control is of another type, which is
// reported here.
template <class T>
T* Driver::FindAs(int id, const char* gesture) const {
    Control* c = Find(id, gesture);
    if (!c) return nullptr;
    auto* t = dynamic_cast<T*>(c);
    if (!t) ReportFailure(std::string(gesture) + ": control " + std::to_string(id) + " is of another kind");
    return t;
}

// The caret is moved to the end before typing, so the text is appended: an edit holding "ab"
// becomes "abX" after Type(id, "X").
void Driver::Type(int id, const std::string& text) {
    if (auto* e = FindAs<Edit>(id, "Type")) {
        e->SetFocus();
        int end = static_cast<int>(e->GetWindowText().size());
        e->UserSetSel(end, end);
        e->UserType(text);
    }
}

// Unlike Type, the caret is left where SetFocus(true) puts it before the text is typed.
void Driver::Replace(int id, const std::string& text) {
    if (auto* e = FindAs<Edit>(id, "Replace")) {
        e->SetFocus(true);
        e->UserType(text);
    }
}

void Driver::Clear(int id) {
    if (auto* e = FindAs<Edit>(id, "Clear")) {
        e->SetFocus(true);
        e->UserClear();
    }
}

void Driver::Paste(int id, const std::string& text) {
    if (auto* e = FindAs<Edit>(id, "Paste")) {
        e->SetFocus();
        e->UserPaste(text);
    }
}

// Push and icon buttons are clicked without taking the focus; any other button kind (check box,
// radio) is focused first.
void Driver::Click(int id) {
    if (auto* b = FindAs<Button>(id, "Click")) {
        if (b->kind() != Kind::Button && b->kind() != Kind::IconButton) b->SetFocus();
        b->UserClick();
    }
}

// Indexes are checked against the count for combo and list boxes; a list view row is passed on
// unchecked.
void Driver::Choose(int id, int index) {
    Control* c = Find(id, "Choose");
    if (!c) return;
    if (auto* cb = dynamic_cast<ComboBox*>(c)) {
        if (index < 0 || index >= cb->GetCount())
            return ReportFailure("Choose: no item " + std::to_string(index));
        cb->SetFocus();
        cb->UserChoose(index);
    } else if (auto* lb = dynamic_cast<ListBox*>(c)) {
        if (index < 0 || index >= lb->GetCount())
            return ReportFailure("Choose: no item " + std::to_string(index));
        lb->SetFocus();
        lb->UserClick(index);
    } else if (auto* lv = dynamic_cast<ListView*>(c)) {
        lv->SetFocus();
        lv->UserClickRow(index);
    } else {
        ReportFailure("Choose: control " + std::to_string(id) + " has no items");
    }
}

// When Find fails, c is null and the failure is already reported, so nothing more happens.
// Otherwise the index lookup leads into the index overload, which does the focus step.
void Driver::Choose(int id, const std::string& text) {
    Control* c = Find(id, "Choose");
    int index = -1;
    if (auto* cb = dynamic_cast<ComboBox*>(c))
        index = cb->FindStringExact(text);
    else if (auto* lb = dynamic_cast<ListBox*>(c))
        index = lb->FindStringExact(text);
    if (c && index < 0) return ReportFailure("Choose: no item \"" + text + "\" in " + std::to_string(id));
    if (c) Choose(id, index);
}

// No index check is made here; a null c was already reported by Find.
void Driver::DoubleClick(int id, int index) {
    Control* c = Find(id, "DoubleClick");
    if (auto* lb = dynamic_cast<ListBox*>(c)) {
        lb->SetFocus();
        lb->UserDoubleClick(index);
    } else if (auto* lv = dynamic_cast<ListView*>(c)) {
        lv->SetFocus();
        lv->UserDoubleClickRow(index);
    } else if (c) {
        ReportFailure("DoubleClick: control " + std::to_string(id) + " is not a list");
    }
}

void Driver::ClickRow(int id, int row) {
    if (auto* lv = FindAs<ListView>(id, "ClickRow")) {
        if (row < 0 || row >= lv->GetItemCount())
            return ReportFailure("ClickRow: no row " + std::to_string(row));
        lv->SetFocus();
        lv->UserClickRow(row);
    }
}

void Driver::TickRow(int id, int row) {
    if (auto* lv = FindAs<ListView>(id, "TickRow")) {
        if (row < 0 || row >= lv->GetItemCount())
            return ReportFailure("TickRow: no row " + std::to_string(row));
        // Ticking needs the kCheckBoxes style on the list view.
        if (!(lv->style() & kCheckBoxes)) return ReportFailure("TickRow: list has no check boxes");
        lv->SetFocus();
        lv->UserToggleCheck(row);
    }
}

void Driver::PressKey(int id, Key key) {
    if (auto* lv = FindAs<ListView>(id, "PressKey")) {
        lv->SetFocus();
        lv->UserKey(key);
    }
}

void Driver::SetTime(int id, int hour, int minute) {
    if (auto* p = FindAs<DateTimePicker>(id, "SetTime")) {
        p->SetFocus();
        p->UserSetTime(hour, minute);
    }
}

void Driver::SwitchTab(int index) {
    auto* sheet = dynamic_cast<PropertySheet*>(&Top());
    if (!sheet) return ReportFailure("SwitchTab: the top dialog is not a property sheet");
    if (index < 0 || index >= sheet->GetPageCount())
        return ReportFailure("SwitchTab: no tab " + std::to_string(index));
    sheet->UserSelectTab(index);
}

void Driver::PressEscape() {
    Top().UserCancelCommand();
}
void Driver::CloseBox() {
    Top().UserCancelCommand();
}
// A multi-line edit with kWantReturn that has the focus on the active page takes Enter itself, so
// the page gets it instead of the sheet's default button.
void Driver::PressEnter() {
    Dialog& d = Top();
    if (auto* sheet = dynamic_cast<PropertySheet*>(&d))
        if (auto* page = sheet->GetActivePage()) {
            Control* f = page->GetDlgItem(page->GetFocusId());
            if (f && f->kind() == Kind::MultiLineEdit && (f->style() & kWantReturn)) return page->UserEnter();
        }
    d.UserEnter();
}

// The handler may kill its own timer, so the next due time is set from now only when the timer is
// still active afterwards.
void Driver::FireTimer(int timerId) {
    Dialog& d = Top();
    if (!d.FireTimer(timerId))
        ReportFailure("FireTimer: timer " + std::to_string(timerId) + " is not set");
    else if (d.HasTimer(timerId))
        due_[{&d, timerId}] = platform::TickCount() + d.TimerPeriod(timerId);
}

// A copy of the map is walked because handlers change due_ through TimerChanged. The signed
// difference survives tick wraparound: with now = 5 and at = 0xFFFFFFF0, now - at is 21, so the
// timer is due. Each due timer fires at most once per call.
int Driver::RunDueTimers() {
    int fired = 0;
    uint32_t now = platform::TickCount();
    auto due = due_;
    for (const auto& [key, at] : due) {
        if (static_cast<int32_t>(now - at) < 0) continue;
        if (!due_.count(key)) continue;  // killed by an earlier timer
        Dialog* d = key.first;
        due_[key] = now + d->TimerPeriod(key.second);
        d->FireTimer(key.second);
        ++fired;
    }
    return fired;
}

void Driver::Attach(Dialog&) {}

// The first matching answer in queue order is removed before it runs, so a dialog opened again
// inside it needs its own queued answer. An answer that leaves the dialog open is reported, and
// the dialog is then ended with IDCANCEL.
int Driver::RunModal(Dialog& dialog) {
    for (size_t i = 0; i < answers_.size(); ++i) {
        const Answer& a = answers_[i];
        bool match = a.caption.empty() ? a.templateId == dialog.Template().id : a.caption == dialog.Caption();
        if (!match) continue;
        auto fn = a.fn;
        answers_.erase(answers_.begin() + i);
        fn(dialog);
        if (!dialog.IsEnded()) {
            ReportFailure("modal dialog \"" + dialog.Caption() + "\" left open by its answer");
            dialog.EndDialog(IDCANCEL);
        }
        return dialog.Result();
    }
    ReportFailure("unexpected modal dialog \"" + dialog.Caption() + "\"");
    dialog.EndDialog(IDCANCEL);
    return IDCANCEL;
}

void Driver::ShowModeless(Dialog&) {}

// Dropping the dialog's due entries keeps RunDueTimers from calling into a dialog that has gone.
void Driver::Detach(Dialog& dialog) {
    for (auto it = due_.begin(); it != due_.end();) {
        if (it->first.first == &dialog)
            it = due_.erase(it);
        else
            ++it;
    }
}

// Setting a timer restarts its schedule from now; a killed timer loses its entry.
void Driver::TimerChanged(Dialog& dialog, int timerId) {
    if (dialog.HasTimer(timerId))
        due_[{&dialog, timerId}] = platform::TickCount() + dialog.TimerPeriod(timerId);
    else
        due_.erase({&dialog, timerId});
}

}  // namespace framework::headless

/*
 * Builds the sample dialogs and the property sheet from control tables, binds their handlers in
 * the constructors, fills the controls in OnInitDialog and records events in g_log. SampleDialog
 * runs ChildDialog modally from "Details...", copying edit 3001 into the child first and back only
 * when the child returns IDOK. CheckListPage keeps one Entry per list-view row and shows one entry
 * at a time in its edits: when focus leaves a row, OnItemChanging validates and saves it, and when
 * a row gains focus, OnItemChanged loads it with ShowEntry. The loaded flag is 0 while code fills
 * controls, so the change handlers only mark the page modified for the user's own edits. On OK
 * each page logs "apply" and may log "tail", depending on what its sibling pages answer to query
 * 2.
 */
#include "config/framework/sample/sample.h"

namespace sample {

using namespace framework;

// Filled by handlers, OnOK and OnApply of the classes below; nothing here clears it.
std::vector<std::string> g_log;

namespace {

// Icon numbers used by the templates, the combo items and the sheet's extra buttons; ShowState
// swaps kIconStart and kIconStop on button 102.
constexpr int kIconApp = 155, kIconReports = 148, kIconStart = 162, kIconStop = 164, kIconLog = 147,
              kIconFile = 205;

// Edit 4001 is the child's only data control, tied to ChildDialog::value by its DoDataExchange; OK
// carries kDefaultButton.
DialogTemplate ChildTemplate() {
    return {401,
            "Sample Child",
            0,
            0,
            {{Kind::Static, IDC_STATIC, "Enter a value:", {10, 12, 90, 16}},
             {Kind::Edit, 4001, "", {100, 10, 150, 22}, 0, 20},
             {Kind::Button, IDOK, "OK", {94, 44, 75, 23}, kDefaultButton},
             {Kind::Button, IDCANCEL, "Cancel", {175, 44, 75, 23}}}};
}

// SampleDialog refers to these ids: 3001 name, 3002 count (digits only), 3005 enabled, 3006/3007 a
// radio group that starts at the kGroup item, 3008 Details, 3009 Reports, and 3010 to 3013 filled
// in OnInitDialog. A "&&" in a text is shown as a single "&".
DialogTemplate SampleTemplate() {
    return {
        400,
        "Sample Dialog && Controls",
        0,
        0,
        {{Kind::Icon, 3014, "", {10, 10, 32, 32}, 0, 0, kIconApp},
         {Kind::Static,
          IDC_STATIC,
          "Every kind of control of the framework && its notifications.",
          {50, 16, 420, 16}},
         {Kind::GroupBox, IDC_STATIC, "Fields", {10, 48, 250, 200}},
         {Kind::Static, IDC_STATIC, "Name:", {20, 72, 70, 16}},
         {Kind::Edit, 3001, "", {95, 70, 155, 22}, 0, 10},
         {Kind::Static, IDC_STATIC, "Count:", {20, 100, 70, 16}},
         {Kind::Edit, 3002, "", {95, 98, 60, 22}, kDigitsOnly, 4},
         {Kind::Static, IDC_STATIC, "Password:", {20, 128, 70, 16}},
         {Kind::Edit, 3003, "secret", {95, 126, 155, 22}, kPassword, 20},
         {Kind::MultiLineEdit, 3004, "first line\r\nsecond line", {20, 156, 230, 56}, kWantReturn | kVScroll},
         {Kind::CheckBox, 3005, "&Enabled", {20, 220, 100, 20}},
         {Kind::Radio, 3006, "Mb", {130, 220, 50, 20}, kGroup},
         {Kind::Radio, 3007, "% of total", {180, 220, 75, 20}},
         {Kind::Static, IDC_STATIC, "Type:", {275, 52, 50, 16}},
         {Kind::DropDownList, 3010, "", {330, 48, 180, 24}},
         {Kind::ListBox, 3011, "", {275, 80, 235, 70}, kSorted | kVScroll},
         {Kind::ListView, 3012, "", {275, 156, 235, 92}, kFullRowSelect | kSingleSelection | kCheckBoxes},
         {Kind::Static, IDC_STATIC, "Run at:", {20, 262, 60, 16}},
         {Kind::TimePicker, 3013, "", {80, 258, 80, 24}},
         {Kind::Button, 3008, "&Details...", {170, 258, 90, 24}},
         {Kind::IconButton, 3009, "Reports...", {275, 258, 25, 24}, 0, 0, kIconReports},
         {Kind::Button, IDOK, "OK", {354, 292, 75, 23}, kDefaultButton},
         {Kind::Button, IDCANCEL, "Cancel", {435, 292, 75, 23}}},
        kIconApp};
}

// Ids used by CheckListPage: list view 1013 has no header, 1012 and 1000 take digits only, 1039 is
// the response list, 1238 the command and 1060 the time.
DialogTemplate CheckListTemplate() {
    return {142,
            "Service && Checks",
            430,
            300,
            {{Kind::Static, IDC_STATIC, "These options let you pick the checks to run ...", {8, 6, 410, 16}},
             {Kind::GroupBox, IDC_STATIC, "Checks", {8, 26, 414, 118}},
             {Kind::ListView, 1013, "", {16, 44, 398, 92}, kNoHeader},
             {Kind::GroupBox, IDC_STATIC, "View/Edit Value", {8, 150, 414, 112}},
             {Kind::Static, IDC_STATIC, "Respond after this no. errors : ", {16, 170, 190, 16}},
             {Kind::Edit, 1012, "", {210, 168, 60, 22}, kDigitsOnly, 8},
             {Kind::Static, IDC_STATIC, "Response to run : ", {16, 198, 190, 16}},
             {Kind::DropDownList, 1039, "", {210, 194, 204, 24}},
             {Kind::Static, IDC_STATIC, "Command : ", {16, 228, 80, 16}},
             {Kind::Edit, 1238, "", {100, 226, 200, 22}, 0, 255},
             {Kind::Static, IDC_STATIC, "at : ", {310, 228, 30, 16}},
             {Kind::TimePicker, 1060, "", {340, 224, 74, 24}},
             {Kind::Static, IDC_STATIC, "Perform above checks every", {16, 272, 180, 16}},
             {Kind::Edit, 1000, "", {200, 270, 50, 22}, kDigitsOnly, 4},
             {Kind::Static, IDC_STATIC, "minutes (0 disables all)", {256, 272, 160, 16}}}};
}

// Edit 2010 has no kDigitsOnly, so any text can be typed there; 2009 opens the file dialog and
// 2002/2003 form one radio group.
DialogTemplate OptionsTemplate() {
    return {143,
            "Options",
            430,
            300,
            {{Kind::CheckBox, 2001, "Enable alert logging", {8, 8, 200, 20}},
             {Kind::Radio, 2002, "Mb", {220, 8, 50, 20}, kGroup},
             {Kind::Radio, 2003, "% of total", {275, 8, 90, 20}},
             {Kind::Static, IDC_STATIC, "Addresses (sorted):", {8, 36, 200, 16}},
             {Kind::ListBox, 2004, "", {8, 54, 200, 90}, kSorted | kMultiSelect | kVScroll},
             {Kind::Static, IDC_STATIC, "SQL Insert String : ", {220, 36, 200, 16}},
             {Kind::MultiLineEdit, 2005, "", {220, 54, 200, 90}, kWantReturn | kVScroll},
             {Kind::Static, IDC_STATIC, "Password : ", {8, 156, 80, 16}},
             {Kind::Edit, 2006, "", {92, 154, 116, 22}, kPassword, 259},
             {Kind::Icon, 2007, "", {220, 152, 32, 32}, 0, 0, kIconInformation},
             {Kind::Static, IDC_STATIC, "The type of this file is : ", {8, 192, 180, 16}},
             {Kind::DropDownList, 2008, "", {190, 188, 230, 24}},
             {Kind::Static, IDC_STATIC, "Hours :", {8, 226, 80, 16}},
             {Kind::Edit, 2010, "", {92, 224, 60, 22}},
             {Kind::Button, 2009, "...", {160, 224, 30, 22}}}};
}

// Only an icon and a text, and no handler is bound to either.
DialogTemplate PlainTemplate() {
    return {144,
            "About",
            430,
            300,
            {{Kind::Icon, IDC_STATIC, "", {8, 8, 32, 32}, 0, 0, kIconApp},
             {Kind::Static, IDC_STATIC, "Sample sheet of the dialog framework", {48, 16, 300, 16}}}};
}

}  // namespace

// ---- ChildDialog ----

ChildDialog::ChildDialog() : Dialog(ChildTemplate()) {}
void ChildDialog::DoDataExchange(DataExchange& dx) {
    dx.Text(4001, value);
}

// ---- SampleDialog ----

SampleDialog::SampleDialog() : Dialog(SampleTemplate()) {
    // The child gets the current text of 3001. Its result is logged as "child <result>", and 3001
    // is overwritten only on IDOK, so Cancel leaves the name as it was. With no backend installed,
    // RunModal reports a failure and returns IDCANCEL.
    BindClicked(3008, [this] {
        ChildDialog child;
        child.value = GetDlgItemText(3001);
        int r = child.DoModal();
        g_log.push_back("child " + std::to_string(r));
        if (r == IDOK) SetDlgItemText(3001, child.value);
    });
    BindClicked(3009, [this] { MessageBox("Reports are not available.", "", kMbOk | kMbIconInformation); });
}

// Controls are filled first; the base OnInitDialog is called last and its result returned.
bool SampleDialog::OnInitDialog() {
    auto& combo = GetCombo(3010);
    combo.AddString("Application Event Log", kIconLog);
    combo.AddString("Text Log File", kIconFile);
    combo.SetCurSel(0);
    auto& list = GetListBox(3011);
    // 3011 has kSorted, so the order shown need not be this insertion order.
    for (const char* s : {"zeta", "Alpha", "beta", "Gamma"}) list.AddString(s);
    auto& lv = GetListView(3012);
    lv.InsertColumn(0, "File", 140);
    lv.InsertColumn(1, "Type", 70);
    // The Mask column has width 0: it holds text but takes no room.
    lv.InsertColumn(2, "Mask", 0);
    for (const char* s : {"C:\\Logs\\a.log", "C:\\Logs\\b.log"}) {
        // Appends at the end (index = current count) and uses the returned index for the subitems.
        int i = lv.InsertItem(lv.GetItemCount(), s);
        lv.SetItemText(i, 1, "BATCH");
        lv.SetItemText(i, 2, "0111110");
    }
    lv.SetCheck(0, true);
    // The mask names both bits and the state sets both, so row 0 becomes selected and focused.
    lv.SetItemState(0, kSelected | kFocused, kSelected | kFocused);
    GetPicker(3013).SetTime({2000, 1, 1, 8, 30, 0});
    // Checks 3006 and clears the other radio button of the range 3006 to 3007.
    CheckRadioButton(3006, 3007, 3006);
    return Dialog::OnInitDialog();
}

void SampleDialog::DoDataExchange(DataExchange& dx) {
    dx.Text(3001, name);
    dx.Int(3002, count);
    dx.Check(3005, enabled);
}

// ---- CheckListPage ----

CheckListPage::CheckListPage(int index) : PropertyPage(CheckListTemplate()), index_(index) {
    SetIcon(328);
    // Aggregate order follows Entry: name, count, response, command, enabled; hour and minute stay
    // 0. The response is an index into the combo filled in OnInitDialog, so 2 is "Reboot the
    // Server".
    entries = {{"Ensure Alerter service is running", 1, 0, "", false},
               {"Ensure Event Log service is running", 1, 0, "", true},
               {"Ensure Print Spooler service is running", 2, 3, "net start spooler", false}};
    // The edits and the picker mark the page modified only once loaded is 1, so the fills done by
    // OnInitDialog and ShowEntry do not count as changes.
    for (int id : {1012, 1238, 1000}) BindChange(id, [this] { MarkModifiedIfLoaded(); });
    BindDateTimeChange(1060, [this] { MarkModifiedIfLoaded(); });
    // Responses 3 and 4 ("Run a Command", "Run a VBScript") enable the command edit; any other
    // response clears it and disables it.
    BindSelChange(1039, [this] {
        int r = GetCombo(1039).GetCurSel();
        bool command = r == 3 || r == 4;
        if (!command) SetDlgItemText(1238, "");
        EnableItem(1238, command);
        MarkModifiedIfLoaded();
    });
    // Returning false from this handler refuses the list view's state change.
    BindItemChanging(1013, [this](const ItemChange& c) { return OnItemChanging(c); });
    BindItemChanged(1013, [this](const ItemChange& c) { OnItemChanged(c); });
    BindDblClk(1013,
               [this] { g_log.push_back("dblclk " + std::to_string(GetListView(1013).GetSelectedItem())); });
}

// The base is called first. Loaded stays 0 while the combo, the rows and the interval 5 in 1000
// are set. Selecting row 0 then shows entry 0 through OnItemChanged.
bool CheckListPage::OnInitDialog() {
    PropertyPage::OnInitDialog();
    auto& combo = GetCombo(1039);
    for (const char* s : {"No Response - Alert Only", "No Response - Log Only", "Reboot the Server",
                          "Run a Command", "Run a VBScript"})
        combo.AddString(s);
    combo.SetCurSel(0);
    auto& lv = GetListView(1013);
    lv.InsertColumn(0, "", 350);
    lv.SetExtendedStyle(kCheckBoxes | kFullRowSelect | kSingleSelection);
    for (size_t i = 0; i < entries.size(); ++i) {
        lv.InsertItem(static_cast<int>(i), entries[i].name);
        // The check state is set while loaded is 0, so OnItemChanged returns before it reaches
        // entries.
        lv.SetCheck(static_cast<int>(i), entries[i].enabled);
    }
    SetDlgItemInt(1000, 5);
    lv.SetItemState(0, kSelected | kFocused, kSelected | kFocused);  // shows entry 0
    loaded = 1;
    return true;
}

// Item must be a valid index into entries; loaded is 0 during the fill so that the handlers of
// 1012, 1039, 1238 and 1060 do not mark the page modified.
void CheckListPage::ShowEntry(int item) {
    loaded = 0;
    const Entry& e = entries[item];
    SetDlgItemInt(1012, e.count);
    GetCombo(1039).SetCurSel(e.response);
    bool command = e.response == 3 || e.response == 4;
    SetDlgItemText(1238, command ? e.command : "");
    EnableItem(1238, command);
    GetPicker(1060).SetTime({2000, 1, 1, e.hour, e.minute, 0});
    loaded = 1;
}

// A negative item is ignored; otherwise every field is read back from the controls.
void CheckListPage::SaveEntry(int item) {
    if (item < 0) return;
    Entry& e = entries[item];
    e.count = GetDlgItemInt(1012);
    e.response = GetCombo(1039).GetCurSel();
    // For responses other than 3 and 4 the edit has been blanked, so an empty command is stored.
    e.command = GetDlgItemText(1238);
    e.hour = GetPicker(1060).GetTime().hour;
    e.minute = GetPicker(1060).GetTime().minute;
}

// The command is checked before the count, and only the first failure is reported. Example:
// response 3 with command "   " gives npos from find_first_not_of(' '), so the error box appears
// and focus moves to 1238. Only spaces count as blank.
bool CheckListPage::Validate() {
    int r = GetCombo(1039).GetCurSel();
    if ((r == 3 || r == 4) && GetDlgItemText(1238).find_first_not_of(' ') == std::string::npos) {
        MessageBox("You must enter a valid Command", "", kMbOk | kMbIconError);
        GotoDlgCtrl(1238);
        return false;
    }
    if (GetDlgItemInt(1012) < 1) {
        MessageBox("The count must be 1 or higher ...", "", kMbOk | kMbIconWarning);
        GotoDlgCtrl(1012);
        return false;
    }
    return true;
}

// Acts on the focused item losing its selection or focus; the latch makes the second notification of
// one click (deselect, then unfocus) pass silently after a failed validation.
bool CheckListPage::OnItemChanging(const ItemChange& c) {
    // The focused row is losing its selection or focus: it had focus, a selected or focused bit
    // changed, and it does not end both selected and focused.
    bool losing = (c.oldState & kFocused) && (c.changed & (kSelected | kFocused)) &&
                  !((c.newState & kSelected) && (c.newState & kFocused));
    if (!losing) return true;
    // Armed (1): validate. When validation succeeds, save the row and allow the change; the latch
    // stays armed.
    if (latch) {
        if (Validate()) {
            SaveEntry(c.item);
            return true;
        }
        // Failure disarms the latch, so the second notification of the same click is refused
        // without another box.
        latch = 0;
        return false;
    }
    // Disarmed: refuse silently and re-arm, so that the next click validates again.
    latch = 1;
    return false;
}

void CheckListPage::OnItemChanged(const ItemChange& c) {
    auto& lv = GetListView(1013);
    // Gaining focus shows the entry even before loaded is 1, which is how OnInitDialog's selection
    // of row 0 fills the edits.
    if ((c.newState & kFocused) && !(c.oldState & kFocused)) ShowEntry(c.item);
    if (!loaded) return;
    unsigned oldImage = StateImageOf(c.oldState), newImage = StateImageOf(c.newState);
    // A toggle is only a change between state images 1 and 2; 2 is checked, as the enabled
    // assignment below shows. Any move to or from 0 is ignored.
    bool toggled = (oldImage == 1 && newImage == 2) || (oldImage == 2 && newImage == 1);
    if (!toggled) return;
    // The user checked a row other than the selected one. Its image is restored to the old value
    // through 0, and the shown entry is validated. Only when validation succeeds is the new image
    // reapplied, again through 0, and the row selected and focused so that its entry is shown.
    if (c.item != lv.GetSelectedItem()) {
        lv.SetItemState(c.item, 0, kStateImageMask);
        lv.SetItemState(c.item, StateImage(oldImage), kStateImageMask);
        if (!Validate()) return;
        lv.SetItemState(c.item, 0, kStateImageMask);
        lv.SetItemState(c.item, StateImage(newImage), kStateImageMask);
        lv.SetItemState(c.item, kSelected | kFocused, kSelected | kFocused);
    }
    // Records the check in entries and marks the page modified.
    entries[c.item].enabled = newImage == 2;
    SetModified(true);
}

// Keeps the page active while the shown entry is invalid; otherwise saves the selected row.
bool CheckListPage::OnKillActive() {
    if (!Validate()) return false;
    SaveEntry(GetListView(1013).GetSelectedItem());
    return true;
}

void CheckListPage::ApplyTail() {
    auto* sheet = GetParentSheet();
    if (!sheet || !sheet->IsApplyEnabled()) return;
    // Asks the siblings with this page's index. Example: for checks (index 0), options (1) and
    // about (2) each answer 1 because 0 is below their index, so no "tail" is logged.
    if (QuerySiblings(2, index_) != 0) return;
    g_log.push_back("tail " + Caption());
}

void CheckListPage::OnOK() {
    g_log.push_back("apply " + Caption());
    ApplyTail();
}

// Answers 1 to query 2 only when the asking page's index is below this page's own.
intptr_t CheckListPage::OnQuerySiblings(intptr_t wParam, intptr_t lParam) {
    return (wParam == 2 && lParam < index_) ? 1 : 0;
}

// ---- OptionsPage ----

OptionsPage::OptionsPage(int index) : PropertyPage(OptionsTemplate()), index_(index) {
    SetIcon(150);
    // Like CheckListPage, the page is marked modified only after OnInitDialog has set loaded.
    BindClicked(2001, [this] {
        if (loaded) SetModified(true);
    });
    BindChange(2005, [this] {
        if (loaded) SetModified(true);
    });
    // The filter lists "|"-separated pairs of name and pattern, closed by "||". A returned path
    // selects combo entry 1 ("Text Log File") and is logged. A cancel changes nothing, and with no
    // services installed the file dialog is always cancelled.
    BindClicked(2009, [this] {
        FileDialogRequest r;
        r.title = "Select a file";
        r.filter = "All Files (*.*)|*.*|Log Files (*.log)|*.log||";
        r.hideReadOnly = true;
        r.owner = this;
        if (auto path = ShowFileDialog(r)) {
            GetCombo(2008).SetCurSel(1);
            g_log.push_back("file " + *path);
        }
    });
}

// The text of 2005 is set while loaded is still 0, so its change handler does not mark the page
// modified.
bool OptionsPage::OnInitDialog() {
    PropertyPage::OnInitDialog();
    for (const char* s : {"192.168.1.20", "10.0.0.1", "Localhost", "alpha.example"})
        GetListBox(2004).AddString(s);
    auto& combo = GetCombo(2008);
    combo.AddString("Application Event Log", kIconLog);
    combo.AddString("Text Log File", kIconFile);
    combo.AddString("Windows Event Log", kIconLog);
    combo.SetCurSel(0);
    CheckRadioButton(2002, 2003, 2002);
    SetDlgItemText(2005, "INSERT INTO Alerts VALUES ('<$$MESSAGE>')");
    loaded = 1;
    return true;
}

void OptionsPage::DoDataExchange(DataExchange& dx) {
    dx.Check(2001, logging);
    dx.Int(2010, hours);
}

void OptionsPage::OnOK() {
    g_log.push_back("apply " + Caption());
    auto* sheet = GetParentSheet();
    // The same rule as CheckListPage::ApplyTail. Example: options has index 1, and about (2)
    // answers 1, so no "tail" is logged.
    if (sheet && sheet->IsApplyEnabled() && QuerySiblings(2, index_) == 0)
        g_log.push_back("tail " + Caption());
}

intptr_t OptionsPage::OnQuerySiblings(intptr_t wParam, intptr_t lParam) {
    return (wParam == 2 && lParam < index_) ? 1 : 0;
}

// ---- PlainPage ----

PlainPage::PlainPage(int index) : PropertyPage(PlainTemplate()), index_(index) {
    SetIcon(330);
}

// With refuseApply set, logs "refuse <caption> <index>" and returns false instead of applying;
// otherwise the base decides.
bool PlainPage::OnApply() {
    if (refuseApply) {
        g_log.push_back("refuse " + Caption() + " " + std::to_string(index_));
        return false;
    }
    return PropertyPage::OnApply();
}

// ---- SampleSheet ----

SampleSheet::SampleSheet() : PropertySheet("Sample Sheet - Local Machine") {
    SetIcon(kIconApp);
    SetHelpButton(true);
    // Pages are added in the order of their indexes 0, 1 and 2, which the sibling queries compare.
    AddPage(&checks);
    AddPage(&options);
    AddPage(&about);
}

bool SampleSheet::OnInitDialog() {
    PropertySheet::OnInitDialog();
    int h = ClientHeight();
    // The buttons sit 30 above the client bottom. Example: h = 300 puts them at y = 270, and their
    // height of 23 leaves 7 below.
    CreateControl({Kind::IconButton, 101, "Reports...", {6, h - 30, 25, 23}, 0, 0, kIconReports});
    CreateControl({Kind::IconButton, 102, "Start...", {37, h - 30, 25, 23}, 0, 0, kIconStart});
    BindClicked(101, [] { g_log.push_back("reports"); });
    BindClicked(102, [this] {
        // Reads its own caption. "Start..." makes running true and the button then shows
        // "Stop..."; "Stop..." makes running false.
        running = GetDlgItemText(102) != "Stop...";
        ShowState();
    });
    ShowState();
    Item(IDOK).SetFocus();
    // Timer 1 fires every 20000 ms; OnTimer only redraws 102 from running.
    SetTimer(1, 20000);
    return false;
}

// Button 101 is enabled only while running.
void SampleSheet::ShowState() {
    auto& b = GetButton(102);
    b.SetIcon(running ? kIconStop : kIconStart);
    b.SetWindowText(running ? "Stop..." : "Start...");
    EnableItem(101, running);
}

void SampleSheet::OnTimer(int timerId) {
    if (timerId == 1) ShowState();
}

bool SampleSheet::OnCommand(int id) {
    // Cancel with Apply enabled asks first: IDNO consumes the command and the sheet stays open.
    // Without installed services the yes/no box gets IDYES, so Cancel proceeds.
    if (id == IDCANCEL && IsApplyEnabled() &&
        MessageBox("Discard the changes?", "Cancel Changes Now", kMbYesNo | kMbIconQuestion) == IDNO)
        return true;
    return PropertySheet::OnCommand(id);
}

}  // namespace sample

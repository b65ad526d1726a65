/*
 * Provides two modal dialogs for the event log page. CAddEditLogPage edits one log check: the
 * caller fills its m_ fields before DoModal, and OnInitDialog shows them. The type combo decides
 * which fields are usable, and OnOK validates the input and writes the name, file, source, event
 * ID, log type, event type index, phrases and the all/any choice back into the fields. Include and
 * exclude phrases share one sorted list box and are told apart only by each row's icon.
 * CKeywordDlg edits a single phrase and rejects one already in the owner's list.
 */
#include "config/pages/eventlogs_dialogs.h"

#include <strings.h>

#include <string>

#include "config/dialogs/kvpx_utl.h"
#include "config/pages/eventlogs_page.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/eventlog.h"

using namespace framework;
using namespace eventlogsids;

namespace {

constexpr const char* kModule = "kvPXUlvarCfg";
constexpr const char* kBrowseFilter = "All Files (*.*)|*.*|Log Files (*.log)|*.log||";
constexpr const char* kBrowseTitle = "Select a file";
constexpr const char* kDeleteQuestion = "Are you sure you want to delete this entry ...?";
constexpr const char* kNameExists = "The name of the check entered already exists in the list ...";
constexpr const char* kPhraseExists = "The value entered already exists in the list ...";

struct TypeChoice {
    const char* text;
    int icon;
};
// The row index is the log type: m_LogType selects the combo row and is read back from it.
// ApplyTypeRule compares that index with the log type constants, so this order must match them.
const TypeChoice kTypes[] = {
    {"Application Event Log", kIconEventLog}, {"System Event Log", kIconEventLog},
    {"Security Event Log", kIconEventLog},    {"Text Log File", kIconLogFile},
    {"Memory Mapped Log File", kIconLogFile}, {"Windows Event Log", kIconEventLog},
};

// The keyword list is sorted, so a phrase's row follows its text rather than the order in which it
// was added.
DialogTemplate AddEditTemplate() {
    return {kAddEditLogTemplateId,
            kAddEditLogCaption,
            520,
            470,
            {{Kind::Static,
              IDC_STATIC,
              "This option allows you to monitor Windows Event Logs && text-based log files. Simply define "
              "the file you wish to monitor and the events/messages you wish to detect ...",
              {10, 8, 500, 32}},
             {Kind::GroupBox, IDC_STATIC, "Monitor Criteria", {10, 44, 500, 384}},
             {Kind::Static, IDC_STATIC, "Refer to this log file or check as : ", {20, 64, 220, 16}},
             {Kind::Edit, kName, "", {240, 62, 260, 22}},
             {Kind::Static, IDC_STATIC, "The type of this file is : ", {20, 94, 220, 16}},
             {Kind::DropDownList, kType, "", {240, 90, 260, 24}},
             {Kind::Static, IDC_STATIC, "The Name and/or Path of this file is : ", {20, 124, 220, 16}},
             {Kind::Edit, kFile, "", {240, 122, 220, 22}},
             {Kind::Button, kBrowse, "...", {466, 122, 34, 22}},
             {Kind::CheckBox, kUseEventType, "Event Type ...", {20, 154, 200, 18}},
             {Kind::DropDownList, kEventType, "", {240, 150, 260, 24}},
             {Kind::CheckBox, kUseSource, "Event Source ...", {20, 184, 200, 18}},
             {Kind::Edit, kSource, "", {240, 182, 260, 22}},
             {Kind::CheckBox, kUseEventId, "Event ID ...", {20, 214, 200, 18}},
             {Kind::Edit, kEventId, "", {240, 212, 260, 22}},
             {Kind::Static, IDC_STATIC, "Keywords and/or Phrases to Check or Ignore ...", {20, 244, 400, 16}},
             {Kind::ListBox, kKeywords, "", {20, 264, 380, 100}, kSorted | kVScroll},
             {Kind::Button, kAddKeyword, "Add Keyword", {406, 264, 94, 23}},
             {Kind::Button, kAddExclude, "Add Exclude", {406, 290, 94, 23}},
             {Kind::Button, kEditKeyword, "Edit", {406, 316, 94, 23}},
             {Kind::Button, kDeleteKeyword, "Delete", {406, 342, 94, 23}},
             {Kind::Static, IDC_STATIC, "To tigger an alert ...", {20, 374, 140, 16}},
             {Kind::Radio, kAllPhrases, "All phrases", {160, 372, 120, 18}, kGroup},
             {Kind::Radio, kAnyPhrase, "Any phrase must be present", {290, 372, 210, 18}},
             {Kind::Button, IDOK, "OK", {354, 436, 75, 23}, kDefaultButton},
             {Kind::Button, IDCANCEL, "Cancel", {435, 436, 75, 23}}}};
}

DialogTemplate KeywordTemplate() {
    return {kKeywordTemplateId,
            kKeywordCaption,
            420,
            170,
            {{Kind::Static,
              IDC_STATIC,
              "Please enter/edit the keyword or phrase you wish Kolvane to monitor or ignore ...",
              {10, 10, 400, 32}},
             {Kind::MultiLineEdit, kPhrase, "", {10, 46, 400, 80}, kVScroll},
             {Kind::Button, IDOK, "OK", {254, 136, 75, 23}, kDefaultButton},
             {Kind::Button, IDCANCEL, "Cancel", {335, 136, 75, 23}}}};
}

// Logs at error level under this module, with the show flag set to 1.
void ShowError(const char* function, const char* text) {
    kvPXLog_Write(KVPXLOG_ERROR, 1, 0, kModule, function, "s", text);
}

// The standard logs' names as the host's event log spells them (the type rule's fixed file names).
std::string StandardLogName(const char* name) {
    // When the host gives no spelling for the log, the plain name is used.
    std::string stored;
    return platform::EventLogName(name, stored) ? stored : std::string(name);
}

}  // namespace

// ---- CKeywordDlg ----

CKeywordDlg::CKeywordDlg(const ListBox* ownerList, std::string phrase)
    : Dialog(KeywordTemplate()), m_Phrase(std::move(phrase)), ownerList_(ownerList), original_(m_Phrase) {}

bool CKeywordDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    LimitDlgItemText(0, this, kPhrase, kPhraseBufferSize);
    return true;
}

void CKeywordDlg::DoDataExchange(DataExchange& dx) {
    dx.Text(kPhrase, m_Phrase);
}

void CKeywordDlg::OnOK() {
    // Any failing check keeps the dialog open. The text is exchanged, must be non-empty, must pass
    // the character check with '*', and must not already be in the owner's list.
    if (!UpdateData(true)) return;
    if (!kvPXUTL_ValidateEntry(this, kPhrase, "Phrase entered")) return;
    if (!kvUTL_ValidateChars(this, kPhrase, "Phrase entered", '*', 0)) return;
    // The duplicate search runs only for a changed phrase, so reopening a phrase and pressing OK
    // does not find the phrase itself. The search ignores case, so "Disk Full" matches "disk
    // full".
    if (m_Phrase != original_ && ownerList_) {
        for (int i = 0; i < ownerList_->GetCount(); ++i) {
            if (strcasecmp(ownerList_->GetText(i).c_str(), m_Phrase.c_str()) == 0) {
                SelectDlgItemText(this, kPhrase);
                ShowError("CKeywordDlg::OnOK", kPhraseExists);
                return;
            }
        }
    }
    EndDialog(IDOK);
}

// ---- CAddEditLogPage ----

CAddEditLogPage::CAddEditLogPage() : Dialog(AddEditTemplate()) {
    BindSelChange(kType, [this] { OnSelchangeType(); });
    BindSelChange(kEventType, [this] { Changed(); });
    BindClicked(kUseEventType, [this] { OnUseEventType(); });
    BindClicked(kUseSource, [this] { OnUseField(kUseSource, kSource); });
    BindClicked(kUseEventId, [this] { OnUseField(kUseEventId, kEventId); });
    for (int id : {kName, kFile, kSource, kEventId}) BindChange(id, [this] { Changed(); });
    BindClicked(kAllPhrases, [this] { Changed(); });
    BindClicked(kAnyPhrase, [this] { Changed(); });
    BindClicked(kBrowse, [this] { OnBrowse(); });
    BindClicked(kAddKeyword, [this] { OnAddPhrase(true); });
    BindClicked(kAddExclude, [this] { OnAddPhrase(false); });
    BindClicked(kEditKeyword, [this] { OnEditPhrase(); });
    BindDblClk(kKeywords, [this] { OnEditPhrase(); });
    BindClicked(kDeleteKeyword, [this] { OnDeletePhrase(); });
}

void CAddEditLogPage::Changed() {
    // Reset to 0 at the end of OnInitDialog, so changes made while the dialog is filled do not
    // count.
    m_Changed = 1;
}

void CAddEditLogPage::DoDataExchange(DataExchange& dx) {
    dx.Text(kName, m_Name);
    dx.Text(kFile, m_File);
    dx.Text(kSource, m_Source);
    dx.Text(kEventId, m_EventID);
}

bool CAddEditLogPage::OnInitDialog() {
    // startName_ lets OnOK skip the duplicate-name check when the name is unchanged. The file,
    // source, event ID and event type are copied first because ApplyTypeRule clears or replaces
    // those controls.
    startName_ = m_Name;
    const std::string file = m_File, source = m_Source, eventId = m_EventID;
    const int eventType = m_EventTypeIndex;
    Dialog::OnInitDialog();
    for (int id : {kName, kFile, kSource, kEventId}) LimitDlgItemText(0, this, id, kLogTextBufferSize);
    ComboBox& types = GetCombo(kType);
    for (const TypeChoice& t : kTypes) types.AddString(t.text, t.icon);
    // The stored log type picks the combo row before ApplyTypeRule, which reads that row.
    types.SetCurSel(m_LogType);
    ApplyTypeRule();
    // Set after ApplyTypeRule, whose FillEventTypes empties and refills this combo.
    GetCombo(kEventType).SetCurSel(eventType);

    ListBox& keywords = GetListBox(kKeywords);
    for (const std::string& phrase : m_Include) keywords.AddString(phrase, kIconInclude);
    for (const std::string& phrase : m_Exclude) keywords.AddString(phrase, kIconExclude);
    // The all/any choice is shown from m_And only when there are phrases; an empty list always
    // shows Any.
    if (keywords.GetCount() > 0) {
        keywords.SetCurSel(0);
        CheckRadioButton(kAllPhrases, kAnyPhrase, m_And ? kAllPhrases : kAnyPhrase);
    } else {
        EnableItem(kEditKeyword, false);
        EnableItem(kDeleteKeyword, false);
        CheckRadioButton(kAllPhrases, kAnyPhrase, kAnyPhrase);
    }

    // For event log types, the source and event ID are restored, each with its box ticked and its
    // field enabled only when non-empty. An event type index inside the combo turns the type
    // filter on; -1 or an index past the list turns it off.
    if (!IsLogFileType(m_LogType)) {
        SetDlgItemText(kSource, source);
        CheckDlgButton(kUseSource, source.empty() ? 0 : 1);
        EnableItem(kSource, !source.empty());
        SetDlgItemText(kEventId, eventId);
        CheckDlgButton(kUseEventId, eventId.empty() ? 0 : 1);
        EnableItem(kEventId, !eventId.empty());
        ComboBox& types2 = GetCombo(kEventType);
        if (eventType >= 0 && eventType < types2.GetCount()) {
            CheckDlgButton(kUseEventType, 1);
            EnableItem(kEventType, true);
            types2.SetCurSel(eventType);
        } else {
            CheckDlgButton(kUseEventType, 0);
            EnableItem(kEventType, false);
            types2.SetCurSel(-1);
        }
    }
    // A stored file replaces the text ApplyTypeRule put in, including the host spelling of a
    // standard log; an empty one leaves that text in place.
    if (!file.empty()) SetDlgItemText(kFile, file);
    m_Changed = 0;
    GotoDlgCtrl(kFile);
    return false;  // the focus is set
}

// The rows depend on the type: a security log offers two audit rows, the other event log types
// offer Error, Warning and Information, and log file types leave the combo empty. So index 0 means
// Success Audit for one type and Error for another.
void CAddEditLogPage::FillEventTypes(int logType) {
    ComboBox& list = GetCombo(kEventType);
    list.ResetContent();
    if (IsLogFileType(logType)) return;
    if (logType == kSecurityEventLog) {
        list.AddString("Success Audit", kIconAuditSuccess);
        list.AddString("Failed Audit", kIconAuditFailure);
    } else {
        list.AddString("Error", kIconError);
        list.AddString("Warning", kIconWarning);
        list.AddString("Information", kIconInformation);
    }
    // Row 0 is preselected only while the event type filter is ticked.
    if (IsDlgButtonChecked(kUseEventType)) list.SetCurSel(0);
}

void CAddEditLogPage::ApplyTypeRule() {
    const int type = GetCombo(kType).GetCurSel();
    // The three standard logs have a fixed file, shown in the host's spelling with the file field
    // and Browse disabled. A log file type empties the field, and the Windows Event Log type keeps
    // what was typed.
    const char* fixed = type == kApplicationEventLog ? "Application"
                        : type == kSystemEventLog    ? "System"
                        : type == kSecurityEventLog  ? "Security"
                                                     : nullptr;
    if (fixed) {
        SetDlgItemText(kFile, StandardLogName(fixed));
        EnableItem(kFile, false);
        EnableItem(kBrowse, false);
    } else {
        if (IsLogFileType(type)) SetDlgItemText(kFile, "");
        EnableItem(kFile, true);
        EnableItem(kBrowse, true);
    }
    const bool events = !IsLogFileType(type);
    // Log files have no event filters, so all three are unticked, their texts emptied and their
    // fields disabled, and OnOK reads them as empty.
    if (!events) {
        for (int id : {kUseEventType, kUseSource, kUseEventId}) CheckDlgButton(id, 0);
        SetDlgItemText(kSource, "");
        SetDlgItemText(kEventId, "");
        EnableItem(kSource, false);
        EnableItem(kEventId, false);
        EnableItem(kEventType, false);
    }
    for (int id : {kUseEventType, kUseSource, kUseEventId}) EnableItem(id, events);
    FillEventTypes(type);
    // This also marks the dialog changed when called from OnInitDialog; that mark is cleared at
    // its end.
    Changed();
}

void CAddEditLogPage::OnSelchangeType() {
    ApplyTypeRule();
}

void CAddEditLogPage::OnUseEventType() {
    ComboBox& list = GetCombo(kEventType);
    if (IsDlgButtonChecked(kUseEventType)) {
        EnableItem(kEventType, true);
        // Ticking the filter selects the first event type; unticking it clears the selection.
        list.SetCurSel(0);
    } else {
        EnableItem(kEventType, false);
        list.SetCurSel(-1);
    }
    Changed();
}

void CAddEditLogPage::OnUseField(int check, int field) {
    if (IsDlgButtonChecked(check)) {
        EnableItem(field, true);
    } else {
        EnableItem(field, false);
        // Unticking clears the text, so OnOK's data exchange reads it as empty.
        SetDlgItemText(field, "");
    }
    Changed();
}

void CAddEditLogPage::OnBrowse() {
    FileDialogRequest request;
    request.title = kBrowseTitle;
    request.filter = kBrowseFilter;
    request.hideReadOnly = true;
    request.owner = this;
    // A cancelled file dialog leaves the field as it was.
    if (std::optional<std::string> chosen = ShowFileDialog(request)) SetDlgItemText(kFile, *chosen);
}

void CAddEditLogPage::OnAddPhrase(bool include) {
    ListBox& list = GetListBox(kKeywords);
    CKeywordDlg dialog(&list);
    if (dialog.DoModal() != IDOK) return;
    // The list is sorted, so the row AddString returns is where the phrase landed; the icon
    // records whether it is included or excluded.
    int at = list.AddString(dialog.m_Phrase, include ? kIconInclude : kIconExclude);
    list.SetCurSel(at);
    EnableItem(kEditKeyword, true);
    EnableItem(kDeleteKeyword, true);
    Changed();
}

void CAddEditLogPage::OnEditPhrase() {
    ListBox& list = GetListBox(kKeywords);
    const int at = list.GetCurSel();
    if (at < 0) return;
    // The current text is passed as the original, so keeping it unchanged skips the duplicate
    // check.
    CKeywordDlg dialog(&list, list.GetText(at));
    if (dialog.DoModal() != IDOK) return;
    // The icon is read before the row is removed, so the edited phrase keeps its include or
    // exclude kind.
    const int icon = list.GetItemIcon(at);
    list.DeleteString(at);
    list.InsertString(at, dialog.m_Phrase, icon);
    list.SetCurSel(at);
    Changed();
}

void CAddEditLogPage::OnDeletePhrase() {
    ListBox& list = GetListBox(kKeywords);
    const int at = list.GetCurSel();
    if (at < 0) return;
    // Nothing is removed unless the user answers Yes.
    if (MessageBox(kDeleteQuestion, kCfgApplicationTitle, kMbYesNo | kMbIconQuestion) != IDYES) return;
    list.DeleteString(at);
    Changed();
    if (list.GetCount() > 0) {
        // Selects the row that took the deleted one's place, or the last row when the deleted one
        // was last: with rows 0 to 4, deleting row 4 selects row 3.
        list.SetCurSel(at < list.GetCount() ? at : list.GetCount() - 1);
    } else {
        EnableItem(kEditKeyword, false);
        EnableItem(kDeleteKeyword, false);
    }
}

void CAddEditLogPage::OnOK() {
    // The all/any choice is read before the validation below.
    m_And = GetCheckedRadioButton(kAllPhrases, kAnyPhrase) == kAllPhrases;
    // Validation stops at the first failure and keeps the dialog open. The source and event ID
    // must be non-empty only when their filters are ticked.
    if (!kvPXUTL_ValidateEntry(this, kFile, "Log File/Event Log Name")) return;
    if (!kvPXUTL_ValidateEntry(this, kName, "Test Name")) return;
    if (IsDlgButtonChecked(kUseSource) && !kvPXUTL_ValidateEntry(this, kSource, "Source Name")) return;
    if (IsDlgButtonChecked(kUseEventId) && !kvPXUTL_ValidateEntry(this, kEventId, "Event ID")) return;
    const std::string name = GetDlgItemText(kName);
    // A changed name is checked against the owner's other checks; without an owner, or with the
    // name unchanged, no check is made.
    if (m_Owner && name != startName_ && m_Owner->OnFindName(name)) {
        SelectDlgItemText(this, kName);
        ShowError("CAddEditLogPage::OnOK", kNameExists);
        return;
    }
    // The phrase lists are rebuilt from the list box, each row going to m_Include or m_Exclude by
    // its icon.
    m_Include.clear();
    m_Exclude.clear();
    const ListBox& list = GetListBox(kKeywords);
    for (int i = 0; i < list.GetCount(); ++i)
        (list.GetItemIcon(i) == kIconInclude ? m_Include : m_Exclude).push_back(list.GetText(i));
    if (!UpdateData(true)) return;
    m_LogType = GetCombo(kType).GetCurSel();
    // -1 stores that no event type filter is used.
    m_EventTypeIndex = IsDlgButtonChecked(kUseEventType) ? GetCombo(kEventType).GetCurSel() : -1;
    EndDialog(IDOK);
}

/*
 * Runs the counter browser. Browse lists the machine's performance objects before any window
 * opens. OnInitDialog fills the object list and preselects the start path's object, counter and
 * instance. Each change of object refills the counter and instance lists from the platform's
 * performance data. UpdateOk enables Add only when a counter is chosen and, if the object has
 * instances, one of those too. OnOK builds the path into chosen_, which Browse hands back. A
 * listing failure while the dialog is open stores its error in error_ and ends the dialog, and
 * Browse returns that error ahead of any other result.
 */
#include "config/dialogs/counter_browser.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/perfdata.h"

using namespace framework;
using namespace browseids;

namespace {

constexpr int kTemplateId = 1255;  // shown from the add-counter dialog's "Click Here ..." button

DialogTemplate BrowseTemplate(const std::string& caption) {
    return {kTemplateId,
            caption,
            0,
            0,
            {{Kind::Static, IDC_STATIC, "Computer :", {10, 12, 120, 16}},
             {Kind::Static, kMachine, "", {134, 12, 276, 16}},
             {Kind::Static, IDC_STATIC, "Performance object :", {10, 40, 120, 16}},
             {Kind::DropDownList, kObjects, "", {134, 36, 276, 24}},
             {Kind::Static, IDC_STATIC, "Select counter from list :", {10, 70, 196, 16}},
             {Kind::ListBox, kCounters, "", {10, 90, 196, 180}, kVScroll},
             {Kind::Static, IDC_STATIC, "Select instance from list :", {214, 70, 196, 16}},
             {Kind::ListBox, kInstances, "", {214, 90, 196, 180}, kVScroll},
             {Kind::Button, IDOK, "Add", {254, 282, 75, 23}, kDefaultButton},
             {Kind::Button, IDCANCEL, "Close", {335, 282, 75, 23}}}};
}

// Strips only leading backslashes, so "\\FS2" and "FS2" both give "FS2". A name made only of
// backslashes becomes empty, which means this computer.
std::string WithoutBackslashes(std::string name) {
    size_t start = name.find_first_not_of('\\');
    return start == std::string::npos ? "" : name.substr(start);
}

}  // namespace

CBrowseCountersDlg::CBrowseCountersDlg(std::string machine, std::string startPath, const std::string& caption)
    : Dialog(BrowseTemplate(caption)), startPath_(std::move(startPath)) {
    machine_ = WithoutBackslashes(std::move(machine));
    // The local computer named explicitly is stored as empty, so the machine label and OnOK fall
    // back to ComputerName for it.
    if (platform::EqualsNoCase(machine_, platform::ComputerName())) machine_.clear();
    BindSelChange(kObjects, [this] { OnSelchangeObject(); });
    BindSelChange(kCounters, [this] { UpdateOk(); });
    BindSelChange(kInstances, [this] { UpdateOk(); });
    // A double click adds the counter only while Add is enabled, so it follows the same rule as
    // the button.
    BindDblClk(kCounters, [this] {
        if (Item(IDOK).IsWindowEnabled()) OnOK();
    });
}

uint32_t CBrowseCountersDlg::Browse(std::string& path) {
    objects_.clear();
    // Listing up front lets a machine with no readable objects fail before any window opens.
    if (!platform::EnumPerfObjects(machine_, objects_) || objects_.empty()) return kBrowseNoObjects;
    // Reset so that results of an earlier run of the same dialog cannot carry into this one.
    error_ = 0;
    chosen_.clear();
    int result = DoModal();
    // An error stored by OnSelchangeObject takes precedence over the IDABORT result that ended the
    // dialog.
    if (error_ != 0) return error_;
    if (result != IDOK || chosen_.empty()) return kBrowseCancelled;
    path = chosen_;
    return 0;
}

bool CBrowseCountersDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetDlgItemText(kMachine, "\\\\" + (machine_.empty() ? platform::ComputerName() : machine_));
    ComboBox& objects = GetCombo(kObjects);
    for (const std::string& o : objects_) objects.AddString(o);
    platform::CounterPathElements start;
    // A start path that does not parse is treated like no start path, and the first object is
    // shown.
    bool haveStart = !startPath_.empty() && platform::ParseCounterPath(startPath_, start);
    int first = haveStart ? objects.FindStringExact(start.object) : -1;
    objects.SetCurSel(first < 0 ? 0 : first);
    OnSelchangeObject();
    if (haveStart && first >= 0) {
        SelectOrFirst(kCounters, start.counter);
        // The start path's instance is rebuilt as parent/instance plus #index when index is above
        // 0, so it can be matched against the list entries. For example, parent "0", instance "1"
        // and index 2 give "0/1#2".
        std::string instance = start.parent.empty() ? start.instance : start.parent + "/" + start.instance;
        if (start.index > 0) instance += "#" + std::to_string(start.index);
        SelectOrFirst(kInstances, instance);
        UpdateOk();
    }
    return true;
}

void CBrowseCountersDlg::SelectOrFirst(int listId, const std::string& text) {
    ListBox& list = GetListBox(listId);
    // An empty list keeps no selection. UpdateOk reads that as no counter chosen, but as an
    // acceptable instance list.
    if (list.GetCount() == 0) return;
    int index = text.empty() ? -1 : list.FindStringExact(text);
    list.SetCurSel(index < 0 ? 0 : index);
}

void CBrowseCountersDlg::OnSelchangeObject() {
    ListBox& counters = GetListBox(kCounters);
    ListBox& instances = GetListBox(kInstances);
    counters.ResetContent();
    instances.ResetContent();
    const std::string object = GetCombo(kObjects).GetWindowText();
    std::vector<std::string> counterNames, instanceNames;
    if (!platform::EnumPerfObjectItems(machine_, object, counterNames, instanceNames)) {
        // The object went away (or the machine's data became unreadable) while the dialog was open.
        error_ = platform::GetLastError() ? platform::GetLastError() : uint32_t(platform::kErrorFileNotFound);
        EndDialog(IDABORT);
        return;
    }
    for (const std::string& c : counterNames) counters.AddString(c);
    for (const std::string& i : instanceNames) instances.AddString(i);
    SelectOrFirst(kCounters, "");
    SelectOrFirst(kInstances, "");
    // An object without instances disables the instance list, and UpdateOk then needs only a
    // counter.
    EnableItem(kInstances, !instanceNames.empty());
    UpdateOk();
}

void CBrowseCountersDlg::UpdateOk() {
    bool counter = GetListBox(kCounters).GetCurSel() >= 0;
    bool instance = GetListBox(kInstances).GetCount() == 0 || GetListBox(kInstances).GetCurSel() >= 0;
    EnableItem(IDOK, counter && instance);
}

void CBrowseCountersDlg::OnOK() {
    ListBox& counters = GetListBox(kCounters);
    ListBox& instances = GetListBox(kInstances);
    if (counters.GetCurSel() < 0) return;
    const std::string machine = machine_.empty() ? platform::ComputerName() : machine_;
    // The path has the form \\machine\object(instance)\counter, with the instance part only when
    // the object has instances. For example: \\FS2\Processor(0)\% Processor Time.
    std::string path = "\\\\" + machine + "\\" + GetCombo(kObjects).GetWindowText();
    if (instances.GetCount() > 0) {
        // The dialog stays open without building a path when the object has instances but none is
        // selected.
        if (instances.GetCurSel() < 0) return;
        path += "(" + instances.GetText(instances.GetCurSel()) + ")";
    }
    path += "\\" + counters.GetText(counters.GetCurSel());
    chosen_ = path;
    EndDialog(IDOK);
}

/*
 * Helpers for testing the configuration utility. ValuePage is a monitor page with one edit box and
 * one check box; it reads and writes a single string value under kCV and records each save in
 * g_events. UtilityTest sets the host name and clears the registered pages around each test, then
 * runs the utility with given arguments. ProgramRecorder puts a shell script first on PATH that
 * logs each of its runs. SleepService creates a demand-start service running /bin/sleep 60 and
 * stops it when destroyed.
 */
#include "tests/config/app/app_test_support.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "config/app/config_app.h"
#include "config/app/monitor_sheet.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"
#include "platform/registry.h"

namespace cfgtest {

// The saves in the order they happened ("write <caption>"); each UtilityTest empties it.
std::vector<std::string> g_events;

namespace {

// Control ids 2001 (the edit box) and 2002 (the check box) are the ones ValuePage binds and reads.
framework::DialogTemplate ValueTemplate(const std::string& caption) {
    using namespace framework;
    return {900,
            caption,
            430,
            200,
            {{Kind::Static, IDC_STATIC, "Value :", {8, 10, 80, 16}},
             {Kind::Edit, 2001, "", {92, 8, 200, 22}, 0, 255},
             {Kind::CheckBox, 2002, "Restart the monitor automatically", {8, 40, 300, 20}}}};
}

}  // namespace

ValuePage::ValuePage(const std::string& caption, std::string valueName, bool settingsLike)
    : CMonitorPage(ValueTemplate(caption), "#" + valueName),
      valueName_(std::move(valueName)),
      settingsLike_(settingsLike) {
    // Both controls mark the page modified only once it is loaded, so filling them in OnInitDialog
    // does not count as an edit.
    BindChange(2001, [this] { MarkModifiedIfLoaded(); });
    BindClicked(2002, [this] { MarkModifiedIfLoaded(); });
}

bool ValuePage::OnInitDialog() {
    CMonitorPage::OnInitDialog();
    char value[256] = "";
    kvPXREG_ReadString(kCV, valueName_.c_str(), value, sizeof value, "");
    SetDlgItemText(2001, value);  // sends Change: the page is not loaded yet
    // Set only after the text is in place, since the Change sent by SetDlgItemText must not mark
    // the page modified.
    m_Loaded = 1;
    return true;
}

void ValuePage::SaveSettings() {
    // The key is made before the write, so that a host without CV still receives the value.
    kvPXREG_CreateKey(kCV);
    kvPXREG_WriteString(kCV, valueName_.c_str(), GetDlgItemText(2001).c_str());
    g_events.push_back("write " + Caption());
}

int ValuePage::StartAutomaticallyOnApply() {
    // A settings-like page answers from its own check box; any other page answers as the base page
    // does.
    if (settingsLike_) return IsDlgButtonChecked(2002);
    return CMonitorPage::StartAutomaticallyOnApply();
}

void RegisterValuePage(int slot, const std::string& caption, const std::string& valueName,
                       bool settingsLike) {
    // [=] copies caption, valueName and settingsLike into the factory, because the referenced
    // arguments are gone once registration returns; each call builds a new page.
    RegisterSheetPage(slot, [=](const SheetContext&) {
        return std::make_unique<ValuePage>(caption, valueName, settingsLike);
    });
}

UtilityTest::UtilityTest() {
    platform::SetHostSetting("computer_name", "CFGHOST");
    ClearSheetPages();
    g_events.clear();
}

UtilityTest::~UtilityTest() {
    ClearSheetPages();
}

bool UtilityTest::RunUtility(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"kvPXUlvarCfg"};
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of all, which must outlive Run, and ends with a null entry as
    // in main's convention.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    CConfigUtilityApp app;
    app.Run(int(all.size()), argv.data());
    // The main window is made only once a server has been chosen and reached.
    return app.MainWindow() != nullptr;
}

// An empty string when the key or the value is absent, so a missing value reads the same as an
// empty one.
std::string UtilityTest::ReadString(const std::string& hostRoot, const std::string& name) {
    auto store = platform::RegistryStore::ForRoot(hostRoot);
    platform::RegKey key = 0;
    if (store->OpenKey(platform::kRegRootKey, kCV, key) != 0) return "";
    platform::RegValue value;
    if (store->QueryValue(key, name, value) != 0) return "";
    std::string text;
    value.GetString(text);
    return text;
}

ProgramRecorder::ProgramRecorder(const std::string& dir, const std::string& name) {
    // The result is ignored, so a directory that already exists is fine.
    mkdir(dir.c_str(), 0700);
    program_ = dir + "/" + name;
    output_ = dir + "/" + name + ".runs";
    // Each run of the script appends its arguments as one line to output_.
    kvpxtest::WriteFile(program_, "#!/bin/sh\necho \"$*\" >> '" + output_ + "'\n");
    chmod(program_.c_str(), 0700);
    const char* path = std::getenv("PATH");
    // With PATH unset, the fallback is kept and the destructor sets PATH to it rather than
    // unsetting it.
    oldPath_ = path ? path : "/usr/bin:/bin";
    // The directory comes first, so the script is found before any program of the same name.
    setenv("PATH", (dir + ":" + oldPath_).c_str(), 1);
}

ProgramRecorder::~ProgramRecorder() {
    setenv("PATH", oldPath_.c_str(), 1);
}

std::vector<std::string> ProgramRecorder::WaitForRuns(size_t runs) const {
    std::vector<std::string> lines;
    // Polls up to 500 times at 10 ms, about 5 seconds. If fewer than runs lines appear, it returns
    // what it saw, so the caller's comparison shows the shortfall.
    for (int i = 0; i < 500; ++i) {
        lines.clear();
        std::istringstream in(kvpxtest::ReadFile(output_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.size() >= runs) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
}

SleepService::SleepService(const std::string& machine) {
    manager_ = platform::OpenSCManager(machine, platform::kScManagerAllAccess);
    // Demand start: nothing runs until Start is called.
    service_ = platform::CreateService(manager_, "kvPXUlvar", "Kolvane/Pyxon (File & Print) Monitor Server",
                                       platform::kServiceAllAccess, platform::kServiceWin32OwnProcess,
                                       platform::kServiceDemandStart, platform::kServiceErrorNormal,
                                       "/bin/sleep 60");
}

SleepService::~SleepService() {
    platform::ServiceStatus status;
    if (service_) {
        // The stop's result and status are not checked before the handles are closed.
        platform::ControlService(service_, platform::kServiceControlStop, &status);
        platform::CloseServiceHandle(service_);
    }
    if (manager_) platform::CloseServiceHandle(manager_);
}

bool SleepService::Start() {
    return service_ && platform::StartService(service_);
}

uint32_t SleepService::State() const {
    platform::ServiceStatus status;
    // 0 when there is no service or the query fails.
    if (!service_ || !platform::QueryServiceStatus(service_, &status)) return 0;
    return status.currentState;
}

uint32_t SleepService::ProcessId() const {
    platform::ServiceStatus status;
    uint32_t pid = 0;
    // 0 when there is no service or the query fails.
    if (!service_ || !platform::QueryServiceStatusEx(service_, &status, &pid)) return 0;
    return pid;
}

}  // namespace cfgtest

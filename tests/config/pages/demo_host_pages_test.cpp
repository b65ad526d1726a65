// The utility on the demo host: a host root seeded by the demo's own steps (scripts/demo.d, as
// scripts/run seeds demo-root), every page of the sheet shown in turn and left, then OK without an edit.
// The demo's settings must be those the utility writes itself: the registry is the same afterwards, and
// no page refuses to be left.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "config/app/monitor_sheet.h"
#include "config/dialogs/kvpx_utl.h"
#include "config/pages/sheet_pages.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "tests/config/pages/monitor_pages_test_support.h"

namespace {

using namespace framework;
using namespace pagestest;

// Single quotes around a text for the shell.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A dump with the entries of the event-log list unnumbered: the page writes that list in reverse order
// of loading, so each OK swaps the demo's two entries; what each entry holds must stay.
std::string WithLogEntriesUnnumbered(const std::string& dump) {
    static const std::regex kLogEntry(R"(\\LOGS\\Log[0-9]+\])");
    std::vector<std::string> keys;
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find("\n\n", at);
        if (end == std::string::npos) end = dump.size();
        keys.push_back(std::regex_replace(dump.substr(at, end - at), kLogEntry, "\\LOGS\\Log#]"));
        at = end + 2;
    }
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (const std::string& key : keys) out += key + "\n\n";
    return out;
}

class DemoHostPagesTest : public kvpxtest::HostTest {
  protected:
    DemoHostPagesTest() {
        InstallMessageBoxHook();
        ClearSheetPages();
        RegisterAllSheetPages();
    }
    ~DemoHostPagesTest() override {
        // What the demo leaves running until it ends (the SMTP sink, the stand-in services, a private
        // cupsd) is stopped with the test.
        if (seeded_) kvpxtest::RunShell("bash " + Quoted(root / "demo-ends.sh") + " >/dev/null 2>&1");
        kvPXLog_SetMessageBoxHook(nullptr);
        ClearSheetPages();
    }

    // Runs the demo's steps in this test's host root, with the spooler named (emulated or cups).
    void SeedDemoHost(const std::string& spooler) {
        const std::string source = KVPX_SOURCE_DIR;
        const std::string script =
            ". scripts/demo-on-exit.sh\n"
            "demo_on_exit() { shift; printf '%q ' \"$@\" >>\"$KVPX_HOST_ROOT/demo-ends.sh\"; echo "
            ">>\"$KVPX_HOST_ROOT/demo-ends.sh\"; }\n"
            "for step in scripts/demo.d/*.sh; do . \"$step\" || exit 1; done\n";
        const std::string command =
            "cd " + Quoted(source) + " && here=" + Quoted(source) + " build=" + Quoted(KVPX_BINARY_DIR) +
            " KVPX_HOST_ROOT=" + Quoted(root.path()) + " KVPX_DEMO_SPOOLER=" + spooler +
            " KVPX_DEMO_WEB_PORT=" + std::to_string(kvpxtest::FreeLoopbackPort()) + " bash -c " +
            Quoted(script) + " >" + Quoted(root / "seed.log") + " 2>&1";
        seeded_ = true;
        ASSERT_EQ(kvpxtest::RunShell(command), 0) << kvpxtest::ReadFile(root / "seed.log");
        // The demo's alert database is a data source of its own ODBC files, as the demo exports them.
        setenv("ODBCSYSINI", (root / "odbc").c_str(), 1);
        setenv("ODBCINI", (root / "odbc/odbc.ini").c_str(), 1);
    }

    // The registry (the key and its subtree; "" the whole of it) as kvPXHost dumps it, also kept in the
    // file `name` of the host root.
    std::string Dump(const std::string& key, const std::string& name) {
        const std::string out = root / name;
        EXPECT_EQ(kvpxtest::RunShell(Quoted(kvpxtest::BuiltProgram("tools/kvpxhost/kvPXHost")) +
                                     " reg dump " + Quoted(key) + " >" + Quoted(out)),
                  0);
        return kvpxtest::ReadFile(out);
    }

    // Opens the sheet with every page, shows and leaves each, presses OK: the registry below key is the
    // same.
    void EveryPageLeftAndOk(const std::string& key) {
        const std::string before = Dump(key, "dump-before.txt");
        ASSERT_NE(before.find("Disk Space"), std::string::npos);

        std::vector<std::unique_ptr<CMonitorPage>> pages = BuildSheetPages(SheetContext{});
        CPyxonMonitorSheet sheet{SheetCaption(""), ""};
        for (auto& p : pages) sheet.AddPage(p.get());
        driver.Open(sheet);
        ASSERT_EQ(sheet.GetPageCount(), 9);
        // Each page is shown, then left for the next one: a page that refuses shows its warning box,
        // which fails the test, and stays active.
        for (int i = 1; i < sheet.GetPageCount(); ++i) {
            driver.SwitchTab(i);
            ASSERT_EQ(sheet.GetActiveIndex(), i) << "page " << i - 1 << " could not be left";
        }
        driver.SwitchTab(0);
        ASSERT_EQ(sheet.GetActiveIndex(), 0) << "the last page could not be left";
        driver.PressOK();
        EXPECT_FALSE(driver.IsOpen(sheet));

        EXPECT_EQ(WithLogEntriesUnnumbered(Dump(key, "dump-after.txt")), WithLogEntriesUnnumbered(before));
    }

    bool seeded_ = false;
    test::ScopedGTestFailures failures_;
    headless::Driver driver;
};

TEST_F(DemoHostPagesTest, EveryPageLeftAndOkWithoutEditsKeepsTheDemoSettings) {
    SeedDemoHost("emulated");
    EveryPageLeftAndOk("");
}

// The demo's printers in a private CUPS server (which the demo starts as root).
TEST_F(DemoHostPagesTest, OnCupsEveryPageLeftAndOkWithoutEditsKeepsTheDemoSettings) {
    if (geteuid() != 0 || access("/usr/sbin/cupsd", X_OK) != 0)
        GTEST_SKIP() << "the demo starts its CUPS server only as root, with cupsd installed";
    SeedDemoHost("cups");
    // The settings: the host's own mirror of the CUPS printers in the registry (SYSTEM\...\Printers) is
    // first written when the utility lists them.
    EveryPageLeftAndOk("Software");
}

}  // namespace

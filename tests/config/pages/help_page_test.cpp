// The utility's help page (resources/help): a section for every page and for every dialog with a Help
// button, and Help on a page opening the installed file at that page's section.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "config/app/monitor_sheet.h"
#include "config/pages/alerting_page.h"
#include "config/pages/disk_page.h"
#include "config/pages/eventlogs_page.h"
#include "config/pages/files_page.h"
#include "config/pages/logging_page.h"
#include "config/pages/performance_page.h"
#include "config/pages/printer_page.h"
#include "config/pages/service_page.h"
#include "config/pages/settings_page.h"
#include "config/pages/sheet_pages.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "tests/config/pages/monitor_pages_test_support.h"

namespace {

using namespace framework;
using namespace pagestest;

// The name contains spaces, so the second test encodes each one as %20 when it builds the URL it
// expects the viewer to receive.
constexpr const char* kHelpName = "Kolvane Pyxon File And Print Monitor.htm";

// Reads the help from the source tree; the second test copies this same file into the home
// directory, so both tests check one file.
std::string HelpSource() {
    return std::string(KVPX_SOURCE_DIR) + "/resources/help/" + kHelpName;
}

// Fills the global page registry, builds one of each page and clears the registry again, so later
// tests start with it empty; the caller owns the returned pages.
std::vector<std::unique_ptr<CMonitorPage>> AllPages() {
    ClearSheetPages();
    RegisterAllSheetPages();
    auto pages = BuildSheetPages(SheetContext{});
    ClearSheetPages();
    return pages;
}

class HelpPageTest : public PageTest {
  protected:
    // The page the second test opens; the section it must reach is #DiskSpace.
    CMonitorDiskPage page{false};
};

TEST_F(HelpPageTest, EveryPageAndEveryHelpButtonHasItsSection) {
    const std::string html = kvpxtest::ReadFile(HelpSource());
    ASSERT_FALSE(html.empty()) << HelpSource();
    std::vector<std::string> anchors;
    for (const auto& page : AllPages()) anchors.push_back(page->HelpAnchor());
    // Nine pages are registered; adding or removing one fails here before any section is looked
    // up.
    ASSERT_EQ(anchors.size(), 9u);
    // The dialogs' Help buttons.
    for (const char* a : {"#AddingCustomServices", "#AddingCustomCounters", "#AddorEditMonitoredFileDir",
                          "#AddingIPAddress", "#AddingaNewAdministrator", "#AddingaNewAlertEngineFile"})
        anchors.push_back(a);
    // Each anchor must begin with '#'; the rest is searched as an id attribute, e.g. "#DiskSpace"
    // needs id="DiskSpace" somewhere in the HTML.
    for (const std::string& anchor : anchors) {
        ASSERT_EQ(anchor[0], '#');
        EXPECT_NE(html.find("id=\"" + anchor.substr(1) + "\""), std::string::npos) << anchor;
    }
}

TEST_F(HelpPageTest, HelpOnAPageOpensTheInstalledFileAtItsSection) {
    // Installed as the demo installs it: <Home>\Help\<name>.
    const std::string home = root / "home";
    std::filesystem::create_directories(home + "/Help");
    std::filesystem::copy_file(HelpSource(), home + "/Help/" + kHelpName);
    kvPXREG_WriteString(kCV, "Home", home.c_str());
    // The viewer records what it was asked to open.
    const std::string bin = root / "bin", record = root / "opened";
    std::filesystem::create_directories(bin);
    {
        // The script writes its first argument to a temporary file and then renames it, so the
        // polling loop below never reads a half-written record.
        std::ofstream viewer(bin + "/xdg-open");
        viewer << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << record << ".tmp' && mv '" << record << ".tmp' '"
               << record << "'\n";
    }
    chmod((bin + "/xdg-open").c_str(), 0755);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    sheet.SetHelpButton(true);
    Open(page);
    driver.PressHelp();
    std::string opened;
    // At most 600 tries 50 ms apart, about 30 seconds, ending at the first non-empty read.
    for (int i = 0; i < 600 && opened.empty(); ++i) {  // the viewer runs on its own
        opened = kvpxtest::ReadFile(record);
        if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    setenv("PATH", oldPath.c_str(), 1);
    std::string url = "file://";
    for (char c : home + "/Help/" + kHelpName) url += c == ' ' ? std::string("%20") : std::string(1, c);
    // The trailing newline comes from the script's printf.
    EXPECT_EQ(opened, url + "#DiskSpace\n");
    // Opening the help showed no message box.
    EXPECT_TRUE(BoxTexts().empty());
}

}  // namespace

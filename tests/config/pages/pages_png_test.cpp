// The pages drawn by the Qt backend inside the utility's sheet, saved as PNG files in the build
// directory (cfgpages_service_page.png, cfgpages_disk_page.png, cfgpages_files_page.png and the
// Add/Edit File dialog, cfgpages_add_file_dialog.png) for a person to look at; every text has room.
#include <sys/stat.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>

#include "config/app/monitor_sheet.h"
#include "config/framework/qt/qt_backend.h"
#include "config/pages/add_file_dialog.h"
#include "config/pages/disk_page.h"
#include "config/pages/files_page.h"
#include "config/pages/service_page.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/paths.h"
#include "tests/config/pages/monitor_pages_test_support.h"

namespace {

using namespace framework;
using namespace pagestest;

// Builds the one QApplication on its first call and returns it on every later call. The offscreen
// platform is set first, so no display is needed. argc and argv are static because the application
// keeps referring to them.
QApplication& App() {
    static int argc = 1;
    static char name[] = "cfgpages_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);  // outlives QTest's statics
    return *app;
}

class PagesPngTest : public kvpxtest::HostTest {
  protected:
    // Installs the Qt backend and a scripted box service, then builds the utility's sheet around
    // page and saves it as a PNG in the build directory. It checks that the image loads, is
    // exactly as wide as the sheet's client area, and that neither the sheet nor the page clips
    // any text.
    void Render(CMonitorPage& page, const std::string& file) {
        App();
        qt::QtBackend backend;
        ScriptedServices boxes;
        SetBackend(&backend);
        SetServices(&boxes);
        {
            CPyxonMonitorSheet sheet(SheetCaption(""), "");
            sheet.AddPage(&page);
            sheet.Create();
            const std::string path = std::string(KVPX_BINARY_DIR) + "/" + file;
            ASSERT_TRUE(backend.SavePng(sheet, path));
            QImage image(QString::fromStdString(path));
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.width(), sheet.ClientWidth());
            EXPECT_EQ(backend.ClippedTexts(sheet), std::vector<std::string>{});
            EXPECT_EQ(backend.ClippedTexts(page), std::vector<std::string>{});
            sheet.DestroyWindow();
        }
        // Drawing a page with valid settings must show no message box.
        EXPECT_TRUE(boxes.Boxes().empty());
        SetServices(nullptr);
        SetBackend(nullptr);
    }
};

// Seeds one enabled built-in spooler check, a 5 interval and one enabled custom service, so the
// page draws checked rows and a named entry.
TEST_F(PagesPngTest, TheServiceMonitoringPage) {
    const std::string spooler = std::string(kCV) + "\\Ulvar\\Ensure Print Spooler service is running";
    kvPXREG_CreateKey(spooler.c_str());
    kvPXREG_WriteDword(spooler.c_str(), "Enabled", 1);
    kvPXREG_WriteDword(kCV, "UlvarInterval", 5);
    const std::string custom = std::string(kCV) + "\\CustomServices\\Service1";
    kvPXREG_CreateKey(custom.c_str());
    kvPXREG_WriteDword(custom.c_str(), "Enabled", 1);
    kvPXREG_WriteString(custom.c_str(), "DisplayName", "Backup Agent");
    CMonitorCustom page;
    Render(page, "cfgpages_service_page.png");
}

TEST_F(PagesPngTest, TheDiskSpacePage) {
    // Drive C: maps to the host root as a fixed disk and E: to a new subdirectory as a removable
    // one, so the page has both kinds to list.
    mkdir((root / "e").c_str(), 0700);
    platform::MapDrive("C:", root.path(), platform::kDriveFixed);
    platform::MapDrive("E:", root / "e", platform::kDriveRemovable);
    const std::string disk = std::string(kCV) + "\\Disk Space\\Disk1";
    kvPXREG_CreateKey(disk.c_str());
    kvPXREG_WriteString(disk.c_str(), "Drive", "C:");
    kvPXREG_WriteDword(disk.c_str(), "Enabled", 1);
    kvPXREG_WriteDword(disk.c_str(), "%Used", 10);
    kvPXREG_WriteDword(disk.c_str(), "ScanType", 2);
    kvPXREG_WriteString(disk.c_str(), "ScanTime", "06:30");
    kvPXREG_WriteDword(kCV, "DiskInterval", 60);
    CMonitorDiskPage page(false);
    Render(page, "cfgpages_disk_page.png");
}

TEST_F(PagesPngTest, TheFilesAndDirectoriesPage) {
    // One row of the Files list: the DWORD fields go to the value of the same name, and command
    // and scanTime go into strings.
    struct Check {
        const char* name;
        const char* file;
        DWORD type, directory, enabled, action, scanType;
        const char* command;
        const char* scanTime;
    };
    const Check checks[] = {
        {"Application logs too big", "C:\\Logs\\*.log", 1, 0, 1, 3, 2, "C:\\Scripts\\rotate.cmd", "06:30"},
        {"Orders share", "\\\\FS1\\Orders", 9, 1, 1, 0, 0, "", "00:00"},
        {"Heartbeat", "C:\\App\\heartbeat.txt", 4, 0, 0, 0, 1, "", "00:15"},
    };
    int n = 0;
    for (const Check& c : checks) {
        // Keys File1 to File3 are numbered in table order, matching the order the page lists them.
        const std::string key = std::string(kCV) + "\\Files\\File" + std::to_string(++n);
        kvPXREG_CreateKey(key.c_str());
        kvPXREG_WriteDword(key.c_str(), "Enabled", c.enabled);
        kvPXREG_WriteString(key.c_str(), "Name", c.name);
        kvPXREG_WriteString(key.c_str(), "File", c.file);
        kvPXREG_WriteDword(key.c_str(), "CheckType", c.type);
        kvPXREG_WriteDword(key.c_str(), "IsDirectory", c.directory);
        kvPXREG_WriteDword(key.c_str(), "ActionToTake", c.action);
        kvPXREG_WriteString(key.c_str(), "Command", c.command);
        kvPXREG_WriteDword(key.c_str(), "AlertLevel", 4);
        kvPXREG_WriteDword(key.c_str(), "NonNotificationPeriod", 30);
        kvPXREG_WriteDword(key.c_str(), "ScanType", c.scanType);
        kvPXREG_WriteString(key.c_str(), "ScanTime", c.scanTime);
    }
    // FileInterval fills the page's interval field.
    kvPXREG_WriteDword(kCV, "FileInterval", 5);
    CMonitorFilesPage page;
    Render(page, "cfgpages_files_page.png");
}

// The dialog is drawn on its own, with no sheet, so there is no width to compare against.
TEST_F(PagesPngTest, TheAddEditFileDialog) {
    App();
    qt::QtBackend backend;
    ScriptedServices boxes;
    SetBackend(&backend);
    SetServices(&boxes);
    {
        // The members are set before Create so the dialog opens already filled.
        CAddFileDlg dialog;
        dialog.m_Name = "Orders not arriving";
        dialog.m_File = "C:\\In\\*.xml";
        dialog.m_Exclude = "*.tmp";
        dialog.m_CheckType = 11;
        dialog.m_CreatedTime = 2;
        dialog.m_CreatedUnit = 1;
        dialog.m_LessThan = 5;
        dialog.Create();
        const std::string path = std::string(KVPX_BINARY_DIR) + "/cfgpages_add_file_dialog.png";
        ASSERT_TRUE(backend.SavePng(dialog, path));
        QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(backend.ClippedTexts(dialog), std::vector<std::string>{});
        dialog.DestroyWindow();
    }
    EXPECT_TRUE(boxes.Boxes().empty());
    SetServices(nullptr);
    SetBackend(nullptr);
}

}  // namespace

// The two pages drawn by the Qt backend inside the utility's sheet, saved as PNG files in the build
// directory (cfgpages_service_page.png, cfgpages_disk_page.png) for a person to look at.
#include <sys/stat.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>

#include "config/app/monitor_sheet.h"
#include "config/framework/qt/qt_backend.h"
#include "config/pages/disk_page.h"
#include "config/pages/service_page.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/paths.h"
#include "tests/config/pages/monitor_pages_test_support.h"

namespace {

using namespace framework;
using namespace pagestest;

QApplication& App() {
    static int argc = 1;
    static char name[] = "cfgpages_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);  // outlives QTest's statics
    return *app;
}

int DarkPixels(const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 80) ++dark;
    return dark;
}

class PagesPngTest : public kvpxtest::HostTest {
  protected:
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
            EXPECT_GT(DarkPixels(image), 2000);
            sheet.DestroyWindow();
        }
        EXPECT_TRUE(boxes.Boxes().empty());
        SetServices(nullptr);
        SetBackend(nullptr);
    }
};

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

}  // namespace

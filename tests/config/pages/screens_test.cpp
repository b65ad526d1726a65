// The Settings and Logging pages drawn by the Qt backend, each saved as a PNG in the build directory,
// every text with the room it needs.
#include <QApplication>
#include <QImage>
#include <cstdlib>

#include "config/framework/qt/qt_backend.h"
#include "config/pages/logging_page.h"
#include "config/pages/settings_page.h"
#include "service/alerting/alert_records.h"
#include "tests/config/pages/pages_test_support.h"
#include "tests/support/odbc_fixture.h"

namespace {

using namespace framework;

QApplication& App() {
    // The argument count and vector are static because QApplication keeps referring to them for
    // its whole life; the static name gives argv[0] a string to point at.
    static int argc = 1;
    static char name[] = "cfgpages_tests";
    static char* argv[] = {name, nullptr};
    // The platform has to be chosen before the application object is built, so the pages render
    // without a display; later calls only set the variable again, since the object is built once.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);  // outlives QTest's statics
    return *app;
}

class PageScreensTest : public pagetest::PageTest {
  protected:
    // Installs the Qt backend and the scripted message boxes, puts the page alone on a sheet,
    // saves the sheet as a PNG in the build directory and reloads the file to require a readable
    // image and no clipped text on sheet or page.
    void Render(CMonitorPage& page, const std::string& file) {
        App();
        qt::QtBackend backend;
        ScriptedServices boxes;
        SetBackend(&backend);
        SetServices(&boxes);
        {
            // The sheet lives in this block, so it is gone before the services and the backend it
            // was drawn with are cleared below.
            PropertySheet sheet("Kolvane Pyxon Configuration Utility - Local Machine");
            sheet.AddPage(&page);
            sheet.Create();
            const std::string path = std::string(KVPX_BINARY_DIR) + "/" + file;
            ASSERT_TRUE(backend.SavePng(sheet, path));
            QImage image(QString::fromStdString(path));
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(backend.ClippedTexts(sheet), std::vector<std::string>{});
            EXPECT_EQ(backend.ClippedTexts(page), std::vector<std::string>{});
            sheet.DestroyWindow();
        }
        SetServices(nullptr);
        SetBackend(nullptr);
    }
};

TEST_F(PageScreensTest, TheSettingsPageRendersThroughQt) {
    // The port and the cached alert count are stored first, so their fields are drawn holding
    // numbers.
    kvPXREG_WriteDword(kCurrentVersionKey, "HTTPListenPortNo", 8080);
    kvPXREG_WriteDword(kCurrentVersionKey, "MaxStoredMsgs", 100);
    CHTMLLoggingPage page(SheetContext{});
    Render(page, "cfgpages_settings.png");
}

TEST_F(PageScreensTest, TheLoggingPageRendersThroughQt) {
    // The Logging page is drawn with an SQLite data source and stored alert logging settings, DB
    // logging included, so its database fields hold text.
    kvpxtest::SqliteDataSource source(root, "KolvaneAlerts");
    const char* key = kAlertLoggingKeyPath;
    kvPXREG_CreateKey(key);
    kvPXREG_WriteDword(key, "EnableAlertLogging", 1);
    kvPXREG_WriteDword(key, "EnableDBLogging", 1);
    kvPXREG_WriteString(key, "AlertDataFile", "C:\\Kolvane\\Data\\Alerts.csv");
    kvPXREG_WriteString(key, "AlertString", "<$$TIMELOGGED>,<$$ALERTLEVEL>,<$$SERVER>,<$$ERROR>");
    kvPXREG_WriteString(key, "SQL", "INSERT INTO Kolvane_Alerts VALUES ('<$$TIMELOGGED>', '<$$ERROR>')");
    CMonitorLoggingPage page(SheetContext{});
    Render(page, "cfgpages_logging.png");
}

}  // namespace

// The utility's windows drawn by the Qt backend: the server-name dialog that opens the program and the
// property sheet with its extra buttons and a page of the shared check-setting controls.
#include <QApplication>
#include <QImage>
#include <cstdlib>

#include "config/app/monitor_sheet.h"
#include "config/dialogs/server_dialogs.h"
#include "config/framework/qt/qt_backend.h"
#include "tests/config/app/app_test_support.h"
#include "tests/config/app/check_page.h"

namespace {

using namespace framework;
using namespace cfgtest;

QApplication& App() {
    static int argc = 1;
    static char name[] = "cfgapp_tests";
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

TEST_F(UtilityTest, TheServerDialogAndTheSheetRenderThroughQt) {
    App();
    qt::QtBackend backend;
    ScriptedServices boxes;
    SetBackend(&backend);
    SetServices(&boxes);
    const std::string dir = KVPX_BINARY_DIR;
    {
        CServerNameDlg dialog;
        dialog.Create();
        const std::string path = dir + "/cfgapp_server_dialog.png";
        ASSERT_TRUE(backend.SavePng(dialog, path));
        QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(DarkPixels(image), 500);
        dialog.DestroyWindow();
    }
    {
        CheckPage page;
        CPyxonMonitorSheet sheet(SheetCaption(""), "");
        sheet.AddPage(&page);
        sheet.Create();
        EXPECT_EQ(sheet.GetDlgItemText(102), "Start...");
        const std::string path = dir + "/cfgapp_sheet.png";
        ASSERT_TRUE(backend.SavePng(sheet, path));
        QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), sheet.ClientWidth());
        EXPECT_EQ(image.height(), sheet.ClientHeight());
        EXPECT_GT(DarkPixels(image), 500);
        sheet.DestroyWindow();
    }
    SetServices(nullptr);
    SetBackend(nullptr);
}

}  // namespace

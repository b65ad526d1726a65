// The utility's windows drawn by the Qt backend: the server-name dialog that opens the program and the
// property sheet with its extra buttons and a page of the shared check-setting controls, every text with
// the room it needs.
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
        EXPECT_EQ(backend.ClippedTexts(dialog), std::vector<std::string>{});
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
        EXPECT_EQ(backend.ClippedTexts(sheet), std::vector<std::string>{});
        EXPECT_EQ(backend.ClippedTexts(page), std::vector<std::string>{});
        sheet.DestroyWindow();
    }
    // Every tab's icon and the sheet's own (window, footer buttons) have their pictures.
    for (const SheetPageSlot& slot : SheetPageSlots()) qt::IconFor(slot.icon);
    EXPECT_EQ(qt::PlaceholderIcons(), std::vector<int>{});
    SetServices(nullptr);
    SetBackend(nullptr);
}

}  // namespace

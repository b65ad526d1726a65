// The utility's whole sheet under the Qt backend, changed from page to page with real key events
// (Ctrl+Shift+Tab, Ctrl+Tab) as a person would: every change goes through the framework's page-change
// protocol, so a page shown this way is set up, its edits are saved by Apply, and a page whose check
// fails cannot be left from the keyboard either.
#include <sys/stat.h>

#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <cstdlib>

#include "config/app/monitor_sheet.h"
#include "config/framework/qt/qt_backend.h"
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
#include "platform/paths.h"
#include "platform/spooler.h"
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

DWORD ReadDword(const std::string& key, const char* name) {
    DWORD value = 0xFFFFFFFF;
    EXPECT_EQ(kvPXREG_ReadDword(key.c_str(), name, &value, nullptr), 0) << key << " " << name;
    return value;
}

class KeyboardPagesTest : public kvpxtest::HostTest {
  protected:
    KeyboardPagesTest() {
        App();
        mkdir((root / "c").c_str(), 0700);
        platform::MapDrive("C:", root / "c", platform::kDriveFixed);
        // One file check, so that the Files page shows its settings.
        const std::string file = std::string(kCV) + "\\Files\\File1";
        kvPXREG_CreateKey(file.c_str());
        kvPXREG_WriteDword(file.c_str(), "Enabled", 1);
        kvPXREG_WriteString(file.c_str(), "Name", "Orders");
        kvPXREG_WriteString(file.c_str(), "File", "C:\\Orders\\*.xml");
        kvPXREG_WriteDword(file.c_str(), "CheckType", 1);
        // The Settings page (passed on the way) needs a port and the home directory of its INI file.
        mkdir((root / "home").c_str(), 0700);
        kvPXREG_WriteString(kCV, "Home", (root / "home").c_str());
        kvPXREG_WriteDword(kCV, "HTTPListenPortNo", 8080);
        platform::PrinterInfo2 printer;
        printer.printerName = "Laser1";
        EXPECT_TRUE(platform::AddPrinter(printer));
        ClearSheetPages();
        RegisterAllSheetPages();
        SetBackend(&backend);
        SetServices(&boxes);
        pages = BuildSheetPages(SheetContext{});
        for (auto& p : pages) sheet.AddPage(p.get());
        sheet.Create();
        QWidget* w = backend.WidgetOf(sheet);
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    ~KeyboardPagesTest() override {
        sheet.DestroyWindow();
        SetServices(nullptr);
        SetBackend(nullptr);
        ClearSheetPages();
    }

    // Where the keys go: the widget with the focus (a person types into the focused window).
    QWidget* Focused() {
        QWidget* f = QApplication::focusWidget();
        return f ? f : backend.WidgetOf(sheet);
    }
    void CtrlShiftTab(int times = 1) {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(Focused(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    }
    void CtrlTab(int times = 1) {
        for (int i = 0; i < times; ++i) QTest::keyClick(Focused(), Qt::Key_Tab, Qt::ControlModifier);
    }
    QWidget* W(int id) {
        QWidget* w = backend.WidgetOf(sheet.GetActivePage()->Item(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    // Click into the field, select all (Ctrl+A) and type.
    void Replace(int id, const std::string& text) {
        QTest::mouseClick(W(id), Qt::LeftButton);
        QTest::keyClick(W(id), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(W(id), QString::fromStdString(text));
    }
    // The page Qt shows is the framework's active page.
    void ExpectShown(int index) {
        EXPECT_EQ(sheet.GetActiveIndex(), index);
        EXPECT_EQ(backend.TabBarOf(sheet)->currentIndex(), index);
        EXPECT_TRUE(sheet.GetPage(index)->IsCreated()) << index;
    }
    void PressApply() {
        boxes.ExpectBox(kApplyQuestion, IDNO, kApplyCaption);
        QTest::mouseClick(backend.WidgetOf(sheet.Item(ID_APPLY_NOW)), Qt::LeftButton);
    }

    test::ScopedGTestFailures failures_;
    qt::QtBackend backend;
    ScriptedServices boxes;
    std::vector<std::unique_ptr<CMonitorPage>> pages;
    CPyxonMonitorSheet sheet{SheetCaption(""), ""};
};

TEST_F(KeyboardPagesTest, PagesReachedWithTheKeyboardAreSetUpAndTheirEditsApplied) {
    ExpectShown(0);
    CtrlShiftTab(4);  // Settings, Alerting, Logging, Performance
    ExpectShown(5);
    for (int i : {8, 7, 6}) EXPECT_TRUE(sheet.GetPage(i)->IsCreated()) << i;
    EXPECT_EQ(sheet.GetActivePage()->GetDlgItemText(perfpage::kInterval), "60");  // its set-up ran
    Replace(perfpage::kThreshold, "85");
    Replace(perfpage::kRecheck, "7");
    Replace(perfpage::kInterval, "45");

    CtrlShiftTab(2);  // Event Logs/Files, Disk Space
    ExpectShown(3);
    Replace(diskpage::kThreshold, "500");
    Replace(diskpage::kRecheck, "42");

    CtrlShiftTab();  // Files & Directories
    ExpectShown(2);
    Replace(filespage::kRecheck, "9");
    Replace(filespage::kInterval, "11");
    EXPECT_TRUE(sheet.IsApplyEnabled());

    PressApply();
    EXPECT_FALSE(sheet.IsApplyEnabled());
    EXPECT_EQ(boxes.Boxes().size(), 1u);

    const std::string cpu = std::string(kCV) + "\\Performance\\High CPU usage";
    EXPECT_EQ(ReadDword(cpu, "Threshold"), 85u);
    EXPECT_EQ(ReadDword(cpu, "NonNotificationPeriod"), 7u);
    EXPECT_EQ(ReadDword(kCV, "PerfInterval"), 45u);
    const std::string disk = std::string(kCV) + "\\Disk Space\\Disk1";
    EXPECT_EQ(ReadDword(disk, "FreeSpace"), 500u);
    EXPECT_EQ(ReadDword(disk, "NonNotificationPeriod"), 42u);
    const std::string file = std::string(kCV) + "\\Files\\File1";
    EXPECT_EQ(ReadDword(file, "NonNotificationPeriod"), 9u);
    EXPECT_EQ(ReadDword(kCV, "FileInterval"), 11u);

    // Ctrl+Tab goes forward through the same protocol, wrapping from the last page to the first.
    CtrlTab(7);
    ExpectShown(0);
}

TEST_F(KeyboardPagesTest, APageWhoseCheckFailsCannotBeLeftWithTheKeyboard) {
    CtrlTab(3);
    ExpectShown(3);
    Replace(cfgids::kCountBeforeAction, "0");
    boxes.ExpectBox("must be 1 or higher");
    CtrlTab();
    ExpectShown(3);  // the check refused: Disk Space stays, in Qt too
    EXPECT_FALSE(sheet.GetPage(4)->IsCreated());
    Replace(cfgids::kCountBeforeAction, "2");
    CtrlTab();
    ExpectShown(4);
    // A programmatic change takes the same road and shows in Qt.
    EXPECT_TRUE(sheet.SetActivePage(3));
    ExpectShown(3);
}

}  // namespace

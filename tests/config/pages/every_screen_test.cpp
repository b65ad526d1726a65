// Every page of the utility's sheet and every dialog of the utility drawn by the Qt backend: each is
// saved as a PNG in the build directory (cfgscreen_*.png) for a person to look at, and each must give
// every static text, push button, check box and radio button the room its text needs in the font drawn.
#include <sys/stat.h>

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "config/app/monitor_sheet.h"
#include "config/dialogs/about_dialog.h"
#include "config/dialogs/counter_browser.h"
#include "config/dialogs/server_dialogs.h"
#include "config/dialogs/wait_dialog.h"
#include "config/framework/qt/qt_backend.h"
#include "config/pages/add_file_dialog.h"
#include "config/pages/alert_engine_templates.h"
#include "config/pages/alert_tests.h"
#include "config/pages/alerting_dialogs.h"
#include "config/pages/alerting_page.h"
#include "config/pages/disk_page.h"
#include "config/pages/eventlogs_dialogs.h"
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
#include "platform/perfdata.h"
#include "platform/spooler.h"
#include "tests/config/pages/monitor_pages_test_support.h"

namespace {

using namespace framework;
using namespace pagestest;
using Lines = std::vector<std::string>;

// Builds the one QApplication on the first call and hands back the same one afterwards. The argc
// and argv it is given are static because Qt keeps referring to them for as long as the
// application lives.
QApplication& App() {
    static int argc = 1;
    static char name[] = "cfgpages_tests";
    static char* argv[] = {name, nullptr};
    // The platform has to be chosen before the QApplication is constructed. The offscreen plugin
    // lets every widget be created, laid out and grabbed as a picture without a display. Later
    // calls set the variable again, but it no longer has any effect.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);  // outlives QTest's statics
    return *app;
}

// For example, the name "about" becomes KVPX_BINARY_DIR followed by "/cfgscreen_about.png".
std::string ScreenPath(const std::string& name) {
    return std::string(KVPX_BINARY_DIR) + "/cfgscreen_" + name + ".png";
}

// The constructor makes sure the application exists before installing the Qt backend and the
// scripted message-box services. The destructor removes both before the members are destroyed, so
// nothing is left pointing at a backend or service object that is already gone.
class EveryScreenTest : public kvpxtest::HostTest {
  protected:
    EveryScreenTest() {
        App();
        SetBackend(&backend);
        SetServices(&boxes);
    }
    ~EveryScreenTest() override {
        SetServices(nullptr);
        SetBackend(nullptr);
    }
    // Every icon the screens showed (tabs, the sheet's buttons, window icons, list entries) has its
    // picture: none was drawn as a numbered tile.
    void TearDown() override { EXPECT_EQ(qt::PlaceholderIcons(), std::vector<int>{}); }
    test::ScopedGTestFailures failures_;
    qt::QtBackend backend;
    ScriptedServices boxes;
};

// The test dialog of the Alert Engine as it was laid out before its texts were measured: fixed
// heights of one and two lines of an estimated font. The check must see both texts cut.
TEST_F(EveryScreenTest, TheClippingCheckSeesTextsThatDoNotFit) {
    const char* first =
        "Please wait while the Kolvane Pyxon Monitor Alert Engine processes the file or script. ";
    const char* second =
        "Progress && results will be displayed below. Additional diagnostics may be found in the Kolvane "
        "log file, located in the Kolvane home directory ...";
    // Gives both static texts 400 units of width and varies only their heights and the button's
    // width. The check box keeps a width of 120, so with the sizes used below the report has four
    // entries: both statics, the check box and the button.
    auto make = [&](int firstHeight, int secondHeight, int buttonWidth) {
        return DialogTemplate{196,
                              "Layout",
                              0,
                              0,
                              {{Kind::Static, IDC_STATIC, first, {52, 10, 400, firstHeight}},
                               {Kind::Static, 1001, second, {52, 28, 400, secondHeight}},
                               {Kind::CheckBox, 1002, "The counter value is cumulative", {10, 90, 120, 20}},
                               {Kind::Button, IDOK, "View Log ...", {10, 120, buttonWidth, 24}}}};
    };
    {
        Dialog cut(make(16, 32, 30));
        cut.Create();
        Lines clipped = backend.ClippedTexts(cut);
        ASSERT_EQ(clipped.size(), 4u) << ::testing::PrintToString(clipped);
        EXPECT_NE(clipped[0].find("control -1 \"Please wait"), std::string::npos) << clipped[0];
        // The template's "&&" is reported as a single "&", so the report quotes the text as drawn
        // rather than as written.
        EXPECT_NE(clipped[1].find("control 1001 \"Progress & results"), std::string::npos) << clipped[1];
        cut.DestroyWindow();
    }
    {
        // The first static now reaches 10 + 40 = 50. The second is therefore moved down to 52 and
        // given a height of 44, and the check box is widened from 120 to 300, so nothing is
        // reported any more.
        Dialog roomy(make(40, 36, 90));
        roomy.Create();
        roomy.Item(1001).MoveWindow({52, 52, 400, 44});
        roomy.Item(1002).MoveWindow({10, 98, 300, 20});
        EXPECT_EQ(backend.ClippedTexts(roomy), Lines{});
        roomy.DestroyWindow();
    }
}

TEST_F(EveryScreenTest, EveryPageOfTheSheetFitsItsTexts) {
    // Creates a fixed drive C, one watched file entry, an HTTP port, a home directory, a custom
    // counter and a printer. With these in place, the pages show filled lists and texts instead of
    // empty ones.
    mkdir((root / "c").c_str(), 0700);
    platform::MapDrive("C:", root / "c", platform::kDriveFixed);
    const std::string file = std::string(kCV) + "\\Files\\File1";
    kvPXREG_CreateKey(file.c_str());
    kvPXREG_WriteDword(file.c_str(), "Enabled", 1);
    kvPXREG_WriteString(file.c_str(), "Name", "Orders");
    kvPXREG_WriteString(file.c_str(), "File", "C:\\Orders\\*.xml");
    kvPXREG_WriteDword(kCV, "HTTPListenPortNo", 8080);
    mkdir((root / "home").c_str(), 0700);  // the Settings page checks the port against its INI file
    kvPXREG_WriteString(kCV, "Home", (root / "home").c_str());
    const std::string counter = std::string(kCV) + "\\CustomPerformance\\Counter1";
    kvPXREG_CreateKey(counter.c_str());
    kvPXREG_WriteDword(counter.c_str(), "Enabled", 1);
    kvPXREG_WriteDword(counter.c_str(), "ResultComparison", 5);
    kvPXREG_WriteString(counter.c_str(), "Name", "Spooler jobs");
    platform::PrinterInfo2 printer;
    printer.printerName = "Laser1";
    printer.comment = "Second floor";
    ASSERT_TRUE(platform::AddPrinter(printer));
    // Clears the page registrations before registering them, and clears them again at the end. The
    // set of pages built here is then exactly the registered set and does not carry over into
    // other tests.
    ClearSheetPages();
    RegisterAllSheetPages();
    {
        // The pages are declared before the sheet, so the sheet is destroyed first. The sheet only
        // holds raw pointers to the pages, and this order keeps those pointers valid for its whole
        // life.
        std::vector<std::unique_ptr<CMonitorPage>> pages = BuildSheetPages(SheetContext{});
        CPyxonMonitorSheet sheet(SheetCaption(""), "");
        for (auto& p : pages) sheet.AddPage(p.get());
        sheet.Create();
        // Indexed by page position, so the entries must follow the order in which BuildSheetPages
        // returns the pages.
        const char* names[] = {"service",     "printers", "files",    "disk",    "eventlogs",
                               "performance", "logging",  "alerting", "settings"};
        for (int i = 0; i < sheet.GetPageCount(); ++i) {
            ASSERT_TRUE(sheet.SetActivePage(i)) << i;
            ASSERT_TRUE(
                backend.SavePng(sheet, ScreenPath(std::string("page") + std::to_string(i) + "_" + names[i])));
            // Checks one page at a time while that page is active, so its controls have been laid
            // out and shown.
            EXPECT_EQ(backend.ClippedTexts(*sheet.GetPage(i)), Lines{}) << names[i];
            // Not a blank page: its controls exist and every one meant to show is on the screen.
            ASSERT_FALSE(sheet.GetPage(i)->Controls().empty()) << names[i];
            for (const auto& c : sheet.GetPage(i)->Controls()) {
                QWidget* w = backend.WidgetOf(*c);
                ASSERT_NE(w, nullptr) << names[i];
                // The widget on the screen must agree with the control's own visibility flag. This
                // catches controls that were hidden or shown on only one side.
                EXPECT_EQ(w->isVisible(), c->IsWindowVisible()) << names[i] << " " << c->GetDlgCtrlID();
            }
        }
        // This pass covers the sheet itself, meaning its tabs and buttons, and not just the page
        // inside it.
        EXPECT_EQ(backend.ClippedTexts(sheet), Lines{});
        // The threshold's label takes its longest text for a counter that must stay above 0.
        ASSERT_TRUE(sheet.SetActivePage(5));
        // Choosing the third group entry switches the page to custom counters, which changes the
        // threshold label's text. The page is then saved and checked again with the longer label
        // in place.
        sheet.GetPage(5)->GetCombo(perfpage::kGroupList).UserChoose(2);  // "Custom Performance"
        EXPECT_EQ(sheet.GetPage(5)->GetDlgItemText(perfpage::kThresholdLabel),
                  "Generate error if below (not 0) : ");
        ASSERT_TRUE(backend.SavePng(sheet, ScreenPath("page5_performance_custom")));
        EXPECT_EQ(backend.ClippedTexts(*sheet.GetPage(5)), Lines{});
        sheet.DestroyWindow();
    }
    ClearSheetPages();
    // Building and showing all the pages must not have raised a single message box.
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(EveryScreenTest, EveryDialogFitsItsTexts) {
    std::vector<std::string> addresses = {"192.168.1.", "10.0.0.7"};
    struct Screen {
        const char* name;
        std::function<std::unique_ptr<Dialog>()> make;
    };
    // Each entry builds a new dialog every time it is called. The two address dialogs share the
    // vector declared above, which lives until the end of the test.
    const Screen screens[] = {
        {"server_name", [] { return std::make_unique<CServerNameDlg>(); }},
        {"server_list", [] { return std::make_unique<CServerListDlg>(); }},
        {"wait", [] { return std::make_unique<CWaitDlg>(); }},
        {"about", [] { return std::make_unique<CAboutDlg>(); }},
        {"add_services", [] { return std::make_unique<CAddServices>(); }},
        {"add_file", [] { return std::make_unique<CAddFileDlg>(); }},
        {"add_log", [] { return std::make_unique<CAddEditLogPage>(); }},
        {"keyword", [] { return std::make_unique<CKeywordDlg>(); }},
        {"add_counter", [] { return std::make_unique<CAddCounterDlg>(); }},
        {"printer_list", [] { return std::make_unique<CPrinterListDlg>(); }},
        {"new_data_source", [] { return std::make_unique<CNewDataSourceDlg>(); }},
        {"add_contact", [] { return std::make_unique<CAddContactDlg>(); }},
        {"message_settings", [] { return std::make_unique<CMessageSettingsDlg>(); }},
        {"add_script", [] { return std::make_unique<CAddScriptDlg>(false); }},
        {"edit_script", [] { return std::make_unique<CEditScriptDlg>("C:\\Scripts\\new.txt", 2); }},
        {"web_security", [&addresses] { return std::make_unique<CWebSecurityDlg>(0, 20, "", addresses); }},
        {"add_address", [&addresses] { return std::make_unique<CAddIPAddressDlg>(addresses, ""); }},
        {"test_notification", [] { return MakeAlertTestDialog(false, false); }},
        {"test_alert_engine", [] { return MakeAlertTestDialog(true, false); }},
    };
    for (const Screen& s : screens) {
        // The expected box is registered before the dialog is constructed and created, so it is
        // already in place whenever the editor reports the missing file.
        if (std::string(s.name) == "edit_script") boxes.ExpectBox("The entered file does not exist");
        std::unique_ptr<Dialog> dialog = s.make();
        dialog->Create();
        for (int id : dialog->TimerIds()) dialog->KillTimer(id);  // the tests would run on their tick
        // Only the "test_" dialogs that have a progress list receive the three sample lines. This
        // way the clipping check and the saved picture include long progress entries. The rfind
        // call at position 0 is a prefix test.
        if (auto* progress = dynamic_cast<ListBox*>(dialog->GetDlgItem(kTestProgressList));
            progress && std::string(s.name).rfind("test_", 0) == 0) {
            ListBox& list = *progress;
            list.AddString("Compiling file/script ...");
            list.AddString("Error: Unable to launch the Alert Engine script or batch file ...");
            list.AddString(
                "Please check that the file exists and the available permissions allow it to be read/run.");
        }
        ASSERT_TRUE(backend.SavePng(*dialog, ScreenPath(s.name))) << s.name;
        if (std::string(s.name) == "edit_script") {
            // A first keystroke goes in front of the template, replacing nothing.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
            // The result shows that focus landed in the editor with the caret at the start and
            // nothing selected.
            EXPECT_EQ(dialog->GetDlgItemText(alertingids::kEditText), "x" + AlertEngineTemplate(2));
        }
        EXPECT_EQ(backend.ClippedTexts(*dialog), Lines{}) << s.name;
        dialog->DestroyWindow();
    }
    // Across the whole loop, only the script editor raised a box.
    EXPECT_EQ(boxes.Boxes().size(), 1u);  // the editor's word on a new file
}

// The counter browser holds the objects only while it runs modally: looked at from inside its loop.
TEST_F(EveryScreenTest, TheCounterBrowserFitsItsTexts) {
    // Gives the print queue a table counter value, so the browser has an object to list.
    ASSERT_TRUE(platform::SetTableCounter("\\Print Queue(Laser1)\\Jobs", 3));
    CBrowseCountersDlg browser("", "", "Please Select the Counter You Wish to Add");
    // Starts out non-empty so that, if the timer never runs, the final comparison fails instead of
    // passing on an empty list.
    Lines clipped = {"not shown"};
    // A zero-delay timer fires once Browse's modal loop is processing events. That is the only
    // time the browser's window and objects exist. The callback ends the dialog with Cancel so
    // that Browse returns.
    QTimer::singleShot(0, [&] {
        Dialog* top = TopDialog();
        ASSERT_NE(top, nullptr);
        EXPECT_TRUE(backend.SavePng(*top, ScreenPath("counter_browser")));
        clipped = backend.ClippedTexts(*top);
        top->EndDialog(IDCANCEL);
    });
    std::string path;
    // Blocks inside the modal loop until the timer's EndDialog call closes it.
    browser.Browse(path);
    EXPECT_EQ(clipped, Lines{});
}

// A progress line wider than the list can be scrolled to.
TEST_F(EveryScreenTest, TheAlertEngineProgressListScrollsSideways) {
    std::unique_ptr<Dialog> dialog = MakeAlertTestDialog(true, false);
    dialog->Create();
    // Stops the test timer so that the progress list holds only the line added below.
    dialog->KillTimer(kTestTimer);
    ListBox& list = dialog->GetListBox(kTestProgressList);
    list.AddString(
        "Error: The expected response text was not returned by the server ... "
        "Please check the specified response text is correct & confirm the response received");
    auto* widget = static_cast<QListWidget*>(backend.WidgetOf(list));
    ASSERT_NE(widget, nullptr);
    // Lets the list lay out the new line and update its scroll range. Without this, the maximum
    // could still be read as zero.
    QCoreApplication::processEvents();
    EXPECT_GT(widget->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(widget->horizontalScrollBar()->isVisible());
    dialog->DestroyWindow();
}

}  // namespace

// The Qt backend: the same gestures, made with QTest on real widgets, give the same notifications as on
// the headless backend; modal dialogs run in a nested loop; a PNG of the sample sheet, whose texts have
// room.
#include "config/framework/qt/qt_backend.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>

#include "config/framework/gtest.h"
#include "config/framework/sample/sample.h"

namespace {

using namespace framework;
using Lines = std::vector<std::string>;

// QApplication keeps argc and argv for its lifetime, so they are static. The offscreen platform is
// chosen before construction, so no display is needed.
QApplication& App() {
    static int argc = 1;
    static char name[] = "cfgframework_qt_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: QTest's own statics go at exit and must not outlive it.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Records every control's notification, so all of them are compared between the backends.
struct Trace {
    Trace() {
        SetNotificationTrace([this](const Notification& n) { lines.push_back(Describe(n)); });
    }
    ~Trace() { SetNotificationTrace(nullptr); }
    Lines lines;
};

// What a person does to the sample sheet, on either backend.
class Gestures {
  public:
    virtual ~Gestures() = default;
    // Each scenario is written once against these gestures and run on both backends.
    virtual void ClickRow(int row) = 0;
    virtual void TickRow(int row) = 0;
    virtual void KeyDown() = 0;
    virtual void Type(int id, const std::string& text) = 0;  // at the end of the field
    virtual void Replace(int id, const std::string& text) = 0;
    virtual void NextResponse() = 0;  // drop-down 1039, one item down
    virtual void TimeUp() = 0;        // picker 1060, one hour up
    virtual void SwitchTab(int index) = 0;
    virtual void NextTab() = 0;      // Ctrl+Tab
    virtual void PreviousTab() = 0;  // Ctrl+Shift+Tab
    virtual void Click(int id) = 0;
    virtual void ExpectBox(const std::string& text) = 0;
};

class HeadlessGestures : public Gestures {
  public:
    HeadlessGestures(headless::Driver& d, sample::SampleSheet& s) : d_(d), s_(s) {}
    void ClickRow(int row) override { d_.ClickRow(1013, row); }
    void TickRow(int row) override { d_.TickRow(1013, row); }
    void KeyDown() override { d_.PressKey(1013, Key::Down); }
    void Type(int id, const std::string& text) override { d_.Type(id, text); }
    void Replace(int id, const std::string& text) override { d_.Replace(id, text); }
    // Choosing the item after the current one matches a Down key in Qt's combo.
    void NextResponse() override { d_.Choose(1039, s_.checks.GetCombo(1039).GetCurSel() + 1); }
    void TimeUp() override {
        PickerTime t = s_.checks.GetPicker(1060).GetTime();
        // One hour up, keeping the minutes.
        d_.SetTime(1060, t.hour + 1, t.minute);
    }
    void SwitchTab(int index) override { d_.SwitchTab(index); }
    // The page count is added before the modulo, so with three pages the next tab after 2 is 0 and
    // the previous tab before 0 is 2.
    void NextTab() override { d_.SwitchTab((s_.GetActiveIndex() + 1) % s_.GetPageCount()); }
    void PreviousTab() override {
        d_.SwitchTab((s_.GetActiveIndex() + s_.GetPageCount() - 1) % s_.GetPageCount());
    }
    void Click(int id) override { d_.Click(id); }
    void ExpectBox(const std::string& text) override { d_.ExpectBox(text); }

  private:
    headless::Driver& d_;
    sample::SampleSheet& s_;
};

class QtGestures : public Gestures {
  public:
    QtGestures(qt::QtBackend& b, ScriptedServices& boxes, sample::SampleSheet& s)
        : b_(b), boxes_(boxes), s_(s) {}
    // The id is looked up on the active page first, then on the sheet itself, where buttons such
    // as Apply live. A missing widget fails the test and returns null.
    QWidget* W(int id) {
        Control* c = nullptr;
        if (auto* page = s_.GetActivePage()) c = page->GetDlgItem(id);
        if (!c) c = s_.GetDlgItem(id);
        QWidget* w = c ? b_.WidgetOf(*c) : nullptr;
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    QTreeWidget* Tree() { return static_cast<QTreeWidget*>(W(1013)); }
    void ClickRow(int row) override {
        // RowPoint aims at the row and CheckPoint at its check box, so a click and a tick land on
        // different parts of the row.
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, qt::QtBackend::RowPoint(Tree(), row));
    }
    void TickRow(int row) override {
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, qt::QtBackend::CheckPoint(Tree(), row));
    }
    void KeyDown() override { QTest::keyClick(Tree(), Qt::Key_Down); }
    void Type(int id, const std::string& text) override {
        // End first, so the text is added at the end like the headless Type.
        QTest::keyClick(W(id), Qt::Key_End);
        QTest::keyClicks(W(id), QString::fromStdString(text));
    }
    void Replace(int id, const std::string& text) override {
        // Ctrl+A selects the whole text, so the typed text replaces it.
        QTest::keyClick(W(id), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(W(id), QString::fromStdString(text));
    }
    void NextResponse() override { QTest::keyClick(W(1039), Qt::Key_Down); }
    void TimeUp() override { QTest::keyClick(W(1060), Qt::Key_Up); }
    void SwitchTab(int index) override {
        QTabBar* bar = b_.TabBarOf(s_);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
    // The keys go where the focus is, as a person's do.
    QWidget* Focused() {
        QWidget* f = QApplication::focusWidget();
        // With no focused widget, the keys go to the sheet's window.
        return f ? f : b_.WidgetOf(s_);
    }
    void NextTab() override { QTest::keyClick(Focused(), Qt::Key_Tab, Qt::ControlModifier); }
    void PreviousTab() override {
        QTest::keyClick(Focused(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    }
    void Click(int id) override { QTest::mouseClick(W(id), Qt::LeftButton); }
    // On Qt, boxes reach the ScriptedServices that RunQt installs, so that is where boxes are
    // expected.
    void ExpectBox(const std::string& text) override { boxes_.ExpectBox(text); }

  private:
    qt::QtBackend& b_;
    ScriptedServices& boxes_;
    sample::SampleSheet& s_;
};

struct Outcome {
    Lines notifications, log;
    int boxes = 0;
};

// Each run gets a fresh driver and sheet. The Trace lives only around the scenario, so opening the
// sheet adds nothing to the lines that are compared.
Outcome RunHeadless(const std::function<void(Gestures&)>& scenario) {
    sample::g_log.clear();
    headless::Driver driver;
    sample::SampleSheet sheet;
    driver.Open(sheet);
    HeadlessGestures g(driver, sheet);
    Outcome out;
    {
        Trace trace;
        scenario(g);
        out.notifications = trace.lines;
    }
    out.log = sample::g_log;
    out.boxes = static_cast<int>(driver.boxes().Boxes().size());
    return out;
}

Outcome RunQt(const std::function<void(Gestures&)>& scenario) {
    App();
    sample::g_log.clear();
    qt::QtBackend backend;
    ScriptedServices boxes;
    // The backend and services are set before the sheet is created. They are cleared only after
    // the inner scope has destroyed the sheet, so its widgets go while the backend is still
    // installed.
    SetBackend(&backend);
    SetServices(&boxes);
    Outcome out;
    {
        sample::SampleSheet sheet;
        sheet.Create();
        QWidget* w = backend.WidgetOf(sheet);
        // The window is activated and exposed first, so focus, keys and clicks reach the real
        // widgets.
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        QtGestures g(backend, boxes, sheet);
        {
            Trace trace;
            scenario(g);
            out.notifications = trace.lines;
        }
        out.log = sample::g_log;
        out.boxes = static_cast<int>(boxes.Boxes().size());
        sheet.DestroyWindow();
    }
    SetServices(nullptr);
    SetBackend(nullptr);
    return out;
}

class CfgQtBackendTest : public ::testing::Test {
  protected:
    test::ScopedGTestFailures failures_;
};

// Every case runs on a fresh sheet on each backend. The notifications, g_log and the number of
// boxes must all match. The non-empty check keeps two empty traces from passing as equal.
TEST_F(CfgQtBackendTest, GesturesGiveTheSameNotificationsAsHeadless) {
    struct Case {
        const char* name;
        std::function<void(Gestures&)> run;
    } cases[] = {
        {"click on another row", [](Gestures& g) { g.ClickRow(2); }},
        {"tick an unselected row", [](Gestures& g) { g.TickRow(2); }},
        {"keyboard moves",
         [](Gestures& g) {
             g.KeyDown();
             g.KeyDown();
         }},
        {"typing with a digits-only limit", [](Gestures& g) { g.Type(1012, "2x3456789"); }},
        {"drop-down list and picker",
         [](Gestures& g) {
             g.NextResponse();
             g.TimeUp();
         }},
        {"refusal latch",
         [](Gestures& g) {
             g.Replace(1012, "0");
             g.ExpectBox("The count must be 1 or higher");
             g.ClickRow(1);
             g.ExpectBox("The count must be 1 or higher");
             g.TickRow(2);
             g.Replace(1012, "4");
             g.ClickRow(1);
         }},
        {"tabs from the keyboard, a refused change included",
         [](Gestures& g) {
             g.Type(1000, "1");
             g.NextTab();
             g.PreviousTab();
             g.Replace(1012, "0");
             g.ExpectBox("The count must be 1 or higher");
             g.PreviousTab();
             g.Replace(1012, "3");
             g.PreviousTab();
             g.Click(ID_APPLY_NOW);
         }},
        {"tabs and apply",
         [](Gestures& g) {
             g.Type(1000, "1");
             g.SwitchTab(1);
             g.Click(2001);
             g.Click(ID_APPLY_NOW);
         }},
    };
    for (const auto& c : cases) {
        Outcome headless = RunHeadless(c.run);
        Outcome real = RunQt(c.run);
        EXPECT_FALSE(headless.notifications.empty()) << c.name;
        EXPECT_EQ(real.notifications, headless.notifications) << c.name;
        EXPECT_EQ(real.log, headless.log) << c.name;
        EXPECT_EQ(real.boxes, headless.boxes) << c.name;
    }
}

// Edits Qt makes itself (cut, undo) reach the framework: the text saved is the text shown.
TEST_F(CfgQtBackendTest, CutAndUndoInAFieldReachTheFramework) {
    App();
    qt::QtBackend backend;
    ScriptedServices boxes;
    SetBackend(&backend);
    SetServices(&boxes);
    {
        sample::SampleSheet sheet;
        sheet.Create();
        PropertyPage& page = *sheet.GetActivePage();
        auto* edit = static_cast<QLineEdit*>(backend.WidgetOf(page.Item(1000)));
        // The text is replaced, cut and then undone by Qt itself. After each step, the framework's
        // text must equal the widget's text.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, "42");
        ASSERT_EQ(page.GetDlgItemText(1000), "42");
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
        EXPECT_EQ(edit->text(), "");
        EXPECT_EQ(page.GetDlgItemText(1000), "");
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(page.GetDlgItemText(1000), edit->text().toStdString());
        sheet.DestroyWindow();
    }
    SetServices(nullptr);
    SetBackend(nullptr);
}

TEST_F(CfgQtBackendTest, ModalChildRunsInANestedLoop) {
    App();
    qt::QtBackend backend;
    ScriptedServices boxes;
    SetBackend(&backend);
    SetServices(&boxes);
    {
        sample::g_log.clear();
        sample::SampleDialog dlg;
        dlg.Create();
        // A zero-delay timer queues the answer, so it runs inside the nested loop that the click
        // below starts. mouseClick returns only after the child has closed, so the checks that
        // follow see its result.
        QTimer::singleShot(0, [&] {
            Dialog* child = TopDialog();
            ASSERT_NE(child, nullptr);
            ASSERT_EQ(child->Caption(), "Sample Child");
            QWidget* edit = backend.WidgetOf(child->Item(4001));
            QTest::keyClick(edit, Qt::Key_End);
            QTest::keyClicks(edit, "xy");
            QTest::keyClick(backend.WidgetOf(*child), Qt::Key_Return);  // the default button
        });
        QTest::mouseClick(backend.WidgetOf(dlg.Item(3008)), Qt::LeftButton);
        EXPECT_EQ(sample::g_log, Lines({"child 1"}));
        EXPECT_EQ(dlg.GetDlgItemText(3001), "abcxy");
        // Escape on the dialog window is its cancel command.
        QTest::keyClick(backend.WidgetOf(dlg), Qt::Key_Escape);
        EXPECT_TRUE(dlg.IsEnded());
        EXPECT_EQ(dlg.Result(), IDCANCEL);
    }
    SetServices(nullptr);
    SetBackend(nullptr);
}

TEST_F(CfgQtBackendTest, SavesAPngOfTheSampleSheetWithItsText) {
    App();
    qt::QtBackend backend;
    ScriptedServices boxes;
    SetBackend(&backend);
    SetServices(&boxes);
    const std::string path = std::string(KVPX_BINARY_DIR) + "/cfgframework_sample_sheet.png";
    // Any PNG left from an earlier run is removed, so only this run's file can pass.
    std::remove(path.c_str());
    {
        sample::SampleSheet sheet;
        sheet.Create();
        ASSERT_TRUE(backend.SavePng(sheet, path));
        QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        // The image is the sheet's client size. No text on the sheet or on its active page is
        // clipped.
        EXPECT_EQ(image.width(), sheet.ClientWidth());
        EXPECT_EQ(image.height(), sheet.ClientHeight());
        EXPECT_EQ(backend.ClippedTexts(sheet), std::vector<std::string>{});
        EXPECT_EQ(backend.ClippedTexts(*sheet.GetActivePage()), std::vector<std::string>{});
        sheet.DestroyWindow();
    }
    SetServices(nullptr);
    SetBackend(nullptr);
}

}  // namespace

// The Qt 6 Widgets backend of the dialog framework: real windows that mirror the framework's control
// state and turn real input (mouse, keyboard) into the same gestures the headless driver makes, so the
// notifications arrive in the same order. Widgets never change state on their own: every input event
// that would is handed to the framework, and the widget is then set from the framework's state.
//
// A QApplication must exist before QtBackend is made. In tests run it with QT_QPA_PLATFORM=offscreen.
// RunWithQt is the whole of a program's main: QApplication, backend, real message boxes, app.Run().
#pragma once

#include <QIcon>
#include <QPoint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/framework/dialog.h"

class QWidget;
class QTreeWidget;
class QTabBar;

namespace framework::qt {

class QtBackend : public Backend {
  public:
    QtBackend();
    ~QtBackend() override;

    void Attach(Dialog& dialog) override;
    int RunModal(Dialog& dialog) override;  // a nested event loop until EndDialog
    void ShowModeless(Dialog& dialog) override;
    void Detach(Dialog& dialog) override;
    void TimerChanged(Dialog& dialog, int timerId) override;
    // From the font and the style the windows are drawn with (see TextNeeds).
    TextExtent MeasureText(Kind kind, const std::string& text, int wrapWidth) const override;

    // Every static text, push button, check box and radio button shown in an open dialog or page whose
    // window is narrower or lower than its text needs in the font drawn (a static text wrapped at its
    // width): one line each, "caption: control id \"text\" needs WxH, has wxh". Empty when all fit.
    std::vector<std::string> ClippedTexts(const Dialog& dialog) const;

    // The widget of an open dialog or page, or of one of its controls (null when there is none).
    QWidget* WidgetOf(const Dialog& dialog) const;
    QWidget* WidgetOf(const Control& control) const;
    QTabBar* TabBarOf(const PropertySheet& sheet) const;
    // Saves a PNG of an open dialog (a sheet with its active page) or page; false on failure.
    bool SavePng(const Dialog& dialog, const std::string& path);

    // Where a person clicks on a list view row, and on its check box (viewport coordinates).
    static QPoint RowPoint(QTreeWidget* tree, int row);
    static QPoint CheckPoint(QTreeWidget* tree, int row);

    struct DialogView;

  private:
    std::map<const Dialog*, std::unique_ptr<DialogView>> views_;
};

// Real message boxes and file dialogs.
class QtServices : public Services {
  public:
    explicit QtServices(QtBackend& backend) : backend_(backend) {}
    int MessageBox(const MessageBoxRequest& request) override;
    std::optional<std::string> FileDialog(const FileDialogRequest& request) override;
    std::optional<std::string> FolderDialog(const FolderDialogRequest& request) override;

  private:
    QtBackend& backend_;
};

// The picture of an icon id: the system's icons for the negative ids, a registered file, the drawn
// picture of the resource (config/framework/qt/icons.h), or else a numbered tile that marks the gap.
QIcon IconFor(int id);
void RegisterIconFile(int id, const std::string& path);
// The ids drawn as numbered tiles so far in this process, in ascending order.
std::vector<int> PlaceholderIcons();

int RunWithQt(Application& app, int argc, char** argv);

}  // namespace framework::qt

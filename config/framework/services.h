// Services of the dialog framework that reach outside a dialog: message boxes, file and folder dialogs,
// and the backend that shows the windows. Each has one entry point; tests install scripted answers.
//
// The logging library's "show the user" hook calls ShowMessageBox, so every box of the utility, its own
// and the logged ones, passes through here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/framework/controls.h"

namespace framework {

class Dialog;

// Message box flags (buttons | icon).
constexpr unsigned kMbOk = 0x0;
constexpr unsigned kMbOkCancel = 0x1;
constexpr unsigned kMbYesNoCancel = 0x3;
constexpr unsigned kMbYesNo = 0x4;
constexpr unsigned kMbRetryCancel = 0x5;
constexpr unsigned kMbButtonsMask = 0xF;
constexpr unsigned kMbIconError = 0x10;
constexpr unsigned kMbIconQuestion = 0x20;
constexpr unsigned kMbIconWarning = 0x30;
constexpr unsigned kMbIconInformation = 0x40;
constexpr unsigned kMbIconMask = 0xF0;

struct MessageBoxRequest {
    std::string text;
    std::string caption;  // empty: the application's title
    unsigned flags = kMbOk;
    const Dialog* owner = nullptr;  // null: no owner window
    std::string ownerCaption;       // the owner's caption when there is one
};

// Shows a box and returns the button pressed (IDOK, IDCANCEL, IDYES, IDNO, IDRETRY).
int ShowMessageBox(const MessageBoxRequest& request);
// Shows a box owned by the window that has the focus (the topmost open dialog), caption defaulting to
// the application's title. Usable from the logging library's show-user hook.
int ShowMessageBox(const std::string& text, const std::string& caption = "", unsigned flags = kMbOk);
// The answer a box gives when nobody can answer it: the first button (IDOK, IDYES or IDRETRY).
int DefaultAnswer(unsigned flags);
// The safe answer: IDCANCEL, IDNO, or IDOK for a box with only OK.
int SafeAnswer(unsigned flags);

struct FileDialogRequest {
    bool open = true;  // false: save
    std::string title;
    std::string filter;  // "All Files (*.*)|*.*|Log Files (*.log)|*.log||"
    std::string initialPath;
    bool hideReadOnly = false;
    const Dialog* owner = nullptr;
};
struct FolderDialogRequest {
    std::string title;
    std::string initialPath;
    const Dialog* owner = nullptr;
};
// The chosen path, or nothing when the user cancelled.
std::optional<std::string> ShowFileDialog(const FileDialogRequest& request);
std::optional<std::string> ShowFolderDialog(const FolderDialogRequest& request);

// Who answers boxes and file dialogs. Without one installed, a box is written to stderr and gets its
// default answer, and a file dialog is cancelled.
class Services {
  public:
    virtual ~Services() = default;
    virtual int MessageBox(const MessageBoxRequest& request) = 0;
    virtual std::optional<std::string> FileDialog(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> FolderDialog(const FolderDialogRequest& request) = 0;
};
void SetServices(Services* services);  // null: the built-in default
Services* GetServices();

struct TextExtent {
    int width = 0, height = 0;
};

// Shows the windows. The headless backend (the default) shows nothing; the Qt backend shows real ones.
class Backend {
  public:
    virtual ~Backend() = default;
    // A dialog or page is about to build its controls (give it a view here).
    virtual void Attach(Dialog& dialog) = 0;
    // Runs a created dialog modally until it ends; returns its result.
    virtual int RunModal(Dialog& dialog) = 0;
    virtual void ShowModeless(Dialog& dialog) = 0;
    // The dialog ended or was destroyed (its view goes).
    virtual void Detach(Dialog& dialog) = 0;
    virtual void TimerChanged(Dialog& /*dialog*/, int /*timerId*/) {}
    // The room a control of this kind needs for its text (as shown, "&&" already "&") in the font its
    // windows use: a static text broken into lines at wrapWidth (0: one line), a check box or radio
    // button with its indicator, a push button with its frame. Dialogs lay out their texts from it. The
    // headless default estimates it from the character count (tests of the layout use the Qt backend).
    virtual TextExtent MeasureText(Kind kind, const std::string& text, int wrapWidth) const;
};
void SetBackend(Backend* backend);  // null: the headless default
Backend& GetBackend();

// Dialogs open now, outermost first (modal and modeless; pages are not listed).
const std::vector<Dialog*>& OpenDialogs();
Dialog* TopDialog();

// Where test failures go (the driver and the scripted services report through it). Default: the message
// on stderr and abort(). The gtest glue (config/framework/gtest.h) turns them into test failures.
void SetFailureSink(std::function<void(const std::string&)> sink);
void ReportFailure(const std::string& message);

// Every notification that a control sends, before its handler runs (for tests and tracing).
struct Notification {
    std::string dialog;  // the caption of the dialog or page that owns the control
    int id = 0;
    Notify code = Notify::Change;
    ItemChange change;  // list views only
};
void SetNotificationTrace(std::function<void(const Notification&)> trace);
// "Change 1008", "ItemChanging 1013 item=1 old=0x3 new=0x1", ... : one readable line.
std::string Describe(const Notification& n);

// Scripted answers for tests: expected boxes are answered in order; a box that was not expected (or does
// not match the next expectation) fails the test with its caption and text and gets the safe answer.
// Every box shown is recorded. Expectations left over at destruction fail the test.
class ScriptedServices : public Services {
  public:
    ~ScriptedServices() override;
    // The next box must contain `textPart` in its text (empty matches any text) and gets `answer`.
    void ExpectBox(const std::string& textPart, int answer = IDOK, const std::string& caption = "");
    // The next file (or folder) dialog gets `answer` (nothing = cancelled).
    void ExpectFileDialog(std::optional<std::string> answer);
    void ExpectFolderDialog(std::optional<std::string> answer);
    const std::vector<MessageBoxRequest>& Boxes() const { return boxes_; }
    const std::vector<FileDialogRequest>& FileDialogs() const { return files_; }
    bool AllAnswered() const;
    // Drops what is still expected without failing.
    void Reset();

    int MessageBox(const MessageBoxRequest& request) override;
    std::optional<std::string> FileDialog(const FileDialogRequest& request) override;
    std::optional<std::string> FolderDialog(const FolderDialogRequest& request) override;

  private:
    struct BoxAnswer {
        std::string textPart, caption;
        int answer;
    };
    std::vector<BoxAnswer> expected_;
    std::vector<std::optional<std::string>> fileAnswers_, folderAnswers_;
    std::vector<MessageBoxRequest> boxes_;
    std::vector<FileDialogRequest> files_;
};

}  // namespace framework

/*
 * Routes message boxes and file and folder dialogs to the installed Services, and windows to the
 * installed Backend. A null installation falls back to a built-in default: boxes printed to stderr
 * with their first button as the answer, and a backend that cannot run modal dialogs. The setters
 * store raw pointers, so the caller keeps the object alive while it is installed. Failures go to
 * the failure sink, or abort the process when none is set. ScriptedServices answers from ordered
 * queues for tests and records what was shown. Backend::MeasureText estimates text size from
 * character counts.
 */
#include "config/framework/services.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/framework/dialog.h"

namespace framework {
namespace {

// Without an installed answerer (a program run without any user interface) a box goes to stderr.
class StderrServices : public Services {
  public:
    // Prints "[caption] text" and returns the first button of the box.
    int MessageBox(const MessageBoxRequest& r) override {
        std::fprintf(stderr, "[%s] %s\n", r.caption.c_str(), r.text.c_str());
        return DefaultAnswer(r.flags);
    }
    std::optional<std::string> FileDialog(const FileDialogRequest&) override { return std::nullopt; }
    std::optional<std::string> FolderDialog(const FolderDialogRequest&) override { return std::nullopt; }
};

// The default backend shows nothing and cannot run a modal dialog: only the test driver answers them.
class NullBackend : public Backend {
  public:
    void Attach(Dialog&) override {}
    // ReportFailure aborts unless a sink is installed. With a sink, the dialog is ended with
    // IDCANCEL and IDCANCEL is returned, so the caller takes its cancel path.
    int RunModal(Dialog& d) override {
        ReportFailure("modal dialog \"" + d.Caption() + "\" opened with no backend to run it");
        d.EndDialog(IDCANCEL);
        return IDCANCEL;
    }
    void ShowModeless(Dialog&) override {}
    void Detach(Dialog&) override {}
};

// These defaults are used whenever g_services or g_backend is null.
StderrServices g_stderrServices;
Services* g_services = nullptr;
NullBackend g_nullBackend;
Backend* g_backend = nullptr;
std::function<void(const std::string&)> g_failureSink;
std::function<void(const Notification&)> g_trace;

// Example: 3 gives "0x3". The 16 bytes hold "0x", eight hex digits of a 32-bit value and the
// terminator.
std::string Hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

}  // namespace

// Only the button bits count. Example: kMbYesNo | kMbIconQuestion = 0x24 masks to 0x4, giving
// IDYES; kMbOkCancel falls to IDOK.
int DefaultAnswer(unsigned flags) {
    switch (flags & kMbButtonsMask) {
        case kMbYesNo:
        case kMbYesNoCancel:
            return IDYES;
        case kMbRetryCancel:
            return IDRETRY;
        default:
            return IDOK;
    }
}

// kMbYesNo gives IDNO; kMbOkCancel, kMbYesNoCancel and kMbRetryCancel all give IDCANCEL.
int SafeAnswer(unsigned flags) {
    switch (flags & kMbButtonsMask) {
        case kMbOk:
            return IDOK;
        case kMbYesNo:
            return IDNO;
        default:
            return IDCANCEL;
    }
}

void SetServices(Services* services) {
    g_services = services;
}
Services* GetServices() {
    return g_services ? g_services : &g_stderrServices;
}
void SetBackend(Backend* backend) {
    g_backend = backend;
}
Backend& GetBackend() {
    return g_backend ? *g_backend : g_nullBackend;
}

int ShowMessageBox(const MessageBoxRequest& request) {
    // Works on a copy, so the caller's request keeps its empty caption and ownerCaption.
    MessageBoxRequest r = request;
    if (r.caption.empty()) r.caption = AppTitle();
    if (r.owner) r.ownerCaption = r.owner->Caption();
    return GetServices()->MessageBox(r);
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    MessageBoxRequest r;
    r.text = text;
    r.caption = caption;
    r.flags = flags;
    // The owner is whatever TopDialog returns at call time.
    r.owner = TopDialog();
    return ShowMessageBox(r);
}

std::optional<std::string> ShowFileDialog(const FileDialogRequest& request) {
    return GetServices()->FileDialog(request);
}
std::optional<std::string> ShowFolderDialog(const FolderDialogRequest& request) {
    return GetServices()->FolderDialog(request);
}

void SetFailureSink(std::function<void(const std::string&)> sink) {
    g_failureSink = std::move(sink);
}
// With a sink, control returns to the caller, which must still produce an answer (SafeAnswer,
// nullopt, IDCANCEL); without one, the process aborts.
void ReportFailure(const std::string& message) {
    if (g_failureSink) {
        g_failureSink(message);
        return;
    }
    std::fprintf(stderr, "dialog framework: %s\n", message.c_str());
    std::abort();
}

void SetNotificationTrace(std::function<void(const Notification&)> trace) {
    g_trace = std::move(trace);
}
void TraceNotification(const Notification& n) {
    if (g_trace) g_trace(n);
}

std::string Describe(const Notification& n) {
    std::string s = std::string(NotifyName(n.code)) + " " + std::to_string(n.id);
    // Item, old and new states are appended only for list-view item codes.
    if (n.code == Notify::ItemChanging || n.code == Notify::ItemChanged)
        s += " item=" + std::to_string(n.change.item) + " old=" + Hex(n.change.oldState) +
             " new=" + Hex(n.change.newState);
    return s;
}

// ---- ScriptedServices ----

ScriptedServices::~ScriptedServices() {
    // Each box expectation left over is reported separately; file and folder leftovers are
    // reported once each, whatever their number.
    for (const auto& e : expected_) ReportFailure("expected message box not shown: \"" + e.textPart + "\"");
    if (!fileAnswers_.empty()) ReportFailure("expected file dialog not shown");
    if (!folderAnswers_.empty()) ReportFailure("expected folder dialog not shown");
}

void ScriptedServices::ExpectBox(const std::string& textPart, int answer, const std::string& caption) {
    expected_.push_back({textPart, caption, answer});
}
void ScriptedServices::ExpectFileDialog(std::optional<std::string> answer) {
    fileAnswers_.push_back(std::move(answer));
}
void ScriptedServices::ExpectFolderDialog(std::optional<std::string> answer) {
    folderAnswers_.push_back(std::move(answer));
}
bool ScriptedServices::AllAnswered() const {
    return expected_.empty() && fileAnswers_.empty() && folderAnswers_.empty();
}
void ScriptedServices::Reset() {
    expected_.clear();
    fileAnswers_.clear();
    folderAnswers_.clear();
}

int ScriptedServices::MessageBox(const MessageBoxRequest& request) {
    // Every box is recorded before matching, unexpected ones included.
    boxes_.push_back(request);
    // Only the front expectation is compared, so boxes must come in order. A mismatch does not
    // consume it: the expectation stays for the next box, and this box gets the safe answer. An
    // empty textPart matches any text, since find("") returns 0.
    if (!expected_.empty()) {
        const BoxAnswer& e = expected_.front();
        bool textOk = request.text.find(e.textPart) != std::string::npos;
        bool captionOk = e.caption.empty() || e.caption == request.caption;
        if (textOk && captionOk) {
            int answer = e.answer;
            expected_.erase(expected_.begin());
            return answer;
        }
    }
    ReportFailure("unexpected message box [" + request.caption + "] \"" + request.text + "\"" +
                  (expected_.empty() ? std::string() : " (expected \"" + expected_.front().textPart + "\")"));
    return SafeAnswer(request.flags);
}

std::optional<std::string> ScriptedServices::FileDialog(const FileDialogRequest& request) {
    // File requests are recorded; folder requests below are not.
    files_.push_back(request);
    if (fileAnswers_.empty()) {
        ReportFailure("unexpected file dialog \"" + request.title + "\"");
        return std::nullopt;
    }
    auto a = fileAnswers_.front();
    fileAnswers_.erase(fileAnswers_.begin());
    return a;
}

std::optional<std::string> ScriptedServices::FolderDialog(const FolderDialogRequest& request) {
    if (folderAnswers_.empty()) {
        ReportFailure("unexpected folder dialog \"" + request.title + "\"");
        return std::nullopt;
    }
    auto a = folderAnswers_.front();
    folderAnswers_.erase(folderAnswers_.begin());
    return a;
}

}  // namespace framework

namespace framework {

// About the dialog font's average character and its line: enough for the headless backend, whose
// windows are never drawn.
TextExtent Backend::MeasureText(Kind kind, const std::string& text, int wrapWidth) const {
    constexpr int kCharWidth = 6, kLineHeight = 13;
    int width = 0, lines = 1, line = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\n') {
            width = std::max(width, line);
            line = 0, ++lines, ++i;
            continue;
        }
        size_t end = text.find_first_of(" \n", i);
        if (end == std::string::npos) end = text.size();
        if (end < text.size() && text[end] == ' ') ++end;
        int word = static_cast<int>(end - i) * kCharWidth;
        // Only static text wraps. line > 0 keeps a word wider than wrapWidth on its own line
        // instead of adding an empty one.
        if (kind == Kind::Static && wrapWidth > 0 && line > 0 && line + word > wrapWidth) {
            width = std::max(width, line);
            line = 0, ++lines;
        }
        line += word;
        i = end;
    }
    width = std::max(width, line);
    TextExtent e{width, lines * kLineHeight};
    // Adds room for the indicator or frame. Example: radio "Mb" gives {12 + 22, 13 + 4} = {34,
    // 17}; button "OK" gives {28, 19}.
    if (kind == Kind::CheckBox || kind == Kind::Radio) e = {width + 22, std::max(e.height, 13) + 4};
    if (kind == Kind::Button) e = {width + 16, e.height + 6};
    return e;
}

}  // namespace framework

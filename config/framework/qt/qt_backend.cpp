/*
 * Shows the framework's dialogs as Qt widgets and turns what a person does in them back into the
 * framework's gestures. Attach makes one DialogView per dialog (a DialogWindow, or for a page the
 * tab page widget its sheet's view already made, so a sheet must be attached before its pages),
 * and ControlAdded makes each control's widget by kind together with a ControlView. Sync copies
 * the framework's state into the widgets with their signals blocked; event filters and signal
 * handlers call the controls' User* methods and then Sync where Qt has already changed a widget on
 * its own. RunModal runs a local event loop that Detach quits, TimerChanged keeps one QTimer per
 * dialog timer, and QtServices answers message boxes and file and folder dialogs with Qt's.
 * IconFor finds an id's picture among the style's standard icons, the registered files, the drawn
 * icons or, failing those, a numbered tile.
 */
#include "config/framework/qt/qt_backend.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <set>

#include "config/framework/qt/icons.h"

namespace framework::qt {
namespace {

// Paths registered with RegisterIconFile, by icon id; IconFor looks here after the four standard
// icons and before the drawn pictures.
std::map<int, std::string>& IconFiles() {
    static std::map<int, std::string> files;
    return files;
}

// Ids that IconFor had to draw as numbered tiles; a std::set, so PlaceholderIcons lists each id
// once, in ascending order, and the set only ever grows.
std::set<int>& PlaceholderIds() {
    static std::set<int> ids;
    return ids;
}

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Multi-line edits keep "\r\n"; Qt's text has "\n".
QString ToQtLines(const std::string& s) {
    return Q(s).replace("\r\n", "\n");
}
// Every "\n" becomes "\r\n", other characters pass as they are; for example "a\nb" becomes
// "a\r\nb".
std::string FromQtLines(const QString& s) {
    std::string out;
    for (char c : s.toStdString()) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}
// Position in Qt text -> offset in the framework's text (each line break is one more byte there).
int ToCoreOffset(const QString& qtText, int pos) {
    // The prefix is counted in UTF-8 bytes, plus one per line break. For Qt text "ab\ncd" and
    // position 4 (before 'd'): "ab\nc" is 4 bytes plus 1 break, so 5, which is the offset of 'd'
    // in "ab\r\ncd".
    return static_cast<int>(qtText.left(pos).toStdString().size()) +
           static_cast<int>(qtText.left(pos).count('\n'));
}
// The inverse of ToCoreOffset: the framework prefix, cut at the text's length, with its "\r\n"
// pairs folded, counted in Qt characters. For "ab\r\ncd" and offset 5: "ab\r\nc" becomes "ab\nc",
// so 4.
int ToQtOffset(const std::string& core, int offset) {
    std::string head = core.substr(0, std::min<size_t>(offset, core.size()));
    QString q = Q(head);
    q.replace("\r\n", "\n");
    return static_cast<int>(q.size());
}

// The font of every window of the utility.
QFont DialogFont() {
    // TextNeeds gets this font from MeasureText, so the framework's layout measures with the font
    // the windows are drawn in.
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    return font;
}

// The room a text needs in a control of this kind: a static text as QLabel lays it out with word wrap
// at wrapWidth (0: one line); a check box or radio button as the style lays out its indicator, the gap
// and the text; a push button with the style's margins and frame on both sides.
QSize TextNeeds(Kind kind, const QString& text, const QFont& font, int wrapWidth) {
    // An empty text needs no room, whatever its kind.
    if (text.isEmpty()) return {0, 0};
    QFontMetrics fm(font);
    QStyle* style = QApplication::style();
    switch (kind) {
        case Kind::Static: {
            // Without a wrap width the box is 100000 pixels wide, so the text never wraps and only
            // its own line breaks start new lines.
            int flags = Qt::AlignLeft | Qt::AlignTop | (wrapWidth > 0 ? Qt::TextWordWrap : 0);
            return fm.boundingRect(QRect(0, 0, wrapWidth > 0 ? wrapWidth : 100000, 100000), flags, text)
                .size();
        }
        case Kind::CheckBox:
        case Kind::Radio: {
            bool radio = kind == Kind::Radio;
            int indicator =
                style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth);
            int indicatorH =
                style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorHeight : QStyle::PM_IndicatorHeight);
            int spacing = style->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing
                                                   : QStyle::PM_CheckBoxLabelSpacing);
            // Width: the indicator, the style's label spacing, 4 more pixels and the text; height:
            // the taller of the indicator and a line plus 2.
            return {indicator + spacing + 4 + fm.horizontalAdvance(text),
                    std::max(indicatorH, fm.height() + 2)};
        }
        case Kind::Button: {
            // The margin and the frame, counted on both sides of the text.
            int side = style->pixelMetric(QStyle::PM_ButtonMargin) +
                       style->pixelMetric(QStyle::PM_DefaultFrameWidth);
            return {fm.horizontalAdvance(text) + 2 * side, fm.height() + 4};
        }
        // The other kinds report no need, so ClippedTexts and the layout never find them short of
        // room.
        default:
            return {0, 0};
    }
}

// Forwards events of one widget to a function; the function decides whether they are consumed.
class Filter : public QObject {
  public:
    // The filter is a child of parent and is destroyed with it.
    Filter(QObject* parent, std::function<bool(QObject*, QEvent*)> fn)
        : QObject(parent), fn_(std::move(fn)) {}
    // Returning true consumes the event, false lets it go on to the watched object.
    bool eventFilter(QObject* o, QEvent* e) override { return fn_(o, e); }

  private:
    std::function<bool(QObject*, QEvent*)> fn_;
};

// The dialog window: Escape, Enter and the close box go to the framework.
class DialogWindow : public QDialog {
  public:
    // Keeps a reference to the framework dialog, which Detach cuts loose from this window before
    // it hides it and schedules its deletion.
    explicit DialogWindow(Dialog& d) : d_(d) {}

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        // Escape and Enter never reach QDialog's own handling, so Qt never rejects or accepts the
        // window; the framework decides whether the dialog ends.
        if (e->key() == Qt::Key_Escape) return d_.UserCancelCommand();
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return d_.UserEnter();
        // A sheet changes its page with Ctrl+Tab and Ctrl+Shift+Tab (Ctrl+PageDown/PageUp) wherever the
        // focus is; inside the page the tab widget sees these keys first (see Attach).
        if (auto* sheet = dynamic_cast<PropertySheet*>(&d_);
            sheet && (e->modifiers() & Qt::ControlModifier)) {
            // -1 goes to the previous page, 1 to the next, 0 leaves the key to QDialog.
            int step = 0;
            if (e->key() == Qt::Key_Backtab ||
                (e->key() == Qt::Key_Tab && (e->modifiers() & Qt::ShiftModifier)) ||
                e->key() == Qt::Key_PageUp)
                step = -1;
            else if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_PageDown)
                step = 1;
            int n = sheet->GetPageCount();
            if (step && n > 0 && sheet->GetActiveIndex() >= 0) {
                // The index wraps: with 3 pages and page 0 active, Ctrl+Shift+Tab gives (0 - 1 +
                // 3) % 3 = 2, the last page.
                sheet->UserSelectTab((sheet->GetActiveIndex() + step + n) % n);
                // Sync shows the page the framework now has active, which stays the old one when
                // the leaving page refuses the change.
                if (auto* v = sheet->View()) v->Sync();
                return;
            }
        }
        // Every other key gets QDialog's usual handling.
        QDialog::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        // The window is never closed by Qt; the close box becomes the cancel command, unless the
        // dialog has already ended.
        e->ignore();
        if (!d_.IsEnded()) d_.UserCancelCommand();
    }

  private:
    Dialog& d_;
};

}  // namespace

// The link between a framework control and its widget; ControlAdded fills both pointers and the
// owning DialogView keeps the view in its controls map.
struct ControlView : WindowView {
    Control* c = nullptr;
    QWidget* w = nullptr;
    void Sync() override;
    // Scrolls a list view row or a list box item into view; an index out of range, or any other
    // kind of widget, does nothing.
    void EnsureVisible(int item) override {
        if (auto* t = dynamic_cast<QTreeWidget*>(w); t && item >= 0 && item < t->topLevelItemCount())
            t->scrollToItem(t->topLevelItem(item));
        if (auto* l = dynamic_cast<QListWidget*>(w); l && item >= 0 && item < l->count())
            l->scrollToItem(l->item(item));
    }
};

// All that the backend keeps for one attached dialog, owned by views_ and released by Detach.
struct QtBackend::DialogView : WindowView {
    Dialog* d = nullptr;
    QWidget* w = nullptr;        // the dialog window, or the page's widget inside the sheet
    // Set only for a sheet's own view; a page's view has none.
    QTabWidget* tabs = nullptr;  // sheets
    // One widget per page, in page order, made by Attach for the sheet; a page's controls become
    // its children once the page is attached.
    std::vector<QWidget*> pageWidgets;
    std::map<Control*, std::unique_ptr<ControlView>> controls;
    // The dialog's running timers by id: made by TimerChanged, deleted by TimerChanged or Detach.
    std::map<int, QTimer*> timers;
    // The event loop of RunModal, which Detach quits.
    QEventLoop* loop = nullptr;

    void Sync() override {
        // A page has no title, icon or size of its own: the sheet's window and tab widget hold it.
        if (!d->IsPage()) {
            w->setWindowTitle(Q(d->Caption()));
            if (d->Icon()) w->setWindowIcon(IconFor(d->Icon()));
            w->setFixedSize(d->GetRect().width, d->GetRect().height);
        }
        if (auto* sheet = dynamic_cast<PropertySheet*>(d); sheet && tabs) {
            // With the tab widget's signals blocked, setCurrentIndex does not reach the
            // currentChanged handler made in Attach, which would take it for a tab gesture.
            QSignalBlocker block(tabs);
            for (int i = 0; i < sheet->GetPageCount(); ++i) {
                tabs->setTabText(i, Q(sheet->GetPage(i)->Caption()));  // Qt shows "&&" as "&" too
                if (sheet->GetPage(i)->Icon()) tabs->setTabIcon(i, IconFor(sheet->GetPage(i)->Icon()));
            }
            if (sheet->GetActiveIndex() >= 0) tabs->setCurrentIndex(sheet->GetActiveIndex());
        }
    }
    // Paints at once and then handles waiting events other than user input, so a long handler can
    // show progress without a click being handled in the middle of it.
    void Repaint() override {
        w->repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    void ControlAdded(Control& c) override;
};

namespace {

// A state image of 2 shows as checked and any other nonzero one as unchecked; without check boxes,
// or with no image, the check state data is removed, so the row shows no indicator.
void SetTreeItemState(QTreeWidgetItem* it, unsigned state, bool checkBoxes) {
    unsigned image = StateImageOf(state);
    if (checkBoxes && image)
        it->setCheckState(0, image == 2 ? Qt::Checked : Qt::Unchecked);
    else
        it->setData(0, Qt::CheckStateRole, QVariant());
    it->setSelected(state & kSelected);
}

}  // namespace

// Copies the control's state into its widget. The signals are blocked so the handlers connected by
// the New* factories do not take these changes for the user's.
void ControlView::Sync() {
    QSignalBlocker block(w);
    w->setEnabled(c->IsWindowEnabled());
    w->setVisible(c->IsWindowVisible());
    // The geometry is set only when it differs from the control's rectangle.
    if (w->geometry() != QRect(c->GetRect().x, c->GetRect().y, c->GetRect().width, c->GetRect().height))
        w->setGeometry(c->GetRect().x, c->GetRect().y, c->GetRect().width, c->GetRect().height);
    switch (c->kind()) {
        case Kind::Edit: {
            auto* e = static_cast<Edit*>(c);
            auto* le = static_cast<QLineEdit*>(w);
            // The text is replaced only when it differs from the framework's.
            if (le->text() != Q(e->GetWindowText())) le->setText(Q(e->GetWindowText()));
            le->setEchoMode((c->style() & kPassword) ? QLineEdit::Password : QLineEdit::Normal);
            // The framework's selection is copied as start and length; with an empty selection the
            // caret is put at SelEnd.
            le->setSelection(e->SelStart(), e->SelEnd() - e->SelStart());
            if (e->SelStart() == e->SelEnd()) le->setCursorPosition(e->SelEnd());
            break;
        }
        case Kind::MultiLineEdit: {
            auto* e = static_cast<Edit*>(c);
            auto* pe = static_cast<QPlainTextEdit*>(w);
            QString text = ToQtLines(e->GetWindowText());
            if (pe->toPlainText() != text) pe->setPlainText(text);
            QTextCursor cur = pe->textCursor();
            // Framework offsets count "\r\n" as two bytes, so they are converted; the anchor is
            // the selection start and the cursor its end.
            cur.setPosition(ToQtOffset(e->GetWindowText(), e->SelStart()));
            cur.setPosition(ToQtOffset(e->GetWindowText(), e->SelEnd()), QTextCursor::KeepAnchor);
            pe->setTextCursor(cur);
            break;
        }
        case Kind::CheckBox:
        case Kind::Radio:
        case Kind::Button: {
            auto* b = static_cast<QAbstractButton*>(w);
            b->setText(Q(c->GetWindowText()));
            // Any nonzero check state shows as checked.
            b->setChecked(static_cast<Button*>(c)->GetCheck() != 0);
            if (c->Icon()) b->setIcon(IconFor(c->Icon()));
            break;
        }
        case Kind::IconButton: {
            auto* b = static_cast<QPushButton*>(w);
            // An icon button shows no text: its caption becomes the tooltip and the accessible
            // name.
            b->setIcon(IconFor(c->Icon()));
            b->setToolTip(Q(DisplayText(c->GetWindowText())));
            b->setAccessibleName(Q(DisplayText(c->GetWindowText())));
            break;
        }
        case Kind::DropDownList: {
            auto* cb = static_cast<ComboBox*>(c);
            auto* q = static_cast<QComboBox*>(w);
            // The items are rebuilt only when the count or some item's text differs from the
            // framework's.
            bool same = q->count() == cb->GetCount();
            for (int i = 0; same && i < cb->GetCount(); ++i) same = q->itemText(i) == Q(cb->GetLBText(i));
            if (!same) {
                q->clear();
                for (int i = 0; i < cb->GetCount(); ++i) {
                    if (cb->GetItemIcon(i))
                        q->addItem(IconFor(cb->GetItemIcon(i)), Q(cb->GetLBText(i)));
                    else
                        q->addItem(Q(cb->GetLBText(i)));
                }
            }
            // GetCurSel is copied as it is; QComboBox takes -1 as no current item.
            q->setCurrentIndex(cb->GetCurSel());
            break;
        }
        case Kind::ListBox: {
            auto* lb = static_cast<ListBox*>(c);
            auto* q = static_cast<QListWidget*>(w);
            while (q->count() > lb->GetCount()) delete q->takeItem(q->count() - 1);
            while (q->count() < lb->GetCount()) q->addItem(QString());
            // The items were cut from the end or padded with empty ones to the framework's count;
            // now each row's text, icon and selection are copied.
            for (int i = 0; i < lb->GetCount(); ++i) {
                QListWidgetItem* it = q->item(i);
                if (it->text() != Q(lb->GetText(i))) it->setText(Q(lb->GetText(i)));
                if (lb->GetItemIcon(i)) it->setIcon(IconFor(lb->GetItemIcon(i)));
                it->setSelected(lb->GetSel(i));
            }
            break;
        }
        case Kind::ListView: {
            auto* lv = static_cast<ListView*>(c);
            auto* t = static_cast<QTreeWidget*>(w);
            // At least one column, so that a list view with no columns still shows its item texts
            // in column 0.
            int cols = std::max(1, lv->GetColumnCount());
            if (t->columnCount() != cols) t->setColumnCount(cols);
            QStringList headings;
            for (int i = 0; i < lv->GetColumnCount(); ++i) headings << Q(lv->GetColumn(i).heading);
            if (!headings.isEmpty()) t->setHeaderLabels(headings);
            for (int i = 0; i < lv->GetColumnCount(); ++i) {
                int width = lv->GetColumn(i).width;
                // A column of width 0 is hidden; any other width is applied when the column's
                // differs.
                t->setColumnHidden(i, width == 0);
                if (width && t->columnWidth(i) != width) t->setColumnWidth(i, width);
            }
            t->header()->setVisible(!(lv->style() & kNoHeader));
            // Surplus rows are deleted from the end and missing ones appended empty, then every
            // row's texts and state are copied.
            while (t->topLevelItemCount() > lv->GetItemCount())
                delete t->takeTopLevelItem(t->topLevelItemCount() - 1);
            while (t->topLevelItemCount() < lv->GetItemCount()) t->addTopLevelItem(new QTreeWidgetItem());
            bool checks = lv->style() & kCheckBoxes;
            for (int r = 0; r < lv->GetItemCount(); ++r) {
                QTreeWidgetItem* it = t->topLevelItem(r);
                for (int col = 0; col < cols; ++col)
                    if (it->text(col) != Q(lv->GetItemText(r, col)))
                        it->setText(col, Q(lv->GetItemText(r, col)));
                // The mask ~0u asks for every state bit of the row.
                SetTreeItemState(it, lv->GetItemState(r, ~0u), checks);
            }
            // The focused row becomes the current one without any change to the selection.
            int f = lv->GetFocusedItem();
            if (f >= 0)
                t->selectionModel()->setCurrentIndex(t->model()->index(f, 0), QItemSelectionModel::NoUpdate);
            break;
        }
        case Kind::TimePicker: {
            auto* p = static_cast<DateTimePicker*>(c);
            auto* q = static_cast<QTimeEdit*>(w);
            // The seconds are copied too, though the user's changes report only hour and minute.
            q->setDisplayFormat(Q(p->GetFormat()));
            PickerTime tm = p->GetTime();
            q->setTime(QTime(tm.hour, tm.minute, tm.second));
            break;
        }
        case Kind::Static:
            static_cast<QLabel*>(w)->setText(Q(DisplayText(c->GetWindowText())));
            break;
        case Kind::GroupBox:
            static_cast<QGroupBox*>(w)->setTitle(Q(c->GetWindowText()));
            break;
        case Kind::Icon:
            // The icon is shown at 32 by 32 pixels.
            static_cast<QLabel*>(w)->setPixmap(IconFor(c->Icon()).pixmap(32, 32));
            break;
    }
    // Qt focus follows the framework's only for a visible widget that does not already have it.
    if (c->HasFocus() && !w->hasFocus() && w->isVisible()) w->setFocus(Qt::OtherFocusReason);
}

namespace {

// Tells the framework of focus that moves inside Qt (Tab, clicks).
using FocusTracker = std::function<bool(QObject*, QEvent*)>;

// A single-line edit: keys become typing, deletion and paste gestures.
QWidget* NewLineEdit(QWidget* w, Control* c, const FocusTracker& focusTracker) {
    // Each key is handled against the framework's text, and each handled key is consumed so
    // QLineEdit does not also change its own text; Sync then shows the result.
    auto* le = new QLineEdit(w);
    auto* e = static_cast<Edit*>(c);
    le->installEventFilter(new Filter(le, [e, le, focusTracker](QObject* o, QEvent* ev) {
        focusTracker(o, ev);
        if (ev->type() != QEvent::KeyPress) return false;
        auto* k = static_cast<QKeyEvent*>(ev);
        // The selection, or the caret as an empty range, in Qt positions; the selection end is its
        // start plus its length.
        int s = le->hasSelectedText() ? le->selectionStart() : le->cursorPosition();
        int end = le->hasSelectedText() ? s + static_cast<int>(le->selectedText().size()) : s;
        // A paste replaces the selection with the clipboard text, as one paste gesture.
        if (k->matches(QKeySequence::Paste)) {
            e->UserSetSel(s, end);
            e->UserPaste(QGuiApplication::clipboard()->text().toStdString());
            return true;
        }
        if (k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete) {
            // Delete with nothing selected takes the character after the caret: with the caret at
            // 3 the range becomes 3 to 4, and the backspace gesture removes that selection.
            if (k->key() == Qt::Key_Delete && s == end) ++end;
            e->UserSetSel(s, end);
            e->UserBackspace();
            return true;
        }
        QString text = k->text();
        // Printable text without Ctrl is typed over the selection; Ctrl combinations (copy, select
        // all) are left to Qt.
        if (!text.isEmpty() && text[0].isPrint() && !(k->modifiers() & Qt::ControlModifier)) {
            e->UserSetSel(s, end);
            e->UserType(text.toStdString());
            return true;
        }
        // Keys not handled here (arrows, Home, Tab) go on to QLineEdit.
        return false;
    }));
    // What the filter does not turn into gestures (cut, undo and redo, word deletion, the context
    // menu, dropped text) reaches the framework as a paste over the whole text, so that the text
    // saved is the text shown; a paste the field refuses puts the framework's text back.
    QObject::connect(le, &QLineEdit::textEdited, le, [e](const QString& t) {
        // textEdited comes only from the user's edits, not from setText; when the text equals the
        // framework's there is nothing to hand over.
        const std::string text = t.toStdString();
        if (text == e->GetWindowText()) return;
        // The range 0 to -1 selects the whole text, so the paste replaces it all.
        e->UserSetSel(0, -1);
        e->UserPaste(text);
        if (auto* v = e->View()) v->Sync();
    });
    return le;
}

// A multi-line edit, likewise.
QWidget* NewTextEdit(QWidget* w, Control* c, const FocusTracker& focusTracker) {
    auto* pe = new QPlainTextEdit(w);
    auto* e = static_cast<Edit*>(c);
    pe->installEventFilter(new Filter(pe, [e, pe, focusTracker](QObject* o, QEvent* ev) {
        focusTracker(o, ev);
        if (ev->type() != QEvent::KeyPress) return false;
        auto* k = static_cast<QKeyEvent*>(ev);
        QTextCursor cur = pe->textCursor();
        QString qt = pe->toPlainText();
        // Qt positions are turned into framework offsets, which count each line break as two
        // bytes.
        int s = ToCoreOffset(qt, cur.selectionStart()), end = ToCoreOffset(qt, cur.selectionEnd());
        bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
        // Without kWantReturn, Enter is not consumed and reaches the dialog window, which hands it
        // to UserEnter.
        if (enter && !(e->style() & kWantReturn)) return false;  // the dialog's default button
        if (k->matches(QKeySequence::Paste)) {
            e->UserSetSel(s, end);
            e->UserPaste(FromQtLines(QGuiApplication::clipboard()->text()));
            return true;
        }
        // Only Backspace is a deletion gesture here; Delete is left to Qt and reaches the
        // framework through textChanged as a paste over the whole text.
        if (k->key() == Qt::Key_Backspace) {
            e->UserSetSel(s, end);
            e->UserBackspace();
            return true;
        }
        // With kWantReturn, Enter is typed as a "\n".
        QString text = enter ? QString("\n") : k->text();
        if (!text.isEmpty() && (enter || text[0].isPrint()) && !(k->modifiers() & Qt::ControlModifier)) {
            e->UserSetSel(s, end);
            e->UserType(text.toStdString());
            return true;
        }
        return false;
    }));
    // As for single-line edits (Sync sets the text with the signals blocked).
    QObject::connect(pe, &QPlainTextEdit::textChanged, pe, [e, pe] {
        // The widget's text is compared in the framework's "\r\n" form.
        const std::string text = FromQtLines(pe->toPlainText());
        if (text == e->GetWindowText()) return;
        e->UserSetSel(0, -1);
        e->UserPaste(text);
        if (auto* v = e->View()) v->Sync();
    });
    // Without kVScroll the edit never shows a vertical scroll bar.
    if (!(c->style() & kVScroll)) pe->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return pe;
}

// Push buttons (with or without an icon), check boxes and radio buttons: a click is the click gesture.
QWidget* NewButton(QWidget* w, Control* c, const FocusTracker& focusTracker) {
    QAbstractButton* b;
    if (c->kind() == Kind::CheckBox)
        b = new QCheckBox(w);
    else if (c->kind() == Kind::Radio) {
        auto* r = new QRadioButton(w);
        r->setAutoExclusive(false);  // the framework keeps the group
        b = r;
    } else {
        auto* p = new QPushButton(w);
        // No button becomes default by taking the focus; only a control with kDefaultButton is
        // drawn as the default one.
        p->setAutoDefault(false);
        p->setDefault(c->style() & kDefaultButton);
        if (c->kind() == Kind::IconButton) p->setIconSize(QSize(16, 16));
        b = p;
    }
    auto* fb = static_cast<Button*>(c);
    // Each click is handed to the framework as the click gesture, which decides the check state
    // that Sync shows.
    QObject::connect(b, &QAbstractButton::clicked, b, [fb] { fb->UserClick(); });
    b->installEventFilter(new Filter(b, focusTracker));
    return b;
}

// A drop-down list: a chosen item is the choose gesture.
QWidget* NewDropDownList(QWidget* w, Control* c, const FocusTracker& focusTracker) {
    auto* q = new QComboBox(w);
    auto* cb = static_cast<ComboBox*>(c);
    // activated comes only from the user's choice, not from setCurrentIndex in Sync.
    QObject::connect(q, &QComboBox::activated, q, [cb](int i) { cb->UserChoose(i); });
    q->installEventFilter(new Filter(q, focusTracker));
    return q;
}

// A list box: clicks and double clicks on its items.
QWidget* NewListBox(QWidget* w, Control* c) {
    auto* q = new QListWidget(w);
    auto* lb = static_cast<ListBox*>(c);
    q->setSelectionMode((c->style() & kMultiSelect) ? QAbstractItemView::MultiSelection
                                                    : QAbstractItemView::SingleSelection);
    q->setHorizontalScrollBarPolicy((c->style() & kHScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Presses and double clicks on the viewport are consumed, so Qt never changes the selection
    // itself; the control takes the focus, and a press beside the items does nothing more.
    q->viewport()->installEventFilter(new Filter(q, [lb, q](QObject*, QEvent* ev) {
        if (ev->type() != QEvent::MouseButtonPress && ev->type() != QEvent::MouseButtonDblClick) return false;
        auto* m = static_cast<QMouseEvent*>(ev);
        QListWidgetItem* it = q->itemAt(m->position().toPoint());
        lb->SetFocus();
        if (!it) return true;
        if (ev->type() == QEvent::MouseButtonPress)
            lb->UserClick(q->row(it));
        else
            lb->UserDoubleClick(q->row(it), false);
        return true;
    }));
    return q;
}

// A list view: clicks on rows and their check boxes, double clicks, the arrow, Home, End and Space keys.
QWidget* NewListView(QWidget* w, Control* c, const FocusTracker& focusTracker) {
    auto* t = new QTreeWidget(w);
    auto* lv = static_cast<ListView*>(c);
    t->setRootIsDecorated(false);
    t->setUniformRowHeights(true);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    // Releases and moves are consumed too, so dragging does not select rows behind the framework's
    // back.
    t->viewport()->installEventFilter(new Filter(t, [lv, t](QObject*, QEvent* ev) {
        if (ev->type() == QEvent::MouseButtonRelease || ev->type() == QEvent::MouseMove) return true;
        if (ev->type() != QEvent::MouseButtonPress && ev->type() != QEvent::MouseButtonDblClick) return false;
        auto* m = static_cast<QMouseEvent*>(ev);
        QPoint pos = m->position().toPoint();
        QTreeWidgetItem* it = t->itemAt(pos);
        lv->SetFocus();
        if (!it) return true;
        int row = t->indexOfTopLevelItem(it);
        if (ev->type() == QEvent::MouseButtonDblClick) {
            lv->UserDoubleClickRow(row, false);
        } else if ((lv->style() & kCheckBoxes) && pos.x() < QtBackend::CheckPoint(t, row).x() + 10) {
            lv->UserToggleCheck(row);
        } else {
            lv->UserClickRow(row);
        }
        return true;
    }));
    // Only the five keys below become gestures; every other key goes on to the tree.
    t->installEventFilter(new Filter(t, [lv, focusTracker](QObject* o, QEvent* ev) {
        focusTracker(o, ev);
        if (ev->type() != QEvent::KeyPress) return false;
        switch (static_cast<QKeyEvent*>(ev)->key()) {
            case Qt::Key_Up:
                lv->UserKey(Key::Up);
                return true;
            case Qt::Key_Down:
                lv->UserKey(Key::Down);
                return true;
            case Qt::Key_Home:
                lv->UserKey(Key::Home);
                return true;
            case Qt::Key_End:
                lv->UserKey(Key::End);
                return true;
            case Qt::Key_Space:
                lv->UserKey(Key::Space);
                return true;
            default:
                return false;
        }
    }));
    return t;
}

// A time picker.
QWidget* NewTimePicker(QWidget* w, Control* c, const FocusTracker& focusTracker) {
    auto* q = new QTimeEdit(w);
    auto* p = static_cast<DateTimePicker*>(c);
    // Every change of the time, by typing or by the arrows, is handed over as hour and minute; the
    // seconds are dropped.
    QObject::connect(q, &QTimeEdit::timeChanged, q,
                     [p](QTime tm) { p->UserSetTime(tm.hour(), tm.minute()); });
    q->installEventFilter(new Filter(q, focusTracker));
    return q;
}

// A static text, wrapped at its width.
QWidget* NewStatic(QWidget* w, Control*) {
    auto* l = new QLabel(w);
    // Static texts wrap at the widget's width, as TextNeeds measures them for a wrap width.
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// A group box.
QWidget* NewGroupBox(QWidget* w, Control*) {
    return new QGroupBox(w);
}

// An icon (its picture is set by the control's view).
QWidget* NewIcon(QWidget* w, Control*) {
    return new QLabel(w);
}

// The widget of a control, made by the factory of its kind.
QWidget* NewWidget(QWidget* w, Control* c, const FocusTracker& focusTracker) {
    // Each Kind has its own case, so the null return is reached only for a value outside the enum.
    switch (c->kind()) {
        case Kind::Edit:
            return NewLineEdit(w, c, focusTracker);
        case Kind::MultiLineEdit:
            return NewTextEdit(w, c, focusTracker);
        case Kind::CheckBox:
        case Kind::Radio:
        case Kind::Button:
        case Kind::IconButton:
            return NewButton(w, c, focusTracker);
        case Kind::DropDownList:
            return NewDropDownList(w, c, focusTracker);
        case Kind::ListBox:
            return NewListBox(w, c);
        case Kind::ListView:
            return NewListView(w, c, focusTracker);
        case Kind::TimePicker:
            return NewTimePicker(w, c, focusTracker);
        case Kind::Static:
            return NewStatic(w, c);
        case Kind::GroupBox:
            return NewGroupBox(w, c);
        case Kind::Icon:
            return NewIcon(w, c);
    }
    return nullptr;
}

}  // namespace

// Makes the control's widget as a child of the dialog's widget (or the page's), ties the two
// through a ControlView and shows it.
void QtBackend::DialogView::ControlAdded(Control& control) {
    auto view = std::make_unique<ControlView>();
    Control* c = &control;
    view->c = c;
    // Focus that moves inside Qt (Tab, clicks) is told to the framework.
    FocusTracker focusTracker = [c](QObject*, QEvent* e) {
        // The control's id is recorded as its dialog's focus; returning false leaves the event to
        // Qt.
        if (e->type() == QEvent::FocusIn) c->owner().SetFocusId(c->GetDlgCtrlID());
        return false;
    };
    QWidget* widget = NewWidget(w, c, focusTracker);
    view->w = widget;
    // A group box is put behind its dialog's other widgets, so the controls inside its frame stay
    // above it.
    if (c->kind() == Kind::GroupBox) widget->lower();
    c->SetView(view.get());
    view->Sync();
    widget->show();
    controls[c] = std::move(view);
}

// ---- QtBackend ----

QtBackend::QtBackend() = default;
// Detach erases the dialog's entry each time, so the loop ends when every dialog is detached.
QtBackend::~QtBackend() {
    while (!views_.empty()) {
        Dialog* d = views_.begin()->second->d;
        Detach(*d);
    }
}

// A page is shown in the tab widget that its sheet's view made, so the sheet must be attached
// first.
void QtBackend::Attach(Dialog& d) {
    auto view = std::make_unique<DialogView>();
    view->d = &d;
    QFont font = DialogFont();
    if (d.IsPage()) {
        PropertySheet* sheet = d.ParentSheet();
        auto it = views_.find(sheet);
        // The page then gets no view at all, so none of its controls is shown either.
        if (it == views_.end()) return;  // a sheet without a view: nothing to show
        int index = sheet->GetPageIndex(static_cast<PropertyPage*>(&d));
        // at() throws std::out_of_range when the page is not found in its sheet.
        view->w = it->second->pageWidgets.at(index);
    } else {
        auto* win = new DialogWindow(d);
        win->setFont(font);
        // Closing the window never deletes it; Detach decides its lifetime.
        win->setAttribute(Qt::WA_DeleteOnClose, false);
        view->w = win;
        if (auto* sheet = dynamic_cast<PropertySheet*>(&d)) {
            auto* tabs = new QTabWidget(win);
            view->tabs = tabs;
            for (int i = 0; i < sheet->GetPageCount(); ++i) {
                // The page widget has no parent until addTab gives it to the tab widget.
                auto* page = new QWidget();
                view->pageWidgets.push_back(page);
                tabs->addTab(page, Q(sheet->GetPage(i)->Caption()));
            }
            tabs->tabBar()->installEventFilter(new Filter(tabs, [sheet, tabs](QObject*, QEvent* ev) {
                // The release is consumed so that QTabBar's own click handling never changes the
                // page; the press is handed to the framework, and Sync shows the outcome.
                if (ev->type() == QEvent::MouseButtonRelease) return true;
                if (ev->type() != QEvent::MouseButtonPress) return false;
                int index = tabs->tabBar()->tabAt(static_cast<QMouseEvent*>(ev)->position().toPoint());
                if (index >= 0) sheet->UserSelectTab(index);
                if (auto* v = sheet->View()) v->Sync();
                return true;
            }));
            // Qt changes the page on its own for Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PageUp/PageDown, the
            // arrow keys and the wheel on the tab bar. Such a change is put back and handed to the
            // framework as the tab gesture, so the leaving page's check and the entering page's set-up
            // run as on a click (a refused change leaves the old page showing). Sync sets the index with
            // the tab widget's signals blocked, so only Qt's own changes arrive here.
            QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [sheet, tabs](int index) {
                int active = sheet->GetActiveIndex();
                // Only Qt's own changes to another page arrive here, since Sync sets the index
                // with the signals blocked.
                if (active < 0 || index < 0 || index == active) return;
                {
                    QSignalBlocker block(tabs);
                    // The old page is put back with the signals blocked, so this handler is not
                    // entered again.
                    tabs->setCurrentIndex(active);
                }
                sheet->UserSelectTab(index);
                if (auto* v = sheet->View()) v->Sync();
            });
        }
    }
    d.SetView(view.get());
    views_[&d] = std::move(view);
}

// Shows the dialog and waits in its own event loop until Detach quits it; a dialog without a view
// returns its result at once.
int QtBackend::RunModal(Dialog& d) {
    auto it = views_.find(&d);
    if (it == views_.end()) return d.Result();
    DialogView* v = it->second.get();
    ShowModeless(d);
    v->w->raise();
    v->w->activateWindow();
    QEventLoop loop;
    v->loop = &loop;
    // A dialog already ended (in OnInitDialog, for example) runs no loop.
    if (!d.IsEnded()) loop.exec(QEventLoop::DialogExec);
    return d.Result();
}

void QtBackend::ShowModeless(Dialog& d) {
    auto it = views_.find(&d);
    if (it == views_.end()) return;
    DialogView* v = it->second.get();
    if (auto* sheet = dynamic_cast<PropertySheet*>(&d); sheet && v->tabs) {
        // The tab widget frames the page area, 2 pixels wider on each side and 25 higher for the
        // tabs: an area of (10, 30, 300, 200) gives (8, 5, 304, 227).
        Rect a = sheet->PageArea();
        v->tabs->setGeometry(a.x - 2, a.y - 25, a.width + 4, a.height + 27);
    }
    v->Sync();
    v->w->show();
    v->w->repaint();
}

// Takes the dialog's view out of views_ first, then deletes its timers, blocks its controls'
// signals and unlinks its controls and itself from the view, and quits a modal loop that waits for
// it. A page's widget belongs to its sheet's tab widget and is not deleted here.
void QtBackend::Detach(Dialog& d) {
    auto it = views_.find(&d);
    if (it == views_.end()) return;
    std::unique_ptr<DialogView> v = std::move(it->second);
    views_.erase(it);
    // The timers have no parent, so they are deleted here.
    for (auto& [id, timer] : v->timers) delete timer;
    for (auto& [c, cv] : v->controls) {
        cv->w->blockSignals(true);
        c->SetView(nullptr);
    }
    d.SetView(nullptr);
    if (v->loop) v->loop->quit();
    if (!d.IsPage()) {
        v->w->hide();
        // The deletion waits for the event loop, so Detach may run from within the window's own
        // event handling.
        v->w->deleteLater();
    }
}

// A timer the dialog no longer has is removed; a new or changed one is connected again and started
// with the dialog's period.
void QtBackend::TimerChanged(Dialog& d, int timerId) {
    auto it = views_.find(&d);
    if (it == views_.end()) return;
    auto& timers = it->second->timers;
    auto t = timers.find(timerId);
    if (!d.HasTimer(timerId)) {
        if (t != timers.end()) {
            t->second->deleteLater();
            timers.erase(t);
        }
        return;
    }
    // A new timer has no parent; it belongs to the timers map.
    QTimer* timer = t == timers.end() ? (timers[timerId] = new QTimer()) : t->second;
    // The old connection is dropped first, so a timer changed twice does not fire its handler
    // twice.
    timer->disconnect();
    Dialog* dp = &d;
    QObject::connect(timer, &QTimer::timeout, [dp, timerId] { dp->FireTimer(timerId); });
    // start restarts a timer that is already running, so the period counts from now.
    timer->start(static_cast<int>(d.TimerPeriod(timerId)));
}

// Measured with DialogFont, the font the windows are drawn in.
TextExtent QtBackend::MeasureText(Kind kind, const std::string& text, int wrapWidth) const {
    QSize size = TextNeeds(kind, Q(text), DialogFont(), wrapWidth);
    return {size.width(), size.height()};
}

// Lists static texts, push buttons, check boxes and radio buttons whose text needs more room than
// their widget has, and those whose widget overlaps another visible control that is not a group
// box. Only visible controls with a widget are checked; two such controls that overlap are each
// reported once.
std::vector<std::string> QtBackend::ClippedTexts(const Dialog& d) const {
    std::vector<std::string> clipped;
    for (const auto& c : d.Controls()) {
        Kind kind = c->kind();
        if (kind != Kind::Static && kind != Kind::Button && kind != Kind::CheckBox && kind != Kind::Radio)
            continue;
        QWidget* w = WidgetOf(*c);
        if (!w || !c->IsWindowVisible()) continue;
        QString text = Q(DisplayText(c->GetWindowText()));
        const std::string name = d.Caption() + ": control " + std::to_string(c->GetDlgCtrlID()) + " \"" +
                                 text.toStdString() + "\"";
        // A static text is measured wrapped at its widget's width, the other kinds on one line, in
        // the widget's own font.
        QSize need = TextNeeds(kind, text, w->font(), kind == Kind::Static ? w->width() : 0);
        if (need.width() > w->width() || need.height() > w->height())
            clipped.push_back(name + " needs " + std::to_string(need.width()) + "x" +
                              std::to_string(need.height()) + ", has " + std::to_string(w->width()) + "x" +
                              std::to_string(w->height()));
        // A text whose window runs into another control is drawn against it (or under it).
        for (const auto& other : d.Controls()) {
            if (other.get() == c.get() || other->kind() == Kind::GroupBox || !other->IsWindowVisible())
                continue;
            QWidget* ow = WidgetOf(*other);
            // An empty text is never reported as running into another control.
            if (ow && !text.isEmpty() && w->geometry().intersects(ow->geometry()))
                clipped.push_back(name + " runs into control " + std::to_string(other->GetDlgCtrlID()));
        }
    }
    return clipped;
}

QWidget* QtBackend::WidgetOf(const Dialog& d) const {
    auto it = views_.find(&d);
    return it == views_.end() ? nullptr : it->second->w;
}
QWidget* QtBackend::WidgetOf(const Control& c) const {
    auto* v = dynamic_cast<ControlView*>(c.View());
    return v ? v->w : nullptr;
}
QTabBar* QtBackend::TabBarOf(const PropertySheet& sheet) const {
    auto it = views_.find(&sheet);
    return (it == views_.end() || !it->second->tabs) ? nullptr : it->second->tabs->tabBar();
}

// Waiting events (layout, painting) are handled first, so the picture shows the current state;
// false when the dialog has no view or the file cannot be written.
bool QtBackend::SavePng(const Dialog& d, const std::string& path) {
    QWidget* w = WidgetOf(d);
    if (!w) return false;
    QCoreApplication::processEvents();
    return w->grab().save(Q(path), "PNG");
}

// A point inside a row: 120 pixels in from its left edge, or half the row's width when that is
// less, at the row's vertical centre; a row 300 wide gives left + 120.
QPoint QtBackend::RowPoint(QTreeWidget* tree, int row) {
    QRect r = tree->visualItemRect(tree->topLevelItem(row));
    return QPoint(r.left() + std::min(r.width() / 2, 120), r.center().y());
}
// The centre of the row's check box indicator, 3 pixels in from its left edge; NewListView's
// filter takes a press less than 10 pixels right of this as a press on the check box.
QPoint QtBackend::CheckPoint(QTreeWidget* tree, int row) {
    QRect r = tree->visualItemRect(tree->topLevelItem(row));
    int indicator = tree->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    return QPoint(r.left() + 3 + indicator / 2, r.center().y());
}

// ---- QtServices ----

int QtServices::MessageBox(const MessageBoxRequest& r) {
    // Icon flags outside the four known ones show no icon.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (r.flags & kMbIconMask) {
        case kMbIconError:
            icon = QMessageBox::Critical;
            break;
        case kMbIconQuestion:
            icon = QMessageBox::Question;
            break;
        case kMbIconWarning:
            icon = QMessageBox::Warning;
            break;
        case kMbIconInformation:
            icon = QMessageBox::Information;
            break;
    }
    // Button flags outside the four known ones show only OK.
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (r.flags & kMbButtonsMask) {
        case kMbOkCancel:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        case kMbYesNo:
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        case kMbYesNoCancel:
            buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            break;
        case kMbRetryCancel:
            buttons = QMessageBox::Retry | QMessageBox::Cancel;
            break;
    }
    // The box belongs to the owner's window when the owner has a view.
    QMessageBox box(icon, Q(r.caption), Q(r.text), buttons, r.owner ? backend_.WidgetOf(*r.owner) : nullptr);
    switch (box.exec()) {
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Retry:
            return IDRETRY;
        case QMessageBox::Ok:
            return IDOK;
        default:
            // Any other result is mapped by SafeAnswer from the request's flags.
            return SafeAnswer(r.flags);
    }
}

std::optional<std::string> QtServices::FileDialog(const FileDialogRequest& r) {
    // "All Files (*.*)|*.*|Log Files (*.log)|*.log||" -> "All Files (*.*);;Log Files (*.log)"
    QStringList parts = Q(r.filter).split('|');
    // The display names are at even positions of the split; for the example the split gives "All
    // Files (*.*)", "*.*", "Log Files (*.log)", "*.log" and two empty parts, and the empty pair at
    // the end is skipped.
    QStringList names;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty()) names << parts[i];
    QWidget* parent = r.owner ? backend_.WidgetOf(*r.owner) : nullptr;
    QFileDialog::Options options;
    if (r.hideReadOnly) options |= QFileDialog::ReadOnly;
    QString path = r.open
                       ? QFileDialog::getOpenFileName(parent, Q(r.title), Q(r.initialPath), names.join(";;"))
                       : QFileDialog::getSaveFileName(parent, Q(r.title), Q(r.initialPath), names.join(";;"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

// An empty path means the dialog was cancelled.
std::optional<std::string> QtServices::FolderDialog(const FolderDialogRequest& r) {
    QString path = QFileDialog::getExistingDirectory(r.owner ? backend_.WidgetOf(*r.owner) : nullptr,
                                                     Q(r.title), Q(r.initialPath));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

// ---- icons ----

void RegisterIconFile(int id, const std::string& path) {
    // A second registration of the same id replaces the first path.
    IconFiles()[id] = path;
}

std::vector<int> PlaceholderIcons() {
    return {PlaceholderIds().begin(), PlaceholderIds().end()};
}

// Looks for the id's picture in order: the style's four message box icons, a registered file, a
// drawn picture, and last a numbered tile.
QIcon IconFor(int id) {
    QStyle* style = QApplication::style();
    switch (id) {
        case kIconError:
            return style->standardIcon(QStyle::SP_MessageBoxCritical);
        case kIconWarning:
            return style->standardIcon(QStyle::SP_MessageBoxWarning);
        case kIconInformation:
            return style->standardIcon(QStyle::SP_MessageBoxInformation);
        case kIconQuestion:
            return style->standardIcon(QStyle::SP_MessageBoxQuestion);
        default:
            break;
    }
    auto f = IconFiles().find(id);
    if (f != IconFiles().end()) return QIcon(Q(f->second));
    if (std::optional<QIcon> drawn = DrawnIcon(id)) return *drawn;
    // An id without a picture: a numbered tile, so that the gap shows (and PlaceholderIcons names it).
    PlaceholderIds().insert(id);
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The tile's hue comes from the id: id 10 gives 470 % 360 = 110.
    p.setBrush(QColor::fromHsv((id * 47) % 360, 150, 200));
    p.setPen(QColor(60, 60, 60));
    p.drawRoundedRect(2, 2, 28, 28, 6, 6);
    p.setPen(Qt::white);
    QFont font("DejaVu Sans");
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QString::number(id));
    return QIcon(pm);
}

// The QApplication is made before any widget, and the backend and services are installed for the
// whole run.
int RunWithQt(Application& app, int argc, char** argv) {
    QApplication qapp(argc, argv);
    QtBackend backend;
    QtServices services(backend);
    SetBackend(&backend);
    SetServices(&services);
    // Dialogs still open after Run are destroyed, the newest first, while the backend is still
    // installed; the backend and services are then uninstalled before they go out of scope.
    int r = app.Run(argc, argv);
    while (!OpenDialogs().empty()) OpenDialogs().back()->DestroyWindow();
    SetServices(nullptr);
    SetBackend(nullptr);
    return r;
}

}  // namespace framework::qt

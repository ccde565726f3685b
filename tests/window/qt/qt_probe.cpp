// The window probe for the Qt back end: finds widgets by object name and
// sends real input events through QTest.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "probe.hpp"

namespace probe {

namespace {

using toolkit::backend::Rect;

QString ToQt(std::string_view text) {
    // The size is passed along because a string_view need not end in a zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Shown(const QString& text) {
    return text.toUtf8().toStdString();
}

std::string WithoutAccessKeys(const QString& caption) {
    return toolkit::StripAccessKey(Shown(caption));
}

// Logical to device pixels. Position and size are rounded separately, so the right edge can differ
// by a pixel from the scaled one: x 1 and width 1 at 1.5 become 2 and 2, an edge at 4 instead of
// 3.
Rect Scaled(const QRect& r, double scale) {
    const auto s = [scale](int v) { return qRound(v * scale); };
    return {s(r.x()), s(r.y()), s(r.width()), s(r.height())};
}

// Searches hidden top-level widgets too, so IsShown can answer false for a window that exists.
// Without a match it throws; the reference is borrowed from Qt and lasts only as long as the
// widget.
QWidget& Window(const toolkit::TForm& form) {
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto found = std::ranges::find_if(
        windows, [&](const QWidget* widget) { return widget->objectName() == ToQt(form.Name()); });
    if (found == windows.end()) {
        throw std::runtime_error("no window named " + form.Name());
    }
    return **found;
}

QWidget& Child(const toolkit::TForm& form, std::string_view name) {
    // Direct children only: a widget nested inside another control is not found, even if it has
    // the name.
    auto* widget = Window(form).findChild<QWidget*>(ToQt(name), Qt::FindDirectChildrenOnly);
    if (widget == nullptr) {
        throw std::runtime_error("no control named " + std::string(name));
    }
    return *widget;
}

// The first column, left to right, that holds a dark pixel within the rows
// [top, bottom) of `image`, or -1.
int FirstInkColumn(const QImage& image, int top, int bottom) {
    // Columns are the outer loop, so the first hit is the leftmost one. The rows are clamped to
    // the image, and a gray value of 128 or more counts as background, which leaves out faint
    // antialiased edges and presumes dark text on a light ground.
    for (int x = 0; x < image.width(); ++x) {
        for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
            if (qGray(image.pixel(x, y)) < 128) {
                return x;
            }
        }
    }
    return -1;
}

// Where the list draws the text of its top line in view, measured against the
// same text drawn alone at x 0 in the list's font: the distance between the
// first dark columns of the two, in device pixels.
int DrawnIndent(QListWidget& list) {
    // The point is in the viewport's coordinates; an empty list has no item there, which gives -1.
    QListWidgetItem* top = list.itemAt(QPoint(1, 1));
    if (top == nullptr) {
        return -1;
    }
    const QImage shown = list.viewport()->grab().toImage();
    const double scale = shown.devicePixelRatio();
    const QRect row = list.visualItemRect(top);
    // The image is in device pixels, the row in logical ones. QRect::bottom() is top + height - 1,
    // so a row 16 high at 0 gives 15, and at 2x the rows 0 to 29 are searched.
    const int inList = FirstInkColumn(shown, static_cast<int>(row.top() * scale),
                                      static_cast<int>(std::ceil(row.bottom() * scale)));

    // Same size and pixel ratio as the grab, so that both texts are drawn at the same scale and
    // their columns can be compared.
    QImage alone(shown.size(), QImage::Format_RGB32);
    alone.setDevicePixelRatio(scale);
    alone.fill(Qt::white);
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter painter(&alone);
        painter.setFont(list.font());
        painter.setPen(Qt::black);
        painter.drawText(QPointF(0, QFontMetricsF(list.font()).ascent()), top->text());
    }
    const int byItself = FirstInkColumn(alone, 0, alone.height());
    // Subtracting the text's own first column takes out the blank space at the left of its first
    // letter: ink at 5 in the list and at 1 alone is an indent of 4.
    return inList < 0 || byItself < 0 ? -1 : inList - byItself;
}

// Borrows the open message box; WithDialog makes one on the stack for the length of the test's
// handler, so it must not be kept beyond that.
class QtDialog final : public Dialog {
public:
    explicit QtDialog(QMessageBox& box) : box_(box) {}

    DialogState Read() override {
        const double scale = box_.devicePixelRatioF();
        DialogState state;
        state.title = Shown(box_.windowTitle());
        state.text = Shown(box_.text());
        state.errorIcon = box_.icon() == QMessageBox::Critical;
        auto buttons = box_.buttons();
        // buttons() promises no visual order, so the buttons are sorted by their x position to be
        // listed left to right.
        std::sort(buttons.begin(), buttons.end(),
                  [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
        for (QAbstractButton* button : buttons) {
            state.buttons.push_back(WithoutAccessKeys(button->text()));
        }
        if (box_.defaultButton() != nullptr) {
            state.defaultButton = WithoutAccessKeys(box_.defaultButton()->text());
        }
        // The frame's geometry, title bar included, in the same screen coordinates as the screen's
        // rectangle below.
        state.bounds = Scaled(box_.frameGeometry(), scale);
        state.screen = Scaled(box_.screen()->geometry(), scale);
        // The label that shows the text, in the box or in a scrolling area;
        // a word too long for its lines makes the label need more width.
        const auto* label = box_.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        // Without such a label textWhole stays false, so a test for it fails instead of passing
        // unseen.
        if (label != nullptr) {
            // The height a wrapped text needs depends on the width it gets, so it is asked for at
            // the label's present width.
            const int height = label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                          : label->sizeHint().height();
            state.textWhole =
                label->width() >= label->minimumSizeHint().width() && label->height() >= height;
        }
        state.textScrolls = box_.findChild<QScrollArea*>() != nullptr;
        return state;
    }

    // The caption must match exactly once the access-key marks are gone. When none does, the
    // exception goes to DialogWatch::Seen, which keeps it and has the probe close the box.
    void Press(std::string_view caption) override {
        const QList<QAbstractButton*> buttons = box_.buttons();
        const auto found = std::ranges::find_if(buttons, [&](const QAbstractButton* button) {
            return WithoutAccessKeys(button->text()) == caption;
        });
        if (found == buttons.end()) {
            throw std::runtime_error("no button " + std::string(caption));
        }
        QTest::mouseClick(*found, Qt::LeftButton);
    }

    void PressEscape() override { QTest::keyClick(&box_, Qt::Key_Escape); }

    // Over the middle of the area the text scrolls in.
    int Wheel(int delta) override {
        const auto* area = box_.findChild<QScrollArea*>();
        if (area == nullptr) {
            return 0;
        }
        QWidget* viewport = area->viewport();
        const QPointF at = QRectF(viewport->rect()).center();
        // The event carries the turn as an angle, with no pixel distance. sendEvent delivers it
        // before returning, so the scroll bar's value read next already includes it.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        return area->verticalScrollBar()->value();
    }

private:
    QMessageBox& box_;
};

// Keeps no state of its own: each call looks its widgets up again, so one probe can serve several
// forms in turn.
class QtProbe final : public WindowProbe {
public:
    // The application's ratio, which in Qt is the highest among the screens; the measurements
    // below use the ratio of the widget they measure.
    double Scale() override { return qApp->devicePixelRatio(); }

    Rect ClientArea(const toolkit::TForm& form) override {
        QWidget& window = Window(form);
        return Scaled(QRect(QPoint(0, 0), window.size()), window.devicePixelRatioF());
    }

    bool IsShown(const toolkit::TForm& form) override { return Window(form).isVisible(); }

    std::string Caption(const toolkit::TForm& form) override {
        return Shown(Window(form).windowTitle());
    }

    NativeControl Control(const toolkit::TForm& form, std::string_view name) override {
        QWidget& widget = Child(form, name);
        const double scale = widget.devicePixelRatioF();
        NativeControl control;
        control.bounds = Scaled(widget.geometry(), scale);
        // pixelSize() is -1 for a font set in points, so this relies on the controls' fonts being
        // set in pixels.
        control.fontHeight = qRound(widget.font().pixelSize() * scale);
        control.tabStop = (widget.focusPolicy() & Qt::TabFocus) != 0;
        const auto device = [scale](double logical) {
            // Rounds up, since a part of a pixel still needs a whole one, but forgives
            // floating-point noise: 55.004 gives 55, 55.3 gives 56.
            return static_cast<int>(std::ceil(logical * scale - 0.01));
        };
        const QFontMetricsF metrics(widget.font());
        // A widget of none of the four types keeps the defaults: kind Label, no text and a needed
        // width of 0.
        if (auto* button = qobject_cast<QPushButton*>(&widget)) {
            control.kind = NativeKind::Button;
            control.text = Shown(button->text());
            control.closeGlyph = !button->icon().isNull();
            control.isDefault = button->isDefault();
            // What the style asks for text, glyph, margins and frame.
            control.neededWidth = device(button->sizeHint().width());
        } else if (auto* label = qobject_cast<QLabel*>(&widget)) {
            control.kind = NativeKind::Label;
            control.text = Shown(label->text());
            control.neededWidth = device(metrics.horizontalAdvance(label->text()));
        } else if (auto* edit = qobject_cast<QLineEdit*>(&widget)) {
            control.kind = NativeKind::Edit;
            control.text = Shown(edit->text());
            // The frame and margins around the place text is drawn in, plus the text.
            QStyleOptionFrame option;
            // subElementRect works from the option's rectangle and state, which initFrom takes
            // from the widget; the line width is not among them and is set by hand.
            option.initFrom(edit);
            option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(
                                                      QStyle::PM_DefaultFrameWidth, &option, edit)
                                                : 0;
            const QRect contents =
                edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
            constexpr int kLineEditTextMargin = 2;  // QLineEdit's own, on each side
            // The width left for text. With an entry 100 wide, contents of 96 and no text margins,
            // room is 92; the 8 around it plus a text of 50 make a needed width of 58.
            const double room = contents.width() - edit->textMargins().left() -
                                edit->textMargins().right() - 2 * kLineEditTextMargin;
            control.neededWidth =
                device(edit->width() - room + metrics.horizontalAdvance(edit->text()));
        } else if (auto* list = qobject_cast<QListWidget*>(&widget)) {
            control.kind = NativeKind::List;
            // neededWidth stays 0 for a list; Reach measures the widths of its lines.
            for (int row = 0; row < list->count(); ++row) {
                control.lines.push_back(Shown(list->item(row)->text()));
            }
        }
        return control;
    }

    ListReach Reach(const toolkit::TForm& form, std::string_view name) override {
        // Throws std::bad_cast when the named control is not a list.
        auto& list = dynamic_cast<QListWidget&>(Child(form, name));
        ProcessEvents();  // the view lays its items out late
        const double scale = list.devicePixelRatioF();
        const auto device = [scale](double logical) {
            return static_cast<int>(std::ceil(logical * scale - 0.01));
        };
        ListReach reach;
        // The viewport is what remains inside the frame beside a visible vertical scroll bar.
        const int inside = list.viewport()->width();
        reach.insideWidth = device(inside);
        const QScrollBar& bar = *list.horizontalScrollBar();
        reach.horizontalBar = bar.isVisible();
        // The bar's maximum is the furthest the left edge can be scrolled, so the view's width is
        // added: a maximum of 60 on a view of 200 reaches 260.
        reach.reach = reach.horizontalBar ? device(bar.maximum() + inside) : reach.insideWidth;
        const QFontMetricsF metrics(list.font());
        for (int row = 0; row < list.count(); ++row) {
            reach.widestLine = std::max(reach.widestLine,
                                        device(metrics.horizontalAdvance(list.item(row)->text())));
        }
        reach.drawnIndent = DrawnIndent(list);
        return reach;
    }

    void ScrollToEnd(const toolkit::TForm& form, std::string_view name) override {
        auto& list = dynamic_cast<QListWidget&>(Child(form, name));
        // Pending layout runs first, as the scroll bars' ranges depend on it; otherwise the
        // maximum could be that of an older layout.
        ProcessEvents();
        list.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        list.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        ProcessEvents();
    }

    void Focus(const toolkit::TForm& form, std::string_view name) override {
        QWidget& window = Window(form);
        // setFocus takes effect at once only in an active window. Setting the active window in Qt
        // as well avoids depending on when, or whether, the window manager answers the request.
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        Child(form, name).setFocus(Qt::OtherFocusReason);
        ProcessEvents();
    }

    std::string FocusedControl(const toolkit::TForm& /*form*/) override {
        // The focus is the application's, not the given form's: a focused control in another
        // window would be named too. Empty when nothing has the focus.
        QWidget* focused = QApplication::focusWidget();
        return focused == nullptr ? std::string() : Shown(focused->objectName());
    }

    void PressTab(const toolkit::TForm& /*form*/) override { KeyToFocused(Qt::Key_Tab); }
    void PressEnter(const toolkit::TForm& /*form*/) override { KeyToFocused(Qt::Key_Return); }

    void Type(const toolkit::TForm& form, std::string_view name, std::string_view text) override {
        Focus(form, name);
        QWidget& widget = Child(form, name);
        // Select all and delete come first, so an empty `text` leaves the entry empty.
        QTest::keyClick(&widget, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&widget, Qt::Key_Delete);
        // The size counts UTF-8 bytes, not characters: 150 letters of two bytes each are 300 and
        // get pasted. Pasting replaces what was on the clipboard.
        if (text.size() > 200) {
            // As a user would enter a long text: by pasting it.
            QApplication::clipboard()->setText(ToQt(text));
            QTest::keyClick(&widget, Qt::Key_V, Qt::ControlModifier);
        } else {
            // One key event per character, carrying its text, as a keyboard
            // layout delivers letters that have no key code of their own.
            for (const char32_t code : ToQt(text).toUcs4()) {
                // Going by code points keeps a character beyond U+FFFF, two units in a QString,
                // together in one event.
                const QString character = QString::fromUcs4(&code, 1);
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, character);
                QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, character);
                QApplication::sendEvent(&widget, &press);
                QApplication::sendEvent(&widget, &release);
            }
        }
        ProcessEvents();
    }

    void Click(const toolkit::TForm& form, std::string_view name) override {
        // If the click opens a modal dialog, mouseClick does not return until that dialog's loop
        // has ended; such clicks belong in the `action` of WithDialog.
        QTest::mouseClick(&Child(form, name), Qt::LeftButton);
        ProcessEvents();
    }

    bool WithDialog(const std::function<void()>& action,
                    const std::function<void(Dialog&)>& handle) override {
        // Until `action` returns: hands the dialog to the test once, then waits
        // for it to close; past the limit, closes what is still open.
        DialogWatch watch;
        // `action` blocks in the dialog's own event loop, and that loop delivers this timer's
        // timeouts, which is how the test gets a turn. The timer is declared after `watch` and so
        // is destroyed before it, which keeps the captured reference valid.
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The timer also fires before a dialog is up and after it has closed; those ticks do
            // nothing.
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            // Seen catches what `handle` throws, because an exception must not travel through Qt's
            // event loop.
            if (watch.Seen([&] {
                    QtDialog dialog(*box);
                    handle(dialog);
                })) {
                // The dialog's loop ends, as after OK, and with it `action`.
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
        action();
        // The order matters: the timer stops before the remaining events run, so no further dialog
        // is handled, and a stored failure is thrown only here, outside the dialog's loop. If no
        // dialog was seen, the result is false.
        timer.stop();
        ProcessEvents();
        watch.RethrowFailure();
        return watch.Handled();
    }

    void ProcessEvents() override { QCoreApplication::processEvents(); }

private:
    static void KeyToFocused(Qt::Key key) {
        QWidget* focused = QApplication::focusWidget();
        // With nothing focused the key is dropped, but pending events are still processed.
        if (focused != nullptr) {
            QTest::keyClick(focused, key);
        }
        QCoreApplication::processEvents();
    }
};

}  // namespace

std::string_view DialogLineBreak() {
    return "\n";
}

std::unique_ptr<WindowProbe> MakeProbe() {
    return std::make_unique<QtProbe>();
}

// Starts the child and then polls it every 10 ms, since waitpid itself has no time limit.
int RunThisProgram(std::string_view argument, int limitSeconds) {
    // The real path, not /proc/self/exe: under Valgrind that link names Valgrind.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    // A copy, because the argument needs a terminating zero and a writable buffer for argv. Both
    // strings outlive the posix_spawn call that reads them.
    std::string arg(argument);
    char* const argv[] = {const_cast<char*>(program.c_str()), arg.data(), nullptr};
    pid_t child = 0;
    // posix_spawn returns the error number itself instead of setting errno.
    if (const int error = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
        error != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    // The steady clock is not moved by changes to the system time, so the limit holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            break;
        }
        // 0 means the child is still running, and an interrupted call is simply tried again; other
        // errors end the wait.
        if (ended < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Waits for the killed child, without WNOHANG, so that it does not stay behind as a
            // zombie.
            waitpid(child, &status, 0);
            // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once, as the loop ends
            throw std::runtime_error(program + " " + arg + " did not end within " +
                                     std::to_string(limitSeconds) + " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal gives 128 plus the signal's number, as shells report it: an exit
    // with 3 gives 3, a SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace probe

// Reads and drives the native window of a form from inside the test process,
// as a user would see and use it. One implementation per back end
// (tests/window/qt, tests/window/win32); the suite is written once against this.
#pragma once

#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backend.hpp"
#include "form.hpp"

namespace probe {

enum class NativeKind { Button, Label, Edit, List };

struct NativeControl {
    NativeKind kind = NativeKind::Label;
    toolkit::backend::Rect bounds;   // device pixels, relative to the window's client area
    int fontHeight = 0;              // character height in device pixels
    std::string text;                // caption or entry text, access-key marks included
    std::vector<std::string> lines;  // list boxes
    bool closeGlyph = false;         // a button showing a close symbol
    bool tabStop = false;            // reachable with Tab
    bool isDefault = false;          // a default button (Enter presses it)
    // The width the control needs to show all of `text` in its font, frame,
    // margins and glyph included (labels: the text alone), device pixels.
    int neededWidth = 0;
};

// How a list box shows its lines sideways, device pixels.
struct ListReach {
    int insideWidth = 0;         // inside the frame, beside a vertical scroll bar
    bool horizontalBar = false;  // a horizontal scroll bar is shown
    int reach = 0;       // how far the lines can be shown: the inside width, or the scroll range
    int widestLine = 0;  // the widest line, as the list's own font measures it
    // How far in from the inside's left edge the top line in view is drawn,
    // read from the list's pixels against the same text drawn alone at 0;
    // -1 when no text was found there.
    int drawnIndent = -1;
};

struct DialogState {
    std::string title;
    std::string text;  // as the dialog holds it, its line breaks DialogLineBreak()
    bool errorIcon = false;
    std::vector<std::string> buttons;  // captions without access-key marks, left to right
    std::string defaultButton;
    toolkit::backend::Rect bounds;  // the dialog's frame on the screen, device pixels
    toolkit::backend::Rect screen;  // the screen it is on
    // The text needs no more room than its box gives it: all of it is in
    // view, or can be scrolled into view.
    bool textWhole = false;
    // The text is in a box of its own that scrolls: the dialog for a text
    // too long for the platform's own.
    bool textScrolls = false;
};

// An open error dialog, handed to the test while the dialog's own loop runs.
class Dialog {
public:
    virtual ~Dialog() = default;
    virtual DialogState Read() = 0;
    virtual void Press(std::string_view button) = 0;  // "OK" or "Abort"
    virtual void PressEscape() = 0;
    // Turns the mouse wheel over the dialog by `delta` (120 is one notch,
    // positive away from the user) and returns how far its text is then
    // scrolled down from the top, in the back end's units; 0 where the text
    // does not scroll.
    virtual int Wheel(int delta) = 0;
};

// How long the probe waits for an error dialog to open, and then to close:
// 30 s, time enough on a machine busy with other tests; a slower run (the
// suite under Valgrind) sets its own in TEILER_DIALOG_LIMIT_S.
inline int DialogLimitSeconds() {
    static const int seconds = [] {
        const char* set = std::getenv("TEILER_DIALOG_LIMIT_S");
        const int value = set != nullptr ? std::atoi(set) : 0;
        return value > 0 ? value : 30;
    }();
    return seconds;
}

// What a probe does each time it finds the error dialog open while
// WithDialog waits, the same on every back end: hands it to the test once,
// then waits for it to close; past DialogLimitSeconds(), from the start or
// from the answer, it fails the test, and the probe is to close the dialog.
class DialogWatch {
public:
    // `answer` runs the test's handler on the open dialog. True: the probe
    // closes the dialog now, as OK would.
    template <typename Answer>
    bool Seen(Answer&& answer) noexcept {
        const auto now = std::chrono::steady_clock::now();
        const bool inTime = now - since_ < std::chrono::seconds(DialogLimitSeconds());
        if (!handled_ && inTime) {
            handled_ = true;
            since_ = now;
            try {
                answer();
                return false;  // the dialog closes as the test answered it
            } catch (...) {
                failure_ = std::current_exception();  // rethrown once the dialog's loop is left
            }
        } else if (inTime && !failure_) {
            return false;  // answered, and closing
        } else if (!failure_) {
            failure_ = std::make_exception_ptr(std::runtime_error(
                std::string(handled_ ? "the error dialog was still open"
                                     : "an error dialog opened, but only") +
                " after " + std::to_string(DialogLimitSeconds()) + " s; the probe closed it"));
        }
        return true;
    }

    [[nodiscard]] bool Handled() const { return handled_; }

    // Once the dialog's loop is left: the failure seen in it, if any.
    void RethrowFailure() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
    bool handled_ = false;
    std::exception_ptr failure_;
};

class WindowProbe {
public:
    virtual ~WindowProbe() = default;
    // Device pixels per design pixel.
    virtual double Scale() = 0;
    // The client area's size in device pixels, and whether the window is on screen.
    virtual toolkit::backend::Rect ClientArea(const toolkit::TForm& form) = 0;
    virtual bool IsShown(const toolkit::TForm& form) = 0;
    virtual std::string Caption(const toolkit::TForm& form) = 0;
    virtual NativeControl Control(const toolkit::TForm& form, std::string_view name) = 0;
    // The list box, as it is shown now.
    virtual ListReach Reach(const toolkit::TForm& form, std::string_view name) = 0;
    // Scrolls the list box to its last line and fully to the right, as a user
    // would with its scroll bars.
    virtual void ScrollToEnd(const toolkit::TForm& form, std::string_view name) = 0;

    virtual void Focus(const toolkit::TForm& form, std::string_view name) = 0;
    virtual std::string FocusedControl(const toolkit::TForm& form) = 0;
    // Keys go to the focused control, as the system delivers them.
    virtual void PressTab(const toolkit::TForm& form) = 0;
    virtual void PressEnter(const toolkit::TForm& form) = 0;
    // Replaces the entry's text as typing would (select all, type).
    virtual void Type(const toolkit::TForm& form, std::string_view name, std::string_view text) = 0;
    // A mouse click in the middle of the control.
    virtual void Click(const toolkit::TForm& form, std::string_view name) = 0;

    // Runs `handle` once, with the next error dialog, from inside its modal loop.
    // `action` is what opens it; returns false when no dialog opened. The probe
    // looks for the dialog for DialogLimitSeconds(). When it stops looking with
    // a dialog still open (one that `handle` failed on or did not close within
    // that time, or one that opened after it), it closes the dialog itself, as
    // OK would, and throws: the test fails instead of hanging in the dialog's
    // loop.
    virtual bool WithDialog(const std::function<void()>& action,
                            const std::function<void(Dialog&)>& handle) = 0;

    // Lets pending window events run.
    virtual void ProcessEvents() = 0;
};

std::unique_ptr<WindowProbe> MakeProbe();

// The line break of the platform's dialogs, as its back end writes the
// layer's: "\n" on Qt, "\r\n" on Windows.
std::string_view DialogLineBreak();

// Runs this test program once more as a child process, with `argument` as its
// only argument and the same environment, and returns its exit code. Throws
// when the child cannot be started; kills it and throws when it has not ended
// after `limitSeconds` (a hang, not a slow machine).
int RunThisProgram(std::string_view argument, int limitSeconds);

}  // namespace probe

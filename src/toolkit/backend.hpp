// The one interface between the component layer and a windowing system.
// Each back end (one folder under src/toolkit, ARCHITECTURE.md lists them)
// implements it once and defines CreateBackend(); the build links exactly
// one of them.
//
// All geometry and font sizes handed across are design values at 96 dpi.
// When scaling is on, the back end scales them to the screen, once. Texts
// are UTF-8 and break their lines with LF alone; a back end whose platform
// writes line breaks otherwise converts them where it hands a text over.
// What every back end shows the same (the focus chain, the dialog's
// captions) the layer decides and hands over; no back end keeps a copy.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit::backend {

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

enum class FontPitch { Default, Fixed, Variable };
enum class FontQuality { Default, Draft, Proof, NonAntialiased, Antialiased, ClearType };

struct FontSpec {
    int height = 0;  // character height in pixels; 0 leaves the system's size
    FontPitch pitch = FontPitch::Default;
    FontQuality quality = FontQuality::Default;
    int charset = 1;  // Windows character set number; 1 is the system default
};

enum class ControlKind { Button, CloseButton, Edit, Label, ListBox };

struct ControlSpec {
    ControlKind kind = ControlKind::Label;
    std::string name;
    Rect bounds;
    FontSpec font;
    std::string text;            // caption or initial text; '&' marks an access key in buttons
    int tabOrder = -1;           // the description's: -1 takes no focus (the chain: FinishControls)
    int itemHeight = 0;          // list boxes; 0 leaves the row height to the system
    bool autoSize = false;       // labels: grow from the top left corner to fit the text
    std::string accessibleName;  // from the caption of the label that names this control
    std::string labelFor;        // labels: the control this one names
};

struct WindowSpec {
    std::string name;
    std::string caption;
    int left = 0;
    int top = 0;
    int clientWidth = 0;
    int clientHeight = 0;
};

// Events a back end reports to the layer. The back end calls them inside
// GuardedDispatch (dispatch.hpp), so no error unwinds into system code.
class ControlEvents {
public:
    virtual void Clicked() = 0;

protected:
    ~ControlEvents() = default;
};

class WindowEvents {
public:
    // The user or the program closed the window; it is hidden by now.
    virtual void Closed() = 0;

protected:
    ~WindowEvents() = default;
};

// Buttons, labels and entry fields: one text each.
class TextPeer {
public:
    TextPeer() = default;
    virtual ~TextPeer() = default;
    TextPeer(const TextPeer&) = delete;
    TextPeer& operator=(const TextPeer&) = delete;
    [[nodiscard]] virtual std::string Text() const = 0;
    virtual void SetText(std::string_view text) = 0;
};

// List boxes: lines in the order appended, never sorted. No line is cut
// without the list showing that it goes on: where a line is wider than the
// list's inside, the list scrolls sideways to the end of its widest line, with
// the margin the lines have on the left after it; where every line fits, there
// is no horizontal scroll bar.
class ListPeer {
public:
    ListPeer() = default;
    virtual ~ListPeer() = default;
    ListPeer(const ListPeer&) = delete;
    ListPeer& operator=(const ListPeer&) = delete;
    virtual void ClearItems() = 0;
    virtual void AppendItem(std::string_view line) = 0;
};

class WindowPeer {
public:
    WindowPeer() = default;
    virtual ~WindowPeer() = default;
    WindowPeer(const WindowPeer&) = delete;
    WindowPeer& operator=(const WindowPeer&) = delete;
    // Controls are created in the order of the description; `events` outlives the peer.
    virtual std::unique_ptr<TextPeer> NewTextControl(const ControlSpec& design,
                                                     ControlEvents& events) = 0;
    virtual std::unique_ptr<ListPeer> NewListBox(const ControlSpec& design) = 0;
    // Called once all controls exist, with the focus chain: the controls that
    // take the focus in the order Tab visits them, each given by its place in
    // the order the controls were created (0: the first NewTextControl or
    // NewListBox). The back end sets its platform's focus order to it as given.
    virtual void FinishControls(std::span<const std::size_t> focusChain) = 0;
    virtual void Show() = 0;
    virtual void Close() = 0;
};

enum class DialogAnswer { Ok, Abort };

// The captions of the error dialog's two buttons, on every back end.
inline constexpr std::string_view kOkCaption = "OK";
inline constexpr std::string_view kAbortCaption = "Abort";

// How an option of the windowing system's own takes its value.
enum class OptionValue {
    None,          // -reverse
    Next,          // -display :1 (the next argument, whatever it is)
    NextOrJoined,  // -style Fusion or -style=Fusion
    Joined,        // -qmljsdebugger=port:1234
};

// An option the windowing system takes for itself. The name is written with
// one leading '-' and is taken with one or two.
struct OwnOption {
    std::string_view name;
    OptionValue value = OptionValue::None;
};

// The program's command line as the platform has it, and what the platform
// takes in it (command_line.hpp reads it).
struct PlatformCommandLine {
    std::vector<std::string> arguments;     // after the program's name, in UTF-8
    std::span<const OwnOption> ownOptions;  // handed to Backend::Initialize
    std::vector<std::string> helpSwitches;  // besides --help and -h: "/?" on Windows
    std::string helpNote;                   // the help's last paragraph, if any
};

class Backend {
public:
    Backend() = default;
    virtual ~Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
    // The command line from main's argc and argv; needs no windowing system.
    [[nodiscard]] virtual PlatformCommandLine ReadCommandLine(int argc, char** argv) const = 0;
    // Tells the user something before any window exists: the help or the
    // version, or (error) what keeps the program from starting.
    virtual void Tell(std::string_view title, std::string_view text, bool error) = 0;
    // Readies the windowing system; `scaled` turns scaling from 96 dpi on.
    // `arguments` are the command line's options of its own, values included.
    // Where no window can be opened it calls CannotOpenWindow.
    virtual void Initialize(bool scaled, const std::vector<std::string>& arguments) = 0;
    // The resource embedded in the program under this name, or nothing.
    [[nodiscard]] virtual std::optional<std::string> ReadResource(std::string_view name) const = 0;
    // The full path of the running program file; needs no windowing system.
    [[nodiscard]] virtual std::string ProgramPath() const = 0;
    virtual std::unique_ptr<WindowPeer> NewWindow(const WindowSpec& design,
                                                  WindowEvents& events) = 0;
    // Runs the event loop until QuitLoop.
    virtual void RunLoop() = 0;
    virtual void QuitLoop() = 0;
    // A modal error dialog: error icon, `text` (lines broken by LF alone), OK
    // (default, also Escape) and Abort, captioned kOkCaption and kAbortCaption.
    virtual DialogAnswer ShowErrorDialog(std::string_view title, std::string_view text) = 0;
};

std::unique_ptr<Backend> CreateBackend();

// For a back end whose windowing system cannot open a window at start-up:
// tells the user `reason` on one line, then `details` (Tell, as an error),
// and ends the process with exit status 1, at once. Defined by the layer.
[[noreturn]] void CannotOpenWindow(std::string_view reason, std::string_view details);

}  // namespace toolkit::backend

// The web back end's Backend object: start-up, the resources built into the
// program, the program's name and the event loop. What the other files of
// the folder hold is listed in web_backend_private.hpp.
//
// The event loop is a loop, as on the desktop: the program waits in it for
// the page's next event (a click on one of its buttons) and hands it to the
// control, on the program's own stack. So a handler that shows the error
// dialog waits for the answer where it stands, and the loop returns to
// Application.Run when the main window closes, which then ends the program
// as main returns.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch.hpp"
#include "web_backend_private.hpp"

namespace toolkit::backend {

namespace detail {

namespace {

class WebBackend final : public Backend {
public:
    [[nodiscard]] PlatformCommandLine ReadCommandLine(int argc, char** argv) const override {
        return ReadPageCommandLine(argc, argv);
    }

    void Tell(std::string_view /*title*/, std::string_view text, bool error) override {
        PageTell(text, error);
    }

    // The page is ready before the program starts: start.js loads the program
    // once the page and its face are there. One design pixel is one CSS pixel
    // whether scaling is on or not; the browser scales to the screen.
    void Initialize(bool /*scaled*/, const std::vector<std::string>& /*arguments*/) override {}

    [[nodiscard]] std::optional<std::string> ReadResource(std::string_view name) const override {
        const auto resources = EmbeddedResources();
        const auto found =
            std::find_if(resources.begin(), resources.end(),
                         [name](const auto& resource) { return resource.name == name; });
        if (found == resources.end()) {
            return std::nullopt;
        }
        return std::string(found->data);
    }

    // The program file the page loads.
    [[nodiscard]] std::string ProgramPath() const override { return TEILER_PROGRAM_FILE; }

    std::unique_ptr<WindowPeer> NewWindow(const WindowSpec& design, WindowEvents& events) override {
        return NewFormWindow(design, events, buttons_);
    }

    void RunLoop() override {
        quit_ = false;
        // QuitLoop sets quit_ from inside a dispatch below (the main form closed).
        // cppcheck-suppress knownConditionTrueFalse
        while (!quit_) {
            const PageHandle clicked = PageNextEvent();
            if (ControlEvents* events = buttons_.Find(clicked)) {
                GuardedDispatch([events] { events->Clicked(); });
            }
        }
    }

    void QuitLoop() override { quit_ = true; }

    DialogAnswer ShowErrorDialog(std::string_view title, std::string_view text) override {
        return ShowPageErrorDialog(title, text);
    }

private:
    Buttons buttons_;
    bool quit_ = false;
};

}  // namespace

}  // namespace detail

std::unique_ptr<Backend> CreateBackend() {
    return std::make_unique<detail::WebBackend>();
}

}  // namespace toolkit::backend

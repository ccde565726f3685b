// The form window of the web back end and the peers of its controls, each a
// native element of the page: buttons (the close kind with its glyph),
// labels tied to the controls they name, the entry (an input), the list box
// (a listbox whose lines are its options); and the tab order.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.hpp"
#include "web_backend_private.hpp"

namespace toolkit::backend::detail {

namespace {

// The name the page's script knows a kind of control by.
std::string_view PageKind(ControlKind kind) {
    switch (kind) {
        case ControlKind::Button:
            return "button";
        case ControlKind::CloseButton:
            return "close button";
        case ControlKind::Edit:
            return "entry";
        case ControlKind::Label:
            return "label";
        case ControlKind::ListBox:
            return "list box";
    }
    throw std::logic_error("unknown control kind");
}

PageHandle NewPageControl(PageHandle window, const ControlSpec& design) {
    PageControlSpec control;
    control.kind = PageKind(design.kind);
    control.name = design.name;
    control.bounds = ToPage(design.bounds);
    control.fontHeight = FontHeightOnPage(design.font);
    control.text = design.text;
    control.tabOrder = design.tabOrder;
    control.accessibleName = design.accessibleName;
    control.labelFor = design.labelFor;
    control.autoSize = design.autoSize;
    return PageNewControl(window, control);
}

// An element of the page that goes with its peer.
class PageElement {
public:
    explicit PageElement(PageHandle handle) : handle_(handle) {}
    ~PageElement() { PageDestroy(handle_); }
    PageElement(const PageElement&) = delete;
    PageElement& operator=(const PageElement&) = delete;
    [[nodiscard]] PageHandle Handle() const { return handle_; }

private:
    PageHandle handle_;
};

class TextControlPeer final : public TextPeer {
public:
    TextControlPeer(PageHandle window, const ControlSpec& design)
        : element_(NewPageControl(window, design)) {}
    [[nodiscard]] std::string Text() const override { return PageText(element_.Handle()); }
    void SetText(std::string_view text) override { PageSetText(element_.Handle(), text); }
    [[nodiscard]] PageHandle Handle() const { return element_.Handle(); }

private:
    PageElement element_;
};

// A button: its clicks reach the control through the event loop.
class ButtonPeer final : public TextPeer {
public:
    ButtonPeer(PageHandle window, const ControlSpec& design, ControlEvents& events,
               Buttons& buttons)
        : control_(window, design), buttons_(buttons) {
        buttons_.Add(control_.Handle(), events);
    }
    ~ButtonPeer() override { buttons_.Remove(control_.Handle()); }
    ButtonPeer(const ButtonPeer&) = delete;
    ButtonPeer& operator=(const ButtonPeer&) = delete;
    [[nodiscard]] std::string Text() const override { return control_.Text(); }
    void SetText(std::string_view text) override { control_.SetText(text); }
    [[nodiscard]] PageHandle Handle() const { return control_.Handle(); }

private:
    TextControlPeer control_;
    Buttons& buttons_;
};

class ListBoxPeer final : public ListPeer {
public:
    ListBoxPeer(PageHandle window, const ControlSpec& design)
        : element_(NewPageControl(window, design)) {}
    // New lines are shown from their start, as the system's list box shows them.
    void ClearItems() override { PageClearItems(element_.Handle()); }
    void AppendItem(std::string_view line) override { PageAppendItem(element_.Handle(), line); }
    [[nodiscard]] PageHandle Handle() const { return element_.Handle(); }

private:
    PageElement element_;
};

class WebWindowPeer final : public WindowPeer {
public:
    WebWindowPeer(const WindowSpec& design, WindowEvents& events, Buttons& buttons)
        : window_(
              PageNewWindow(design.name, design.caption, design.clientWidth, design.clientHeight)),
          events_(events),
          buttons_(buttons) {}

    std::unique_ptr<TextPeer> NewTextControl(const ControlSpec& design,
                                             ControlEvents& events) override {
        switch (design.kind) {
            case ControlKind::Button:
            case ControlKind::CloseButton:
                return Made(
                    std::make_unique<ButtonPeer>(window_.Handle(), design, events, buttons_));
            case ControlKind::Label:
            case ControlKind::Edit:
                return Made(std::make_unique<TextControlPeer>(window_.Handle(), design));
            case ControlKind::ListBox:
                break;
        }
        throw std::logic_error("a list box has no text peer");
    }

    std::unique_ptr<ListPeer> NewListBox(const ControlSpec& design) override {
        return Made(std::make_unique<ListBoxPeer>(window_.Handle(), design));
    }

    void FinishControls(std::span<const std::size_t> focusChain) override {
        std::vector<PageHandle> chain(focusChain.size());
        std::transform(focusChain.begin(), focusChain.end(), chain.begin(),
                       [this](std::size_t index) { return made_.at(index); });
        PageFinishControls(window_.Handle(), chain);
    }

    void Show() override { PageShow(window_.Handle()); }

    void Close() override {
        PageHide(window_.Handle());
        GuardedDispatch([this] { events_.Closed(); });
    }

private:
    // Notes the peer's element in the order the controls are made.
    template <class Peer>
    std::unique_ptr<Peer> Made(std::unique_ptr<Peer> peer) {
        made_.push_back(peer->Handle());
        return peer;
    }

    PageElement window_;
    WindowEvents& events_;
    Buttons& buttons_;
    std::vector<PageHandle> made_;  // the controls' elements, in the order they were made
};

}  // namespace

std::unique_ptr<WindowPeer> NewFormWindow(const WindowSpec& design, WindowEvents& events,
                                          Buttons& buttons) {
    return std::make_unique<WebWindowPeer>(design, events, buttons);
}

}  // namespace toolkit::backend::detail

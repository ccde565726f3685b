/*
 * Fills each control's design from layout properties and keeps the program's side in step with the
 * control on screen. ReadProperty handles a class's own names and passes the rest to its base
 * class, collecting most values in `spec_`. CreatePeer then hands that design to the window. Until
 * then texts and list lines are only stored; afterwards changes go to both the stored copy and the
 * peer.
 */
#include "controls.hpp"

#include "form.hpp"

namespace toolkit {

namespace {

// Geometry and fonts are design pixels; anything beyond this is a typo.
constexpr int kMaxCoordinate = 32767;

}  // namespace

TControl::TControl(TForm& owner, std::string name, backend::ControlKind kind) : owner_(&owner) {
    spec_.kind = kind;
    spec_.name = std::move(name);
}

// The end of the ReadProperty chain: false means that no class on the way here knew the name.
// Values go into `spec_` alone and no peer is told, so properties have to be read before
// CreatePeer.
bool TControl::ReadProperty(std::string_view name, const PropertyValue& value) {
    if (name == "Left") {
        spec_.bounds.left = value.Int(-kMaxCoordinate, kMaxCoordinate);
    } else if (name == "Top") {
        spec_.bounds.top = value.Int(-kMaxCoordinate, kMaxCoordinate);
    } else if (name == "Width") {
        spec_.bounds.width = value.Int(0, kMaxCoordinate);
    } else if (name == "Height") {
        spec_.bounds.height = value.Int(0, kMaxCoordinate);
    } else if (name == "Font.Height") {
        spec_.font.height = value.Int(0, 1000);
    } else if (name == "Font.Pitch") {
        spec_.font.pitch =
            value.Enum<backend::FontPitch>({{"fpDefault", backend::FontPitch::Default},
                                            {"fpFixed", backend::FontPitch::Fixed},
                                            {"fpVariable", backend::FontPitch::Variable}});
    } else if (name == "Font.Quality") {
        using Q = backend::FontQuality;
        spec_.font.quality = value.Enum<Q>({{"fqDefault", Q::Default},
                                            {"fqDraft", Q::Draft},
                                            {"fqProof", Q::Proof},
                                            {"fqNonAntialiased", Q::NonAntialiased},
                                            {"fqAntialiased", Q::Antialiased},
                                            {"fqClearType", Q::ClearType}});
    } else if (name == "Font.CharSet") {
        spec_.font.charset = value.Enum<int>({{"ANSI_CHARSET", 0}, {"DEFAULT_CHARSET", 1}});
    } else {
        return false;
    }
    return true;
}

// Once a peer exists it is the one asked, because what the user types into it is not written back
// to `spec_.text` here.
std::string TTextControl::CurrentText() const {
    return peer_ ? peer_->Text() : spec_.text;
}

void TTextControl::ChangeText(std::string_view text) {
    // Stored even without a peer, so that a text set early becomes the initial text when
    // CreatePeer passes `spec_` on.
    spec_.text = text;
    if (peer_) {
        peer_->SetText(text);
    }
}

void TTextControl::CreatePeer(backend::WindowPeer& window) {
    // The control passes itself as the receiver of events, so it must outlive the peer.
    peer_ = window.NewTextControl(spec_, *this);
}

void TButton::Click() {
    if (OnClick) {
        OnClick(this);
    }
}

bool TButton::ReadProperty(std::string_view name, const PropertyValue& value) {
    if (name == "Caption") {
        spec_.text = value.String();
    } else if (name == "TabOrder") {
        // The lower bound is 0, so the -1 that means "takes no focus" remains only where the
        // description gives no TabOrder.
        spec_.tabOrder = value.Int(0, kMaxCoordinate);
    } else if (name == "ModalResult") {
        ModalResult = value.Int(0, 100);
    } else if (name == "OnClick") {
        OnClick = value.Handler();
    } else {
        return TControl::ReadProperty(name, value);
    }
    return true;
}

void TBitBtn::Click() {
    // The handler runs before ModalResult is tested, so a handler that sets it to something other
    // than mrClose keeps the window open.
    TButton::Click();
    // A close button closes the window it sits on (which is never shown modally here).
    if (kind_ == TBitBtnKind::bkClose && ModalResult == mrClose) {
        Owner().Close();
    }
}

bool TBitBtn::ReadProperty(std::string_view name, const PropertyValue& value) {
    if (name == "Kind") {
        kind_ = value.Enum<TBitBtnKind>(
            {{"bkCustom", TBitBtnKind::bkCustom}, {"bkClose", TBitBtnKind::bkClose}});
        // The back end learns of the close button through `spec_.kind`. ModalResult is left alone,
        // and Click tests both before it closes the window.
        spec_.kind = kind_ == TBitBtnKind::bkClose ? backend::ControlKind::CloseButton
                                                   : backend::ControlKind::Button;
        return true;
    }
    return TButton::ReadProperty(name, value);
}

bool TEdit::ReadProperty(std::string_view name, const PropertyValue& value) {
    if (name == "Text") {
        spec_.text = value.String();
    } else if (name == "TabOrder") {
        spec_.tabOrder = value.Int(0, kMaxCoordinate);
    } else {
        return TControl::ReadProperty(name, value);
    }
    return true;
}

bool TLabel::ReadProperty(std::string_view name, const PropertyValue& value) {
    if (name == "Caption") {
        spec_.text = value.String();
    } else if (name == "AutoSize") {
        spec_.autoSize = value.Bool();
    } else if (name == "FocusControl") {
        // Only the name and its position in the description are kept; this branch looks up no
        // control, so it does not depend on the order in which controls are described.
        spec_.labelFor = value.Name();
        focusControlPos_ = value.Pos();
    } else {
        return TControl::ReadProperty(name, value);
    }
    return true;
}

void TStrings::Clear() {
    lines_.clear();
    if (peer_ != nullptr) {
        peer_->ClearItems();
    }
}

// Lines added before the list box has a peer wait in `lines_`, and TListBox::CreatePeer appends
// them in the same order.
void TStrings::Add(std::string_view line) {
    lines_.emplace_back(line);
    if (peer_ != nullptr) {
        peer_->AppendItem(line);
    }
}

bool TListBox::ReadProperty(std::string_view name, const PropertyValue& value) {
    if (name == "ItemHeight") {
        spec_.itemHeight = value.Int(0, 255);
    } else if (name == "TabOrder") {
        spec_.tabOrder = value.Int(0, kMaxCoordinate);
    } else {
        return TControl::ReadProperty(name, value);
    }
    return true;
}

void TListBox::CreatePeer(backend::WindowPeer& window) {
    peer_ = window.NewListBox(spec_);
    // `items_` merely borrows the peer, which the list box owns. The loop below calls the peer
    // directly: going through Add would append to `lines_` while it is being walked and store each
    // line twice.
    items_.peer_ = peer_.get();
    for (const auto& line : items_.lines_) {
        peer_->AppendItem(line);
    }
}

std::string StripAccessKey(std::string_view caption) {
    std::string out;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        // "&Close" gives "Close" and "A && B" gives "A & B". An '&' at the very end has nothing to
        // mark and is kept, which also keeps the index within the caption.
        if (caption[i] == '&' && i + 1 < caption.size()) {
            ++i;  // "&x" shows x; "&&" shows one '&'
        }
        out += caption[i];
    }
    return out;
}

}  // namespace toolkit

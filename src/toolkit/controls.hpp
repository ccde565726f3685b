// The controls of the component layer. Each holds its design state (96-dpi
// geometry, font, texts) and, once its form is built, one back-end peer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend.hpp"
#include "property_value.hpp"

namespace toolkit {

class TForm;

class TObject {
public:
    virtual ~TObject() = default;
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
};

class TControl : public TObject, protected backend::ControlEvents {
public:
    [[nodiscard]] const std::string& Name() const { return spec_.name; }
    [[nodiscard]] virtual std::string_view ClassName() const = 0;
    [[nodiscard]] const backend::ControlSpec& Design() const { return spec_; }
    [[nodiscard]] TForm& Owner() const { return *owner_; }

protected:
    TControl(TForm& owner, std::string name, backend::ControlKind kind);

    // Reads one property of the description. Returns false when this class
    // has no property of that name; a bad value raises a LayoutError.
    virtual bool ReadProperty(std::string_view name, const PropertyValue& value);
    virtual void CreatePeer(backend::WindowPeer& window) = 0;
    void Clicked() override {}

    backend::ControlSpec spec_;

private:
    friend class FormBuilder;
    TForm* owner_;
};

// Controls that show one text: buttons, labels, entry fields.
class TTextControl : public TControl {
protected:
    using TControl::TControl;
    [[nodiscard]] std::string CurrentText() const;
    void ChangeText(std::string_view text);
    void CreatePeer(backend::WindowPeer& window) override;

private:
    std::unique_ptr<backend::TextPeer> peer_;
};

class TButton : public TTextControl {
public:
    static constexpr std::string_view kClassName = "TButton";
    TButton(TForm& owner, std::string name)
        : TButton(owner, std::move(name), backend::ControlKind::Button) {}
    [[nodiscard]] std::string_view ClassName() const override { return kClassName; }

    [[nodiscard]] std::string Caption() const { return CurrentText(); }
    void SetCaption(std::string_view caption) { ChangeText(caption); }
    // What a click does: runs OnClick with this button as the sender.
    virtual void Click();

    NotifyEvent OnClick;
    int ModalResult = 0;

protected:
    TButton(TForm& owner, std::string name, backend::ControlKind kind)
        : TTextControl(owner, std::move(name), kind) {}
    bool ReadProperty(std::string_view name, const PropertyValue& value) override;
    void Clicked() override { Click(); }
};

enum class TBitBtnKind { bkCustom, bkClose };
inline constexpr int mrClose = 11;

// A button with a glyph; of kind bkClose it shows the standard close glyph
// and closes its form when clicked.
class TBitBtn : public TButton {
public:
    // Each control class names itself; the form builder looks classes up by it.
    // cppcheck-suppress duplInheritedMember
    static constexpr std::string_view kClassName = "TBitBtn";
    TBitBtn(TForm& owner, std::string name)
        : TButton(owner, std::move(name), backend::ControlKind::Button) {}
    [[nodiscard]] std::string_view ClassName() const override { return kClassName; }
    [[nodiscard]] TBitBtnKind Kind() const { return kind_; }
    void Click() override;

protected:
    bool ReadProperty(std::string_view name, const PropertyValue& value) override;

private:
    TBitBtnKind kind_ = TBitBtnKind::bkCustom;
};

class TEdit : public TTextControl {
public:
    static constexpr std::string_view kClassName = "TEdit";
    TEdit(TForm& owner, std::string name)
        : TTextControl(owner, std::move(name), backend::ControlKind::Edit) {}
    [[nodiscard]] std::string_view ClassName() const override { return kClassName; }
    [[nodiscard]] std::string Text() const { return CurrentText(); }
    void SetText(std::string_view text) { ChangeText(text); }

protected:
    bool ReadProperty(std::string_view name, const PropertyValue& value) override;
};

class TLabel : public TTextControl {
public:
    static constexpr std::string_view kClassName = "TLabel";
    TLabel(TForm& owner, std::string name)
        : TTextControl(owner, std::move(name), backend::ControlKind::Label) {
        spec_.autoSize = true;  // a label shows its whole caption unless told otherwise
    }
    [[nodiscard]] std::string_view ClassName() const override { return kClassName; }
    [[nodiscard]] std::string Caption() const { return CurrentText(); }
    // The control this label names (for screen readers); empty when none.
    [[nodiscard]] const std::string& FocusControl() const { return spec_.labelFor; }

protected:
    bool ReadProperty(std::string_view name, const PropertyValue& value) override;

private:
    friend class FormBuilder;
    SourcePos focusControlPos_;
};

// The lines of a list box, in the order added.
class TStrings {
public:
    void Clear();
    void Add(std::string_view line);
    [[nodiscard]] std::size_t Count() const { return lines_.size(); }
    [[nodiscard]] const std::string& operator[](std::size_t index) const {
        return lines_.at(index);
    }

private:
    friend class TListBox;
    std::vector<std::string> lines_;
    backend::ListPeer* peer_ = nullptr;
};

class TListBox : public TControl {
public:
    static constexpr std::string_view kClassName = "TListBox";
    TListBox(TForm& owner, std::string name)
        : TControl(owner, std::move(name), backend::ControlKind::ListBox) {}
    [[nodiscard]] std::string_view ClassName() const override { return kClassName; }
    [[nodiscard]] TStrings& Items() { return items_; }
    [[nodiscard]] const TStrings& Items() const { return items_; }

protected:
    bool ReadProperty(std::string_view name, const PropertyValue& value) override;
    void CreatePeer(backend::WindowPeer& window) override;

private:
    TStrings items_;
    std::unique_ptr<backend::ListPeer> peer_;
};

// Removes the access-key marks from a caption: "&Close" reads "Close", "&&" reads "&".
std::string StripAccessKey(std::string_view caption);

}  // namespace toolkit

// Forms: windows whose controls come from a layout description, bound to the
// form class's fields and handlers by name through tables the class declares.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend.hpp"
#include "controls.hpp"

namespace toolkit {

class TForm;

// The description of a form class: its name, and the tables that bind
// controls to fields and handler names to methods.
class FormClass {
public:
    struct FieldSlot {
        std::string name;
        std::string_view controlClass;
        std::function<bool(const TControl&)> fits;  // the control is of the field's class
        std::function<void(TForm&, TControl&)> bind;
    };
    struct HandlerSlot {
        std::string name;
        std::function<void(TForm&, TObject*)> call;
    };

    explicit FormClass(std::string name) : name_(std::move(name)) {}

    template <class Form, class Control>
    FormClass& Field(std::string name, Control* Form::*member) {
        fields_.push_back({std::move(name), Control::kClassName,
                           [](const TControl& control) {
                               return dynamic_cast<const Control*>(&control) != nullptr;
                           },
                           [member](TForm& form, TControl& control) {
                               dynamic_cast<Form&>(form).*member = &dynamic_cast<Control&>(control);
                           }});
        return *this;
    }

    template <class Form>
    FormClass& Handler(std::string name, void (Form::*method)(TObject*)) {
        handlers_.push_back({std::move(name), [method](TForm& form, TObject* sender) {
                                 (dynamic_cast<Form&>(form).*method)(sender);
                             }});
        return *this;
    }

    [[nodiscard]] const std::string& Name() const { return name_; }
    [[nodiscard]] const std::vector<FieldSlot>& Fields() const { return fields_; }
    [[nodiscard]] const std::vector<HandlerSlot>& Handlers() const { return handlers_; }

private:
    std::string name_;
    std::vector<FieldSlot> fields_;
    std::vector<HandlerSlot> handlers_;
};

class TForm : public TObject, private backend::WindowEvents {
public:
    TForm() = default;
    ~TForm() override;

    [[nodiscard]] const std::string& Name() const { return window_.name; }
    [[nodiscard]] const std::string& Caption() const { return window_.caption; }
    [[nodiscard]] const backend::WindowSpec& Design() const { return window_; }
    [[nodiscard]] const std::vector<std::unique_ptr<TControl>>& Controls() const {
        return controls_;
    }
    [[nodiscard]] TControl* FindControl(std::string_view name) const;
    [[nodiscard]] bool Visible() const { return visible_; }

    void Show();
    // Closes the window; closing the main form ends the application.
    void Close();

    // Builds the form from a description; on any fault throws LayoutError and
    // leaves the form as it was. `source` names the description in messages.
    void LoadLayout(const FormClass& formClass, std::string_view source, std::string_view text);

private:
    friend class FormBuilder;
    void Closed() override;

    backend::WindowSpec window_;
    std::vector<std::unique_ptr<TControl>> controls_;
    std::unique_ptr<backend::WindowPeer> peer_;
    bool visible_ = false;
};

}  // namespace toolkit

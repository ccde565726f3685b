/*
 * Parses a layout description, turns it into controls and takes the form's window through show and
 * close. LoadLayout hands the parsed object tree to a builder, which makes the controls, lets each
 * read its own properties, checks the whole set, binds the fields, and last asks the back end for
 * peers. The PropertyValue readers stand between the two: they turn a parsed value into a C++ type
 * or fail. Once built, the form passes Show and Close to its window peer, and Closed comes back
 * from the back end.
 */
#include "form.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "application.hpp"

namespace toolkit {

namespace {

using ControlFactory = std::unique_ptr<TControl> (*)(TForm&, std::string);

// Names are compared exactly, case included. The result is null when none matches, so a caller
// must test it unless an earlier check has proved the name.
TControl* FindIn(const std::vector<std::unique_ptr<TControl>>& controls, std::string_view name) {
    const auto found = std::find_if(controls.begin(), controls.end(), [name](const auto& control) {
        return control->Name() == name;
    });
    return found == controls.end() ? nullptr : found->get();
}

// Gives each control class the same plain function signature, since a constructor has no address
// that a table could hold.
template <class Control>
std::unique_ptr<TControl> Make(TForm& owner, std::string name) {
    return std::make_unique<Control>(owner, std::move(name));
}

// Every control class a description may name.
const std::map<std::string_view, ControlFactory>& ControlClasses() {
    // Built on the first call. The keys are views of constexpr class names, which last as long as
    // the program. A new control class needs a row here before a description can use it.
    static const std::map<std::string_view, ControlFactory> kClasses = {
        {TBitBtn::kClassName, &Make<TBitBtn>},   {TButton::kClassName, &Make<TButton>},
        {TEdit::kClassName, &Make<TEdit>},       {TLabel::kClassName, &Make<TLabel>},
        {TListBox::kClassName, &Make<TListBox>},
    };
    return kClasses;
}

}  // namespace

int PropertyValue::Int(int min, int max) const {
    const auto* number = std::get_if<std::int64_t>(&value_.data);
    if (number == nullptr) {
        WrongType("a whole number");
    }
    // Both bounds are allowed values. The test runs on the 64-bit number, before the cast to int,
    // so 4294967297 is refused and cannot wrap round to 1.
    if (*number < min || *number > max) {
        Fail(std::string(property_) + " must lie between " + std::to_string(min) + " and " +
             std::to_string(max) + ", not " + std::to_string(*number));
    }
    return static_cast<int>(*number);
}

bool PropertyValue::Bool() const {
    // The lexer has no token for truth values: true and false arrive as bare identifiers, so they
    // are read like any other named choice.
    return Enum<bool>({{"true", true}, {"false", false}});
}

const std::string& PropertyValue::String() const {
    const auto* text = std::get_if<std::string>(&value_.data);
    if (text == nullptr) {
        WrongType("a string in double quotes");
    }
    // A reference into value_, not a copy, so it must not be used after that value is gone.
    return *text;
}

const std::string& PropertyValue::Name() const {
    const auto* name = std::get_if<Identifier>(&value_.data);
    if (name == nullptr) {
        WrongType("a name");
    }
    return name->name;
}

NotifyEvent PropertyValue::Handler() const {
    // Name() goes first, so a handler given as a quoted string is refused for its type before any
    // lookup. The position passed on lets an unknown name be reported where it stands.
    return handlers_(Name(), value_.pos);
}

void PropertyValue::WrongType(std::string_view expected) const {
    Fail(std::string(property_) + " takes " + std::string(expected));
}

// Turns a parsed description into controls. Everything is checked before the
// first window object is made, so a faulty description leaves nothing behind.
class FormBuilder {
public:
    // Keeps references and a view only, so the form, the class and the source name must outlive
    // the builder.
    FormBuilder(TForm& form, const FormClass& formClass, std::string_view source)
        : form_(form), class_(formClass), source_(source) {}

    void Build(const LayoutObject& root) {
        if (root.className != class_.Name()) {
            Fail(root.classPos, "the description is of class '" + root.className + "', not '" +
                                    class_.Name() + "'");
        }
        backend::WindowSpec window;
        window.name = root.name;
        ReadFormProperties(root, window);

        std::vector<std::unique_ptr<TControl>> controls;
        std::map<std::string, const LayoutObject*, std::less<>> byName;
        // The form's own name goes in first, so a control that repeats it is refused as a
        // duplicate too. The map points into root, which must stay unchanged during the build.
        byName.emplace(root.name, &root);
        for (const auto& child : root.children) {
            if (!byName.emplace(child.name, &child).second) {
                Fail(child.pos, "duplicate name '" + child.name + "'");
            }
            controls.push_back(MakeControl(child));
        }
        // Runs only when all the controls exist, so a label may name a control that is described
        // after it.
        CheckReferences(controls, byName);
        CheckTabOrder(controls, root);
        CheckFields(controls, root, byName);

        // All checked. The window comes first: should the windowing system
        // fail to make it, the form is still as it was.
        auto peer = Application.Platform().NewWindow(window, form_);
        // FindIn cannot give null here, because CheckFields has found each field's control. The
        // pointers stored in the form stay good when the vector is moved below: the move hands
        // over the heap objects without relocating them.
        for (const auto& field : class_.Fields()) {
            field.bind(form_, *FindIn(controls, field.name));
        }
        form_.window_ = std::move(window);
        form_.controls_ = std::move(controls);
        form_.peer_ = std::move(peer);
        // Peers are made in the order of controls_. FocusChain returns indices into that same
        // order, so the two must not drift apart.
        for (auto& control : form_.controls_) {
            control->CreatePeer(*form_.peer_);
        }
        form_.peer_->FinishControls(FocusChain(form_.controls_));
    }

private:
    [[noreturn]] void Fail(SourcePos pos, std::string_view message) const {
        throw LayoutError(source_, pos, message);
    }

    [[nodiscard]] PropertyValue Value(const LayoutProperty& property) const {
        // The lookup function captures the builder, so a PropertyValue must not be kept beyond the
        // build.
        return {source_, property.name, property.value,
                [this](const std::string& name, SourcePos pos) -> NotifyEvent {
                    for (const auto& handler : class_.Handlers()) {
                        if (handler.name == name) {
                            // The event takes the form's address and its own copy of the call, and
                            // nothing of the builder, which is gone by the time a control fires.
                            TForm* form = &form_;
                            auto call = handler.call;
                            return [form, call](TObject* sender) { call(*form, sender); };
                        }
                    }
                    Fail(pos, "unknown handler '" + name + "' (" + class_.Name() +
                                  " has no such method)");
                }};
    }

    void CheckUnique(const LayoutObject& object) const {
        std::set<std::string_view> seen;
        for (const auto& property : object.properties) {
            // insert reports false when the name is already in the set, so the error points at the
            // second setting, not the first.
            if (!seen.insert(property.name).second) {
                Fail(property.pos, "property '" + property.name + "' is set twice");
            }
        }
    }

    // Writes to the caller's window description and leaves the form alone, since a later check may
    // still fail.
    void ReadFormProperties(const LayoutObject& root, backend::WindowSpec& window) const {
        CheckUnique(root);
        for (const auto& property : root.properties) {
            const PropertyValue value = Value(property);
            if (property.name == "Caption") {
                window.caption = value.String();
            } else if (property.name == "Left") {
                // A position may be negative, as on a screen left of the main one; the client
                // sizes below start at 0.
                window.left = value.Int(-32767, 32767);
            } else if (property.name == "Top") {
                window.top = value.Int(-32767, 32767);
            } else if (property.name == "ClientWidth") {
                window.clientWidth = value.Int(0, 32767);
            } else if (property.name == "ClientHeight") {
                window.clientHeight = value.Int(0, 32767);
            } else {
                Fail(property.pos, "unknown property '" + property.name + "' of " + root.className);
            }
        }
    }

    [[nodiscard]] std::unique_ptr<TControl> MakeControl(const LayoutObject& object) const {
        const auto& classes = ControlClasses();
        const auto factory = classes.find(object.className);
        if (factory == classes.end()) {
            Fail(object.classPos, "unknown control class '" + object.className + "'");
        }
        CheckUnique(object);
        auto control = factory->second(form_, object.name);
        for (const auto& property : object.properties) {
            // False means that the class does not know the property, and is reported here with the
            // property's position. A bad value for a known property raises its own error inside
            // ReadProperty.
            if (!control->ReadProperty(property.name, Value(property))) {
                Fail(property.pos,
                     "unknown property '" + property.name + "' of " + object.className);
            }
        }
        return control;
    }

    // Labels name the control they describe: it must exist and take the label's caption as its
    // name.
    void CheckReferences(
        std::vector<std::unique_ptr<TControl>>& controls,
        const std::map<std::string, const LayoutObject*, std::less<>>& byName) const {
        for (auto& control : controls) {
            // Only labels carry such a reference. Other controls, and labels that name nothing,
            // are passed over.
            auto* label = dynamic_cast<TLabel*>(control.get());
            if (label == nullptr || label->FocusControl().empty()) {
                continue;
            }
            TControl* target = FindIn(controls, label->FocusControl());
            if (target == nullptr || target == label) {
                // byName also holds the form, which is not among the controls. A label naming the
                // form or itself thus gets the first message, and a name found nowhere gets the
                // second.
                Fail(label->focusControlPos_,
                     byName.contains(label->FocusControl())
                         ? "'" + label->FocusControl() + "' is not a control a label can name"
                         : "unknown control '" + label->FocusControl() + "'");
            }
            // Written into the target's design while no peer exists yet. If two labels name the
            // same control, the later one in the description decides.
            target->spec_.accessibleName = StripAccessKey(label->spec_.text);
        }
    }

    void CheckTabOrder(const std::vector<std::unique_ptr<TControl>>& controls,
                       const LayoutObject& root) const {
        std::map<int, std::string> taken;
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const int order = controls[i]->spec_.tabOrder;
            // A negative order keeps a control out of the focus chain, so any number of controls
            // may share one.
            if (order < 0) {
                continue;
            }
            if (const auto other = taken.find(order); other != taken.end()) {
                // Controls were made from root.children one by one, so index i means the same
                // object in both lists.
                const auto& object = root.children[i];
                const auto property =
                    std::find_if(object.properties.begin(), object.properties.end(),
                                 [](const auto& p) { return p.name == "TabOrder"; });
                Fail(property->value.pos,
                     "tab order " + std::to_string(order) + " is taken by '" + other->second + "'");
            }
            taken.emplace(order, controls[i]->Name());
        }
    }

    // The controls that take the focus, by their place among the controls
    // (the order their peers were made in), in tab order.
    static std::vector<std::size_t> FocusChain(
        const std::vector<std::unique_ptr<TControl>>& controls) {
        std::vector<std::size_t> chain;
        for (std::size_t i = 0; i < controls.size(); ++i) {
            if (controls[i]->spec_.tabOrder >= 0) {
                chain.push_back(i);
            }
        }
        // With tab orders 2, -1 and 0 the chain starts as {0, 2} and is sorted to {2, 0}.
        // CheckTabOrder has ruled out equal orders, so the result does not depend on how the sort
        // treats ties.
        std::sort(chain.begin(), chain.end(), [&controls](std::size_t a, std::size_t b) {
            return controls[a]->spec_.tabOrder < controls[b]->spec_.tabOrder;
        });
        return chain;
    }

    void CheckFields(const std::vector<std::unique_ptr<TControl>>& controls,
                     const LayoutObject& root,
                     const std::map<std::string, const LayoutObject*, std::less<>>& byName) const {
        for (const auto& field : class_.Fields()) {
            const TControl* control = FindIn(controls, field.name);
            if (control == nullptr) {
                // A missing control has no place in the text, so the error points at the form
                // itself.
                Fail(root.pos, class_.Name() + " has a field '" + field.name + "' (" +
                                   std::string(field.controlClass) +
                                   ") that the description lacks");
            }
            // The test is a dynamic_cast, so a derived class fits as well: a field declared as
            // TButton accepts a TBitBtn.
            if (!field.fits(*control)) {
                Fail(byName.at(field.name)->classPos,
                     "'" + field.name + "' is a " + std::string(control->ClassName()) + ", but " +
                         class_.Name() + " declares it as a " + std::string(field.controlClass));
            }
        }
    }

    TForm& form_;
    const FormClass& class_;
    std::string_view source_;
};

// Members are destroyed in reverse order of declaration: the window peer goes first, then the
// controls with their own peers.
TForm::~TForm() = default;

TControl* TForm::FindControl(std::string_view name) const {
    return FindIn(controls_, name);
}

void TForm::LoadLayout(const FormClass& formClass, std::string_view source, std::string_view text) {
    // Parsing ends before the builder starts, so a syntax error never touches the form. root stays
    // alive for the whole build, which holds pointers into it.
    const LayoutObject root = ReadLayout(source, text);
    FormBuilder(*this, formClass, source).Build(root);
}

void TForm::Show() {
    // Without a peer, that is before a layout has been loaded, this does nothing.
    if (peer_) {
        peer_->Show();
        visible_ = true;
    }
}

void TForm::Close() {
    // A form that is not showing has nothing to close, so repeated calls have no effect once
    // Closed() has cleared visible_.
    if (peer_ && visible_) {
        peer_->Close();  // the back end reports Closed()
    }
}

void TForm::Closed() {
    // Cleared before the application is told, so a Close() made in response finds the form hidden
    // and does nothing.
    visible_ = false;
    Application.FormClosed(*this);
}

}  // namespace toolkit

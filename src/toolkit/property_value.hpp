// One value of a layout description as a control reads it: typed accessors
// that raise a LayoutError naming the place when the value does not fit.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "layout_reader.hpp"

namespace toolkit {

class TObject;
using NotifyEvent = std::function<void(TObject* Sender)>;

class PropertyValue {
public:
    using HandlerLookup = std::function<NotifyEvent(const std::string& name, SourcePos pos)>;

    PropertyValue(std::string_view source, std::string_view property, const LayoutValue& value,
                  HandlerLookup handlers)
        : source_(source), property_(property), value_(value), handlers_(std::move(handlers)) {}

    [[nodiscard]] int Int(int min, int max) const;
    [[nodiscard]] bool Bool() const;
    [[nodiscard]] const std::string& String() const;
    [[nodiscard]] const std::string& Name() const;  // an identifier
    [[nodiscard]] NotifyEvent Handler() const;      // an identifier naming a handler of the form
    [[nodiscard]] SourcePos Pos() const { return value_.pos; }

    template <class E>
    [[nodiscard]] E Enum(std::initializer_list<std::pair<std::string_view, E>> names) const {
        const std::string& name = Name();
        std::string allowed;
        for (const auto& [text, value] : names) {
            if (text == name) {
                return value;
            }
            allowed += (allowed.empty() ? "" : ", ") + std::string(text);
        }
        Fail("'" + name + "' is no value of " + std::string(property_) + " (one of " + allowed +
             ")");
    }

    [[noreturn]] void Fail(std::string_view message) const {
        throw LayoutError(source_, value_.pos, message);
    }

private:
    [[noreturn]] void WrongType(std::string_view expected) const;

    std::string_view source_;
    std::string_view property_;
    const LayoutValue& value_;
    HandlerLookup handlers_;
};

}  // namespace toolkit

// Reads a layout description into a small tree. Knows nothing of controls:
// the form builder gives the tree its meaning.
//
//   form f_main : TMainForm {          # a form: object name and class
//       Caption = "Title"              # property = value
//       Left = 10
//       b_ok : TButton {               # a control: name and class
//           Font.Height = 21           # dotted property names
//           OnClick = b_okClick        # identifiers name handlers, enums, controls
//       }
//   }
//
// Values are integers (optionally negative), double-quoted strings (escapes
// \" \\ \n \t and \u{HEX}) or identifiers. '#' starts a comment to the end of
// the line. Faults are reported as "NAME:LINE:COLUMN: message".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace toolkit {

struct SourcePos {
    int line = 1;
    int column = 1;
};

struct Identifier {
    std::string name;
    bool operator==(const Identifier&) const = default;
};

struct LayoutValue {
    std::variant<std::int64_t, std::string, Identifier> data;
    SourcePos pos;
};

struct LayoutProperty {
    std::string name;
    SourcePos pos;
    LayoutValue value;
};

struct LayoutObject {
    std::string name;
    std::string className;
    SourcePos pos;  // of the name
    SourcePos classPos;
    std::vector<LayoutProperty> properties;
    std::vector<LayoutObject> children;
};

// A fault in a layout description, with its place.
class LayoutError : public std::runtime_error {
public:
    LayoutError(std::string_view source, SourcePos pos, std::string_view message);
    [[nodiscard]] SourcePos Pos() const { return pos_; }

private:
    SourcePos pos_;
};

// Parses a whole description: exactly one form object with its controls.
// `source` names the description in error messages.
LayoutObject ReadLayout(std::string_view source, std::string_view text);

}  // namespace toolkit

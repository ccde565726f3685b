// Faulty layout descriptions fail with a message that names the place and the
// item, before any window object is made, and leave no field bound.
#include <gtest/gtest.h>

#include <string>

#include "application.hpp"
#include "layout_reader.hpp"
#include "u_teiler.hpp"

namespace {

// A complete description of the main window, small enough to count lines in.
const std::string kValid = R"(form f_teiler : Tf_teiler {
    Caption = "Teiler einer Zahl"
    ClientWidth = 358
    BitBtn1 : TBitBtn { Kind = bkClose TabOrder = 0 }
    Label1 : TLabel { Caption = "Ermittlung" }
    Label2 : TLabel { Caption = "Zahl eingeben:" FocusControl = e_zahl }
    Label3 : TLabel { Caption = "Teiler ausgeben:" }
    e_zahl : TEdit { Text = "0" TabOrder = 1 }
    lb_teiler : TListBox { ItemHeight = 0 TabOrder = 2 }
    b_berechnen : TButton { Caption = "Berechnen" TabOrder = 3 OnClick = b_berechnenClick }
}
)";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

struct Faulty {
    std::string description;
    std::string message;
};

TEST(LayoutDescription, FaultsNameTheirPlaceAndItem) {
    // Lines and columns count from 1. In '    ClientWidth 358' the name fills columns 5 to 15, so
    // the 358 found in place of '=' is at 3:17. Cutting the last two characters removes '}' and
    // its line break, which puts the end at 11:1. Where two items clash the later one is blamed:
    // the second tab order 1 is the value at 9:54. A missing field has no place of its own and is
    // reported at the form's name, 1:6.
    const Faulty cases[] = {
        // Syntax
        {"", "TF_TEILER:1:1: expected 'form', found the end of the description"},
        {Replace(kValid, "ClientWidth = 358", "ClientWidth 358"),
         "TF_TEILER:3:17: expected '=' after 'ClientWidth', found the number 358"},
        {Replace(kValid, "\"Teiler einer Zahl\"", "\"Teiler einer Zahl"),
         "TF_TEILER:2:15: unterminated string"},
        {Replace(kValid, "Caption = \"Teiler", "Caption = @\"Teiler"),
         "TF_TEILER:2:15: unexpected character '@'"},
        {Replace(kValid, "Caption = \"Teiler", "Caption = \"\\q"),
         "TF_TEILER:2:16: unknown escape '\\q' in a string"},
        {Replace(kValid, "ClientWidth = 358", "ClientWidth = 358px"),
         "TF_TEILER:3:22: unexpected character 'p' in a number"},
        {kValid.substr(0, kValid.size() - 2),
         "TF_TEILER:11:1: expected a property, a control or '}', found the end of the description"},
        {kValid + "}", "TF_TEILER:12:1: expected the end of the description, found '}'"},
        {Replace(kValid, "Text = \"0\"", "Inner : TLabel { }"),
         "TF_TEILER:8:22: control 'e_zahl' cannot contain other controls"},
        // Meaning
        {Replace(kValid, "f_teiler : Tf_teiler", "f_teiler : Tf_other"),
         "TF_TEILER:1:17: the description is of class 'Tf_other', not 'Tf_teiler'"},
        {Replace(kValid, "lb_teiler : TListBox", "lb_teiler : TListView"),
         "TF_TEILER:9:17: unknown control class 'TListView'"},
        {Replace(kValid, "ItemHeight = 0", "ItemHeigth = 0"),
         "TF_TEILER:9:28: unknown property 'ItemHeigth' of TListBox"},
        {Replace(kValid, "ClientWidth = 358", "Colour = 358"),
         "TF_TEILER:3:5: unknown property 'Colour' of Tf_teiler"},
        {Replace(kValid, "Caption = \"Ermittlung\"", "Caption = \"Ermittlung\" TabOrder = 4"),
         "TF_TEILER:5:46: unknown property 'TabOrder' of TLabel"},
        {Replace(kValid, "Kind = bkClose", "Kind = bkOK"),
         "TF_TEILER:4:32: 'bkOK' is no value of Kind (one of bkCustom, bkClose)"},
        {Replace(kValid, "ClientWidth = 358", "ClientWidth = \"358\""),
         "TF_TEILER:3:19: ClientWidth takes a whole number"},
        {Replace(kValid, "ClientWidth = 358", "ClientWidth = -5"),
         "TF_TEILER:3:19: ClientWidth must lie between 0 and 32767, not -5"},
        {Replace(kValid, "Text = \"0\"", "Text = 0"),
         "TF_TEILER:8:29: Text takes a string in double quotes"},
        {Replace(kValid, "Text = \"0\"", R"(Text = "0" Text = "1")"),
         "TF_TEILER:8:33: property 'Text' is set twice"},
        {Replace(kValid, "Label3 : TLabel", "Label2 : TLabel"),
         "TF_TEILER:7:5: duplicate name 'Label2'"},
        {Replace(kValid, "Label3 : TLabel", "f_teiler : TLabel"),
         "TF_TEILER:7:5: duplicate name 'f_teiler'"},
        {Replace(kValid, "    Label3 : TLabel { Caption = \"Teiler ausgeben:\" }\n", ""),
         "TF_TEILER:1:6: Tf_teiler has a field 'Label3' (TLabel) that the description lacks"},
        {Replace(kValid, "lb_teiler : TListBox { ItemHeight = 0 TabOrder = 2 }",
                 "lb_teiler : TEdit { TabOrder = 2 }"),
         "TF_TEILER:9:17: 'lb_teiler' is a TEdit, but Tf_teiler declares it as a TListBox"},
        {Replace(kValid, "OnClick = b_berechnenClick", "OnClick = b_rechnenClick"),
         "TF_TEILER:10:74: unknown handler 'b_rechnenClick' (Tf_teiler has no such method)"},
        {Replace(kValid, "FocusControl = e_zahl", "FocusControl = e_zahlen"),
         "TF_TEILER:6:65: unknown control 'e_zahlen'"},
        {Replace(kValid, "TabOrder = 2", "TabOrder = 1"),
         "TF_TEILER:9:54: tab order 1 is taken by 'e_zahl'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // A new form for each row, so that a field bound by one cannot be mistaken for the work of
        // the next.
        Tf_teiler form;
        try {
            form.LoadLayout(Tf_teiler::Class(), "TF_TEILER", c.description);
            ADD_FAILURE() << "accepted";
        } catch (const toolkit::LayoutError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Nothing was bound or made.
        EXPECT_EQ(form.BitBtn1, nullptr);
        EXPECT_EQ(form.lb_teiler, nullptr);
        EXPECT_TRUE(form.Controls().empty());
    }
}

TEST(LayoutDescription, ReadsValuesAndPlaces) {
    const auto root =
        toolkit::ReadLayout("X",
                            "form f : TF { # comment\n  A = -12\n  B = \"\\\"q\\\\ "
                            "\\u{1F600}\\n\xC3\x84\"\n  C = n.a\n  c : TLabel { }\n}");
    EXPECT_EQ(root.name, "f");
    EXPECT_EQ(root.className, "TF");
    ASSERT_EQ(root.properties.size(), 3U);
    // std::get throws when the value holds another type, so the kind of each value is checked
    // along with its content.
    EXPECT_EQ(std::get<std::int64_t>(root.properties[0].value.data), -12);
    EXPECT_EQ(std::get<std::string>(root.properties[1].value.data),
              "\"q\\ \xF0\x9F\x98\x80\n\xC3\x84");
    EXPECT_EQ(std::get<toolkit::Identifier>(root.properties[2].value.data).name, "n.a");
    EXPECT_EQ(root.properties[2].pos.line, 4);
    // Two spaces stand before C, so the place is that of the property's name, not of its value.
    EXPECT_EQ(root.properties[2].pos.column, 3);
    ASSERT_EQ(root.children.size(), 1U);
    EXPECT_EQ(root.children[0].pos.line, 5);
}

TEST(LayoutDescription, StripsAccessKeysForShownNames) {
    EXPECT_EQ(toolkit::StripAccessKey("&Close"), "Close");
    // The pair '&&' gives one real '&', while the single '&' before the Q is dropped.
    EXPECT_EQ(toolkit::StripAccessKey("Save && &Quit"), "Save & Quit");
    // No character follows that could be the key, so the '&' stays.
    EXPECT_EQ(toolkit::StripAccessKey("a&"), "a&");
}

// The report's lines, the message's own included, are broken by LF alone:
// an entry pasted with CR LF, a CR alone or LF gives one and the same text.
TEST(ErrorReport, AppendsOneFullStopAndTheTwoChoicesWithLfLineBreaks) {
    const std::string choices =
        "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";
    struct Case {
        const char* message;
        std::string text;
    };
    // The full stop is left out when the message already ends in one or is empty. CR LF counts as
    // one break, so the run CR, CR LF, LF, CR becomes four LFs. A message that ends in a break
    // gets its full stop after the break, on the new line.
    const Case cases[] = {
        {"\"abc\" is an invalid integer", "\"abc\" is an invalid integer." + choices},
        {"Done.", "Done." + choices},
        {"", choices},
        {"\"1\n2\" is an invalid integer", "\"1\n2\" is an invalid integer." + choices},
        {"\"1\r\n2\" is an invalid integer", "\"1\n2\" is an invalid integer." + choices},
        {"\"1\r2\" is an invalid integer", "\"1\n2\" is an invalid integer." + choices},
        {"\"12\r\n\" is an invalid integer", "\"12\n\" is an invalid integer." + choices},
        {"\"\r\n\r\n7\" is an invalid integer", "\"\n\n7\" is an invalid integer." + choices},
        {"\"\r\r\n\n\r\" is an invalid integer", "\"\n\n\n\n\" is an invalid integer." + choices},
        {"ends in a line break\r\n", "ends in a line break\n." + choices},
        {"ends in a CR\r", "ends in a CR\n." + choices},
    };
    for (const Case& c : cases) {
        // PrintToString writes CR and LF as escapes, so rows that differ only in their line breaks
        // can be told apart in a failure.
        SCOPED_TRACE(testing::PrintToString(std::string(c.message)));
        EXPECT_EQ(toolkit::ErrorDialogText(c.message), c.text);
    }
}

// Both '/' and '\' end a directory, on any platform. Only the last extension goes, so
// teiler.v2.exe keeps its .v2; the dot in my.tools belongs to a directory and does not count; and
// .hidden, whose only dot comes first, is kept whole instead of leaving an empty title.
TEST(ErrorReport, TheTitleIsTheProgramFileNameWithoutExtension) {
    EXPECT_EQ(toolkit::ProgramTitle("/usr/bin/teiler"), "teiler");
    EXPECT_EQ(toolkit::ProgramTitle("C:\\Programme\\Teiler\\teiler.exe"), "teiler");
    EXPECT_EQ(toolkit::ProgramTitle("/opt/my.tools/teiler.v2.exe"), "teiler.v2");
    EXPECT_EQ(toolkit::ProgramTitle(".hidden"), ".hidden");
}

}  // namespace

// The main window as the user meets it, on whichever back end this test is
// built for: built from its description, listing divisors, reporting a bad
// entry in the error dialog, and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "application.hpp"
#include "probe.hpp"
#include "u_teiler.hpp"

namespace {

using probe::NativeKind;
using toolkit::Application;
using toolkit::backend::Rect;

probe::WindowProbe& Probe() {
    static const auto instance = probe::MakeProbe();
    return *instance;
}

int Scaled(int design) {
    return static_cast<int>(std::lround(design * Probe().Scale()));
}

// At a whole scale every place is exact; at 1.25 or 1.5 a back end may round a
// place or a size either way, and a text may end a fraction of a pixel later.
bool WholeScale() {
    return Probe().Scale() == std::floor(Probe().Scale());
}
int PlaceTolerance() {
    return WholeScale() ? 0 : 2;
}
int TextTolerance() {
    return WholeScale() ? 0 : 1;
}

// A text with "\n" line breaks as the platform's dialog shows it.
std::string AsShown(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        if (c == '\n') {
            shown += probe::DialogLineBreak();
        } else {
            shown += c;
        }
    }
    return shown;
}

// The dialog lies wholly on its screen.
void ExpectOnScreen(const probe::DialogState& state) {
    SCOPED_TRACE("dialog " + std::to_string(state.bounds.left) + "," +
                 std::to_string(state.bounds.top) + " " + std::to_string(state.bounds.width) + "x" +
                 std::to_string(state.bounds.height));
    EXPECT_GE(state.bounds.left, state.screen.left);
    EXPECT_GE(state.bounds.top, state.screen.top);
    EXPECT_LE(state.bounds.left + state.bounds.width, state.screen.left + state.screen.width);
    EXPECT_LE(state.bounds.top + state.bounds.height, state.screen.top + state.screen.height);
}

// The dialog's text for a bad entry, exactly as the platform's dialog shows it.
std::string ExpectedDialogText(const std::string& entry) {
    return AsShown("\"" + entry +
                   "\" is an invalid integer.\n\nPress OK to ignore and risk data corruption.\n"
                   "Press Abort to kill the program.");
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        toolkit::RequireDerivedFormResource = true;
        Application.CreateForm(f_teiler);
        form = f_teiler;
        form->Show();
        Probe().ProcessEvents();
    }
    void TearDown() override {
        Application.DestroyForm(form);
        f_teiler = nullptr;
        Probe().ProcessEvents();
    }

    [[nodiscard]] std::vector<std::string> Lines() const {
        return Probe().Control(*form, "lb_teiler").lines;
    }
    void Enter(const std::string& text) const { Probe().Type(*form, "e_zahl", text); }
    void Compute() const { Probe().Click(*form, "b_berechnen"); }

    Tf_teiler* form = nullptr;
};

TEST_F(MainWindow, IsBuiltFromItsDescription) {
    // The runs at twice the design resolution say so, so that they cannot
    // silently run at the design resolution.
    if (const char* expected = std::getenv("TEILER_EXPECT_SCALE")) {
        EXPECT_DOUBLE_EQ(Probe().Scale(), std::atof(expected));
    }
    EXPECT_EQ(Probe().Caption(*form), "Teiler einer Zahl");
    const Rect client = Probe().ClientArea(*form);
    EXPECT_NEAR(client.width, Scaled(358), PlaceTolerance());
    EXPECT_NEAR(client.height, Scaled(346), PlaceTolerance());

    struct Expected {
        const char* name;
        NativeKind kind;
        Rect bounds;
        const char* text;
        int fontHeight;
        bool tabStop;
    };
    const Expected controls[] = {
        {"BitBtn1", NativeKind::Button, {212, 280, 117, 33}, "&Close", 21, true},
        {"Label1",
         NativeKind::Label,
         {38, 16, 293, 30},
         "Ermittlung aller Teiler einer Zahl",
         21,
         false},
        {"Label2", NativeKind::Label, {38, 64, 137, 30}, "Zahl eingeben:", 21, false},
        {"Label3", NativeKind::Label, {38, 107, 149, 30}, "Teiler ausgeben:", 21, false},
        {"e_zahl", NativeKind::Edit, {248, 64, 78, 38}, "0", 21, true},
        {"lb_teiler", NativeKind::List, {248, 112, 78, 158}, "", 13, true},
        {"b_berechnen", NativeKind::Button, {38, 156, 142, 37}, "Berechnen", 21, true},
    };
    for (const auto& e : controls) {
        SCOPED_TRACE(e.name);
        const auto control = Probe().Control(*form, e.name);
        EXPECT_EQ(control.kind, e.kind);
        EXPECT_NEAR(control.bounds.left, Scaled(e.bounds.left), PlaceTolerance());
        EXPECT_NEAR(control.bounds.top, Scaled(e.bounds.top), PlaceTolerance());
        if (e.kind == NativeKind::Label) {
            // Labels grow to show their whole caption.
            EXPECT_GT(control.bounds.width, 0);
            EXPECT_GT(control.bounds.height, 0);
        } else {
            EXPECT_NEAR(control.bounds.width, Scaled(e.bounds.width), PlaceTolerance());
            EXPECT_NEAR(control.bounds.height, Scaled(e.bounds.height), PlaceTolerance());
        }
        EXPECT_EQ(control.text, e.text);
        EXPECT_NEAR(control.fontHeight, Scaled(e.fontHeight), PlaceTolerance());
        EXPECT_EQ(control.tabStop, e.tabStop);
        EXPECT_FALSE(control.isDefault);
        EXPECT_EQ(control.closeGlyph, std::string(e.name) == "BitBtn1");
    }
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(form->BitBtn1->Kind(), toolkit::TBitBtnKind::bkClose);
}

TEST_F(MainWindow, EveryCaptionIsWholeInTheFaceItIsDrawnIn) {
    // The widest number the entry is for.
    Enter("65535");
    const Rect client = Probe().ClientArea(*form);
    for (const char* name : {"Label1", "Label2", "Label3", "BitBtn1", "b_berechnen", "e_zahl"}) {
        SCOPED_TRACE(name);
        const auto control = Probe().Control(*form, name);
        SCOPED_TRACE("needs " + std::to_string(control.neededWidth) + " px, has " +
                     std::to_string(control.bounds.width) + " px from x " +
                     std::to_string(control.bounds.left) + " in " + std::to_string(client.width));
        EXPECT_GT(control.neededWidth, 0);
        EXPECT_LE(control.neededWidth, control.bounds.width + TextTolerance());
        EXPECT_LE(control.bounds.left + control.neededWidth, client.width);
    }
}

TEST_F(MainWindow, TabCyclesCloseEntryListCompute) {
    Probe().Focus(*form, "BitBtn1");
    std::vector<std::string> visited{Probe().FocusedControl(*form)};
    for (int i = 0; i < 4; ++i) {
        Probe().PressTab(*form);
        visited.push_back(Probe().FocusedControl(*form));
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"BitBtn1", "e_zahl", "lb_teiler", "b_berechnen",
                                                 "BitBtn1"}));
}

TEST_F(MainWindow, AClickListsTheDivisorsAndASecondReplacesThem) {
    Compute();  // the initial "0" lists nothing
    EXPECT_TRUE(Lines().empty());

    Enter("12");
    Compute();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"1. 1", "2. 2", "3. 3", "4. 4", "5. 6", "6. 12"}));
    Compute();
    EXPECT_EQ(Lines().size(), 6U);

    Enter("55440");
    Compute();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 120U);
    EXPECT_EQ(lines.back(), "120. 55440");
}

// No line of the list is ever cut where the list does not show that it goes
// on: a line fits in the list's inside, or the list scrolls sideways far
// enough to show its end, with as much room after it as the list leaves
// before it. Lines that all fit bring no horizontal scroll bar.
TEST_F(MainWindow, EveryLineOfTheListCanBeReadWhole) {
    for (const char* entry : {"55440", "65535", "12"}) {
        SCOPED_TRACE(entry);
        Enter(entry);
        Compute();
        Probe().Focus(*form, "e_zahl");  // no focus mark in the list where its pixels are read
        const auto list = Probe().Reach(*form, "lb_teiler");
        SCOPED_TRACE("widest line " + std::to_string(list.widestLine) + " px, drawn " +
                     std::to_string(list.drawnIndent) + " px in; inside " +
                     std::to_string(list.insideWidth) + " px, reach " + std::to_string(list.reach) +
                     " px, horizontal bar " + (list.horizontalBar ? "shown" : "not shown"));
        ASSERT_GE(list.drawnIndent, 0);
        ASSERT_GT(list.widestLine, 0);
        // The line, and after it as much room as before it.
        const int needed = list.drawnIndent + list.widestLine + list.drawnIndent;
        if (needed <= list.insideWidth) {
            EXPECT_FALSE(list.horizontalBar);
        } else {
            EXPECT_TRUE(list.horizontalBar);
            EXPECT_GE(list.reach + TextTolerance(), needed);
        }
        if (std::string_view(entry) == "12") {
            EXPECT_LE(needed, list.insideWidth);
        }
    }
}

// A list scrolled to its end and sideways, then filled anew, shows its new
// lines from their start.
TEST_F(MainWindow, NewLinesAreShownFromTheirStart) {
    Enter("12");
    Compute();
    Probe().Focus(*form, "e_zahl");
    const int indent = Probe().Reach(*form, "lb_teiler").drawnIndent;
    ASSERT_GE(indent, 0);
    for (const char* entry : {"55440", "12"}) {
        SCOPED_TRACE(entry);
        Enter("55440");
        Compute();
        Probe().ScrollToEnd(*form, "lb_teiler");
        Enter(entry);
        Compute();
        Probe().Focus(*form, "e_zahl");
        EXPECT_EQ(Probe().Reach(*form, "lb_teiler").drawnIndent, indent);
    }
}

TEST_F(MainWindow, EnterInTheEntryRunsNothing) {
    Enter("12");
    Probe().PressEnter(*form);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(MainWindow, ABadEntryShowsTheErrorDialogAndOkGoesOn) {
    Enter("840");
    Compute();
    ASSERT_EQ(Lines().size(), 32U);

    struct Case {
        std::string entry;
        bool escape;  // dismiss with Escape instead of OK
    };
    const Case cases[] = {{"abc", false},
                          {"12 ", true},
                          {"\xC3\x84", false},
                          {"\xF0\x9F\x98\x80", true},
                          {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        Enter(c.entry);
        probe::DialogState state;
        const bool opened = Probe().WithDialog([&] { Compute(); },
                                               [&](probe::Dialog& dialog) {
                                                   state = dialog.Read();
                                                   if (c.escape) {
                                                       dialog.PressEscape();
                                                   } else {
                                                       dialog.Press("OK");
                                                   }
                                               });
        ASSERT_TRUE(opened);
        EXPECT_EQ(state.title, Application.Title());
        EXPECT_EQ(state.text, ExpectedDialogText(c.entry));
        EXPECT_TRUE(state.errorIcon);
        EXPECT_EQ(state.buttons, (std::vector<std::string>{"OK", "Abort"}));
        EXPECT_EQ(state.defaultButton, "OK");
        // A short text whole, and in the platform's own dialog where the
        // screen is of a size the program is made for (Qt's offscreen screen
        // at twice the scale, 400 x 300 design pixels, leaves it no room).
        EXPECT_TRUE(state.textWhole);
        if (state.screen.width >= Scaled(640) && state.screen.height >= Scaled(480)) {
            EXPECT_FALSE(state.textScrolls);
        }
        // The program goes on: the list emptied, the entry as typed, the window open.
        EXPECT_TRUE(Lines().empty());
        EXPECT_EQ(Probe().Control(*form, "e_zahl").text, c.entry);
        EXPECT_TRUE(Probe().IsShown(*form));
    }
    Enter("7");
    Compute();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"1. 1", "2. 7"}));
}

// A line break an entry brought along (pasted from elsewhere: CR LF, LF or a
// CR alone) is one line break of the dialog's, written as the platform writes
// its own: an entry gives the same text whichever line break it brought.
// Windows' one-line entry keeps only the first line of a paste, so the entry
// is set as the program sets it, and Berechnen clicked.
TEST_F(MainWindow, AnEntrysOwnLineBreaksAreTheDialogsLineBreaks) {
    struct Case {
        const char* entry;
        const char* quoted;  // the entry as the dialog's text quotes it, "\n" for a line break
    };
    const Case cases[] = {
        {"1\n2", "1\n2"},   {"1\r\n2", "1\n2"},     {"1\r2", "1\n2"},
        {"12\r\n", "12\n"}, {"\r\n\r\n7", "\n\n7"}, {"a\r\r\nb", "a\n\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.entry)));
        form->e_zahl->SetText(c.entry);
        ASSERT_EQ(Probe().Control(*form, "e_zahl").text, c.entry);
        probe::DialogState state;
        ASSERT_TRUE(Probe().WithDialog([&] { Compute(); },
                                       [&](probe::Dialog& dialog) {
                                           state = dialog.Read();
                                           dialog.Press("OK");
                                       }));
        EXPECT_EQ(state.text, ExpectedDialogText(c.quoted));
    }
}

TEST_F(MainWindow, AVeryLongEntryGetsItsExactMessageInAUsableDialog) {
    std::string entry;
    for (int i = 0; entry.size() < 32767; ++i) {
        entry += static_cast<char>('0' + i % 10);
        if (i % 97 == 96) {
            entry += ' ';
        }
    }
    entry.resize(32767);
    Enter(entry);
    ASSERT_EQ(Probe().Control(*form, "e_zahl").text, entry);
    probe::DialogState state;
    // How far the text is scrolled: after one notch of the wheel down, the
    // notch back up, then each of eight turns of an eighth of a notch, as a
    // finer wheel or a touchpad sends them.
    int notch = -1;
    int back = -1;
    std::vector<int> finer;
    ASSERT_TRUE(Probe().WithDialog([&] { Compute(); },
                                   [&](probe::Dialog& dialog) {
                                       state = dialog.Read();
                                       notch = dialog.Wheel(-120);
                                       back = dialog.Wheel(120);
                                       for (int i = 0; i < 8; ++i) {
                                           finer.push_back(dialog.Wheel(-15));
                                       }
                                       dialog.Press("OK");
                                   }));
    EXPECT_EQ(state.text, ExpectedDialogText(entry));
    EXPECT_TRUE(state.textWhole);
    EXPECT_TRUE(state.textScrolls);
    ExpectOnScreen(state);
    // The small turns add up: half a notch has moved the text, the eight go
    // exactly as far as the one notch, and never back.
    EXPECT_GT(notch, 0);
    EXPECT_EQ(back, 0);
    ASSERT_EQ(finer.size(), 8U);
    EXPECT_GT(finer[3], 0);
    EXPECT_EQ(finer.back(), notch);
    EXPECT_TRUE(std::is_sorted(finer.begin(), finer.end()));
}

// A word too long for any line of the dialog (a run of digits cannot be
// broken) is shown whole all the same: it fits, or the text scrolls.
TEST_F(MainWindow, AnEntryWithoutSpacesIsShownWhole) {
    for (const std::size_t length : {40U, 120U, 255U}) {
        const std::string entry(length, '7');
        SCOPED_TRACE(length);
        Enter(entry);
        probe::DialogState state;
        ASSERT_TRUE(Probe().WithDialog([&] { Compute(); },
                                       [&](probe::Dialog& dialog) {
                                           state = dialog.Read();
                                           dialog.Press("OK");
                                       }));
        EXPECT_EQ(state.text, ExpectedDialogText(entry));
        EXPECT_TRUE(state.textWhole);
        ExpectOnScreen(state);
    }
}

// Abort ends the process, so it is chosen in a child process: this program run
// again with kAbortScenario, which must end with exit code 0 from inside the
// dialog. Reaching the end of the scenario, or finding no dialog, is a failure.
constexpr std::string_view kAbortScenario = "--abort-in-the-error-dialog";
constexpr int kWentOnAfterAbort = 3;
constexpr int kNoDialog = 4;

int AbortInTheErrorDialog() {
    toolkit::RequireDerivedFormResource = true;
    Application.CreateForm(f_teiler);
    f_teiler->Show();
    Probe().ProcessEvents();
    Probe().Type(*f_teiler, "e_zahl", "abc");
    const bool opened = Probe().WithDialog([] { Probe().Click(*f_teiler, "b_berechnen"); },
                                           [](probe::Dialog& dialog) { dialog.Press("Abort"); });
    std::fputs(opened ? "the program went on after Abort\n" : "no error dialog opened\n", stderr);
    return opened ? kWentOnAfterAbort : kNoDialog;
}

TEST(ErrorDialog, AbortEndsTheProgramWithExitCodeZero) {
    EXPECT_EQ(probe::RunThisProgram(kAbortScenario, 120), 0);
}

TEST_F(MainWindow, TheCloseButtonClosesTheWindow) {
    Probe().Click(*form, "BitBtn1");
    EXPECT_FALSE(Probe().IsShown(*form));
    EXPECT_FALSE(form->Visible());
}

// A form class that has no description.
class TNoDescription : public toolkit::TForm {
public:
    static const toolkit::FormClass& Class() {
        static const toolkit::FormClass kClass("TNoDescription");
        return kClass;
    }
};

TEST(FormResource, AMissingDescriptionIsAnErrorWhenDescriptionsAreRequired) {
    TNoDescription* form = nullptr;
    toolkit::RequireDerivedFormResource = true;
    try {
        Application.CreateForm(form);
        ADD_FAILURE() << "created a form without a description";
    } catch (const toolkit::EResNotFound& e) {
        EXPECT_STREQ(e.what(),
                     "Form resource TNoDescription not found. For resourceless forms CreateNew "
                     "constructor must "
                     "be used. See the global variable RequireDerivedFormResource.");
    }
    EXPECT_EQ(form, nullptr);

    toolkit::RequireDerivedFormResource = false;
    Application.CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->Controls().empty());
    Application.DestroyForm(form);
    toolkit::RequireDerivedFormResource = true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool abortScenario = argc == 2 && argv[1] == kAbortScenario;
    if (!abortScenario) {
        ::testing::InitGoogleTest(&argc, argv);
    }
    Application.Scaled = true;
    Application.Initialize();
    const int result = abortScenario ? AbortInTheErrorDialog() : RUN_ALL_TESTS();
    Application.Shutdown();
    return result;
}

// The close glyph's colour against the button's face: red where it stands
// out, else the button text colour, and in high contrast always the latter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "glyph_colour.hpp"

namespace {

using toolkit::backend::CloseGlyphColour;
using toolkit::backend::ContrastRatio;
using toolkit::backend::kCloseGlyphRed;
using toolkit::backend::kGlyphMinimumContrast;
using toolkit::backend::RelativeLuminance;
using toolkit::backend::Rgb;

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};
constexpr Rgb kYellow{0xFF, 0xFF, 0x00};

std::string Hex(Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.red, c.green, c.blue);
    return text;
}

TEST(GlyphColour, ContrastFollowsTheRelativeLuminanceOfSrgb) {
    EXPECT_DOUBLE_EQ(RelativeLuminance(kBlack), 0.0);
    EXPECT_DOUBLE_EQ(RelativeLuminance(kWhite), 1.0);
    EXPECT_DOUBLE_EQ(ContrastRatio(kBlack, kWhite), 21.0);
    EXPECT_DOUBLE_EQ(ContrastRatio(kWhite, kBlack), 21.0);
    EXPECT_DOUBLE_EQ(ContrastRatio(kCloseGlyphRed, kCloseGlyphRed), 1.0);
    // Mid grey #777777 is the classic example of just 4.48 against white.
    EXPECT_NEAR(ContrastRatio(Rgb{0x77, 0x77, 0x77}, kWhite), 4.48, 0.005);
    // The red on the default grey face, and on a black one.
    EXPECT_NEAR(ContrastRatio(kCloseGlyphRed, Rgb{0xF0, 0xF0, 0xF0}), 6.07, 0.01);
    EXPECT_NEAR(ContrastRatio(kCloseGlyphRed, kBlack), 3.04, 0.01);
}

struct Scheme {
    const char* what;
    Rgb face;
    Rgb text;
    bool highContrast;
    Rgb expected;
};

const Scheme kSchemes[] = {
    {"white face", kWhite, kBlack, false, kCloseGlyphRed},
    {"the default grey #F0F0F0", {0xF0, 0xF0, 0xF0}, kBlack, false, kCloseGlyphRed},
    {"Wine's light grey #F5F5F5", {0xF5, 0xF5, 0xF5}, kBlack, false, kCloseGlyphRed},
    // The classic grey is light enough for the red, but only just not (4.47).
    {"classic grey #D4D0C8", {0xD4, 0xD0, 0xC8}, kBlack, false, kBlack},
    {"black face, white text", kBlack, kWhite, false, kWhite},
    {"dark #202020, light text", {0x20, 0x20, 0x20}, {0xE0, 0xE0, 0xE0}, false, {0xE0, 0xE0, 0xE0}},
    {"black face, yellow text", kBlack, kYellow, false, kYellow},
    {"dark blue face, white text", {0x00, 0x00, 0x80}, kWhite, false, kWhite},
    // A face the red cannot stand out from and a text that cannot either:
    // black or white, whichever stands out more.
    {"red face, red text", {0xC0, 0x20, 0x20}, {0xB0, 0x1C, 0x24}, false, kWhite},
    {"mid grey face, mid grey text", {0x80, 0x80, 0x80}, {0x90, 0x90, 0x90}, false, kBlack},
    // High contrast: the user's colours, even where the red would do.
    {"high contrast, white on black", kBlack, kWhite, true, kWhite},
    {"high contrast, yellow on black", kBlack, kYellow, true, kYellow},
    {"high contrast, black on white", kWhite, kBlack, true, kBlack},
    {"high contrast, green on dark blue",
     {0x00, 0x00, 0x40},
     {0x00, 0xFF, 0x00},
     true,
     {0x00, 0xFF, 0x00}},
};

TEST(GlyphColour, EachSchemeGetsAGlyphThatStandsOut) {
    for (const Scheme& scheme : kSchemes) {
        SCOPED_TRACE(scheme.what);
        const Rgb colour = CloseGlyphColour(scheme.face, scheme.text, scheme.highContrast);
        EXPECT_EQ(Hex(colour), Hex(scheme.expected));
        if (!scheme.highContrast) {
            EXPECT_GE(ContrastRatio(colour, scheme.face), kGlyphMinimumContrast);
        }
    }
}

// Outside high contrast, on any face and with any caption colour, the glyph
// keeps the least contrast: a walk over the colour cube in steps of 17.
TEST(GlyphColour, AnyFaceAndTextKeepTheLeastContrast) {
    int failures = 0;
    for (int r = 0; r <= 255; r += 17) {
        for (int g = 0; g <= 255; g += 17) {
            for (int b = 0; b <= 255; b += 17) {
                const Rgb face{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                               static_cast<std::uint8_t>(b)};
                for (const Rgb text : {kBlack, kWhite, kYellow, face, kCloseGlyphRed}) {
                    const Rgb colour = CloseGlyphColour(face, text, false);
                    if (ContrastRatio(colour, face) < kGlyphMinimumContrast && failures++ < 5) {
                        ADD_FAILURE()
                            << "face " << Hex(face) << ", text " << Hex(text) << ": glyph "
                            << Hex(colour) << " at " << ContrastRatio(colour, face);
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace

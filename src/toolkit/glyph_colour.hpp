// The colour of the close button's glyph: one rule for every back end that
// draws the glyph itself, so that it stays visible on whatever face the
// system's colours give the button (light, dark, high contrast).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace toolkit::backend {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The glyph's own colour, a dark red, where the face lets it be seen.
inline constexpr Rgb kCloseGlyphRed{0xB0, 0x1C, 0x24};
// The least contrast a glyph keeps against its face: what text of normal
// size needs to be read by people with moderately low vision.
inline constexpr double kGlyphMinimumContrast = 4.5;

// Relative luminance, 0 (black) to 1 (white), of an sRGB colour.
[[nodiscard]] inline double RelativeLuminance(Rgb colour) {
    const auto linear = [](std::uint8_t channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) +
           0.0722 * linear(colour.blue);
}

// The contrast ratio of two colours, 1 (the same) to 21 (black and white).
[[nodiscard]] inline double ContrastRatio(Rgb a, Rgb b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The glyph's colour on a button of this face whose caption is drawn in
// `text`:
//  - in high contrast the system's button text colour, always: there the
//    user chose every colour, and a program shows none of its own;
//  - else the red, where it keeps kGlyphMinimumContrast against the face;
//  - else the button text colour, where that keeps it (a dark scheme);
//  - else black or white, whichever stands out more: one of the two keeps
//    at least 4.58 against any face.
[[nodiscard]] inline Rgb CloseGlyphColour(Rgb face, Rgb text, bool highContrast) {
    if (highContrast) {
        return text;
    }
    if (ContrastRatio(kCloseGlyphRed, face) >= kGlyphMinimumContrast) {
        return kCloseGlyphRed;
    }
    if (ContrastRatio(text, face) >= kGlyphMinimumContrast) {
        return text;
    }
    constexpr Rgb kBlack{0, 0, 0};
    constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};
    return ContrastRatio(kBlack, face) >= ContrastRatio(kWhite, face) ? kBlack : kWhite;
}

}  // namespace toolkit::backend

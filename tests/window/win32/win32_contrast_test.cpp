// The close glyph follows the system's colours while the window is open:
// SetSysColors tells every top-level window with WM_SYSCOLORCHANGE, and the
// window gives its close button a glyph drawn anew in the colour the new
// face calls for. The colours are set in this process (under Wine they stay
// in it; on Windows they are the session's for the moment) and put back
// afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "application.hpp"
#include "glyph_colour.hpp"
#include "u_teiler.hpp"

namespace {

using toolkit::Application;
using toolkit::backend::ContrastRatio;
using toolkit::backend::kCloseGlyphRed;
using toolkit::backend::kGlyphMinimumContrast;
using toolkit::backend::Rgb;

void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

Rgb FromColorRef(COLORREF c) {
    return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

// The colours of the button's pixels as the window shows them, and how many
// pixels have each.
std::vector<std::pair<Rgb, int>> ShownColours(HWND button) {
    RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    RECT r{};
    GetClientRect(button, &r);
    const HDC dc = GetDC(button);
    const HDC copy = CreateCompatibleDC(dc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = r.right;
    info.bmiHeader.biHeight = -r.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(copy, bitmap);
    BitBlt(copy, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
    GdiFlush();
    std::vector<std::pair<Rgb, int>> counts;
    const auto* pixels = static_cast<const DWORD*>(bits);
    for (int i = 0; i < r.right * r.bottom; ++i) {
        const Rgb c{static_cast<std::uint8_t>(pixels[i] >> 16),
                    static_cast<std::uint8_t>(pixels[i] >> 8),
                    static_cast<std::uint8_t>(pixels[i])};
        auto found = std::find_if(counts.begin(), counts.end(),
                                  [&](const auto& entry) { return entry.first == c; });
        if (found == counts.end()) {
            counts.emplace_back(c, 1);
        } else {
            ++found->second;
        }
    }
    SelectObject(copy, old);
    DeleteObject(bitmap);
    DeleteDC(copy);
    ReleaseDC(button, dc);
    return counts;
}

int PixelsOf(const std::vector<std::pair<Rgb, int>>& counts, Rgb colour) {
    const auto found = std::find_if(counts.begin(), counts.end(),
                                    [&](const auto& entry) { return entry.first == colour; });
    return found == counts.end() ? 0 : found->second;
}

// The system's colours of a scheme, put back when it goes out of scope.
class SystemColours {
public:
    SystemColours(COLORREF face, COLORREF text) {
        for (std::size_t i = 0; i < kIndices.size(); ++i) {
            saved_[i] = GetSysColor(kIndices[i]);
        }
        const std::array<COLORREF, 4> scheme{face, text, face, text};
        SetSysColors(static_cast<int>(kIndices.size()), kIndices.data(), scheme.data());
    }
    ~SystemColours() {
        SetSysColors(static_cast<int>(kIndices.size()), kIndices.data(), saved_.data());
    }
    SystemColours(const SystemColours&) = delete;
    SystemColours& operator=(const SystemColours&) = delete;

private:
    static constexpr std::array<int, 4> kIndices{COLOR_BTNFACE, COLOR_BTNTEXT, COLOR_WINDOW,
                                                 COLOR_WINDOWTEXT};
    std::array<COLORREF, 4> saved_{};
};

TEST(Win32CloseGlyph, IsDrawnAnewWhenTheSystemColoursChange) {
    toolkit::RequireDerivedFormResource = true;
    Application.CreateForm(f_teiler);
    f_teiler->Show();
    Pump();
    const HWND window = FindWindowW(L"TeilerForm", L"Teiler einer Zahl");
    ASSERT_NE(window, nullptr);
    const HWND button = FindWindowExW(window, nullptr, L"Button", L"&Close");
    ASSERT_NE(button, nullptr);

    struct Scheme {
        const char* what;
        COLORREF face;
        COLORREF text;
    };
    const Scheme schemes[] = {
        {"white on black", RGB(0, 0, 0), RGB(255, 255, 255)},
        {"yellow on black", RGB(0, 0, 0), RGB(255, 255, 0)},
        {"light grey on #202020", RGB(0x20, 0x20, 0x20), RGB(0xE0, 0xE0, 0xE0)},
        {"black on white", RGB(255, 255, 255), RGB(0, 0, 0)},
    };
    for (const Scheme& scheme : schemes) {
        SCOPED_TRACE(scheme.what);
        const SystemColours colours(scheme.face, scheme.text);
        Pump();
        const Rgb face = FromColorRef(scheme.face);
        const Rgb expected =
            toolkit::backend::CloseGlyphColour(face, FromColorRef(scheme.text), false);
        EXPECT_GE(ContrastRatio(expected, face), kGlyphMinimumContrast);
        const auto shown = ShownColours(button);
        // The glyph's strokes in the colour the face calls for; a glyph left
        // as it was would still show the red. (How the face itself is drawn
        // is the visual style's business: with a style on, not in the face
        // colour.)
        EXPECT_GE(PixelsOf(shown, expected), 8) << "no glyph in the colour the face calls for";
        if (!(expected == kCloseGlyphRed)) {
            EXPECT_EQ(PixelsOf(shown, kCloseGlyphRed), 0) << "the red glyph is still shown";
        }
    }
    Application.DestroyForm(f_teiler);
    f_teiler = nullptr;
    Pump();
}

}  // namespace

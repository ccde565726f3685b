// The close button's glyph: a cross with round ends, drawn here at the
// window's scale, as the system has no picture for it; red, or in the
// system's button text colour where red would not stand out from the face.

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "glyph_colour.hpp"
#include "win32_backend_private.hpp"

namespace toolkit::backend::detail {

namespace {

// Picks the glyph's colour from the system's current settings and turns a colour into an icon. The
// picture is computed pixel by pixel into a 32-bit bitmap with alpha, and a one-bit mask is built
// alongside it. Both bitmaps are then joined into one icon. A step that fails throws with the
// system's error code, after the bitmaps made so far are deleted.
Rgb FromColorRef(COLORREF colour) {
    return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

}  // namespace

Rgb SystemCloseGlyphColour() {
    HIGHCONTRASTW highContrast{};
    highContrast.cbSize = sizeof highContrast;
    // Where the setting cannot be read, high contrast counts as off.
    const bool on = SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof highContrast, &highContrast,
                                          0) != FALSE &&
                    (highContrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
    return CloseGlyphColour(FromColorRef(GetSysColor(COLOR_BTNFACE)),
                            FromColorRef(GetSysColor(COLOR_BTNTEXT)), on);
}

// The caller owns the icon returned and frees it with DestroyIcon.
HICON MakeCloseGlyph(int size, int gap, Rgb colour) {
    const int width = size + gap;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -size;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (color == nullptr) {
        const DWORD error = GetLastError();
        ThrowWindowsError("cannot create the close glyph's picture", error);
    }
    // The mask: one bit per pixel, rows padded to 16 bits; 1 where nothing is drawn.
    const int maskRow = (width + 15) / 16 * 2;
    // A width of 20 gives (20 + 15) / 16 * 2 = 4 bytes a row.
    std::vector<BYTE> mask(static_cast<std::size_t>(maskRow * size), 0);

    const double s = size;
    const double inset = s * 0.22;
    // The floor keeps the stroke at least 1.5 pixels wide: at size 8 the share would be 0.68, so
    // 0.75 holds.
    const double halfStroke = std::max(0.75, s * 0.085);
    // Distance from a point to a segment. Clamping t to 0..1 measures from the end point beyond
    // either end, which makes the cross's ends round.
    const auto distance = [](double px, double py, double ax, double ay, double bx, double by) {
        const double dx = bx - ax;
        const double dy = by - ay;
        const double t =
            std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
    };
    constexpr int kSamples = 4;  // per axis, for smooth edges
    auto* pixels = static_cast<DWORD*>(bits);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < width; ++x) {
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double px = x + (sx + 0.5) / kSamples;
                    const double py = y + (sy + 0.5) / kSamples;
                    const double d = std::min(distance(px, py, inset, inset, s - inset, s - inset),
                                              distance(px, py, s - inset, inset, inset, s - inset));
                    covered += d <= halfStroke ? 1 : 0;
                }
            }
            // With 8 of the 16 samples inside the stroke, alpha is 8 * 255 / 16 = 127; with all 16
            // it is 255.
            const auto alpha = static_cast<DWORD>(covered * 255 / (kSamples * kSamples));
            // Straight (not premultiplied) alpha, as icons take it: 0xAARRGGBB.
            pixels[y * width + x] = alpha << 24 | DWORD{colour.red} << 16 |
                                    DWORD{colour.green} << 8 | DWORD{colour.blue};
            if (alpha == 0) {
                const int byte = y * maskRow + x / 8;
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in the row's second
                // byte.
                mask[static_cast<std::size_t>(byte)] |= static_cast<BYTE>(0x80U >> (x % 8));
            }
        }
    }
    const HBITMAP maskBitmap = CreateBitmap(width, size, 1, 1, mask.data());
    if (maskBitmap == nullptr) {
        const DWORD error = GetLastError();
        // The error code is read before this, as DeleteObject may change it.
        DeleteObject(color);
        ThrowWindowsError("cannot create the close glyph's mask", error);
    }
    ICONINFO icon{};
    icon.fIcon = TRUE;
    icon.hbmMask = maskBitmap;
    icon.hbmColor = color;
    const HICON glyph = CreateIconIndirect(&icon);
    const DWORD error = glyph == nullptr ? GetLastError() : ERROR_SUCCESS;
    // CreateIconIndirect copies both bitmaps, so they are deleted whether it succeeded or not.
    DeleteObject(maskBitmap);
    DeleteObject(color);
    if (glyph == nullptr) {
        ThrowWindowsError("cannot create the close glyph", error);
    }
    return glyph;
}

}  // namespace toolkit::backend::detail

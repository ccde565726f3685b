// The screen: its resolution, the system's UI font, the work area. Design
// values are scaled from 96 dpi to the system's dpi once, here (MulDiv); each
// control gets a font of its own: the system's UI face at the designed pixel
// height, with the designed pitch, quality and character set.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "win32_backend_private.hpp"
#include "work_area.hpp"

namespace toolkit::backend::detail {

namespace {

BYTE QualityOf(FontQuality quality) {
    switch (quality) {
        case FontQuality::Draft:
            return DRAFT_QUALITY;
        case FontQuality::Proof:
            return PROOF_QUALITY;
        case FontQuality::NonAntialiased:
            return NONANTIALIASED_QUALITY;
        case FontQuality::Antialiased:
            return ANTIALIASED_QUALITY;
        case FontQuality::ClearType:
            return CLEARTYPE_QUALITY;
        case FontQuality::Default:
            break;
    }
    return DEFAULT_QUALITY;
}

BYTE PitchOf(FontPitch pitch) {
    switch (pitch) {
        case FontPitch::Fixed:
            return FIXED_PITCH;
        case FontPitch::Variable:
            return VARIABLE_PITCH;
        case FontPitch::Default:
            break;
    }
    return DEFAULT_PITCH;
}

}  // namespace

int SystemDpi() {
    using GetDpiForSystemFn = UINT(WINAPI*)();
    if (const auto getDpiForSystem = LookUp<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem")) {
        return static_cast<int>(getDpiForSystem());
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kDesignDpi;
}

LOGFONTW MessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != FALSE) {
        return metrics.lfMessageFont;
    }
    LOGFONTW font{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
    return font;
}

RECT WorkAreaFor(const RECT& window) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromRect(&window, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
}

// Where a window of this frame goes so it lies on its screen's work area
// (the layer's one rule for every back end).
POINT KeptOnScreen(const RECT& window) {
    const RECT work = WorkAreaFor(window);
    const Rect kept = KeptOnWorkArea(
        {window.left, window.top, window.right - window.left, window.bottom - window.top},
        {work.left, work.top, work.right - work.left, work.bottom - work.top});
    return {kept.left, kept.top};
}

HFONT MakeFont(const Screen& screen, const FontSpec& design) {
    const LOGFONTW& system = screen.messageFont;
    const int height = design.height > 0 ? -screen.Scale(design.height) : system.lfHeight;
    const HFONT font =
        CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                    static_cast<BYTE>(std::clamp(design.charset, 0, 255)), OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, QualityOf(design.quality),
                    static_cast<BYTE>(PitchOf(design.pitch) | FF_DONTCARE), system.lfFaceName);
    if (font == nullptr) {
        // CreateFontW sets no error code.
        throw std::runtime_error("cannot create a font (" + Narrow(system.lfFaceName) + ", " +
                                 std::to_string(std::abs(height)) + " pixels)");
    }
    return font;
}

}  // namespace toolkit::backend::detail

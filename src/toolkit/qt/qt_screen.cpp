// The screen for the Qt back end: scaling (Qt's own high-dpi scaling: design
// pixels are Qt's logical pixels), the face and fonts by pixel height, and
// keeping a window on its screen's work area.
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "qt_backend_private.hpp"
#include "work_area.hpp"

namespace toolkit::backend::detail {

void SetUpScaling(bool scaled) {
    if (!scaled) {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    }
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

namespace {

// The face the window is drawn in. Its layout was measured in the widths of
// the faces Windows draws its controls in; a face of other widths cuts or
// crowds captions (the usual desktop face, DejaVu Sans, is about 15 % wider).
// So the first installed face of those widths is taken: Arial itself or one
// made to its metrics. Without any of them the desktop's own face stays.
QString FaceOfTheDesignWidths() {
    static const char* const kFaces[] = {"Arial", "Liberation Sans", "Arimo"};
    const QStringList installed = QFontDatabase::families();
    for (const char* face : kFaces) {
        if (installed.contains(QLatin1StringView(face), Qt::CaseInsensitive)) {
            return QString::fromLatin1(face);
        }
    }
    return {};
}

}  // namespace

void UseFaceOfTheDesignWidths() {
    // Once for the whole program: every control and the dialog start from it.
    if (const QString face = FaceOfTheDesignWidths(); !face.isEmpty()) {
        QFont font = QApplication::font();
        font.setFamilies({face});
        QApplication::setFont(font);
    }
}

void ApplyFont(QWidget& widget, const FontSpec& design) {
    QFont font = QApplication::font();
    if (design.height > 0) {
        font.setPixelSize(design.height);
    }
    if (design.pitch != FontPitch::Default) {
        font.setFixedPitch(design.pitch == FontPitch::Fixed);
    }
    switch (design.quality) {
        case FontQuality::NonAntialiased:
            font.setStyleStrategy(QFont::NoAntialias);
            break;
        case FontQuality::Antialiased:
        case FontQuality::ClearType:
            font.setStyleStrategy(QFont::PreferAntialias);
            break;
        case FontQuality::Proof:
            font.setStyleStrategy(QFont::PreferQuality);
            break;
        case FontQuality::Default:
        case FontQuality::Draft:
            break;  // Qt has no draft mode; its default is the closest
    }
    // Character sets do not apply: Qt text is Unicode throughout.
    widget.setFont(font);
}

namespace {

bool PlatformPlacesWindows() {
    return QGuiApplication::platformName().startsWith(QLatin1StringView("wayland"));
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A property of 32-bit values, or nothing where it is not set.
std::vector<uint32_t> Cardinals(xcb_connection_t* connection, xcb_window_t window,
                                xcb_atom_t property, xcb_atom_t type, uint32_t most) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, property, type, 0, most);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (reply == nullptr || reply->format != 32 || reply->type != type) {
        return {};
    }
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

// The frame the X11 window manager puts around a new top-level window, in
// device pixels, asked for before any window is mapped, as the window manager
// standard has it (_NET_REQUEST_FRAME_EXTENTS, for a window of our own made
// for the question and destroyed after it); nothing without X11, or where the
// window manager does not take the request.
std::optional<QMargins> FrameOfNewWindows() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return {};
    }
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t request = Atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
    const std::vector<uint32_t> supported =
        Cardinals(connection, root, Atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 1024);
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE ||
        std::find(supported.begin(), supported.end(), request) == supported.end()) {
        return {};
    }
    const xcb_window_t asking = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, asking, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = asking;
    message.type = request;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    std::optional<QMargins> frame;
    // Window managers answer at once; this only bounds the wait for one that does not.
    for (int attempt = 0; attempt < 50 && !frame; ++attempt) {
        if (const std::vector<uint32_t> found =
                Cardinals(connection, asking, extents, XCB_ATOM_CARDINAL, 4);
            found.size() == 4) {
            // left, right, top, bottom
            frame = QMargins(static_cast<int>(found[0]), static_cast<int>(found[2]),
                             static_cast<int>(found[1]), static_cast<int>(found[3]));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }
    xcb_destroy_window(connection, asking);
    xcb_flush(connection);
    return frame;
}

// The logical pixels a frame of these device pixels around the window makes
// of its size; rounded up, so that at a fractional scale the frame is never
// reckoned smaller than it is drawn.
QSize FramedSize(const QWidget& window, const QMargins& frame) {
    const qreal ratio = window.devicePixelRatioF();
    const auto logical = [ratio](int inside, int frameDevicePixels) {
        return static_cast<int>(std::ceil((std::ceil(inside * ratio) + frameDevicePixels) / ratio));
    };
    return {logical(window.width(), frame.left() + frame.right()),
            logical(window.height(), frame.top() + frame.bottom())};
}

// Where the frame of a window with its frame's top left at `place` goes on
// its work area.
QPoint KeptOnWorkArea(const QWidget& window, const QPoint& place, const QMargins& frame) {
    const QRect area = window.screen()->availableGeometry();
    const QSize size = FramedSize(window, frame);
    const Rect kept = backend::KeptOnWorkArea({place.x(), place.y(), size.width(), size.height()},
                                              {area.x(), area.y(), area.width(), area.height()});
    return {kept.left, kept.top};
}

}  // namespace

void PlaceOnWorkArea(QWidget& window) {
    if (window.screen() == nullptr || PlatformPlacesWindows()) {
        return;
    }
    // Not yet made: its position is its frame's.
    const QPoint kept =
        KeptOnWorkArea(window, window.pos(), FrameOfNewWindows().value_or(QMargins()));
    if (kept != window.pos()) {
        window.move(kept);
    }
}

void KeepShownDialogOnWorkArea(QWidget& dialog) {
    if (dialog.screen() == nullptr || PlatformPlacesWindows()) {
        return;
    }
    // The frame: from the window manager, which under X11 has not drawn it
    // yet, else as Qt has it (a platform that draws frames itself).
    const qreal ratio = dialog.devicePixelRatioF();
    const QRect inside = dialog.geometry();
    const QRect known = dialog.frameGeometry();
    const QMargins frame =
        FrameOfNewWindows().value_or(QMargins(qRound((inside.left() - known.left()) * ratio),
                                              qRound((inside.top() - known.top()) * ratio),
                                              qRound((known.right() - inside.right()) * ratio),
                                              qRound((known.bottom() - inside.bottom()) * ratio)));
    const QPoint inset(static_cast<int>(std::ceil(frame.left() / ratio)),
                       static_cast<int>(std::ceil(frame.top() / ratio)));
    const QPoint place = inside.topLeft() - inset;
    const QPoint kept = KeptOnWorkArea(dialog, place, frame);
    if (kept != place) {
        // Moved by the difference: whether Qt's position is the frame's or,
        // with the frame still to come, the inside's, it moves the same.
        dialog.move(dialog.pos() + (kept - place));
    }
}

}  // namespace toolkit::backend::detail

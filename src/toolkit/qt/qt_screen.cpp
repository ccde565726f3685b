// The screen for the Qt back end: scaling (Qt's own high-dpi scaling: design
// pixels are Qt's logical pixels), the face and fonts by pixel height, and
// keeping a dialog on its screen's available area.
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "qt_backend_private.hpp"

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

bool ScreenClamp::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && event->type() == QEvent::Show && widget->screen() != nullptr) {
        const QRect available = widget->screen()->availableGeometry();
        const QRect frame = widget->frameGeometry();
        QPoint to = frame.topLeft();
        to.setX(
            std::max(available.left(), std::min(to.x(), available.right() + 1 - frame.width())));
        to.setY(
            std::max(available.top(), std::min(to.y(), available.bottom() + 1 - frame.height())));
        if (to != frame.topLeft()) {
            widget->move(to);
        }
    }
    return false;
}

}  // namespace toolkit::backend::detail

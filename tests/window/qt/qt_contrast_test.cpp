// The main window under dark and high contrast palettes on the Qt back end:
// the close glyph keeps its contrast against the button's face, and every
// text stands out from what it is drawn on. The palette is set for the whole
// application, as a platform theme sets the one the user chose, while the
// window is open: the window must follow the change. What is measured is the
// window's own pixels (QWidget::grab); with TEILER_SCREENSHOTS set, each
// grab is saved there as contrast-qt-PALETTE-SCALEx.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "application.hpp"
#include "glyph_colour.hpp"
#include "u_teiler.hpp"

namespace {

using toolkit::Application;
using toolkit::backend::ContrastRatio;
using toolkit::backend::kGlyphMinimumContrast;
using toolkit::backend::Rgb;

Rgb ToRgb(QRgb pixel) {
    return {static_cast<std::uint8_t>(qRed(pixel)), static_cast<std::uint8_t>(qGreen(pixel)),
            static_cast<std::uint8_t>(qBlue(pixel))};
}

std::string Hex(Rgb c) {
    return QColor(c.red, c.green, c.blue).name().toStdString();
}

// A palette as a user's theme gives it: the face of windows and buttons,
// the colour of text on them, and the field colours of entries and lists.
struct Scheme {
    const char* name;
    QColor window;
    QColor text;
    QColor base;
    QColor baseText;
};

QPalette PaletteOf(const Scheme& scheme) {
    QPalette palette(scheme.window, scheme.window);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, scheme.window);
        palette.setColor(group, QPalette::Button, scheme.window);
        palette.setColor(group, QPalette::WindowText, scheme.text);
        palette.setColor(group, QPalette::ButtonText, scheme.text);
        palette.setColor(group, QPalette::Base, scheme.base);
        palette.setColor(group, QPalette::AlternateBase, scheme.base);
        palette.setColor(group, QPalette::Text, scheme.baseText);
        palette.setColor(group, QPalette::Highlight, scheme.text);
        palette.setColor(group, QPalette::HighlightedText, scheme.window);
    }
    return palette;
}

const Scheme kSchemes[] = {
    {"dark", QColor(0x35, 0x35, 0x35), QColor(0xF0, 0xF0, 0xF0), QColor(0x20, 0x20, 0x20),
     QColor(0xF0, 0xF0, 0xF0)},
    {"dark-202020", QColor(0x20, 0x20, 0x20), QColor(0xE0, 0xE0, 0xE0), QColor(0x10, 0x10, 0x10),
     QColor(0xE0, 0xE0, 0xE0)},
    {"white-on-black", Qt::black, Qt::white, Qt::black, Qt::white},
    {"yellow-on-black", Qt::black, Qt::yellow, Qt::black, Qt::yellow},
    {"black-on-white", Qt::white, Qt::black, Qt::white, Qt::black},
};

// A rectangle of an image, in its pixels.
struct Area {
    int left, top, width, height;
};

// The colour most pixels of the area have: what the control is drawn on.
Rgb Ground(const QImage& image, const Area& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top; y < area.top + area.height; ++y) {
        for (int x = area.left; x < area.left + area.width; ++x) {
            ++counts[image.pixel(x, y) & RGB_MASK];
        }
    }
    const auto most =
        std::max_element(counts.begin(), counts.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return ToRgb(most->first);
}

// How the text (or glyph) in an area stands out from its ground: of its
// pixels that differ from the ground, the contrast that a quarter of them
// reach; the rest are the antialiased edges of thin strokes. `count` gets
// how many pixels differ, `ink` the colour of the one at that contrast.
double InkContrast(const QImage& image, const Area& area, Rgb ground, int& count, Rgb& ink) {
    std::vector<std::pair<double, QRgb>> differing;
    for (int y = area.top; y < area.top + area.height; ++y) {
        for (int x = area.left; x < area.left + area.width; ++x) {
            const QRgb pixel = image.pixel(x, y) & RGB_MASK;
            const double contrast = ContrastRatio(ToRgb(pixel), ground);
            if (contrast >= 1.5) {
                differing.emplace_back(contrast, pixel);
            }
        }
    }
    count = static_cast<int>(differing.size());
    if (differing.empty()) {
        ink = ground;
        return 1;
    }
    const auto quarter = differing.begin() + static_cast<std::ptrdiff_t>(differing.size() / 4);
    std::nth_element(differing.begin(), quarter, differing.end(), std::greater<>());
    ink = ToRgb(quarter->second);
    return quarter->first;
}

// The columns, from the left of the area, up to the first gap of `gap`
// empty columns after some ink: where the close glyph is, left of its caption.
Area FirstInkRun(const QImage& image, const Area& area, Rgb ground, int gap) {
    int first = -1;
    int last = -1;
    for (int x = area.left; x < area.left + area.width; ++x) {
        bool ink = false;
        for (int y = area.top; y < area.top + area.height && !ink; ++y) {
            ink = ContrastRatio(ToRgb(image.pixel(x, y)), ground) >= 1.5;
        }
        if (ink) {
            first = first < 0 ? x : first;
            last = x;
        } else if (first >= 0 && x - last > gap) {
            break;
        }
    }
    return first < 0 ? Area{area.left, area.top, 0, area.height}
                     : Area{first, area.top, last - first + 1, area.height};
}

class Contrast : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override {
        original_ = QApplication::palette();
        toolkit::RequireDerivedFormResource = true;
        Application.CreateForm(f_teiler);
        form_ = f_teiler;
        form_->Show();
        QApplication::processEvents();
        window_ = Find<QWidget>(nullptr, QString::fromStdString(form_->Name()));
        // Lines in the list and a number in the entry, so that they show text.
        Find<QLineEdit>(window_, "e_zahl")->setText("60");
        QTest::mouseClick(Find<QPushButton>(window_, "b_berechnen"), Qt::LeftButton);
        QApplication::processEvents();
    }
    void TearDown() override {
        QApplication::setPalette(original_);
        Application.DestroyForm(form_);
        f_teiler = nullptr;
        QApplication::processEvents();
    }

    template <class Widget>
    static Widget* Find(QWidget* parent, const QString& name) {
        Widget* found = nullptr;
        if (parent == nullptr) {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() == name) {
                    found = qobject_cast<Widget*>(top);
                }
            }
        } else {
            found = parent->findChild<Widget*>(name);
        }
        if (found == nullptr) {
            throw std::runtime_error("no widget named " + name.toStdString());
        }
        return found;
    }

    // A widget's rectangle in the window's grab, less `inset` design pixels
    // on each side.
    [[nodiscard]] Area AreaOf(const QWidget& widget, double scale, int inset) const {
        const QRect r(widget.mapTo(window_, QPoint(0, 0)), widget.size());
        const auto s = [scale](double v) { return static_cast<int>(std::lround(v * scale)); };
        return {s(r.left() + inset), s(r.top() + inset), s(r.width() - 2 * inset),
                s(r.height() - 2 * inset)};
    }

    QPalette original_;
    Tf_teiler* form_ = nullptr;
    QWidget* window_ = nullptr;
};

TEST_P(Contrast, TheCloseGlyphAndEveryTextStandOut) {
    const Scheme& scheme = GetParam();
    QApplication::setPalette(PaletteOf(scheme));
    QApplication::processEvents();
    const QImage shot = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double scale = shot.devicePixelRatio();
    if (const char* folder = std::getenv("TEILER_SCREENSHOTS")) {
        shot.save(QStringLiteral("%1/contrast-qt-%2-%3x.png")
                      .arg(QString::fromLocal8Bit(folder), QString::fromLatin1(scheme.name))
                      .arg(scale));
    }

    // The close glyph: left of the caption, parted from it by the icon's
    // spacing; as wide as a good part of the icon, and no wider.
    const auto* close = Find<QPushButton>(window_, "BitBtn1");
    const Area face = AreaOf(*close, scale, 3);
    const Rgb ground = Ground(shot, face);
    const Area glyph = FirstInkRun(shot, face, ground, static_cast<int>(2 * scale));
    const int iconWidth = static_cast<int>(close->iconSize().width() * scale);
    ASSERT_GE(glyph.width, iconWidth / 3) << "no glyph found on the close button's face";
    ASSERT_LE(glyph.width, iconWidth) << "the glyph runs into the caption";
    int inked = 0;
    Rgb glyphColour;
    EXPECT_GE(InkContrast(shot, glyph, ground, inked, glyphColour), kGlyphMinimumContrast)
        << "glyph " << Hex(glyphColour) << " on the face " << Hex(ground);

    // Every text against what it is drawn on: labels and buttons on the
    // window's face, the entry's number and the list's lines on their field.
    struct Text {
        const char* name;
        Area area;
    };
    auto* list = Find<QListWidget>(window_, "lb_teiler");
    ASSERT_GT(list->count(), 0);
    const QRect line = list->visualItemRect(list->item(0));
    const QPoint lineAt = list->viewport()->mapTo(window_, line.topLeft());
    const auto s = [scale](double v) { return static_cast<int>(std::lround(v * scale)); };
    const std::vector<Text> texts = {
        {"Label1", AreaOf(*Find<QLabel>(window_, "Label1"), scale, 0)},
        {"Label2", AreaOf(*Find<QLabel>(window_, "Label2"), scale, 0)},
        {"Label3", AreaOf(*Find<QLabel>(window_, "Label3"), scale, 0)},
        {"e_zahl", AreaOf(*Find<QLineEdit>(window_, "e_zahl"), scale, 3)},
        {"b_berechnen", AreaOf(*Find<QPushButton>(window_, "b_berechnen"), scale, 3)},
        {"BitBtn1 caption",
         {glyph.left + glyph.width, face.top, face.left + face.width - glyph.left - glyph.width,
          face.height}},
        {"lb_teiler's first line",
         {s(lineAt.x()), s(lineAt.y()), s(line.width()), s(line.height())}},
    };
    for (const Text& text : texts) {
        SCOPED_TRACE(text.name);
        const Rgb background = Ground(shot, text.area);
        int count = 0;
        Rgb ink;
        const double contrast = InkContrast(shot, text.area, background, count, ink);
        EXPECT_GE(count, static_cast<int>(10 * scale * scale)) << "hardly any text drawn";
        EXPECT_GE(contrast, kGlyphMinimumContrast)
            << "text " << Hex(ink) << " on " << Hex(background);
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, Contrast, ::testing::ValuesIn(kSchemes),
                         [](const ::testing::TestParamInfo<Scheme>& param) {
                             std::string name = param.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace

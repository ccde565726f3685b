// The form window of the Qt back end and the peers of its controls: push
// buttons (the close kind with a close glyph of our own), labels, line edits,
// list boxes, and the tab order.
#include <QCloseEvent>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "dispatch.hpp"
#include "glyph_colour.hpp"
#include "qt_backend_private.hpp"

namespace toolkit::backend::detail {

namespace {

void ApplyCommon(QWidget& widget, const ControlSpec& design) {
    widget.setObjectName(ToQt(design.name));
    widget.setGeometry(ToQt(design.bounds));
    ApplyFont(widget, design.font);
    if (!design.accessibleName.empty()) {
        widget.setAccessibleName(ToQt(design.accessibleName));
    }
}

Rgb ToRgb(const QColor& colour) {
    return {static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
            static_cast<std::uint8_t>(colour.blue())};
}

// The close button: the caption beside a cross with round ends, drawn here
// in the colour CloseGlyphColour gives for the button's face and caption
// colours, and drawn anew whenever the palette changes (a dark or a high
// contrast one from the platform's theme, or the application's own). The
// style's own close icon is a fixed picture that a dark face swallows.
class CloseButton final : public QPushButton {
public:
    explicit CloseButton(QWidget* parent) : QPushButton(parent) { DrawGlyph(); }

protected:
    bool event(QEvent* event) override {
        const bool handled = QPushButton::event(event);
        switch (event->type()) {
            case QEvent::PaletteChange:
            case QEvent::ApplicationPaletteChange:
            case QEvent::StyleChange:
                DrawGlyph();
                break;
            default:
                break;
        }
        return handled;
    }

    // A window moved to a screen of another scale is painted at that scale
    // before anything else tells the button: the glyph is drawn anew for it.
    void paintEvent(QPaintEvent* event) override {
        DrawGlyph();
        QPushButton::paintEvent(event);
    }

private:
    void DrawGlyph() {
        const QPalette& colours = palette();
        const Rgb rgb =
            CloseGlyphColour(ToRgb(colours.color(QPalette::Active, QPalette::Button)),
                             ToRgb(colours.color(QPalette::Active, QPalette::ButtonText)), false);
        const QColor colour(rgb.red, rgb.green, rgb.blue);
        if (colour == drawnIn_ && devicePixelRatioF() == drawnAt_) {
            return;
        }
        drawnIn_ = colour;
        drawnAt_ = devicePixelRatioF();
        // The same shape as the Win32 back end's: the cross fills the square
        // but for 22 % at each side, its strokes 17 % of the square thick.
        const double size = iconSize().width();
        const double inset = size * 0.22;
        const double stroke = std::max(1.5, size * 0.17);
        QPixmap picture(QSize(iconSize().width(), iconSize().height()) * drawnAt_);
        picture.setDevicePixelRatio(drawnAt_);
        picture.fill(Qt::transparent);
        {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(inset, inset), QPointF(size - inset, size - inset));
            painter.drawLine(QPointF(size - inset, inset), QPointF(inset, size - inset));
        }
        setIcon(QIcon(picture));
    }

    QColor drawnIn_;
    qreal drawnAt_ = 0;
};

class ButtonPeer final : public TextPeer {
public:
    ButtonPeer(QWidget& parent, const ControlSpec& design, ControlEvents& events)
        : button_(design.kind == ControlKind::CloseButton ? new CloseButton(&parent)
                                                          : new QPushButton(&parent)) {
        ApplyCommon(*button_, design);
        button_->setText(ToQt(design.text));  // '&' marks the access key, as in ours
        button_->setAutoDefault(false);
        button_->setDefault(false);
        QObject::connect(button_, &QPushButton::clicked, button_,
                         [&events] { GuardedDispatch([&events] { events.Clicked(); }); });
    }
    [[nodiscard]] std::string Text() const override { return FromQt(button_->text()); }
    void SetText(std::string_view text) override { button_->setText(ToQt(text)); }

private:
    QPushButton* button_;  // owned by its window
};

class LabelPeer final : public TextPeer {
public:
    LabelPeer(QWidget& parent, const ControlSpec& design)
        : label_(new QLabel(&parent)), autoSize_(design.autoSize) {
        ApplyCommon(*label_, design);
        label_->setTextFormat(Qt::PlainText);
        SetText(design.text);
    }
    [[nodiscard]] std::string Text() const override { return FromQt(label_->text()); }
    void SetText(std::string_view text) override {
        label_->setText(ToQt(text));
        if (autoSize_) {
            label_->resize(label_->sizeHint());
        }
    }

private:
    QLabel* label_;
    bool autoSize_;
};

class EditPeer final : public TextPeer {
public:
    EditPeer(QWidget& parent, const ControlSpec& design) : edit_(new QLineEdit(&parent)) {
        ApplyCommon(*edit_, design);
        edit_->setMaxLength(32767);
        edit_->setText(ToQt(design.text));
        // Qt's entry keeps every edit for undo, each with the whole text it
        // replaced, for as long as the window lives: a session of long pastes
        // would grow without bound. Once a text is longer than any number can
        // be, the history is dropped after the edit, so memory stays bounded.
        QObject::connect(edit_, &QLineEdit::textEdited, edit_, [this](const QString& text) {
            if (text.size() > kLongText || previousLength_ > kLongText) {
                const int cursor = edit_->cursorPosition();
                edit_->setText(text);  // also clears the undo history
                edit_->setCursorPosition(cursor);
            }
            previousLength_ = text.size();
        });
    }
    [[nodiscard]] std::string Text() const override { return FromQt(edit_->text()); }
    void SetText(std::string_view text) override {
        edit_->setText(ToQt(text));
        previousLength_ = edit_->text().size();
    }

private:
    static constexpr qsizetype kLongText = 256;
    QLineEdit* edit_;
    qsizetype previousLength_ = 0;
};

class ListBoxPeer final : public ListPeer {
public:
    ListBoxPeer(QWidget& parent, const ControlSpec& design) : list_(new QListWidget(&parent)) {
        ApplyCommon(*list_, design);
        list_->setSortingEnabled(false);
        list_->setUniformItemSizes(true);
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        if (design.itemHeight > 0) {
            list_->setStyleSheet(
                QStringLiteral("QListWidget::item { height: %1px; }").arg(design.itemHeight));
        }
    }
    void ClearItems() override {
        list_->clear();
        // New lines are shown from their start, as the system's list box does:
        // the view would otherwise keep where it was scrolled to.
        list_->verticalScrollBar()->setValue(0);
        list_->horizontalScrollBar()->setValue(0);
    }
    void AppendItem(std::string_view line) override { list_->addItem(ToQt(line)); }

private:
    QListWidget* list_;
};

class FormWidget final : public QWidget {
public:
    explicit FormWidget(WindowEvents& events) : events_(events) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        hide();
        GuardedDispatch([this] { events_.Closed(); });
    }

private:
    WindowEvents& events_;
};

class QtWindowPeer final : public WindowPeer {
public:
    QtWindowPeer(const WindowSpec& design, WindowEvents& events) : window_(new FormWidget(events)) {
        window_->setObjectName(ToQt(design.name));
        window_->setWindowTitle(ToQt(design.caption));
        window_->move(design.left, design.top);
        window_->resize(design.clientWidth, design.clientHeight);
    }
    ~QtWindowPeer() override { delete window_; }
    QtWindowPeer(const QtWindowPeer&) = delete;
    QtWindowPeer& operator=(const QtWindowPeer&) = delete;

    std::unique_ptr<TextPeer> NewTextControl(const ControlSpec& design,
                                             ControlEvents& events) override {
        std::unique_ptr<TextPeer> peer;
        switch (design.kind) {
            case ControlKind::Button:
            case ControlKind::CloseButton:
                peer = std::make_unique<ButtonPeer>(*window_, design, events);
                break;
            case ControlKind::Label:
                peer = std::make_unique<LabelPeer>(*window_, design);
                break;
            case ControlKind::Edit:
                peer = std::make_unique<EditPeer>(*window_, design);
                break;
            case ControlKind::ListBox:
                throw std::logic_error("a list box has no text peer");
        }
        Remember(design);
        return peer;
    }

    std::unique_ptr<ListPeer> NewListBox(const ControlSpec& design) override {
        auto peer = std::make_unique<ListBoxPeer>(*window_, design);
        Remember(design);
        return peer;
    }

    void FinishControls(std::span<const std::size_t> focusChain) override {
        QWidget* previous = nullptr;
        for (const std::size_t index : focusChain) {
            auto* widget =
                window_->findChild<QWidget*>(made_.at(index), Qt::FindDirectChildrenOnly);
            if (previous != nullptr) {
                QWidget::setTabOrder(previous, widget);
            }
            previous = widget;
        }
    }

    void Show() override {
        PlaceOnWorkArea(*window_);
        window_->show();
    }
    void Close() override { window_->close(); }

private:
    void Remember(const ControlSpec& design) { made_.push_back(ToQt(design.name)); }

    FormWidget* window_;
    std::vector<QString> made_;  // the controls' names, in the order they were made
};

}  // namespace

std::unique_ptr<WindowPeer> NewFormWindow(const WindowSpec& design, WindowEvents& events) {
    return std::make_unique<QtWindowPeer>(design, events);
}

}  // namespace toolkit::backend::detail

// The Qt 6 Widgets back end.
//
// Implements: windows with a close box, push buttons (the close kind with the
// style's close icon), labels, line edits, list boxes, the tab order, fonts
// by pixel height, the error dialog, resources from the Qt resource system,
// and scaling (Qt's own high-dpi scaling: design pixels are Qt's logical pixels).
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "backend.hpp"
#include "dispatch.hpp"

namespace toolkit::backend {

namespace {

QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQt(const QString& text) {
    return text.toUtf8().toStdString();
}

QRect ToQt(const Rect& r) {
    return {r.left, r.top, r.width, r.height};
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

void ApplyCommon(QWidget& widget, const ControlSpec& design) {
    widget.setObjectName(ToQt(design.name));
    widget.setGeometry(ToQt(design.bounds));
    ApplyFont(widget, design.font);
    if (!design.accessibleName.empty()) {
        widget.setAccessibleName(ToQt(design.accessibleName));
    }
}

class ButtonPeer final : public TextPeer {
public:
    ButtonPeer(QWidget& parent, const ControlSpec& design, ControlEvents& events)
        : button_(new QPushButton(&parent)) {
        ApplyCommon(*button_, design);
        button_->setText(ToQt(design.text));  // '&' marks the access key, as in ours
        button_->setAutoDefault(false);
        button_->setDefault(false);
        if (design.kind == ControlKind::CloseButton) {
            button_->setIcon(button_->style()->standardIcon(QStyle::SP_DialogCloseButton));
        }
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
    void ClearItems() override { list_->clear(); }
    void AppendItem(std::string_view line) override { list_->addItem(ToQt(line)); }

private:
    QListWidget* list_;
};

// Moves a dialog back onto its screen once it is shown, frame included.
class ScreenClamp final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && event->type() == QEvent::Show && widget->screen() != nullptr) {
            const QRect available = widget->screen()->availableGeometry();
            const QRect frame = widget->frameGeometry();
            QPoint to = frame.topLeft();
            to.setX(std::max(available.left(),
                             std::min(to.x(), available.right() + 1 - frame.width())));
            to.setY(std::max(available.top(),
                             std::min(to.y(), available.bottom() + 1 - frame.height())));
            if (to != frame.topLeft()) {
                widget->move(to);
            }
        }
        return false;
    }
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

    void FinishControls() override {
        std::stable_sort(tabChain_.begin(), tabChain_.end());
        QWidget* previous = nullptr;
        for (const auto& [order, name] : tabChain_) {
            auto* widget = window_->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
            if (previous != nullptr) {
                QWidget::setTabOrder(previous, widget);
            }
            previous = widget;
        }
    }

    void Show() override { window_->show(); }
    void Close() override { window_->close(); }

private:
    void Remember(const ControlSpec& design) {
        if (design.tabOrder >= 0) {
            tabChain_.emplace_back(design.tabOrder, ToQt(design.name));
        }
    }

    FormWidget* window_;
    std::vector<std::pair<int, QString>> tabChain_;
};

// The window icon: the title-bar and task-switcher sizes. Larger sizes are
// installed in the icon theme, where desktops find them through the desktop
// file name; handing them to every window as well would cost start-up time
// and memory (the window system gets each size as uncompressed pixels).
QIcon WindowIcon() {
    QIcon icon;
    for (const int size : {16, 20, 24, 32, 40, 48}) {
        const QString file = QStringLiteral(":/resources/icons/teiler-%1.png").arg(size);
        if (QFile::exists(file)) {
            icon.addFile(file, QSize(size, size));
        }
    }
    return icon;
}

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

// The program's own path, for Qt's application name and window class.
std::string ExecutablePath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("teiler") : path.string();
}

class QtBackend final : public Backend {
public:
    ~QtBackend() override = default;

    void Initialize(bool scaled) override {
#if defined(__GLIBC__)
        // glibc raises the size from which blocks get their own mapping each
        // time such a block is freed. After one long paste, the next long
        // text's layout comes from the heap instead, and the heap cannot give
        // it back while smaller blocks sit above it: the program would stay as
        // large as its largest paste. A fixed threshold returns large blocks
        // to the system when they are freed.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
        if (!scaled) {
            qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        }
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
            Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
        programPath_ = ExecutablePath();
        argv_ = {programPath_.data(), nullptr};
        app_ = std::make_unique<QApplication>(argc_, argv_.data());
        QApplication::setQuitOnLastWindowClosed(false);  // the application object decides
        QGuiApplication::setDesktopFileName(QStringLiteral("teiler"));
        QApplication::setWindowIcon(WindowIcon());
        // Once for the whole program: every control and the dialog start from it.
        if (const QString face = FaceOfTheDesignWidths(); !face.isEmpty()) {
            QFont font = QApplication::font();
            font.setFamilies({face});
            QApplication::setFont(font);
        }
    }

    [[nodiscard]] std::optional<std::string> ReadResource(std::string_view name) const override {
        QFile file(QStringLiteral(":/resources/") + ToQt(name));
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return file.readAll().toStdString();
    }

    [[nodiscard]] std::string ProgramPath() const override {
        return FromQt(QCoreApplication::applicationFilePath());
    }

    std::unique_ptr<WindowPeer> NewWindow(const WindowSpec& design, WindowEvents& events) override {
        return std::make_unique<QtWindowPeer>(design, events);
    }

    void RunLoop() override {
        QApplication::exec();
    }
    void QuitLoop() override {
        QCoreApplication::quit();
    }

    DialogAnswer ShowErrorDialog(std::string_view title, std::string_view text) override {
        // The report's own line breaks are CR LF, which Qt shows as LF. They
        // follow the message, whose text (a pasted entry may hold a CR LF of
        // its own) is shown exactly as it is: only the part from the report's
        // blank line on is converted.
        QString shown = ToQt(text);
        const qsizetype tail = shown.lastIndexOf(QStringLiteral("\r\n\r\n"));
        if (tail >= 0) {
            shown = shown.left(tail) +
                    shown.mid(tail).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        }
        QMessageBox box(QMessageBox::Critical, ToQt(title), shown,
                        QMessageBox::Ok | QMessageBox::Abort, QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        ShareButtonIcons(box);
        KeepOnScreen(box);
        ScreenClamp clamp;
        box.installEventFilter(&clamp);
        return box.exec() == QMessageBox::Abort ? DialogAnswer::Abort : DialogAnswer::Ok;
    }

private:
    // Each new message box loads its buttons' icons afresh, and Qt caches
    // their scaled pixmaps by icon: a session of many error reports would
    // fill the pixmap cache with copies of the same two pictures. The first
    // box's icons are kept and handed to every later box.
    void ShareButtonIcons(QMessageBox& box) {
        for (QAbstractButton* button : box.buttons()) {
            if (button->icon().isNull()) {
                continue;  // the style shows no icons on dialog buttons
            }
            const auto [known, added] =
                buttonIcons_.try_emplace(box.standardButton(button), button->icon());
            if (!added) {
                button->setIcon(known->second);
            }
        }
    }

    // A message box grows with its text; a very long message (a pasted entry
    // of thousands of characters) would push the buttons off the screen. Such
    // a text goes into a scrolling area, so the dialog fits and stays usable.
    static void KeepOnScreen(QMessageBox& box) {
        const QScreen* screen = box.screen();
        const QRect available =
            screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
        if (box.sizeHint().height() <= available.height() * 3 / 4 &&
            box.sizeHint().width() <= available.width() * 3 / 4) {
            return;
        }
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label == nullptr || box.layout() == nullptr) {
            return;
        }
        auto* scroll = new QScrollArea;
        delete box.layout()->replaceWidget(label, scroll);  // the old item is ours to free
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        scroll->setWidget(label);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setMinimumSize(qMin(560, available.width() / 2), qMin(320, available.height() / 2));
        scroll->setMaximumSize(available.width() * 2 / 3, available.height() / 2);
    }

    std::string programPath_;
    int argc_ = 1;
    std::vector<char*> argv_;
    std::unique_ptr<QApplication> app_;
    std::map<QMessageBox::StandardButton, QIcon> buttonIcons_;  // freed before the application
};

}  // namespace

std::unique_ptr<Backend> CreateBackend() {
    return std::make_unique<QtBackend>();
}

}  // namespace toolkit::backend

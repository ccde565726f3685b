// The modal error dialog of the Qt back end: the error icon, the text, OK
// (default, also Escape) and Abort; a text too long for the screen scrolls.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>

#include "qt_backend_private.hpp"

namespace toolkit::backend::detail {

namespace {

// A message box grows with its text; a very long message (a pasted entry
// of thousands of characters) would push the buttons off the screen. Such
// a text goes into a scrolling area, so the dialog fits and stays usable.
void KeepOnScreen(QMessageBox& box) {
    const QScreen* screen = box.screen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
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

// Qt places a dialog over its parent when it shows it; from there it is
// kept on the work area.
class ErrorBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        KeepShownDialogOnWorkArea(*this);
    }
};

}  // namespace

DialogAnswer ErrorDialogs::Show(std::string_view title, std::string_view text) {
    // The layer's line breaks (LF) are Qt's own.
    ErrorBox box(QMessageBox::Critical, ToQt(title), ToQt(text),
                 QMessageBox::Ok | QMessageBox::Abort, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(ToQt(kOkCaption));
    box.button(QMessageBox::Abort)->setText(ToQt(kAbortCaption));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    ShareButtonIcons(box);
    KeepOnScreen(box);
    return box.exec() == QMessageBox::Abort ? DialogAnswer::Abort : DialogAnswer::Ok;
}

// Each new message box loads its buttons' icons afresh, and Qt caches
// their scaled pixmaps by icon: a session of many error reports would
// fill the pixmap cache with copies of the same two pictures. The first
// box's icons are kept and handed to every later box.
void ErrorDialogs::ShareButtonIcons(QMessageBox& box) {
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

}  // namespace toolkit::backend::detail

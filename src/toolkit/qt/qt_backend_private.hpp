// What the files of the Qt 6 Widgets back end share; nothing outside this
// folder includes it.
//
//  - qt_backend.cpp: the Backend object: start-up (the application object,
//    the window icon), resources from the Qt resource system, the program's
//    path, the event loop;
//  - qt_command_line.cpp: the command line: the arguments, Qt's standard
//    options, the help, the version and errors on the standard streams;
//  - qt_platform_start.cpp: making the application object, and a start where
//    Qt cannot open a window reported in one line with exit status 1;
//  - qt_screen.cpp: the screen: scaling (Qt's own high-dpi scaling: design
//    pixels are Qt's logical pixels), fonts by pixel height, keeping a dialog
//    on its screen;
//  - qt_window.cpp: the form window with a close box and the peers of its
//    controls: push buttons (the close kind with the style's close icon),
//    labels, line edits, list boxes; the tab order;
//  - qt_error_dialog.cpp: the modal error dialog, whose text scrolls where it
//    is too long for the screen.
#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QRect>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend.hpp"

class QApplication;
class QEvent;
class QWidget;

namespace toolkit::backend::detail {

inline QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQt(const QString& text) {
    return text.toUtf8().toStdString();
}

inline QRect ToQt(const Rect& r) {
    return {r.left, r.top, r.width, r.height};
}

// ---------------------------------------------------------------------------
// qt_command_line.cpp

PlatformCommandLine ReadQtCommandLine(int argc, char** argv);
// Help and the version on standard output, errors on standard error.
void TellOnStandardStreams(std::string_view text, bool error);
// The value of the last of Qt's options `name` ("-display") among the
// arguments that are Qt's (one or two leading dashes); empty if none.
std::string LastOwnOptionValue(const std::vector<std::string>& arguments, std::string_view name);

// ---------------------------------------------------------------------------
// qt_platform_start.cpp

// Makes the application object from `argc` and `argv`, which must outlive it;
// `ownArguments` are Qt's options among them. Where Qt cannot start a
// platform plugin the program ends here (CannotOpenWindow).
std::unique_ptr<QApplication> StartApplication(int& argc, char** argv,
                                               const std::vector<std::string>& ownArguments);

// ---------------------------------------------------------------------------
// qt_screen.cpp

// Before the application object is made, which reads what this sets.
void SetUpScaling(bool scaled);
// Once the application object is made: the face of the layout's widths, if installed.
void UseFaceOfTheDesignWidths();
void ApplyFont(QWidget& widget, const FontSpec& design);

// Windows are kept on their screen's work area, frame included, by the
// layer's rule (KeptOnWorkArea), before they are mapped: the frame to come is
// asked of the window manager. Where the platform places windows itself
// (Wayland), its place stands.
// A window not yet made, at its place: moved before it is shown.
void PlaceOnWorkArea(QWidget& window);
// A dialog being shown, which Qt has just placed (from its showEvent).
void KeepShownDialogOnWorkArea(QWidget& dialog);

// ---------------------------------------------------------------------------
// qt_window.cpp

std::unique_ptr<WindowPeer> NewFormWindow(const WindowSpec& design, WindowEvents& events);

// ---------------------------------------------------------------------------
// qt_error_dialog.cpp

// Shows the modal error dialog. One object serves every report, so that the
// dialogs share what they can; it must be freed before the application object.
class ErrorDialogs {
public:
    DialogAnswer Show(std::string_view title, std::string_view text);

private:
    void ShareButtonIcons(QMessageBox& box);

    std::map<QMessageBox::StandardButton, QIcon> buttonIcons_;
};

}  // namespace toolkit::backend::detail

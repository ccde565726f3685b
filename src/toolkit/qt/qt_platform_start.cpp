// Starting Qt's platform: the application object is made while Qt's messages
// are held back. Where Qt finds no platform plugin it can start (no display,
// one that does not answer, no such plugin) it reports a fatal error and would
// abort the process; here the program says what failed and what was looked
// for, on one line, and ends with exit status 1 instead. Qt's own messages
// follow where they add to it; its advice to reinstall the program is left out.
#include <QApplication>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "command_line.hpp"
#include "qt_backend_private.hpp"

namespace toolkit::backend::detail {

namespace {

struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

// What the watch needs while the application object is made.
struct Watch {
    const std::vector<std::string>* arguments = nullptr;
    std::vector<HeldMessage> held;
};

Watch* watch = nullptr;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool XDisplayAnswers(const std::string& name) {
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

struct Diagnosis {
    std::string reason;
    bool complete = false;  // Qt's messages would add nothing
};

// What failed and what was looked for: the platform Qt was asked for, on the
// command line (-platform) or by QT_QPA_PLATFORM, and the displays named.
Diagnosis Diagnose(const std::vector<std::string>& arguments) {
    std::string platform = LastOwnOptionValue(arguments, "-platform");
    const char* platformFrom = "-platform";
    if (platform.empty()) {
        platform = Environment("QT_QPA_PLATFORM");
        platformFrom = "QT_QPA_PLATFORM";
    }
    std::string xDisplay = LastOwnOptionValue(arguments, "-display");
    const char* xDisplayFrom = "-display";
    if (xDisplay.empty()) {
        xDisplay = Environment("DISPLAY");
        xDisplayFrom = "DISPLAY";
    }
    if (platform.empty() && xDisplay.empty() && Environment("WAYLAND_DISPLAY").empty()) {
        return {"no display (DISPLAY and WAYLAND_DISPLAY are not set)", true};
    }
    if (platform.empty() || platform == "xcb") {
        if (xDisplay.empty()) {
            return {"no X display (DISPLAY is not set)", platform == "xcb"};
        }
        if (!XDisplayAnswers(xDisplay)) {
            return {"the X display " + Quoted(xDisplay) + " (" + xDisplayFrom + ") does not answer",
                    true};
        }
    }
    if (platform.empty()) {
        return {"Qt could not start its default platform plugin", false};
    }
    return {
        "Qt could not start the platform plugin " + Quoted(platform) + " (" + platformFrom + ")",
        false};
}

// Qt's messages as Qt would print them, and of its fatal message the list of
// the plugins there are.
std::string QtDetails(const std::vector<HeldMessage>& held, const QString& fatal) {
    std::string details;
    for (const HeldMessage& message : held) {
        if (!message.category.empty() && message.category != "default") {
            details += message.category + ": ";
        }
        details += FromQt(message.text) + '\n';
    }
    for (const QString& line : fatal.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Available platform plugins"))) {
            details += FromQt(line) + '\n';
        }
    }
    return details;
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) noexcept {
    try {
        if (type == QtFatalMsg) {
            const Diagnosis diagnosis = Diagnose(*watch->arguments);
            CannotOpenWindow(diagnosis.reason,
                             diagnosis.complete ? std::string() : QtDetails(watch->held, text));
        }
        watch->held.push_back(
            {type, context.category != nullptr ? context.category : std::string(), text});
    } catch (...) {
        // No memory to hold a message: it is lost, the start goes on.
    }
}

}  // namespace

std::unique_ptr<QApplication> StartApplication(int& argc, char** argv,
                                               const std::vector<std::string>& ownArguments) {
    Watch current;
    current.arguments = &ownArguments;
    watch = &current;
    const QtMessageHandler previous = qInstallMessageHandler(&HoldMessage);
    std::unique_ptr<QApplication> application;
    try {
        application = std::make_unique<QApplication>(argc, argv);
    } catch (...) {
        qInstallMessageHandler(previous);
        watch = nullptr;
        throw;
    }
    // Back to the handling before; what was held goes out now, as it would have.
    qInstallMessageHandler(previous);
    watch = nullptr;
    for (const HeldMessage& message : current.held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        qt_message_output(message.type, context, message.text);
    }
    return application;
}

}  // namespace toolkit::backend::detail

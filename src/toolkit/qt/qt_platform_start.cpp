// Starting Qt's platform: the application object is made while Qt's messages
// are held back. Where Qt finds no platform plugin it can start (no display,
// one that does not answer, no such plugin) it reports a fatal error and would
// abort the process; here the program says what failed and what was looked
// for, on one line, and ends with exit status 1 instead. Qt's own messages
// follow where they add to it; its advice to reinstall the program is left out.
//
// Qt calls the message handler from whichever thread logs: its X event
// reader and D-Bus threads start while the application object is made. Only
// the thread that makes it holds messages back; every other thread's go
// straight on to the handler that was there before, as if ours were not.
#include <QApplication>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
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

// Read and written on the starting thread only.
Watch* watch = nullptr;

// Whose messages are held, and where the others go. Set before the handler is
// installed (the handler before is known only once it is), read by the
// handler on any thread, and never reset: a thread still in the handler after
// the start passes its message on all the same.
struct Forward {
    std::mutex mutex;
    std::thread::id startingThread;
    QtMessageHandler before = nullptr;
};

Forward& Forwarding() {
    static Forward forward;
    return forward;
}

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
    bool otherThread = false;
    QtMessageHandler before = nullptr;
    {
        Forward& forward = Forwarding();
        const std::lock_guard lock(forward.mutex);
        otherThread = std::this_thread::get_id() != forward.startingThread;
        before = forward.before;
    }
    if (otherThread) {
        if (before != nullptr) {  // Qt hands back its own handler where there was none
            before(type, context, text);
        }
        return;
    }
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
    QtMessageHandler previous = nullptr;
    {
        // Another thread's message waits here until it knows where to go.
        Forward& forward = Forwarding();
        const std::lock_guard lock(forward.mutex);
        forward.startingThread = std::this_thread::get_id();
        previous = qInstallMessageHandler(&HoldMessage);
        forward.before = previous;
    }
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

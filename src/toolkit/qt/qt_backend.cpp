// The Qt 6 Widgets back end's Backend object: start-up (the application
// object, the window icon), resources from the Qt resource system, the
// program's path and the event loop. What the other files of the folder hold
// is listed in qt_backend_private.hpp.
#include <QApplication>
#include <QFile>
#include <QIcon>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "qt_backend_private.hpp"

namespace toolkit::backend {

namespace detail {

namespace {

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

// The program's own path, for Qt's application name and window class (the
// first argument Qt gets) and for the program's title.
std::string ExecutablePath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("teiler") : path.string();
}

class QtBackend final : public Backend {
public:
    ~QtBackend() override = default;

    [[nodiscard]] PlatformCommandLine ReadCommandLine(int argc, char** argv) const override {
        return ReadQtCommandLine(argc, argv);
    }

    void Tell(std::string_view /*title*/, std::string_view text, bool error) override {
        TellOnStandardStreams(text, error);
    }

    void Initialize(bool scaled, const std::vector<std::string>& arguments) override {
#if defined(__GLIBC__)
        // glibc raises the size from which blocks get their own mapping each
        // time such a block is freed. After one long paste, the next long
        // text's layout comes from the heap instead, and the heap cannot give
        // it back while smaller blocks sit above it: the program would stay as
        // large as its largest paste. A fixed threshold returns large blocks
        // to the system when they are freed.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
        SetUpScaling(scaled);
        // Qt keeps argc and argv: they live in this object, beside the application.
        arguments_ = {ExecutablePath()};
        arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
        argv_.clear();
        std::transform(arguments_.begin(), arguments_.end(), std::back_inserter(argv_),
                       [](std::string& argument) { return argument.data(); });
        argv_.push_back(nullptr);
        argc_ = static_cast<int>(arguments_.size());
        app_ = StartApplication(argc_, argv_.data(), arguments);
        QApplication::setQuitOnLastWindowClosed(false);  // the application object decides
        QGuiApplication::setDesktopFileName(QStringLiteral("teiler"));
        QApplication::setWindowIcon(WindowIcon());
        UseFaceOfTheDesignWidths();
    }

    [[nodiscard]] std::optional<std::string> ReadResource(std::string_view name) const override {
        QFile file(QStringLiteral(":/resources/") + ToQt(name));
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return file.readAll().toStdString();
    }

    [[nodiscard]] std::string ProgramPath() const override {
        return ExecutablePath();
    }

    std::unique_ptr<WindowPeer> NewWindow(const WindowSpec& design, WindowEvents& events) override {
        return NewFormWindow(design, events);
    }

    void RunLoop() override {
        QApplication::exec();
    }
    void QuitLoop() override {
        QCoreApplication::quit();
    }

    DialogAnswer ShowErrorDialog(std::string_view title, std::string_view text) override {
        return errorDialogs_.Show(title, text);
    }

private:
    std::vector<std::string> arguments_;  // the program's path, then Qt's options
    int argc_ = 0;
    std::vector<char*> argv_;
    std::unique_ptr<QApplication> app_;
    ErrorDialogs errorDialogs_;  // freed before the application
};

}  // namespace

}  // namespace detail

std::unique_ptr<Backend> CreateBackend() {
    return std::make_unique<detail::QtBackend>();
}

}  // namespace toolkit::backend

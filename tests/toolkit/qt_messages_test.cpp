// Qt's messages while the Qt back end starts, from more than one thread: Qt
// calls the message handler from whichever thread logs. The main thread's
// messages are held back until the start has succeeded; a second thread's go
// on at once, on that thread, to the handler that was there before, also
// while the start ends. The sanitizer build runs this under AddressSanitizer.
// (The second thread is a QThread, as the threads that log in Qt are. With a
// plain std::thread logging, the leak checker reported Qt's own data for the
// main thread as lost in about one run in ten.)
#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application.hpp"

namespace {

using toolkit::Application;

struct Received {
    std::thread::id thread;
    std::string text;
};

// What reached the handler that was in place before the program started Qt.
struct Log {
    std::mutex mutex;
    std::vector<Received> received;
};

Log& TheLog() {
    static Log log;
    return log;
}

void Record(QtMsgType /*type*/, const QMessageLogContext& /*context*/, const QString& text) {
    Log& log = TheLog();
    const std::lock_guard lock(log.mutex);
    log.received.push_back({std::this_thread::get_id(), text.toStdString()});
}

std::thread::id mainThread;
std::atomic<int> loggedBySecond{0};

// Runs inside the making of Qt's application object, while the program
// holds the main thread's messages back: the main thread logs, and waits
// until the second thread has logged some too.
void WhileQtStarts() {
    if (std::this_thread::get_id() != mainThread) {
        return;
    }
    qInfo("main thread, while Qt starts");
    const int before = loggedBySecond.load();
    while (loggedBySecond.load() < before + 10) {
        std::this_thread::yield();
    }
}
// cppcheck-suppress unknownMacro
Q_COREAPP_STARTUP_FUNCTION(WhileQtStarts)

TEST(QtMessages, ASecondThreadsMessagesGoOnAtOnceWhileTheMainThreadsAreHeldUntilTheStartEnds) {
    mainThread = std::this_thread::get_id();
    qInstallMessageHandler(&Record);
    std::atomic<bool> stop{false};
    std::thread::id secondThread;
    // A thread of Qt's, as its X event reader and D-Bus threads are.
    const std::unique_ptr<QThread> second(QThread::create([&] {
        secondThread = std::this_thread::get_id();
        for (int i = 0; !stop.load(); ++i) {
            qInfo("second thread %d", i);
            ++loggedBySecond;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }));
    second->start();
    Application.Initialize();
    // And on through the end of the start, until it has logged some more.
    const int afterStart = loggedBySecond.load();
    while (loggedBySecond.load() < afterStart + 10) {
        std::this_thread::yield();
    }
    stop = true;
    second->wait();
    qInstallMessageHandler(nullptr);
    Application.Shutdown();

    const Log& log = TheLog();
    std::vector<std::string> fromSecond;
    std::vector<std::string> fromMain;
    for (const Received& message : log.received) {
        if (message.text.starts_with("second thread ")) {
            EXPECT_EQ(message.thread, secondThread) << message.text;
            fromSecond.push_back(message.text);
        } else if (message.text == "main thread, while Qt starts") {
            EXPECT_EQ(message.thread, mainThread);
            fromMain.push_back(message.text);
        }
    }
    // Every one, in the order logged.
    ASSERT_EQ(fromSecond.size(), static_cast<std::size_t>(loggedBySecond.load()));
    for (std::size_t i = 0; i < fromSecond.size(); ++i) {
        EXPECT_EQ(fromSecond[i], "second thread " + std::to_string(i));
    }
    EXPECT_EQ(fromMain.size(), 1U);
}

}  // namespace

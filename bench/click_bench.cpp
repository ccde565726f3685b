// One click on "Berechnen" for 55440 (120 lines) until the list has painted
// itself again, in our window and in a floor of plain Qt widgets, in one run.
// Qt's offscreen platform is used when no display is set, so the figures
// include real raster painting but no X server round trips.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWindow>

#include <cstdlib>

#include "application.hpp"
#include "u_teiler.hpp"

namespace {

void BM_WindowClick(benchmark::State& state) {
    auto* window = QApplication::topLevelWidgets().value(0);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("f_teiler")) {
            window = widget;
        }
    }
    auto* button = window->findChild<QPushButton*>(QStringLiteral("b_berechnen"));
    auto* list = window->findChild<QListWidget*>(QStringLiteral("lb_teiler"));
    window->findChild<QLineEdit*>(QStringLiteral("e_zahl"))->setText(QStringLiteral("55440"));
    while (!window->windowHandle()->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (auto _ : state) {
        button->click();  // the real signal path into the handler
        list->repaint();
    }
    state.counters["lines"] = list->count();
}

// The same path with plain widgets: read the entry, clear, search, append, paint.
void BM_FloorClick(benchmark::State& state) {
    QWidget window;
    window.resize(358, 346);
    auto* entry = new QLineEdit(QStringLiteral("55440"), &window);
    auto* list = new QListWidget(&window);
    list->setGeometry(248, 112, 78, 158);
    QFont font = list->font();
    font.setPixelSize(13);
    list->setFont(font);
    window.show();
    // Painting is skipped until the window system has exposed the window.
    while (!window.windowHandle()->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (auto _ : state) {
        list->clear();
        const auto number = static_cast<unsigned>(entry->text().toInt()) & 0xFFFFU;
        QStringList lines;
        for (unsigned d = 1; d <= number; ++d) {
            if (number % d == 0) {
                lines.append(QStringLiteral("%1. %2").arg(lines.size() + 1).arg(d));
            }
        }
        for (const QString& line : lines) {
            list->addItem(line);
        }
        list->repaint();
    }
    state.counters["lines"] = list->count();
}

}  // namespace

BENCHMARK(BM_WindowClick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorClick)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    toolkit::RequireDerivedFormResource = true;
    toolkit::Application.Scaled = true;
    toolkit::Application.Initialize();
    toolkit::Application.CreateForm(f_teiler);
    f_teiler->Show();
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    toolkit::Application.Shutdown();
    return 0;
}

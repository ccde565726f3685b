// The measurement floor for the Linux build: the least a Qt 6 Widgets program
// with the same window and the same seven widgets needs to start and to hold
// in memory. bench/window-bench.sh compares the real program against it.
//
// Everything is built in code; there are no resources, no translations, no
// settings and no entry conversion beyond QString::toInt (low 16 bits).
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

namespace {

void placeWithFont(QWidget* widget, int left, int top, int width, int height, int pixelSize) {
    widget->setGeometry(left, top, width, height);
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    widget->setFont(font);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Teiler einer Zahl"));
    window.setGeometry(656, 265, 358, 346);

    auto* close = new QPushButton(QStringLiteral("&Close"), &window);
    close->setIcon(window.style()->standardIcon(QStyle::SP_DialogCloseButton));
    placeWithFont(close, 212, 280, 117, 33, 21);

    auto* title = new QLabel(QStringLiteral("Ermittlung aller Teiler einer Zahl"), &window);
    placeWithFont(title, 38, 16, 293, 30, 21);

    auto* entryLabel = new QLabel(QStringLiteral("Zahl eingeben:"), &window);
    placeWithFont(entryLabel, 38, 64, 137, 30, 21);

    auto* listLabel = new QLabel(QStringLiteral("Teiler ausgeben:"), &window);
    placeWithFont(listLabel, 38, 107, 149, 30, 21);

    auto* entry = new QLineEdit(QStringLiteral("0"), &window);
    placeWithFont(entry, 248, 64, 78, 38, 21);

    auto* list = new QListWidget(&window);
    placeWithFont(list, 248, 112, 78, 158, 13);

    auto* calculate = new QPushButton(QStringLiteral("Berechnen"), &window);
    placeWithFont(calculate, 38, 156, 142, 37, 21);

    QObject::connect(close, &QPushButton::clicked, &window, &QWidget::close);
    QObject::connect(calculate, &QPushButton::clicked, list, [entry, list] {
        list->clear();
        const int number = entry->text().toInt() & 0xFFFF;
        int count = 0;
        for (int divisor = 1; divisor <= number; ++divisor) {
            if (number % divisor == 0) {
                ++count;
                list->addItem(QStringLiteral("%1. %2").arg(count).arg(divisor));
            }
        }
    });

    window.show();
    return QApplication::exec();
}

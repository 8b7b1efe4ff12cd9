// The baseline of BenchColdStart: a bare Qt Widgets program with a main
// window of the Administrator's size and three empty tabs, which says
// "first paint" on stderr once its window's first frame is painted.
// Links Qt Widgets only.

#include "FirstPaintReport.h"

#include <QApplication>
#include <QMainWindow>
#include <QTabWidget>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    auto *tabs = new QTabWidget(&window);
    tabs->addTab(new QWidget, QStringLiteral("Enrollment"));
    tabs->addTab(new QWidget, QStringLiteral("Maintenance"));
    tabs->addTab(new QWidget, QStringLiteral("Temporary Badge Schedules"));
    window.setCentralWidget(tabs);
    window.resize(624, 372);
    const TFirstPaintReport report(&window, [] {
        std::fputs("first paint\n", stderr);
        std::fflush(stderr);
    });
    window.show();
    return application.exec();
}

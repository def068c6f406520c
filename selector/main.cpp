/*
 * Starts the selector window from the command line; a problem in the arguments ends the program
 * with status 2 before any window is built.
 */
#include <QApplication>

#include <cstdio>

#include "mainwindow/mainwindow.h"
#include "mainwindow/start_picture.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Window geometry and recent pictures are kept under these names.
    QApplication::setOrganizationName("Ombrila");
    QApplication::setApplicationName("Selvane");
    // QApplication has already taken Qt's own options, such as -style, out of this list.
    const StartOptions start = start_options(app.arguments());
    if (!start.problem.isEmpty()) {
        std::fprintf(stderr, "Selvane: %s\nUsage: Selvane [--cells N] [--] [PICTURE]\n", qPrintable(start.problem));
        return 2;
    }
    MainWindow window;
    window.set_picture_cells(start.cells);
    window.open_picture(start.picture);
    window.show();
    return app.exec();
}

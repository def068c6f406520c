/*
 * Opens the start picture before show(), so the first show fits its zoom.
 */
#include <QApplication>

#include "mainwindow/mainwindow.h"
#include "mainwindow/start_picture.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    window.open_picture(start_picture(app.arguments()));
    window.show();
    return app.exec();
}

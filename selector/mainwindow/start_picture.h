#ifndef SELVANE_START_PICTURE_H
#define SELVANE_START_PICTURE_H

#include <QString>
#include <QStringList>

// The picture Ombrila's para.txt at para_path names: data_path followed
// directly by Image_name, with the defaults "./" and "sky.jpg" for a missing
// file or key. The file is read token by token the way Ombrila reads it, so
// a number that cannot be read ends the reading there too.
QString picture_named_in(const QString &para_path);

// What the command line asks for: Selvane [--cells N] [--] [PICTURE].
struct StartOptions {
    QString picture; // the argument after the options, else the picture para.txt names
    int cells = 0;   // --cells: cells of the picture's longer side, 1 to max_cells; 0: a cell a pixel
    QString problem; // why the arguments cannot be used, e.g. an unknown option; empty when they can
};

// Reads arguments (the program name first). Options may come before or
// after the picture; "--" ends them, so that any name can be passed;
// --cells N and --cells=N are the same.
StartOptions start_options(const QStringList &arguments);

// The picture to open at start: start_options(arguments).picture.
QString start_picture(const QStringList &arguments);

#endif // SELVANE_START_PICTURE_H

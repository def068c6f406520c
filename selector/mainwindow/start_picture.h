#ifndef SELVANE_START_PICTURE_H
#define SELVANE_START_PICTURE_H

#include <QString>
#include <QStringList>

// The picture Ombrila's para.txt at para_path names: data_path followed
// directly by Image_name, with the defaults "./" and "sky.jpg" for a missing
// file or key. The file is read token by token the way Ombrila reads it, so
// a number that cannot be read ends the reading there too.
QString picture_named_in(const QString &para_path);

// The picture to open at start: the one argument after the program name
// when there is one (Ombrila passes its picture), else the picture that
// para.txt in the working directory names.
QString start_picture(const QStringList &arguments);

#endif // SELVANE_START_PICTURE_H

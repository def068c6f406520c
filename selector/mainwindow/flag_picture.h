#ifndef SELVANE_FLAG_PICTURE_H
#define SELVANE_FLAG_PICTURE_H

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

// What flag.txt's marks were made on, kept in flag_picture.txt beside it
// (flag.txt itself keeps its plain format). Text, one "key: value" a line:
//   picture: ./camera.png
//   cells: 150 x 200            (columns x rows)
//   picture sha256: <64 hex digits of the picture file>
//   flag.txt sha256: <64 hex digits of flag.txt as written with it>
// The digest of flag.txt tells a record that still describes the file from
// one left behind when flag.txt was written by something else.
struct FlagPicture {
    QString picture;           // the picture's path as it was opened
    QSize cells;               // flag.txt's grid: width columns, height rows
    QByteArray picture_sha256; // lower-case hex
    QByteArray flag_sha256;    // lower-case hex
};

// flag_picture.txt in the folder of flag_path.
QString flag_picture_path(const QString &flag_path);

// Lower-case hex SHA-256 of bytes, and of the file at path (empty when it
// cannot be read).
QByteArray sha256_hex(const QByteArray &bytes);
QByteArray file_sha256_hex(const QString &path);

// Writes the record beside flag_path. Returns false when it cannot be written.
bool write_flag_picture(const QString &flag_path, const FlagPicture &record);

// The record beside flag_path when there is one, it is complete and it
// describes flag.txt as it is now; else nothing.
std::optional<FlagPicture> read_flag_picture(const QString &flag_path);

#endif // SELVANE_FLAG_PICTURE_H

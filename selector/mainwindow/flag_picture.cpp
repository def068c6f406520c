/*
 * Keeps a small text record beside the flag file that ties its marks to a picture and a grid. The
 * writer stores the digests it is given for the picture and the flag file; the reader hashes the
 * flag file again and returns the record only if that digest still matches. Any later change to
 * the flag file's bytes therefore makes the record count as absent.
 */
#include "flag_picture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

const QString record_name = "flag_picture.txt";

// One line per field: a name holding a line end would break the format.
QByteArray one_line(const QString &text)
{
    QByteArray bytes = QFile::encodeName(text);
    for (char &c : bytes)
        if (c == '\n' || c == '\r')
            c = '?';
    return bytes;
}

} // namespace

QString flag_picture_path(const QString &flag_path)
{
    return QFileInfo(flag_path).dir().filePath(record_name);
}

QByteArray sha256_hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray file_sha256_hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

bool write_flag_picture(const QString &flag_path, const FlagPicture &record)
{
    QByteArray text = "# The picture the marks in flag.txt were made on; Selvane writes it with flag.txt.\n";
    text += "picture: " + one_line(record.picture) + "\n";
    text += "cells: " + QByteArray::number(record.cells.width()) + " x "
            + QByteArray::number(record.cells.height()) + " (columns x rows)\n";
    text += "picture sha256: " + record.picture_sha256 + "\n";
    text += "flag.txt sha256: " + record.flag_sha256 + "\n";
    QSaveFile file(flag_picture_path(flag_path));
    // QSaveFile replaces the old record only at commit, so a failed open or write leaves the
    // previous one in place.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

std::optional<FlagPicture> read_flag_picture(const QString &flag_path)
{
    QFile file(flag_picture_path(flag_path));
    // Far beyond any record; a larger file is none of Selvane's.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 65536)
        return std::nullopt;
    FlagPicture record;
    bool named = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        // Splits at the first ": " only, so "picture: a: b.png" keeps the whole name "a: b.png".
        const int colon = line.indexOf(": ");
        if (line.startsWith('#') || colon < 0)
            continue;
        const QByteArray key = line.left(colon);
        const QByteArray value = line.mid(colon + 2);
        if (key == "picture") {
            record.picture = QFile::decodeName(value);
            named = true;
        } else if (key == "cells") {
            // Anchored only at the start, so "150 x 200 (columns x rows)" gives width 150 and
            // height 200. Without a match the size stays empty and the final check refuses the
            // record.
            const QRegularExpressionMatch grid =
                QRegularExpression("^(\\d+) x (\\d+)").match(QString::fromLatin1(value));
            if (grid.hasMatch())
                record.cells = QSize(grid.captured(1).toInt(), grid.captured(2).toInt());
        } else if (key == "picture sha256") {
            record.picture_sha256 = value.trimmed();
        } else if (key == "flag.txt sha256") {
            record.flag_sha256 = value.trimmed();
        }
    }
    // An unreadable flag file hashes to an empty array; refusing an empty stored digest first
    // keeps the two from matching.
    if (!named || record.cells.isEmpty() || record.picture_sha256.isEmpty() || record.flag_sha256.isEmpty()
        || record.flag_sha256 != file_sha256_hex(flag_path))
        return std::nullopt;
    return record;
}

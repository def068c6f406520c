#include "picture_cells.h"

#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// The file name endings OpenCV's imread takes on Debian 12 (bmp, jpeg,
// jpeg 2000, png, webp, the pnm family, tiff), each with the Qt image
// format that reads the same data. OpenCV's own Sun raster, pfm and hdr
// have no Qt reader and are left out, and so are .dib (Qt does not take
// the name) and .pxm (OpenCV cannot write one to check).
struct PictureType {
    const char *suffix;
    const char *qt_format;
};
const PictureType tiler_types[] = {
    {"png", "png"},   {"jpg", "jpeg"}, {"jpeg", "jpeg"}, {"jpe", "jpeg"}, {"bmp", "bmp"},
    {"tif", "tiff"},  {"tiff", "tiff"}, {"webp", "webp"}, {"jp2", "jp2"},  {"pbm", "pbm"},
    {"pgm", "pgm"},   {"ppm", "ppm"},  {"pnm", "ppm"},
};

} // namespace

QSize cells_size(QSize picture, int cells)
{
    if (cells <= 0 || picture.width() <= 0 || picture.height() <= 0)
        return picture;
    const int longer = std::max(picture.width(), picture.height());
    const auto shorter_side = [&](int side) {
        return std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * cells / longer)));
    };
    return picture.width() >= picture.height() ? QSize(cells, shorter_side(picture.height()))
                                               : QSize(shorter_side(picture.width()), cells);
}

QString ombrila_needs(QSize picture, int cells)
{
    if (cells > 0 || (picture.width() <= max_cells && picture.height() <= max_cells))
        return QString();
    return QString("%1 x %2 pixels: Ombrila needs --cells (at most %3 cells a side)")
        .arg(picture.width()).arg(picture.height()).arg(max_cells);
}

PictureRead read_picture_in_cells(const QString &path, int cells)
{
    PictureRead read;
    const QFileInfo file(path);
    if (!file.exists()) {
        read.problem = "No such file";
        return read;
    }
    if (file.isDir()) {
        read.problem = "Is a folder";
        return read;
    }
    if (!file.isReadable()) {
        read.problem = "Permission denied";
        return read;
    }
    QImageReader reader(path);
    // Ombrila's decoder turns a photo by its orientation tag; the grid must
    // be the same way up.
    reader.setAutoTransform(true);
    const QSize header = reader.size();
    if (header.isValid()
        && (static_cast<long long>(header.width()) * header.height() > max_picture_pixels
            || std::max(header.width(), header.height()) > max_picture_side)) {
        read.problem = QString("%1 x %2 pixels, more than the %3 pixels Ombrila decodes")
                           .arg(header.width()).arg(header.height()).arg(max_picture_pixels);
        return read;
    }
    const QImage picture = reader.read();
    if (picture.isNull()) {
        read.problem = reader.errorString();
        return read;
    }
    read.pixels = picture.size();
    const QSize size = cells_size(picture.size(), cells);
    // Qt's smooth scaling averages the pixels under each cell when it
    // shrinks, as Ombrila's area averaging does.
    read.image = size == picture.size() ? picture : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return read;
}

QString picture_filter()
{
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    QStringList patterns;
    for (const PictureType &type : tiler_types)
        if (readable.contains(type.qt_format))
            patterns.append(QString("*.%1").arg(type.suffix));
    return QString("Pictures Ombrila reads (%1);;All files (*)").arg(patterns.join(' '));
}

#include "picture_cells.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>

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

QImage read_picture_in_cells(const QString &path, int cells)
{
    QImageReader reader(path);
    // Ombrila's decoder turns a photo by its orientation tag; the grid must
    // be the same way up.
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    const QSize size = cells_size(picture.size(), cells);
    if (picture.isNull() || size == picture.size())
        return picture;
    // Qt's smooth scaling averages the pixels under each cell when it
    // shrinks, as Ombrila's area averaging does.
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

#ifndef SELVANE_PICTURE_CELLS_H
#define SELVANE_PICTURE_CELLS_H

#include <QImage>
#include <QSize>
#include <QString>

// The largest number of cells along a side that Ombrila tiles.
constexpr int max_cells = 500;

// The grid Ombrila's --cells N makes of a picture of `picture` pixels: the
// longer side gets `cells` cells, the shorter side its share rounded to the
// nearest whole cell (halves away from zero), at least 1. `picture` itself
// when cells is 0 or less. Kept equal to Ombrila's rule so that the marks
// land on the cells it tiles.
QSize cells_size(QSize picture, int cells);

// The picture at path as Ombrila reads it: turned by its orientation tag,
// then scaled to cells_size by averaging the pixels each cell covers.
// A null image when the file cannot be read.
QImage read_picture_in_cells(const QString &path, int cells);

#endif // SELVANE_PICTURE_CELLS_H

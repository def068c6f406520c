#ifndef SELVANE_OUTLINE_FILL_H
#define SELVANE_OUTLINE_FILL_H

#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QVector>

#include <vector>

// The cells a closed outline covers. The vertices (at least one; the outline
// closes from the last back to the first) are points of a space of
// space.width() by space.height() integer points, laid evenly over a grid of
// grid.width() columns and grid.height() rows: point (x, y) falls into column
// x * columns / width and row y * rows / height. A cell is covered when at
// least one integer point inside the outline or on its edge falls into it.
// Returns each covered cell once, as (column, row).
std::vector<QPoint> outline_cells(const QVector<QPointF> &vertices, QSize space, QSize grid);

#endif // SELVANE_OUTLINE_FILL_H

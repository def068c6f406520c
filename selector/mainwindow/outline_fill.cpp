#include "outline_fill.h"

#include <algorithm>
#include <cmath>

namespace {

// Lengths below this count as zero: vertices are whole view pixels, and the
// conversions between zoom levels leave only rounding noise.
constexpr double tolerance = 1e-6;

// One integer row of the space, scanned from the left: the points from
// ceil(first) to floor(last) are inside or on the outline.
struct Span {
    double first;
    double last;
};

// The spans of the outline on the line y. A point counts as inside when a
// ray from it to the left crosses the outline an odd number of times; a
// vertex on the line counts once for every edge whose other end lies above
// it, so a vertex where the outline only touches the line counts 0 or 2
// times. Points on an edge are inside as well.
std::vector<Span> row_spans(const QVector<QPointF> &closed, double y)
{
    std::vector<double> crossings;
    std::vector<Span> spans;
    for (int k = 0; k + 1 < closed.size(); ++k) {
        const QPointF &start = closed[k];
        const QPointF &end = closed[k + 1];
        const double dy = end.y() - start.y();
        if (std::fabs(dy) < tolerance) {
            if (std::fabs(start.y() - y) < tolerance)
                spans.push_back({std::min(start.x(), end.x()) - tolerance,
                                 std::max(start.x(), end.x()) + tolerance});
            continue;
        }
        if (y < std::min(start.y(), end.y()) - tolerance || y > std::max(start.y(), end.y()) + tolerance)
            continue;
        double x = start.x() + (y - start.y()) * (end.x() - start.x()) / dy;
        if (std::fabs(start.y() - y) < tolerance) {
            x = start.x();
            if (end.y() < start.y())
                crossings.push_back(x);
        } else if (std::fabs(end.y() - y) < tolerance) {
            x = end.x();
            if (end.y() > start.y())
                crossings.push_back(x);
        } else {
            crossings.push_back(x);
        }
        spans.push_back({x - tolerance, x + tolerance});
    }
    std::sort(crossings.begin(), crossings.end());
    // A point at x has crossings at or left of x: odd counts lie between the
    // crossings 0 and 1, 2 and 3, and so on (the last one exclusive).
    for (size_t k = 0; k + 1 < crossings.size(); k += 2)
        spans.push_back({crossings[k], std::ceil(crossings[k + 1]) - 1});
    return spans;
}

} // namespace

std::vector<QPoint> outline_cells(const QVector<QPointF> &vertices, QSize space, QSize grid)
{
    std::vector<QPoint> cells;
    if (vertices.isEmpty() || space.isEmpty() || grid.isEmpty())
        return cells;
    QVector<QPointF> closed = vertices;
    closed.append(vertices.first());
    double min_y = closed.first().y();
    double max_y = min_y;
    for (const QPointF &vertex : closed) {
        min_y = std::min(min_y, vertex.y());
        max_y = std::max(max_y, vertex.y());
    }

    const long long width = space.width();
    const long long height = space.height();
    std::vector<char> covered(static_cast<size_t>(grid.width()) * grid.height(), 0);
    const long long first_y = std::max(0LL, static_cast<long long>(std::ceil(min_y - tolerance)));
    const long long last_y = std::min(height - 1, static_cast<long long>(std::floor(max_y + tolerance)));
    for (long long y = first_y; y <= last_y; ++y) {
        const int row = static_cast<int>(y * grid.height() / height);
        for (const Span &span : row_spans(closed, static_cast<double>(y))) {
            const long long first_x = std::max(0LL, static_cast<long long>(std::ceil(span.first)));
            const long long last_x = std::min(width - 1, static_cast<long long>(std::floor(span.last)));
            if (first_x > last_x)
                continue;
            const int first_col = static_cast<int>(first_x * grid.width() / width);
            const int last_col = static_cast<int>(last_x * grid.width() / width);
            for (int col = first_col; col <= last_col; ++col) {
                char &seen = covered[static_cast<size_t>(row) * grid.width() + col];
                if (seen == 0) {
                    seen = 1;
                    cells.push_back(QPoint(col, row));
                }
            }
        }
    }
    return cells;
}

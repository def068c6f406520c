#include "cell_canvas.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Marked cells are half covered by green, or by magenta where green would
// hardly change the pixel (a green picture).
const QColor mark_colour(0, 230, 0);
const QColor mark_other(230, 0, 230);
// Green is taken whenever it changes the pixel by at least this much (of
// 765), as it does on every grey.
constexpr int green_enough = 100;
// Everything drawn over the picture comes in a dark and a light tone, so
// that it shows on dark and on light parts of the picture alike.
const QRgb mark_dark = qRgb(0, 110, 0);             // mark edges over light picture parts
const QRgb mark_light = qRgb(130, 255, 130);        // mark edges over dark picture parts
constexpr int grid_alpha = 120;                     // of 255: how much a grid line covers the pixel
const QColor outline_colour(230, 0, 40);            // the outline's core
const QColor outline_light(255, 255, 255);          // the outline's flanks
const QColor hover_colour(255, 160, 0);

// Below this many screen pixels per cell the grid lines would cover the
// picture, and a marked cell is drawn in a solid tone instead of tinted.
constexpr int grid_min_cell = 4;
// A mark is drawn at least this many screen pixels wide and high.
constexpr int mark_min_screen = 2;
// Dashes of the edges still to come, in view pixels.
constexpr double dash_length = 6;
constexpr double dash_gap = 4;
// The hover box is at least this wide, so a cell smaller than a pixel still shows where it is.
constexpr int hover_min_box = 7;

// The cell of a view pixel when `view` pixels show `cells` cells; the pixels
// of cell c are those from cell_edge(c) up to cell_edge(c + 1), exclusive, so
// a click and the picture drawn under it always name the same cell.
int cell_of(int pixel, int view, int cells)
{
    return static_cast<int>(static_cast<long long>(pixel) * cells / view);
}

int cell_edge(int cell, int view, int cells)
{
    return static_cast<int>((static_cast<long long>(cell) * view + cells - 1) / cells);
}

int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

QRgb tinted(QRgb base)
{
    const auto half_over = [base](const QColor &colour) {
        return qRgb((qRed(base) + colour.red()) / 2, (qGreen(base) + colour.green()) / 2,
                    (qBlue(base) + colour.blue()) / 2);
    };
    const QRgb green = half_over(mark_colour);
    const QRgb other = half_over(mark_other);
    return distance(green, base) >= green_enough || distance(green, base) >= distance(other, base) ? green : other;
}

// A pixel covered by a grid line of the given tone (0 dark, 255 light).
QRgb gridded(QRgb pixel, int tone)
{
    const auto mix = [tone](int channel) { return (channel * (255 - grid_alpha) + tone * grid_alpha) / 255; };
    return qRgb(mix(qRed(pixel)), mix(qGreen(pixel)), mix(qBlue(pixel)));
}

// The tone of a mark's edge over a picture pixel: dark over light, light over dark.
QRgb mark_edge(QRgb base)
{
    return qGray(base) >= 128 ? mark_dark : mark_light;
}

// A pen of width pixels; dashed pens of any width share one dash length, so
// that a light pen under a dark one dashes in step with it.
QPen line_pen(const QColor &colour, double width, bool dashed)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    if (dashed)
        pen.setDashPattern({dash_length / width, dash_gap / width});
    return pen;
}

// A line in the outline's two tones: a light one two pixels wider under the dark core.
void draw_two_tone(QPainter &painter, const QVector<QPointF> &points, double width, bool dashed)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(line_pen(outline_light, width + 2, dashed));
    painter.drawPolyline(points.constData(), points.size());
    painter.setPen(line_pen(outline_colour, width, dashed));
    painter.drawPolyline(points.constData(), points.size());
}

// Summed marks over a grid: at(r, c) is the number of marks in rows < r and columns < c.
class MarkSums
{
public:
    explicit MarkSums(const CellMarks &marks)
        : cols(marks.empty() ? 0 : static_cast<int>(marks[0].size()) + 1),
          sums((marks.size() + 1) * static_cast<size_t>(cols), 0)
    {
        for (size_t r = 0; r < marks.size(); ++r)
            for (int c = 0; c + 1 < cols; ++c)
                sums[(r + 1) * cols + c + 1] =
                    (marks[r][c] == 1 ? 1 : 0) + at(r, c + 1) + at(r + 1, c) - at(r, c);
    }
    // Whether any cell of rows first_row..last_row and columns first_col..last_col is marked.
    bool any(int first_row, int last_row, int first_col, int last_col) const
    {
        return at(last_row + 1, last_col + 1) - at(first_row, last_col + 1) - at(last_row + 1, first_col)
                   + at(first_row, first_col)
               > 0;
    }

private:
    int at(size_t row, int col) const { return sums[row * cols + col]; }
    int cols;                                       // grid columns + 1
    std::vector<int> sums;                          // [(rows + 1) * cols]
};

} // namespace

CellCanvas::CellCanvas(const CanvasScene &scene, QWidget *parent)
    : QLabel(parent), scene(scene)
{
    setObjectName("label");
    setMouseTracking(true);
}

void CellCanvas::set_pointer(QPoint position, bool inside)
{
    pointer_position = position;
    pointer_in_view = inside;
    hover_cell = cell_at(position);
}

// Every press is taken here, whatever the button, so that none reaches the
// scroll area behind the picture.
void CellCanvas::mousePressEvent(QMouseEvent *event)
{
    press(event, false);
}

// Qt's second press of a double click.
void CellCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    press(event, true);
}

void CellCanvas::press(QMouseEvent *event, bool second_of_double)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        emit left_pressed(event->pos(), event->modifiers(), second_of_double);
    else if (event->button() == Qt::RightButton)
        emit right_pressed(event->modifiers(), second_of_double);
}

void CellCanvas::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    set_pointer(event->pos(), true);
    emit pointer_moved(event->buttons());
    update();
}

void CellCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    emit released();
}

void CellCanvas::leaveEvent(QEvent *event)
{
    pointer_in_view = false;
    hover_cell = GridCell();
    emit pointer_left();
    update();
    QLabel::leaveEvent(event);
}

void CellCanvas::paintEvent(QPaintEvent *event)
{
    // Without a picture there is nothing to show and nothing to mark.
    const QRect area = event->rect() & QRect(0, 0, scene.view_width, scene.view_height);
    if (!scene.image_loaded || area.isEmpty())
        return;
    QPainter painter(this);
    painter.drawImage(area.topLeft(), composed_view(area));

    if (scene.grid_shown && !scene.rectangle.isNull()) {
        painter.setPen(QPen(hover_colour, 2, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(cells_rect(scene.rectangle));
    } else if (scene.grid_shown && hover_cell.valid()) {
        // The box covers what a click marks: the brush around the cell.
        const int reach = scene.outline_mode ? 0 : scene.brush / 2;
        QRect box = cells_rect(QRect(QPoint(hover_cell.col - reach, hover_cell.row - reach),
                                     QPoint(hover_cell.col + reach, hover_cell.row + reach)));
        const int grow_x = std::max(0, hover_min_box - box.width());
        const int grow_y = std::max(0, hover_min_box - box.height());
        box.adjust(-grow_x / 2, -grow_y / 2, grow_x - grow_x / 2, grow_y - grow_y / 2);
        painter.setPen(QPen(hover_colour, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
    }
    if (scene.outline_mode)
        paint_outline(painter);
}

// The picture with its marks for one area of the view, pixel by pixel
// through the same mapping as the clicks.
QImage CellCanvas::composed_view(const QRect &area) const
{
    QImage shown(area.size(), QImage::Format_RGB32);
    const auto marked = [this](int col, int row) {
        return col >= 0 && row >= 0 && col < scene.image_cols && row < scene.image_rows && scene.cell_marks[row][col] == 1;
    };
    if (fine_cells()) {
        // Each view pixel shows exactly its own cell: tinted when marked, in
        // an edge tone where the marked area ends. The grid draws each cell
        // edge as a dark line on the cell's first pixel beside a light one on
        // the pixel before it; the last column and row close with a dark line
        // on their last pixel. Composed here, a pixel on two lines is
        // covered once.
        const bool grid = scene.grid_shown && scene.grid_lines;
        std::vector<int> cols(area.width());
        std::vector<char> first_x(area.width());
        std::vector<char> last_x(area.width());
        for (int x = 0; x < area.width(); ++x) {
            const int pixel = area.left() + x;
            cols[x] = cell_of(pixel, scene.view_width, scene.image_cols);
            first_x[x] = pixel == cell_edge(cols[x], scene.view_width, scene.image_cols);
            last_x[x] = pixel + 1 == cell_edge(cols[x] + 1, scene.view_width, scene.image_cols);
        }
        for (int y = 0; y < area.height(); ++y) {
            const int pixel = area.top() + y;
            const int row = cell_of(pixel, scene.view_height, scene.image_rows);
            const bool first_y = pixel == cell_edge(row, scene.view_height, scene.image_rows);
            const bool last_y = pixel + 1 == cell_edge(row + 1, scene.view_height, scene.image_rows);
            const QRgb *picture = reinterpret_cast<const QRgb *>(scene.image_pixmap.constScanLine(row));
            QRgb *line = reinterpret_cast<QRgb *>(shown.scanLine(y));
            for (int x = 0; x < area.width(); ++x) {
                const int col = cols[x];
                const QRgb base = picture[col];
                QRgb shown_pixel = base;
                if (marked(col, row)) {
                    const bool edge = (first_x[x] && !marked(col - 1, row)) || (last_x[x] && !marked(col + 1, row))
                                      || (first_y && !marked(col, row - 1)) || (last_y && !marked(col, row + 1));
                    shown_pixel = edge ? mark_edge(base) : tinted(base);
                }
                if (grid) {
                    const bool dark = first_x[x] || first_y || (last_x[x] && col + 1 == scene.image_cols)
                                      || (last_y && row + 1 == scene.image_rows);
                    const bool light = (last_x[x] && col + 1 < scene.image_cols) || (last_y && row + 1 < scene.image_rows);
                    if (dark)
                        shown_pixel = gridded(shown_pixel, 0);
                    else if (light)
                        shown_pixel = gridded(shown_pixel, 255);
                }
                line[x] = shown_pixel;
            }
        }
        return shown;
    }

    // Small cells: a view pixel shows a mark when any cell it covers is
    // marked, and below two screen pixels a mark also takes the pixel right
    // of and below it, so that a single marked cell stays in sight. The
    // solid edge tone keeps it apart from the picture.
    const int reach = devicePixelRatioF() < mark_min_screen ? 1 : 0;
    const MarkSums sums(scene.cell_marks);
    // For each pixel of a run along one axis: its own cell, and the first
    // and last cell whose marks it shows.
    struct Covered {
        int own;
        int first;
        int last;
    };
    const auto covered = [reach](int first_pixel, int count, int view, int cells) {
        std::vector<Covered> along(count);
        for (int k = 0; k < count; ++k) {
            const int pixel = first_pixel + k;
            const int own = cell_of(pixel, view, cells);
            along[k] = {own, cell_of(std::max(0, pixel - reach), view, cells),
                        std::min(cells - 1, std::max(own, cell_of(pixel + 1, view, cells) - 1))};
        }
        return along;
    };
    const std::vector<Covered> cols = covered(area.left(), area.width(), scene.view_width, scene.image_cols);
    const std::vector<Covered> rows = covered(area.top(), area.height(), scene.view_height, scene.image_rows);
    for (int y = 0; y < area.height(); ++y) {
        const QRgb *picture = reinterpret_cast<const QRgb *>(scene.image_pixmap.constScanLine(rows[y].own));
        QRgb *line = reinterpret_cast<QRgb *>(shown.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            const QRgb base = picture[cols[x].own];
            line[x] = sums.any(rows[y].first, rows[y].last, cols[x].first, cols[x].last) ? mark_edge(base) : base;
        }
    }
    return shown;
}

void CellCanvas::paint_outline(QPainter &painter) const
{
    if (scene.outline_points.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(0.5, 0.5); // a vertex is a whole pixel; lines run through its middle
    QVector<QPointF> through;
    for (const QPointF &point : scene.outline_points)
        through.append(point + centre);
    if (through.size() >= 2)
        draw_two_tone(painter, through, 2, false);
    // Dashed: the edge to the pointer, and the edge that will close the
    // outline from there back to the first vertex.
    const QPointF tip = pointer_in_view ? QPointF(pointer_position) + centre : through.last();
    if (pointer_in_view)
        draw_two_tone(painter, {through.last(), tip}, 1, true);
    if (through.size() >= 2)
        draw_two_tone(painter, {tip, through.first()}, 1, true);
    painter.setPen(QPen(outline_light, 1));
    painter.setBrush(outline_colour);
    for (const QPointF &point : through)
        painter.drawRect(QRectF(point.x() - 3, point.y() - 3, 6, 6));
}

// Whether cells are at least grid_min_cell screen pixels wide and high.
bool CellCanvas::fine_cells() const
{
    const double screen = devicePixelRatioF();
    return scene.view_width * screen >= grid_min_cell * scene.image_cols - 1e-9
           && scene.view_height * screen >= grid_min_cell * scene.image_rows - 1e-9;
}

GridCell CellCanvas::cell_at(QPoint view_position) const
{
    // The view is exactly the picture: anything beyond it on any side is no cell.
    if (view_position.x() < 0 || view_position.y() < 0 || view_position.x() >= scene.view_width
        || view_position.y() >= scene.view_height)
        return GridCell();
    GridCell cell;
    cell.col = cell_of(view_position.x(), scene.view_width, scene.image_cols);
    cell.row = cell_of(view_position.y(), scene.view_height, scene.image_rows);
    return cell;
}

// The view pixels of a rectangle of cells, clipped to the grid.
QRect CellCanvas::cells_rect(const QRect &cells) const
{
    const QRect grid = cells & QRect(0, 0, scene.image_cols, scene.image_rows);
    if (grid.isEmpty())
        return QRect();
    return cell_rect(grid.left(), grid.top()) | cell_rect(grid.right(), grid.bottom());
}

QRect CellCanvas::cell_rect(int col, int row) const
{
    return QRect(QPoint(cell_edge(col, scene.view_width, scene.image_cols), cell_edge(row, scene.view_height, scene.image_rows)),
                 QPoint(cell_edge(col + 1, scene.view_width, scene.image_cols) - 1,
                        cell_edge(row + 1, scene.view_height, scene.image_rows) - 1));
}


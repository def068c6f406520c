#ifndef SELVANE_CELL_CANVAS_H
#define SELVANE_CELL_CANVAS_H

#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QVector>

#include "mainwindow/flag_file.h"

class QEvent;
class QMouseEvent;
class QPaintEvent;
class QPainter;

// A cell of the grid; the default one is no cell.
struct GridCell {
    int col = -1;
    int row = -1;
    bool valid() const { return col >= 0; }
};

// What the canvas shows. The window owns it, changes it and then calls the
// canvas's update(); the canvas only reads it.
struct CanvasScene {
    CellMarks cell_marks =                              // [image_rows][image_cols], 1 = selected
        CellMarks(100, std::vector<int>(100, 0));
    int image_rows = 100;                               // picture height in pixels = grid rows
    int image_cols = 100;                               // picture width in pixels = grid columns
    int view_height = 800;                              // on-screen picture height
    int view_width = 800;                               // on-screen picture width
    QImage image_pixmap;                                // the opened picture, unscaled, 32-bit pixels
    bool image_loaded = false;                          // a picture was opened; else nothing is drawn
    bool grid_shown = false;                            // marking is on: grid lines and the hover box
    bool grid_lines = true;                             // grid lines are drawn while marking is on
    bool outline_mode = false;                          // an outline is being drawn
    QVector<QPointF> outline_points;                    // its vertices, view coordinates
    QRect rectangle;                                    // cells of a rectangle being dragged; null: none
    int brush = 1;                                      // cells a side a click or drag marks: 1, 3 or 5
};

// The picture surface: paints the picture of a CanvasScene with its marks,
// grid, hover box and outline, one view pixel at a time through the same
// mapping as the clicks, and turns the mouse into the signals below. It
// keeps the pointer and the cell under it. A label to the form (object
// name "label"), which shows no text of its own.
class CellCanvas : public QLabel
{
    Q_OBJECT

public:
    explicit CellCanvas(const CanvasScene &scene, QWidget *parent = nullptr);

    // The cell at a view position; no cell beyond the view on any side.
    GridCell cell_at(QPoint view_position) const;

    // The pointer as last seen, and whether it was over the view (and so
    // drawn as the outline's next corner).
    QPoint pointer() const { return pointer_position; }
    bool pointer_inside() const { return pointer_in_view; }
    GridCell hover() const { return hover_cell; }
    // After a scroll or zoom moved the view under a pointer that stood still.
    void set_pointer(QPoint position, bool inside);
    void clear_hover() { hover_cell = GridCell(); }

signals:
    // A left press at a view position; second_of_double for the second
    // press of a double click.
    void left_pressed(QPoint position, Qt::KeyboardModifiers modifiers, bool second_of_double);
    void right_pressed(Qt::KeyboardModifiers modifiers, bool second_of_double);
    // The pointer moved over the canvas (pointer() and hover() are new).
    void pointer_moved(Qt::MouseButtons held);
    void released();
    void pointer_left();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void press(QMouseEvent *event, bool second_of_double);
    QRect cell_rect(int col, int row) const;
    QRect cells_rect(const QRect &cells) const;
    bool fine_cells() const;
    QImage composed_view(const QRect &area) const;
    void paint_outline(QPainter &painter) const;

    const CanvasScene &scene;
    QPoint pointer_position;                            // last pointer position over the view
    bool pointer_in_view = false;                       // the pointer is over the picture
    GridCell hover_cell;                                // cell under the pointer
};

#endif // SELVANE_CELL_CANVAS_H

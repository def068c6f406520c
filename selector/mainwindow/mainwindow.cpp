#include "mainwindow.h"

#include <QDebug>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

// Picture and overlay share this top-left corner in window coordinates.
constexpr int view_left = 10;
constexpr int view_top = 100;

constexpr double tolerance = 1e-6;

// Q lies on the segment AB: collinear within the tolerance and inside the
// bounding box of the segment.
bool on_segment(const QPointF &q, const QPointF &a, const QPointF &b)
{
    const double cross = (a.x() - q.x()) * (b.y() - q.y()) - (b.x() - q.x()) * (a.y() - q.y());
    return std::fabs(cross) < tolerance
        && (q.x() - a.x()) * (q.x() - b.x()) <= 0
        && (q.y() - a.y()) * (q.y() - b.y()) <= 0;
}

bool segments_intersect(const QPointF &a, const QPointF &b, const QPointF &c, const QPointF &d)
{
    const double denominator = (b.x() - a.x()) * (d.y() - c.y()) - (b.y() - a.y()) * (d.x() - c.x());
    if (denominator == 0)
        return false;
    const double t = ((a.y() - c.y()) * (d.x() - c.x()) - (a.x() - c.x()) * (d.y() - c.y())) / denominator;
    const double u = ((a.y() - c.y()) * (b.x() - a.x()) - (a.x() - c.x()) * (b.y() - a.y())) / denominator;
    return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

// Crossing count of a horizontal segment from p leftwards past the outline.
// closed ends with a copy of its first vertex; min_x is the smallest vertex x.
// Points on an edge count as inside. A vertex lying on the test segment is
// counted only through the edge whose other end is above it (smaller y), so a
// vertex where the outline merely touches the segment adds 0 or 2.
bool inside_outline(const QPointF &p, const QVector<QPointF> &closed, double min_x)
{
    const QPointF r(min_x - 10, p.y());
    int crossings = 0;
    for (int k = 0; k + 1 < closed.size(); ++k) {
        const QPointF &start = closed[k];
        const QPointF &end = closed[k + 1];
        if (on_segment(p, start, end))
            return true;
        if (std::fabs(start.y() - end.y()) < tolerance)
            continue;
        if (on_segment(start, p, r)) {
            if (end.y() < start.y())
                ++crossings;
        } else if (on_segment(end, p, r)) {
            if (end.y() > start.y())
                ++crossings;
        } else if (segments_intersect(start, end, p, r)) {
            ++crossings;
        }
    }
    return crossings % 2 == 1;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setup_form();
    connect(pushButton_exit, &QPushButton::clicked, this, &QWidget::close);
    label->setGeometry(view_left, view_top, view_width, view_height);
    resize(1200, 1200);
}

bool MainWindow::open_picture(const QString &path)
{
    QPixmap pixmap;
    if (!pixmap.load(path))
        return false;
    const QImage image(path);
    if (image.isNull())
        return false;
    image_pixmap = pixmap;
    image_loaded = true;
    image_rows = image.height();
    image_cols = image.width();
    lineEdit_ImageSize->setText(QString::number(image_rows) + "," + QString::number(image_cols));
    view_width = static_cast<int>(view_height * 1.0 / image_rows * image_cols);
    cell_marks.assign(image_rows, std::vector<int>(image_cols, 0));
    repaint();
    return true;
}

void MainWindow::on_pushButton_clicked()
{
    const QString chosen = QFileDialog::getOpenFileName(
        this, "Please choose an image file", QString(),
        "Image Files(*.jpg *.png *.bmp *.pgm *.pbm);;All(*.*)");
    if (chosen.isEmpty())
        return;
    file_name = chosen;
    open_picture(file_name);
}

void MainWindow::on_pushButton_choose11Pixel_clicked()
{
    grid_shown = true;
    overlay = QPixmap(view_width, view_height);
    overlay.fill(Qt::transparent);
    repaint_twice();
}

void MainWindow::on_pushButton_Save_clicked()
{
    qDebug() << "Save";
    std::ofstream out("flag.txt");
    for (const std::vector<int> &row : cell_marks) {
        for (int value : row)
            out << value << ' ';
        out << '\n';
    }
}

void MainWindow::on_pushButton_chooseReign_clicked()
{
    if (outline_mode)
        return;
    outline_mode = true;
    outline_points.clear();
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && grid_shown) {
        const int x = event->x();
        const int y = event->y();
        qDebug() << x << y;
        const int vx = x - view_left;
        const int vy = y - view_top;
        lineEdit_position->setText(QString::number(vx) + "," + QString::number(vy));
        const int col = column_of(vx);
        const int row = row_of(vy);
        if (!cell_in_grid(col, row))
            return;
        if (outline_mode) {
            outline_points.append(QPointF(vx, vy));
        } else {
            cell_marks[row][col] = cell_marks[row][col] != 0 ? 0 : 1;
            qDebug() << col << row;
        }
        marks_present = true;
        overlay.fill(Qt::transparent);
        repaint_twice();
    } else if (event->button() == Qt::RightButton && outline_mode) {
        // Closing needs a first vertex; without one the click is ignored and
        // the outline can still be drawn.
        if (outline_points.isEmpty())
            return;
        outline_points.append(outline_points.first());
        fill_outline();
        repaint_twice();
        outline_mode = false;
    } else {
        QMainWindow::mousePressEvent(event);
    }
}

void MainWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (image_loaded)
        painter.drawPixmap(view_left, view_top,
                           image_pixmap.scaled(view_width, view_height, Qt::IgnoreAspectRatio,
                                               Qt::FastTransformation));
    if (grid_shown)
        painter.drawPixmap(view_left, view_top, overlay);
    if (overlay.isNull())
        return;

    // What is drawn into the layer now shows at the next paint; this is why
    // every change repaints twice.
    const double cell_width = double(view_width) / image_cols;
    const double cell_height = double(view_height) / image_rows;
    QPainter layer(&overlay);
    if (grid_shown) {
        layer.setPen(QPen(Qt::black, 1, Qt::SolidLine));
        for (int i = 0; i <= image_rows; ++i) {
            const int y = static_cast<int>(i * cell_height);
            layer.drawLine(0, y, view_width, y);
        }
        for (int j = 0; j <= image_cols; ++j) {
            const int x = static_cast<int>(j * cell_width);
            layer.drawLine(x, 0, x, view_height);
        }
    }
    if (marks_present) {
        layer.setOpacity(0.2);
        for (int row = 0; row < image_rows; ++row)
            for (int col = 0; col < image_cols; ++col)
                if (cell_marks[row][col] == 1)
                    layer.fillRect(static_cast<int>(col * cell_width),
                                   static_cast<int>(row * cell_height),
                                   static_cast<int>(cell_width), static_cast<int>(cell_height),
                                   Qt::green);
        layer.setOpacity(1.0);
    }
    if (outline_mode && outline_points.size() >= 2) {
        layer.setPen(QPen(Qt::red, 1, Qt::SolidLine));
        for (int k = 0; k + 1 < outline_points.size(); ++k)
            layer.drawLine(outline_points[k], outline_points[k + 1]);
    }
}

void MainWindow::setup_form()
{
    setObjectName("MainWindow");
    resize(1280, 864);

    centralwidget = new QWidget(this);
    centralwidget->setObjectName("centralwidget");

    pushButton = new QPushButton(centralwidget);
    pushButton->setObjectName("pushButton");
    pushButton->setGeometry(440, 30, 75, 23);

    pushButton_exit = new QPushButton(centralwidget);
    pushButton_exit->setObjectName("pushButton_exit");
    pushButton_exit->setGeometry(580, 30, 75, 23);

    lineEdit_ImageSize = new QLineEdit(centralwidget);
    lineEdit_ImageSize->setObjectName("lineEdit_ImageSize");
    lineEdit_ImageSize->setGeometry(70, 30, 113, 20);

    pushButton_choose11Pixel = new QPushButton(centralwidget);
    pushButton_choose11Pixel->setObjectName("pushButton_choose11Pixel");
    pushButton_choose11Pixel->setGeometry(800, 20, 121, 31);

    label = new QLabel(centralwidget);
    label->setObjectName("label");
    label->setGeometry(20, 80, 861, 731);

    lineEdit_position = new QLineEdit(centralwidget);
    lineEdit_position->setObjectName("lineEdit_position");
    lineEdit_position->setGeometry(260, 30, 113, 20);

    pushButton_Save = new QPushButton(centralwidget);
    pushButton_Save->setObjectName("pushButton_Save");
    pushButton_Save->setGeometry(690, 30, 75, 23);

    pushButton_chooseReign = new QPushButton(centralwidget);
    pushButton_chooseReign->setObjectName("pushButton_chooseReign");
    pushButton_chooseReign->setGeometry(960, 20, 75, 23);

    setCentralWidget(centralwidget);

    menubar = new QMenuBar(this);
    menubar->setObjectName("menubar");
    menubar->setGeometry(0, 0, 1280, 22);
    setMenuBar(menubar);

    statusbar = new QStatusBar(this);
    statusbar->setObjectName("statusbar");
    setStatusBar(statusbar);

    setWindowTitle("MainWindow");
    pushButton->setText("Open");
    pushButton_exit->setText("EXIT");
    pushButton_choose11Pixel->setText("choose 1*1 pixel");
    pushButton_Save->setText("Save");
    pushButton_chooseReign->setText("框选");

    // Every child has its object name now, so the on_<object>_clicked slots
    // find their buttons.
    QMetaObject::connectSlotsByName(this);
}

void MainWindow::repaint_twice()
{
    repaint();
    repaint();
}

bool MainWindow::cell_in_grid(int col, int row) const
{
    return col >= 0 && col < image_cols && row >= 0 && row < image_rows;
}

// Truncation toward zero: points up to one cell left of or above the picture
// still land in column or row 0.
int MainWindow::column_of(double vx) const
{
    return static_cast<int>(vx / (double(view_width) / image_cols));
}

int MainWindow::row_of(double vy) const
{
    return static_cast<int>(vy / (double(view_height) / image_rows));
}

void MainWindow::fill_outline()
{
    double min_x = 100000;
    double min_y = 100000;
    double max_x = -1;
    double max_y = -1;
    for (const QPointF &point : outline_points) {
        min_x = std::min(min_x, point.x());
        min_y = std::min(min_y, point.y());
        max_x = std::max(max_x, point.x());
        max_y = std::max(max_y, point.y());
    }
    // Every integer view point inside or on the outline marks its cell; the
    // fill only sets marks and stops at the first point outside the grid.
    for (int vy = static_cast<int>(min_y); vy <= max_y; ++vy) {
        for (int vx = static_cast<int>(min_x); vx <= max_x; ++vx) {
            if (!inside_outline(QPointF(vx, vy), outline_points, min_x))
                continue;
            const int col = column_of(vx);
            const int row = row_of(vy);
            if (!cell_in_grid(col, row))
                return;
            cell_marks[row][col] = 1;
        }
    }
}

#include "mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "mainwindow/outline_fill.h"

namespace {

const QString flag_file_name = "flag.txt";

// Marked cells are this colour half over the picture: on a grey picture it
// stays clearly green from black to white.
const QColor mark_colour(0, 230, 0);
const QColor empty_colour(255, 255, 255);            // view without a picture
const QColor grid_colour(0, 0, 0, 120);
const QColor hover_colour(255, 160, 0);
const QColor outline_colour(230, 0, 40);

// Below this many view pixels per cell the grid lines would cover the picture.
constexpr int grid_min_cell = 4;
// The hover box is at least this wide, so a cell smaller than a pixel still shows where it is.
constexpr int hover_min_box = 7;
constexpr double zoom_step = 1.25;
constexpr double zoom_max = 64;
// The window manager's frame and title bar lie outside the window's own size.
const QSize frame_room(16, 48);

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

QRgb tinted(QRgb base)
{
    return qRgb((qRed(base) + mark_colour.red()) / 2, (qGreen(base) + mark_colour.green()) / 2,
                (qBlue(base) + mark_colour.blue()) / 2);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setup_form();
    add_shortcuts();
    connect(pushButton_exit, &QPushButton::clicked, this, &QWidget::close);
    label->installEventFilter(this);
    scrollArea->viewport()->installEventFilter(this);
    resize_view();
    marks_changed(false);
    statusbar->showMessage("Open a picture (Ctrl+O)");
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        fit_into(screen->availableGeometry());
}

bool MainWindow::open_picture(const QString &path)
{
    const QImage image(path);
    if (image.isNull()) {
        statusbar->showMessage(QString("Cannot open picture %1").arg(path));
        return false;
    }
    image_pixmap = image.convertToFormat(QImage::Format_RGB32);
    image_loaded = true;
    file_name = path;
    image_rows = image.height();
    image_cols = image.width();
    lineEdit_ImageSize->setText(QString::number(image_rows) + "," + QString::number(image_cols));

    // Vertices, strokes and undo steps belong to the old grid.
    outline_mode = false;
    outline_points.clear();
    show_outline_state();
    hover = Cell();
    stroke_active = false;
    undo_steps.clear();
    lineEdit_position->clear();

    const FlagFileRead flags = read_flag_file(flag_file_name, image_rows, image_cols);
    if (flags.state == FlagFileState::loaded)
        cell_marks = flags.marks;
    else
        cell_marks.assign(image_rows, std::vector<int>(image_cols, 0));
    modified = false;
    marks_changed(false);

    QString message = QString("Opened %1, %2 x %3 cells")
                          .arg(QFileInfo(path).fileName()).arg(image_cols).arg(image_rows);
    if (flags.state == FlagFileState::loaded)
        message += QString(", %1 marked cells from flag.txt").arg(marked_count);
    else if (flags.state == FlagFileState::other_shape)
        message += "; flag.txt does not fit this picture and was not loaded";
    statusbar->showMessage(message);

    if (isVisible())
        fit_to_window();
    else
        fit_pending = true;
    return true;
}

void MainWindow::fit_into(const QRect &available)
{
    resize(QSize(1200, 1200).boundedTo(available.size() - frame_room));
    move(available.x() + std::max(0, (available.width() - width() - frame_room.width()) / 2),
         available.y() + std::max(0, (available.height() - height() - frame_room.height()) / 2));
}

void MainWindow::set_zoom(double zoom, QPoint anchor)
{
    const double fit = fit_zoom();
    zoom = std::clamp(zoom, std::max(1e-3, std::min(fit, 1.0)), std::max(fit, zoom_max));
    const QWidget *viewport = scrollArea->viewport();
    if (anchor.isNull())
        anchor = viewport->rect().center();
    const QPoint on_view = anchor - label->pos();
    const double fx = on_view.x() / double(view_width);
    const double fy = on_view.y() / double(view_height);
    const int old_width = view_width;
    const int old_height = view_height;

    view_zoom = zoom;
    resize_view();
    for (QPointF &point : outline_points)
        point = QPointF(point.x() * view_width / old_width, point.y() * view_height / old_height);
    hover = Cell();
    scrollArea->horizontalScrollBar()->setValue(static_cast<int>(std::lround(fx * view_width - anchor.x())));
    scrollArea->verticalScrollBar()->setValue(static_cast<int>(std::lround(fy * view_height - anchor.y())));
    label->update();
}

void MainWindow::fit_to_window()
{
    set_zoom(fit_zoom());
}

void MainWindow::on_pushButton_clicked()
{
    const QString chosen = QFileDialog::getOpenFileName(
        this, "Please choose an image file", QString(),
        "Image Files(*.jpg *.png *.bmp *.pgm *.pbm);;All(*.*)");
    if (chosen.isEmpty() || !may_drop_marks())
        return;
    open_picture(chosen);
}

void MainWindow::on_pushButton_choose11Pixel_clicked()
{
    grid_shown = true;
    statusbar->showMessage("Click or drag over cells to mark them");
    label->update();
}

void MainWindow::on_pushButton_Save_clicked()
{
    save_marks();
}

void MainWindow::on_pushButton_chooseReign_clicked()
{
    if (outline_mode) {
        cancel_outline();
        return;
    }
    outline_mode = true;
    outline_points.clear();
    show_outline_state();
    statusbar->showMessage("Outline: left-click the corners, right-click to close and mark it");
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == label) {
        switch (event->type()) {
        case QEvent::Paint:
            paint_view(static_cast<QPaintEvent *>(event)->rect());
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: // a quick second click toggles again
            view_press(static_cast<QMouseEvent *>(event));
            return true;
        case QEvent::MouseMove:
            view_move(static_cast<QMouseEvent *>(event));
            return true;
        case QEvent::MouseButtonRelease:
            stroke_active = false;
            return true;
        case QEvent::Leave:
            view_leave();
            break;
        default:
            break;
        }
    } else if (watched == scrollArea->viewport() && event->type() == QEvent::Wheel) {
        const QWheelEvent *wheel = static_cast<QWheelEvent *>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            set_zoom(view_zoom * std::pow(zoom_step, wheel->angleDelta().y() / 120.0),
                     wheel->position().toPoint());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (may_drop_marks())
        event->accept();
    else
        event->ignore();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (fit_pending) {
        fit_pending = false;
        if (layout() != nullptr)
            layout()->activate();
        fit_to_window();
    }
}

QMessageBox::StandardButton MainWindow::ask_to_save()
{
    return QMessageBox::question(this, "Selvane", "The marks are not saved. Save them to flag.txt?",
                                 QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                 QMessageBox::Save);
}

void MainWindow::setup_form()
{
    setObjectName("MainWindow");
    centralwidget = new QWidget(this);
    centralwidget->setObjectName("centralwidget");

    const auto button = [this](const char *name, const QString &text, const QString &tip) {
        QPushButton *made = new QPushButton(text, centralwidget);
        made->setObjectName(name);
        made->setToolTip(tip);
        return made;
    };
    pushButton = button("pushButton", "Open", "Open a picture (Ctrl+O)");
    pushButton_Save = button("pushButton_Save", "Save", "Save the marks to flag.txt (Ctrl+S)");
    pushButton_choose11Pixel = button("pushButton_choose11Pixel", "choose 1*1 pixel",
                                      "Show the cell grid and mark cells by clicking or dragging");
    pushButton_chooseReign = button(
        "pushButton_chooseReign", QString::fromUtf8("框选"),
        "Outline: left-click the corners, right-click to mark every cell inside (needs three "
        "corners). Backspace drops the last corner; Esc or this button again cancels.");
    pushButton_chooseReign->setCheckable(true);
    pushButton_exit = button("pushButton_exit", "EXIT", "Close the window (Ctrl+Q)");

    const auto field = [this](const char *name, const QString &tip) {
        QLineEdit *made = new QLineEdit(centralwidget);
        made->setObjectName(name);
        made->setReadOnly(true);
        made->setFixedWidth(90);
        made->setToolTip(tip);
        return made;
    };
    lineEdit_ImageSize = field("lineEdit_ImageSize", "Picture size in pixels: rows (height), columns (width)");
    lineEdit_position = field("lineEdit_position", "The cell under the pointer: its row and column in the picture");
    QLabel *size_caption = new QLabel("Picture size (rows,cols):", centralwidget);
    size_caption->setObjectName("label_ImageSize");
    size_caption->setBuddy(lineEdit_ImageSize);
    QLabel *position_caption = new QLabel("Cell (row,col):", centralwidget);
    position_caption->setObjectName("label_position");
    position_caption->setBuddy(lineEdit_position);

    scrollArea = new QScrollArea(centralwidget);
    scrollArea->setObjectName("scrollArea");
    scrollArea->setAlignment(Qt::AlignCenter);
    scrollArea->setBackgroundRole(QPalette::Dark);
    label = new QLabel;
    label->setObjectName("label");
    label->setMouseTracking(true);
    scrollArea->setWidget(label);

    QHBoxLayout *buttons = new QHBoxLayout;
    for (QPushButton *each : {pushButton, pushButton_Save, pushButton_choose11Pixel, pushButton_chooseReign})
        buttons->addWidget(each);
    buttons->addStretch();
    buttons->addWidget(pushButton_exit);
    QHBoxLayout *fields = new QHBoxLayout;
    fields->addWidget(size_caption);
    fields->addWidget(lineEdit_ImageSize);
    fields->addSpacing(12);
    fields->addWidget(position_caption);
    fields->addWidget(lineEdit_position);
    fields->addStretch();
    QVBoxLayout *column = new QVBoxLayout(centralwidget);
    column->addLayout(buttons);
    column->addLayout(fields);
    column->addWidget(scrollArea, 1);
    setCentralWidget(centralwidget);

    menubar = new QMenuBar(this);
    menubar->setObjectName("menubar");
    setMenuBar(menubar);
    statusbar = new QStatusBar(this);
    statusbar->setObjectName("statusbar");
    label_markedCount = new QLabel(statusbar);
    label_markedCount->setObjectName("label_markedCount");
    statusbar->addPermanentWidget(label_markedCount);
    setStatusBar(statusbar);

    // Every child has its object name now, so the on_<object>_clicked slots
    // find their buttons.
    QMetaObject::connectSlotsByName(this);
}

void MainWindow::add_shortcuts()
{
    const auto add = [this](std::initializer_list<const char *> keys, std::function<void()> handler) {
        QList<QKeySequence> sequences;
        for (const char *key : keys)
            sequences.append(QKeySequence(key));
        QAction *action = new QAction(this);
        action->setShortcuts(sequences);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
    };
    add({"Ctrl+O"}, [this] { on_pushButton_clicked(); });
    add({"Ctrl+S"}, [this] { save_marks(); });
    add({"Ctrl+Z"}, [this] { undo_last(); });
    add({"Ctrl+Q"}, [this] { close(); });
    add({"Ctrl++", "Ctrl+="}, [this] { set_zoom(view_zoom * zoom_step); });
    add({"Ctrl+-"}, [this] { set_zoom(view_zoom / zoom_step); });
    add({"Ctrl+0"}, [this] { fit_to_window(); });
    add({"Esc"}, [this] {
        if (outline_mode)
            cancel_outline();
    });
    add({"Backspace"}, [this] { drop_last_vertex(); });
}

MainWindow::Cell MainWindow::cell_at(QPoint view_position) const
{
    // The view is exactly the picture: anything beyond it on any side is no cell.
    if (view_position.x() < 0 || view_position.y() < 0 || view_position.x() >= view_width
        || view_position.y() >= view_height)
        return Cell();
    Cell cell;
    cell.col = cell_of(view_position.x(), view_width, image_cols);
    cell.row = cell_of(view_position.y(), view_height, image_rows);
    return cell;
}

QRect MainWindow::cell_rect(int col, int row) const
{
    return QRect(QPoint(cell_edge(col, view_width, image_cols), cell_edge(row, view_height, image_rows)),
                 QPoint(cell_edge(col + 1, view_width, image_cols) - 1,
                        cell_edge(row + 1, view_height, image_rows) - 1));
}

void MainWindow::view_press(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton && outline_mode) {
        if (outline_points.size() < 3)
            statusbar->showMessage("An outline needs at least three corners");
        else
            close_outline();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (!grid_shown) {
        statusbar->showMessage("Press \"choose 1*1 pixel\" first to mark cells");
        return;
    }
    const Cell cell = cell_at(event->pos());
    if (!cell.valid())
        return;
    lineEdit_position->setText(QString("%1,%2").arg(cell.row).arg(cell.col));
    if (outline_mode) {
        outline_points.append(QPointF(event->pos()));
        label->update();
        return;
    }
    undo_steps.emplace_back();
    stroke_value = cell_marks[cell.row][cell.col] != 0 ? 0 : 1;
    set_cell(cell.col, cell.row, stroke_value);
    stroke_active = true;
    stroke_last = cell;
    marks_changed();
}

void MainWindow::view_move(QMouseEvent *event)
{
    pointer = event->pos();
    pointer_in_view = true;
    hover = cell_at(pointer);
    lineEdit_position->setText(hover.valid() ? QString("%1,%2").arg(hover.row).arg(hover.col) : QString());
    if (stroke_active && (event->buttons() & Qt::LeftButton) && hover.valid()) {
        const size_t changes = undo_steps.back().size();
        stroke_to(hover);
        if (undo_steps.back().size() != changes)
            marks_changed();
    }
    label->update();
}

void MainWindow::view_leave()
{
    pointer_in_view = false;
    hover = Cell();
    lineEdit_position->clear();
    label->update();
}

void MainWindow::paint_view(const QRect &exposed)
{
    const QRect area = exposed & QRect(0, 0, view_width, view_height);
    if (area.isEmpty())
        return;
    QPainter painter(label);
    painter.drawImage(area.topLeft(), composed_view(area));

    if (grid_shown && view_width >= grid_min_cell * image_cols && view_height >= grid_min_cell * image_rows) {
        painter.setPen(grid_colour);
        const Cell first = cell_at(area.topLeft());
        const Cell last = cell_at(area.bottomRight());
        for (int col = first.col; col <= std::min(last.col + 1, image_cols); ++col) {
            const int x = std::min(cell_edge(col, view_width, image_cols), view_width - 1);
            painter.drawLine(x, area.top(), x, area.bottom());
        }
        for (int row = first.row; row <= std::min(last.row + 1, image_rows); ++row) {
            const int y = std::min(cell_edge(row, view_height, image_rows), view_height - 1);
            painter.drawLine(area.left(), y, area.right(), y);
        }
    }
    if (grid_shown && hover.valid()) {
        QRect box = cell_rect(hover.col, hover.row);
        const int grow_x = std::max(0, hover_min_box - box.width());
        const int grow_y = std::max(0, hover_min_box - box.height());
        box.adjust(-grow_x / 2, -grow_y / 2, grow_x - grow_x / 2, grow_y - grow_y / 2);
        painter.setPen(QPen(hover_colour, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
    }
    if (outline_mode)
        paint_outline(painter);
}

// The picture with its marks for one area of the view, pixel by pixel
// through the same mapping as the clicks.
QImage MainWindow::composed_view(const QRect &area) const
{
    QImage shown(area.size(), QImage::Format_RGB32);
    std::vector<int> cols(area.width());
    for (int x = 0; x < area.width(); ++x)
        cols[x] = cell_of(area.left() + x, view_width, image_cols);
    for (int y = 0; y < area.height(); ++y) {
        const int row = cell_of(area.top() + y, view_height, image_rows);
        const QRgb *picture = image_loaded ? reinterpret_cast<const QRgb *>(image_pixmap.constScanLine(row))
                                           : nullptr;
        const std::vector<int> &marks_row = cell_marks[row];
        QRgb *line = reinterpret_cast<QRgb *>(shown.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            const QRgb base = picture != nullptr ? picture[cols[x]] : empty_colour.rgb();
            line[x] = marks_row[cols[x]] == 1 ? tinted(base) : base;
        }
    }
    return shown;
}

void MainWindow::paint_outline(QPainter &painter) const
{
    if (outline_points.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(0.5, 0.5); // a vertex is a whole pixel; lines run through its middle
    QVector<QPointF> through;
    for (const QPointF &point : outline_points)
        through.append(point + centre);
    painter.setPen(QPen(outline_colour, 2));
    painter.drawPolyline(through.constData(), through.size());
    if (pointer_in_view) {
        painter.setPen(QPen(outline_colour, 1, Qt::DashLine));
        painter.drawLine(through.last(), QPointF(pointer) + centre);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(outline_colour);
    for (const QPointF &point : through)
        painter.drawRect(QRectF(point.x() - 3, point.y() - 3, 6, 6));
}

void MainWindow::set_cell(int col, int row, int value)
{
    int &mark = cell_marks[row][col];
    if (mark == value)
        return;
    undo_steps.back().push_back({col, row, mark});
    mark = value;
}

// Gives every cell on the straight line from the last cell of the drag to
// this one the drag's mark, so a fast stroke leaves no gaps.
void MainWindow::stroke_to(Cell cell)
{
    int col = stroke_last.col;
    int row = stroke_last.row;
    const int span_cols = std::abs(cell.col - col);
    const int span_rows = -std::abs(cell.row - row);
    const int step_col = col < cell.col ? 1 : -1;
    const int step_row = row < cell.row ? 1 : -1;
    int error = span_cols + span_rows;
    for (;;) {
        set_cell(col, row, stroke_value);
        if (col == cell.col && row == cell.row)
            break;
        const int twice = 2 * error;
        if (twice >= span_rows) {
            error += span_rows;
            col += step_col;
        }
        if (twice <= span_cols) {
            error += span_cols;
            row += step_row;
        }
    }
    stroke_last = cell;
}

void MainWindow::close_outline()
{
    // Below one view pixel per cell the outline is filled on the picture's
    // own pixels, so that no cell row or column between view pixels is skipped.
    const QSize space(std::max(view_width, image_cols), std::max(view_height, image_rows));
    QVector<QPointF> vertices;
    for (const QPointF &point : outline_points)
        vertices.append(QPointF(point.x() * space.width() / view_width, point.y() * space.height() / view_height));
    undo_steps.emplace_back();
    for (const QPoint &cell : outline_cells(vertices, space, QSize(image_cols, image_rows)))
        set_cell(cell.x(), cell.y(), 1);
    const int added = static_cast<int>(undo_steps.back().size());
    if (added == 0)
        undo_steps.pop_back();

    outline_mode = false;
    outline_points.clear();
    show_outline_state();
    if (added > 0)
        marks_changed();
    label->update();
    statusbar->showMessage(QString("The outline marked %1 more cells").arg(added));
}

void MainWindow::cancel_outline()
{
    outline_mode = false;
    outline_points.clear();
    show_outline_state();
    label->update();
    statusbar->showMessage("Outline cancelled");
}

void MainWindow::drop_last_vertex()
{
    if (!outline_mode || outline_points.isEmpty())
        return;
    outline_points.removeLast();
    label->update();
}

void MainWindow::undo_last()
{
    // While an outline is drawn its last click is its last vertex.
    if (outline_mode && !outline_points.isEmpty()) {
        drop_last_vertex();
        return;
    }
    if (undo_steps.empty()) {
        statusbar->showMessage("Nothing to undo");
        return;
    }
    const std::vector<CellChange> step = std::move(undo_steps.back());
    undo_steps.pop_back();
    for (auto change = step.rbegin(); change != step.rend(); ++change)
        cell_marks[change->row][change->col] = change->before;
    stroke_active = false;
    marks_changed();
}

bool MainWindow::save_marks()
{
    // Marks on the default grid belong to no picture; Ombrila could only misread them.
    if (!image_loaded) {
        statusbar->showMessage("No picture is open: nothing saved");
        return false;
    }
    if (!write_flag_file(flag_file_name, cell_marks)) {
        statusbar->showMessage("Cannot write flag.txt");
        return false;
    }
    modified = false;
    update_title();
    statusbar->showMessage(QString("Saved %1 marked cells of %2 x %3 to flag.txt")
                               .arg(marked_count).arg(image_cols).arg(image_rows));
    return true;
}

// True when the marks may go: they are saved, the user saved them now, or
// the user discards them.
bool MainWindow::may_drop_marks()
{
    if (!modified)
        return true;
    switch (ask_to_save()) {
    case QMessageBox::Save:
        return save_marks();
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

void MainWindow::marks_changed(bool by_user)
{
    if (by_user) {
        modified = image_loaded;
        statusbar->clearMessage();
    }
    marked_count = 0;
    for (const std::vector<int> &row : cell_marks)
        marked_count += static_cast<int>(std::count(row.begin(), row.end(), 1));
    label_markedCount->setText(QString("%1 marked cells").arg(marked_count));
    update_title();
    label->update();
}

void MainWindow::show_outline_state()
{
    pushButton_chooseReign->setChecked(outline_mode);
}

void MainWindow::update_title()
{
    if (!image_loaded)
        setWindowTitle("Selvane");
    else
        setWindowTitle(QFileInfo(file_name).fileName() + (modified ? "*" : "") + " - Selvane");
}

void MainWindow::resize_view()
{
    view_width = std::max(1, static_cast<int>(image_cols * view_zoom + 1e-9));
    view_height = std::max(1, static_cast<int>(image_rows * view_zoom + 1e-9));
    label->resize(view_width, view_height);
}

// The zoom at which the whole picture fills the scroll area without scroll bars.
double MainWindow::fit_zoom() const
{
    const QSize room = scrollArea->maximumViewportSize();
    if (room.isEmpty())
        return view_zoom;
    return std::min(double(room.width()) / image_cols, double(room.height()) / image_rows);
}

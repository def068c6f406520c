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
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "mainwindow/flag_picture.h"
#include "mainwindow/outline_fill.h"
#include "mainwindow/picture_cells.h"
#include "mainwindow/status_bar.h"

namespace {

const QString flag_file_name = "flag.txt";

// Marked cells are this colour half over the picture: on a grey picture it
// stays clearly green from black to white.
const QColor mark_colour(0, 230, 0);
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
constexpr double zoom_step = 1.25;
constexpr double zoom_max = 64;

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

// "1 marked cell", "2 marked cells".
QString count_text(int count, const QString &noun)
{
    return QString("%1 %2%3").arg(count).arg(noun).arg(count == 1 ? "" : "s");
}

// Rich text, so that Qt wraps a long tooltip instead of showing one long line.
QString wrapped_tip(const QString &text)
{
    return "<p>" + text.toHtmlEscaped() + "</p>";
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

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setup_form();
    add_shortcuts();
    size_fields();
    connect(pushButton_exit, &QPushButton::clicked, this, &QWidget::close);
    label->installEventFilter(this);
    scrollArea->viewport()->installEventFilter(this);
    scrollArea->viewport()->setMouseTracking(true);
    for (QScrollBar *bar : {scrollArea->horizontalScrollBar(), scrollArea->verticalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, &MainWindow::follow_pointer);
    resize_view();
    marks_changed(false);
    show_mode();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        fit_into(screen->availableGeometry());
}

bool MainWindow::open_picture(const QString &path)
{
    const QImage image = read_picture_in_cells(path, picture_cells);
    if (image.isNull()) {
        statusbar->showMessage(QString("Cannot open picture %1").arg(path));
        return false;
    }
    image_pixmap = image.convertToFormat(QImage::Format_RGB32);
    image_loaded = true;
    file_name = path;
    picture_digest = file_sha256_hex(path);
    image_rows = image.height();
    image_cols = image.width();
    lineEdit_ImageSize->setText(QString::number(image_rows) + "," + QString::number(image_cols));

    // Vertices, strokes, undo steps and the zoom anchor belong to the old grid.
    outline_mode = false;
    outline_points.clear();
    hover = Cell();
    stroke_active = false;
    press_cell = Cell();
    undo_steps.clear();
    redo_steps.clear();
    zoom_remembered = false;
    lineEdit_position->clear();
    show_mode();

    const FlagFileRead flags = read_flag_file(flag_file_name, image_rows, image_cols);
    const QString other = other_picture_of_flags();
    const bool loaded = flags.state == FlagFileState::loaded && other.isEmpty();
    if (loaded)
        cell_marks = flags.marks;
    else
        cell_marks.assign(image_rows, std::vector<int>(image_cols, 0));
    modified = false;
    marks_changed(false);

    QString message = QString("Opened %1, %2 x %3 cells")
                          .arg(QFileInfo(path).fileName()).arg(image_cols).arg(image_rows);
    if (picture_cells > 0)
        message += QString(" (--cells %1)").arg(picture_cells);
    if (loaded)
        message += QString(", %1 from flag.txt").arg(count_text(marked_count, "marked cell"));
    else if (flags.state != FlagFileState::missing && !other.isEmpty())
        message += QString("; flag.txt holds the marks of %1, another picture, and was not loaded").arg(other);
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
    // The window manager's frame and title bar lie outside the window's own
    // size; they grow with the screen's font.
    const int line = fontMetrics().height();
    const QSize frame_room(line, 3 * line);
    resize(QSize(1200, 1200).boundedTo(available.size() - frame_room));
    move(available.x() + std::max(0, (available.width() - width() - frame_room.width()) / 2),
         available.y() + std::max(0, (available.height() - height() - frame_room.height()) / 2));
}

void MainWindow::set_zoom(double zoom, QPoint anchor)
{
    const QWidget *viewport = scrollArea->viewport();
    if (anchor.isNull())
        zoom_about(zoom, QPointF(viewport->width() / 2.0, viewport->height() / 2.0));
    else
        zoom_about(zoom, QPointF(anchor) + QPointF(0.5, 0.5)); // the middle of the pixel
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
    stroke_active = false;
    if (!image_loaded) {
        grid_shown = false;
        show_mode();
        statusbar->showMessage("Open a picture first: without one there are no cells to mark");
        return;
    }
    grid_shown = !grid_shown;
    if (!grid_shown && outline_mode) {
        outline_mode = false;
        outline_points.clear();
    }
    statusbar->clearMessage();
    show_mode();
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
    if (!image_loaded) {
        show_mode();
        statusbar->showMessage("Open a picture first: without one there are no cells to mark");
        return;
    }
    outline_mode = true;
    outline_points.clear();
    statusbar->clearMessage();
    show_mode();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == label) {
        switch (event->type()) {
        case QEvent::Paint:
            paint_view(static_cast<QPaintEvent *>(event)->rect());
            return true;
        case QEvent::MouseButtonPress:
            view_press(static_cast<QMouseEvent *>(event));
            return true;
        case QEvent::MouseButtonDblClick: // Qt's second press of a double click
            view_press(static_cast<QMouseEvent *>(event), true);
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
    } else if (watched == scrollArea->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove: // beside the picture
            pointer_on_viewport = static_cast<QMouseEvent *>(event)->pos();
            pointer_over_viewport = true;
            break;
        case QEvent::Leave:
            pointer_over_viewport = false;
            break;
        case QEvent::Wheel: {
            // The scroll that follows moves the picture under the pointer;
            // the hover box follows from this position.
            const QWheelEvent *wheel = static_cast<QWheelEvent *>(event);
            pointer_on_viewport = wheel->position().toPoint();
            pointer_over_viewport = true;
            if (wheel->modifiers() & Qt::ControlModifier) {
                zoom_about(view_zoom * std::pow(zoom_step, wheel->angleDelta().y() / 120.0),
                           QPointF(pointer_on_viewport) + QPointF(0.5, 0.5));
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange
        || event->type() == QEvent::StyleChange)
        size_fields();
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

QMessageBox::StandardButton MainWindow::ask_to_replace_flags(const QString &question)
{
    return QMessageBox::question(this, "Selvane", question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No);
}

void MainWindow::setup_form()
{
    setObjectName("MainWindow");
    centralwidget = new QWidget(this);
    centralwidget->setObjectName("centralwidget");

    const auto button = [this](const char *name, const QString &text, const QString &tip) {
        QPushButton *made = new QPushButton(text, centralwidget);
        made->setObjectName(name);
        made->setToolTip(wrapped_tip(tip));
        return made;
    };
    pushButton = button("pushButton", "Open", "Open a picture (Ctrl+O)");
    pushButton_Save = button("pushButton_Save", "Save", "Save the marks to flag.txt (Ctrl+S)");
    pushButton_choose11Pixel = button("pushButton_choose11Pixel", "choose 1*1 pixel",
                                      "Marking on or off: while on, the cell grid shows and clicks or "
                                      "drags mark cells");
    pushButton_choose11Pixel->setCheckable(true);
    pushButton_chooseReign = button(
        "pushButton_chooseReign", QString::fromUtf8("框选"),
        "Outline: left-click the corners, right-click to mark every cell inside (needs three "
        "corners), Shift+right-click to clear them. Backspace drops the last corner; Esc or this "
        "button again cancels.");
    pushButton_chooseReign->setCheckable(true);
    pushButton_exit = button("pushButton_exit", "EXIT", "Close the window (Ctrl+Q)");

    const auto field = [this](const char *name, const QString &tip) {
        QLineEdit *made = new QLineEdit(centralwidget);
        made->setObjectName(name);
        made->setReadOnly(true);
        made->setToolTip(wrapped_tip(tip));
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
    // Scroll bars that come and go would resize the viewport and shift a
    // centred picture under the pointer at every zoom step across the size.
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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
    statusbar = new StatusBar(this);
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
    add({"Ctrl+Shift+Z"}, [this] { redo_last(); });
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

// Each field holds a picture size of five digits a side ("12345,12345") in
// the font it has now, so that a larger font or a high-dpi screen never cuts
// the text.
void MainWindow::size_fields()
{
    for (QLineEdit *field : {lineEdit_ImageSize, lineEdit_position}) {
        if (field == nullptr)
            return;
        const QFontMetrics metrics = field->fontMetrics();
        QStyleOptionFrame option;
        option.initFrom(field);
        option.rect = field->rect();
        option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field)
                                             : 0;
        const QMargins text = field->textMargins();
        const QMargins widget = field->contentsMargins();
        // QLineEdit keeps 2 pixels free on each side of its text.
        const QSize contents(metrics.horizontalAdvance("00000,00000") + 2 * 2 + text.left() + text.right()
                                 + widget.left() + widget.right(),
                             metrics.height());
        field->setFixedWidth(field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, field).width());
    }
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

void MainWindow::view_press(QMouseEvent *event, bool second_of_double)
{
    if (event->button() == Qt::RightButton && outline_mode) {
        if (second_of_double)
            return;
        if (outline_points.size() < 3)
            statusbar->showMessage("An outline needs at least three corners");
        else
            close_outline((event->modifiers() & Qt::ShiftModifier) ? 0 : 1);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (!image_loaded) {
        statusbar->showMessage("Open a picture first (Open or Ctrl+O): without one there are no cells to mark");
        return;
    }
    if (!grid_shown) {
        statusbar->showMessage("Press \"choose 1*1 pixel\" first to mark cells");
        return;
    }
    const Cell cell = cell_at(event->pos());
    if (!cell.valid())
        return;
    lineEdit_position->setText(QString("%1,%2").arg(cell.row).arg(cell.col));
    if (outline_mode) {
        // The first press of a double click placed the vertex already.
        if (!second_of_double) {
            outline_points.append(QPointF(event->pos()));
            label->update();
        }
        return;
    }
    // A double click on one cell is one click: the first press marked it,
    // the second only lets a drag go on from there.
    if (second_of_double && cell.col == press_cell.col && cell.row == press_cell.row) {
        stroke_active = true;
        stroke_last = cell;
        return;
    }
    undo_steps.emplace_back();
    redo_steps.clear();
    stroke_value = cell_marks[cell.row][cell.col] != 0 ? 0 : 1;
    set_cell(cell.col, cell.row, stroke_value);
    stroke_active = true;
    stroke_last = cell;
    press_cell = cell;
    marks_changed();
}

void MainWindow::view_move(QMouseEvent *event)
{
    pointer = event->pos();
    pointer_in_view = true;
    pointer_on_viewport = label->mapToParent(pointer);
    pointer_over_viewport = true;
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

// After a scroll or a zoom the picture has moved under a pointer that stood
// still: the hover box and the cell field take the cell now under it.
void MainWindow::follow_pointer()
{
    if (!pointer_over_viewport)
        return;
    pointer = pointer_on_viewport - label->pos();
    pointer_in_view = label->rect().contains(pointer);
    hover = cell_at(pointer);
    lineEdit_position->setText(hover.valid() ? QString("%1,%2").arg(hover.row).arg(hover.col) : QString());
    label->update();
}

// Zooms so that the picture point at anchor (viewport coordinates) stays
// there. Steps about the same anchor with no scroll between them reuse the
// point of the first step, so rounding does not add up over many steps.
void MainWindow::zoom_about(double zoom, QPointF anchor)
{
    const double fit = fit_zoom();
    zoom = std::clamp(zoom, std::max(1e-3, std::min(fit, 1.0)), std::max(fit, zoom_max));
    const QPointF old_cell(double(view_width) / image_cols, double(view_height) / image_rows);
    const QPointF point = zoom_remembered && anchor == zoom_anchor && label->pos() == zoom_label_pos
                              ? zoom_point
                              : QPointF((anchor.x() - label->x()) / old_cell.x(),
                                        (anchor.y() - label->y()) / old_cell.y());
    const int old_width = view_width;
    const int old_height = view_height;

    view_zoom = zoom;
    resize_view();
    for (QPointF &vertex : outline_points)
        vertex = QPointF(vertex.x() * view_width / old_width, vertex.y() * view_height / old_height);
    const QPointF cell(double(view_width) / image_cols, double(view_height) / image_rows);
    scrollArea->horizontalScrollBar()->setValue(static_cast<int>(std::lround(point.x() * cell.x() - anchor.x())));
    scrollArea->verticalScrollBar()->setValue(static_cast<int>(std::lround(point.y() * cell.y() - anchor.y())));
    // Where the picture could not scroll (at an end, or centred because it is
    // smaller than the viewport) another point lies under the anchor now; the
    // next step starts from that one.
    const QPointF reached((anchor.x() - label->x()) / cell.x(), (anchor.y() - label->y()) / cell.y());
    zoom_point = QPointF(std::abs(reached.x() - point.x()) * cell.x() > 1 ? reached.x() : point.x(),
                         std::abs(reached.y() - point.y()) * cell.y() > 1 ? reached.y() : point.y());
    zoom_anchor = anchor;
    zoom_label_pos = label->pos();
    zoom_remembered = true;
    follow_pointer();
    label->update();
}

// Whether cells are at least grid_min_cell screen pixels wide and high.
bool MainWindow::fine_cells() const
{
    const double screen = label->devicePixelRatioF();
    return view_width * screen >= grid_min_cell * image_cols - 1e-9
           && view_height * screen >= grid_min_cell * image_rows - 1e-9;
}

void MainWindow::paint_view(const QRect &exposed)
{
    // Without a picture there is nothing to show and nothing to mark.
    const QRect area = exposed & QRect(0, 0, view_width, view_height);
    if (!image_loaded || area.isEmpty())
        return;
    QPainter painter(label);
    painter.drawImage(area.topLeft(), composed_view(area));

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
    const auto marked = [this](int col, int row) {
        return col >= 0 && row >= 0 && col < image_cols && row < image_rows && cell_marks[row][col] == 1;
    };
    if (fine_cells()) {
        // Each view pixel shows exactly its own cell: tinted when marked, in
        // an edge tone where the marked area ends. The grid draws each cell
        // edge as a dark line on the cell's first pixel beside a light one on
        // the pixel before it; the last column and row close with a dark line
        // on their last pixel. Composed here, a pixel on two lines is
        // covered once.
        const bool grid = grid_shown;
        std::vector<int> cols(area.width());
        std::vector<char> first_x(area.width());
        std::vector<char> last_x(area.width());
        for (int x = 0; x < area.width(); ++x) {
            const int pixel = area.left() + x;
            cols[x] = cell_of(pixel, view_width, image_cols);
            first_x[x] = pixel == cell_edge(cols[x], view_width, image_cols);
            last_x[x] = pixel + 1 == cell_edge(cols[x] + 1, view_width, image_cols);
        }
        for (int y = 0; y < area.height(); ++y) {
            const int pixel = area.top() + y;
            const int row = cell_of(pixel, view_height, image_rows);
            const bool first_y = pixel == cell_edge(row, view_height, image_rows);
            const bool last_y = pixel + 1 == cell_edge(row + 1, view_height, image_rows);
            const QRgb *picture = reinterpret_cast<const QRgb *>(image_pixmap.constScanLine(row));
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
                    const bool dark = first_x[x] || first_y || (last_x[x] && col + 1 == image_cols)
                                      || (last_y && row + 1 == image_rows);
                    const bool light = (last_x[x] && col + 1 < image_cols) || (last_y && row + 1 < image_rows);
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
    const int reach = label->devicePixelRatioF() < mark_min_screen ? 1 : 0;
    const MarkSums sums(cell_marks);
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
    const std::vector<Covered> cols = covered(area.left(), area.width(), view_width, image_cols);
    const std::vector<Covered> rows = covered(area.top(), area.height(), view_height, image_rows);
    for (int y = 0; y < area.height(); ++y) {
        const QRgb *picture = reinterpret_cast<const QRgb *>(image_pixmap.constScanLine(rows[y].own));
        QRgb *line = reinterpret_cast<QRgb *>(shown.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            const QRgb base = picture[cols[x].own];
            line[x] = sums.any(rows[y].first, rows[y].last, cols[x].first, cols[x].last) ? mark_edge(base) : base;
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
    if (through.size() >= 2)
        draw_two_tone(painter, through, 2, false);
    // Dashed: the edge to the pointer, and the edge that will close the
    // outline from there back to the first vertex.
    const QPointF tip = pointer_in_view ? QPointF(pointer) + centre : through.last();
    if (pointer_in_view)
        draw_two_tone(painter, {through.last(), tip}, 1, true);
    if (through.size() >= 2)
        draw_two_tone(painter, {tip, through.first()}, 1, true);
    painter.setPen(QPen(outline_light, 1));
    painter.setBrush(outline_colour);
    for (const QPointF &point : through)
        painter.drawRect(QRectF(point.x() - 3, point.y() - 3, 6, 6));
}

void MainWindow::set_cell(int col, int row, int value)
{
    int &mark = cell_marks[row][col];
    if (mark == value)
        return;
    undo_steps.back().push_back({col, row, mark, value});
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

void MainWindow::close_outline(int value)
{
    // Below one view pixel per cell the outline is filled on the picture's
    // own pixels, so that no cell row or column between view pixels is skipped.
    const QSize space(std::max(view_width, image_cols), std::max(view_height, image_rows));
    QVector<QPointF> vertices;
    for (const QPointF &point : outline_points)
        vertices.append(QPointF(point.x() * space.width() / view_width, point.y() * space.height() / view_height));
    undo_steps.emplace_back();
    for (const QPoint &cell : outline_cells(vertices, space, QSize(image_cols, image_rows)))
        set_cell(cell.x(), cell.y(), value);
    const int changed = static_cast<int>(undo_steps.back().size());
    if (changed == 0)
        undo_steps.pop_back();
    else
        redo_steps.clear();

    outline_mode = false;
    outline_points.clear();
    show_mode();
    if (changed > 0)
        marks_changed();
    label->update();
    statusbar->showMessage(value == 1 ? QString("The outline marked %1 more").arg(count_text(changed, "cell"))
                                      : QString("The outline cleared %1").arg(count_text(changed, "cell")));
}

void MainWindow::cancel_outline()
{
    outline_mode = false;
    outline_points.clear();
    show_mode();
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
    Step step = std::move(undo_steps.back());
    undo_steps.pop_back();
    for (auto change = step.rbegin(); change != step.rend(); ++change)
        cell_marks[change->row][change->col] = change->before;
    redo_steps.push_back(std::move(step));
    stroke_active = false;
    marks_changed();
}

void MainWindow::redo_last()
{
    if (redo_steps.empty()) {
        statusbar->showMessage("Nothing to redo");
        return;
    }
    Step step = std::move(redo_steps.back());
    redo_steps.pop_back();
    for (const CellChange &change : step)
        cell_marks[change.row][change.col] = change.after;
    undo_steps.push_back(std::move(step));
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
    // A flag.txt of another grid most likely holds the work on another
    // picture; Ombrila would read it sheared, and replacing it loses it.
    const FlagFileRead existing = read_flag_file(flag_file_name, image_rows, image_cols);
    const QString other = other_picture_of_flags();
    if (existing.state != FlagFileState::missing && !other.isEmpty()) {
        const QString question = QString("flag.txt holds %1 made on %2, another picture. Replace it?")
                                     .arg(count_text(existing.file_marked, "marked cell"), other);
        if (ask_to_replace_flags(question) != QMessageBox::Yes) {
            statusbar->showMessage("Not saved: flag.txt is kept as it was");
            return false;
        }
    } else if (existing.state == FlagFileState::other_shape && existing.file_rows > 0) {
        const QString grid = existing.file_cols >= 0
                                 ? QString("a grid of %1 x %2 cells").arg(existing.file_cols).arg(existing.file_rows)
                                 : QString("%1 rows of different lengths").arg(existing.file_rows);
        const QString question = QString("flag.txt holds %1 with %2, not this picture's %3 x %4. Replace it?")
                                     .arg(grid, count_text(existing.file_marked, "marked cell"))
                                     .arg(image_cols).arg(image_rows);
        if (ask_to_replace_flags(question) != QMessageBox::Yes) {
            statusbar->showMessage("Not saved: flag.txt is kept as it was");
            return false;
        }
    }
    const QByteArray text = flag_text(cell_marks);
    if (!write_flag_file(flag_file_name, text)) {
        statusbar->showMessage("Cannot write flag.txt");
        return false;
    }
    // Beside it, what the marks belong to, so that Ombrila and the next
    // Selvane can tell marks made on another picture or grid.
    const bool recorded = write_flag_picture(
        flag_file_name, {file_name, QSize(image_cols, image_rows), picture_digest, sha256_hex(text)});
    modified = false;
    update_title();
    statusbar->showMessage(QString("Saved %1 of %2 x %3 to flag.txt%4")
                               .arg(count_text(marked_count, "marked cell")).arg(image_cols).arg(image_rows)
                               .arg(recorded ? "" : ", but flag_picture.txt could not be written"));
    return true;
}

// The picture flag.txt's marks were made on, by its name, when
// flag_picture.txt says it was another one than the picture open now; else
// empty (also for a flag.txt without a record, as older ones are).
QString MainWindow::other_picture_of_flags() const
{
    const std::optional<FlagPicture> record = read_flag_picture(flag_file_name);
    if (!record || record->picture_sha256 == picture_digest)
        return QString();
    return QFileInfo(record->picture).fileName();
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
    label_markedCount->setText(count_text(marked_count, "marked cell"));
    update_title();
    label->update();
}

// The buttons show which mode is on, the pointer over the picture is a
// crosshair while clicks mark, and the status bar's hint says what a click does.
void MainWindow::show_mode()
{
    pushButton_choose11Pixel->setChecked(grid_shown);
    pushButton_chooseReign->setChecked(outline_mode);
    label->setCursor(image_loaded && grid_shown ? Qt::CrossCursor : Qt::ArrowCursor);
    if (!image_loaded)
        statusbar->set_hint("Open a picture (Open or Ctrl+O) to mark its cells");
    else if (!grid_shown)
        statusbar->set_hint("Press \"choose 1*1 pixel\" to mark cells");
    else if (outline_mode)
        statusbar->set_hint("Outline: click the corners; right-click marks the cells inside, "
                            "Shift+right-click clears them");
    else
        statusbar->set_hint("Click a cell to mark or unmark it; drag across cells to do the same");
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

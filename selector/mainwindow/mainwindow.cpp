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
#include <QImage>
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

#include "mainwindow/cell_canvas.h"
#include "mainwindow/flag_picture.h"
#include "mainwindow/outline_fill.h"
#include "mainwindow/picture_cells.h"
#include "mainwindow/status_bar.h"

namespace {

const QString flag_file_name = "flag.txt";

constexpr double zoom_step = 1.25;
constexpr double zoom_max = 64;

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

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setup_form();
    add_shortcuts();
    size_fields();
    connect(pushButton, &QPushButton::clicked, this, &MainWindow::choose_picture);
    connect(pushButton_choose11Pixel, &QPushButton::clicked, this, &MainWindow::switch_marking);
    connect(pushButton_Save, &QPushButton::clicked, this, &MainWindow::save_marks);
    connect(pushButton_chooseReign, &QPushButton::clicked, this, &MainWindow::switch_outline);
    connect(pushButton_exit, &QPushButton::clicked, this, &QWidget::close);
    connect(label, &CellCanvas::left_pressed, this, &MainWindow::view_left_press);
    connect(label, &CellCanvas::right_pressed, this, &MainWindow::view_right_press);
    connect(label, &CellCanvas::pointer_moved, this, &MainWindow::view_move);
    connect(label, &CellCanvas::released, this, [this] { stroke_active = false; });
    connect(label, &CellCanvas::pointer_left, lineEdit_position, &QLineEdit::clear);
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
    scene.image_pixmap = image.convertToFormat(QImage::Format_RGB32);
    scene.image_loaded = true;
    file_name = path;
    picture_digest = file_sha256_hex(path);
    scene.image_rows = image.height();
    scene.image_cols = image.width();
    lineEdit_ImageSize->setText(QString::number(scene.image_rows) + "," + QString::number(scene.image_cols));

    // Vertices, strokes, undo steps and the zoom anchor belong to the old grid.
    scene.outline_mode = false;
    scene.outline_points.clear();
    label->clear_hover();
    stroke_active = false;
    press_cell = Cell();
    undo_steps.clear();
    redo_steps.clear();
    zoom_remembered = false;
    lineEdit_position->clear();
    show_mode();

    const FlagFileRead flags = read_flag_file(flag_file_name, scene.image_rows, scene.image_cols);
    const QString other = other_picture_of_flags();
    const bool loaded = flags.state == FlagFileState::loaded && other.isEmpty();
    if (loaded)
        scene.cell_marks = flags.marks;
    else
        scene.cell_marks.assign(scene.image_rows, std::vector<int>(scene.image_cols, 0));
    modified = false;
    marks_changed(false);

    QString message = QString("Opened %1, %2 x %3 cells")
                          .arg(QFileInfo(path).fileName()).arg(scene.image_cols).arg(scene.image_rows);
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

void MainWindow::choose_picture()
{
    const QString chosen = QFileDialog::getOpenFileName(
        this, "Please choose an image file", QString(),
        "Image Files(*.jpg *.png *.bmp *.pgm *.pbm);;All(*.*)");
    if (chosen.isEmpty() || !may_drop_marks())
        return;
    open_picture(chosen);
}

void MainWindow::switch_marking()
{
    stroke_active = false;
    if (!scene.image_loaded) {
        scene.grid_shown = false;
        show_mode();
        statusbar->showMessage("Open a picture first: without one there are no cells to mark");
        return;
    }
    scene.grid_shown = !scene.grid_shown;
    if (!scene.grid_shown && scene.outline_mode) {
        scene.outline_mode = false;
        scene.outline_points.clear();
    }
    statusbar->clearMessage();
    show_mode();
    label->update();
}

void MainWindow::switch_outline()
{
    if (scene.outline_mode) {
        cancel_outline();
        return;
    }
    if (!scene.image_loaded) {
        show_mode();
        statusbar->showMessage("Open a picture first: without one there are no cells to mark");
        return;
    }
    scene.outline_mode = true;
    scene.outline_points.clear();
    statusbar->clearMessage();
    show_mode();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Beside the picture: where the pointer is, and Ctrl+wheel zooms.
    if (watched == scrollArea->viewport()) {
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
    label = new CellCanvas(scene);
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
    add({"Ctrl+O"}, [this] { choose_picture(); });
    add({"Ctrl+S"}, [this] { save_marks(); });
    add({"Ctrl+Z"}, [this] { undo_last(); });
    add({"Ctrl+Shift+Z"}, [this] { redo_last(); });
    add({"Ctrl+Q"}, [this] { close(); });
    add({"Ctrl++", "Ctrl+="}, [this] { set_zoom(view_zoom * zoom_step); });
    add({"Ctrl+-"}, [this] { set_zoom(view_zoom / zoom_step); });
    add({"Ctrl+0"}, [this] { fit_to_window(); });
    add({"Esc"}, [this] {
        if (scene.outline_mode)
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

// A right press closes an outline; it does nothing else.
void MainWindow::view_right_press(Qt::KeyboardModifiers modifiers, bool second_of_double)
{
    if (!scene.outline_mode || second_of_double)
        return;
    if (scene.outline_points.size() < 3)
        statusbar->showMessage("An outline needs at least three corners");
    else
        close_outline((modifiers & Qt::ShiftModifier) ? 0 : 1);
}

void MainWindow::view_left_press(QPoint position, bool second_of_double)
{
    if (!scene.image_loaded) {
        statusbar->showMessage("Open a picture first (Open or Ctrl+O): without one there are no cells to mark");
        return;
    }
    if (!scene.grid_shown) {
        statusbar->showMessage("Press \"choose 1*1 pixel\" first to mark cells");
        return;
    }
    const Cell cell = label->cell_at(position);
    if (!cell.valid())
        return;
    lineEdit_position->setText(QString("%1,%2").arg(cell.row).arg(cell.col));
    if (scene.outline_mode) {
        // The first press of a double click placed the vertex already.
        if (!second_of_double) {
            scene.outline_points.append(QPointF(position));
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
    stroke_value = scene.cell_marks[cell.row][cell.col] != 0 ? 0 : 1;
    set_cell(cell.col, cell.row, stroke_value);
    stroke_active = true;
    stroke_last = cell;
    press_cell = cell;
    marks_changed();
}

void MainWindow::view_move(Qt::MouseButtons held)
{
    pointer_on_viewport = label->mapToParent(label->pointer());
    pointer_over_viewport = true;
    const Cell hover = label->hover();
    lineEdit_position->setText(hover.valid() ? QString("%1,%2").arg(hover.row).arg(hover.col) : QString());
    if (stroke_active && (held & Qt::LeftButton) && hover.valid()) {
        const size_t changes = undo_steps.back().size();
        stroke_to(hover);
        if (undo_steps.back().size() != changes)
            marks_changed();
    }
}

// After a scroll or a zoom the picture has moved under a pointer that stood
// still: the hover box and the cell field take the cell now under it.
void MainWindow::follow_pointer()
{
    if (!pointer_over_viewport)
        return;
    const QPoint pointer = pointer_on_viewport - label->pos();
    label->set_pointer(pointer, label->rect().contains(pointer));
    const Cell hover = label->hover();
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
    const QPointF old_cell(double(scene.view_width) / scene.image_cols, double(scene.view_height) / scene.image_rows);
    const QPointF point = zoom_remembered && anchor == zoom_anchor && label->pos() == zoom_label_pos
                              ? zoom_point
                              : QPointF((anchor.x() - label->x()) / old_cell.x(),
                                        (anchor.y() - label->y()) / old_cell.y());
    const int old_width = scene.view_width;
    const int old_height = scene.view_height;

    view_zoom = zoom;
    resize_view();
    for (QPointF &vertex : scene.outline_points)
        vertex = QPointF(vertex.x() * scene.view_width / old_width, vertex.y() * scene.view_height / old_height);
    const QPointF cell(double(scene.view_width) / scene.image_cols, double(scene.view_height) / scene.image_rows);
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

void MainWindow::set_cell(int col, int row, int value)
{
    int &mark = scene.cell_marks[row][col];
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
    const QSize space(std::max(scene.view_width, scene.image_cols), std::max(scene.view_height, scene.image_rows));
    QVector<QPointF> vertices;
    for (const QPointF &point : scene.outline_points)
        vertices.append(QPointF(point.x() * space.width() / scene.view_width, point.y() * space.height() / scene.view_height));
    undo_steps.emplace_back();
    for (const QPoint &cell : outline_cells(vertices, space, QSize(scene.image_cols, scene.image_rows)))
        set_cell(cell.x(), cell.y(), value);
    const int changed = static_cast<int>(undo_steps.back().size());
    if (changed == 0)
        undo_steps.pop_back();
    else
        redo_steps.clear();

    scene.outline_mode = false;
    scene.outline_points.clear();
    show_mode();
    if (changed > 0)
        marks_changed();
    label->update();
    statusbar->showMessage(value == 1 ? QString("The outline marked %1 more").arg(count_text(changed, "cell"))
                                      : QString("The outline cleared %1").arg(count_text(changed, "cell")));
}

void MainWindow::cancel_outline()
{
    scene.outline_mode = false;
    scene.outline_points.clear();
    show_mode();
    label->update();
    statusbar->showMessage("Outline cancelled");
}

void MainWindow::drop_last_vertex()
{
    if (!scene.outline_mode || scene.outline_points.isEmpty())
        return;
    scene.outline_points.removeLast();
    label->update();
}

void MainWindow::undo_last()
{
    // While an outline is drawn its last click is its last vertex.
    if (scene.outline_mode && !scene.outline_points.isEmpty()) {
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
        scene.cell_marks[change->row][change->col] = change->before;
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
        scene.cell_marks[change.row][change.col] = change.after;
    undo_steps.push_back(std::move(step));
    stroke_active = false;
    marks_changed();
}

bool MainWindow::save_marks()
{
    // Marks on the default grid belong to no picture; Ombrila could only misread them.
    if (!scene.image_loaded) {
        statusbar->showMessage("No picture is open: nothing saved");
        return false;
    }
    // A flag.txt of another grid most likely holds the work on another
    // picture; Ombrila would read it sheared, and replacing it loses it.
    const FlagFileRead existing = read_flag_file(flag_file_name, scene.image_rows, scene.image_cols);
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
                                     .arg(scene.image_cols).arg(scene.image_rows);
        if (ask_to_replace_flags(question) != QMessageBox::Yes) {
            statusbar->showMessage("Not saved: flag.txt is kept as it was");
            return false;
        }
    }
    const QByteArray text = flag_text(scene.cell_marks);
    if (!write_flag_file(flag_file_name, text)) {
        statusbar->showMessage("Cannot write flag.txt");
        return false;
    }
    // Beside it, what the marks belong to, so that Ombrila and the next
    // Selvane can tell marks made on another picture or grid.
    const bool recorded = write_flag_picture(
        flag_file_name, {file_name, QSize(scene.image_cols, scene.image_rows), picture_digest, sha256_hex(text)});
    modified = false;
    update_title();
    statusbar->showMessage(QString("Saved %1 of %2 x %3 to flag.txt%4")
                               .arg(count_text(marked_count, "marked cell")).arg(scene.image_cols).arg(scene.image_rows)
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
        modified = scene.image_loaded;
        statusbar->clearMessage();
    }
    marked_count = 0;
    for (const std::vector<int> &row : scene.cell_marks)
        marked_count += static_cast<int>(std::count(row.begin(), row.end(), 1));
    label_markedCount->setText(count_text(marked_count, "marked cell"));
    update_title();
    label->update();
}

// The buttons show which mode is on, the pointer over the picture is a
// crosshair while clicks mark, and the status bar's hint says what a click does.
void MainWindow::show_mode()
{
    pushButton_choose11Pixel->setChecked(scene.grid_shown);
    pushButton_chooseReign->setChecked(scene.outline_mode);
    label->setCursor(scene.image_loaded && scene.grid_shown ? Qt::CrossCursor : Qt::ArrowCursor);
    if (!scene.image_loaded)
        statusbar->set_hint("Open a picture (Open or Ctrl+O) to mark its cells");
    else if (!scene.grid_shown)
        statusbar->set_hint("Press \"choose 1*1 pixel\" to mark cells");
    else if (scene.outline_mode)
        statusbar->set_hint("Outline: click the corners; right-click marks the cells inside, "
                            "Shift+right-click clears them");
    else
        statusbar->set_hint("Click a cell to mark or unmark it; drag across cells to do the same");
}

void MainWindow::update_title()
{
    if (!scene.image_loaded)
        setWindowTitle("Selvane");
    else
        setWindowTitle(QFileInfo(file_name).fileName() + (modified ? "*" : "") + " - Selvane");
}

void MainWindow::resize_view()
{
    scene.view_width = std::max(1, static_cast<int>(scene.image_cols * view_zoom + 1e-9));
    scene.view_height = std::max(1, static_cast<int>(scene.image_rows * view_zoom + 1e-9));
    label->resize(scene.view_width, scene.view_height);
}

// The zoom at which the whole picture fills the scroll area without scroll bars.
double MainWindow::fit_zoom() const
{
    const QSize room = scrollArea->maximumViewportSize();
    if (room.isEmpty())
        return view_zoom;
    return std::min(double(room.width()) / scene.image_cols, double(room.height()) / scene.image_rows);
}

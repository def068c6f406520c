#include "mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolBar>
#include <QUrl>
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

constexpr double zoom_step = 1.25;
constexpr double zoom_max = 64;
constexpr int recent_max = 8;                           // pictures the Open Recent menu keeps
const char *const recent_key = "recentPictures";
const char *const geometry_key = "geometry";

// "1 marked cell", "2 marked cells".
QString count_text(int count, const QString &noun)
{
    return QString("%1 %2%3").arg(count).arg(noun).arg(count == 1 ? "" : "s");
}

// What a step that set many cells to value did: "3 more cells marked" or
// "2 cells cleared", counting only the cells it changed.
QString set_cells_text(int value, int changed)
{
    return value == 1 ? QString("%1 marked").arg(count_text(changed, "more cell"))
                      : QString("%1 cleared").arg(count_text(changed, "cell"));
}

// Rich text, so that Qt wraps a long tooltip instead of showing one long line.
QString wrapped_tip(const QString &text)
{
    return "<p>" + text.toHtmlEscaped() + "</p>";
}

// "Ctrl+S" for a tooltip: the first of the action's shortcuts, as the menu shows it.
QString key_text(const QAction *action)
{
    return action->shortcut().toString(QKeySequence::NativeText);
}

// A cell size "C x R": columns first, as flag_picture.txt records it.
QString size_text(int cols, int rows)
{
    return QString("%1 x %2").arg(cols).arg(rows);
}

// A cell position "col,row", in the order of the sizes.
QString position_text(GridCell cell)
{
    return cell.valid() ? QString("%1,%2").arg(cell.col).arg(cell.row) : QString();
}

// The one local file a drag carries, else empty.
QString dropped_file(const QMimeData *data)
{
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1 || !data->urls().first().isLocalFile())
        return QString();
    return data->urls().first().toLocalFile();
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setup_form();
    add_actions();
    size_fields();
    connect(pushButton, &QPushButton::clicked, this, &MainWindow::choose_picture);
    connect(pushButton_choose11Pixel, &QPushButton::clicked, this, &MainWindow::switch_marking);
    connect(pushButton_Save, &QPushButton::clicked, this, &MainWindow::save_marks);
    connect(pushButton_chooseReign, &QPushButton::clicked, this, &MainWindow::switch_outline);
    connect(pushButton_exit, &QPushButton::clicked, this, &QWidget::close);
    connect(label, &CellCanvas::left_pressed, this, &MainWindow::view_left_press);
    connect(label, &CellCanvas::right_pressed, this, &MainWindow::view_right_press);
    connect(label, &CellCanvas::pointer_moved, this, &MainWindow::view_move);
    connect(label, &CellCanvas::released, this, &MainWindow::view_release);
    connect(label, &CellCanvas::pointer_left, lineEdit_position, &QLineEdit::clear);
    for (QObject *watched : std::initializer_list<QObject *>{scrollArea->viewport(), stage, label, scrollArea})
        watched->installEventFilter(this);
    scrollArea->viewport()->setMouseTracking(true);
    stage->setMouseTracking(true);
    for (QScrollBar *bar : {scrollArea->horizontalScrollBar(), scrollArea->verticalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, &MainWindow::follow_pointer);
    setAcceptDrops(true);
    resize_view();
    marks_changed(false);
    show_mode();
    update_recent_menu();
    // A window the user sized before comes back so; else it takes the
    // picture's shape on the screen.
    const QByteArray geometry = QSettings().value(geometry_key).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            fit_into(screen->availableGeometry());
    }
    scrollArea->setFocus();
}

bool MainWindow::open_picture(const QString &path)
{
    const PictureRead read = read_picture_in_cells(path, picture_cells);
    if (read.image.isNull()) {
        tell(QString("Cannot open picture %1: %2").arg(path, read.problem));
        return false;
    }
    const QImage &image = read.image;
    scene.image_pixmap = image.convertToFormat(QImage::Format_RGB32);
    scene.image_loaded = true;
    file_name = path;
    picture_digest = file_sha256_hex(path);
    scene.image_rows = image.height();
    scene.image_cols = image.width();
    size_problem = ombrila_needs(read.pixels, picture_cells);
    lineEdit_ImageSize->setText(size_text(scene.image_cols, scene.image_rows));

    // Vertices, strokes, undo steps and the zoom anchor belong to the old grid.
    scene.outline_mode = false;
    scene.outline_points.clear();
    scene.rectangle = QRect();
    if (!size_problem.isEmpty())
        scene.grid_shown = false;
    label->clear_hover();
    stroke_active = false;
    rectangle_active = false;
    press_cell = Cell();
    undo_steps.clear();
    redo_steps.clear();
    saved_step_id = 0;
    zoom_remembered = false;
    lineEdit_position->clear();
    show_mode();

    const FlagFileRead flags = read_flag_file(flag_file_name, scene.image_rows, scene.image_cols);
    const QString other = other_picture_of_flags();
    const bool loaded = flags.state == FlagFileState::loaded && other.isEmpty() && size_problem.isEmpty();
    if (loaded)
        scene.cell_marks = flags.marks;
    else
        scene.cell_marks.assign(scene.image_rows, std::vector<int>(scene.image_cols, 0));
    modified = false;
    marks_changed(false);
    remember_picture(path);

    const QString flag_name = QFileInfo(flag_file_name).fileName();
    QString message = QString("Opened %1, %2 cells").arg(QFileInfo(path).fileName(), size_text(scene.image_cols, scene.image_rows));
    if (picture_cells > 0)
        message += QString(" (--cells %1)").arg(picture_cells);
    if (!size_problem.isEmpty())
        message = QString("Opened %1, %2; View > Cells sets the grid").arg(QFileInfo(path).fileName(), size_problem);
    else if (loaded)
        message += QString(", %1 from %2").arg(count_text(marked_count, "marked cell"), flag_name);
    else if (flags.state != FlagFileState::missing && !other.isEmpty())
        message += QString("; %1 holds the marks of %2, another picture, and was not loaded").arg(flag_name, other);
    else if (flags.state == FlagFileState::other_shape)
        message += QString("; %1 does not fit this picture and was not loaded").arg(flag_name);
    tell(message);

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
    const QSize room = (available.size() - frame_room).expandedTo(QSize(1, 1));
    // Around the view: menus, tool bar, buttons, fields, scroll bars and
    // status bar, as laid out now; the picture gets the rest.
    if (layout() != nullptr)
        layout()->activate();
    const QSize chrome = (size() - scrollArea->maximumViewportSize()).expandedTo(QSize(0, 0));
    const QSize picture_room = (room - chrome).expandedTo(QSize(1, 1));
    // A tiny picture is not blown up to fill the screen.
    const double zoom = std::min({double(picture_room.width()) / scene.image_cols,
                                  double(picture_room.height()) / scene.image_rows, zoom_max});
    const QSize picture(static_cast<int>(scene.image_cols * zoom), static_cast<int>(scene.image_rows * zoom));
    resize((chrome + picture).expandedTo(minimumSizeHint()).boundedTo(room));
    move(available.x() + std::max(0, (available.width() - width() - frame_room.width()) / 2),
         available.y() + std::max(0, (available.height() - height() - frame_room.height()) / 2));
    // Once shown, the layout is final: shape it again then, unless the
    // window has been resized since.
    shape_room = isVisible() ? QRect() : available;
    shaped_size = size();
}

void MainWindow::set_zoom(double zoom, QPoint anchor)
{
    const QWidget *viewport = scrollArea->viewport();
    fit_active = false;
    if (anchor.isNull())
        zoom_about(zoom, QPointF(viewport->width() / 2.0, viewport->height() / 2.0));
    else
        zoom_about(zoom, QPointF(anchor) + QPointF(0.5, 0.5)); // the middle of the pixel
}

void MainWindow::fit_to_window()
{
    const QSize room = scrollArea->viewport()->size();
    view_zoom = fit_zoom();
    const int old_width = scene.view_width;
    const int old_height = scene.view_height;
    resize_view();
    for (QPointF &vertex : scene.outline_points)
        vertex = QPointF(vertex.x() * scene.view_width / old_width, vertex.y() * scene.view_height / old_height);
    place_view(QPointF((room.width() - scene.view_width) / 2, (room.height() - scene.view_height) / 2));
    fit_active = true;
    zoom_remembered = false;
    follow_pointer();
    label->update();
}

void MainWindow::tell(const QString &message)
{
    statusbar->showMessage(message, message_ms);
}

void MainWindow::choose_picture()
{
    const QString chosen = QFileDialog::getOpenFileName(this, "Please choose an image file", QString(), picture_filter());
    if (chosen.isEmpty() || !may_drop_marks())
        return;
    open_picture(chosen);
}

void MainWindow::open_recent(const QString &path)
{
    if (may_drop_marks())
        open_picture(path);
}

// Whether clicks may mark now; says why not in the status bar.
bool MainWindow::can_mark()
{
    if (!scene.image_loaded) {
        tell("Open a picture first (File > Open, Ctrl+O): without one there are no cells to mark");
        return false;
    }
    if (!size_problem.isEmpty()) {
        tell(size_problem + "; View > Cells sets the grid");
        return false;
    }
    return true;
}

void MainWindow::switch_marking()
{
    stroke_active = false;
    if (!scene.grid_shown && !can_mark()) {
        show_mode();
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

// The outline tool turns marking on with it, so that its corner clicks count.
void MainWindow::switch_outline()
{
    if (scene.outline_mode) {
        cancel_outline();
        return;
    }
    if (!can_mark()) {
        show_mode();
        return;
    }
    scene.grid_shown = true;
    scene.outline_mode = true;
    scene.outline_points.clear();
    statusbar->clearMessage();
    show_mode();
    label->update();
}

void MainWindow::choose_cells()
{
    if (!scene.image_loaded) {
        tell("Open a picture first (File > Open, Ctrl+O)");
        return;
    }
    const int cells = ask_cells(picture_cells);
    if (cells < 0 || !may_drop_marks())
        return;
    picture_cells = cells;
    modified = false;
    open_picture(file_name);
}

void MainWindow::mark_all(int value)
{
    if (!can_mark())
        return;
    begin_step();
    for (int row = 0; row < scene.image_rows; ++row)
        for (int col = 0; col < scene.image_cols; ++col)
            set_cell(col, row, value);
    const int changed = static_cast<int>(undo_steps.back().changes.size());
    if (end_step())
        marks_changed();
    tell(set_cells_text(value, changed));
}

void MainWindow::invert_marks()
{
    if (!can_mark())
        return;
    begin_step();
    for (int row = 0; row < scene.image_rows; ++row)
        for (int col = 0; col < scene.image_cols; ++col)
            set_cell(col, row, scene.cell_marks[row][col] == 1 ? 0 : 1);
    if (end_step())
        marks_changed();
    tell(QString("Marks inverted: %1 now").arg(count_text(marked_count, "marked cell")));
}

void MainWindow::set_brush(int cells)
{
    scene.brush = cells;
    for (QAction *action : brush_actions)
        action->setChecked(action->data().toInt() == cells);
    show_mode();
    label->update();
}

void MainWindow::save_as()
{
    if (!scene.image_loaded) {
        tell("No picture is open: nothing saved");
        return;
    }
    const QString chosen = ask_flag_path();
    if (chosen.isEmpty())
        return;
    save_to(chosen);
}

// A middle drag, or a left drag with space held, moves the view like a
// hand; events of the picture, the stage and the viewport all come here.
bool MainWindow::pan_event(QObject *watched, QEvent *event)
{
    if (watched != label && watched != stage && watched != scrollArea->viewport())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const QMouseEvent *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::MiddleButton && !(mouse->button() == Qt::LeftButton && space_held))
            return false;
        panning = true;
        pan_last = mouse->globalPos();
        label->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    case QEvent::MouseMove: {
        if (!panning)
            return false;
        const QMouseEvent *mouse = static_cast<QMouseEvent *>(event);
        const QPoint moved = mouse->globalPos() - pan_last;
        pan_last = mouse->globalPos();
        pointer_on_viewport = scrollArea->viewport()->mapFromGlobal(mouse->globalPos());
        scroll_by(-moved.x(), -moved.y());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!panning)
            return false;
        panning = false;
        show_mode();
        return true;
    }
    default:
        return false;
    }
}

void MainWindow::scroll_by(int dx, int dy)
{
    QScrollBar *horizontal = scrollArea->horizontalScrollBar();
    QScrollBar *vertical = scrollArea->verticalScrollBar();
    horizontal->setValue(horizontal->value() + dx);
    vertical->setValue(vertical->value() + dy);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (pan_event(watched, event))
        return true;
    if (watched == scrollArea && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const QKeyEvent *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Space) {
            if (!key->isAutoRepeat()) {
                space_held = event->type() == QEvent::KeyPress;
                if (!space_held)
                    panning = false;
                show_mode();
            }
            return true;
        }
    }
    if (watched == scrollArea && event->type() == QEvent::FocusOut) {
        space_held = false;
        show_mode();
    }
    // Beside the picture: where the pointer is; Ctrl+wheel zooms and
    // Shift+wheel scrolls sideways.
    if (watched == scrollArea->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove:
            pointer_on_viewport = static_cast<QMouseEvent *>(event)->pos();
            pointer_over_viewport = true;
            break;
        case QEvent::Leave:
            pointer_over_viewport = false;
            break;
        case QEvent::Resize:
            // The view keeps fitting the window until the user zooms; else
            // it stays where it is, kept in the viewport.
            if (fit_active && scene.image_loaded)
                fit_to_window();
            else
                place_view(QPointF(view_origin()));
            break;
        case QEvent::Wheel: {
            // The scroll that follows moves the picture under the pointer;
            // the hover box follows from this position.
            const QWheelEvent *wheel = static_cast<QWheelEvent *>(event);
            pointer_on_viewport = wheel->position().toPoint();
            pointer_over_viewport = true;
            if (wheel->modifiers() & Qt::ControlModifier) {
                fit_active = false;
                zoom_about(view_zoom * std::pow(zoom_step, wheel->angleDelta().y() / 120.0),
                           QPointF(pointer_on_viewport) + QPointF(0.5, 0.5));
                return true;
            }
            if ((wheel->modifiers() & Qt::ShiftModifier) && wheel->angleDelta().x() == 0) {
                // Lines as a plain wheel scrolls them, but across.
                const QScrollBar *bar = scrollArea->horizontalScrollBar();
                const double lines = wheel->angleDelta().y() / 120.0 * QApplication::wheelScrollLines();
                scroll_by(-static_cast<int>(std::lround(lines * bar->singleStep())), 0);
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
    if (!may_drop_marks()) {
        event->ignore();
        return;
    }
    QSettings().setValue(geometry_key, saveGeometry());
    event->accept();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!shape_room.isNull() && size() == shaped_size)
        fit_into(shape_room);
    shape_room = QRect();
    if (fit_pending) {
        fit_pending = false;
        if (layout() != nullptr)
            layout()->activate();
        fit_to_window();
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!dropped_file(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QString path = dropped_file(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    if (may_drop_marks())
        open_picture(path);
}

QMessageBox::StandardButton MainWindow::ask_to_save()
{
    return QMessageBox::question(this, "Selvane",
                                 QString("The marks are not saved. Save them to %1?").arg(QFileInfo(flag_file_name).fileName()),
                                 QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                 QMessageBox::Save);
}

QMessageBox::StandardButton MainWindow::ask_to_replace_flags(const QString &question)
{
    return QMessageBox::question(this, "Selvane", question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No);
}

QString MainWindow::ask_flag_path()
{
    return QFileDialog::getSaveFileName(this, "Save the marks as", flag_file_name, "Marks (*.txt);;All files (*)");
}

int MainWindow::ask_cells(int current)
{
    bool ok = false;
    const int cells = QInputDialog::getInt(
        this, "Selvane",
        QString("Cells of the picture's longer side, as Ombrila's --cells (1 to %1; 0: one cell a pixel):").arg(max_cells),
        current, 0, max_cells, 1, &ok);
    return ok ? cells : -1;
}

void MainWindow::setup_form()
{
    setObjectName("MainWindow");
    centralwidget = new QWidget(this);
    centralwidget->setObjectName("centralwidget");

    const auto button = [this](const char *name, const QString &text) {
        QPushButton *made = new QPushButton(text, centralwidget);
        made->setObjectName(name);
        // A click leaves the keys with the view: space pans, arrows scroll.
        made->setFocusPolicy(Qt::TabFocus);
        return made;
    };
    pushButton = button("pushButton", "Open");
    pushButton_Save = button("pushButton_Save", "Save");
    pushButton_choose11Pixel = button("pushButton_choose11Pixel", "choose 1*1 pixel");
    pushButton_choose11Pixel->setCheckable(true);
    pushButton_chooseReign = button("pushButton_chooseReign", QString::fromUtf8("框选"));
    pushButton_chooseReign->setCheckable(true);
    pushButton_exit = button("pushButton_exit", "EXIT");

    const auto field = [this](const char *name, const QString &tip) {
        QLineEdit *made = new QLineEdit(centralwidget);
        made->setObjectName(name);
        made->setReadOnly(true);
        made->setFocusPolicy(Qt::NoFocus);
        made->setToolTip(wrapped_tip(tip));
        return made;
    };
    lineEdit_ImageSize = field("lineEdit_ImageSize", "Grid size in cells: columns x rows (the picture's width x height)");
    lineEdit_position = field("lineEdit_position", "The cell under the pointer: its column and row");
    QLabel *size_caption = new QLabel("Cells (cols x rows):", centralwidget);
    size_caption->setObjectName("label_ImageSize");
    size_caption->setBuddy(lineEdit_ImageSize);
    QLabel *position_caption = new QLabel("Cell (col,row):", centralwidget);
    position_caption->setObjectName("label_position");
    position_caption->setBuddy(lineEdit_position);

    scrollArea = new QScrollArea(centralwidget);
    scrollArea->setObjectName("scrollArea");
    scrollArea->setBackgroundRole(QPalette::Dark);
    scrollArea->setFocusPolicy(Qt::StrongFocus);
    // Scroll bars that come and go would resize the viewport and shift the
    // picture under the pointer at every zoom step across the size.
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The stage is at least the viewport; a picture smaller than it is
    // placed on it where the zoom keeps the point under the pointer.
    stage = new QWidget;
    stage->setObjectName("stage");
    label = new CellCanvas(scene, stage);
    scrollArea->setWidget(stage);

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
    toolBar = new QToolBar("Tools", this);
    toolBar->setObjectName("toolBar");
    addToolBar(toolBar);
    statusbar = new StatusBar(this);
    statusbar->setObjectName("statusbar");
    label_zoom = new QLabel(statusbar);
    label_zoom->setObjectName("label_zoom");
    label_zoom->setToolTip(wrapped_tip("Zoom: view pixels per cell, in percent"));
    statusbar->addPermanentWidget(label_zoom);
    label_markedCount = new QLabel(statusbar);
    label_markedCount->setObjectName("label_markedCount");
    statusbar->addPermanentWidget(label_markedCount);
    setStatusBar(statusbar);
}

// Every command is an action in a menu, with its shortcut and a status tip;
// the buttons of the form and the tool bar share them.
void MainWindow::add_actions()
{
    const auto make = [this](QMenu *menu, const char *name, const QString &text, QList<QKeySequence> keys,
                             const QString &tip, std::function<void()> handler) {
        QAction *action = new QAction(text, this);
        action->setObjectName(name);
        // Each sequence once, in the order given.
        QList<QKeySequence> unique;
        for (const QKeySequence &key : keys)
            if (!key.isEmpty() && !unique.contains(key))
                unique.append(key);
        action->setShortcuts(unique);
        const QString keys_text = unique.isEmpty() ? QString() : " (" + key_text(action) + ")";
        action->setStatusTip(tip + keys_text);
        action->setToolTip(wrapped_tip(tip + keys_text));
        connect(action, &QAction::triggered, this, handler);
        menu->addAction(action);
        addAction(action); // the shortcut works whatever has the focus
        return action;
    };
    const auto standard = [](QKeySequence::StandardKey key) { return QKeySequence::keyBindings(key); };

    QMenu *file = menubar->addMenu("&File");
    file->setObjectName("menu_file");
    QAction *open = make(file, "action_open", "&Open Picture...", standard(QKeySequence::Open),
                         "Open a picture to mark its cells", [this] { choose_picture(); });
    menu_recent = file->addMenu("Open &Recent");
    menu_recent->setObjectName("menu_recent");
    file->addSeparator();
    QAction *save = make(file, "action_save", "&Save", standard(QKeySequence::Save),
                         "Save the marks to flag.txt, with flag_picture.txt beside it", [this] { save_marks(); });
    make(file, "action_saveAs", "Save &As...", standard(QKeySequence::SaveAs) << QKeySequence("Ctrl+Shift+S"),
         "Save the marks to another file, with flag_picture.txt beside it", [this] { save_as(); });
    file->addSeparator();
    QAction *quit = make(file, "action_quit", "&Quit", standard(QKeySequence::Quit) << QKeySequence("Ctrl+Q"),
                         "Close the window; unsaved marks are asked about", [this] { close(); });

    QMenu *edit = menubar->addMenu("&Edit");
    edit->setObjectName("menu_edit");
    make(edit, "action_undo", "&Undo", standard(QKeySequence::Undo),
         "Take back the last click, drag, rectangle, outline or command", [this] { undo_last(); });
    // Both usual redo keys, whatever the platform's own list holds.
    make(edit, "action_redo", "&Redo",
         standard(QKeySequence::Redo) << QKeySequence("Ctrl+Shift+Z") << QKeySequence("Ctrl+Y"),
         "Do again what Undo took back", [this] { redo_last(); });
    edit->addSeparator();
    make(edit, "action_selectAll", "Mark &All Cells", standard(QKeySequence::SelectAll),
         "Mark every cell", [this] { mark_all(1); });
    make(edit, "action_clear", "&Clear All Marks", standard(QKeySequence::Deselect) << QKeySequence("Ctrl+Shift+A"),
         "Unmark every cell", [this] { mark_all(0); });
    make(edit, "action_invert", "&Invert Marks", {QKeySequence("Ctrl+I")},
         "Mark the unmarked cells and unmark the marked ones", [this] { invert_marks(); });
    edit->addSeparator();
    action_marking = make(edit, "action_marking", "&Mark Cells", {QKeySequence("M")},
                          "Marking on or off: while on, the grid shows and clicks or drags mark cells; "
                          "Shift+drag marks a rectangle",
                          [this] { switch_marking(); });
    action_marking->setCheckable(true);
    action_outline = make(edit, "action_outline", "&Outline", {QKeySequence("O")},
                          "Outline: left-click the corners, right-click to mark every cell inside "
                          "(Shift+right-click clears them); turns marking on",
                          [this] { switch_outline(); });
    action_outline->setCheckable(true);
    make(edit, "action_dropCorner", "&Drop Last Corner", {QKeySequence(Qt::Key_Backspace)},
         "Take back the outline's last corner", [this] { drop_last_vertex(); });
    make(edit, "action_cancelOutline", "Cancel O&utline", {QKeySequence(Qt::Key_Escape)},
         "Drop the outline being drawn", [this] {
             if (scene.outline_mode)
                 cancel_outline();
         });
    QMenu *brush = edit->addMenu("&Brush");
    brush->setObjectName("menu_brush");
    QActionGroup *brushes = new QActionGroup(this);
    for (int cells : {1, 3, 5}) {
        const QString name = QString("action_brush%1").arg(cells);
        QAction *action = make(brush, qPrintable(name), QString("&%1 x %1 Cells").arg(cells),
                               {QKeySequence(QString::number(cells))},
                               QString("A click or drag marks %1 x %1 cells around the pointer").arg(cells),
                               [this, cells] { set_brush(cells); });
        action->setCheckable(true);
        action->setChecked(cells == 1);
        action->setData(cells);
        brushes->addAction(action);
        brush_actions.push_back(action);
    }

    QMenu *view = menubar->addMenu("&View");
    view->setObjectName("menu_view");
    QAction *zoom_in = make(view, "action_zoomIn", "Zoom &In", standard(QKeySequence::ZoomIn) << QKeySequence("Ctrl+="),
                            "Zoom in about the middle; Ctrl+wheel zooms about the pointer",
                            [this] { set_zoom(view_zoom * zoom_step); });
    QAction *zoom_out = make(view, "action_zoomOut", "Zoom &Out", standard(QKeySequence::ZoomOut),
                             "Zoom out about the middle", [this] { set_zoom(view_zoom / zoom_step); });
    QAction *fit = make(view, "action_fit", "&Fit to Window", {QKeySequence("Ctrl+0")},
                        "Show the whole picture, and keep it fitted as the window is resized",
                        [this] { fit_to_window(); });
    view->addSeparator();
    action_grid = make(view, "action_grid", "Show &Grid", {QKeySequence("Ctrl+G")},
                       "Grid lines on or off while marking", [this] {
                           scene.grid_lines = action_grid->isChecked();
                           label->update();
                       });
    action_grid->setCheckable(true);
    action_grid->setChecked(true);
    make(view, "action_cells", "&Cells (--cells)...", {},
         "Show and mark the picture in the grid Ombrila's --cells N tiles", [this] { choose_cells(); });

    QMenu *help = menubar->addMenu("&Help");
    help->setObjectName("menu_help");
    make(help, "action_about", "&About Selvane", {}, "What Selvane does, its mouse and its keys", [this] {
        QMessageBox::about(this, "About Selvane",
                           "Selvane marks the cells of a picture that Ombrila tiles with single tiles only, "
                           "and saves them to flag.txt.\n\nMouse: click or drag to mark, Shift+drag for a "
                           "rectangle, middle-drag or Space+drag to pan, Ctrl+wheel to zoom, Shift+wheel to "
                           "scroll sideways. Sizes read columns x rows.");
    });

    for (QAction *action : {action_marking, action_outline})
        toolBar->addAction(action);
    toolBar->addSeparator();
    for (QAction *action : {zoom_in, zoom_out, fit})
        toolBar->addAction(action);

    // The form's buttons say what their actions say.
    const auto tip_from = [](QPushButton *button, const QAction *action, const QString &what) {
        button->setToolTip(action->toolTip());
        button->setStatusTip(what.isEmpty() ? action->statusTip() : what);
    };
    tip_from(pushButton, open, "");
    tip_from(pushButton_Save, save, "");
    tip_from(pushButton_exit, quit, "");
    tip_from(pushButton_choose11Pixel, action_marking, "");
    tip_from(pushButton_chooseReign, action_outline, "");
}

// Each field holds a size of five digits a side ("12345 x 12345") in the
// font it has now, so that a larger font or a high-dpi screen never cuts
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
        const QSize contents(metrics.horizontalAdvance("00000 x 00000") + 2 * 2 + text.left() + text.right()
                                 + widget.left() + widget.right(),
                             metrics.height());
        field->setFixedWidth(field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, field).width());
    }
}

// A right press closes an outline; it does nothing else. The outline
// closes as it was drawn: through the pointer's point when the dashed edges
// ran through it.
void MainWindow::view_right_press(Qt::KeyboardModifiers modifiers, bool second_of_double)
{
    if (!scene.outline_mode || second_of_double)
        return;
    QVector<QPointF> corners = scene.outline_points;
    if (label->pointer_inside() && !corners.isEmpty() && corners.last() != QPointF(label->pointer()))
        corners.append(QPointF(label->pointer()));
    if (corners.size() < 3) {
        tell("An outline needs at least three corners");
        return;
    }
    scene.outline_points = corners;
    close_outline((modifiers & Qt::ShiftModifier) ? 0 : 1);
}

void MainWindow::view_left_press(QPoint position, Qt::KeyboardModifiers modifiers, bool second_of_double)
{
    if (!scene.image_loaded || !size_problem.isEmpty()) {
        can_mark();
        return;
    }
    if (!scene.grid_shown) {
        tell("Press \"choose 1*1 pixel\" (M) first to mark cells");
        return;
    }
    const Cell cell = label->cell_at(position);
    if (!cell.valid())
        return;
    lineEdit_position->setText(position_text(cell));
    if (scene.outline_mode) {
        // The first press of a double click placed the vertex already.
        if (!second_of_double) {
            scene.outline_points.append(QPointF(position));
            label->update();
        }
        return;
    }
    if (modifiers & Qt::ShiftModifier) {
        // A rectangle from here to where the button is let go.
        rectangle_active = true;
        rectangle_start = cell;
        stroke_value = scene.cell_marks[cell.row][cell.col] != 0 ? 0 : 1;
        scene.rectangle = QRect(QPoint(cell.col, cell.row), QSize(1, 1));
        label->update();
        return;
    }
    // A double click on one cell is one click: the first press marked it,
    // the second only lets a drag go on from there.
    if (second_of_double && cell.col == press_cell.col && cell.row == press_cell.row) {
        stroke_active = true;
        stroke_last = cell;
        return;
    }
    begin_step();
    stroke_value = scene.cell_marks[cell.row][cell.col] != 0 ? 0 : 1;
    brush_at(cell, stroke_value);
    stroke_active = true;
    stroke_last = cell;
    press_cell = cell;
    marks_changed();
}

void MainWindow::view_move(Qt::MouseButtons held)
{
    pointer_on_viewport = label->mapTo(scrollArea->viewport(), label->pointer());
    pointer_over_viewport = true;
    const Cell hover = label->hover();
    lineEdit_position->setText(position_text(hover));
    if (rectangle_active && (held & Qt::LeftButton) && hover.valid()) {
        scene.rectangle = QRect(QPoint(rectangle_start.col, rectangle_start.row), QPoint(hover.col, hover.row)).normalized();
        label->update();
    } else if (stroke_active && (held & Qt::LeftButton) && hover.valid() && !undo_steps.empty()) {
        const size_t changes = undo_steps.back().changes.size();
        stroke_to(hover);
        if (undo_steps.back().changes.size() != changes)
            marks_changed();
    }
}

void MainWindow::view_release()
{
    stroke_active = false;
    if (!rectangle_active)
        return;
    rectangle_active = false;
    const QRect cells = scene.rectangle;
    scene.rectangle = QRect();
    begin_step();
    for (int row = cells.top(); row <= cells.bottom(); ++row)
        for (int col = cells.left(); col <= cells.right(); ++col)
            set_cell(col, row, stroke_value);
    const int changed = static_cast<int>(undo_steps.back().changes.size());
    if (end_step())
        marks_changed();
    label->update();
    tell(set_cells_text(stroke_value, changed));
}

// After a scroll or a zoom the picture has moved under a pointer that stood
// still: the hover box and the cell field take the cell now under it.
void MainWindow::follow_pointer()
{
    if (!pointer_over_viewport)
        return;
    const QPoint pointer = pointer_on_viewport - view_origin();
    label->set_pointer(pointer, label->rect().contains(pointer));
    lineEdit_position->setText(position_text(label->hover()));
    label->update();
}

// Where the picture's top-left corner is, in viewport coordinates.
QPoint MainWindow::view_origin() const
{
    return label->mapTo(scrollArea->viewport(), QPoint(0, 0));
}

// Puts the picture's top-left corner at origin (viewport coordinates) as
// near as it can: along a side where the picture is smaller than the
// viewport it moves on the stage and stays whole in view; along a side
// where it is larger the scroll bar moves it and the viewport stays covered.
void MainWindow::place_view(QPointF origin)
{
    const QSize room = scrollArea->viewport()->size();
    const QSize view(scene.view_width, scene.view_height);
    const auto along = [](double wanted, int view_side, int room_side, int &offset, int &scroll, int &stage_side) {
        const int place = static_cast<int>(std::lround(wanted));
        if (view_side <= room_side) {
            stage_side = room_side;
            offset = std::clamp(place, 0, room_side - view_side);
            scroll = 0;
        } else {
            stage_side = view_side;
            offset = 0;
            scroll = std::clamp(-place, 0, view_side - room_side);
        }
    };
    int offset_x = 0, offset_y = 0, scroll_x = 0, scroll_y = 0, stage_w = 0, stage_h = 0;
    along(origin.x(), view.width(), room.width(), offset_x, scroll_x, stage_w);
    along(origin.y(), view.height(), room.height(), offset_y, scroll_y, stage_h);
    stage->resize(stage_w, stage_h);
    label->move(offset_x, offset_y);
    // The ranges now, before the scroll area hears of the new stage size.
    QScrollBar *horizontal = scrollArea->horizontalScrollBar();
    QScrollBar *vertical = scrollArea->verticalScrollBar();
    horizontal->setRange(0, stage_w - room.width());
    vertical->setRange(0, stage_h - room.height());
    horizontal->setPageStep(room.width());
    vertical->setPageStep(room.height());
    horizontal->setValue(scroll_x);
    vertical->setValue(scroll_y);
}

// Zooms so that the picture point at anchor (viewport coordinates) stays
// there. Steps about the same anchor with no scroll between them reuse the
// point of the first step, so rounding does not add up over many steps.
void MainWindow::zoom_about(double zoom, QPointF anchor)
{
    const double fit = fit_zoom();
    zoom = std::clamp(zoom, std::max(1e-3, std::min(fit, 1.0)), std::max(fit, zoom_max));
    const QPointF old_cell(double(scene.view_width) / scene.image_cols, double(scene.view_height) / scene.image_rows);
    const QPointF origin(view_origin());
    const QPointF point = zoom_remembered && anchor == zoom_anchor && view_origin() == zoom_origin
                              ? zoom_point
                              : QPointF((anchor.x() - origin.x()) / old_cell.x(), (anchor.y() - origin.y()) / old_cell.y());
    const int old_width = scene.view_width;
    const int old_height = scene.view_height;

    view_zoom = zoom;
    resize_view();
    for (QPointF &vertex : scene.outline_points)
        vertex = QPointF(vertex.x() * scene.view_width / old_width, vertex.y() * scene.view_height / old_height);
    const QPointF cell(double(scene.view_width) / scene.image_cols, double(scene.view_height) / scene.image_rows);
    place_view(QPointF(anchor.x() - point.x() * cell.x(), anchor.y() - point.y() * cell.y()));
    // Where the picture could not go (a scroll bar at its end, or a small
    // picture at the viewport's side) another point lies under the anchor
    // now; the next step starts from that one.
    const QPointF now(view_origin());
    const QPointF reached((anchor.x() - now.x()) / cell.x(), (anchor.y() - now.y()) / cell.y());
    zoom_point = QPointF(std::abs(reached.x() - point.x()) * cell.x() > 1 ? reached.x() : point.x(),
                         std::abs(reached.y() - point.y()) * cell.y() > 1 ? reached.y() : point.y());
    zoom_anchor = anchor;
    zoom_origin = view_origin();
    zoom_remembered = true;
    follow_pointer();
    label->update();
}

void MainWindow::begin_step()
{
    undo_steps.push_back({next_step_id++, {}});
}

// Keeps the step begun last when it changed a cell; true then.
bool MainWindow::end_step()
{
    if (undo_steps.back().changes.empty()) {
        undo_steps.pop_back();
        return false;
    }
    redo_steps.clear();
    return true;
}

void MainWindow::set_cell(int col, int row, int value)
{
    if (col < 0 || row < 0 || col >= scene.image_cols || row >= scene.image_rows)
        return;
    int &mark = scene.cell_marks[row][col];
    if (mark == value)
        return;
    undo_steps.back().changes.push_back({col, row, mark, value});
    mark = value;
}

// The brush's square of cells around cell.
void MainWindow::brush_at(Cell cell, int value)
{
    const int reach = scene.brush / 2;
    for (int row = cell.row - reach; row <= cell.row + reach; ++row)
        for (int col = cell.col - reach; col <= cell.col + reach; ++col)
            set_cell(col, row, value);
    if (!undo_steps.back().changes.empty())
        redo_steps.clear();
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
        brush_at({col, row}, stroke_value);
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
    begin_step();
    for (const QPoint &cell : outline_cells(vertices, space, QSize(scene.image_cols, scene.image_rows)))
        set_cell(cell.x(), cell.y(), value);
    const int changed = static_cast<int>(undo_steps.back().changes.size());
    const bool kept = end_step();

    scene.outline_mode = false;
    scene.outline_points.clear();
    show_mode();
    if (kept)
        marks_changed();
    label->update();
    tell(set_cells_text(value, changed));
}

void MainWindow::cancel_outline()
{
    scene.outline_mode = false;
    scene.outline_points.clear();
    show_mode();
    label->update();
    tell("Outline cancelled");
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
        tell("Nothing to undo");
        return;
    }
    Step step = std::move(undo_steps.back());
    undo_steps.pop_back();
    for (auto change = step.changes.rbegin(); change != step.changes.rend(); ++change)
        scene.cell_marks[change->row][change->col] = change->before;
    redo_steps.push_back(std::move(step));
    stroke_active = false;
    marks_changed();
}

void MainWindow::redo_last()
{
    if (redo_steps.empty()) {
        tell("Nothing to redo");
        return;
    }
    Step step = std::move(redo_steps.back());
    redo_steps.pop_back();
    for (const CellChange &change : step.changes)
        scene.cell_marks[change.row][change.col] = change.after;
    undo_steps.push_back(std::move(step));
    stroke_active = false;
    marks_changed();
}

bool MainWindow::save_marks()
{
    return save_to(flag_file_name);
}

// Writes the marks to path and makes it the file Save writes.
bool MainWindow::save_to(const QString &path)
{
    // Marks on the default grid belong to no picture; Ombrila could only misread them.
    if (!scene.image_loaded) {
        tell("No picture is open: nothing saved");
        return false;
    }
    if (!size_problem.isEmpty()) {
        tell("Not saved: " + size_problem + "; View > Cells sets the grid");
        return false;
    }
    const QString previous = flag_file_name;
    flag_file_name = path;
    const QString name = QFileInfo(path).fileName();
    // A flag.txt of another grid most likely holds the work on another
    // picture; Ombrila would read it sheared, and replacing it loses it.
    const FlagFileRead existing = read_flag_file(path, scene.image_rows, scene.image_cols);
    const QString other = other_picture_of_flags();
    QString question;
    if (existing.state != FlagFileState::missing && !other.isEmpty()) {
        question = QString("%1 holds %2 made on %3, another picture. Replace it?")
                       .arg(name, count_text(existing.file_marked, "marked cell"), other);
    } else if (existing.state == FlagFileState::other_shape && existing.file_rows > 0) {
        const QString grid = existing.file_cols >= 0
                                 ? QString("a grid of %1 cells").arg(size_text(existing.file_cols, existing.file_rows))
                                 : QString("%1 rows of different lengths").arg(existing.file_rows);
        question = QString("%1 holds %2 with %3, not this picture's %4. Replace it?")
                       .arg(name, grid, count_text(existing.file_marked, "marked cell"),
                            size_text(scene.image_cols, scene.image_rows));
    }
    if (!question.isEmpty() && ask_to_replace_flags(question) != QMessageBox::Yes) {
        flag_file_name = previous;
        tell(QString("Not saved: %1 is kept as it was").arg(name));
        return false;
    }
    const QByteArray text = flag_text(scene.cell_marks);
    const QString problem = write_flag_file(path, text);
    if (!problem.isEmpty()) {
        flag_file_name = previous;
        tell(QString("Cannot write %1: %2").arg(QFileInfo(path).absoluteFilePath(), problem));
        return false;
    }
    // Beside it, what the marks belong to, so that Ombrila and the next
    // Selvane can tell marks made on another picture or grid.
    const bool recorded = write_flag_picture(
        path, {file_name, QSize(scene.image_cols, scene.image_rows), picture_digest, sha256_hex(text)});
    saved_step_id = undo_steps.empty() ? 0 : undo_steps.back().id;
    modified = false;
    update_title();
    tell(QString("Saved %1 of %2 cells to %3%4")
             .arg(count_text(marked_count, "marked cell"), size_text(scene.image_cols, scene.image_rows),
                  path == "flag.txt" ? name : QFileInfo(path).absoluteFilePath(),
                  recorded ? QString() : QString(", but %1 could not be written").arg(QFileInfo(flag_picture_path(path)).absoluteFilePath())));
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

// The marks are unsaved when the step on top of the undo stack is not the
// one they were saved at: undoing back to the save makes them saved again.
void MainWindow::marks_changed(bool by_user)
{
    if (by_user) {
        modified = scene.image_loaded && (undo_steps.empty() ? 0 : undo_steps.back().id) != saved_step_id;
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
// crosshair while clicks mark (a hand while space is held), and the status
// bar's hint says what a click does.
void MainWindow::show_mode()
{
    pushButton_choose11Pixel->setChecked(scene.grid_shown);
    pushButton_chooseReign->setChecked(scene.outline_mode);
    if (action_marking != nullptr) {
        action_marking->setChecked(scene.grid_shown);
        action_outline->setChecked(scene.outline_mode);
    }
    if (panning)
        label->setCursor(Qt::ClosedHandCursor);
    else if (space_held)
        label->setCursor(Qt::OpenHandCursor);
    else
        label->setCursor(scene.image_loaded && scene.grid_shown ? Qt::CrossCursor : Qt::ArrowCursor);
    if (!scene.image_loaded)
        statusbar->set_hint("Open a picture (File > Open, Ctrl+O, or drop one here) to mark its cells");
    else if (!size_problem.isEmpty())
        statusbar->set_hint(size_problem + "; View > Cells sets the grid");
    else if (!scene.grid_shown)
        statusbar->set_hint("Press \"choose 1*1 pixel\" (M) to mark cells, or \"框选\" (O) to draw an outline");
    else if (scene.outline_mode)
        statusbar->set_hint("Outline: click the corners; right-click marks the cells inside, "
                            "Shift+right-click clears them");
    else if (scene.brush > 1)
        statusbar->set_hint(QString("Click a cell to mark or unmark %1 x %1 cells around it; drag to do the same, "
                                    "Shift+drag for a rectangle").arg(scene.brush));
    else
        statusbar->set_hint("Click a cell to mark or unmark it; drag across cells to do the same, "
                            "Shift+drag for a rectangle");
}

// "[*]" shows where Qt puts the unsaved mark.
void MainWindow::update_title()
{
    if (!scene.image_loaded)
        setWindowTitle("Selvane");
    else
        setWindowTitle(QFileInfo(file_name).fileName() + "[*] - Selvane");
    setWindowModified(modified);
}

void MainWindow::resize_view()
{
    scene.view_width = std::max(1, static_cast<int>(scene.image_cols * view_zoom + 1e-9));
    scene.view_height = std::max(1, static_cast<int>(scene.image_rows * view_zoom + 1e-9));
    label->resize(scene.view_width, scene.view_height);
    if (label_zoom != nullptr)
        label_zoom->setText(QString("%1 %").arg(std::lround(view_zoom * 100)));
}

// The zoom at which the whole picture fills the scroll area without scroll bars.
double MainWindow::fit_zoom() const
{
    const QSize room = scrollArea->maximumViewportSize();
    if (room.isEmpty())
        return view_zoom;
    return std::min(double(room.width()) / scene.image_cols, double(room.height()) / scene.image_rows);
}

QStringList MainWindow::recent_pictures() const
{
    return QSettings().value(recent_key).toStringList();
}

void MainWindow::remember_picture(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList recent = recent_pictures();
    recent.removeAll(absolute);
    recent.prepend(absolute);
    while (recent.size() > recent_max)
        recent.removeLast();
    QSettings().setValue(recent_key, recent);
    update_recent_menu();
}

void MainWindow::update_recent_menu()
{
    menu_recent->clear();
    const QStringList recent = recent_pictures();
    for (int i = 0; i < recent.size(); ++i) {
        const QString path = recent[i];
        QAction *action = menu_recent->addAction(QString("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()));
        action->setObjectName(QString("action_recent%1").arg(i + 1));
        action->setData(path);
        action->setStatusTip("Open " + path);
        connect(action, &QAction::triggered, this, [this, path] { open_recent(path); });
    }
    menu_recent->setEnabled(!recent.isEmpty());
}

#ifndef SELVANE_MAINWINDOW_H
#define SELVANE_MAINWINDOW_H

#include <QByteArray>
#include <QMainWindow>
#include <QMessageBox>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

#include "mainwindow/cell_canvas.h"
#include "mainwindow/flag_file.h"

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QShowEvent;
class QToolBar;
class StatusBar;
class QWidget;

// The selection window: a cell grid laid over a picture, one cell per picture
// pixel (or per --cells cell), in a scrollable and zoomable view; cells are
// marked by clicks, drags, rectangles or a closed outline and saved to
// flag.txt in the working directory (or where Save As put it).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Loads the picture at path, sizes the grid after it and takes the marks
    // of flag.txt when that file has the grid's size and flag_picture.txt
    // does not say it was made on another picture (else no cell is marked);
    // the view then fits the window. Returns false, names the path and the
    // cause in the status bar and changes nothing else when the file cannot
    // be read.
    bool open_picture(const QString &path);

    // Pictures opened from now on are shown and marked in the grid Ombrila's
    // --cells makes of them (cells on the longer side); 0: a cell a pixel.
    void set_picture_cells(int cells) { picture_cells = cells; }
    int cells_option() const { return picture_cells; }

    // Shapes the window after the picture (at the zoom that shows it whole)
    // inside available, a screen's available area with room for the window
    // frame, and centres it there. Done again when the window first shows,
    // once its layout is known.
    void fit_into(const QRect &available);

    // View pixels per picture pixel, kept within the zoom range; the picture
    // point under anchor (viewport coordinates; the viewport centre when
    // null) stays where it is. Ends fitting to the window.
    void set_zoom(double zoom, QPoint anchor = QPoint());
    double zoom() const { return view_zoom; }
    // Fits the picture into the window, and keeps it fitted as the window
    // is resized until the zoom is changed.
    void fit_to_window();
    bool fitted() const { return fit_active; }

    // How long status messages stay before the hint comes back, in ms.
    void set_message_timeout(int ms) { message_ms = ms; }

    const CellMarks &marks() const { return scene.cell_marks; }
    bool marking_on() const { return scene.grid_shown; }
    QSize image_size() const { return QSize(scene.image_cols, scene.image_rows); }
    QSize view_size() const { return QSize(scene.view_width, scene.view_height); }
    bool in_outline_mode() const { return scene.outline_mode; }
    int outline_vertex_count() const { return scene.outline_points.size(); }
    bool has_unsaved_marks() const { return modified; }
    QString flag_path() const { return flag_file_name; }
    QStringList recent_pictures() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

    // Asks what to do with unsaved marks: Save, Discard or Cancel.
    virtual QMessageBox::StandardButton ask_to_save();
    // Asks whether to replace a flag.txt that holds another grid than the
    // picture's (question names both): Yes replaces it, No keeps it.
    virtual QMessageBox::StandardButton ask_to_replace_flags(const QString &question);
    // Asks where Save As writes the marks; empty when cancelled.
    virtual QString ask_flag_path();
    // Asks for the cells of the longer side (0: a cell a pixel); -1 when cancelled.
    virtual int ask_cells(int current);

private:
    using Cell = GridCell;
    struct CellChange {
        int col;
        int row;
        int before;                                     // the mark the change replaced
        int after;                                      // the mark the change set
    };
    struct Step {                                       // one click, drag, rectangle, outline or command
        int id = 0;                                     // unique in the window's life; 0 is no step
        std::vector<CellChange> changes;
    };

    void setup_form();
    void add_actions();
    void size_fields();
    void tell(const QString &message);
    // The buttons' and menus' actions.
    void choose_picture();
    void open_recent(const QString &path);
    void switch_marking();
    void switch_outline();
    void choose_cells();
    void mark_all(int value);
    void invert_marks();
    void set_brush(int cells);
    void save_as();
    // The canvas's mouse.
    void view_left_press(QPoint position, Qt::KeyboardModifiers modifiers, bool second_of_double);
    void view_right_press(Qt::KeyboardModifiers modifiers, bool second_of_double);
    void view_move(Qt::MouseButtons held);
    void view_release();
    bool pan_event(QObject *watched, QEvent *event);
    void follow_pointer();
    void zoom_about(double zoom, QPointF anchor);
    void place_view(QPointF origin);
    QPoint view_origin() const;
    void scroll_by(int dx, int dy);
    void begin_step();
    bool end_step();
    void set_cell(int col, int row, int value);
    void brush_at(Cell cell, int value);
    void stroke_to(Cell cell);
    void close_outline(int value);
    void cancel_outline();
    void drop_last_vertex();
    void undo_last();
    void redo_last();
    bool save_marks();
    bool save_to(const QString &path);
    QString other_picture_of_flags() const;
    bool may_drop_marks();
    void marks_changed(bool by_user = true);
    void show_mode();
    void update_title();
    void resize_view();
    double fit_zoom() const;
    void remember_picture(const QString &path);
    void update_recent_menu();
    bool can_mark();

    // Form widgets, owned by the window through Qt's parent chain.
    QWidget *centralwidget = nullptr;
    QPushButton *pushButton = nullptr;
    QPushButton *pushButton_exit = nullptr;
    QLineEdit *lineEdit_ImageSize = nullptr;
    QPushButton *pushButton_choose11Pixel = nullptr;
    CellCanvas *label = nullptr;                        // the picture surface, on the stage
    QWidget *stage = nullptr;                           // holds the picture inside the scroll area
    QLineEdit *lineEdit_position = nullptr;
    QPushButton *pushButton_Save = nullptr;
    QPushButton *pushButton_chooseReign = nullptr;
    QScrollArea *scrollArea = nullptr;
    QLabel *label_markedCount = nullptr;                // permanent count in the status bar
    QLabel *label_zoom = nullptr;                       // permanent zoom readout, "150 %"
    QMenuBar *menubar = nullptr;
    QToolBar *toolBar = nullptr;
    QMenu *menu_recent = nullptr;
    StatusBar *statusbar = nullptr;
    QAction *action_marking = nullptr;
    QAction *action_outline = nullptr;
    QAction *action_grid = nullptr;
    std::vector<QAction *> brush_actions;               // 1, 3 and 5 cells

    CanvasScene scene;                                  // the picture, grid, marks and outline shown;
                                                        // view size at view_zoom; clicks mark only
                                                        // while grid_shown
    double view_zoom = 8;                               // view pixels per picture pixel
    bool modified = false;                              // marks differ from the saved ones (picture open)
    bool fit_pending = true;                            // fit the view when the window shows
    bool fit_active = true;                             // the view follows the window's size
    QRect shape_room;                                   // where to shape the window when it shows; null: done
    QSize shaped_size;                                  // the size fit_into gave it
    int message_ms = 8000;                              // status message lifetime
    int marked_count = 0;                               // cells whose mark is 1
    QPoint pointer_on_viewport;                         // the same in viewport coordinates
    bool pointer_over_viewport = false;                 // pointer is over the scroll area's viewport
    bool stroke_active = false;                         // left button held since a marking press
    bool rectangle_active = false;                      // a Shift+drag rectangle is being drawn
    Cell rectangle_start;                               // its first corner
    int stroke_value = 1;                               // mark a drag or rectangle gives its cells
    Cell stroke_last;                                   // last cell the drag reached
    Cell press_cell;                                    // cell of the last marking press
    bool space_held = false;                            // space is down: a left drag pans
    bool panning = false;                               // a middle or space drag moves the view
    QPoint pan_last;                                    // its last global position
    std::vector<Step> undo_steps;                       // oldest first
    std::vector<Step> redo_steps;                       // undone steps, the last undone last
    int next_step_id = 1;
    int saved_step_id = 0;                              // id of the last step the saved marks hold
    QPointF zoom_point;                                 // picture point (cells) the last zoom kept in place
    QPointF zoom_anchor;                                // where it was kept, viewport coordinates
    QPoint zoom_origin;                                 // the view's place after that zoom
    bool zoom_remembered = false;                       // the three above describe the view
    QString file_name;                                  // path of the opened picture
    QString flag_file_name = "flag.txt";                // where Save writes the marks
    QString size_problem;                               // what Ombrila needs for this picture; empty: none
    QByteArray picture_digest;                          // SHA-256 (hex) of its file
    int picture_cells = 0;                              // --cells; 0: one cell per picture pixel
};

#endif // SELVANE_MAINWINDOW_H

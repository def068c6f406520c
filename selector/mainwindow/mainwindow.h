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
#include <QVector>

#include <vector>

#include "mainwindow/cell_canvas.h"
#include "mainwindow/flag_file.h"

class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QShowEvent;
class StatusBar;
class QWidget;

// The selection window: a cell grid laid over a picture, one cell per picture
// pixel, in a scrollable and zoomable view; cells are marked by clicks, drags
// or a closed outline and saved to flag.txt in the working directory.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Loads the picture at path, sizes the grid after it and takes the marks
    // of flag.txt in the working directory when that file has the picture's
    // size and flag_picture.txt does not say it was made on another picture
    // (else no cell is marked); the view then fits the window. Returns
    // false, names the failure in the status bar and changes nothing else
    // when the file is unreadable.
    bool open_picture(const QString &path);

    // Pictures opened from now on are shown and marked in the grid Ombrila's
    // --cells makes of them (cells on the longer side); 0: a cell a pixel.
    void set_picture_cells(int cells) { picture_cells = cells; }

    // Sizes the window to fit inside available (a screen's available area,
    // with room for the window frame) and centres it there.
    void fit_into(const QRect &available);

    // View pixels per picture pixel, kept within the zoom range; the picture
    // point under anchor (viewport coordinates; the viewport centre when
    // null) stays where it is.
    void set_zoom(double zoom, QPoint anchor = QPoint());
    double zoom() const { return view_zoom; }
    void fit_to_window();

    const CellMarks &marks() const { return scene.cell_marks; }
    bool marking_on() const { return scene.grid_shown; }
    QSize image_size() const { return QSize(scene.image_cols, scene.image_rows); }
    QSize view_size() const { return QSize(scene.view_width, scene.view_height); }
    bool in_outline_mode() const { return scene.outline_mode; }
    int outline_vertex_count() const { return scene.outline_points.size(); }
    bool has_unsaved_marks() const { return modified; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

    // Asks what to do with unsaved marks: Save, Discard or Cancel.
    virtual QMessageBox::StandardButton ask_to_save();
    // Asks whether to replace a flag.txt that holds another grid than the
    // picture's (question names both): Yes replaces it, No keeps it.
    virtual QMessageBox::StandardButton ask_to_replace_flags(const QString &question);

private:
    using Cell = GridCell;
    struct CellChange {
        int col;
        int row;
        int before;                                     // the mark the change replaced
        int after;                                      // the mark the change set
    };
    using Step = std::vector<CellChange>;               // one click, drag or outline

    void setup_form();
    void add_shortcuts();
    void size_fields();
    // The buttons' actions.
    void choose_picture();
    void switch_marking();
    void switch_outline();
    // The canvas's mouse.
    void view_left_press(QPoint position, bool second_of_double);
    void view_right_press(Qt::KeyboardModifiers modifiers, bool second_of_double);
    void view_move(Qt::MouseButtons held);
    void follow_pointer();
    void zoom_about(double zoom, QPointF anchor);
    void set_cell(int col, int row, int value);
    void stroke_to(Cell cell);
    void close_outline(int value);
    void cancel_outline();
    void drop_last_vertex();
    void undo_last();
    void redo_last();
    bool save_marks();
    QString other_picture_of_flags() const;
    bool may_drop_marks();
    void marks_changed(bool by_user = true);
    void show_mode();
    void update_title();
    void resize_view();
    double fit_zoom() const;

    // Form widgets, owned by the window through Qt's parent chain.
    QWidget *centralwidget = nullptr;
    QPushButton *pushButton = nullptr;
    QPushButton *pushButton_exit = nullptr;
    QLineEdit *lineEdit_ImageSize = nullptr;
    QPushButton *pushButton_choose11Pixel = nullptr;
    CellCanvas *label = nullptr;                        // the picture surface inside the scroll area
    QLineEdit *lineEdit_position = nullptr;
    QPushButton *pushButton_Save = nullptr;
    QPushButton *pushButton_chooseReign = nullptr;
    QScrollArea *scrollArea = nullptr;
    QLabel *label_markedCount = nullptr;                // permanent count in the status bar
    QMenuBar *menubar = nullptr;
    StatusBar *statusbar = nullptr;

    CanvasScene scene;                                  // the picture, grid, marks and outline shown;
                                                        // view size at view_zoom; clicks mark only
                                                        // while grid_shown
    double view_zoom = 8;                               // view pixels per picture pixel
    bool modified = false;                              // marks differ from flag.txt (picture open)
    bool fit_pending = true;                            // fit the view when the window shows
    int marked_count = 0;                               // cells whose mark is 1
    QPoint pointer_on_viewport;                         // the same in viewport coordinates
    bool pointer_over_viewport = false;                 // pointer is over the scroll area's viewport
    bool stroke_active = false;                         // left button held since a marking press
    int stroke_value = 1;                               // mark a drag gives the cells it passes
    Cell stroke_last;                                   // last cell the drag reached
    Cell press_cell;                                    // cell of the last marking press
    std::vector<Step> undo_steps;                       // oldest first
    std::vector<Step> redo_steps;                       // undone steps, the last undone last
    QPointF zoom_point;                                 // picture point (cells) the last zoom kept in place
    QPointF zoom_anchor;                                // where it was kept, viewport coordinates
    QPoint zoom_label_pos;                              // the view's place after that zoom
    bool zoom_remembered = false;                       // the three above describe the view
    QString file_name;                                  // path of the opened picture
    QByteArray picture_digest;                          // SHA-256 (hex) of its file
    int picture_cells = 0;                              // --cells; 0: one cell per picture pixel
};

#endif // SELVANE_MAINWINDOW_H

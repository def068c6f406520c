/*
 * Drives a MainWindow with simulated mouse, wheel and key input and checks the outcome in its mark
 * grid, texts, window title, saved files and painted pixels. Qt Test runs the private slots in
 * declaration order and calls a slot once per row of its `_data` partner. Settings are redirected
 * once before the first case and cleared ahead of each one, so no case sees another's dialog
 * history. A case that touches files first creates a WorkingDirectory, because para.txt, flag.txt
 * and relative picture names are looked up in the current directory. Cells are named column first
 * in clicks and in the position field, but the grid is read row first, as `marks()[row][col]`.
 */
#include "mainwindow/mainwindow.h"
#include "mainwindow/picture_cells.h"
#include "mainwindow/start_picture.h"
#include "mainwindow/status_bar.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QThread>
#include <QToolTip>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <vector>

#include "window_test_helpers.h"

using namespace window_test;

// Qt Test finds the cases by reflection: a private slot is a case, and a slot with the same name
// plus `_data` supplies its table. Renaming one of a pair without the other leaves QFETCH with no
// data to read.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Called by Qt Test once, before the first case. A failed check in it stops the cases from
    // running.
    void initTestCase();
    // Called by Qt Test before each case, and again before each data row of a case.
    void init();
    void form_has_every_control_data();
    void form_has_every_control();
    void window_fits_the_available_area_data();
    void window_fits_the_available_area();
    void every_cell_of_a_large_picture_is_reachable();
    void clicks_before_grid_are_ignored();
    void accepted_click_marks_its_cell_data();
    void accepted_click_marks_its_cell();
    void clicking_a_cell_twice_unmarks_it();
    void clicks_outside_the_picture_are_ignored_data();
    void clicks_outside_the_picture_are_ignored();
    void drag_gives_the_cells_it_passes_its_first_mark();
    void zoom_keeps_cell_picking_exact();
    void ctrl_wheel_zooms_about_the_pointer();
    void paint_follows_state_whatever_the_history();
    void grid_lines_only_on_wide_cells_data();
    void grid_lines_only_on_wide_cells();
    void hover_shows_the_cell_under_the_pointer();
    void outline_marks_exactly_the_points_inside();
    void outline_on_one_row_marks_that_row();
    void outline_below_one_pixel_per_cell_leaves_no_gaps();
    void outline_fill_only_adds_marks();
    void outline_is_drawn_while_placed();
    void right_click_needs_three_vertices_data();
    void right_click_needs_three_vertices();
    void outline_cancel_data();
    void outline_cancel();
    void undo_takes_back_vertices_outlines_and_clicks();
    void start_picture_from_argument_or_para_data();
    void start_picture_from_argument_or_para();
    void flag_txt_loaded_when_its_shape_matches_data();
    void flag_txt_loaded_when_its_shape_matches();
    void save_feedback_data();
    void save_feedback();
    void unsaved_close_asks_data();
    void unsaved_close_asks();
    void picture_sizes_grid_and_view();
    void unreadable_picture_changes_nothing();
    void open_button_asks_for_a_picture();
    void fields_hold_their_text_at_any_font_size_data();
    void fields_hold_their_text_at_any_font_size();
    void marking_switch_shows_its_state();
    void marks_stay_visible_on_small_cells();
    void hover_follows_scroll_and_zoom();
    void marks_grid_and_outline_show_on_any_picture_data();
    void marks_grid_and_outline_show_on_any_picture();
    void saving_over_another_grid_asks_first_data();
    void saving_over_another_grid_asks_first();
    void outline_shows_its_closing_edge();
    void shift_right_click_clears_the_outline();
    void redo_gives_back_what_undo_took();
    void double_click_is_one_click();
    void long_tooltips_wrap();
    void status_text_never_reaches_the_count();
    void without_a_picture_nothing_can_be_marked();
    void zoom_keeps_the_centre_over_many_steps();
    void first_zoom_step_from_fit_keeps_the_point_under_the_pointer();

    void start_options_read_cells_and_picture_data();
    void start_options_read_cells_and_picture();
    void cells_option_gives_the_grid_ombrila_tiles_data();
    void cells_option_gives_the_grid_ombrila_tiles();
    void marks_of_another_picture_are_told_apart();
    void orientation_tag_turns_the_grid_as_ombrila_does();

private:
    // A member rather than a local, so that the directory lasts as long as the test object and is
    // removed after the last case has finished.
    QTemporaryDir config_home; // the file dialog keeps its history here, not in the user's home
};

void MainWindowTest::initTestCase()
{
    // Closing a window must not end the test run.
    QApplication::setQuitOnLastWindowClosed(false);
    // Checked before the redirection, so that no case can run with its settings pointed at a
    // directory that was never created.
    QVERIFY(config_home.isValid());
    // The file dialog's history, geometry and recent pictures go to a
    // test-only place and name; each case starts without any.
    isolate_settings(config_home.path());
}

void MainWindowTest::init()
{
    // A default-constructed QSettings opens whichever store the process is set up for, so this
    // must run after isolate_settings. Otherwise it would clear a store outside the test's own
    // directory.
    QSettings().clear();
}

// One row per control. The name is the Qt object name that findChild looks up. The text is a
// button's caption, or the initial content of a field or of the picture label.
void MainWindowTest::form_has_every_control_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    QTest::newRow("Open") << "pushButton" << "Open";
    QTest::newRow("EXIT") << "pushButton_exit" << "EXIT";
    QTest::newRow("choose") << "pushButton_choose11Pixel" << "choose 1*1 pixel";
    QTest::newRow("Save") << "pushButton_Save" << "Save";
    QTest::newRow("outline") << "pushButton_chooseReign" << QString::fromUtf8("框选");
    QTest::newRow("size field") << "lineEdit_ImageSize" << "";
    QTest::newRow("position field") << "lineEdit_position" << "";
    QTest::newRow("picture") << "label" << "";
}

// Looks the control up by object name and lets its actual type choose the checks: button, line
// edit, or else label. No picture is opened, so the fields and the picture label must still be
// empty.
void MainWindowTest::form_has_every_control()
{
    QFETCH(QString, name);
    QFETCH(QString, text);

    MainWindow window;
    QCOMPARE(window.objectName(), QString("MainWindow"));
    QCOMPARE(shown_title(window), QString("Selvane"));
    // findChild searches the whole tree below the window, so the control may sit in nested layouts
    // or containers. The ancestor check below then rules out a match in the menu bar or status
    // bar.
    QWidget *widget = window.findChild<QWidget *>(name);
    QVERIFY(widget != nullptr);
    QVERIFY(window.centralWidget()->isAncestorOf(widget));
    if (QPushButton *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->text(), text);
        QVERIFY(!button->toolTip().isEmpty());
        // The two mode switches show whether they are on.
        QCOMPARE(button->isCheckable(), name == "pushButton_chooseReign" || name == "pushButton_choose11Pixel");
    } else if (QLineEdit *field = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(field->text(), text);
        // Each field has a caption naming what it shows.
        bool captioned = false;
        // A label counts as a caption through its buddy link, so one that merely sits beside the
        // field does not pass. The buddy link is also what lets a caption's mnemonic key move the
        // focus to the field.
        for (QLabel *caption : window.findChildren<QLabel *>())
            captioned = captioned || (caption->buddy() == field && !caption->text().isEmpty());
        QVERIFY(captioned);
    } else {
        QCOMPARE(qobject_cast<QLabel *>(widget)->text(), text);
        // The picture label must be inside the scroll area's viewport. Elsewhere it would not move
        // with the scroll bars.
        QVERIFY(scroll_of(window)->viewport()->isAncestorOf(widget));
    }
    QCOMPARE(window.centralWidget()->objectName(), QString("centralwidget"));
    QCOMPARE(window.menuBar()->objectName(), QString("menubar"));
    QCOMPARE(window.statusBar()->objectName(), QString("statusbar"));
}

// The second area starts at x 64 and the third at y 30, so a window placed at the screen origin
// instead of the area's own corner fails.
void MainWindowTest::window_fits_the_available_area_data()
{
    QTest::addColumn<QRect>("available");

    QTest::newRow("1024 x 768") << QRect(0, 0, 1024, 768);
    QTest::newRow("1600 x 1000 beside a panel") << QRect(64, 0, 1600, 1000);
    QTest::newRow("small and taller than wide") << QRect(0, 30, 640, 1000);
}

// Checks the outer frame against the available area, then the button layout at the fitted size and
// at a very small one.
void MainWindowTest::window_fits_the_available_area()
{
    QFETCH(QRect, available);

    MainWindow window;
    window.fit_into(available);
    // The window has to be on screen before frameGeometry() is read, since the frame added by the
    // window system is not known earlier.
    QVERIFY(expose(window));
    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(QString("window at %1,%2 size %3 x %4").arg(window.frameGeometry().x()).arg(window.frameGeometry().y()).arg(window.frameGeometry().width()).arg(window.frameGeometry().height())));

    // The buttons stay inside the window and apart, also when it is shrunk.
    for (const QSize &size : {window.size(), QSize(120, 90)}) {
        // 120 by 90 is a request: the layout's minimum size can keep the window larger. The checks
        // below therefore use the rectangle the window really has.
        window.resize(size);
        // The layout moves the buttons when its events are processed. Without this pause the
        // positions read below could be those of the previous size.
        QTest::qWait(20);
        QVector<QRect> taken;
        for (const char *name : {"pushButton", "pushButton_Save", "pushButton_choose11Pixel",
                                 "pushButton_chooseReign", "pushButton_exit"}) {
            QPushButton *button = window.findChild<QPushButton *>(name);
            QVERIFY(button->isVisible());
            // Positions are converted to window coordinates, so buttons with different parents can
            // be compared with each other.
            const QRect place(button->mapTo(&window, QPoint(0, 0)), button->size());
            QVERIFY2(window.rect().contains(place), name);
            for (const QRect &other : taken)
                QVERIFY2(!other.intersects(place), name);
            // Added after the comparison, so a button is not tested against itself. The five
            // buttons give ten pairs, each compared once.
            taken.append(place);
        }
    }
}

// Starts from the fitted view, zooms in until the picture must scroll, and marks the first and
// last cell with the scroll bars at their two ends.
void MainWindowTest::every_cell_of_a_large_picture_is_reachable()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    // The size is set before the picture is opened, so that the fitted zoom is computed for this
    // window and not for a default one.
    window.fit_into(QRect(0, 0, 1024, 768));
    QVERIFY(window.open_picture(write_picture(where, "large.png", 500, 500)));
    QVERIFY(expose(window));
    // Fit to the window at start: the whole picture is in view.
    QScrollArea *scroll = scroll_of(window);
    QVERIFY(window.view_size().width() <= scroll->viewport()->width());
    QVERIFY(window.view_size().height() <= scroll->viewport()->height());
    // The picture is square, so the shorter side of the viewport limits the fit.
    // maximumViewportSize() is the room without scroll bars, so a fit that leaves space for bars
    // it does not need fails here.
    QCOMPARE(qMax(window.view_size().width(), window.view_size().height()),
             qMin(scroll->maximumViewportSize().width(), scroll->maximumViewportSize().height()));

    // The loop ends only if Ctrl+Plus keeps raising the zoom and no upper limit lies below 5.
    while (window.zoom() < 5)
        QTest::keyClick(&window, Qt::Key_Plus, Qt::ControlModifier);
    press(window, "pushButton_choose11Pixel");

    // Real clicks through the window at the corners of the scrolled view.
    QWidget *viewport = scroll->viewport();
    for (bool far_end : {false, true}) {
        // With the bars at 0 the corner cell (0, 0) is in view, and at their maximum the opposite
        // corner, cell (499, 499).
        scroll->horizontalScrollBar()->setValue(far_end ? scroll->horizontalScrollBar()->maximum() : 0);
        scroll->verticalScrollBar()->setValue(far_end ? scroll->verticalScrollBar()->maximum() : 0);
        const int cell = far_end ? 499 : 0;
        const QPoint on_view = cell_centre(window, cell, cell);
        const QPoint on_window = view_of(window)->mapTo(&window, on_view);
        // Confirms that the target is really visible. A point hidden behind a scroll bar or
        // outside the viewport would make the click below fail for a reason that has nothing to do
        // with marking.
        QVERIFY(viewport->rect().contains(viewport->mapFrom(&window, on_window)));
        // The click goes to the native window, so Qt itself has to find the widget under the
        // point. Sending it straight to the picture widget would succeed even for a cell that
        // cannot be reached on screen.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, on_window);
        QCOMPARE(window.marks()[cell][cell], 1);
    }
    QCOMPARE(marked_count(window), 2);
}

// At zoom 8 the point (28, 20) lies in cell (3, 2), well inside the picture, so the switched-off
// marking mode is what has to keep the cell unmarked. The status text must name the button to
// press.
void MainWindowTest::clicks_before_grid_are_ignored()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(window.open_picture(write_plain(where, "blank.png", Qt::white, 100, 100)));
    QVERIFY(expose(window));
    window.set_zoom(8);
    click(window, QPoint(28, 20));
    QCOMPARE(marked_count(window), 0);
    QVERIFY(status_text(window).contains("choose 1*1 pixel"));
}

// The expected cell is the view point divided by 8 and rounded down: (31, 23) gives 3.875 and
// 2.875, hence column 3 and row 2, and 799 gives 99.875, hence 99.
void MainWindowTest::accepted_click_marks_its_cell_data()
{
    QTest::addColumn<QPoint>("view");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");

    // Default grid at zoom 8: 100 by 100 cells of 8 by 8 view pixels.
    QTest::newRow("inside") << QPoint(28, 20) << 3 << 2;
    QTest::newRow("left edge") << QPoint(0, 5) << 0 << 0;
    QTest::newRow("last pixel of a cell") << QPoint(31, 23) << 3 << 2;
    QTest::newRow("last cell") << QPoint(799, 799) << 99 << 99;
}

// Besides the mark itself this checks that exactly one cell changed and that the position field
// and the counter agree with it. The counter uses the singular for one cell.
void MainWindowTest::accepted_click_marks_its_cell()
{
    QFETCH(QPoint, view);
    QFETCH(int, col);
    QFETCH(int, row);

    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    click(window, view);
    QCOMPARE(window.marks()[row][col], 1);
    QCOMPARE(marked_count(window), 1);
    QCOMPARE(field_text(window, "lineEdit_position"), QString("%1,%2").arg(col).arg(row));
    QCOMPARE(window.findChild<QLabel *>("label_markedCount")->text(), QString("1 marked cell"));
}

// The two clicks hit different pixels, (28, 20) and (30, 22), of the same 8 by 8 cell (3, 2).
// Toggling therefore has to go by the cell and not by the exact point.
void MainWindowTest::clicking_a_cell_twice_unmarks_it()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    click(window, QPoint(28, 20));
    click(window, QPoint(30, 22));
    QCOMPARE(window.marks()[2][3], 0);
    QCOMPARE(marked_count(window), 0);
}

// Each row is a unit step away from the picture. The case multiplies it to get points at different
// distances from the edge.
void MainWindowTest::clicks_outside_the_picture_are_ignored_data()
{
    QTest::addColumn<QPoint>("side"); // direction from the picture

    QTest::newRow("left") << QPoint(-1, 0);
    QTest::newRow("right") << QPoint(1, 0);
    QTest::newRow("above") << QPoint(0, -1);
    QTest::newRow("below") << QPoint(0, 1);
}

// Tries two points beyond one edge, first in marking mode and then in outline mode, and finally a
// point just inside the same edge.
void MainWindowTest::clicks_outside_the_picture_are_ignored()
{
    QFETCH(QPoint, side);

    // A 40 by 30 picture at zoom 4 lies in the middle of the viewport with
    // free space on every side.
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_picture(window, where, 40, 30, 4));
    const QRect picture(QPoint(0, 0), window.view_size());
    // The view is 160 by 120 pixels, so the middle is (79, 59). For the right side the two points
    // are (160, 59) and (163, 59), the first being one past the last pixel 159. For the left side
    // they are (-1, 59) and (-4, 59).
    const QPoint middle = picture.center();
    // Just beyond the edge, where truncation toward zero once found cell 0,
    // and a few pixels further, clicked through the window onto the viewport.
    const QPoint just_beyond(side.x() < 0 ? -1 : side.x() > 0 ? picture.width() : middle.x(),
                             side.y() < 0 ? -1 : side.y() > 0 ? picture.height() : middle.y());
    const QPoint further = just_beyond + side * 3;
    QWidget *view = view_of(window);

    // The second pass switches to outline mode and nothing switches it off again. The final check
    // after the loop relies on that.
    for (bool outline : {false, true}) {
        if (outline)
            press(window, "pushButton_chooseReign");
        click(window, just_beyond);
        // This click goes through the native window and so lands on the viewport around the
        // picture. The click before it hands the picture widget a position outside its own
        // rectangle.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, view->mapTo(&window, further));
        QCOMPARE(marked_count(window), 0);
        QCOMPARE(window.outline_vertex_count(), 0);
    }
    // The same clicks inside the edge are taken.
    click(window, just_beyond - side);
    // One step back is the last pixel inside the edge, (159, 59) for the right side. It is taken
    // as a vertex because the window is still in outline mode.
    QCOMPARE(window.outline_vertex_count(), 1);
}

// A stroke takes its value from the first cell it touches: starting on an unmarked cell it marks,
// starting on a marked cell it clears. Cells it crosses get that value and are not toggled one by
// one.
void MainWindowTest::drag_gives_the_cells_it_passes_its_first_mark()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    click(window, cell_centre(window, 6, 2)); // marked before the second stroke crosses it

    // One fast move from cell (2, 2) to (10, 2) still marks every cell between.
    QTest::mousePress(view_of(window), Qt::LeftButton, Qt::NoModifier, cell_centre(window, 2, 2));
    // A single move event spans eight columns, as happens with a fast hand. The window has to fill
    // in the cells between the last position and this one itself.
    move_to(window, cell_centre(window, 10, 2), Qt::LeftButton);
    QTest::mouseRelease(view_of(window), Qt::LeftButton, Qt::NoModifier, cell_centre(window, 10, 2));
    // Column 6 was marked beforehand and has to stay 1. A stroke that toggled would leave a hole
    // there.
    for (int col = 2; col <= 10; ++col)
        QCOMPARE(window.marks()[2][col], 1);
    QCOMPARE(marked_count(window), 9);

    // A move without the button held marks nothing.
    move_to(window, cell_centre(window, 10, 5));
    QCOMPARE(marked_count(window), 9);

    // A drag that starts on a marked cell clears the cells it passes.
    QTest::mousePress(view_of(window), Qt::LeftButton, Qt::NoModifier, cell_centre(window, 4, 2));
    move_to(window, cell_centre(window, 8, 2), Qt::LeftButton);
    QTest::mouseRelease(view_of(window), Qt::LeftButton, Qt::NoModifier, cell_centre(window, 8, 2));
    // The stroke clears columns 4 to 8, five of the nine marked cells, which leaves 2, 3, 9 and
    // 10.
    QCOMPARE(marked_count(window), 4);

    // Undo takes back the whole stroke at once.
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(marked_count(window), 9);
}

// Painting and picking both turn a fractional zoom into whole pixels. This walks across cell
// boundaries at several zooms to show that both round the same way.
void MainWindowTest::zoom_keeps_cell_picking_exact()
{
    // Odd picture sizes give cells of uneven pixel widths at most zoom levels.
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_picture(window, where, 37, 23, 1));

    // At zoom 1.3 the 37 columns share about 48 view pixels, so some cells are one pixel wide and
    // others two. Whole-number zooms alone would not show a rounding difference.
    for (double zoom : {1.0, 1.3, 2.5, 4.0, 7.7, 17.3}) {
        window.set_zoom(zoom);
        const QString where_zoom = QString("zoom %1").arg(zoom);
        // The middle of a cell names the same cell at every zoom.
        click(window, cell_centre(window, 36, 22));
        QVERIFY2(window.marks()[22][36] == 1 && marked_count(window) == 1, qPrintable(where_zoom));
        // Unmarks the cell again, so the counts in the scan below start from zero.
        click(window, cell_centre(window, 36, 22));

        // Along the boundaries of the first cells: the pixel clicked is
        // painted marked, so the screen and the click agree on the cell.
        const int across = std::max(8, window.view_size().width() * 3 / 37);
        // The scan covers about three cells but at least 8 pixels: at zoom 7.7 the view is about
        // 285 pixels wide, giving 285 * 3 / 37 = 23, while at zoom 1 the result 3 is raised to 8.
        // It runs along the middle of the last row, so only column boundaries matter.
        const int last_row_middle = cell_centre(window, 0, 22).y();
        for (int x = 0; x < across; ++x) {
            const QPoint at(x, last_row_middle);
            click(window, at);
            QVERIFY2(marked_count(window) == 1, qPrintable(where_zoom));
            // If painting and picking rounded differently, a click on a boundary pixel would mark
            // the neighbouring cell and this very pixel would keep the picture's colour.
            QVERIFY2(greenish(shot(window).pixel(at)), qPrintable(QString("x %1 at %2").arg(x).arg(where_zoom)));
            click(window, at);
            // The second click on the same pixel must find the same cell again. It also leaves the
            // grid empty for the next pixel.
            QVERIFY2(marked_count(window) == 0, qPrintable(where_zoom));
        }
    }
}

// A wheel step with Ctrl held changes the zoom and must move the scroll bars so that the picture
// point under the pointer stays put. Without Ctrl the same step must leave the zoom alone.
void MainWindowTest::ctrl_wheel_zooms_about_the_pointer()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    // Larger than the viewport at zoom 8, so the view can keep any point in place.
    QVERIFY(show_picture(window, where, 200, 150, 8));
    QScrollArea *scroll = scroll_of(window);
    // Starting in the middle leaves the scroll bars room to move either way. At an end they would
    // be clamped and the point could not be kept.
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum() / 2);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
    QWidget *viewport = scroll->viewport();
    const QPoint pointer(viewport->width() / 3, viewport->height() / 4);
    // The picture point under the pointer, in picture pixels.
    const auto under_pointer = [&] {
        // The pointer is fixed in the viewport while the picture widget moves beneath it. Mapping
        // it into the widget and scaling by 200 / view width and 150 / view height gives the
        // picture point.
        const QPoint on_view = view_of(window)->mapFrom(viewport, pointer);
        return QPointF(on_view.x() * 200.0 / window.view_size().width(),
                       on_view.y() * 150.0 / window.view_size().height());
    };
    // The comparison below adds the x and y errors, so its limit is twice one view pixel: at the
    // new zoom of 10 that is 2 / 10 = 0.2 picture pixels.
    const QPointF before = under_pointer();

    wheel_at(window, pointer, 120, Qt::ControlModifier);
    // One wheel notch is 120 units and multiplies the zoom by 1.25, here from 8 to 10.
    QCOMPARE(window.zoom(), 8 * 1.25);
    // Within one view pixel of where it was.
    QVERIFY((under_pointer() - before).manhattanLength() <= 2 / window.zoom());
    wheel_at(window, pointer, 120, Qt::NoModifier); // scrolls, zooms not
    QCOMPARE(window.zoom(), 8 * 1.25);
    QTest::keyClick(&window, Qt::Key_Minus, Qt::ControlModifier);
    // Ctrl+Minus is the exact inverse of a step in, 10 / 1.25 = 8, so repeated zooming in and out
    // does not drift.
    QCOMPARE(window.zoom(), 8.0);
}

// Leads windows through different histories to the same picture and marks, and compares each with
// a reference window that took the direct way. Any paint state left over from earlier steps shows
// up as a differing pixel.
void MainWindowTest::paint_follows_state_whatever_the_history()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    const QString first = write_picture(where, "first.png", 40, 30);
    const QString second = write_picture(where, "second.png", 25, 50);
    // The set includes the last cell (39, 29) and one in the top row, so cells at the picture's
    // border are compared too.
    const QVector<QPoint> marked = {QPoint(3, 2), QPoint(39, 29), QPoint(20, 0)};

    // Clicks toggle, so applying this twice to the same cells restores them. The third history
    // uses that to add marks and remove them again.
    const auto mark = [&](MainWindow &window, const QVector<QPoint> &cells) {
        for (const QPoint &cell : cells)
            click(window, cell_centre(window, cell.x(), cell.y()));
    };
    // Every history ends with the first picture showing the same marks.
    const std::vector<std::pair<const char *, std::function<void(MainWindow &)>>> histories = {
        {"second picture with marks first",
         [&](MainWindow &window) {
             QVERIFY(window.open_picture(second));
             press(window, "pushButton_choose11Pixel");
             mark(window, {QPoint(1, 1), QPoint(3, 2), QPoint(24, 49)});
             // The marking switch is not pressed again after this. Opening a picture has to leave
             // it on, while the marks made on the previous picture must be gone.
             QVERIFY(window.open_picture(first));
             mark(window, marked);
         }},
        {"resized and repainted",
         [&](MainWindow &window) {
             QVERIFY(window.open_picture(first));
             press(window, "pushButton_choose11Pixel");
             mark(window, marked);
             const QSize size = window.size();
             // The window shrinks and returns to its old size. The pauses let each resize be
             // handled on its own, and the fitted zoom has to come back to the same value.
             window.resize(size - QSize(150, 120));
             QTest::qWait(20);
             window.resize(size);
             QTest::qWait(20);
             for (int k = 0; k < 5; ++k)
                 view_of(window)->repaint();
         }},
        {"extra marks cleared, outline closed",
         [&](MainWindow &window) {
             QVERIFY(window.open_picture(first));
             press(window, "pushButton_choose11Pixel");
             mark(window, {QPoint(10, 10), QPoint(11, 10)});
             mark(window, marked);
             // Toggles the two extra cells off again, so that nothing but the wanted marks
             // remains.
             mark(window, {QPoint(10, 10), QPoint(11, 10)});
             // An outline around a marked cell adds nothing new.
             press(window, "pushButton_chooseReign");
             // The three vertices lie within one pixel of the centre of cell (3, 2), so the closed
             // outline covers that cell alone, and it is marked already.
             const QPoint centre = cell_centre(window, 3, 2);
             for (const QPoint &offset : {QPoint(-1, -1), QPoint(1, -1), QPoint(1, 1)})
                 click(window, centre + offset);
             click(window, centre, Qt::RightButton);
         }},
    };

    MainWindow reference;
    // A screen of a real size (the offscreen one is 400 x 300 at scale 2),
    // so that a cell is wider than the outline drawn around it.
    reference.fit_into(QRect(0, 0, 1024, 768));
    QVERIFY(reference.open_picture(first));
    QVERIFY(expose(reference));
    press(reference, "pushButton_choose11Pixel");
    mark(reference, marked);
    const QImage expected = shot(reference);
    // Makes sure that the reference shows a marked and an unmarked cell differently. Otherwise the
    // image comparisons below could all succeed on pictures without marks.
    QVERIFY(greenish(expected.pixel(cell_centre(reference, 3, 2))));
    QVERIFY(!greenish(expected.pixel(cell_centre(reference, 4, 2))));

    for (const auto &history : histories) {
        MainWindow window;
        // The same size as the reference gives the same fitted zoom and images of equal
        // dimensions, without which the comparison of whole images would be meaningless.
        window.resize(reference.size());
        QVERIFY(expose(window));
        history.second(window);
        QVERIFY2(window.marks() == reference.marks(), history.first);
        // The images must match pixel for pixel, with no tolerance. The marks are compared first,
        // so a failure here is one of painting and not of state.
        QVERIFY2(shot(window) == expected, history.first);
    }
}

// The rows bracket the threshold: lines are absent at 3 screen pixels per cell and present from 4
// on. 7.7 adds a cell width that is not a whole number.
void MainWindowTest::grid_lines_only_on_wide_cells_data()
{
    QTest::addColumn<double>("screen_pixels"); // per cell, whatever the device pixel ratio
    QTest::addColumn<bool>("lines");

    QTest::newRow("3 pixels per cell") << 3.0 << false;
    QTest::newRow("4 pixels per cell") << 4.0 << true;
    QTest::newRow("7.7 pixels per cell") << 7.7 << true;
    QTest::newRow("10 pixels per cell") << 10.0 << true;
}

// Takes one image before and one after marking is switched on, and looks at single pixels around
// the first column boundary.
void MainWindowTest::grid_lines_only_on_wide_cells()
{
    QFETCH(double, screen_pixels);
    QFETCH(bool, lines);

    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(window.open_picture(write_plain(where, "blank.png", Qt::white, 100, 100)));
    QVERIFY(expose(window));
    // Under QT_SCALE_FACTOR=2 a view pixel is two screen pixels.
    const double zoom = screen_pixels / view_of(window)->devicePixelRatioF();
    window.set_zoom(zoom);
    // Taken while marking is off, so the grid is the difference to look for in the second image.
    const QImage plain = shot(window);
    press(window, "pushButton_choose11Pixel");
    const QImage gridded = shot(window);
    // On the white picture, the line of column 1 starts at its first pixel.
    const int x = int(std::ceil(zoom));
    // At a zoom of 7.7 x is 8: the point (8, 9) lies on the vertical line and just below the
    // horizontal one in row 8. The next point, (9, 9), must be unchanged, which limits the line to
    // one view pixel.
    QCOMPARE(plain.pixel(x, x + 1), qRgb(255, 255, 255));
    QCOMPARE(gridded.pixel(x, x + 1) != plain.pixel(x, x + 1), lines);
    QCOMPARE(gridded.pixel(x + 1, x + 1), plain.pixel(x + 1, x + 1));
}

// Moving over a cell without a button held fills the position field and draws a box around the
// cell. Leaving the view must undo both completely.
void MainWindowTest::hover_shows_the_cell_under_the_pointer()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_picture(window, where, 40, 30, 10));
    const QImage before = shot(window);

    move_to(window, QPoint(125, 47)); // cell (12, 4): view x 120..129, y 40..49
    QCOMPARE(field_text(window, "lineEdit_position"), QString("12,4"));
    const QImage hovered = shot(window);
    // The cell's left edge at x 120 changes, while its middle at 125 and a pixel of another cell
    // at 140 do not. The box is therefore a frame and neither a fill nor a wider highlight.
    QVERIFY(hovered.pixel(120, 45) != before.pixel(120, 45));
    QCOMPARE(hovered.pixel(125, 45), before.pixel(125, 45));
    QCOMPARE(hovered.pixel(140, 45), before.pixel(140, 45));

    // The leave event is sent directly to the view, so the case does not depend on where the real
    // pointer is.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view_of(window), &leave);
    QCOMPARE(field_text(window, "lineEdit_position"), QString());
    // Comparing the whole image shows that no part of the box is left behind.
    QVERIFY(shot(window) == before);
}

// Computes the expected cells from the equations of the outline's edges and compares all 250000
// cells with what the window filled. Points lying on an edge count as inside.
void MainWindowTest::outline_marks_exactly_the_points_inside()
{
    // A 500 by 500 picture at zoom 1 gives cells of one view pixel, so every
    // integer point decides its own cell. The outline is concave: its top
    // edge dips to a vertex at (50, 30), which rays from points right of it pass through.
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_picture(window, where, 500, 500, 1));
    press(window, "pushButton_chooseReign");
    QVERIFY(window.in_outline_mode());
    for (const QPoint &vertex : {QPoint(10, 10), QPoint(50, 30), QPoint(90, 10), QPoint(90, 60),
                                 QPoint(10, 60)})
        click(window, vertex);
    // Placing vertices must not mark anything; cells change when the outline is closed.
    QCOMPARE(marked_count(window), 0);
    // The right click closes the outline wherever it falls and adds no vertex. With (300, 300)
    // taken as a corner, the filled shape would be far larger than expected.
    click(window, QPoint(300, 300), Qt::RightButton);
    QVERIFY(!window.in_outline_mode());

    Marks expected(500, std::vector<int>(500, 0));
    for (int y = 0; y < 500; ++y) {
        for (int x = 10; x <= 90; ++x) {
            // The top edge falls from (10, 10) to (50, 30) and rises again to (90, 10), half a
            // pixel per column. At x 11 it is 10.5, so the column starts at y 11; at x 50 it
            // starts at y 30, and at x 70 at y 20.
            const double top = x <= 50 ? 10 + (x - 10) / 2.0 : 30 - (x - 50) / 2.0;
            if (y >= top && y <= 60)
                expected[y][x] = 1;
        }
    }
    // The cells are compared one at a time so that a failure names the first wrong cell instead of
    // just reporting that two grids differ.
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 500; ++x)
            if (window.marks()[y][x] != expected[y][x])
                QFAIL(qPrintable(QString("cell (%1, %2) is %3").arg(x).arg(y).arg(window.marks()[y][x])));
}

// The three vertices lie on one line, so the outline encloses no area and its edges alone have to
// decide which cells are marked.
void MainWindowTest::outline_on_one_row_marks_that_row()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    press(window, "pushButton_chooseReign");
    click(window, QPoint(10, 50));
    click(window, QPoint(100, 50));
    click(window, QPoint(60, 50));
    click(window, QPoint(0, 0), Qt::RightButton);

    // View x 10 to 100 on view row 50: columns 1 to 12 of row 6.
    for (int col = 1; col <= 12; ++col)
        QCOMPARE(window.marks()[6][col], 1);
    QCOMPARE(marked_count(window), 12);
}

// With more cells than view pixels, a fill that tested one cell per view pixel would skip rows and
// columns. The case looks for such holes by counting the marks in each row.
void MainWindowTest::outline_below_one_pixel_per_cell_leaves_no_gaps()
{
    // Fitted to the window, this picture has fewer view pixels than cells.
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    window.fit_into(QRect(0, 0, 400, 360));
    QVERIFY(window.open_picture(write_picture(where, "huge.png", 500, 480)));
    QVERIFY(expose(window));
    // Guards the premise: below 0.7 a view pixel covers more than 1.4 cells in each direction.
    QVERIFY(window.zoom() < 0.7);
    press(window, "pushButton_choose11Pixel");
    press(window, "pushButton_chooseReign");
    for (const QPoint &vertex : {QPoint(10, 10), QPoint(100, 10), QPoint(100, 60), QPoint(10, 60)})
        click(window, vertex);
    click(window, QPoint(50, 30), Qt::RightButton);

    // One solid block of rows, all of the same width.
    QVector<int> row_counts;
    // Counting starts at the first row with a mark, which drops the empty rows above the block. An
    // empty row further down is kept as 0.
    for (const std::vector<int> &row : window.marks()) {
        const int count = int(std::count(row.begin(), row.end(), 1));
        if (count > 0 || !row_counts.isEmpty())
            row_counts.append(count);
    }
    // Removes the empty rows below the block. A gap inside it stays in the list and fails the last
    // check.
    while (!row_counts.isEmpty() && row_counts.last() == 0)
        row_counts.removeLast();
    // The outline is 90 by 50 view pixels. At a zoom of 0.6, for example, that requires at least
    // 83 rows and 150 marked cells in the first of them.
    QVERIFY(row_counts.size() >= int(50 / window.zoom()));
    QVERIFY(row_counts.first() >= int(90 / window.zoom()));
    // The outline is a rectangle, so each row of the block must have as many marks as the first.
    // The size check above has already ensured that there is a first row.
    QCOMPARE(row_counts.count(row_counts.first()), row_counts.size());
}

// Closing an outline sets the cells it covers and never toggles them, so a cell that was marked
// inside it stays marked and one outside it is untouched.
void MainWindowTest::outline_fill_only_adds_marks()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    click(window, QPoint(4, 4));   // cell (0, 0), outside the outline
    click(window, QPoint(36, 28)); // cell (4, 3), inside it
    press(window, "pushButton_chooseReign");
    // Divided by 8, the corners fall in columns 2 (20 / 8 = 2.5) and 7 (60 / 8 = 7.5) and in rows
    // 2 and 5 (44 / 8 = 5.5).
    for (const QPoint &vertex : {QPoint(20, 20), QPoint(60, 20), QPoint(60, 44), QPoint(20, 44)})
        click(window, vertex);
    click(window, QPoint(0, 0), Qt::RightButton);

    QCOMPARE(window.marks()[0][0], 1);
    for (int row = 2; row <= 5; ++row)
        for (int col = 2; col <= 7; ++col)
            QCOMPARE(window.marks()[row][col], 1);
    // Four rows of six columns make 24, and the mark outside brings it to 25. Cell (4, 3), marked
    // before, is among the 24 and not counted twice.
    QCOMPARE(marked_count(window), 1 + 4 * 6);
    // The closing click has to release the button as well, or it would show a mode that has ended.
    QVERIFY(!window.findChild<QPushButton *>("pushButton_chooseReign")->isChecked());

    // Single clicks toggle again once the outline is closed.
    click(window, QPoint(36, 28));
    QCOMPARE(window.marks()[3][4], 0);
}

// Checks the feedback during outlining: the first vertex as soon as it is placed, and then a
// dashed line that follows the pointer.
void MainWindowTest::outline_is_drawn_while_placed()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    press(window, "pushButton_chooseReign");
    QVERIFY(window.findChild<QPushButton *>("pushButton_chooseReign")->isChecked());
    // Taken in outline mode but without a vertex, so later differences come from the outline
    // itself.
    const QImage empty = shot(window);

    const auto reddish = [](QRgb pixel) { return qRed(pixel) > 150 && qGreen(pixel) < 100; };
    click(window, QPoint(100, 100)); // the first vertex shows at once
    QVERIFY(reddish(shot(window).pixel(100, 100)));
    move_to(window, QPoint(300, 100)); // and so does the edge to the pointer
    const QImage with_edge = shot(window);
    QVERIFY(reddish(with_edge.pixel(100, 100)));
    // With a single vertex the line runs along view row 100. Twelve neighbouring pixels are looked
    // at and four must have changed, so the check does not depend on where a dash begins.
    int drawn = 0; // the edge is dashed: count its pixels over a dash and a gap
    for (int x = 200; x < 212; ++x)
        drawn += with_edge.pixel(x, 100) != empty.pixel(x, 100) ? 1 : 0;
    QVERIFY(drawn >= 4);
    // A point 40 pixels below the line has to stay as it was, so the outline repaints nothing away
    // from its edge.
    QCOMPARE(with_edge.pixel(200, 140), empty.pixel(200, 140));
}

void MainWindowTest::right_click_needs_three_vertices_data()
{
    QTest::addColumn<int>("vertices");

    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("two, once a staircase") << 2;
}

// A right click with too few vertices must be refused without losing what was placed. The same
// outline is then completed, which shows that it was still usable.
void MainWindowTest::right_click_needs_three_vertices()
{
    QFETCH(int, vertices);

    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    press(window, "pushButton_chooseReign");
    const QVector<QPoint> corners = {QPoint(20, 20), QPoint(200, 180), QPoint(20, 180)};
    for (int k = 0; k < vertices; ++k)
        click(window, corners[k]);
    // The point lies inside a cell, so a right click mistaken for an ordinary one would show as a
    // mark or as an extra vertex.
    click(window, QPoint(28, 20), Qt::RightButton);
    QVERIFY(window.in_outline_mode());
    QCOMPARE(window.outline_vertex_count(), vertices);
    QCOMPARE(marked_count(window), 0);

    // The outline goes on: with its third vertex the right click fills it.
    for (int k = vertices; k < 3; ++k)
        click(window, corners[k]);
    click(window, QPoint(28, 20), Qt::RightButton);
    QVERIFY(!window.in_outline_mode());
    // Any filled cell will do, since the exact shape of a fill is checked by the other outline
    // cases.
    QVERIFY(marked_count(window) > 0);
}

void MainWindowTest::outline_cancel_data()
{
    QTest::addColumn<bool>("by_key");

    QTest::newRow("Esc") << true;
    QTest::newRow("outline button again") << false;
}

// Both ways out of outline mode must discard the vertices, release the button, remove the drawing
// and leave the marks as they were.
void MainWindowTest::outline_cancel()
{
    QFETCH(bool, by_key);

    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    // Taken before outline mode is entered, so the comparison after cancelling also notices
    // leftover edges or vertex dots.
    const QImage before = shot(window);
    press(window, "pushButton_chooseReign");
    for (const QPoint &vertex : {QPoint(20, 20), QPoint(60, 20), QPoint(60, 44)})
        click(window, vertex);
    if (by_key)
        QTest::keyClick(&window, Qt::Key_Escape);
    else
        press(window, "pushButton_chooseReign");
    QVERIFY(!window.in_outline_mode());
    QVERIFY(!window.findChild<QPushButton *>("pushButton_chooseReign")->isChecked());
    QCOMPARE(window.outline_vertex_count(), 0);
    QCOMPARE(marked_count(window), 0);
    QVERIFY(shot(window) == before);
    // Cancelling falls back to the marking mode that was on before, and a plain click marks a cell
    // again.
    click(window, QPoint(36, 28));
    QCOMPARE(marked_count(window), 1);
}

// During outlining an undo removes the last vertex; after it, an undo takes back a whole change of
// the marks. The case goes through both kinds and ends with an empty history.
void MainWindowTest::undo_takes_back_vertices_outlines_and_clicks()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    click(window, QPoint(36, 28)); // cell (4, 3), inside the outline below
    press(window, "pushButton_chooseReign");
    for (const QPoint &vertex : {QPoint(20, 20), QPoint(60, 20), QPoint(300, 300), QPoint(60, 44)})
        click(window, vertex);
    // Four vertices are down, the third of them (300, 300). Backspace and Ctrl+Z each remove the
    // latest one, which leaves (20, 20) and (60, 20) as the start of the rectangle finished below.
    QTest::keyClick(&window, Qt::Key_Backspace);
    QCOMPARE(window.outline_vertex_count(), 3);
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(window.outline_vertex_count(), 2);
    for (const QPoint &vertex : {QPoint(60, 44), QPoint(20, 44)})
        click(window, vertex);
    click(window, QPoint(0, 0), Qt::RightButton);
    // The fill covers columns 2 to 7 and rows 2 to 5. The cell clicked first lies inside, so the
    // total is 24 and not 25.
    QCOMPARE(marked_count(window), 4 * 6);

    // The outline goes back as one step and leaves the click's mark.
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(marked_count(window), 1);
    QCOMPARE(window.marks()[3][4], 1);
    // The next step back is the click made before the outline. After it there is nothing left, and
    // the following undo must report that and change nothing.
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(marked_count(window), 0);
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(status_text(window), QString("Nothing to undo"));
}

// Tables where the start picture comes from: the command line first, then para.txt, then a fixed
// default. An empty para value means that the file does not exist at all.
void MainWindowTest::start_picture_from_argument_or_para_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("para"); // empty: no para.txt
    QTest::addColumn<QString>("picture");

    // The file is read as words, not lines: Image_name shares its line with another setting. The
    // path is data_path followed directly by Image_name, here "pictures/" and "cat.png".
    const QByteArray para = "dynamic_mt 0.15\nscale_nums 3\ndata_path pictures/\nbox_flags true\n"
                            "random_seed 7 Image_name cat.png\n";
    QTest::newRow("argument wins over para.txt") << QStringList{"Selvane", "given.png"} << para << "given.png";
    QTest::newRow("para.txt") << QStringList{"Selvane"} << para << "pictures/cat.png";
    QTest::newRow("unknown words are skipped") << QStringList{"Selvane"} << QByteArray("colour 3 Image_name a.png")
                                               << "./a.png";
    // The word "many" stands where a number is expected. Reading stops there, so the Image_name
    // after it has no effect and the default is returned.
    QTest::newRow("a bad number ends the reading") << QStringList{"Selvane"}
                                                   << QByteArray("iter_num many Image_name a.png") << "./sky.jpg";
    QTest::newRow("no para.txt") << QStringList{"Selvane"} << QByteArray() << "./sky.jpg";
}

// Checks the name that start_picture returns, then opens it twice: once with a picture in place
// and once after that picture has been deleted.
void MainWindowTest::start_picture_from_argument_or_para()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, para);
    QFETCH(QString, picture);

    // Has to come first, because start_picture looks for para.txt in the current directory.
    WorkingDirectory where;
    QVERIFY(where.valid());
    if (!para.isEmpty())
        write_file(where.file("para.txt"), para);
    QCOMPARE(start_picture(arguments), picture);

    // The window opens what it names, or starts empty and says what failed.
    QVERIFY(QDir(where.file("")).mkpath("pictures"));
    // The picture is written under the name just returned, so opening that relative name also
    // shows that it is resolved against the working directory.
    write_picture(where, picture, 30, 20);
    MainWindow window;
    QVERIFY(window.open_picture(start_picture(arguments)));
    QCOMPARE(window.image_size(), QSize(30, 20));
    QCOMPARE(shown_title(window), QFileInfo(picture).fileName() + " - Selvane");
    // With its picture gone, the same name must fail to open. The new window keeps its default
    // grid of 100 by 100 and names the path and the reason in the status bar.
    QFile::remove(where.file(picture));
    MainWindow empty;
    QVERIFY(!empty.open_picture(start_picture(arguments)));
    QCOMPARE(empty.image_size(), QSize(100, 100));
    QCOMPARE(status_text(empty), "Cannot open picture " + picture + ": No such file");
}

// The shape is judged line by line, not by the number of values: six numbers on one line are
// refused although the picture has six cells. Spaces at a line's end and empty lines at the end of
// the file do not count.
void MainWindowTest::flag_txt_loaded_when_its_shape_matches_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<bool>("loaded");

    // The picture is 3 by 2; marks are expected at (2, 0) and (0, 1).
    QTest::newRow("as saved") << QByteArray("0 0 1 \n1 0 0 \n") << true;
    QTest::newRow("CR LF line ends, no final space") << QByteArray("0 0 1\r\n1 0 0\r\n") << true;
    QTest::newRow("trailing empty lines, no final line end") << QByteArray("0 0 1 \n1 0 0\n\n") << true;
    // Only the value 1 is a mark. The values 2, -1 and 7 are accepted as numbers and read as
    // unmarked.
    QTest::newRow("values other than 1 are free") << QByteArray("2 -1 1 \n1 0 7 \n") << true;
    QTest::newRow("one row too many") << QByteArray("0 0 1 \n1 0 0 \n0 0 0 \n") << false;
    QTest::newRow("a short row") << QByteArray("0 0 1 \n1 0 \n") << false;
    QTest::newRow("rows of another width") << QByteArray("0 0 1 1 \n1 0 0 0 \n") << false;
    QTest::newRow("not a number") << QByteArray("0 0 1 \n1 x 0 \n") << false;
    QTest::newRow("all on one line") << QByteArray("0 0 1 1 0 0 \n") << false;
}

// A flag.txt that fits is loaded as a whole, and one that does not leaves the grid empty. No
// partly loaded grid is accepted.
void MainWindowTest::flag_txt_loaded_when_its_shape_matches()
{
    QFETCH(QByteArray, flags);
    QFETCH(bool, loaded);

    WorkingDirectory where;
    QVERIFY(where.valid());
    // Written before the picture is opened, since opening is what reads it.
    write_file(where.file("flag.txt"), flags);
    MainWindow window;
    QVERIFY(window.open_picture(write_picture(where, "small.png", 3, 2)));
    const Marks expected = loaded ? Marks{{0, 0, 1}, {1, 0, 0}} : Marks{{0, 0, 0}, {0, 0, 0}};
    QCOMPARE(window.marks(), expected);
    QCOMPARE(status_text(window).contains("2 marked cells from flag.txt"), loaded);
    QCOMPARE(status_text(window).contains("flag.txt does not fit"), !loaded);
    // Marks that came from the file are already saved, so neither outcome may count as an unsaved
    // change or put a star in the title.
    QVERIFY(!window.has_unsaved_marks());
    QCOMPARE(shown_title(window), QString("small.png - Selvane"));
}

void MainWindowTest::save_feedback_data()
{
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("message");

    QTest::newRow("saved") << true << true << "Saved 1 marked cell of 3 x 2 cells to flag.txt";
    QTest::newRow("no picture") << false << true << "No picture is open: nothing saved";
    // The placeholder stands for the absolute path of flag.txt, which is not known until the case
    // has its directory.
    QTest::newRow("flag.txt cannot be written") << true << false << "Cannot write %1: Is a directory";
}

// Tries to mark one cell and save. The status text, the unsaved state, the title and the file must
// agree on whether that worked.
void MainWindowTest::save_feedback()
{
    QFETCH(bool, picture);
    QFETCH(bool, writable);
    QFETCH(QString, message);

    WorkingDirectory where;
    QVERIFY(where.valid());
    // A directory named flag.txt makes the write fail whatever the rights of the user running the
    // test. A read-only file would not stop an administrator.
    if (!writable)
        QVERIFY(QDir(where.file("")).mkdir("flag.txt"));
    MainWindow window;
    if (picture)
        QVERIFY(window.open_picture(write_picture(where, "small.png", 3, 2)));
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    click(window, cell_centre(window, 2, 1));
    // Without a picture the button and the click are ignored, so there is nothing unsaved either.
    QCOMPARE(window.has_unsaved_marks(), picture);
    if (picture)
        QCOMPARE(shown_title(window), QString("small.png* - Selvane"));

    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    // The path is inserted only into a text with a placeholder, because QString::arg prints a
    // warning when there is none.
    QCOMPARE(status_text(window), message.contains("%1") ? message.arg(QFileInfo(where.file("flag.txt")).absoluteFilePath()) : message);
    const bool saved = picture && writable;
    // After a failed write the marks have to remain unsaved, or closing the window would drop them
    // without a question.
    QCOMPARE(window.has_unsaved_marks(), picture && !saved);
    if (saved) {
        // A value and a space per cell and one line per row. The clicked cell is column 2 of row
        // 1, the last value in the file.
        QCOMPARE(read_file(where.file("flag.txt")), QString("0 0 0 \n0 0 1 \n"));
        QCOMPARE(shown_title(window), QString("small.png - Selvane"));
    } else if (!picture) {
        QVERIFY(!QFile::exists(where.file("flag.txt")));
    }
}

// The answers are stored as int and turned back into buttons in the case. The expected file is
// empty where nothing is written.
void MainWindowTest::unsaved_close_asks_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("by_exit_button");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("flags"); // flag.txt afterwards

    QTest::newRow("Save, EXIT") << int(QMessageBox::Save) << true << true << "0 0 0 \n0 0 1 \n";
    QTest::newRow("Discard, Ctrl+Q") << int(QMessageBox::Discard) << false << true << "";
    QTest::newRow("Cancel, EXIT") << int(QMessageBox::Cancel) << true << false << "";
}

// Closes a window that has one unsaved mark and checks the question, the window and the file for
// each answer.
void MainWindowTest::unsaved_close_asks()
{
    QFETCH(int, answer);
    QFETCH(bool, by_exit_button);
    QFETCH(bool, closed);
    QFETCH(QString, flags);

    WorkingDirectory where;
    QVERIFY(where.valid());
    const QString picture = write_picture(where, "small.png", 3, 2);
    // This window takes its answer from a field and counts the questions. A real message box would
    // wait for a user and block the test.
    ScriptedWindow window;
    window.answer = QMessageBox::StandardButton(answer);
    QVERIFY(window.open_picture(picture));
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    click(window, cell_centre(window, 2, 1));
    const auto close_window = [&] {
        if (by_exit_button)
            press(window, "pushButton_exit");
        else
            QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    };
    close_window();
    QCOMPARE(window.questions, 1);
    QCOMPARE(window.isVisible(), !closed);
    // read_file gives an empty string when there is no file, which is how the rows for Discard and
    // Cancel show that nothing was saved.
    QCOMPARE(read_file(where.file("flag.txt")), flags);

    // Nothing unsaved: closing asks nothing.
    if (!closed) {
        // Only a cancelled close gets here. Undo and save leave a clean window, whose second
        // attempt to close must succeed with the question count still at one.
        QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
        close_window();
        QCOMPARE(window.questions, 1);
        QVERIFY(!window.isVisible());
    }
}

// Opening a picture replaces the grid with one of the picture's own size and drops the marks of
// the previous picture.
void MainWindowTest::picture_sizes_grid_and_view()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    click(window, QPoint(28, 20));
    QCOMPARE(marked_count(window), 1);

    QVERIFY(window.open_picture(write_picture(where, "wide.png", 400, 200)));
    QCOMPARE(window.image_size(), QSize(400, 200));
    QCOMPARE(field_text(window, "lineEdit_ImageSize"), QString("400 x 200"));
    // The outer size is the number of rows, 200, and the inner one the number of columns, 400. A
    // grid built the wrong way round would fail here.
    QCOMPARE(window.marks().size(), size_t(200));
    QCOMPARE(window.marks()[0].size(), size_t(400));
    QCOMPARE(marked_count(window), 0);
    window.set_zoom(4);
    QCOMPARE(window.view_size(), QSize(1600, 800));

    // The last cell lies beyond the window but is still a cell of the view.
    click(window, QPoint(1599, 799));
    // At zoom 4 the point (1599, 799) gives 399.75 and 199.75, so it belongs to the last column,
    // 399, and the last row, 199.
    QCOMPARE(window.marks()[199][399], 1);
    QCOMPARE(marked_count(window), 1);
}

// Two ways to fail are tried: a file that exists but holds no picture, and a file that does not
// exist. After both, the open picture, its zoom, its marks and its title must be intact.
void MainWindowTest::unreadable_picture_changes_nothing()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    write_file(where.file("junk.png"), "not a picture");

    MainWindow window;
    QVERIFY(show_blank(window, where));
    click(window, QPoint(28, 20));
    QVERIFY(!window.open_picture(where.file("junk.png")));
    // Only the beginning is compared, as the reason after the colon depends on how the reading
    // failed.
    QVERIFY(status_text(window).startsWith("Cannot open picture " + where.file("junk.png") + ": "));
    QVERIFY(!window.open_picture(where.file("missing.png")));
    QCOMPARE(window.image_size(), QSize(100, 100));
    QCOMPARE(window.view_size(), QSize(800, 800));
    QCOMPARE(window.marks()[2][3], 1);
    QCOMPARE(field_text(window, "lineEdit_ImageSize"), QString("100 x 100"));
    QCOMPARE(shown_title(window), QString("blank.png* - Selvane"));
}

// Opens the real file dialog, reads its caption and filters, and cancels it. The picture and its
// mark must survive the cancel.
void MainWindowTest::open_button_asks_for_a_picture()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    click(window, QPoint(28, 20));

    // Cancels the modal file dialog once it runs its own event loop; closing
    // it any earlier would leave that loop waiting.
    QString caption;
    QStringList filters;
    // Remembers how deeply event loops are nested now. A higher level later means that the
    // dialog's own loop has started.
    const int outer_loop_level = QThread::currentThread()->loopLevel();
    QTimer poll;
    // The button press below does not return while the dialog is open, so the dialog has to be
    // inspected and closed from a timer that runs inside its loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr || QThread::currentThread()->loopLevel() <= outer_loop_level)
            return;
        // Stopped before the dialog is closed, so that the timer cannot fire again for a dialog
        // that is already going away.
        poll.stop();
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        dialog->reject();
    });
    poll.start(10);
    press(window, "pushButton");

    // Still empty if no dialog ever appeared with its loop running, so this also shows that the
    // button opened one.
    QCOMPARE(caption, QString("Please choose an image file"));
    // Every type Ombrila reads that Qt reads too (each one is read by both
    // in picture_types_test), and then any file.
    QCOMPARE(filters.size(), 2);
    QCOMPARE(filters.first(), picture_filter().split(";;").first());
    // A suffix must be followed by a space or a closing bracket. Without that, "*.tif" would be
    // found inside "*.tiff" and a missing entry would go unnoticed.
    for (const char *suffix : {"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.tif", "*.tiff", "*.webp", "*.pgm", "*.ppm"})
        QVERIFY2(filters.first().contains(QString(suffix) + ' ') || filters.first().contains(QString(suffix) + ')'), suffix);
    QCOMPARE(filters.last(), QString("All files (*)"));
    QCOMPARE(window.image_size(), QSize(100, 100));
    QCOMPARE(window.marks()[2][3], 1);
}

void MainWindowTest::fields_hold_their_text_at_any_font_size_data()
{
    QTest::addColumn<double>("scale"); // of the font; 2 is the font of a 192 dpi screen

    QTest::newRow("96 dpi font") << 1.0;
    QTest::newRow("192 dpi font") << 2.0;
}

// Enlarges the window's font and measures whether both fields have room for their text, including
// a long picture size that is not shown here.
void MainWindowTest::fields_hold_their_text_at_any_font_size()
{
    QFETCH(double, scale);

    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QFont font = window.font();
    // A font carries its size either in points or in pixels, and the point size is not positive in
    // the second case. The unit in use is the one that gets scaled.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * scale);
    else
        font.setPixelSize(int(font.pixelSize() * scale));
    window.setFont(font);
    QVERIFY(show_picture(window, where, 500, 500, 2));
    move_to(window, cell_centre(window, 199, 100));

    QLineEdit *size = window.findChild<QLineEdit *>("lineEdit_ImageSize");
    QLineEdit *position = window.findChild<QLineEdit *>("lineEdit_position");
    QCOMPARE(size->text(), QString("500 x 500"));
    QCOMPARE(position->text(), QString("199,100"));
    for (QLineEdit *field : {size, position}) {
        const QFontMetrics metrics = field->fontMetrics();
        // Confirms that the larger font really reached the field, with two pixels allowed for
        // rounding. Otherwise the width checks below would pass at the old size.
        QCOMPARE(metrics.height() >= QFontMetrics(QApplication::font()).height() * scale - 2, true);
        // The text shown now, and the widest size the field is meant for.
        for (const QString &text : {field->text(), QString("12345 x 12345")})
            QVERIFY2(metrics.horizontalAdvance(text) <= text_room(field),
                     qPrintable(QString("%1 needs %2 of %3").arg(text).arg(metrics.horizontalAdvance(text)).arg(text_room(field))));
    }
}

// Follows the marking switch through off, on, outlining and off again. Button, cursor and hint
// have to tell the same state at each stage.
void MainWindowTest::marking_switch_shows_its_state()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(window.open_picture(write_picture(where, "picture.png", 40, 30)));
    QVERIFY(expose(window));
    window.set_zoom(8);
    QPushButton *marking = window.findChild<QPushButton *>("pushButton_choose11Pixel");
    StatusBar *status = qobject_cast<StatusBar *>(window.statusBar());
    QVERIFY(status != nullptr);
    QWidget *view = view_of(window);

    // Off: the arrow, and the hint says how to start.
    QVERIFY(!marking->isChecked());
    QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(status->hint().contains("choose 1*1 pixel"));
    // Kept to compare with the pressed button, since being checked is of no use to a user if the
    // button looks the same.
    const QImage off_look = marking->grab().toImage();

    press(window, "pushButton_choose11Pixel");
    QVERIFY(marking->isChecked());
    QVERIFY(marking->grab().toImage() != off_look);
    QCOMPARE(view->cursor().shape(), Qt::CrossCursor);
    QVERIFY(status->hint().startsWith("Click a cell to mark or unmark it"));
    // In a narrow window the text ends in an ellipsis. Then what precedes that character has to be
    // the beginning of the full hint.
    const QString shown = status->shown_text(); // the hint, elided in a narrow window
    QVERIFY(shown == status->hint() || (shown.endsWith(QChar(0x2026)) && status->hint().startsWith(shown.chopped(1))));

    // Outlining: crosshair still, and the hint names the closing clicks.
    press(window, "pushButton_chooseReign");
    QCOMPARE(view->cursor().shape(), Qt::CrossCursor);
    QVERIFY(status->hint().contains("right-click"));
    QVERIFY(status->hint().contains("Shift+right-click clears"));
    // Pressing the outline button a second time cancels the outline. Marking stays on, so its own
    // hint has to return.
    press(window, "pushButton_chooseReign");
    QVERIFY(status->hint().startsWith("Click a cell"));

    // Off again: clicks mark nothing, and the switch looks as before.
    press(window, "pushButton_choose11Pixel");
    QVERIFY(!marking->isChecked());
    QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);
    click(window, cell_centre(window, 3, 3));
    QCOMPARE(marked_count(window), 0);
    QVERIFY(status_text(window).contains("choose 1*1 pixel"));
}

// Marks one tiny cell and compares the images before and after. The changed pixels must stand out,
// cover the clicked point and spread hardly beyond the cell.
void MainWindowTest::marks_stay_visible_on_small_cells()
{
    // The 500 by 500 picture fitted into a 1024 x 768 screen: cells of one
    // or two screen pixels.
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    window.fit_into(QRect(0, 0, 1024, 768));
    QVERIFY(window.open_picture(write_picture(where, "large.png", 500, 500)));
    QVERIFY(expose(window));
    const double ratio = view_of(window)->devicePixelRatioF();
    // Below 4 screen pixels per cell no grid lines are drawn, so the difference between the two
    // images is the mark alone.
    QVERIFY(window.zoom() * ratio < 4);
    press(window, "pushButton_choose11Pixel");
    const QImage before = shot(window);

    const QPoint at = cell_centre(window, 250, 250);
    click(window, at);
    QCOMPARE(window.marks()[250][250], 1);
    const QImage after = shot(window);
    QRect changed;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (after.pixel(x, y) != before.pixel(x, y)) {
                // Each changed pixel stands out from the picture.
                QVERIFY2(colour_distance(after.pixel(x, y), before.pixel(x, y)) >= 150,
                         qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
                // Grows into the bounding rectangle of the changed pixels. It starts out empty,
                // and uniting an empty rectangle with another gives the other.
                changed |= QRect(x, y, 1, 1);
            }
    QVERIFY(changed.contains(at));
    // At least two screen pixels wide and high, and no more than the cell and one pixel beyond.
    const int least = int(std::ceil(2 / ratio));
    // The image is in view pixels, so two screen pixels are two of them at a ratio of 1 but just
    // one at a ratio of 2.
    QVERIFY2(changed.width() >= least && changed.height() >= least,
             qPrintable(QString("%1 x %2 view pixels").arg(changed.width()).arg(changed.height())));
    // At a zoom of 1.3, for example, the mark may be 2 + 1 = 3 view pixels wide. More would hide
    // the neighbouring cells.
    QVERIFY(changed.width() <= int(std::ceil(window.zoom())) + 1);
}

// The pointer is moved once and then rests while the picture shifts beneath it. The field and the
// box must follow without another move event.
void MainWindowTest::hover_follows_scroll_and_zoom()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_picture(window, where, 200, 150, 8));
    QScrollArea *scroll = scroll_of(window);
    QWidget *viewport = scroll->viewport();
    QWidget *view = view_of(window);
    const QPoint pointer(viewport->width() / 3, viewport->height() / 3);
    const auto cell_under_pointer = [&] {
        // The added half takes the middle of the pointer's pixel, so a cell boundary that falls on
        // the pixel's corner does not decide the result.
        const QPointF point = picture_point(window, QPointF(pointer) + QPointF(0.5, 0.5));
        return QPoint(int(point.x()), int(point.y()));
    };
    const auto field_says = [&](QPoint cell) {
        return field_text(window, "lineEdit_position") == QString("%1,%2").arg(cell.x()).arg(cell.y());
    };
    // The hover box is orange on the left edge of the cell.
    const auto box_on = [&](QPoint cell) {
        const QImage seen = shot(window);
        const QPoint middle = cell_centre(window, cell.x(), cell.y());
        // The left edge is half a cell from the middle. One pixel to either side is searched as
        // well, because an edge at a fractional position may be rounded either way.
        const int left = middle.x() - int(window.zoom() / 2);
        for (int x = left - 1; x <= left + 1; ++x) {
            const QRgb pixel = seen.pixel(x, middle.y());
            if (qRed(pixel) > 200 && qGreen(pixel) > 120 && qGreen(pixel) < 200 && qBlue(pixel) < 60)
                return true;
        }
        return false;
    };

    move_to(window, view->mapFrom(viewport, pointer));
    const QPoint first = cell_under_pointer();
    QVERIFY(field_says(first));
    QVERIFY(box_on(first));

    // A plain wheel step scrolls the picture under the resting pointer.
    wheel_at(window, pointer, -120, Qt::NoModifier);
    const QPoint scrolled = cell_under_pointer();
    // The wheel must really have moved the picture to another cell, or the checks that follow
    // would pass with an outdated field.
    QVERIFY(scrolled != first);
    QVERIFY2(field_says(scrolled), qPrintable(field_text(window, "lineEdit_position")));
    QVERIFY(box_on(scrolled));

    // So does a scroll bar moved by hand, and a zoom.
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->value() + 40);
    // Moving the scroll bar directly sends the view no mouse or wheel event, so the hover has to
    // react to the scrolling itself.
    QVERIFY(field_says(cell_under_pointer()));
    wheel_at(window, pointer, 120, Qt::ControlModifier);
    QCOMPARE(window.zoom(), 10.0);
    QVERIFY(field_says(cell_under_pointer()));
    QVERIFY(box_on(cell_under_pointer()));
    QTest::keyClick(&window, Qt::Key_Minus, Qt::ControlModifier);
    QVERIFY(field_says(cell_under_pointer()));

    // A click goes to the cell the box shows.
    const QPoint shown = cell_under_pointer();
    click(window, view->mapFrom(viewport, pointer));
    // What the box and field promise and what a click does must be the same cell, after all the
    // scrolling and zooming above.
    QCOMPARE(window.marks()[shown.y()][shown.x()], 1);
}

// The red, orange and green rows lie near the colours that the outline, the hover box and the
// marks are drawn in. On them a single fixed colour would be hardest to see.
void MainWindowTest::marks_grid_and_outline_show_on_any_picture_data()
{
    QTest::addColumn<QColor>("colour");

    QTest::newRow("black") << QColor(0, 0, 0);
    QTest::newRow("white") << QColor(255, 255, 255);
    QTest::newRow("middle grey") << QColor(128, 128, 128);
    QTest::newRow("red") << QColor(230, 0, 30);
    QTest::newRow("orange") << QColor(255, 150, 0);
    QTest::newRow("saturated green") << QColor(0, 200, 0);
    QTest::newRow("pure green") << QColor(0, 255, 0);
}

// Measures how far grid, marks and outline differ in colour from a plain picture. The picture has
// one colour, so any difference comes from the window's own drawing.
void MainWindowTest::marks_grid_and_outline_show_on_any_picture()
{
    QFETCH(QColor, colour);

    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(window.open_picture(write_plain(where, "plain.png", colour, 40, 30)));
    QVERIFY(expose(window));
    window.set_zoom(10);
    const QRgb plain = colour.rgb();
    // The strongest change among the pixels from..to (inclusive) of one view row or column.
    const auto strongest = [&](const QImage &seen, QPoint from, QPoint to) {
        int most = 0;
        // The step is -1, 0 or 1 on each axis: from (200, 146) to (200, 155) it is (0, 1). The two
        // points must share a row, a column or a diagonal, as the loop ends only on meeting the
        // last one exactly.
        const QPoint step((to.x() > from.x()) - (to.x() < from.x()), (to.y() > from.y()) - (to.y() < from.y()));
        for (QPoint at = from;; at += step) {
            most = std::max(most, colour_distance(seen.pixel(at), plain));
            if (at == to)
                break;
        }
        return most;
    };

    // The grid: the edge between columns 2 and 3 is the pixels 29 and 30.
    press(window, "pushButton_choose11Pixel");
    // Row 155 is in the middle of a cell, clear of horizontal lines. The stronger of the two
    // pixels at the boundary counts, so the line may be on either side.
    QVERIFY(strongest(shot(window), QPoint(29, 155), QPoint(30, 155)) >= 150);

    // A marked block: its edge differs from its inside and from the picture.
    for (int col = 5; col <= 7; ++col)
        click(window, cell_centre(window, col, 5));
    press(window, "pushButton_choose11Pixel"); // the grid off, the marks stay
    const QImage marked = shot(window);
    // The block covers x 50 to 79 and y 50 to 59. The point (65, 55) is the middle of its centre
    // cell, (65, 50) is on the top edge, (65, 49) is just outside and (60, 55) is where two marked
    // cells meet.
    const QRgb inside = marked.pixel(65, 55);
    const QRgb edge = marked.pixel(65, 50);
    QVERIFY(colour_distance(inside, plain) >= 100);
    QVERIFY(colour_distance(edge, inside) >= 100);
    QVERIFY(colour_distance(edge, plain) >= 100);
    QCOMPARE(marked.pixel(65, 49), plain);
    QCOMPARE(marked.pixel(60, 55), inside); // no edge between two marked cells

    // The outline: across its edge from (20, 150) to (300, 150).
    press(window, "pushButton_choose11Pixel");
    press(window, "pushButton_chooseReign");
    click(window, QPoint(20, 150));
    click(window, QPoint(300, 150));
    // Ten pixels across the edge are examined and the strongest counts, so the check does not
    // depend on the line's exact width or position.
    QVERIFY(strongest(shot(window), QPoint(200, 146), QPoint(200, 155)) >= 200);
}

void MainWindowTest::saving_over_another_grid_asks_first_data()
{
    QTest::addColumn<QByteArray>("flags");      // flag.txt before
    QTest::addColumn<QString>("question");      // its start, empty: nothing asked
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("by_closing");       // saved from the unsaved-marks question
    QTest::addColumn<bool>("replaced");

    // Ten rows of ten values, the first four of them all ones. That gives the 40 marked cells
    // named in the expected question.
    QByteArray ten;
    for (int row = 0; row < 10; ++row)
        ten += row < 4 ? "1 1 1 1 1 1 1 1 1 1 \n" : "0 0 0 0 0 0 0 0 0 0 \n";
    const QString other = "flag.txt holds a grid of 10 x 10 cells with 40 marked cells, not this picture's 3 x 2";
    QTest::newRow("other grid, replace") << ten << other << int(QMessageBox::Yes) << false << true;
    QTest::newRow("other grid, keep") << ten << other << int(QMessageBox::No) << false << false;
    QTest::newRow("other grid, keep while closing") << ten << other << int(QMessageBox::No) << true << false;
    // Rows of different lengths have no columns to report, so the question gives the number of
    // rows instead. Each row holds a single 1, which makes three marks.
    QTest::newRow("uneven rows") << QByteArray("1 0 \n1 \n1 0 0 0 \n")
                                 << "flag.txt holds 3 rows of different lengths with 3 marked cells"
                                 << int(QMessageBox::Yes) << false << true;
    // The answer is No and the file is still replaced, which shows that nothing was asked when the
    // shapes agree.
    QTest::newRow("the picture's grid") << QByteArray("0 0 0 \n0 0 0 \n") << "" << int(QMessageBox::No) << false
                                        << true;
    QTest::newRow("no flag.txt") << QByteArray() << "" << int(QMessageBox::No) << false << true;
}

// Saves over an existing flag.txt with Ctrl+S or from the question on closing. A file of another
// shape must not be lost without consent.
void MainWindowTest::saving_over_another_grid_asks_first()
{
    QFETCH(QByteArray, flags);
    QFETCH(QString, question);
    QFETCH(int, answer);
    QFETCH(bool, by_closing);
    QFETCH(bool, replaced);

    WorkingDirectory where;
    QVERIFY(where.valid());
    if (!flags.isEmpty())
        write_file(where.file("flag.txt"), flags);
    ScriptedWindow window;
    // Answers the question about unsaved marks. Closing with Save then leads on to the question
    // about replacing the file, which has its own answer.
    window.answer = QMessageBox::Save;
    window.replace_answer = QMessageBox::StandardButton(answer);
    QVERIFY(window.open_picture(write_picture(where, "small.png", 3, 2)));
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    click(window, cell_centre(window, 1, 1));
    if (by_closing)
        window.close();
    else
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);

    // Counts the questions before the first one is read, so the access below cannot reach into an
    // empty list.
    QCOMPARE(window.replace_questions.size(), question.isEmpty() ? 0 : 1);
    if (!question.isEmpty())
        QVERIFY2(window.replace_questions[0].startsWith(question), qPrintable(window.replace_questions[0]));
    // Saved, the file has the picture's shape; kept, it is as it was, and the marks are still unsaved.
    const QString expected = replaced ? QString("0 0 0 \n0 1 0 \n") : QString::fromUtf8(flags);
    QCOMPARE(read_file(where.file("flag.txt")), expected);
    QCOMPARE(window.has_unsaved_marks(), !replaced);
    if (!replaced)
        QCOMPARE(status_text(window), QString("Not saved: flag.txt is kept as it was"));
    // The window disappears only when it was being closed and the save went through. Refusing the
    // replacement also calls off the closing, which keeps the unsaved marks.
    QCOMPARE(window.isVisible(), !(by_closing && replaced));
}

// With two vertices and the pointer as a third corner, the outline must already be drawn as a
// closed triangle, so that a user sees what a right click would fill.
void MainWindowTest::outline_shows_its_closing_edge()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    press(window, "pushButton_chooseReign");
    const QImage empty = shot(window);
    click(window, QPoint(40, 40));
    click(window, QPoint(400, 40));
    move_to(window, QPoint(400, 400));
    const QImage drawn = shot(window);

    // Dashed edges from the last vertex to the pointer and from the pointer
    // back to the first vertex: count changed pixels along each.
    const auto changed_along = [&](QPointF from, QPointF to) {
        int changed = 0;
        // Samples 80 points from 10 to 89 percent of the way. The ends are left out because
        // vertices and the other edges would count as changes there.
        for (int k = 10; k < 90; ++k) {
            const QPoint at = (from + (to - from) * (k / 100.0)).toPoint();
            bool near = false;
            // The neighbours to the right and below are looked at too, since a slanted or rounded
            // line can pass just beside the computed point.
            for (const QPoint &offset : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)})
                near = near || drawn.pixel(at + offset) != empty.pixel(at + offset);
            changed += near ? 1 : 0;
        }
        return changed;
    };
    // At least 30 of the 80 points are required and not all of them, because the line is dashed.
    QVERIFY(changed_along(QPointF(400, 40), QPointF(400, 400)) >= 30);
    QVERIFY(changed_along(QPointF(400, 400), QPointF(40, 40)) >= 30);
    // Nothing across the middle of the triangle's far side.
    QCOMPARE(drawn.pixel(40, 300), empty.pixel(40, 300));
}

// Shift with the closing right click clears the covered cells instead of marking them, and is
// undone as one step like a fill.
void MainWindowTest::shift_right_click_clears_the_outline()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    // Row 2, columns 2 to 9 marked; the outline covers columns 4 to 7 of rows 1 to 3.
    QTest::mousePress(view_of(window), Qt::LeftButton, Qt::NoModifier, cell_centre(window, 2, 2));
    move_to(window, cell_centre(window, 9, 2), Qt::LeftButton);
    QTest::mouseRelease(view_of(window), Qt::LeftButton, Qt::NoModifier, cell_centre(window, 9, 2));
    QCOMPARE(marked_count(window), 8);

    press(window, "pushButton_chooseReign");
    // Divided by 8, the corners (36, 12) and (60, 28) lie in cells (4, 1) and (7, 3).
    for (const QPoint &vertex : {QPoint(36, 12), QPoint(60, 12), QPoint(60, 28), QPoint(36, 28)}) {
        move_to(window, vertex);
        click(window, vertex);
    }
    click(window, QPoint(36, 28), Qt::RightButton, Qt::ShiftModifier);
    QVERIFY(!window.in_outline_mode());
    for (int col = 2; col <= 9; ++col)
        QCOMPARE(window.marks()[2][col], col >= 4 && col <= 7 ? 0 : 1);
    QCOMPARE(marked_count(window), 4);
    // The outline covers twelve cells, but just the four marked ones in row 2 change. The message
    // counts changes and not covered cells.
    QCOMPARE(status_text(window), QString("4 cells cleared"));

    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(marked_count(window), 8);
}

// Records the grid after each of three steps, goes back through the records with undo and forward
// again with redo.
void MainWindowTest::redo_gives_back_what_undo_took()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(status_text(window), QString("Nothing to redo"));

    // A click, a drag and an outline: three steps.
    QVector<Marks> states = {window.marks()};
    click(window, cell_centre(window, 1, 1));
    // Entry 0 is the empty grid, 1 follows the click, 2 the drag and 3 the outline. The indices in
    // the loops below rely on this order.
    states.append(window.marks());
    QTest::mousePress(view_of(window), Qt::LeftButton, Qt::NoModifier, cell_centre(window, 3, 5));
    move_to(window, cell_centre(window, 8, 5), Qt::LeftButton);
    QTest::mouseRelease(view_of(window), Qt::LeftButton, Qt::NoModifier, cell_centre(window, 8, 5));
    states.append(window.marks());
    press(window, "pushButton_chooseReign");
    for (const QPoint &vertex : {QPoint(20, 60), QPoint(90, 60), QPoint(90, 90)})
        click(window, vertex);
    click(window, QPoint(0, 0), Qt::RightButton);
    states.append(window.marks());

    // After the first undo the grid must equal entry 2, after the third the empty entry 0.
    for (int k = 2; k >= 0; --k) {
        QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY2(window.marks() == states[k], qPrintable(QString("undo to state %1").arg(k)));
    }
    for (int k = 1; k <= 3; ++k) {
        QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY2(window.marks() == states[k], qPrintable(QString("redo to state %1").arg(k)));
    }
    QVERIFY(window.has_unsaved_marks());

    // A new change after an undo starts a new history.
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    // The undo just before left the outline ready for redo. This click must discard it, since
    // replaying it would restore a state that never followed the click.
    click(window, cell_centre(window, 50, 50));
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(status_text(window), QString("Nothing to redo"));
    QCOMPARE(window.marks()[50][50], 1);
}

// A double click contains two presses. Taken as two clicks they would mark a cell and unmark it at
// once, so the second press must have no effect of its own.
void MainWindowTest::double_click_is_one_click()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    // An earlier mark, made separately, shows that undo takes back the double click alone and not
    // the step before it.
    click(window, cell_centre(window, 1, 1));

    // The events Qt sends for a double click.
    const auto double_click = [&](QPoint at) {
        QWidget *view = view_of(window);
        send_mouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton);
        send_mouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton);
        // Qt reports the second press as a double-click event in place of another press event. A
        // widget that does not handle it specially treats it like a press.
        send_mouse(view, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        send_mouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton);
    };
    double_click(cell_centre(window, 4, 4));
    QCOMPARE(window.marks()[4][4], 1);
    QCOMPARE(marked_count(window), 2);
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(marked_count(window), 1); // one step took the double click back
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(marked_count(window), 0);

    // In an outline a double click places one vertex.
    press(window, "pushButton_chooseReign");
    double_click(QPoint(30, 30));
    QCOMPARE(window.outline_vertex_count(), 1);
}

// Checks that the tooltips are rich text and then shows the one of the outline button to measure
// that it really wraps.
void MainWindowTest::long_tooltips_wrap()
{
    MainWindow window;
    QVERIFY(expose(window));
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        // Rich text is what makes Qt wrap a tooltip rather than show one line.
        QVERIFY2(Qt::mightBeRichText(button->toolTip()), qPrintable(button->objectName()));
    }
    QPushButton *outline = window.findChild<QPushButton *>("pushButton_chooseReign");
    QToolTip::showText(outline->mapToGlobal(QPoint(2, 2)), outline->toolTip(), outline);
    QWidget *tip = nullptr;
    // Qt shows a tooltip in a top-level widget of its own, which offers no public accessor. It is
    // found by the object name Qt gives it.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->objectName() == "qtooltip_label" && top->isVisible())
            tip = top;
    QVERIFY(tip != nullptr);
    const QFontMetrics metrics(tip->font());
    // The width limit is 80 average characters plus 40 pixels for margins. The height check below
    // requires two lines, so a short text on one line would not pass.
    QVERIFY2(tip->width() <= 80 * metrics.averageCharWidth() + 40, qPrintable(QString::number(tip->width())));
    QVERIFY(tip->height() >= 2 * metrics.lineSpacing());
    // The tooltip belongs to the application and not to this window, so it is put away before the
    // next case.
    QToolTip::hideText();
}

// Gives a narrow window a text that is too long, once as a message and once as a hint, and checks
// that it is shortened and painted clear of the mark counter.
void MainWindowTest::status_text_never_reaches_the_count()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(window.open_picture(write_picture(where, "picture.png", 300, 200)));
    QVERIFY(expose(window));
    window.resize(479, 600);
    QTest::qWait(20);
    StatusBar *status = qobject_cast<StatusBar *>(window.statusBar());
    QLabel *count = window.findChild<QLabel *>("label_markedCount");
    QVERIFY(status != nullptr && count != nullptr);
    QCOMPARE(count->text(), QString("0 marked cells"));
    // The counter keeps its full width; the text has to give way and not the number.
    QVERIFY(count->width() >= count->sizeHint().width());

    // Both kinds of text are cleared, so the image taken next shows the bare bar and any later
    // difference is painted text.
    status->set_hint(QString());
    status->clearMessage();
    const QImage blank = status->grab().toImage();
    // The grabbed image is in device pixels while the counter's position is in widget pixels.
    // Dividing by this ratio makes them comparable: at a ratio of 2, image column 600 is widget
    // position 300.
    const qreal ratio = blank.devicePixelRatio();
    const QString long_message = "Opened a picture with a long name, 300 x 200 cells, 4137 marked cells from flag.txt, "
                                 "and a few more words than fit";
    for (bool as_hint : {false, true}) {
        if (as_hint)
            status->set_hint(long_message);
        else
            status->showMessage(long_message);
        const QString shown = status->shown_text();
        QVERIFY(shown.endsWith(QChar(0x2026))); // elided
        QVERIFY(status->text_rect().right() < count->x());
        // Only pixels left of the count change, with a gap before it.
        const QImage seen = status->grab().toImage();
        bool drawn = false;
        for (int y = 0; y < seen.height(); ++y)
            for (int x = 0; x < seen.width(); ++x) {
                if (seen.pixel(x, y) == blank.pixel(x, y))
                    continue;
                // Without this an empty bar would satisfy the position check, as there would be no
                // changed pixel to test.
                drawn = true;
                QVERIFY2(x / ratio < count->x() - 4, qPrintable(QString("pixel %1 of the text, count at %2")
                                                                    .arg(x / ratio).arg(count->x())));
            }
        QVERIFY(drawn);
        // Both are cleared so that the second pass shows the hint alone, without the message of
        // the first pass on top.
        status->clearMessage();
        status->set_hint(QString());
    }
}

// Runs once for a window that never opened a picture and once for one whose attempt failed. Both
// must refuse marking and outlining and close without a question.
void MainWindowTest::without_a_picture_nothing_can_be_marked()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    for (bool failed_open : {false, true}) {
        ScriptedWindow window;
        // If a question were asked by mistake, this answer would keep the window open, and the
        // visibility check at the end would fail too.
        window.answer = QMessageBox::Cancel;
        if (failed_open)
            QVERIFY(!window.open_picture(where.file("missing.png")));
        QVERIFY(expose(window));
        StatusBar *status = qobject_cast<StatusBar *>(window.statusBar());
        QVERIFY(status->hint().contains("Open a picture"));

        press(window, "pushButton_choose11Pixel");
        QVERIFY(!window.marking_on());
        // The button is checkable and switches itself on when pressed. The window has to set it
        // back when it refuses the mode.
        QVERIFY(!window.findChild<QPushButton *>("pushButton_choose11Pixel")->isChecked());
        press(window, "pushButton_chooseReign");
        QVERIFY(!window.in_outline_mode());
        QVERIFY(status_text(window).startsWith("Open a picture first"));
        click(window, QPoint(20, 20));
        QCOMPARE(marked_count(window), 0);
        QCOMPARE(view_of(window)->cursor().shape(), Qt::ArrowCursor);

        // No grid, no picture: the view is one plain colour.
        const QImage seen = shot(window);
        for (int y = 0; y < seen.height(); y += 7)
            for (int x = 0; x < seen.width(); x += 7)
                QCOMPARE(seen.pixel(x, y), seen.pixel(0, 0));

        window.close();
        QCOMPARE(window.questions, 0);
        QVERIFY(!window.isVisible());
    }
}

// Zooms in thirteen times by key and checks after each step that the same picture point is in the
// middle. Rounding errors of single steps must not add up.
void MainWindowTest::zoom_keeps_the_centre_over_many_steps()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    window.fit_into(QRect(0, 0, 1024, 768));
    QVERIFY(window.open_picture(write_picture(where, "large.png", 500, 500)));
    QVERIFY(expose(window));
    QWidget *viewport = scroll_of(window)->viewport();
    const QPointF centre(viewport->width() / 2.0, viewport->height() / 2.0);
    const QPointF at_fit = picture_point(window, centre);
    // Taken before the first step, as both the tolerance and the final comparison refer to the
    // fitted zoom.
    const double fit = window.zoom();

    for (int step = 1; step <= 13; ++step) {
        QTest::keyClick(&window, Qt::Key_Plus, Qt::ControlModifier);
        QTest::qWait(10); // scroll bars and layout settle
        // The limit is doubled because the x and y errors are added. With a fit of 1.25 and a zoom
        // of 10 it is 2 * (0.4 + 0.05) = 0.9 picture pixels, and it shrinks as the zoom grows.
        const QPointF now = picture_point(window, centre);
        // Within half a view pixel at fit (where the centred picture lies on
        // whole pixels) and half a pixel now, however many steps.
        QVERIFY2((now - at_fit).manhattanLength() <= 2 * (0.5 / fit + 0.5 / window.zoom()),
                 qPrintable(QString("step %1: %2,%3 from %4,%5").arg(step).arg(now.x()).arg(now.y())
                                .arg(at_fit.x()).arg(at_fit.y())));
    }
    // Thirteen steps of 1.25 make about 18 times the fitted zoom, so this confirms that no step
    // was lost to an upper limit.
    QVERIFY(window.zoom() > 15 * fit);
    QVERIFY((picture_point(window, centre) - at_fit).manhattanLength() < 0.5);
}

// The first step is special because the picture goes from being centred with free space to being
// scrolled, at least vertically. The point under the pointer must survive that change.
void MainWindowTest::first_zoom_step_from_fit_keeps_the_point_under_the_pointer()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    window.fit_into(QRect(0, 0, 1024, 768));
    QVERIFY(window.open_picture(write_picture(where, "large.png", 500, 500)));
    QVERIFY(expose(window));
    QWidget *viewport = scroll_of(window)->viewport();
    // Above the middle, on the picture's middle column, while the picture is
    // narrower than the viewport (off the middle: editor_test).
    const QPoint pointer(viewport->width() / 2, viewport->height() / 3);
    const QPointF pixel_middle = QPointF(pointer) + QPointF(0.5, 0.5);
    const QPointF before = picture_point(window, pixel_middle);
    // Measured in window coordinates, since the picture widget's own origin moves when the view is
    // zoomed or scrolled.
    const QRect picture_before(view_of(window)->mapTo(&window, QPoint(0, 0)), window.view_size());

    wheel_at(window, pointer, 120, Qt::ControlModifier);
    QTest::qWait(20); // scroll bars and layout settle
    QVERIFY(window.view_size().height() > viewport->height()); // it scrolls now
    const QPointF after = picture_point(window, pixel_middle);
    // Half a view pixel is allowed on each axis, as scroll bars move in whole pixels. The tiny
    // extra term absorbs floating-point error.
    QVERIFY2((after - before).manhattanLength() <= 2 * 0.5 / window.zoom() + 1e-9,
             qPrintable(QString("%1,%2 became %3,%4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
    // The picture's middle stays where the window's middle is.
    const QRect picture_after(view_of(window)->mapTo(&window, QPoint(0, 0)), window.view_size());
    QVERIFY(std::abs(picture_after.center().x() - picture_before.center().x()) <= 1);
}

// Where a problem is expected, the picture and cells columns are not compared. A cells value of 0
// means that the option was not given.
void MainWindowTest::start_options_read_cells_and_picture_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<int>("cells");
    QTest::addColumn<QString>("problem"); // its start; empty: none

    QTest::newRow("picture only") << QStringList{"Selvane", "a.png"} << "a.png" << 0 << "";
    QTest::newRow("cells, then picture") << QStringList{"Selvane", "--cells", "150", "a.png"} << "a.png" << 150 << "";
    QTest::newRow("cells joined") << QStringList{"Selvane", "--cells=500", "a.png"} << "a.png" << 500 << "";
    // "./--cells" does not begin with two dashes and is therefore a file name, so a picture with
    // such a name can still be passed. This row also has the option after the picture.
    QTest::newRow("as Ombrila passes them") << QStringList{"Selvane", "./--cells", "--cells", "7"} << "./--cells"
                                            << 7 << "";
    // After a bare "--" the rest is taken as file names, which makes the second "--cells" the
    // picture.
    QTest::newRow("options end at --") << QStringList{"Selvane", "--cells", "7", "--", "--cells"} << "--cells" << 7
                                       << "";
    QTest::newRow("cells without a picture") << QStringList{"Selvane", "--cells", "20"} << "./sky.jpg" << 20 << "";
    QTest::newRow("no number") << QStringList{"Selvane", "--cells"} << "./sky.jpg" << 0
                               << "--cells needs a number";
    QTest::newRow("zero") << QStringList{"Selvane", "--cells", "0", "a.png"} << "" << 0
                          << "--cells takes a whole number from 1 to 500, not \"0\"";
    QTest::newRow("too many") << QStringList{"Selvane", "--cells=501"} << "" << 0
                              << "--cells takes a whole number from 1 to 500";
    QTest::newRow("a word") << QStringList{"Selvane", "--cells", "many"} << "" << 0
                            << "--cells takes a whole number from 1 to 500, not \"many\"";
    QTest::newRow("unknown option") << QStringList{"Selvane", "--cell", "9"} << "" << 0 << "unknown option \"--cell\"";
    QTest::newRow("two pictures") << QStringList{"Selvane", "a.png", "b.png"} << "" << 0 << "one picture at most";
}

// Runs in a directory without para.txt, so a command line that names no picture falls back to the
// default name.
void MainWindowTest::start_options_read_cells_and_picture()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, picture);
    QFETCH(int, cells);
    QFETCH(QString, problem);

    WorkingDirectory where; // no para.txt
    QVERIFY(where.valid());
    const StartOptions start = start_options(arguments);
    QVERIFY2(problem.isEmpty() ? start.problem.isEmpty() : start.problem.startsWith(problem),
             qPrintable(start.problem));
    if (problem.isEmpty()) {
        QCOMPARE(start.picture, picture);
        QCOMPARE(start.cells, cells);
    }
}

// The longer side gets the given number of cells and the other follows in proportion: 600 * 200 /
// 800 = 150. 101 * 100 / 200 = 50.5 rounds up to 51, and 3 * 100 / 1000 = 0.3 is raised to 1.
void MainWindowTest::cells_option_gives_the_grid_ombrila_tiles_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("cells");
    QTest::addColumn<QSize>("grid"); // columns x rows, as Ombrila's --cells makes it

    QTest::newRow("tall photo") << QSize(600, 800) << 200 << QSize(150, 200);
    QTest::newRow("wide photo") << QSize(800, 600) << 200 << QSize(200, 150);
    QTest::newRow("half a cell rounds up") << QSize(101, 200) << 100 << QSize(51, 100);
    QTest::newRow("a sliver keeps one row") << QSize(1000, 3) << 100 << QSize(100, 1);
    QTest::newRow("small pictures grow") << QSize(30, 20) << 60 << QSize(60, 40);
    QTest::newRow("no --cells") << QSize(30, 20) << 0 << QSize(30, 20);
}

// Checks the size calculation alone first, then the same grid through the window, the size field
// and the two saved files.
void MainWindowTest::cells_option_gives_the_grid_ombrila_tiles()
{
    QFETCH(QSize, picture);
    QFETCH(int, cells);
    QFETCH(QSize, grid);

    QCOMPARE(cells_size(picture, cells), grid);
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    // Set before the picture is opened, because the number of cells is applied while opening.
    window.set_picture_cells(cells);
    QVERIFY(window.open_picture(write_picture(where, "photo.png", picture.width(), picture.height())));
    QCOMPARE(window.image_size(), grid);
    QCOMPARE(field_text(window, "lineEdit_ImageSize"), QString("%1 x %2").arg(grid.width()).arg(grid.height()));
    QVERIFY(expose(window));
    window.set_zoom(2);
    press(window, "pushButton_choose11Pixel");
    // Clicking the last cell shows that the grid really extends to the computed size, and it puts
    // the mark where the file check can find it.
    click(window, cell_centre(window, grid.width() - 1, grid.height() - 1));
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);

    // flag.txt holds the grid, the last cell marked; its record names the grid.
    const QStringList rows = read_file(where.file("flag.txt")).split('\n', Qt::SkipEmptyParts);
    // The text ends with a line break, so a plain split would add an empty row at the end and make
    // the count one too high.
    QCOMPARE(rows.size(), grid.height());
    QCOMPARE(rows.last().split(' ', Qt::SkipEmptyParts).size(), grid.width());
    QVERIFY(rows.last().endsWith("1 "));
    QVERIFY2(read_file(where.file("flag_picture.txt"))
                 .contains(QString("\ncells: %1 x %2 (columns x rows)\n").arg(grid.width()).arg(grid.height())),
             qPrintable(read_file(where.file("flag_picture.txt"))));
}

// flag_picture.txt, written with flag.txt, names the picture the marks were
// made on by its digest: they are loaded only for that picture, and saving
// another picture's marks over them asks first. A flag.txt changed since
// (or never recorded) is taken as before.
void MainWindowTest::marks_of_another_picture_are_told_apart()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    // Both pictures are 3 by 2, so the shape cannot tell them apart. Their colours differ, which
    // gives the files different digests.
    const QString camera = write_plain(where, "camera.png", Qt::white, 3, 2);
    const QString moon = write_plain(where, "moon.png", Qt::gray, 3, 2);
    {
        // The inner scope destroys this window before the files are examined, so what follows
        // rests on flag.txt and its record alone.
        MainWindow window;
        QVERIFY(window.open_picture(camera));
        QVERIFY(expose(window));
        press(window, "pushButton_choose11Pixel");
        click(window, cell_centre(window, 1, 0));
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    }
    QFile picture(camera);
    QVERIFY(picture.open(QIODevice::ReadOnly));
    // The digest is taken over the bytes of the picture file and not over its decoded pixels.
    const QString digest = QCryptographicHash::hash(picture.readAll(), QCryptographicHash::Sha256).toHex();
    const QString flags_digest =
        QCryptographicHash::hash("0 1 0 \n0 0 0 \n", QCryptographicHash::Sha256).toHex();
    const QString record = read_file(where.file("flag_picture.txt"));
    QVERIFY2(record.contains("\npicture: " + camera + "\ncells: 3 x 2 (columns x rows)\npicture sha256: " + digest
                             + "\nflag.txt sha256: " + flags_digest + "\n"),
             qPrintable(record));

    ScriptedWindow other;
    QVERIFY(other.open_picture(moon));
    QCOMPARE(other.marks(), (Marks{{0, 0, 0}, {0, 0, 0}}));
    QCOMPARE(status_text(other),
             QString("Opened moon.png, 3 x 2 cells; flag.txt holds the marks of camera.png, another picture, "
                     "and was not loaded"));
    QVERIFY(expose(other));
    press(other, "pushButton_choose11Pixel");
    click(other, cell_centre(other, 2, 1));
    QTest::keyClick(&other, Qt::Key_S, Qt::ControlModifier);
    // The window keeps its preset answer here, and the file check that follows shows that this
    // answer leaves flag.txt alone.
    QCOMPARE(other.replace_questions,
             QStringList{"flag.txt holds 1 marked cell made on camera.png, another picture. Replace it?"});
    QCOMPARE(read_file(where.file("flag.txt")), QString("0 1 0 \n0 0 0 \n"));

    MainWindow same;
    QVERIFY(same.open_picture(camera));
    // The picture the record names gets its marks back, so refusing them for the other picture did
    // no damage.
    QCOMPARE(same.marks(), (Marks{{0, 1, 0}, {0, 0, 0}}));

    // Changed by hand since: the record no longer speaks for it.
    write_file(where.file("flag.txt"), "1 1 0 \n0 0 0 \n");
    MainWindow edited;
    QVERIFY(edited.open_picture(moon));
    // The file's digest no longer matches the recorded one, so the shape alone decides, and the
    // marks are loaded even for the other picture.
    QCOMPARE(edited.marks(), (Marks{{1, 1, 0}, {0, 0, 0}}));
}

// A photo's Exif orientation tag turns it in Ombrila's decoder; the grid
// must be turned the same way, or the marks land on other cells.
void MainWindowTest::orientation_tag_turns_the_grid_as_ombrila_does()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    // Clearly wider than high, so a quarter turn is visible in the size alone: 60 by 20 becomes 20
    // by 60.
    QImage plain(60, 20, QImage::Format_RGB32);
    plain.fill(Qt::gray);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && plain.save(&buffer, "JPEG"));
    // An APP1 Exif segment after the start marker: one IFD entry, 0x0112
    // (orientation) = 6, "turn 90 degrees clockwise to show".
    const QByteArray tiff = QByteArray("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    // The lengths are given explicitly because the data contains zero bytes, at which a plain C
    // string would end.
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    // The length field has its high byte first and counts its own two bytes but not the marker: 6
    // + 26 + 2 = 34, written as 0x00 0x22.
    segment += char((exif.size() + 2) >> 8);
    segment += char((exif.size() + 2) & 0xff);
    // Offset 2 is right after the two-byte start marker. Inserting earlier would push that marker
    // away from the beginning and the file would no longer be recognised as a JPEG.
    jpeg.insert(2, segment + exif);
    write_file(where.file("turned.jpg"), jpeg);

    MainWindow window;
    QVERIFY(window.open_picture(where.file("turned.jpg")));
    QCOMPARE(window.image_size(), QSize(20, 60));
    // Opened again so that the new cell count takes effect. The turned size 20 by 60 gives 20 * 30
    // / 60 = 10 columns and 30 rows; scaling before the turn without swapping the sides would give
    // 30 by 10.
    window.set_picture_cells(30);
    QVERIFY(window.open_picture(where.file("turned.jpg")));
    QCOMPARE(window.image_size(), QSize(10, 30));
}

// Supplies main() with a QApplication, which widgets need. The generated moc file is included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"

// Qt Test cases of Selvane as an editor: menus and keys, tools, panning,
// state shown, the picture checked as Ombrila checks it, settings, drops
// and Save As.
#include "mainwindow/flag_picture.h"
#include "mainwindow/picture_cells.h"
#include "mainwindow/status_bar.h"

#include "window_test_helpers.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollBar>
#include <QToolBar>
#include <QUrl>

using namespace window_test;

namespace {

// Searches all descendants of the window by object name and gives null when there is none, so
// callers check the result before using it.
QAction *action_of(MainWindow &window, const char *name)
{
    return window.findChild<QAction *>(name);
}

void trigger(MainWindow &window, const char *name)
{
    QAction *action = action_of(window, name);
    // A failed check returns from this helper only. It keeps the null pointer from being used, but
    // the calling test runs on and is reported as failed.
    QVERIFY2(action != nullptr, name);
    action->trigger();
}

// Null if the window's status bar is not a StatusBar.
StatusBar *status_of(MainWindow &window)
{
    return qobject_cast<StatusBar *>(window.statusBar());
}

// The menu of the menu bar whose object name is given.
QMenu *menu_of(MainWindow &window, const char *name)
{
    return window.menuBar()->findChild<QMenu *>(name);
}

QScrollBar *horizontal(MainWindow &window)
{
    return scroll_of(window)->horizontalScrollBar();
}

QScrollBar *vertical(MainWindow &window)
{
    return scroll_of(window)->verticalScrollBar();
}

// Drops the URLs on the window as a file manager would.
bool drop_on(MainWindow &window, const QList<QUrl> &urls)
{
    // The events carry only a pointer to the data. That works with an object on the stack because
    // sendEvent returns after the window has handled the event.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = window.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    // A drop follows only on an accepted enter, as in a drag on the desktop, so false can mean a
    // refusal at either step.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot with a partner ending in _data runs
// once for each row of it, and init() comes before every one of these runs. Each test builds its
// own window, so the settings are the state that could pass from one to the next.
class EditorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void menus_hold_every_action_data();
    void menus_hold_every_action();
    void buttons_keep_their_labels_and_explain_themselves();
    void both_redo_keys_redo();
    void unsaved_mark_follows_undo_and_redo();
    void outline_tool_turns_marking_on();
    void outline_closes_through_the_pointer_it_showed();
    void hint_comes_back_after_a_message();
    void sizes_read_columns_by_rows_everywhere();
    void oversized_picture_needs_cells();
    void zoom_keeps_the_point_under_the_pointer_on_a_narrow_picture();
    void fit_follows_resizes_until_the_user_zooms();
    void window_takes_the_pictures_shape_data();
    void window_takes_the_pictures_shape();
    void pan_by_drag_keys_and_shift_wheel();
    void zoom_readout();
    void select_all_clear_and_invert_are_one_step_each();
    void shift_drag_marks_a_rectangle();
    void brush_marks_a_square_data();
    void brush_marks_a_square();
    void grid_can_be_hidden();
    void settings_keep_geometry_and_recent_pictures();
    void dropped_picture_opens();
    void save_as_writes_elsewhere_with_its_record();

private:
    // A member, so the folder stays until the test object is destroyed, after the last test.
    QTemporaryDir config_home;
};

void EditorTest::initTestCase()
{
    // Tests close and destroy windows in the middle of the run; the last one to go must not ask
    // the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(config_home.isValid());
    // Comes before init(), whose clear() would otherwise empty the settings at their usual place.
    isolate_settings(config_home.path());
}

void EditorTest::init()
{
    // Closing a window keeps its geometry and recent pictures, so without this a window would
    // start with the size and list left by an earlier test or row.
    QSettings().clear();
}

void EditorTest::menus_hold_every_action_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QList<QKeySequence>>("keys"); // each among the action's shortcuts

    // The bindings depend on the platform and can be several or none. The rows for save as and
    // redo therefore append the keys that have to work everywhere.
    const auto standard = [](QKeySequence::StandardKey key) { return QKeySequence::keyBindings(key); };
    QTest::newRow("open") << "action_open" << "menu_file" << standard(QKeySequence::Open);
    QTest::newRow("save") << "action_save" << "menu_file" << standard(QKeySequence::Save);
    QTest::newRow("save as") << "action_saveAs" << "menu_file"
                             << (standard(QKeySequence::SaveAs) << QKeySequence("Ctrl+Shift+S"));
    QTest::newRow("quit") << "action_quit" << "menu_file" << QList<QKeySequence>{QKeySequence("Ctrl+Q")};
    QTest::newRow("undo") << "action_undo" << "menu_edit" << standard(QKeySequence::Undo);
    QTest::newRow("redo") << "action_redo" << "menu_edit"
                          << (standard(QKeySequence::Redo) << QKeySequence("Ctrl+Y") << QKeySequence("Ctrl+Shift+Z"));
    QTest::newRow("select all") << "action_selectAll" << "menu_edit" << standard(QKeySequence::SelectAll);
    QTest::newRow("clear") << "action_clear" << "menu_edit" << QList<QKeySequence>{QKeySequence("Ctrl+Shift+A")};
    QTest::newRow("invert") << "action_invert" << "menu_edit" << QList<QKeySequence>{QKeySequence("Ctrl+I")};
    QTest::newRow("marking") << "action_marking" << "menu_edit" << QList<QKeySequence>{QKeySequence("M")};
    QTest::newRow("outline") << "action_outline" << "menu_edit" << QList<QKeySequence>{QKeySequence("O")};
    QTest::newRow("brush 3") << "action_brush3" << "menu_brush" << QList<QKeySequence>{QKeySequence("3")};
    QTest::newRow("zoom in") << "action_zoomIn" << "menu_view" << standard(QKeySequence::ZoomIn);
    QTest::newRow("zoom out") << "action_zoomOut" << "menu_view" << standard(QKeySequence::ZoomOut);
    QTest::newRow("fit") << "action_fit" << "menu_view" << QList<QKeySequence>{QKeySequence("Ctrl+0")};
    QTest::newRow("grid") << "action_grid" << "menu_view" << QList<QKeySequence>{QKeySequence("Ctrl+G")};
    // An empty list asks for no key: the loop over keys does nothing, and the action is still
    // checked for its menu, text and status tip.
    QTest::newRow("cells") << "action_cells" << "menu_view" << QList<QKeySequence>{};
    QTest::newRow("about") << "action_about" << "menu_help" << QList<QKeySequence>{};
}

void EditorTest::menus_hold_every_action()
{
    QFETCH(QString, action);
    QFETCH(QString, menu);
    QFETCH(QList<QKeySequence>, keys);

    MainWindow window;
    QStringList titles;
    for (QAction *top : window.menuBar()->actions())
        titles.append(top->text());
    // Compares the whole list, so an extra menu or another order fails as well. The ampersand
    // marks the letter that opens the menu from the keyboard.
    QCOMPARE(titles, QStringList({"&File", "&Edit", "&View", "&Help"}));

    QAction *found = action_of(window, qPrintable(action));
    QVERIFY(found != nullptr);
    // The search goes through nested menus, which is how menu_brush is found although it is not
    // among the four titles.
    QMenu *holder = menu_of(window, qPrintable(menu));
    QVERIFY(holder != nullptr);
    QVERIFY(holder->actions().contains(found));
    QVERIFY(found->text().contains('&'));
    QVERIFY(!found->statusTip().isEmpty());
    for (const QKeySequence &key : keys)
        QVERIFY2(found->shortcuts().contains(key), qPrintable(key.toString()));
    // shortcut() is the first of the action's shortcuts, the one the status tip has to name,
    // written as the platform writes it. Actions without a key skip this.
    if (!found->shortcut().isEmpty())
        QVERIFY(found->statusTip().contains(found->shortcut().toString(QKeySequence::NativeText)));

    // The tool bar holds marking, outline and zoom.
    QToolBar *tools = window.findChild<QToolBar *>("toolBar");
    QVERIFY(tools != nullptr);
    for (const char *name : {"action_marking", "action_outline", "action_zoomIn", "action_zoomOut", "action_fit"})
        QVERIFY2(tools->actions().contains(action_of(window, name)), name);
}

void EditorTest::buttons_keep_their_labels_and_explain_themselves()
{
    struct Case {
        const char *name;
        QString text;
        QString key; // the shortcut the tips name
    };
    // The labels are compared whole and one of them is not ASCII, which is why the character check
    // below covers the tips alone. The brackets in "(M)" and "(O)" keep a capital letter somewhere
    // in a tip from passing as the key.
    const std::vector<Case> cases = {
        {"pushButton", "Open", "Ctrl+O"},
        {"pushButton_Save", "Save", "Ctrl+S"},
        {"pushButton_exit", "EXIT", "Ctrl+Q"},
        {"pushButton_choose11Pixel", "choose 1*1 pixel", "(M)"},
        {"pushButton_chooseReign", QString::fromUtf8("框选"), "(O)"},
    };
    MainWindow window;
    for (const Case &each : cases) {
        QPushButton *button = window.findChild<QPushButton *>(each.name);
        QVERIFY2(button != nullptr, each.name);
        QCOMPARE(button->text(), each.text);
        QVERIFY2(button->statusTip().contains(each.key), qPrintable(button->statusTip()));
        QVERIFY2(button->toolTip().contains(each.key), qPrintable(button->toolTip()));
        // Plain English: no character outside ASCII in the tips.
        for (const QChar c : button->statusTip() + button->toolTip())
            QVERIFY2(c.unicode() < 128, qPrintable(button->statusTip()));
    }
}

void EditorTest::both_redo_keys_redo()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    // Each key gets a full round: mark a cell, undo it, redo it.
    for (const QKeySequence &redo : {QKeySequence("Ctrl+Y"), QKeySequence("Ctrl+Shift+Z")}) {
        click(window, cell_centre(window, 4, 4));
        QCOMPARE(marked_count(window), 1);
        QTest::keySequence(&window, QKeySequence("Ctrl+Z"));
        QCOMPARE(marked_count(window), 0);
        QTest::keySequence(&window, redo);
        QVERIFY2(marked_count(window) == 1, qPrintable(redo.toString()));
        // Clicking a marked cell clears it, so the second round starts from no marks, as the first
        // did.
        click(window, cell_centre(window, 4, 4));
    }
}

void EditorTest::unsaved_mark_follows_undo_and_redo()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    // windowTitle() returns the title as it was set. Qt replaces [*] with its modified sign only
    // when it shows the title.
    QCOMPARE(window.windowTitle(), QString("blank.png[*] - Selvane"));
    QVERIFY(!window.isWindowModified());

    // The first click gives the state that is then saved. The second click leaves it and one undo
    // returns to it, so the window counts as unmodified again. Another undo goes to the empty
    // picture, which differs from the file and is modified although it lies earlier in the
    // history.
    click(window, cell_centre(window, 1, 1));
    QVERIFY(window.isWindowModified());
    QTest::keySequence(&window, QKeySequence::Save);
    QVERIFY(!window.isWindowModified());

    click(window, cell_centre(window, 2, 1));
    QVERIFY(window.isWindowModified());
    QTest::keySequence(&window, QKeySequence::Undo); // back to what is saved
    QVERIFY(!window.isWindowModified());
    QVERIFY(!window.has_unsaved_marks());
    QTest::keySequence(&window, QKeySequence::Undo); // before the save
    QVERIFY(window.isWindowModified());
    QTest::keySequence(&window, QKeySequence("Ctrl+Y"));
    QVERIFY(!window.isWindowModified());
    // A new step after undoing past the save leaves the saved state behind for good.
    QTest::keySequence(&window, QKeySequence::Undo);
    // This click replaces the redo steps, and the saved state was one of them. After the undo
    // below no sequence of undo and redo leads back to it.
    click(window, cell_centre(window, 3, 3));
    QVERIFY(window.isWindowModified());
    QTest::keySequence(&window, QKeySequence::Undo);
    QVERIFY(window.isWindowModified()); // the marks are those before the save
}

void EditorTest::outline_tool_turns_marking_on()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    // Opened directly, because the test needs a window in which marking is still off; the check
    // before the button press makes sure of that.
    QVERIFY(window.open_picture(write_plain(where, "blank.png", Qt::white, 100, 100)));
    QVERIFY(expose(window));
    window.set_zoom(8);
    QVERIFY(!window.marking_on());

    press(window, "pushButton_chooseReign");
    QVERIFY(window.in_outline_mode());
    QVERIFY(window.marking_on());
    QVERIFY(window.findChild<QPushButton *>("pushButton_choose11Pixel")->isChecked());
    // At zoom 8 the view pixels 20 and 60 lie in cells 2 and 7. The pointer moves to each corner
    // before the click, as a hand would move it.
    for (const QPoint &corner : {QPoint(20, 20), QPoint(60, 20), QPoint(60, 60)}) {
        move_to(window, corner);
        click(window, corner);
    }
    QCOMPARE(window.outline_vertex_count(), 3);
    click(window, QPoint(60, 60), Qt::RightButton);
    QVERIFY(!window.in_outline_mode());
    QVERIFY(marked_count(window) > 0);
    // Nothing was marked before, so the number of newly marked cells in the message equals the
    // whole count.
    QCOMPARE(status_text(window), QString("%1 more cells marked").arg(marked_count(window)));
}

void EditorTest::outline_closes_through_the_pointer_it_showed()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    // The same square once with four corners clicked, once with three and
    // the pointer resting on the fourth when the right button closes it.
    Marks expected;
    // The order matters: the pass with false stores the marks that the pass with true is compared
    // with.
    for (bool pointer_corner : {false, true}) {
        MainWindow window;
        QVERIFY(show_blank(window, where));
        press(window, "pushButton_chooseReign");
        const std::vector<QPoint> corners = {QPoint(20, 20), QPoint(100, 20), QPoint(100, 100), QPoint(20, 100)};
        for (size_t i = 0; i < corners.size(); ++i) {
            move_to(window, corners[i]);
            // Only the fourth corner of the second pass goes without a click. The pointer still
            // moves there, which is the position the right button has to take into the outline.
            if (i + 1 < corners.size() || !pointer_corner)
                click(window, corners[i]);
        }
        // A corner that is only pointed at is not a vertex yet, so the second pass has 3 here.
        QCOMPARE(window.outline_vertex_count(), pointer_corner ? 3 : 4);
        click(window, corners.back(), Qt::RightButton);
        if (!pointer_corner)
            expected = window.marks();
        else
            QVERIFY(window.marks() == expected);
    }
    // Marks are read as [row][column]. This cell guards against both passes agreeing on a wrong
    // shape, such as the triangle of the first three corners.
    QCOMPARE(int(expected[12][3]), 1); // below the diagonal: only the pointer's corner covers it
}

void EditorTest::hint_comes_back_after_a_message()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    // Messages vanish after 50 ms, so the waits below are short.
    window.set_message_timeout(50);
    // As at a start without the picture para.txt names.
    QVERIFY(!window.open_picture("./sky.jpg"));
    QCOMPARE(status_text(window), QString("Cannot open picture ./sky.jpg: No such file"));
    // status_text() is the passing message and becomes empty when that expires; shown_text() is
    // what the bar displays, which is then the hint. The macro keeps events running while it
    // waits, and the timer needs that.
    QTRY_COMPARE_WITH_TIMEOUT(status_text(window), QString(), 2000);
    QVERIFY(status_of(window)->shown_text().startsWith("Open a picture (File > Open, Ctrl+O"));

    QVERIFY(show_blank(window, where));
    // An undo without history is a quick way to raise a message that covers the hint of an open
    // picture.
    QTest::keySequence(&window, QKeySequence::Undo);
    QCOMPARE(status_text(window), QString("Nothing to undo"));
    QTRY_COMPARE_WITH_TIMEOUT(status_text(window), QString(), 2000);
    QVERIFY(status_of(window)->shown_text().startsWith("Click a cell"));
}

void EditorTest::sizes_read_columns_by_rows_everywhere()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    // The sides differ, so exchanging columns and rows anywhere changes a text.
    QVERIFY(window.open_picture(write_picture(where, "wide.png", 150, 100)));
    QVERIFY(status_text(window).startsWith("Opened wide.png, 150 x 100 cells"));
    QVERIFY(expose(window));
    window.set_zoom(4);
    press(window, "pushButton_choose11Pixel");
    QCOMPARE(field_text(window, "lineEdit_ImageSize"), QString("150 x 100"));
    QVERIFY(window.findChild<QLabel *>("label_ImageSize")->text().contains("cols x rows"));
    // Column 140 lies beyond the 100 rows, so a swapped position could not name a cell of this
    // picture.
    move_to(window, cell_centre(window, 140, 7));
    QCOMPARE(field_text(window, "lineEdit_position"), QString("140,7"));
    QVERIFY(window.findChild<QLabel *>("label_position")->text().contains("col,row"));
    click(window, cell_centre(window, 140, 7));
    QTest::keySequence(&window, QKeySequence::Save);
    QCOMPARE(status_text(window), QString("Saved 1 marked cell of 150 x 100 cells to flag.txt"));
    QVERIFY(read_file(where.file("flag_picture.txt")).contains("cells: 150 x 100"));
    // The file has one line for each row. Empty parts are skipped because the numbers are followed
    // by spaces and the lines by a newline.
    const QStringList lines = read_file(where.file("flag.txt")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 100);
    QCOMPARE(lines[7].split(' ', Qt::SkipEmptyParts).size(), 150);
}

void EditorTest::oversized_picture_needs_cells()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    // Both sides are above the limit of 500, so the picture opens for viewing but has no grid that
    // could be marked.
    const QString big = write_picture(where, "big.png", 800, 600);
    ScriptedWindow window;
    QVERIFY(window.open_picture(big));
    QVERIFY(expose(window));
    // The same sentence is expected in the opening message, in the hint, after the refused press
    // and inside the refusal to save, so a change of wording has to reach all four.
    const QString needs = "800 x 600 pixels: Ombrila needs --cells (at most 500 cells a side)";
    QVERIFY2(status_text(window).contains(needs), qPrintable(status_text(window)));
    QVERIFY(status_of(window)->hint().startsWith(needs));
    // Nothing to mark or save that Ombrila could use.
    press(window, "pushButton_choose11Pixel");
    QVERIFY(!window.marking_on());
    QVERIFY(status_text(window).startsWith(needs));
    QTest::keySequence(&window, QKeySequence::Save);
    QVERIFY(status_text(window).startsWith("Not saved: " + needs));
    // The refusal must come before anything is written; a file here would describe a grid that
    // Ombrila cannot use.
    QVERIFY(!QFile::exists(where.file("flag.txt")));

    // With a cell count, the grid Ombrila tiles, shown and saved.
    window.cells_answer = 200;
    trigger(window, "action_cells");
    // 200 cells across 800 pixels is four pixels a cell, and 600 / 4 gives the 150 rows.
    QCOMPARE(window.image_size(), QSize(200, 150));
    QCOMPARE(window.cells_option(), 200);
    press(window, "pushButton_choose11Pixel");
    QVERIFY(window.marking_on());
    // The last cell of the reduced grid, so marking has to use the cell counts right up to the
    // border.
    click(window, cell_centre(window, 199, 149));
    QTest::keySequence(&window, QKeySequence::Save);
    QCOMPARE(status_text(window), QString("Saved 1 marked cell of 200 x 150 cells to flag.txt"));
    QVERIFY(read_file(where.file("flag_picture.txt")).contains("cells: 200 x 150"));

    // The same from the command line's --cells.
    MainWindow given;
    // Set before the picture is opened, as an option given at the start would be; 800 x 600 then
    // becomes 100 x 75.
    given.set_picture_cells(100);
    QVERIFY(given.open_picture(big));
    QCOMPARE(given.image_size(), QSize(100, 75));
    QVERIFY(status_text(given).contains("100 x 75 cells (--cells 100)"));
    // A picture within the grids needs nothing.
    QCOMPARE(ombrila_needs(QSize(500, 500), 0), QString());
    // The limit itself is allowed and one side above it is enough to need cells. The second
    // argument, 0, stands for no cell count.
    QCOMPARE(ombrila_needs(QSize(501, 20), 0), QString("501 x 20 pixels: Ombrila needs --cells (at most 500 cells a side)"));
}

void EditorTest::zoom_keeps_the_point_under_the_pointer_on_a_narrow_picture()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    // Gives the window a fixed area to fit, so the test does not depend on the size of the real
    // screen.
    window.fit_into(QRect(0, 0, 1024, 768));
    QVERIFY(window.open_picture(write_picture(where, "tall.png", 100, 200)));
    QVERIFY(expose(window));
    window.resize(900, 600); // far wider than the picture
    // Lets the resize and the layout that follows take effect before positions are measured.
    QTest::qWait(20);
    QWidget *viewport = scroll_of(window)->viewport();
    // A picture narrower than the viewport has no sideways scrolling, so the scroll bars cannot
    // hold the point there. The test is about this case, and this line makes sure it applies.
    QVERIFY(window.view_size().width() * 2 < viewport->width());
    // Over the picture, off its middle both ways.
    const QPoint origin = view_of(window)->mapTo(viewport, QPoint(0, 0));
    // Three tenths across and seven tenths down: in the very middle, zooming about the centre
    // would look right by chance.
    const QPoint pointer = origin + QPoint(window.view_size().width() * 3 / 10, window.view_size().height() * 7 / 10);
    // The centre of the pixel under the pointer rather than its top left corner.
    const QPointF middle = QPointF(pointer) + QPointF(0.5, 0.5);
    const QPointF before = picture_point(window, middle);
    for (int step = 1; step <= 3; ++step) {
        wheel(window, pointer, QPoint(0, 120), Qt::ControlModifier);
        QTest::qWait(10);
        const QPointF now = picture_point(window, middle);
        // Rounding to whole view pixels may shift each direction by half a pixel, and the
        // Manhattan length adds both, hence 2 * 0.5. Dividing by the zoom turns it into picture
        // cells: at zoom 4 it is 0.25. The position from before the first step is kept, so small
        // errors that add up also fail.
        QVERIFY2((now - before).manhattanLength() <= 2 * 0.5 / window.zoom() + 1e-6,
                 qPrintable(QString("step %1: %2,%3 from %4,%5").arg(step).arg(now.x()).arg(now.y())
                                .arg(before.x()).arg(before.y())));
    }
    QVERIFY(window.view_size().width() < viewport->width()); // still narrower than the window
}

void EditorTest::fit_follows_resizes_until_the_user_zooms()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(window.open_picture(write_picture(where, "picture.png", 120, 80)));
    QVERIFY(expose(window));
    QWidget *viewport = scroll_of(window)->viewport();
    // A fitted picture touches the viewport on the side that limits it, within one pixel, and
    // exceeds it on neither. The other side may be shorter, as the window's shape need not match
    // the picture's.
    const auto fills = [&] {
        const QSize view = window.view_size();
        return (std::abs(view.width() - viewport->width()) <= 1 || std::abs(view.height() - viewport->height()) <= 1)
               && view.width() <= viewport->width() && view.height() <= viewport->height();
    };
    QVERIFY(window.fitted());
    // Both sizes are computed before the loop starts, so the second is 150 less than the original
    // size, not than the enlarged one.
    for (const QSize &size : {window.size() + QSize(200, 100), window.size() - QSize(150, 150)}) {
        window.resize(size);
        QTest::qWait(20);
        QVERIFY(fills());
    }
    QTest::keySequence(&window, QKeySequence::ZoomIn);
    // Zooming by hand ends the fit. From here a resize must leave the zoom alone until Ctrl+0 asks
    // for the fit again.
    QVERIFY(!window.fitted());
    const double zoomed = window.zoom();
    window.resize(window.size() + QSize(120, 120));
    QTest::qWait(20);
    QCOMPARE(window.zoom(), zoomed);
    QTest::keySequence(&window, QKeySequence("Ctrl+0"));
    QVERIFY(window.fitted());
    // One more resize shows that Ctrl+0 restores the following and does not just fit once.
    window.resize(window.size() - QSize(60, 60));
    QTest::qWait(20);
    QVERIFY(fills());
}

void EditorTest::window_takes_the_pictures_shape_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<bool>("large"); // fills most of the screen one way

    QTest::newRow("wide on a wide screen") << QSize(400, 200) << QRect(0, 0, 1920, 1080) << true;
    QTest::newRow("tall on a wide screen") << QSize(200, 400) << QRect(0, 0, 1920, 1080) << true;
    QTest::newRow("square on a large screen") << QSize(300, 300) << QRect(0, 0, 2560, 1600) << true;
    // The zoom limit keeps a picture of 6 by 4 cells small, so the window stays well below the
    // size of this screen.
    QTest::newRow("tiny: at most the largest zoom") << QSize(6, 4) << QRect(0, 0, 2560, 1600) << false;
}

void EditorTest::window_takes_the_pictures_shape()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, screen);
    QFETCH(bool, large);

    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(window.open_picture(write_picture(where, "picture.png", picture.width(), picture.height())));
    // Called after opening, since the window's shape comes from the picture. The screen is passed
    // in, which lets a row use any size whatever the machine has.
    window.fit_into(screen);
    QVERIFY(expose(window));
    // The frame with its title bar has to fit too, not just the contents.
    QVERIFY(screen.contains(window.frameGeometry()));
    // The fitted picture fills the view both ways (within a few pixels), so
    // the window has no empty band beside it; and it is large on the screen.
    // Only the buttons' row keeps a window from being narrower.
    QWidget *viewport = scroll_of(window)->viewport();
    const QSize view = window.view_size();
    // True when the window is already as narrow as its contents allow. An empty band beside a tall
    // picture is then accepted, but the height must still match.
    const bool narrowest = window.width() <= window.minimumSizeHint().width();
    QVERIFY2((viewport->width() - view.width() <= 4 || narrowest) && viewport->height() - view.height() <= 4,
             qPrintable(QString("view %1 x %2 in %3 x %4").arg(view.width()).arg(view.height())
                            .arg(viewport->width()).arg(viewport->height())));
    // One direction is enough: on 1920 x 1080 the frame has to be wider than 1728 or higher than
    // 864.
    const bool fills = window.frameGeometry().width() > screen.width() * 0.9
                       || window.frameGeometry().height() > screen.height() * 0.8;
    QCOMPARE(fills, large);
}

void EditorTest::pan_by_drag_keys_and_shift_wheel()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    // 200 x 150 cells at zoom 8 make a picture of 1600 x 1200 pixels, which gives both scroll bars
    // a range.
    QVERIFY(show_picture(window, where, 200, 150, 8));
    QScrollBar *across = horizontal(window);
    QScrollBar *down = vertical(window);
    // Starting halfway leaves room on both sides, so no movement below is cut short at an end.
    across->setValue(across->maximum() / 2);
    down->setValue(down->maximum() / 2);
    QWidget *view = view_of(window);

    // Middle drag: the picture follows the pointer.
    for (bool space : {false, true}) {
        const int x0 = across->value();
        const int y0 = down->value();
        // The drag starts in the middle of what is visible, given in the view's own coordinates.
        // It is worked out for each pass because the first drag has moved the view.
        const QPoint from = view->mapFrom(scroll_of(window)->viewport(), scroll_of(window)->viewport()->rect().center());
        if (space)
            QTest::keyPress(scroll_of(window), Qt::Key_Space);
        // The pass without Space drags with the middle button; with Space held the left button
        // pans, though without it that button would mark.
        const Qt::MouseButton button = space ? Qt::LeftButton : Qt::MiddleButton;
        mouse(view, QEvent::MouseButtonPress, from, button, button);
        mouse(view, QEvent::MouseMove, from + QPoint(-30, -20), Qt::NoButton, button);
        mouse(view, QEvent::MouseButtonRelease, from + QPoint(-30, -20), button, Qt::NoButton);
        if (space)
            QTest::keyRelease(scroll_of(window), Qt::Key_Space);
        // The bars move against the pointer: 30 pixels to the left raises the horizontal value by
        // 30, which carries the picture left with the pointer.
        QVERIFY2(across->value() == x0 + 30 && down->value() == y0 + 20,
                 qPrintable(QString("%1 %2 from %3 %4").arg(across->value()).arg(down->value()).arg(x0).arg(y0)));
    }
    QCOMPARE(marked_count(window), 0); // a space drag marks nothing

    // Arrows scroll, also after a button was clicked: the keys stay with the view.
    press(window, "pushButton_choose11Pixel");
    // The second press undoes the toggle of the first, so marking ends as it was.
    press(window, "pushButton_choose11Pixel");
    // The key presses below go to whatever has the focus, so this check is what makes them a test
    // of the scroll area.
    QCOMPARE(QApplication::focusWidget(), scroll_of(window));
    const int x1 = across->value();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QVERIFY(across->value() > x1);
    const int y1 = down->value();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QVERIFY(down->value() > y1);

    // Shift+wheel scrolls sideways, by lines as the plain wheel scrolls down.
    const int x2 = across->value();
    const int y2 = down->value();
    // 120 units are one notch of a usual wheel, and the negative sign turns it towards the user,
    // which scrolls forward.
    wheel(window, QPoint(50, 50), QPoint(0, -120), Qt::ShiftModifier);
    QCOMPARE(down->value(), y2);
    // One notch scrolls as many single steps as the system's wheel setting has lines, so the
    // expected distance is computed from that setting.
    QCOMPARE(across->value(), x2 + QApplication::wheelScrollLines() * across->singleStep());
}

void EditorTest::zoom_readout()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where, 1.5));
    QLabel *readout = window.statusBar()->findChild<QLabel *>("label_zoom");
    QVERIFY(readout != nullptr);
    QCOMPARE(readout->text(), QString("150 %"));
    QTest::keySequence(&window, QKeySequence::ZoomIn);
    // Ties the readout to the zoom in use; the next line fixes the step as well. From 1.5 a factor
    // of 1.25 gives 1.875, and 187.5 rounds to 188.
    QCOMPARE(readout->text(), QString("%1 %").arg(qRound(window.zoom() * 100)));
    QCOMPARE(readout->text(), QString("188 %"));
}

void EditorTest::select_all_clear_and_invert_are_one_step_each()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where, 4));
    // One mark set beforehand gives every operation something to keep or lose, and gives each undo
    // a state that is not simply empty.
    click(window, cell_centre(window, 5, 5));

    QTest::keySequence(&window, QKeySequence::SelectAll);
    QCOMPARE(marked_count(window), 10000);
    // The message counts changed cells: of 100 x 100 cells one was marked already.
    QCOMPARE(status_text(window), QString("9999 more cells marked"));
    QTest::keySequence(&window, QKeySequence::Undo);
    QCOMPARE(marked_count(window), 1);

    QTest::keySequence(&window, QKeySequence("Ctrl+I"));
    // Inverting turns the one marked cell off and the other 9999 on.
    QCOMPARE(marked_count(window), 9999);
    QCOMPARE(window.marks()[5][5], 0);
    QTest::keySequence(&window, QKeySequence::Undo);
    QCOMPARE(marked_count(window), 1);

    QTest::keySequence(&window, QKeySequence("Ctrl+Shift+A"));
    QCOMPARE(marked_count(window), 0);
    QCOMPARE(status_text(window), QString("1 cell cleared"));
    QTest::keySequence(&window, QKeySequence::Undo);
    QCOMPARE(marked_count(window), 1);
    QCOMPARE(window.marks()[5][5], 1);
    // The history now holds only the first click. Had one of the operations left more than one
    // step, this undo would not reach an empty picture.
    QTest::keySequence(&window, QKeySequence::Undo);
    QCOMPARE(marked_count(window), 0);
}

void EditorTest::shift_drag_marks_a_rectangle()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    QWidget *view = view_of(window);
    mouse(view, QEvent::MouseButtonPress, cell_centre(window, 2, 3), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    mouse(view, QEvent::MouseMove, cell_centre(window, 8, 9), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    // The pointer goes out to column 8, row 9 and comes back, so the rectangle has to shrink with
    // it and not keep the largest extent.
    mouse(view, QEvent::MouseMove, cell_centre(window, 5, 6), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(marked_count(window), 0); // shown, not yet marked
    mouse(view, QEvent::MouseButtonRelease, cell_centre(window, 5, 6), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    // Columns 2 to 5 and rows 3 to 6, both ends included, make 4 x 4 cells.
    QCOMPARE(marked_count(window), 16);
    for (int row = 3; row <= 6; ++row)
        for (int col = 2; col <= 5; ++col)
            QCOMPARE(window.marks()[row][col], 1);
    QCOMPARE(status_text(window), QString("16 more cells marked"));

    // From a marked cell it clears; each rectangle is one undo step.
    mouse(view, QEvent::MouseButtonPress, cell_centre(window, 3, 4), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    mouse(view, QEvent::MouseMove, cell_centre(window, 9, 4), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    mouse(view, QEvent::MouseButtonRelease, cell_centre(window, 9, 4), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    // The drag runs along row 4 from column 3 to 9, but only columns 3, 4 and 5 were marked there,
    // so 16 - 3 = 13. Clearing cells that were not marked changes nothing.
    QCOMPARE(marked_count(window), 13);
    QTest::keySequence(&window, QKeySequence::Undo);
    QCOMPARE(marked_count(window), 16);
    QTest::keySequence(&window, QKeySequence::Undo);
    QCOMPARE(marked_count(window), 0);
}

void EditorTest::brush_marks_a_square_data()
{
    QTest::addColumn<int>("brush");
    QTest::newRow("1 cell") << 1;
    QTest::newRow("3 cells") << 3;
    QTest::newRow("5 cells") << 5;
}

void EditorTest::brush_marks_a_square()
{
    QFETCH(int, brush);

    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(show_blank(window, where));
    // Key codes of digits follow one another, so Key_0 + 3 is Key_3. The key goes to the window as
    // a whole, and the matching action has to become checked.
    QTest::keyClick(&window, Qt::Key(Qt::Key_0 + brush));
    QVERIFY(action_of(window, qPrintable(QString("action_brush%1").arg(brush)))->isChecked());
    click(window, cell_centre(window, 10, 10));
    QCOMPARE(marked_count(window), brush * brush);
    // The number of cells on each side of the clicked one: 0, 1 and 2 for the three brushes.
    const int reach = brush / 2;
    QCOMPARE(window.marks()[10 - reach][10 - reach], 1);
    QCOMPARE(window.marks()[10 + reach][10 + reach], 1);
    // At the picture's corner the square is cut, not shifted.
    click(window, cell_centre(window, 0, 0));
    // At cell (0, 0) only the clicked cell and the reach to the right and below remain. For brush
    // 5 that adds 3 x 3 = 9 to the 25 already marked.
    QCOMPARE(marked_count(window), brush * brush + (reach + 1) * (reach + 1));
    // A drag is a band as high as the brush, and one step.
    QTest::keySequence(&window, QKeySequence::Undo);
    // One undo for each of the two clicks, so the drag starts on an empty picture.
    QTest::keySequence(&window, QKeySequence::Undo);
    QWidget *view = view_of(window);
    mouse(view, QEvent::MouseButtonPress, cell_centre(window, 20, 20), Qt::LeftButton, Qt::LeftButton);
    // A single move jumps nine columns, so the cells in between have to be filled in although no
    // event named them.
    mouse(view, QEvent::MouseMove, cell_centre(window, 29, 20), Qt::NoButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, cell_centre(window, 29, 20), Qt::LeftButton, Qt::NoButton);
    // Columns 20 to 29 are ten, and the brush reaches past both ends: brush 3 gives (10 + 2) * 3 =
    // 36.
    QCOMPARE(marked_count(window), (10 + 2 * reach) * brush);
    QTest::keySequence(&window, QKeySequence::Undo);
    QCOMPARE(marked_count(window), 0);
}

void EditorTest::grid_can_be_hidden()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    // On a picture of one colour every pixel that differs was drawn by the window, so counting
    // those pixels finds the grid.
    QVERIFY(window.open_picture(write_plain(where, "grey.png", QColor(128, 128, 128), 40, 30)));
    QVERIFY(expose(window));
    window.set_zoom(10);
    press(window, "pushButton_choose11Pixel");
    const auto off_picture = [&] {
        const QImage seen = shot(window);
        int count = 0;
        for (int y = 0; y < seen.height(); ++y)
            for (int x = 0; x < seen.width(); ++x)
                count += seen.pixel(x, y) != qRgb(128, 128, 128);
        return count;
    };
    // Shows that the count does see the grid; without this the 0 below would prove nothing.
    QVERIFY(off_picture() > 0);
    QTest::keySequence(&window, QKeySequence("Ctrl+G"));
    QVERIFY(!action_of(window, "action_grid")->isChecked());
    QCOMPARE(off_picture(), 0);
    // Marking goes on without the grid, and the grid comes back.
    click(window, cell_centre(window, 3, 3));
    QCOMPARE(marked_count(window), 1);
    QTest::keySequence(&window, QKeySequence("Ctrl+G"));
    // At zoom 10 one cell covers 10 x 10 = 100 pixels, so more than 100 differing pixels cannot
    // come from the marked cell alone.
    QVERIFY(off_picture() > 100);
}

void EditorTest::settings_keep_geometry_and_recent_pictures()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    const QString first = write_picture(where, "first.png", 30, 20);
    const QString second = write_picture(where, "second.png", 20, 30);
    {
        // The block closes and destroys the first window before the second is built, so the second
        // can know these values only from the settings.
        MainWindow window;
        QVERIFY(window.open_picture(first));
        QVERIFY(window.open_picture(second));
        // Opening the first picture again must move it to the front, not list it twice; the
        // expected list has two entries.
        QVERIFY(window.open_picture(first));
        QVERIFY(expose(window));
        // Done after the pictures are opened and the window is shown, so that this is the last
        // size before closing.
        window.resize(700, 520);
        QTest::qWait(20);
        QVERIFY(window.close());
    }
    MainWindow again;
    QCOMPARE(again.size(), QSize(700, 520));
    QCOMPARE(again.recent_pictures(), QStringList({QFileInfo(first).absoluteFilePath(), QFileInfo(second).absoluteFilePath()}));
    QMenu *recent = menu_of(again, "menu_recent");
    QVERIFY(recent != nullptr);
    QCOMPARE(recent->actions().size(), 2);
    // The number is the entry's place in the list and its keyboard letter; the menu shows the file
    // name without its folder.
    QCOMPARE(recent->actions()[1]->text(), QString("&2 second.png"));
    recent->actions()[1]->trigger();
    QCOMPARE(again.image_size(), QSize(20, 30));
    // Opening from the menu counts as a use like any other and brings the entry to the front.
    QCOMPARE(again.recent_pictures().first(), QFileInfo(second).absoluteFilePath());
}

void EditorTest::dropped_picture_opens()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    const QString picture = write_picture(where, "dropped.png", 33, 22);
    MainWindow window;
    QVERIFY(expose(window));
    QVERIFY(!drop_on(window, {QUrl("https://example.org/a.png")}));
    // Two files are refused even though each alone would open, so a drop has to be exactly one
    // local file.
    QVERIFY(!drop_on(window, {QUrl::fromLocalFile(picture), QUrl::fromLocalFile(picture)}));
    // The size a window has before any picture is opened, so the refused drops changed nothing.
    QCOMPARE(window.image_size(), QSize(100, 100));
    QVERIFY(drop_on(window, {QUrl::fromLocalFile(picture)}));
    QCOMPARE(window.image_size(), QSize(33, 22));
    QVERIFY(status_text(window).startsWith("Opened dropped.png, 33 x 22 cells"));
}

void EditorTest::save_as_writes_elsewhere_with_its_record()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    QVERIFY(QDir(where.file("")).mkdir("elsewhere"));
    // This window takes its answers from members instead of dialogs: save_path is the file that
    // Save As is given.
    ScriptedWindow window;
    QVERIFY(window.open_picture(write_picture(where, "small.png", 3, 2)));
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    // Column 0, row 1, which becomes the first number of the second line in the file.
    click(window, cell_centre(window, 0, 1));

    window.save_path = QString(); // cancelled: nothing written
    QTest::keySequence(&window, QKeySequence("Ctrl+Shift+S"));
    // A cancelled Save As must not count as a save, or the marks could be lost on closing without
    // a question.
    QVERIFY(window.has_unsaved_marks());

    const QString target = where.file("elsewhere/marks.txt");
    window.save_path = target;
    QTest::keySequence(&window, QKeySequence("Ctrl+Shift+S"));
    // Each number is followed by a space, including the last of a line. The comparison is exact
    // because the hash below covers the same bytes.
    QCOMPARE(read_file(target), QString("0 0 0 \n1 0 0 \n"));
    // The record keeps its fixed name and goes into the folder of the marks file, whatever that
    // file is called.
    const QString record = read_file(where.file("elsewhere/flag_picture.txt"));
    QVERIFY(record.contains("cells: 3 x 2"));
    QVERIFY(record.contains(QString("flag.txt sha256: ") + sha256_hex("0 0 0 \n1 0 0 \n")));
    QVERIFY(!QFile::exists(where.file("flag.txt")));
    // The message gives the full path here, where a plain save into the working folder names just
    // flag.txt.
    QCOMPARE(status_text(window), "Saved 1 marked cell of 3 x 2 cells to " + QFileInfo(target).absoluteFilePath());
    QVERIFY(!window.has_unsaved_marks());
    // Save goes on writing there.
    QCOMPARE(window.flag_path(), target);
    click(window, cell_centre(window, 2, 0));
    QTest::keySequence(&window, QKeySequence::Save);
    QCOMPARE(read_file(target), QString("0 0 1 \n1 0 0 \n"));
    QVERIFY(!QFile::exists(where.file("flag.txt")));
}

// Supplies main() with the application object that widgets need. The .moc file has to be included
// after the class, because a class with Q_OBJECT declared in a source file has its generated code
// nowhere else.
QTEST_MAIN(EditorTest)
#include "editor_test.moc"

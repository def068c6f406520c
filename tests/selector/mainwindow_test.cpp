#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <vector>

using Marks = std::vector<std::vector<int>>;

namespace {

// Window position of a view position: the picture sits at (10, 100).
QPoint at_view(int vx, int vy)
{
    return QPoint(10 + vx, 100 + vy);
}

void press(MainWindow &window, const char *button_name)
{
    QPushButton *button = window.findChild<QPushButton *>(button_name);
    QVERIFY2(button != nullptr, button_name);
    QTest::mouseClick(button, Qt::LeftButton);
}

void click(MainWindow &window, QPoint position, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(&window, button, Qt::NoModifier, position);
}

int marked_count(const MainWindow &window)
{
    int count = 0;
    for (const std::vector<int> &row : window.marks())
        for (int value : row)
            count += value;
    return count;
}

QString position_text(const MainWindow &window)
{
    return window.findChild<QLineEdit *>("lineEdit_position")->text();
}

// Makes the test's own working directory current, and restores the old one.
class WorkingDirectory
{
public:
    WorkingDirectory() : previous(QDir::currentPath()) { QDir::setCurrent(dir.path()); }
    ~WorkingDirectory() { QDir::setCurrent(previous); }

    bool valid() const { return dir.isValid(); }
    QString file(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QString previous;
};

QString write_picture(const WorkingDirectory &where, const QString &name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    const QString path = where.file(name);
    return image.save(path) ? path : QString();
}

QString read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void form_matches_layout_data();
    void form_matches_layout();
    void window_form();
    void clicks_before_grid_are_ignored();
    void accepted_click_marks_its_cell_data();
    void accepted_click_marks_its_cell();
    void clicking_a_cell_twice_unmarks_it();
    void clicks_outside_grid_are_ignored_data();
    void clicks_outside_grid_are_ignored();
    void outline_marks_exactly_the_points_inside();
    void outline_on_one_row_marks_that_row();
    void outline_fill_only_adds_marks();
    void right_click_before_any_vertex_is_ignored();
    void save_without_picture_writes_default_grid();
    void save_writes_rows_top_first();
    void picture_sizes_grid_and_view();
    void unreadable_picture_changes_nothing();
    void open_button_asks_for_a_picture();
    void paint_shows_grid_and_marks();
    void exit_closes_window();

private:
    static bool expose(MainWindow &window);

    QTemporaryDir config_home; // the file dialog keeps its history here, not in the user's home
};

bool MainWindowTest::expose(MainWindow &window)
{
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

void MainWindowTest::initTestCase()
{
    // Closing a window must not end the test run.
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(config_home.isValid());
    qputenv("XDG_CONFIG_HOME", config_home.path().toUtf8());
}

void MainWindowTest::form_matches_layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("Open") << "pushButton" << "Open" << QRect(440, 30, 75, 23);
    QTest::newRow("EXIT") << "pushButton_exit" << "EXIT" << QRect(580, 30, 75, 23);
    QTest::newRow("choose") << "pushButton_choose11Pixel" << "choose 1*1 pixel"
                            << QRect(800, 20, 121, 31);
    QTest::newRow("Save") << "pushButton_Save" << "Save" << QRect(690, 30, 75, 23);
    QTest::newRow("outline") << "pushButton_chooseReign" << QString::fromUtf8("框选")
                             << QRect(960, 20, 75, 23);
    QTest::newRow("size field") << "lineEdit_ImageSize" << "" << QRect(70, 30, 113, 20);
    QTest::newRow("position field") << "lineEdit_position" << "" << QRect(260, 30, 113, 20);
    QTest::newRow("label") << "label" << "" << QRect(10, 100, 800, 800);
}

void MainWindowTest::form_matches_layout()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);

    MainWindow window;
    QWidget *widget = window.findChild<QWidget *>(name);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->parentWidget(), window.centralWidget());
    QCOMPARE(widget->geometry(), geometry);
    if (name.startsWith("pushButton")) {
        QVERIFY(qobject_cast<QPushButton *>(widget) != nullptr);
        QCOMPARE(qobject_cast<QPushButton *>(widget)->text(), text);
    } else if (name.startsWith("lineEdit")) {
        QVERIFY(qobject_cast<QLineEdit *>(widget) != nullptr);
        QCOMPARE(qobject_cast<QLineEdit *>(widget)->text(), text);
    } else {
        QVERIFY(qobject_cast<QLabel *>(widget) != nullptr);
        QCOMPARE(qobject_cast<QLabel *>(widget)->text(), text);
    }
}

void MainWindowTest::window_form()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QString("MainWindow"));
    QCOMPARE(window.size(), QSize(1200, 1200));
    QCOMPARE(window.centralWidget()->objectName(), QString("centralwidget"));
    QCOMPARE(window.menuBar()->objectName(), QString("menubar"));
    QVERIFY(window.menuBar()->actions().isEmpty());
    QCOMPARE(window.statusBar()->objectName(), QString("statusbar"));
    QCOMPARE(window.image_size(), QSize(100, 100));
    QCOMPARE(window.view_size(), QSize(800, 800));
}

void MainWindowTest::clicks_before_grid_are_ignored()
{
    MainWindow window;
    QVERIFY(expose(window));
    click(window, at_view(28, 20));
    QCOMPARE(marked_count(window), 0);
    QCOMPARE(position_text(window), QString());

    press(window, "pushButton_chooseReign");
    click(window, at_view(28, 20));
    click(window, at_view(28, 20), Qt::RightButton);
    QCOMPARE(marked_count(window), 0);
}

void MainWindowTest::accepted_click_marks_its_cell_data()
{
    QTest::addColumn<QPoint>("view");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");

    // Default grid: 100 by 100 cells of 8 by 8 view pixels.
    QTest::newRow("inside") << QPoint(28, 20) << 3 << 2;
    QTest::newRow("left of the picture, truncated to column 0") << QPoint(-3, 5) << 0 << 0;
    QTest::newRow("above and left within one cell") << QPoint(-7, -7) << 0 << 0;
    QTest::newRow("last cell") << QPoint(799, 799) << 99 << 99;
}

void MainWindowTest::accepted_click_marks_its_cell()
{
    QFETCH(QPoint, view);
    QFETCH(int, col);
    QFETCH(int, row);

    MainWindow window;
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    click(window, at_view(view.x(), view.y()));
    QCOMPARE(window.marks()[row][col], 1);
    QCOMPARE(marked_count(window), 1);
    QCOMPARE(position_text(window), QString("%1,%2").arg(view.x()).arg(view.y()));
}

void MainWindowTest::clicking_a_cell_twice_unmarks_it()
{
    MainWindow window;
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    click(window, at_view(28, 20));
    click(window, at_view(30, 22));
    QCOMPARE(window.marks()[2][3], 0);
    QCOMPARE(marked_count(window), 0);
}

void MainWindowTest::clicks_outside_grid_are_ignored_data()
{
    QTest::addColumn<QPoint>("view");

    QTest::newRow("right of the grid") << QPoint(800, 50);
    QTest::newRow("below the grid") << QPoint(50, 800);
    QTest::newRow("more than a cell left") << QPoint(-9, 50);
    QTest::newRow("more than a cell above") << QPoint(50, -9);
}

void MainWindowTest::clicks_outside_grid_are_ignored()
{
    QFETCH(QPoint, view);

    MainWindow window;
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    click(window, at_view(view.x(), view.y()));
    QCOMPARE(marked_count(window), 0);

    // An outline vertex outside the grid is not taken either.
    press(window, "pushButton_chooseReign");
    click(window, at_view(view.x(), view.y()));
    click(window, at_view(0, 0), Qt::RightButton);
    QVERIFY(window.in_outline_mode());
    QCOMPARE(marked_count(window), 0);
}

void MainWindowTest::outline_marks_exactly_the_points_inside()
{
    // An 800 by 800 picture gives cells of one view pixel, so every integer
    // point decides its own cell. The outline is concave: its top edge dips
    // to a vertex at (50, 30), which rays from points right of it pass through.
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(window.open_picture(write_picture(where, "square.png", 800, 800)));
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    press(window, "pushButton_chooseReign");
    QVERIFY(window.in_outline_mode());
    for (const QPoint &vertex : {QPoint(10, 10), QPoint(50, 30), QPoint(90, 10), QPoint(90, 60),
                                 QPoint(10, 60)})
        click(window, at_view(vertex.x(), vertex.y()));
    QCOMPARE(marked_count(window), 0);
    click(window, at_view(400, 400), Qt::RightButton);
    QVERIFY(!window.in_outline_mode());

    Marks expected(800, std::vector<int>(800, 0));
    for (int y = 0; y < 800; ++y) {
        for (int x = 10; x <= 90; ++x) {
            const double top = x <= 50 ? 10 + (x - 10) / 2.0 : 30 - (x - 50) / 2.0;
            if (y >= top && y <= 60)
                expected[y][x] = 1;
        }
    }
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 800; ++x)
            if (window.marks()[y][x] != expected[y][x])
                QFAIL(qPrintable(QString("cell (%1, %2) is %3").arg(x).arg(y).arg(window.marks()[y][x])));
}

void MainWindowTest::outline_on_one_row_marks_that_row()
{
    MainWindow window;
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    press(window, "pushButton_chooseReign");
    click(window, at_view(10, 50));
    click(window, at_view(100, 50));
    click(window, at_view(60, 50));
    click(window, at_view(0, 0), Qt::RightButton);

    // View x 10 to 100 on view row 50: columns 1 to 12 of row 6.
    for (int col = 1; col <= 12; ++col)
        QCOMPARE(window.marks()[6][col], 1);
    QCOMPARE(marked_count(window), 12);
}

void MainWindowTest::outline_fill_only_adds_marks()
{
    MainWindow window;
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    click(window, at_view(4, 4));   // cell (0, 0), outside the outline
    click(window, at_view(36, 28)); // cell (4, 3), inside it
    press(window, "pushButton_chooseReign");
    for (const QPoint &vertex : {QPoint(20, 20), QPoint(60, 20), QPoint(60, 44), QPoint(20, 44)})
        click(window, at_view(vertex.x(), vertex.y()));
    click(window, at_view(0, 0), Qt::RightButton);

    QCOMPARE(window.marks()[0][0], 1);
    for (int row = 2; row <= 5; ++row)
        for (int col = 2; col <= 7; ++col)
            QCOMPARE(window.marks()[row][col], 1);
    QCOMPARE(marked_count(window), 1 + 4 * 6);

    // Single clicks toggle again once the outline is closed.
    click(window, at_view(36, 28));
    QCOMPARE(window.marks()[3][4], 0);
}

void MainWindowTest::right_click_before_any_vertex_is_ignored()
{
    MainWindow window;
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    press(window, "pushButton_chooseReign");
    click(window, at_view(28, 20), Qt::RightButton);
    QVERIFY(window.in_outline_mode());
    QCOMPARE(marked_count(window), 0);

    // The outline can still be drawn and closed afterwards.
    click(window, at_view(28, 20));
    click(window, at_view(28, 20), Qt::RightButton);
    QVERIFY(!window.in_outline_mode());
    QCOMPARE(window.marks()[2][3], 1);
    QCOMPARE(marked_count(window), 1);
}

void MainWindowTest::save_without_picture_writes_default_grid()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    press(window, "pushButton_Save");

    QString zeros_row;
    for (int col = 0; col < 100; ++col)
        zeros_row += "0 ";
    zeros_row += "\n";
    QCOMPARE(read_file(where.file("flag.txt")), zeros_row.repeated(100));
}

void MainWindowTest::save_writes_rows_top_first()
{
    // A 3 by 2 picture: the view is 1200 by 800, cells of 400 by 400.
    WorkingDirectory where;
    QVERIFY(where.valid());
    QFile stale(where.file("flag.txt"));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("1 1 1 1 1 1 1 1 1 1 1 1\n1 1 1 1\n1 1 1\n");
    stale.close();

    MainWindow window;
    QVERIFY(window.open_picture(write_picture(where, "small.png", 3, 2)));
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    click(window, at_view(900, 500));
    press(window, "pushButton_Save");
    QCOMPARE(read_file(where.file("flag.txt")), QString("0 0 0 \n0 0 1 \n"));
}

void MainWindowTest::picture_sizes_grid_and_view()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    MainWindow window;
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    click(window, at_view(28, 20));
    QCOMPARE(marked_count(window), 1);

    QVERIFY(window.open_picture(write_picture(where, "wide.png", 400, 200)));
    QCOMPARE(window.image_size(), QSize(400, 200));
    QCOMPARE(window.view_size(), QSize(1600, 800));
    QCOMPARE(window.findChild<QLineEdit *>("lineEdit_ImageSize")->text(), QString("200,400"));
    QCOMPARE(window.marks().size(), size_t(200));
    QCOMPARE(window.marks()[0].size(), size_t(400));
    QCOMPARE(marked_count(window), 0);

    // Cells are now 4 by 4 view pixels; the last one lies beyond the window.
    press(window, "pushButton_choose11Pixel");
    click(window, at_view(1599, 799));
    QCOMPARE(window.marks()[199][399], 1);
    click(window, at_view(1600, 400));
    QCOMPARE(marked_count(window), 1);
}

void MainWindowTest::unreadable_picture_changes_nothing()
{
    WorkingDirectory where;
    QVERIFY(where.valid());
    QFile junk(where.file("junk.png"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();

    MainWindow window;
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    click(window, at_view(28, 20));
    QVERIFY(!window.open_picture(where.file("junk.png")));
    QVERIFY(!window.open_picture(where.file("missing.png")));
    QCOMPARE(window.image_size(), QSize(100, 100));
    QCOMPARE(window.view_size(), QSize(800, 800));
    QCOMPARE(window.marks()[2][3], 1);
    QCOMPARE(window.findChild<QLineEdit *>("lineEdit_ImageSize")->text(), QString());
}

void MainWindowTest::open_button_asks_for_a_picture()
{
    MainWindow window;
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    click(window, at_view(28, 20));

    // Cancels the modal file dialog once it runs its own event loop; closing
    // it any earlier would leave that loop waiting.
    QString caption;
    QStringList filters;
    const int outer_loop_level = QThread::currentThread()->loopLevel();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr || QThread::currentThread()->loopLevel() <= outer_loop_level)
            return;
        poll.stop();
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        dialog->reject();
    });
    poll.start(10);
    press(window, "pushButton");

    QCOMPARE(caption, QString("Please choose an image file"));
    QCOMPARE(filters, QStringList({"Image Files(*.jpg *.png *.bmp *.pgm *.pbm)", "All(*.*)"}));
    QCOMPARE(window.image_size(), QSize(100, 100));
    QCOMPARE(window.marks()[2][3], 1);
}

void MainWindowTest::paint_shows_grid_and_marks()
{
    MainWindow window;
    QVERIFY(expose(window));
    press(window, "pushButton_choose11Pixel");
    click(window, at_view(28, 20)); // marks cell (3, 2), view x 24..31, y 16..23
    const QImage shot = window.grab().toImage();

    // Grid lines outside the marked cell: vertical at view x 24, horizontal at y 16.
    for (const QPoint &on_line : {QPoint(24, 12), QPoint(44, 16)}) {
        const QRgb line = shot.pixel(at_view(on_line.x(), on_line.y()));
        QCOMPARE(qRed(line), 0);
        QCOMPARE(qGreen(line), 0);
    }
    const QRgb marked = shot.pixel(at_view(28, 20));
    QVERIFY2(qGreen(marked) > qRed(marked) + 40, "marked cell is not tinted green");
    const QRgb free_cell = shot.pixel(at_view(44, 20));
    QCOMPARE(qGreen(free_cell), qRed(free_cell));
    QVERIFY(qRed(free_cell) > 0);
}

void MainWindowTest::exit_closes_window()
{
    MainWindow window;
    QVERIFY(expose(window));
    press(window, "pushButton_exit");
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"

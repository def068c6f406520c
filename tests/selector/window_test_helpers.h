// Helpers of the Selvane window tests: scripted windows, clicks, shots and
// temporary working directories.
#ifndef SELVANE_WINDOW_TEST_HELPERS_H
#define SELVANE_WINDOW_TEST_HELPERS_H

#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

using Marks = std::vector<std::vector<int>>;

namespace window_test {

// The window with its questions answered by the test.
class ScriptedWindow : public MainWindow
{
public:
    QMessageBox::StandardButton answer = QMessageBox::Cancel;       // to "save the marks?"
    int questions = 0;
    QMessageBox::StandardButton replace_answer = QMessageBox::No;   // to "replace flag.txt?"
    QStringList replace_questions;
    QString save_path;                                              // Save As's answer; empty: cancel
    int cells_answer = -1;                                          // View > Cells's; -1: cancel

protected:
    QMessageBox::StandardButton ask_to_save() override
    {
        ++questions;
        return answer;
    }
    QMessageBox::StandardButton ask_to_replace_flags(const QString &question) override
    {
        replace_questions.append(question);
        return replace_answer;
    }
    QString ask_flag_path() override { return save_path; }
    int ask_cells(int) override { return cells_answer; }
};

inline QLabel *view_of(MainWindow &window)
{
    return window.findChild<QLabel *>("label");
}

inline QScrollArea *scroll_of(MainWindow &window)
{
    return window.findChild<QScrollArea *>("scrollArea");
}

inline void press(MainWindow &window, const char *button_name)
{
    QPushButton *button = window.findChild<QPushButton *>(button_name);
    QVERIFY2(button != nullptr, button_name);
    QTest::mouseClick(button, Qt::LeftButton);
}

// A click at a view position: picture pixels at the current zoom.
inline void click(MainWindow &window, QPoint position, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::mouseClick(view_of(window), button, modifiers, position);
}

inline void move_to(MainWindow &window, QPoint position, Qt::MouseButtons held = Qt::NoButton)
{
    QWidget *view = view_of(window);
    QMouseEvent event(QEvent::MouseMove, position, view->mapToGlobal(position), Qt::NoButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

// The centre of cell (col, row) in view pixels at the window's zoom.
inline QPoint cell_centre(const MainWindow &window, int col, int row)
{
    const QSize view = window.view_size();
    const QSize grid = window.image_size();
    return QPoint(int((col + 0.5) * view.width() / grid.width()), int((row + 0.5) * view.height() / grid.height()));
}

inline int marked_count(const MainWindow &window)
{
    int count = 0;
    for (const std::vector<int> &row : window.marks())
        for (int value : row)
            count += value;
    return count;
}

inline QString field_text(MainWindow &window, const char *name)
{
    return window.findChild<QLineEdit *>(name)->text();
}

// The title as the title bar shows it: "[*]" becomes "*" while there are unsaved marks.
inline QString shown_title(const MainWindow &window)
{
    QString title = window.windowTitle();
    return title.replace("[*]", window.isWindowModified() ? "*" : "");
}

inline QString status_text(MainWindow &window)
{
    return window.statusBar()->currentMessage();
}

// The view as shown, one pixel per view pixel: on a high-dpi screen each
// view pixel is read in the middle of the screen pixels it covers.
inline QImage shot(MainWindow &window)
{
    const QImage screen = view_of(window)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = screen.devicePixelRatio();
    if (ratio == 1)
        return screen;
    QImage view(view_of(window)->size(), QImage::Format_RGB32);
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x)
            view.setPixel(x, y, screen.pixel(int((x + 0.5) * ratio), int((y + 0.5) * ratio)));
    return view;
}

inline bool greenish(QRgb pixel)
{
    return qGreen(pixel) > qRed(pixel) + 40 && qGreen(pixel) > qBlue(pixel) + 40;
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

// A picture whose grey level changes from pixel to pixel, so that a view
// showing the wrong pixel or a leftover layer is seen.
inline QString write_picture(const WorkingDirectory &where, const QString &name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int grey = 60 + (x * 7 + y * 13) % 140;
            image.setPixel(x, y, qRgb(grey, grey, grey));
        }
    const QString path = where.file(name);
    return image.save(path) ? path : QString();
}

inline bool expose(MainWindow &window)
{
    window.show();
    window.activateWindow(); // shortcuts reach the active window only
    return QTest::qWaitForWindowActive(&window);
}

// Shows the window with a fresh picture of width by height at zoom, the
// grid switched on. Returns false when the picture or the window failed.
inline bool show_picture(MainWindow &window, const WorkingDirectory &where, int width, int height, double zoom)
{
    if (!window.open_picture(write_picture(where, "picture.png", width, height)) || !expose(window))
        return false;
    window.set_zoom(zoom);
    QTest::mouseClick(window.findChild<QPushButton *>("pushButton_choose11Pixel"), Qt::LeftButton);
    return true;
}

// A picture of one colour, so that what is drawn over it can be told from it.
inline QString write_plain(const WorkingDirectory &where, const QString &name, QColor colour, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = where.file(name);
    return image.save(path) ? path : QString();
}

// Shows the window with a white 100 by 100 picture at zoom, marking on.
inline bool show_blank(MainWindow &window, const WorkingDirectory &where, double zoom = 8)
{
    if (!window.open_picture(write_plain(where, "blank.png", Qt::white, 100, 100)) || !expose(window))
        return false;
    window.set_zoom(zoom);
    QTest::mouseClick(window.findChild<QPushButton *>("pushButton_choose11Pixel"), Qt::LeftButton);
    return true;
}

inline void write_file(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

inline QString read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// How far apart two colours are: the sum of the channel differences, 0 to 765.
inline int colour_distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The width a line edit has for its text, laid out the way QLineEdit lays it out.
inline int text_room(QLineEdit *field)
{
    QStyleOptionFrame option;
    option.initFrom(field);
    option.rect = field->contentsRect();
    option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field)
                               .marginsRemoved(field->textMargins());
    return contents.width() - 2 * 2; // QLineEdit's own margin on each side of the text
}

// The picture point (in cells, fractional) at a viewport position.
inline QPointF picture_point(MainWindow &window, QPointF on_viewport)
{
    const QPointF on_view = on_viewport - QPointF(view_of(window)->mapTo(scroll_of(window)->viewport(), QPoint(0, 0)));
    return QPointF(on_view.x() * window.image_size().width() / window.view_size().width(),
                   on_view.y() * window.image_size().height() / window.view_size().height());
}

// A wheel turned by delta (x across, y up and down) over a viewport position.
inline void wheel(MainWindow &window, QPoint on_viewport, QPoint delta, Qt::KeyboardModifiers modifiers)
{
    QWidget *viewport = scroll_of(window)->viewport();
    QWheelEvent event(on_viewport, viewport->mapToGlobal(on_viewport), QPoint(), delta, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

inline void wheel_at(MainWindow &window, QPoint on_viewport, int delta, Qt::KeyboardModifiers modifiers)
{
    wheel(window, on_viewport, QPoint(0, delta), modifiers);
}

// Sends a mouse event to a widget with the buttons held after it.
inline void mouse(QWidget *widget, QEvent::Type type, QPoint position, Qt::MouseButton button, Qt::MouseButtons held,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, held, modifiers);
    QApplication::sendEvent(widget, &event);
}

inline void send_mouse(QWidget *widget, QEvent::Type type, QPoint position, Qt::MouseButton button)
{
    mouse(widget, type, position, button, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button));
}

// Keeps the windows' QSettings (geometry, recent pictures) in dir under a
// test-only name, so that no test reads or changes the user's settings.
inline void isolate_settings(const QString &dir)
{
    qputenv("XDG_CONFIG_HOME", dir.toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    QApplication::setOrganizationName("Ombrila test");
    QApplication::setApplicationName("Selvane test");
}

} // namespace window_test

#endif // SELVANE_WINDOW_TEST_HELPERS_H

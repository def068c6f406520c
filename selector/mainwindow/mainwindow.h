#ifndef SELVANE_MAINWINDOW_H
#define SELVANE_MAINWINDOW_H

#include <QMainWindow>
#include <QPixmap>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QVector>

#include <vector>

class QLabel;
class QLineEdit;
class QMenuBar;
class QMouseEvent;
class QPaintEvent;
class QPushButton;
class QStatusBar;
class QWidget;

// The selection window: a cell grid laid over a picture, one cell per picture
// pixel; cells are marked one by one or by a closed outline and saved to
// flag.txt in the working directory (one line per cell row, every value
// followed by one space).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Loads the picture at path and sizes the grid after it; all marks are
    // cleared. Returns false and changes nothing when the file is unreadable.
    bool open_picture(const QString &path);

    const std::vector<std::vector<int>> &marks() const { return cell_marks; }
    QSize image_size() const { return QSize(image_cols, image_rows); }
    QSize view_size() const { return QSize(view_width, view_height); }
    bool in_outline_mode() const { return outline_mode; }

private slots:
    void on_pushButton_clicked();
    void on_pushButton_choose11Pixel_clicked();
    void on_pushButton_Save_clicked();
    void on_pushButton_chooseReign_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setup_form();
    void repaint_twice();
    bool cell_in_grid(int col, int row) const;
    int column_of(double vx) const;
    int row_of(double vy) const;
    void fill_outline();

    // Form widgets, owned by the window through Qt's parent chain.
    QWidget *centralwidget = nullptr;
    QPushButton *pushButton = nullptr;
    QPushButton *pushButton_exit = nullptr;
    QLineEdit *lineEdit_ImageSize = nullptr;
    QPushButton *pushButton_choose11Pixel = nullptr;
    QLabel *label = nullptr;
    QLineEdit *lineEdit_position = nullptr;
    QPushButton *pushButton_Save = nullptr;
    QPushButton *pushButton_chooseReign = nullptr;
    QMenuBar *menubar = nullptr;
    QStatusBar *statusbar = nullptr;

    std::vector<std::vector<int>> cell_marks =          // [image_rows][image_cols], 1 = selected
        std::vector<std::vector<int>>(100, std::vector<int>(100, 0));
    int image_rows = 100;                               // picture height in pixels = grid rows
    int image_cols = 100;                               // picture width in pixels = grid columns
    int view_height = 800;                              // on-screen picture height, fixed
    int view_width = 800;                               // on-screen width keeping the aspect ratio
    QPixmap image_pixmap;                               // the opened picture, unscaled
    QPixmap overlay;                                    // view_width x view_height layer over the picture
    bool grid_shown = false;                            // clicks are accepted only when set
    bool image_loaded = false;                          // a picture was opened
    bool marks_present = false;                         // set by the first accepted click
    bool outline_mode = false;                          // an outline is being drawn
    QVector<QPointF> outline_points;                    // outline vertices in view coordinates
    QString file_name;                                  // path chosen in the file dialog
};

#endif // SELVANE_MAINWINDOW_H

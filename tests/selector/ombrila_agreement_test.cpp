// Selvane repeats a few of Ombrila's limits and reads pictures through Qt
// where Ombrila uses OpenCV; these cases check that the two agree.
#include "mainwindow/picture_cells.h"

#include "workspace/picture_file.h"
#include "workspace/tiling_workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QImageReader>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

TEST(OmbrilaAgreement, LimitsAreOmbrilas)
{
    EXPECT_EQ(max_cells, grid_capacity);
    EXPECT_EQ(max_picture_pixels, picture_pixel_limit);
    EXPECT_EQ(max_picture_side, picture_side_limit);
}

TEST(OmbrilaAgreement, CellsSizeIsOmbrilas)
{
    for (const QSize picture : {QSize(800, 600), QSize(601, 1203), QSize(3, 2000), QSize(500, 499)})
        for (int cells : {1, 7, 150, 500}) {
            const QSize ours = cells_size(picture, cells);
            const cv::Size theirs = cells_size(cv::Size(picture.width(), picture.height()), cells);
            EXPECT_EQ(ours.width(), theirs.width) << picture.width() << " x " << picture.height() << ", " << cells;
            EXPECT_EQ(ours.height(), theirs.height) << picture.width() << " x " << picture.height() << ", " << cells;
        }
}

// Every type the Open dialog offers is one that OpenCV (Ombrila) and Qt
// (Selvane) both read, at the same size; and the common photo types are
// among them.
TEST(OmbrilaAgreement, OpenFilterListsWhatBothRead)
{
    int argc = 1;
    char name[] = "ombrila_agreement_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv); // Qt finds its image plugins through it
    const QString filter = picture_filter();
    const QRegularExpressionMatch listed = QRegularExpression(R"(^[^(]*\(([^)]*)\);;All files \(\*\)$)").match(filter);
    ASSERT_TRUE(listed.hasMatch()) << filter.toStdString();
    const QStringList patterns = listed.captured(1).split(' ');
    for (const char *photo : {"*.png", "*.jpg", "*.jpeg", "*.tif", "*.tiff", "*.webp", "*.bmp"})
        EXPECT_TRUE(patterns.contains(photo)) << photo << " missing from " << filter.toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString &pattern : patterns) {
        const QString suffix = pattern.mid(2);
        const std::string path = QDir(dir.path()).filePath("picture." + suffix).toStdString();
        // Bitmaps and grey maps take one channel.
        const bool grey = suffix == "pbm" || suffix == "pgm";
        cv::Mat picture(4, 5, grey ? CV_8UC1 : CV_8UC3, cv::Scalar(90, 140, 200));
        ASSERT_TRUE(cv::imwrite(path, picture)) << path;
        EXPECT_EQ(cv::imread(path).size(), cv::Size(5, 4)) << "OpenCV reads " << path;
        const PictureRead read = read_picture_in_cells(QString::fromStdString(path), 0);
        EXPECT_EQ(read.image.size(), QSize(5, 4)) << "Qt reads " << path << ": " << read.problem.toStdString();
    }
}

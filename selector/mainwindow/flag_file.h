#ifndef SELVANE_FLAG_FILE_H
#define SELVANE_FLAG_FILE_H

#include <QByteArray>
#include <QString>

#include <vector>

using CellMarks = std::vector<std::vector<int>>; // [rows][cols], 1 = cell marked

enum class FlagFileState {
    missing,     // no readable file
    loaded,      // the file holds exactly rows lines of cols integers
    other_shape, // the file exists but is not a grid of that size
};

struct FlagFileRead {
    FlagFileState state = FlagFileState::missing;
    CellMarks marks;                             // rows x cols when loaded, else empty
    int file_rows = 0;                           // lines of the file, trailing empty lines left out
    int file_cols = 0;                           // values on its first line; -1 when lines differ in length
    int file_marked = 0;                         // values 1 in the whole file
};

// Reads flag.txt at path as a grid of rows by cols cells: one line per row,
// whitespace-separated integers, trailing empty lines allowed. Only the value
// 1 marks a cell, as in Ombrila; any other integer reads as 0. Whatever the
// state, the file_ fields describe the file as found, so that a caller can
// name the grid it would replace.
FlagFileRead read_flag_file(const QString &path, int rows, int cols);

// Marks in the flag.txt format: one line per row, top row first, every
// value followed by one space.
QByteArray flag_text(const CellMarks &marks);

// Writes text (flag_text's) to path. Returns why it could not be written
// (the system's words, e.g. "Permission denied"); empty when it was.
QString write_flag_file(const QString &path, const QByteArray &text);

#endif // SELVANE_FLAG_FILE_H

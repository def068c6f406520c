/*
 * Converts cell marks between a table in memory and text with one line per row. Reading surveys
 * the whole file, counting lines, columns and ones, and hands over the marks only if every line
 * fits the expected grid. Writing is split in two, one step building the bytes and one storing
 * them, so that a caller can hash exactly what it wrote.
 */
#include "flag_file.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool read_integer(const std::string &token, int &value)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not reset it, so an older error would reject a good
    // number.
    errno = 0;
    const long number = std::strtol(token.c_str(), &end, 10);
    // Text left over after the digits is refused: "1.0" stops at the dot.
    if (end != token.c_str() + token.size() || errno != 0)
        return false;
    value = static_cast<int>(number);
    return true;
}

// The file's rows as written, without the line ends (CR LF from another
// platform included) and without trailing empty lines.
std::vector<std::string> file_lines(std::ifstream &in)
{
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string::npos)
        lines.pop_back();
    return lines;
}

} // namespace

FlagFileRead read_flag_file(const QString &path, int rows, int cols)
{
    FlagFileRead result;
    std::ifstream in(QFile::encodeName(path).toStdString());
    if (!in.is_open())
        return result;
    result.state = FlagFileState::other_shape;
    const std::vector<std::string> lines = file_lines(in);
    result.file_rows = static_cast<int>(lines.size());

    CellMarks marks(rows, std::vector<int>(cols, 0));
    // A wrong line count clears this before the loop, so a file longer than the grid never indexes
    // marks past its last row.
    bool fits = result.file_rows == rows;
    for (int row = 0; row < result.file_rows; ++row) {
        std::istringstream tokens(lines[row]);
        std::string token;
        int col = 0;
        for (; tokens >> token; ++col) {
            int value = 0;
            const bool number = read_integer(token, value);
            if (number && value == 1)
                ++result.file_marked;
            if (!number || col >= cols)
                fits = false;
            else if (fits)
                marks[row][col] = value == 1 ? 1 : 0;
        }
        // Once -1, file_cols stays -1, since no count can equal it: lines of 3, 2 and 3 values end
        // at -1.
        if (row == 0)
            result.file_cols = col;
        else if (col != result.file_cols)
            result.file_cols = -1;
        if (col != cols)
            fits = false;
    }
    if (!fits)
        return result;
    result.state = FlagFileState::loaded;
    result.marks = std::move(marks);
    return result;
}

QByteArray flag_text(const CellMarks &marks)
{
    QByteArray text;
    for (const std::vector<int> &row : marks) {
        for (int value : row)
            text += QByteArray::number(value) + ' ';
        text += '\n';
    }
    return text;
}

QString write_flag_file(const QString &path, const QByteArray &text)
{
    QFile out(path);
    // Without QIODevice::Text no line end is translated, so the file's digest equals that of text.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return out.errorString();
    if (out.write(text) != text.size() || !out.flush())
        return out.errorString();
    out.close();
    return out.error() == QFileDevice::NoError ? QString() : out.errorString();
}

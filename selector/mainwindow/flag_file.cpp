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
    errno = 0;
    const long number = std::strtol(token.c_str(), &end, 10);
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
    if (static_cast<int>(lines.size()) != rows)
        return result;

    CellMarks marks(rows, std::vector<int>(cols, 0));
    for (int row = 0; row < rows; ++row) {
        std::istringstream tokens(lines[row]);
        std::string token;
        int col = 0;
        int value = 0;
        for (; tokens >> token; ++col) {
            if (col == cols || !read_integer(token, value))
                return result;
            marks[row][col] = value == 1 ? 1 : 0;
        }
        if (col != cols)
            return result;
    }
    result.state = FlagFileState::loaded;
    result.marks = std::move(marks);
    return result;
}

bool write_flag_file(const QString &path, const CellMarks &marks)
{
    std::ofstream out(QFile::encodeName(path).toStdString());
    for (const std::vector<int> &row : marks) {
        for (int value : row)
            out << value << ' ';
        out << '\n';
    }
    out.close();
    return !out.fail();
}

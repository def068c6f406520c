#include "workspace/box_selection.h"

#include "io/platform.h"
#include "io/shown_name.h"
#include "setup/run_parameters.h"
#include "workspace/flag_picture.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

namespace {

// Lines with at least one value, and the fewest and most values on one.
struct FileShape {
    int rows = 0;       // non-empty lines
    int min_values = 0; // fewest values on a non-empty line
    int max_values = 0; // most values on a non-empty line
};

FileShape shape_of(const std::string& text)
{
    FileShape shape;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream tokens(line);
        std::string token;
        int values = 0;
        while (tokens >> token)
            ++values;
        if (values == 0)
            continue;
        shape.min_values = shape.rows == 0 ? values : std::min(shape.min_values, values);
        shape.max_values = std::max(shape.max_values, values);
        ++shape.rows;
    }
    return shape;
}

// The reader fills cells in reading order whatever the line structure, so
// a file saved for another picture shears the marks without any sign of it.
void warn_on_other_shape(const FileShape& shape, int rows, int cols, std::ostream& warnings)
{
    if (shape.rows == rows && shape.min_values == cols && shape.max_values == cols)
        return;
    warnings << "Warning: flag.txt holds " << shape.rows << " rows of " << shape.min_values;
    if (shape.max_values != shape.min_values)
        warnings << " to " << shape.max_values;
    warnings << " values, the picture has " << rows << " rows of " << cols
             << " cells; marks are read in reading order." << std::endl;
}

// flag.txt is read whatever picture it was made for; Selvane's record
// beside it tells when that was another picture, or this one in another
// grid (another --cells), which a file of the right shape would not show.
// True when it warned.
bool warn_on_other_picture(const std::string& path, const std::string& text,
                           const std::string& picture, int rows, int cols, std::ostream& warnings)
{
    if (picture.empty())
        return false;
    const std::optional<FlagPicture> record = read_flag_picture(path, text);
    if (!record)
        return false;
    if (record->picture_sha256 != file_sha256_hex(picture)) {
        warnings << "Warning: flag.txt holds the marks of " << shown_name(record->picture) << " ("
                 << record->cols << " x " << record->rows << " cells), not of " << shown_name(picture)
                 << "; they are used as they stand (mark this picture in Selvane to replace them)."
                 << std::endl;
        return true;
    }
    if (record->cols != cols || record->rows != rows) {
        warnings << "Warning: flag.txt holds the marks of this picture in " << record->cols << " x "
                 << record->rows << " cells, this run tiles " << cols << " x " << rows
                 << "; marks are read in reading order (give Selvane the same --cells)." << std::endl;
        return true;
    }
    return false;
}

// Cells whose mark is neither 0 nor 1, and the first of them.
struct OddMarks {
    int count = 0;
    int row = 0; // first odd cell, counted from 1 as a user counts lines
    int col = 0;
};

void note_odd_mark(OddMarks& odd, int value, int row, int col)
{
    if (value == 0 || value == 1)
        return;
    if (odd.count++ == 0) {
        odd.row = row + 1;
        odd.col = col + 1;
    }
}

// Any other value is kept as read but never counts as a mark, so a file
// written by something other than Selvane silently selects nothing.
void warn_on_odd_marks(const OddMarks& odd, std::ostream& warnings)
{
    if (odd.count == 0)
        return;
    warnings << "Warning: flag.txt holds " << odd.count << (odd.count == 1 ? " value" : " values")
             << " other than 0 and 1, the first at row " << odd.row << ", column " << odd.col
             << "; only 1 marks a cell." << std::endl;
}

// Tokens that are no whole number in the range of an int, and the first
// of them, by its line and place on the line as the file shows them.
struct UnreadableTokens {
    int count = 0;
    std::string first;
    int line = 0;
    int place = 0;
};

// One mark per token in reading order; an unreadable token takes its cell
// as 0 (no mark) and the marks after it are still read.
std::vector<int> marks_of(const std::string& text, std::size_t wanted, UnreadableTokens& bad)
{
    std::vector<int> marks;
    std::istringstream lines(text);
    std::string line;
    int line_number = 0;
    while (marks.size() < wanted && std::getline(lines, line)) {
        ++line_number;
        std::istringstream tokens(line);
        std::string token;
        int place = 0;
        while (marks.size() < wanted && tokens >> token) {
            ++place;
            int value = 0;
            const char* end = token.data() + token.size();
            const auto [stop, error] = std::from_chars(token.data(), end, value);
            if (error != std::errc() || stop != end) {
                value = 0;
                if (bad.count++ == 0) {
                    bad.first = token;
                    bad.line = line_number;
                    bad.place = place;
                }
            }
            marks.push_back(value);
        }
    }
    return marks;
}

void warn_on_unreadable(const UnreadableTokens& bad, std::ostream& warnings)
{
    if (bad.count == 0)
        return;
    warnings << "Warning: flag.txt holds " << bad.count
             << (bad.count == 1 ? " value that is" : " values that are")
             << " not a whole number, the first \"" << bad.first << "\" at row " << bad.line
             << ", column " << bad.place << "; such a cell is not marked." << std::endl;
}

// Where flag.txt was read from; far beyond the largest grid's file.
constexpr std::size_t flag_file_limit = std::size_t(64) << 20;

} // namespace

void read_box_selection(TilingWorkspace& workspace, const RunRecord& run, const RunParameters& settings,
                        const std::string& path, const std::string& picture)
{
    std::ostream& out = *run.console;
    std::ostream& warnings = *run.warnings;
    const InputFile file = read_input_file(path, flag_file_limit);
    if (file.found && !file.read)
        warnings << "Warning: flag.txt " << file.problem << "; set onetile[][] as 0!" << std::endl;
    else if (!file.read)
        out << "Cannot find flag.txt, set onetile[][] as 0!" << "\n" << std::endl;
    else if (settings.box_flags)
        out << "Load flag.txt and set onetile[][]." << "\n" << std::endl;
    else
        out << "Do not use box selection." << std::endl;

    workspace.cell_state.fill(-1);
    workspace.onetile.fill(0);

    const int rows = workspace.grid_rows;
    const int cols = workspace.grid_cols;
    const bool reading = settings.box_flags && file.read;
    std::vector<int> marks;
    UnreadableTokens bad;
    if (reading) {
        if (!warn_on_other_picture(path, file.text, picture, workspace.grid_rows,
                                   workspace.grid_cols, warnings))
            warn_on_other_shape(shape_of(file.text), workspace.grid_rows, workspace.grid_cols,
                                warnings);
        marks = marks_of(file.text, static_cast<std::size_t>(std::max(rows, 0)) *
                                        static_cast<std::size_t>(std::max(cols, 0)),
                         bad);
    }

    const auto& density = workspace.density_map;
    OddMarks odd;
    std::size_t next = 0;
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            if (row < static_cast<int>(density.size()) &&
                col < static_cast<int>(density[row].size()) && density[row][col] <= 0.09)
                workspace.cell_state[row][col] = 1;
            if (next < marks.size()) {
                const int value = marks[next++];
                workspace.onetile[row][col] = value;
                note_odd_mark(odd, value, row, col);
            }
        }
    warn_on_unreadable(bad, warnings);
    warn_on_odd_marks(odd, warnings);
}

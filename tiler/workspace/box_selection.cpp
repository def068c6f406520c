#include "workspace/box_selection.h"

#include "io/console.h"
#include "setup/run_parameters.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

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
void warn_on_other_shape(const FileShape& shape, int rows, int cols)
{
    if (shape.rows == rows && shape.min_values == cols && shape.max_values == cols)
        return;
    warning_stream() << "Warning: flag.txt holds " << shape.rows << " rows of " << shape.min_values;
    if (shape.max_values != shape.min_values)
        warning_stream() << " to " << shape.max_values;
    warning_stream() << " values, the picture has " << rows << " rows of " << cols
              << " cells; marks are read in reading order." << std::endl;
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
void warn_on_odd_marks(const OddMarks& odd)
{
    if (odd.count == 0)
        return;
    warning_stream() << "Warning: flag.txt holds " << odd.count << (odd.count == 1 ? " value" : " values")
              << " other than 0 and 1, the first at row " << odd.row << ", column " << odd.col
              << "; only 1 marks a cell." << std::endl;
}

} // namespace

void read_box_selection(TilingWorkspace& workspace, const std::string& path)
{
    std::ifstream file(path);
    if (!file.is_open())
        std::cout << "Cannot find flag.txt, set onetile[][] as 0!" << "\n" << std::endl;
    else if (params.box_flags)
        std::cout << "Load flag.txt and set onetile[][]." << "\n" << std::endl;
    else
        std::cout << "Do not use box selection." << std::endl;

    for (auto& row : workspace.cell_state)
        row.fill(-1);
    for (auto& row : workspace.onetile)
        row.fill(0);

    const bool reading = params.box_flags && file.is_open();
    std::istringstream marks;
    if (reading) {
        std::ostringstream text;
        text << file.rdbuf();
        warn_on_other_shape(shape_of(text.str()), workspace.grid_rows, workspace.grid_cols);
        marks.str(text.str());
    }

    const int rows = std::min(workspace.grid_rows, grid_capacity);
    const int cols = std::min(workspace.grid_cols, grid_capacity);
    const auto& density = workspace.density_map;
    bool marks_left = reading;
    OddMarks odd;
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            if (row < static_cast<int>(density.size()) &&
                col < static_cast<int>(density[row].size()) && density[row][col] <= 0.09)
                workspace.cell_state[row][col] = 1;
            if (marks_left) {
                int value = 0;
                if (marks >> value) {
                    workspace.onetile[row][col] = value;
                    note_odd_mark(odd, value, row, col);
                } else {
                    marks_left = false;
                }
            }
        }
    warn_on_odd_marks(odd);
}

// A grid of one value per cell of the picture, rows x cols in one block.
#pragma once

#include <cstddef>
#include <vector>

#ifdef OMBRILA_CHECKED_GRIDS
#include <cstdio>
#include <cstdlib>
#endif

// grid[r][c] is the cell of row r and column c. Copies are deep and as
// large as the picture. A build with OMBRILA_CHECKED_GRIDS (the sanitized
// one) stops at any cell outside the grid, also one past the end of a row
// that the address checks would take for the next row's first cell.
template <typename T>
class CellGrid {
public:
    CellGrid() = default;
    CellGrid(int rows, int cols, T value) { assign(rows, cols, value); }

    // Makes the grid rows x cols with every cell `value`; a negative size
    // counts as 0.
    void assign(int rows, int cols, T value)
    {
        rows_ = rows > 0 ? rows : 0;
        cols_ = cols > 0 ? cols : 0;
        cells_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_), value);
    }
    void fill(T value) { cells_.assign(cells_.size(), value); }

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    bool operator==(const CellGrid& other) const
    {
        return rows_ == other.rows_ && cols_ == other.cols_ && cells_ == other.cells_;
    }
    bool operator!=(const CellGrid& other) const { return !(*this == other); }

#ifdef OMBRILA_CHECKED_GRIDS
    template <typename Cell>
    class Row {
    public:
        Row(Cell* cells, int cols) : cells_(cells), cols_(cols) {}
        Cell& operator[](int c) const
        {
            if (c < 0 || c >= cols_) {
                std::fprintf(stderr, "CellGrid: column %d outside 0..%d\n", c, cols_ - 1);
                std::abort();
            }
            return cells_[c];
        }

    private:
        Cell* cells_;
        int cols_;
    };
    Row<T> operator[](int r) { return Row<T>(row(r), cols_); }
    Row<const T> operator[](int r) const { return Row<const T>(row(r), cols_); }
#else
    T* operator[](int r) { return row(r); }
    const T* operator[](int r) const { return row(r); }
#endif

private:
    T* row(int r) { return cells_.data() + offset(r); }
    const T* row(int r) const { return cells_.data() + offset(r); }
    std::size_t offset(int r) const
    {
#ifdef OMBRILA_CHECKED_GRIDS
        if (r < 0 || r >= rows_) {
            std::fprintf(stderr, "CellGrid: row %d outside 0..%d\n", r, rows_ - 1);
            std::abort();
        }
#endif
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(cols_);
    }

    int rows_ = 0;
    int cols_ = 0;
    std::vector<T> cells_;
};

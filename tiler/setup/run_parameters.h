// The settings of one Ombrila run and the built-in tables.
//
// The settings are a value: read from para.txt (and the command line) by
// read_parameters for every picture and handed by the driver to the stages
// that read them. The tables are constant.
#pragma once

#include "setup/refine_mode.h"

#include <opencv2/core.hpp>

#include <ostream>
#include <string>
#include <vector>

struct RunParameters {
    std::string data_path = "./";      // folder of the input picture, ends with "/"
    std::string Image_name = "sky.jpg"; // picture file name; last 4 chars are the extension
    double dynamic_mt = 0.15;          // starting density-error threshold of the scale passes
    int scale_nums = 3;                // number of scales (patch groups), 1..4
    int iter_num = 3;                  // regeneration iterations per scale
    double Target_max = 0.9;           // upper end of the target ink-density range
    double Target_min = 0.1;           // lower end of the target ink-density range
    double local_coef = 0.6;           // merge weight of the local term
    double average_coef = 0.2;         // merge weight of the average term
    double gradient_coef = 0.2;        // merge weight of the gradient term
    bool error_diffusion = false;      // diffuse block errors during the scale passes
    bool error_diffusion_11 = true;    // diffuse errors in the single-tile fill
    bool box_flags = false;            // run Selvane and read flag.txt
    bool has_random_seed = false;      // random_seed was given in para.txt
    unsigned random_seed = 0;          // seed of rand() when has_random_seed, 0..max_seed
    RefineMode refine = RefineMode::off; // edge refinement after the merge; off keeps the tiling
    // The tile family: one edge per centre and width, each width a share of
    // the tile side. Sorted ascending, checked by check_edge_family.
    std::vector<double> edge_centres = {0.5};
    std::vector<double> edge_widths = {0.1, 0.26, 0.58};
};

// The family limits. The colour table of the edges has five entries, one
// per centre. Six edges give 6^4 * 9 = 11664 tiles of 75 x 75 pixels
// (64 MB of tile images) and 6^8 side sequences for 8 x 8 patches; more
// would make the tile set and the patch search grow past what a run can
// afford.
constexpr int edge_centres_max = 5;
constexpr int edge_count_max = 6;

// Whether `settings` use the built-in tables (centre 0.5; widths 0.1,
// 0.26, 0.58).
bool built_in_family(const RunParameters& settings);

// "0.1,0.26,0.58": a table as para.txt and --set write it, each number in
// the shortest text that reads back as it.
std::string list_text(const std::vector<double>& values);

// Reads "0.05,0.1,0.26" (numbers joined by commas, no spaces) into
// `values`, sorted ascending: unsorted input is sorted, as the edge set is
// ordered by segment length anyway. Returns "" when every item is a finite
// number in (0, 1] and no two show alike at two decimals; else what the
// setting takes, for a message "KEY takes ..., not VALUE" (`values` is
// then untouched).
std::string read_edge_table(const std::string& text, std::vector<double>& values);

// "" when the two tables make a family a run can use: at most
// edge_centres_max centres and edge_count_max edges in all, every segment
// inside the side (centre - width / 2 >= 0, centre + width / 2 <= 1).
// Else one line saying what is wrong.
std::string check_edge_family(const std::vector<double>& centres, const std::vector<double>& widths);

// Reads `file` (whitespace-separated key/value tokens) over the built-in
// defaults and returns the settings; prints the load messages on `out`, the
// warnings on `warnings`. Never fails: a file that is missing or cannot be
// read (no regular file, larger than 1 MiB, not readable) gets "Cannot open
// load_pare file." on `out`, the latter three also a warning with the
// cause, and the defaults hold; so do they for UTF-16 text, with one
// warning. A numeric value that is not one whole finite
// number ends reading with a line naming key, token and the value in force;
// scale_nums is clamped into 1..4, Target_max and Target_min into 0..1,
// each with a line. A leading UTF-8 byte order mark is skipped. `overrides`
// are further "KEY VALUE" texts read after the file by the same rules (the
// command line's settings). A refused edge table (read_edge_table) keeps the
// table in force with a line naming key, token and that table, and reading
// goes on; tables that make no family together (check_edge_family) give way
// to the built-in ones, with a line. A word of the file that is no key is skipped;
// with `unknown_words` each such word (but a number right after one, its
// value) gets a warning line there naming the file, line and, for a near
// miss, the key meant.
RunParameters read_parameters(const std::string& file, const std::vector<std::string>& overrides,
                              std::ostream& out, std::ostream& warnings,
                              std::ostream* unknown_words = nullptr);

// The path of the picture the settings name: data_path followed directly by
// Image_name, no separator put in between.
inline std::string picture_path(const RunParameters& settings)
{
    return settings.data_path + settings.Image_name;
}

enum class ParameterKind { text, whole, real, boolean, refine_mode, real_list };

struct ParameterKey {
    const char* name;          // the key as para.txt spells it
    ParameterKind kind;        // type of its value
    const char* default_text;  // built-in default as shown to users
    const char* meaning;       // one line for --help
    double low = 0, high = 0;  // whole and real keys: the values a run with arguments
                               // accepts, both ends included
};


// Every key of para.txt, in the order the reader compares them.
const std::vector<ParameterKey>& parameter_keys();

// The key of para.txt called `name`; nullptr when there is none.
const ParameterKey* find_parameter_key(const std::string& name);

// "low to high" of a whole or real key, as messages and --help show it
// ("1 to 4", "0 to 1"); "" for other keys.
std::string range_text(const ParameterKey& key);

// Checks one setting given on the command line; an empty string when it is
// sound, else one line saying what is wrong, e.g. "iter_num takes a whole
// number from 0 to 100, not -1" or "no setting is called Target_mx (did you
// mean Target_max?)". Stricter than para.txt: a value must be whole and
// within the key's range, and a boolean is true or false.
std::string check_setting(const std::string& key, const std::string& value);

// Checks a settings file as strictly as check_setting checks one setting:
// it must be readable text (a regular file of at most 1 MiB, not UTF-16,
// no NUL byte), and every word a key followed by a sound value. Returns ""
// when the file is sound or missing, else one line naming the file, what
// is wrong and, where it helps, what to do, e.g. "para.txt line 3: no
// setting is called Target_mx (did you mean Target_max?)" or "settings file
// para.txt is a FIFO (named pipe), not a regular file; settings are read
// from a regular text file".
std::string check_settings_file(const std::string& file);

// check_edge_family of the tables that `file` and then `overrides` give
// (each table already sound by check_setting): a run with arguments refuses
// a family before it starts instead of falling back to the built-in one.
std::string check_settings_family(const std::string& file, const std::vector<std::string>& overrides);

// The key nearest to `word`, at most two letters inserted, dropped or
// changed away (letter case ignored); "" when none is that near.
std::string nearest_key(const std::string& word);

// ---- built-in tables ------------------------------------------------------
constexpr int scale_count_max = 4;
constexpr int scale_sides[scale_count_max] = {1, 2, 4, 8};     // tiles per patch side by scale index
constexpr int side_to_level[9] = {0, 1, 2, 3, 3, 4, 4, 4, 4};  // patch side -> 1-based scale level
extern const cv::Scalar scale_colours[5];                       // BGR fill by scale index; [4] = no patch
constexpr double match_error_weights[3][3] = {
    {0.6, 0.2, 0.2}, {0.4, 0.2, 0.4}, {0.2, 0.2, 0.6}};          // chosen by region gradient
constexpr int usage_chart_row_lengths[scale_count_max] = {40, 30, 20, 10}; // items per chart row
constexpr int chosen_sequence_counts[scale_count_max] = {3, 3, 3, 3};

// Tile and cell geometry shared by every stage.
constexpr int tile_pixels = 75;               // side of a tile in pixels
constexpr double tile_area = 75.0 * 75.0;     // ink count of a fully black tile
constexpr int margin_cells = 10;              // result images are this many cells wider and higher
constexpr int cell_offset = 10;               // pixels from the image corner to cell (0, 0)

// Drawing origin of cell (row, col) in the result images:
// (col * tile_pixels + cell_offset, row * tile_pixels + cell_offset).
inline cv::Point2f cell_origin(int row, int col)
{
    return cv::Point2f(static_cast<float>(col * tile_pixels + cell_offset),
                       static_cast<float>(row * tile_pixels + cell_offset));
}

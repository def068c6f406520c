// report.html: one page per result folder that shows the run at a glance
// and the whole mosaic zoomable down to single tiles, offline from the
// folder. The map viewer is Leaflet (Debian's libjs-leaflet), copied into
// the folder's report/ assets with its licence, so the folder can be moved
// and opened anywhere; without it the page shows the preview instead.
#pragma once

#include "io/run_output.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Where the viewer library is looked for: $OMBRILA_LEAFLET_DIR when set,
// else Debian's /usr/share/javascript/leaflet.
std::string viewer_library_folder();

// True when leaflet.js and leaflet.css stand in viewer_library_folder().
bool viewer_library_found();

// One used rotation class, as selected_data.txt lists it.
struct UsageEntry {
    int scale = 0;         // 1-based scale number
    double density = 0;    // measured density of the class
    int uses = 0;          // placements
};

// A file of the result folder.
struct ReportFile {
    std::string name;          // inside the folder
    std::uintmax_t bytes = 0;
};

// What the page tells of one picture's run.
struct ReportFacts {
    std::string picture;               // path of the picture tiled
    std::string status = "complete";   // as summary.json says it
    std::string folder;                // the result folder
    int width = 0, height = 0;         // the picture's pixels as read
    int cols = 0, rows = 0;            // cells
    unsigned seed = 0;
    std::vector<std::pair<std::string, std::string>> settings;  // every key with its value
    int classes_used = 0;              // rotation classes used
    int patches_placed = 0;
    double total_density_error = 0;
    double average_density_error = 0;
    std::vector<std::pair<std::string, double>> stages;  // stage and its seconds, in order
    double seconds = 0;                // the run so far
    std::string refine = "off";        // refinement mode
    double error_before = -1;          // average density error before refinement; < 0: none
    double error_after = -1;           // and after
    double tile_mm = 0;                // printed side of a tile; 0: no print size
    double margin_mm = 0;              // margin of the printed page on each side
    std::vector<ReportFile> files;     // the folder's files (links and panels)
    std::vector<UsageEntry> usage;     // the used classes
    bool zoomable = false;             // the viewer and the tile pyramid are in report/
};

// The used classes of selected_data.txt in `folder` (empty when missing).
std::vector<UsageEntry> read_usage(const std::string& folder);

// The refinement lines of result_num.txt in `folder`: the errors before
// and after, or -1 each when the run had no refinement.
void read_refinement(const std::string& folder, ReportFacts& facts);

// The page, complete and self-contained but for the files it links.
std::string report_page(const ReportFacts& facts);

// Copies leaflet.js, leaflet.css and the library's copyright file into
// `folder`/report/leaflet/. False (the failure recorded) when a copy failed.
bool write_viewer_library(RunOutput& output, const std::string& folder);

// Text as HTML shows it literally; a file name as a link's relative URL.
std::string html_text(const std::string& text);
std::string url_path(const std::string& path);

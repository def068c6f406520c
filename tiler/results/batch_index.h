// index.html of a batch's output folder: one card a picture, with its
// preview, status, error and a link to its report, failures included.
#pragma once

#include <string>
#include <vector>

// What a card shows of one picture's run.
struct IndexCard {
    std::string picture;               // as the run names it
    std::string status;                // as summary.json says it
    std::string error;                 // why it failed; empty on success
    std::string folder;                // its result folder; empty when none is left
    double average_density_error = 0;  // of a complete run
};

// The page for the runs of a batch whose result folders are in `root`.
// Folders are linked relative to `root`; a run without a folder (a
// picture that could not be tiled) gets a card with its cause only.
std::string batch_index_page(const std::vector<IndexCard>& runs, const std::string& root);

// True when `bytes` are an index this program wrote: only such a file is
// replaced (see write_outside_file).
bool is_batch_index(const std::string& bytes);

// The names a run gives its result folder and its patch data file, made
// from its settings.
#pragma once

#include "setup/run_parameters.h"
#include "workspace/tiling_workspace.h"

#include <string>

// The first name of the folder of a run with `settings` below `root`
// ("result", or --output), ending with "/": the picture's name and the
// settings, for example
// "result/astronaut_100_0.15_3(3)_(0.90,0.10)_dif11/", with the refinement
// mode after the suffix when it is not off ("..._dif11_free/") and then a
// tile family other than the built-in one, as the patch data file's name
// shows it ("..._dif11_widths_0.05_0.10_0.26_0.58/"). The picture's name
// loses its last four characters, or with `at_last_dot` (runs with
// arguments) its extension from the last dot: a three-letter one goes
// ("x.png" -> "x"), another stays after a "-" ("pic.jpeg" -> "pic-jpeg"),
// and a name without a dot stays whole.
std::string build_result_folder(const RunParameters& settings, const std::string& root,
                                bool at_last_dot = false);

// "<scale_nums>_scale_patch_data_<w0>_<w1>_..._<wn-1>.txt": every edge
// width with two decimals ("3_scale_patch_data_0.10_0.26_0.58.txt" for the
// built-in family), followed by "_centres_<c0>_..." when the centres are
// not the built-in single 0.5.
std::string build_patch_file_name(const RunParameters& settings);

// The folder's final name: its first name with the two totals of the run,
// "..._<classes used>_<patches placed>", without the trailing "/".
std::string final_folder_name(const std::string& result_folder, int classes_used, int patches_placed);

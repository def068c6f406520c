// The files of a run's report: report.html beside the results and what it
// shows in the report/ folder. They are written whatever the output set
// (the report is asked for on its own), through OutputFile like every
// other file of the run, so a failure is the run's write failure.
#pragma once

#include "io/png_format.h"
#include "io/run_output.h"

#include <opencv2/core.hpp>

#include <string>
#include <string_view>

// The folder of the report's assets inside a result folder.
constexpr const char* report_assets = "report/";

// Writes the 8-bit image (1 or 3 channels) as PNG in `format`; false (the
// failure recorded) when it could not be written.
bool write_report_png(RunOutput& output, const std::string& path, const cv::Mat& image,
                      const PngFormat& format);

// Writes `text` as the whole file `path`.
bool write_report_text(RunOutput& output, const std::string& path, std::string_view text);

// Makes `folder` and its parents; false (the failure recorded) when it
// cannot be made.
bool make_report_folder(RunOutput& output, const std::string& folder);

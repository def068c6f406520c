/*
 * Writes the report's PNG and text files through OutputFile and makes their folders, reporting
 * each outcome as a bool.
 */
#include "results/report_files.h"

#include "io/output_file.h"
#include "io/png_encoder.h"

#include <filesystem>

bool write_report_png(RunOutput& output, const std::string& path, const cv::Mat& image,
                      const PngFormat& format)
{
    OutputFile file(output, path);
    // Adler-32 checksums start at 1, not 0.
    unsigned long adler = 1;
    // The && chain keeps header, rows and trailer in order and skips the commit after a failed
    // step.
    return write_png_header(file, image.cols, image.rows, image.type(), format) &&
           write_png_rows(file, image, format, true, true, adler) &&
           write_png_trailer(file, adler) && file.commit();
}

bool write_report_text(RunOutput& output, const std::string& path, std::string_view text)
{
    OutputFile file(output, path);
    return file.write(text) && file.commit();
}

bool make_report_folder(RunOutput& output, const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        output.record_failure(folder, error.value());
        return false;
    }
    return true;
}

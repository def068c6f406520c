/*
 * Turns one density map into a grey image and a text dump, two independent passes over the same
 * rows that both write through the caller's RunOutput.
 */
#include "results/density_map_files.h"

#include "io/image_output.h"
#include "io/output_file.h"
#include "setup/number_text.h"

#include <opencv2/core.hpp>

namespace {

void write_mapping_image(RunOutput& output, const std::string& path, const DensityRows& rows)
{
    const int height = static_cast<int>(rows.size());
    // The first row sets the width, so no later row may be shorter: the loop below reads
    // rows[r][c] unchecked.
    const int width = height > 0 ? static_cast<int>(rows[0].size()) : 0;
    cv::Mat image(height, width, CV_8UC1, cv::Scalar(255));
    for (int r = 0; r < height; ++r) {
        uchar* pixel = image.ptr<uchar>(r);
        // A density of 0.25 gives 191.25, stored as 191; 1.2 gives -51, which saturate_cast clamps
        // to 0 instead of wrapping.
        for (int c = 0; c < width; ++c)
            pixel[c] = cv::saturate_cast<uchar>(static_cast<int>(255 - rows[r][c] * 255));
    }
    write_png(output, path, image);
}

void append_density_text(RunOutput& output, const std::string& path, const DensityRows& rows)
{
    std::string text;
    for (const auto& row : rows) {
        for (double v : row) {
            append_stream_number(text, v);
            text += ',';
        }
        text += '\n';
    }
    write_text_file(output, path, text, WriteMode::append);
}

} // namespace

void write_density_map_files(RunOutput& output, const std::string& folder, const DensityRows& map)
{
    write_mapping_image(output, folder + "Out_mapping.png", map);
    append_density_text(output, folder + "New.txt", map);
}

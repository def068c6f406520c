#include "setup/run_parameters.h"

#include <fstream>
#include <iostream>

RunParameters params;

std::string image_path = params.data_path + params.Image_name;
int grid_cols = 100;
int grid_rows = 100;
int canvas_width = (100 + 10) * tile_pixels;
int canvas_height = (100 + 10) * tile_pixels;
double start_tolerance = 0.15;
std::string result_folder = "result/";
std::string result_num_path = "result/result_num.txt";
std::string svg_path;
int first_gathering = 1;

const cv::Scalar scale_colours[5] = {
    cv::Scalar(255, 204, 153), cv::Scalar(153, 204, 153), cv::Scalar(153, 204, 255),
    cv::Scalar(168, 155, 250), cv::Scalar(0, 0, 0)};
int threshold_adjust_counts[scale_count_max] = {0, 0, 0, 0};
std::map<int, int> kind_rotation;
std::map<int, int> tile_rotation;

namespace {

// Reads the token after a bool key: only the exact word "true" sets it.
void read_bool(std::istream& in, bool& field)
{
    std::string word;
    if (in >> word)
        field = (word == "true");
}

// The scale table has four entries and every later stage needs at least
// the 1*1 group, so values outside 1..4 are brought into range.
void clamp_scale_nums()
{
    int clamped = params.scale_nums < 1 ? 1 : (params.scale_nums > 4 ? 4 : params.scale_nums);
    if (clamped != params.scale_nums) {
        std::cout << "scale_nums " << params.scale_nums << " is outside 1..4, using "
                  << clamped << "." << std::endl;
        params.scale_nums = clamped;
    }
}

} // namespace

void read_parameters(const std::string& file)
{
    std::ifstream in(file);
    if (!in.is_open()) {
        std::cout << "Cannot open load_pare file." << std::endl;
    } else {
        std::string key;
        // A failed numeric extraction leaves the stream failed, which ends
        // the loop: later keys keep their defaults.
        while (in >> key) {
            if (key == "data_path")
                in >> params.data_path;
            else if (key == "Image_name")
                in >> params.Image_name;
            else if (key == "dynamic_mt")
                in >> params.dynamic_mt;
            else if (key == "scale_nums")
                in >> params.scale_nums;
            else if (key == "iter_num")
                in >> params.iter_num;
            else if (key == "Target_max")
                in >> params.Target_max;
            else if (key == "Target_min")
                in >> params.Target_min;
            else if (key == "local_coef")
                in >> params.local_coef;
            else if (key == "average_coef")
                in >> params.average_coef;
            else if (key == "gradient_coef")
                in >> params.gradient_coef;
            else if (key == "error_diffusion")
                read_bool(in, params.error_diffusion);
            else if (key == "error_diffusion_11")
                read_bool(in, params.error_diffusion_11);
            else if (key == "box_flags")
                read_bool(in, params.box_flags);
            else if (key == "random_seed") {
                long long seed = 0;
                if (in >> seed) {
                    params.has_random_seed = true;
                    params.random_seed = static_cast<unsigned>(seed);
                }
            }
            // Any other token is skipped by itself.
        }
    }
    clamp_scale_nums();
    image_path = params.data_path + params.Image_name;
    std::cout << "Paramaters Loaded Successfully." << std::endl << std::endl;
}

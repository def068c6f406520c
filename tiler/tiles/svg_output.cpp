#include "tiles/svg_output.h"

#include "setup/run_parameters.h"

#include <filesystem>
#include <fstream>

namespace {

bool file_exists(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

} // namespace

void start_svg(const std::string& path)
{
    std::ofstream out(path, std::ios::trunc);
    out << "<?xml version=\"1.0\" standalone=\"no\"?>\n"
        << "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\"\n"
        << "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
        << "\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\">\n";
}

void append_polygon(const std::string& path, const Polygon& polygon, const cv::Scalar& colour,
                    cv::Point2f origin, double scale)
{
    // Appending never creates the document: only start_svg does.
    if (!file_exists(path))
        return;
    std::ofstream out(path, std::ios::app);
    out << " <polygon points=\" ";
    for (const cv::Point2f& p : polygon) {
        const float x = static_cast<float>(p.x * scale) + origin.x;
        const float y = static_cast<float>(p.y * scale) + origin.y;
        out << x << "," << y << " ";
    }
    out << "\"\n"
        << "style=\"fill:rgb(" << static_cast<int>(colour[2]) << "," << static_cast<int>(colour[1])
        << "," << static_cast<int>(colour[0]) << ")\"/>\n";
}

void end_svg()
{
    if (!file_exists(svg_path))
        return;
    {
        std::ofstream out(svg_path, std::ios::app);
        out << "</svg>\n";
    }
    svg_path.clear();
}

// Writes a large test picture row by row, so that making it takes no more
// memory than one row: a grey PNG that compresses to about a megabyte
// (bands of identical rows, filtered as the row above), or a JPEG of the same picture.
//   make_big_picture png|jpeg|colour-jpeg|progressive-jpeg WIDTH HEIGHT FILE
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h> // needs size_t and FILE declared first
#include <png.h>

namespace {

// A horizontal ramp, turned over in every other band of 1000 rows, with a
// darker stripe every 1000 columns: rows repeat within a band.
void grey_row(int y, std::vector<unsigned char>& row)
{
    const int width = static_cast<int>(row.size());
    const bool flipped = (y / 1000) % 2 == 1;
    for (int x = 0; x < width; ++x) {
        int level = static_cast<int>(255LL * x / (width > 1 ? width - 1 : 1));
        if (flipped)
            level = 255 - level;
        if (x % 1000 < 50)
            level /= 2;
        row[x] = static_cast<unsigned char>(level);
    }
}

bool write_png(const char* path, int width, int height)
{
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> row(width);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_UP); // rows repeat: all but a band's first are zeros
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        grey_row(y, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

bool write_jpeg(const char* path, int width, int height, bool colour, bool progressive)
{
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = colour ? 3 : 1;
    cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> grey(width);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        grey_row(y, grey);
        JSAMPROW row = grey.data();
        if (colour) {
            // A warm tint that grows towards the bottom.
            const int tint = static_cast<int>(60LL * y / height);
            for (int x = 0; x < width; ++x) {
                const int level = grey[x];
                rgb[3 * x] = static_cast<unsigned char>(level + (255 - level) * tint / 255);
                rgb[3 * x + 1] = static_cast<unsigned char>(level);
                rgb[3 * x + 2] = static_cast<unsigned char>(level - level * tint / 255);
            }
            row = rgb.data();
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_big_picture png|jpeg|colour-jpeg|progressive-jpeg WIDTH HEIGHT FILE\n");
        return 2;
    }
    const std::string kind = argv[1];
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    if (width <= 0 || height <= 0 || (kind != "png" && kind != "jpeg" && kind != "colour-jpeg" && kind != "progressive-jpeg")) {
        std::fprintf(stderr, "make_big_picture: bad kind or size\n");
        return 2;
    }
    const bool written = kind == "png" ? write_png(argv[4], width, height)
                                       : write_jpeg(argv[4], width, height, kind == "colour-jpeg",
                                                    kind == "progressive-jpeg");
    if (!written) {
        std::fprintf(stderr, "make_big_picture: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}

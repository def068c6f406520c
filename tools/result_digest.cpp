// Prints a digest manifest of a result folder, one line per file in name
// order: text files and SVGs by the SHA-256 of their bytes, PNG images by
// their size, type and the SHA-256 of their decoded pixels (so that the
// encoding may change), result_num.txt without its "times:" line (the run
// time). The first line names the folder itself, whose name carries the
// run's totals. Two runs with equal manifests left the same results.
//   result_digest RESULT_FOLDER
// Exit status: 0 printed, 2 unreadable folder or file.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// SHA-256 (FIPS 180-4), fed in pieces.
class Sha256 {
public:
    void add(const unsigned char* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            block_[fill_++] = data[i];
            if (fill_ == 64) {
                compress();
                fill_ = 0;
            }
        }
        bits_ += static_cast<std::uint64_t>(size) * 8;
    }
    void add(const std::string& text)
    {
        add(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }

    std::string hex()
    {
        const std::uint64_t bits = bits_;
        const unsigned char one = 0x80;
        add(&one, 1);
        const unsigned char zero = 0;
        while (fill_ != 56) add(&zero, 1);
        for (int i = 7; i >= 0; --i) {
            const unsigned char b = static_cast<unsigned char>(bits >> (8 * i));
            add(&b, 1);
        }
        std::ostringstream out;
        for (std::uint32_t v : h_) out << std::hex << std::setw(8) << std::setfill('0') << v;
        return out.str();
    }

private:
    static std::uint32_t rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress()
    {
        static const std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (std::uint32_t(block_[4 * i]) << 24) | (std::uint32_t(block_[4 * i + 1]) << 16) |
                   (std::uint32_t(block_[4 * i + 2]) << 8) | std::uint32_t(block_[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                      h = h_[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 =
                h + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const std::uint32_t t2 =
                (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a; h_[1] += b; h_[2] += c; h_[3] += d;
        h_[4] += e; h_[5] += f; h_[6] += g; h_[7] += h;
    }

    std::array<std::uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block_[64] = {};
    int fill_ = 0;
    std::uint64_t bits_ = 0;
};

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// 8-bit grey PNGs are digested as the one channel they hold; every other
// PNG as the BGR pixels it decodes to, whether the file stores them as RGB,
// palette indices or 1-bit grey, so a file's digest does not depend on the
// format its pixels were stored in.
int png_read_mode(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char header[26] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const bool grey8 = in && header[25] == 0 && header[24] >= 8;  // IHDR colour type, bit depth
    return grey8 ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR;
}

// The manifest line of one file, or an empty string when it is unreadable.
std::string digest_line(const std::filesystem::path& file, const std::string& name)
{
    Sha256 sha;
    if (ends_with(name, ".png")) {
        const cv::Mat image = cv::imread(file.string(), png_read_mode(file));
        if (image.empty()) return std::string();
        for (int y = 0; y < image.rows; ++y)
            sha.add(image.ptr<unsigned char>(y), image.cols * image.elemSize());
        std::ostringstream line;
        line << name << " png " << image.cols << "x" << image.rows << " c" << image.channels()
             << " d" << image.depth() << " " << sha.hex();
        return line.str();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::string();
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (name == "result_num.txt" || ends_with(name, "/result_num.txt")) {
        std::istringstream lines(bytes);
        std::string text;
        while (std::getline(lines, text))
            if (text.rfind("times: ", 0) != 0) sha.add(text + "\n");
    } else {
        sha.add(bytes);
    }
    return name + " bytes " + sha.hex();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || !std::filesystem::is_directory(argv[1])) {
        std::cerr << "usage: result_digest RESULT_FOLDER" << std::endl;
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::canonical(argv[1]);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(std::filesystem::relative(entry.path(), folder).generic_string());
    std::sort(names.begin(), names.end());
    std::cout << "folder " << folder.filename().string() << "\n";
    for (const std::string& name : names) {
        const std::string line = digest_line(folder / name, name);
        if (line.empty()) {
            std::cerr << "cannot read " << name << std::endl;
            return 2;
        }
        std::cout << line << "\n";
    }
    return 0;
}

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
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// SHA-256 fed in pieces, computed by OpenSSL's libcrypto (which uses the
// processor's SHA instructions where there are any).
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(context_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const unsigned char* data, std::size_t size) { EVP_DigestUpdate(context_, data, size); }
    void add(const std::string& text)
    {
        add(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }

    // Lower-case hex of the digest; the object takes no more input after it.
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_, digest, &size);
        std::ostringstream out;
        for (unsigned int i = 0; i < size; ++i)
            out << std::hex << std::setw(2) << std::setfill('0') << int(digest[i]);
        return out.str();
    }

private:
    EVP_MD_CTX* context_;
};

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The file's bytes; false when it cannot be opened.
bool read_bytes(const std::filesystem::path& file, std::string& bytes)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// 8-bit grey PNGs are digested as the one channel they hold; every other
// PNG as the BGR pixels it decodes to, whether the file stores them as RGB,
// palette indices or 1-bit grey, so a file's digest does not depend on the
// format its pixels were stored in. Empty when the file does not decode.
cv::Mat decode_png(const std::string& bytes)
{
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
    // IHDR's colour type and bit depth.
    const bool grey8 = bytes.size() >= 26 && header[25] == 0 && header[24] >= 8;
    const cv::Mat encoded(1, int(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    return cv::imdecode(encoded, grey8 ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR);
}

// The manifest line of one file, or an empty string when it is unreadable.
std::string digest_line(const std::filesystem::path& file, const std::string& name)
{
    Sha256 sha;
    std::string bytes;
    if (!read_bytes(file, bytes)) return std::string();
    if (ends_with(name, ".png")) {
        const cv::Mat image = decode_png(bytes);
        if (image.empty()) return std::string();
        for (int y = 0; y < image.rows; ++y)
            sha.add(image.ptr<unsigned char>(y), image.cols * image.elemSize());
        std::ostringstream line;
        line << name << " png " << image.cols << "x" << image.rows << " c" << image.channels()
             << " d" << image.depth() << " " << sha.hex();
        return line.str();
    }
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

// The manifest lines of all files, in their order, digested on a few
// threads: one after the other, decoding and hashing the small test run's
// 4.5 GB of pixels took 6.8 s, on eight threads 1.3 s. Eight at most, as
// each holds the decoded pixels of one image (up to 280 MB).
std::vector<std::string> digest_lines(const std::filesystem::path& folder,
                                      const std::vector<std::string>& names)
{
    std::vector<std::string> lines(names.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < names.size(); i = next++)
            lines[i] = digest_line(folder / names[i], names[i]);
    };
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    return lines;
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
    const std::vector<std::string> lines = digest_lines(folder, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (lines[i].empty()) {
            std::cerr << "cannot read " << names[i] << std::endl;
            return 2;
        }
        std::cout << lines[i] << "\n";
    }
    return 0;
}

// The files of a result folder as two runs that should give the same
// result are compared: every byte, but a PNG's deflate stream by what it
// inflates to. ISA-L, which deflates the strips, now and then picks other
// (equally valid) codes for the same rows within a run, so the compressed
// bytes of a PNG are not repeatable; its chunks and its filtered rows are.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace result_files_detail {

inline std::uint32_t be32(const std::string& bytes, std::size_t at)
{
    return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

// The zlib stream inflated, or "" when it is not one whole stream.
inline std::string inflated(const std::string& stream)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::string();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    std::string out;
    char buffer[1 << 16];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    return status == Z_STREAM_END ? out : std::string();
}

} // namespace result_files_detail

// A PNG file with its deflate stream replaced by the rows it holds: the
// signature and every chunk but IDAT byte for byte, in order, then the
// inflated rows. A file that does not parse as a PNG is given as it is.
inline std::string png_content(const std::string& bytes)
{
    using namespace result_files_detail;
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.compare(0, 8, signature) != 0)
        return bytes;
    std::string kept = signature, stream;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::size_t length = be32(bytes, at);
        if (at + 12 + length > bytes.size())
            return bytes;
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "IDAT") {
            stream += bytes.substr(at + 8, length);
        } else {
            kept += bytes.substr(at, 12 + length);
        }
        at += 12 + length;
    }
    const std::string rows = inflated(stream);
    if (rows.empty())
        return bytes;
    return kept + "\nrows:" + rows;
}

// Every file of a result folder with its content: its bytes, a PNG's as
// png_content gives them, and result_num.txt without its "times:" line,
// which holds the run time.
inline std::map<std::string, std::string> result_files(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        std::string text = bytes.str();
        const std::string name = entry.path().filename().string();
        if (name == "result_num.txt")
            text = text.substr(0, text.rfind("times: "));
        else if (entry.path().extension() == ".png")
            text = png_content(text);
        files[name] = text;
    }
    return files;
}

/*
 * Ties a set of marks to the picture they were made on by means of SHA-256 digests. The reader
 * parses the small text record beside the marks file, hashes the marks text it was handed and
 * returns the record only if that digest equals the stored one. Whether the picture still matches
 * is left to the caller, who can compare the stored digest with the one of a picture file. Digest
 * failures come back as an empty string.
 */
#include "workspace/flag_picture.h"

#include "io/platform.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <sstream>

namespace {

// Far beyond any record Selvane writes.
constexpr std::size_t record_limit = 65536;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// High four bits first: byte 0x3c becomes "3c". Lower case matters because digests are compared as
// plain strings.
std::string hex_of(const unsigned char* digest, unsigned int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::string finish(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return std::string();
    return hex_of(digest, length);
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

std::string flag_picture_path(const std::string& flag_path)
{
    // The slash is kept: "marks/flag.txt" gives "marks/flag_picture.txt", and a bare name stays
    // relative to the current folder.
    const std::size_t slash = flag_path.rfind('/');
    return (slash == std::string::npos ? std::string() : flag_path.substr(0, slash + 1)) +
           "flag_picture.txt";
}

std::string sha256_hex(std::string_view bytes)
{
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1)
        return std::string();
    return finish(context.get());
}

std::string file_sha256_hex(const std::string& path)
{
    // Read in pieces: a picture for --cells may be far larger than its grid.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    struct stat info;
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The non-blocking open does not wait on a FIFO, so this test is reached and rejects it before
    // any read.
    bool good = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && context &&
                EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    char buffer[1 << 16];
    while (good) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file and keeps the digest; a negative count drops it, so a partly
        // read file yields no hash.
        if (n <= 0) {
            good = n == 0;
            break;
        }
        good = EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    return good ? finish(context.get()) : std::string();
}

std::optional<FlagPicture> read_flag_picture(const std::string& flag_path, std::string_view flag_text)
{
    const InputFile file = read_input_file(flag_picture_path(flag_path), record_limit);
    if (!file.read)
        return std::nullopt;
    FlagPicture record;
    bool named = false;
    std::istringstream lines(file.text);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first separator splits the line, so a picture path may itself contain ": ".
        const std::size_t colon = line.find(": ");
        if (line.empty() || line[0] == '#' || colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 2);
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        if (key == "picture") {
            record.picture = value;
            named = true;
        } else if (key == "cells") {
            // "150 x 200 (columns x rows)" gives cols 150 and rows 200, the rest being ignored. A
            // half-read size is zeroed so that the final check rejects it.
            if (std::sscanf(value.c_str(), "%d x %d", &record.cols, &record.rows) != 2)
                record.cols = record.rows = 0;
        } else if (key == "picture sha256") {
            record.picture_sha256 = trimmed(value);
        } else if (key == "flag.txt sha256") {
            record.flag_sha256 = trimmed(value);
        }
    }
    // The empty test on the stored digest matters when hashing fails: an empty stored value would
    // otherwise equal the empty result.
    if (!named || record.cols <= 0 || record.rows <= 0 || record.picture_sha256.empty() ||
        record.flag_sha256.empty() || record.flag_sha256 != sha256_hex(flag_text))
        return std::nullopt;
    return record;
}

/*
 * Stores byte strings as named files in a per-user folder, so that a later run can reuse what an
 * earlier one computed. An entry is a fixed-size header (magic, payload length, checksum) followed
 * by the payload. Writing goes through a temporary file that is renamed into place, then prunes
 * the folder; reading checks the header against the bytes and renews the file's time, which is the
 * order pruning goes by. The folder is the only state shared between runs, and there is no lock on
 * it.
 */
#include "io/cache_folder.h"

#include "io/fnv1a.h"
#include "io/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 16 bytes with the newline, the first term of header_size: the two must change together. A new
// text here makes existing entries be refused.
const std::string magic = "OMBRILA-CACHE-1\n";
const std::string entry_suffix = ".entry";
const std::string temporary_part = ".tmp.";
constexpr std::size_t header_size = 16 + 8 + 8;

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Appends the lowest byte first, whatever the machine's own byte order: 258 becomes 02 01 and six
// zero bytes.
void put_u64(std::string& bytes, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Reverses put_u64. The caller makes sure that eight bytes follow `at`. Without the cast to
// unsigned char, a byte of 0x80 or more could be sign-extended and set all the higher bits.
std::uint64_t get_u64(const std::string& bytes, std::size_t at)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// Makes `folder` and its missing parents, each private to this user.
bool make_private_folders(const fs::path& folder)
{
    fs::path path;
    for (const fs::path& part : folder) {
        path /= part;
        // Folders that exist already keep their mode; 0700 is for new ones only.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also what mkdir gives for a plain file of that name, so the last component is
    // checked to be a folder.
    struct stat info;
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Removes the least recently used entries beyond `limits`, and temporary
// files older than an hour (a run that ended while writing). Other runs may
// prune at the same time: a file already gone is no error. The entry just
// written counts as the newest whatever its time says: file times may be
// coarser than the writes, so several entries can share one.
void prune(const std::string& folder, const fs::path& written, const CacheLimits& limits)
{
    struct Entry {
        fs::path path;
        fs::file_time_type time;
        std::uintmax_t size;
    };
    std::vector<Entry> entries;
    std::error_code error;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Apart from `error`, so that a file another run has just removed is skipped without
        // ending the loop.
        std::error_code ignored;
        const fs::file_time_type time = fs::last_write_time(it->path(), ignored);
        if (ignored)
            continue;
        if (name.find(temporary_part) != std::string::npos) {
            if (now - time > std::chrono::hours(1))
                fs::remove(it->path(), ignored);
            continue;
        }
        if (!ends_with(name, entry_suffix))
            continue;
        const std::uintmax_t size = fs::file_size(it->path(), ignored);
        if (!ignored)
            entries.push_back({it->path(), time, size});
    }
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        const bool a_written = a.path.filename() == written.filename();
        const bool b_written = b.path.filename() == written.filename();
        if (a_written != b_written)
            return a_written;
        return a.time > b.time;
    });
    std::uintmax_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Removed entries count too, so everything older than the first one over the size goes as
        // well: with a limit of 100 and sizes 60, 50, 10 the totals are 60, 110, 120, and only the
        // first stays.
        total += entries[i].size;
        // The newest entry stays even when it alone is over the size limit.
        if (i > 0 && (static_cast<int>(i) >= limits.entries || total > limits.bytes)) {
            std::error_code ignored;
            fs::remove(entries[i].path, ignored);
        }
    }
}

} // namespace

// The first setting that is not empty wins; a variable set to nothing counts as unset. An empty
// result means there is no cache folder.
std::string cache_folder()
{
    if (environment("OMBRILA_CACHE") == "off")
        return "";
    const std::string own = environment("OMBRILA_CACHE_DIR");
    if (!own.empty())
        return own;
    const std::string xdg = environment("XDG_CACHE_HOME");
    if (!xdg.empty())
        return xdg + "/ombrila";
    const std::string home = environment("HOME");
    if (!home.empty())
        return home + "/.cache/ombrila";
    return "";
}

std::string cache_folder_problem(const std::string& folder)
{
    struct stat info;
    // A missing folder is no problem: write_cache_entry makes it.
    if (::stat(folder.c_str(), &info) != 0)
        return errno == ENOENT ? ""
                               : std::string("cannot be looked at (") + std::strerror(errno) + ")";
    if (!S_ISDIR(info.st_mode))
        return "is not a folder";
    if (info.st_uid != ::geteuid())
        return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "may be written by other users";
    return "";
}

std::string cache_entry_path(const std::string& folder, const std::string& name)
{
    return (fs::path(folder) / (name + entry_suffix)).string();
}

// A missing file leaves `found` false and no problem; a file that fails a check gives its problem
// and no payload.
CacheEntry read_cache_entry(const std::string& folder, const std::string& name,
                            const CacheLimits& limits)
{
    CacheEntry entry;
    const std::string path = cache_entry_path(folder, name);
    InputFile file =
        read_input_file(path, static_cast<std::size_t>(limits.entry_bytes) + header_size);
    entry.found = file.found;
    if (!file.found)
        return entry;
    if (!file.read) {
        entry.problem = file.problem;
        return entry;
    }
    std::string& bytes = file.text;
    // Must come before the header is read, and keeps the subtraction of header_size below from
    // wrapping.
    if (bytes.size() < header_size) {
        entry.problem = "is cut short (" + std::to_string(bytes.size()) + " bytes)";
        return entry;
    }
    if (bytes.compare(0, magic.size(), magic) != 0) {
        entry.problem = "is not a cache entry of this program";
        return entry;
    }
    const std::uint64_t length = get_u64(bytes, magic.size());
    const std::uint64_t checksum = get_u64(bytes, magic.size() + 8);
    if (length != bytes.size() - header_size) {
        entry.problem = "is cut short or too long (" + std::to_string(bytes.size() - header_size) +
                        " bytes, its header says " + std::to_string(length) + ")";
        return entry;
    }
    bytes.erase(0, header_size);
    if (fnv1a(bytes) != checksum) {
        entry.problem = "fails its checksum";
        return entry;
    }
    // Marks the entry as just used for prune; failing to do so does not spoil the read.
    std::error_code ignored;
    fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
    entry.payload = std::move(bytes);
    return entry;
}

bool write_cache_entry(const std::string& folder, const std::string& name,
                       const std::string& payload, const CacheLimits& limits)
{
    // The folders are made first, since cache_folder_problem also accepts a missing folder.
    if (payload.size() > limits.entry_bytes || !make_private_folders(folder) ||
        !cache_folder_problem(folder).empty())
        return false;
    std::error_code error;
    std::string header = magic;
    put_u64(header, payload.size());
    put_u64(header, fnv1a(payload));
    // Unique among the runs of this machine: the process id and a random part.
    std::random_device random;
    const fs::path final_path = fs::path(folder) / (name + entry_suffix);
    // In the same folder, so the rename stays on one file system and replaces an older entry in
    // one step: a reader meets the old or the new file, not a half-written one.
    const fs::path temporary = fs::path(folder) /
        (name + temporary_part + std::to_string(getpid()) + "." + std::to_string(random()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
        // Closed before the test, so that an error in writing out the last buffered bytes is seen
        // too.
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            return false;
        }
    }
    // No flush to the disk: an entry cut short by a power cut fails its
    // checksum and is made again.
    fs::rename(temporary, final_path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    prune(folder, final_path, limits);
    return true;
}

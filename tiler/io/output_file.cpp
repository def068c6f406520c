#include "io/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

std::mutex failure_mutex;
WriteFailure failure;             // first failure of the run
std::string fault_name_part;      // injected fault: files whose name contains this
long long fault_after_bytes = 0;  // ... fail past this many bytes

OutputSet output_set = OutputSet::all;
std::atomic<long> committed_files{0};
bool recording = false;                  // guarded by failure_mutex
std::vector<std::string> recorded_files; // guarded by failure_mutex

// The final results: mosaics, outline image, SVG drawings, error map and
// errors, density map, statistics, patch data, run summary, seed, preview.
bool is_essential(const std::string& name)
{
    static const char* const names[] = {
        "tiling_result_black_with_init_1.png", "tiling_result_with_init_1.png",
        "divide_with_init_1.png", "tiling_result_with_init_1_0.svg", "mosaic.svg",
        "preview.png", "error_map.png", "error.txt", "New.txt", "all_data.txt",
        "selected_data.txt", "patch_data.txt", "result_num.txt", "seed.txt"};
    for (const char* essential : names)
        if (name == essential)
            return true;
    const std::string patch_data = "_scale_patch_data_";
    return name.find(patch_data) != std::string::npos && name.size() > 4 &&
           name.compare(name.size() - 4, 4, ".txt") == 0;
}

constexpr std::size_t stream_buffer_bytes = std::size_t(1) << 20;

void record_failure(const std::string& path, int error)
{
    std::lock_guard<std::mutex> lock(failure_mutex);
    if (failure.path.empty()) {
        failure.path = path;
        failure.cause = std::strerror(error);
    }
}

// Copies the existing file at `from` (if any) into `to`. False on a read or
// write error; a missing file is an empty start.
bool copy_existing(const std::string& from, std::FILE* to, long long& written, int& error)
{
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) {
        if (errno == ENOENT)
            return true;
        error = errno;
        return false;
    }
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
        if (n > 0 && std::fwrite(buffer, 1, n, to) != n) {
            error = errno ? errno : EIO;
            ok = false;
            break;
        }
        written += static_cast<long long>(n);
        if (n < sizeof buffer) {
            if (std::ferror(in)) {
                error = errno ? errno : EIO;
                ok = false;
            }
            break;
        }
    }
    std::fclose(in);
    return ok;
}

} // namespace

void set_output_set(OutputSet set)
{
    output_set = set;
}

bool output_wanted(const std::string& path)
{
    if (output_set == OutputSet::all)
        return true;
    const std::size_t slash = path.find_last_of('/');
    return is_essential(slash == std::string::npos ? path : path.substr(slash + 1));
}

WriteFailure first_write_failure()
{
    std::lock_guard<std::mutex> lock(failure_mutex);
    return failure;
}

bool writes_failed()
{
    std::lock_guard<std::mutex> lock(failure_mutex);
    return !failure.path.empty();
}

void reset_write_failures()
{
    std::lock_guard<std::mutex> lock(failure_mutex);
    failure = WriteFailure();
}

void inject_write_fault(const std::string& name_part, long long after_bytes)
{
    std::lock_guard<std::mutex> lock(failure_mutex);
    fault_name_part = name_part;
    fault_after_bytes = after_bytes;
}

OutputFile::OutputFile(std::string path, WriteMode mode)
    : path_(std::move(path)), part_(path_ + ".part")
{
    {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!fault_name_part.empty() && path_.find(fault_name_part) != std::string::npos)
            fault_after_ = fault_after_bytes;
    }
    if (fault_after_ == 0) {
        fail(ENOSPC);
        return;
    }
    file_ = std::fopen(part_.c_str(), "wb");
    if (file_ == nullptr) {
        fail(errno);
        return;
    }
    std::setvbuf(file_, nullptr, _IOFBF, stream_buffer_bytes);
    int error = 0;
    if (mode == WriteMode::append && !copy_existing(path_, file_, written_, error))
        fail(error);
}

OutputFile::~OutputFile()
{
    if (!committed_)
        discard();
}

bool OutputFile::write(const void* data, std::size_t size)
{
    if (failed_)
        return false;
    if (fault_after_ >= 0 && written_ + static_cast<long long>(size) > fault_after_) {
        fail(ENOSPC);
        return false;
    }
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
        fail(errno ? errno : EIO);
        return false;
    }
    written_ += static_cast<long long>(size);
    return true;
}

bool OutputFile::commit()
{
    if (committed_)
        return true;
    if (failed_)
        return false;
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        fail(errno ? errno : EIO);
        return false;
    }
    if (std::rename(part_.c_str(), path_.c_str()) != 0) {
        fail(errno);
        return false;
    }
    committed_ = true;
    ++committed_files;
    {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (recording)
            recorded_files.push_back(path_);
    }
    return true;
}

void OutputFile::fail(int error)
{
    if (!failed_)
        record_failure(path_, error ? error : EIO);
    failed_ = true;
    discard();
}

void OutputFile::discard()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::remove(part_.c_str());
}

long files_written()
{
    return committed_files.load();
}

void start_recording_files()
{
    std::lock_guard<std::mutex> lock(failure_mutex);
    recording = true;
    recorded_files.clear();
}

std::vector<std::string> stop_recording_files()
{
    std::lock_guard<std::mutex> lock(failure_mutex);
    recording = false;
    return std::move(recorded_files);
}


bool write_text_file(const std::string& path, std::string_view text, WriteMode mode)
{
    if (!output_wanted(path))
        return true;
    OutputFile file(path, mode);
    return file.write(text) && file.commit();
}

bool TextFile::commit()
{
    if (done_)
        return true;
    done_ = true;
    if (path_.empty())
        return true;
    return write_text_file(path_, str(), mode_);
}

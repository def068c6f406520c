/*
 * Writes bytes under a temporary name and renames the file once it is complete, so the final name
 * shows the old file or the whole new one. An OutputFile is constructed, written to and then
 * committed; the first failure on the way is recorded in its RunOutput, removes the temporary file
 * and makes later writes and commits return false. write_text_file and TextFile run this sequence
 * for text, and sync_folder makes the renamed entries durable.
 */
#include "io/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t stream_buffer_bytes = std::size_t(1) << 20;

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
        // A short read means the end or an error, and ferror tells which. A file of exactly 65536
        // bytes takes a second pass, which reads 0.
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

// fsync that treats a file system without syncing (EINVAL) as synced.
bool sync_descriptor(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL;
}

} // namespace

OutputFile::OutputFile(RunOutput& output, std::string path, WriteMode mode)
    : output_(output), path_(std::move(path)), part_(path_ + ".part")
{
    fault_after_ = output_.fault_limit(path_);
    // A limit of 0 fails before the open, so no partial file is created.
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
    // Bytes copied for append count too: with 100 copied and a limit of 150, a write of 60 fails
    // (160 > 150) and one of 50 passes.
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
    // On the disk before the rename: after a power cut a file under its
    // final name is complete (a delayed write error shows up here too).
    if (output_.sync && (std::fflush(file_) != 0 || !sync_descriptor(fileno(file_)))) {
        fail(errno ? errno : EIO);
        return false;
    }
    const int closed = std::fclose(file_);
    // fclose ends the stream even when it reports an error, so the pointer is cleared first;
    // otherwise fail() would close it again through discard().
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
    output_.committed(path_);
    return true;
}

void OutputFile::fail(int error)
{
    // Later errors are mostly consequences of the first, so that one alone is recorded.
    if (!failed_)
        output_.record_failure(path_, error ? error : EIO);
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

bool write_text_file(RunOutput& output, const std::string& path, std::string_view text,
                     WriteMode mode)
{
    if (!output.wanted(path))
        return true;
    OutputFile file(output, path, mode);
    return file.write(text) && file.commit();
}

bool TextFile::commit()
{
    if (done_)
        return true;
    // Set before writing, so the destructor does not write again after an explicit commit.
    done_ = true;
    if (path_.empty())
        return true;
    return write_text_file(output_, path_, str(), mode_);
}

bool sync_folder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = sync_descriptor(fd);
    // close may change errno, which the caller reads as the cause of the failed sync.
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool sync_folder(RunOutput& output, const std::string& folder)
{
    if (!output.sync)
        return true;
    if (sync_folder(folder))
        return true;
    output.record_failure(folder, errno ? errno : EIO);
    return false;
}

/*
 * Writes result files so that a file under its final name is replaced in one step: bytes go to a
 * ".part" neighbour, and commit closes it and renames it over the target. Any failure, or
 * destruction without a commit, removes the ".part" and leaves the old file as it was. Causes are
 * recorded in the shared RunOutput, while callers see only false. Paths outside a result folder
 * are first classified by inspect_outside_file, and write_outside_file then takes the same rename
 * route for regular files or writes straight to a descriptor, character device or FIFO.
 */
#include "io/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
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
        // A short read means end of file or an error, and only ferror tells them apart. A file of
        // exactly 65536 bytes takes two rounds: a full one, then one that reads 0 and ends the
        // loop.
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

// fsync that treats a file system without syncing (EINVAL) as synced.
bool sync_descriptor(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL;
}

} // namespace

// Opens the ".part" file, and for append first copies the present contents into it, so appending
// also ends in a whole-file rename. A failure here does not throw: it is recorded, and later calls
// of write and commit return false.
OutputFile::OutputFile(RunOutput& output, std::string path, WriteMode mode)
    : output_(output), path_(std::move(path)), part_(path_ + ".part")
{
    output_.throw_injected(path_);
    fault_after_ = output_.fault_limit(path_);
    // A limit of 0 fails before the ".part" is created; a negative one means no limit, as the test
    // in write shows.
    if (fault_after_ == 0) {
        fail(ENOSPC);
        return;
    }
    file_ = std::fopen(part_.c_str(), "wb");
    if (file_ == nullptr) {
        fail(errno);
        return;
    }
    // setvbuf has to come before any other operation on the stream, hence ahead of the append
    // copy.
    std::setvbuf(file_, nullptr, _IOFBF, stream_buffer_bytes);
    int error = 0;
    // The copied bytes are added to written_, so they count towards the fault limit that later
    // writes are checked against.
    if (mode == WriteMode::append && !copy_existing(path_, file_, written_, error))
        fail(error);
}

OutputFile::~OutputFile()
{
    if (!committed_)
        discard();
}

// Checks the limit before writing, so a block that would cross it is refused whole. With a limit
// of 100 and 60 bytes written, 40 more pass and 41 fail with ENOSPC. After a failure file_ is
// null, so the failed_ test must stay first.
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

// The order matters: flush the stream's buffer to the system, sync, close, then rename. Closing
// can still report a write error, so the rename waits for it. Calling again after success returns
// true and does nothing.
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
    // Cleared before the result is looked at, because fclose ends the stream even when it fails
    // and discard would otherwise close it twice.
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
    // Only this file's first failure is recorded; a later one would be a consequence of it. An
    // error of 0 is reported as EIO so that a cause is present.
    if (!failed_)
        output_.record_failure(path_, error ? error : EIO);
    failed_ = true;
    discard();
}

// Can be called repeatedly, as happens when fail has run and the destructor follows. Removing a
// ".part" that does not exist is harmless, so the result is ignored.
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
    // A path the run does not want counts as success, and no file is touched.
    if (!output.wanted(path))
        return true;
    OutputFile file(output, path, mode);
    return file.write(text) && file.commit();
}

bool TextFile::commit()
{
    if (done_)
        return true;
    // Set before writing, so the text is written at most once. An empty path means there is no
    // file to write and counts as success.
    done_ = true;
    if (path_.empty())
        return true;
    return write_text_file(output_, path_, str(), mode_);
}

// Syncing the folder puts its entries on the disk, which syncing a file's contents alone does not
// promise for a new or renamed name.
bool sync_folder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = sync_descriptor(fd);
    // Kept across close, which may change errno; the overload below reads it for the recorded
    // cause.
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

// ---- files outside a result folder ------------------------------------------

namespace {

// The largest file looked at to recognise it as the program's own.
constexpr off_t largest_own_file = off_t(256) << 20;

// The descriptor that /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N names, else -1.
int named_descriptor(const std::string& path)
{
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t length = std::strlen(prefix);
        // At most six digits are accepted, so atoi cannot overflow. "/dev/fd/3" gives 3, while a
        // longer number falls through to -1 and is treated as an ordinary path.
        if (path.compare(0, length, prefix) != 0 || path.size() == length || path.size() > length + 6)
            continue;
        if (path.find_first_not_of("0123456789", length) != std::string::npos)
            return -1;
        return std::atoi(path.c_str() + length);
    }
    return -1;
}

// The folder part as text: "a.txt" gives ".", "/a.txt" gives "/", and "out/a.txt" gives "out".
std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

OutsideFile refused(std::string problem)
{
    OutsideFile file;
    file.problem = std::move(problem);
    return file;
}

// Reads the whole regular file `path` (at most largest_own_file bytes).
bool read_own_candidate(const std::string& path, std::string& bytes, int& error)
{
    // O_NONBLOCK keeps the open from hanging if a FIFO now stands at the path; fstat on the
    // descriptor then rejects whatever is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > largest_own_file) {
        // EFBIG stands for every rejection at this point, and the caller turns it into "did not
        // write" rather than a read error.
        error = EFBIG;
        ::close(fd);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // Cuts the string to what was read, in case the file shrank after fstat.
    bytes.resize(got);
    ::close(fd);
    return true;
}

// Writes all of `text` to `fd`; false with errno set otherwise.
bool write_all_to(int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO is supplied for the caller to report.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Decides how a path may be written without changing anything. Descriptor names are tested first,
// since they mean an open descriptor of this process and not a file to replace. An existing
// regular file may be replaced only if it is empty or `ours` recognises its contents.
OutsideFile inspect_outside_file(const std::string& path, OwnFileTest ours)
{
    OutsideFile file;
    file.path = path;
    const int descriptor = named_descriptor(path);
    if (descriptor >= 0) {
        const int flags = ::fcntl(descriptor, F_GETFL);
        if (flags == -1)
            return refused("names descriptor " + std::to_string(descriptor) + ", which is not open");
        // O_RDONLY is 0 on Linux, so the access mode has to be masked out and compared, not tested
        // as a bit.
        if ((flags & O_ACCMODE) == O_RDONLY)
            return refused("names descriptor " + std::to_string(descriptor) +
                           ", which is open for reading only");
        file.kind = OutsideKind::descriptor;
        file.descriptor = descriptor;
        return file;
    }
    struct stat link;
    // lstat sees the link itself, so ENOENT here means nothing has that name. A dangling link
    // passes this call and fails in the stat further down, which gives it its own message.
    if (::lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT)
            return refused(std::string("cannot be looked at: ") + std::strerror(errno));
        const std::string folder = folder_of(path);
        struct stat parent;
        if (::stat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
            return refused("cannot be made: there is no folder " + folder);
        // Both permissions are needed on the folder, because the ".part" file is created and
        // renamed inside it.
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            return refused("cannot be made in " + folder + ": " + std::strerror(errno));
        file.kind = OutsideKind::create;
        return file;
    }
    struct stat target;
    if (::stat(path.c_str(), &target) != 0)
        return refused(errno == ENOENT ? std::string("is a symbolic link to nothing")
                                       : std::string("cannot be looked at: ") + std::strerror(errno));
    if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)) {
        file.kind = OutsideKind::in_place;
        return file;
    }
    if (S_ISDIR(target.st_mode))
        return refused("is a folder");
    if (S_ISBLK(target.st_mode))
        return refused("is a block device");
    if (!S_ISREG(target.st_mode))
        return refused("is a socket or another special file");
    // A link is followed: its target is what the user means, and the link stays.
    if (S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        // A rename onto the link would replace the link itself, so the resolved path is used,
        // which also puts the ".part" beside the real file.
        if (::realpath(path.c_str(), resolved) == nullptr)
            return refused(std::string("cannot be followed: ") + std::strerror(errno));
        file.path = resolved;
    }
    if (target.st_size > 0) {
        std::string bytes;
        int error = 0;
        // When the size alone rules the file out, it is not read and error stays 0, which selects
        // the "did not write" message.
        if (target.st_size > largest_own_file || !read_own_candidate(file.path, bytes, error))
            return refused(error != 0 && error != EFBIG
                               ? std::string("cannot be read: ") + std::strerror(error)
                               : std::string("is a file this program did not write"));
        if (!ours(bytes))
            return refused("is a file this program did not write");
    }
    file.kind = OutsideKind::replace;
    return file;
}

bool write_outside_file(RunOutput& output, const std::string& path, std::string_view text,
                        OwnFileTest ours)
{
    const OutsideFile file = inspect_outside_file(path, ours);
    switch (file.kind) {
    case OutsideKind::refused:
        output.record_failure(path, "it " + file.problem);
        return false;
    case OutsideKind::create:
    case OutsideKind::replace: {
        OutputFile out(output, file.path);
        const bool written = out.write(text) && out.commit();
        // OutputFile recorded the failure under the resolved target, so the entry is taken out and
        // recorded again with the same cause.
        if (!written && file.path != path) {
            // Named as the user gave it.
            const WriteFailure failure = output.first_failure();
            output.clear_failure();
            output.record_failure(path, failure.cause);
        }
        return written;
    }
    case OutsideKind::descriptor:
        // The descriptor is written where it stands and left open, since it was not opened here.
        if (!write_all_to(file.descriptor, text)) {
            output.record_failure(path, errno ? errno : EIO);
            return false;
        }
        return true;
    case OutsideKind::in_place:
        break;
    }
    // Never created or truncated: only what stands there is opened. A FIFO
    // is opened without waiting for a reader.
    const int fd = ::open(file.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENXIO is what a non-blocking open for writing gives on a FIFO that has no reader.
        if (errno == ENXIO)
            output.record_failure(path, "no process reads the FIFO");
        else
            output.record_failure(path, errno);
        return false;
    }
    struct stat opened;
    // The path may have changed since it was inspected, so the check is made on the opened
    // descriptor, which can no longer change.
    if (::fstat(fd, &opened) != 0 || !(S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode))) {
        ::close(fd);
        output.record_failure(path, "it was replaced by another file meanwhile");
        return false;
    }
    // Non-blocking mode was wanted for the open only. Left on, a full FIFO would make write fail
    // with EAGAIN, which write_all_to treats as an error, instead of waiting for the reader.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    bool ok = write_all_to(fd, text);
    // Saved before close can overwrite it; an error from close counts only when the writing itself
    // succeeded.
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        output.record_failure(path, error ? error : EIO);
    return ok;
}

#include "io/platform.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

extern char** environ;

namespace {

// The child run_and_wait waits for, 0 when none: process-wide because the
// interrupt watcher's thread ends it (end_running_child), outside the call
// that started it.
std::atomic<pid_t> running_child{0};

} // namespace

void tune_allocator_for_images()
{
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 128 << 20);
#endif
#ifdef M_TOP_PAD
    // A worker's new heap opens with 2 MiB beyond its first block, and the
    // main heap grows 2 MiB at a time, instead of a few pages: each growth
    // is an mprotect or brk under the process's mmap lock, and with every
    // thread allocating at once (the tile set, the first bands) they queued
    // on it. The pages are only made usable, not touched.
    mallopt(M_TOP_PAD, 2 << 20);
#endif
}

void return_free_memory()
{
#ifdef M_MMAP_THRESHOLD
    // One trim at a time: each walks every heap and gives back the pages of
    // all its free chunks, so trims of images that end together only
    // repeated that work (and its page faults on every thread after it);
    // the trim under way gives back what the other would. At 100 x 100 on
    // 15 threads the essential outputs took 6 ms less, with the same peak.
    static std::atomic<bool> trimming{false};
    if (trimming.exchange(true, std::memory_order_acquire))
        return;
    malloc_trim(0);
    trimming.store(false, std::memory_order_release);
#endif
}

void drop_pages(void* data, std::size_t bytes)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

bool path_exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool make_directory(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) == 0)
        return true;
    struct stat info;
    return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool rename_path(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::string executable_directory()
{
    std::vector<char> buffer(4096);
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return std::string();
    std::string path(buffer.data(), static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

bool is_executable_file(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string find_program(const std::string& program)
{
    if (is_executable_file("./" + program))
        return "./" + program;
    std::string beside = executable_directory();
    if (!beside.empty() && is_executable_file(beside + program))
        return beside + program;
    const char* search = std::getenv("PATH");
    std::string dirs = search ? search : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t stop = dirs.find(':', start);
        if (stop == std::string::npos)
            stop = dirs.size();
        std::string dir = dirs.substr(start, stop - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + program;
            if (is_executable_file(candidate))
                return candidate;
        }
        start = stop + 1;
    }
    return std::string();
}

ChildResult run_and_wait(const std::string& program_path, const std::vector<std::string>& arguments)
{
    // Started directly, without a shell, so that no part of the path or of
    // an argument can be read as a command.
    std::vector<std::vector<char>> texts;
    texts.emplace_back(program_path.begin(), program_path.end());
    for (const std::string& argument : arguments)
        texts.emplace_back(argument.begin(), argument.end());
    std::vector<char*> argv;
    for (std::vector<char>& text : texts) {
        text.push_back('\0');
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    // The child is forked and exec'd by hand, as posix_spawn cannot give it
    // a parent-death signal: with one it ends with this process whatever
    // ends it, SIGKILL included, instead of waiting on with nobody to read
    // its result. A pipe closed by exec tells a failed exec apart.
    ChildResult result;
    int exec_report[2];
    if (::pipe2(exec_report, O_CLOEXEC) != 0)
        return result;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls until exec: other threads may have
        // held locks at the fork. The run blocks SIGINT and SIGTERM for its
        // watcher thread; the child starts with none blocked, and SIGTERM as
        // the parent-death signal must not be ignored either.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGTERM, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl: then no signal would come.
        if (::getppid() != parent)
            ::_exit(127);
        ::execve(program_path.c_str(), argv.data(), environ);
        const int error = errno;
        while (::write(exec_report[1], &error, sizeof error) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    ::close(exec_report[1]);
    if (child < 0) {
        ::close(exec_report[0]);
        return result;
    }
    int exec_error = 0;
    ssize_t reported = 0;
    while ((reported = ::read(exec_report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    ::close(exec_report[0]);
    if (reported > 0) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return result;
    }
    running_child = child;
    result.started = true;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    running_child = 0;
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

void end_running_child()
{
    const pid_t child = running_child;
    if (child > 0)
        ::kill(child, SIGTERM);
}

namespace {

std::string file_kind_problem(mode_t mode)
{
    if (S_ISDIR(mode))
        return "is a folder, not a regular file";
    if (S_ISFIFO(mode))
        return "is a FIFO (named pipe), not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a regular file";
    if (S_ISSOCK(mode))
        return "is a socket, not a regular file";
    return "is not a regular file";
}

} // namespace

InputFile read_input_file(const std::string& path, std::size_t limit)
{
    InputFile file;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return file;
    file.found = true;
    if (!S_ISREG(info.st_mode)) {
        file.problem = file_kind_problem(info.st_mode);
        return file;
    }
    // Without blocking, and looked at again once open: the path may have
    // been replaced by a FIFO in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file.problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return file;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        file.problem = file_kind_problem(info.st_mode);
        ::close(fd);
        return file;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            file.problem = std::string("cannot be read (") + std::strerror(errno) + ")";
            break;
        }
        if (n == 0) {
            file.read = true;
            break;
        }
        if (text.size() + static_cast<std::size_t>(n) > limit) {
            file.problem = "is larger than " + std::to_string(limit) + " bytes";
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (file.read)
        file.text = std::move(text);
    return file;
}

void wait_for_key(std::ostream& out)
{
    if (!::isatty(STDIN_FILENO))
        return;
    out << "Press any key to continue . . . " << std::flush;
    struct termios saved;
    bool raw = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
        struct termios single = saved;
        single.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        single.c_cc[VMIN] = 1;
        single.c_cc[VTIME] = 0;
        raw = ::tcsetattr(STDIN_FILENO, TCSANOW, &single) == 0;
    }
    char key = 0;
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (raw)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    out << std::endl;
}

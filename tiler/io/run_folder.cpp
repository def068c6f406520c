#include "io/run_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

constexpr int max_numbered_names = 10000;

std::mutex folder_mutex;
std::string interruptible_folder;  // guarded by folder_mutex

std::string without_slash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

std::string numbered(const std::string& base, int n)
{
    return n <= 1 ? base : base + "_" + std::to_string(n);
}

// Opens `folder` and takes the exclusive lock on it. Returns the descriptor
// (kept open, so the lock lasts as long as the process), -1 when another
// process holds the lock, -2 when the folder cannot be opened.
int lock_folder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -2;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    ::close(fd);
    return -1;
}

std::string set_aside_locked(const std::string& folder)
{
    const std::string aside = rename_to_free_name(without_slash(folder),
                                                  without_slash(folder) + "_unfinished");
    return aside.empty() ? folder : aside + "/";
}

void write_error(const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

bool rename_without_replacing(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::string rename_to_free_name(const std::string& from, const std::string& name)
{
    for (int n = 1; n <= max_numbered_names; ++n) {
        const std::string target = numbered(name, n);
        if (rename_without_replacing(from, target))
            return target;
        if (errno != EEXIST && errno != ENOTEMPTY)
            break;
    }
    return std::string();
}

FolderClaim claim_result_folder(const std::string& root, const std::string& wanted)
{
    FolderClaim claim;
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error) {
        claim.error = root + ": " + error.message();
        return claim;
    }
    const std::string base = without_slash(wanted);
    for (int n = 1; n <= max_numbered_names; ++n) {
        const std::string candidate = numbered(base, n);
        if (::mkdir(candidate.c_str(), 0755) == 0) {
            if (lock_folder(candidate) >= 0) {
                claim.folder = candidate + "/";
                return claim;
            }
            claim.error = candidate + ": " + std::strerror(errno);
            return claim;
        }
        if (errno != EEXIST) {
            claim.error = candidate + ": " + std::strerror(errno);
            return claim;
        }
        const int fd = lock_folder(candidate);
        if (fd == -1 || fd == -2) {
            // Held by a live run, or a file of that name: take the next name.
            if (n == 1)
                claim.in_use = candidate + "/";
            continue;
        }
        // Nobody holds it: an earlier run stopped before its final rename.
        const std::string aside = set_aside_locked(candidate + "/");
        ::close(fd);
        if (aside == candidate + "/") {
            claim.error = candidate + ": a folder left by an unfinished run could not be renamed";
            return claim;
        }
        if (claim.set_aside.empty())
            claim.set_aside = aside;
        --n;  // the name is free again
    }
    claim.error = base + ": no free folder name";
    return claim;
}

std::string set_aside_run_folder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    if (interruptible_folder == folder)
        interruptible_folder.clear();
    return set_aside_locked(folder);
}

void set_interruptible_folder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    interruptible_folder = folder;
}

void start_interrupt_watch()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
        return;
    std::thread([signals] {
        int signal_number = 0;
        while (::sigwait(&signals, &signal_number) != 0) {
        }
        // The lock is kept: the process ends while holding it, so no stage
        // can rename the folder back in the meantime.
        folder_mutex.lock();
        const std::string folder = interruptible_folder;
        std::string where;
        if (!folder.empty())
            where = "; the unfinished results are in " + set_aside_locked(folder);
        const char* name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
        write_error(std::string("\nOmbrila: interrupted by ") + name + where + "\n");
        std::_Exit(128 + signal_number);
    }).detach();
}

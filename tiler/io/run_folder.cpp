#include "io/run_folder.h"

#include "io/platform.h"
#include "io/shown_name.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

constexpr int max_numbered_names = 10000;

// Process-wide on purpose: a signal ends the whole process, and the watcher
// thread that handles it (start_interrupt_watch) runs outside every run's
// calls, so the folder to set aside, the claimed folders' locks and the
// report must be where that thread finds them. One lock keeps a rename by
// a run and the watcher's set-aside apart.
std::mutex folder_mutex;
std::string interruptible_folder;        // guarded by folder_mutex
std::map<std::string, int> folder_locks; // claimed folder -> its locked descriptor; guarded
InterruptReport interrupt_report;        // guarded by folder_mutex

std::atomic<int> private_names{0};

std::string without_slash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

std::string with_slash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

std::string numbered(const std::string& base, int n)
{
    return n <= 1 ? base : base + "_" + std::to_string(n);
}

// A name in `root` that no other run uses: hidden, with the process and a
// counter in it. A run stopped in the moment between making and renaming
// it leaves it behind under this name, never under a result's name.
std::string private_name(const std::string& root, const std::string& base)
{
    const std::string file = std::filesystem::path(base).filename().string();
    return root + "/." + file + ".claim." + std::to_string(::getpid()) + "." +
           std::to_string(private_names.fetch_add(1));
}

// Opens `folder` (not through a symbolic link) and takes the exclusive lock
// on it. Returns the descriptor, -1 when another process holds the lock,
// -2 when the path is no folder that can be opened (errno tells why).
int lock_folder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -2;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// True when `path` still names the folder open on `fd`: between opening and
// locking, the run that held it may have renamed it away.
bool still_named(int fd, const std::string& path)
{
    struct stat open_one;
    struct stat named;
    return ::fstat(fd, &open_one) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino;
}

// What takes the place of a folder, for the warning.
std::string what_is_at(const std::string& path)
{
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0)
        return std::string();
    if (S_ISLNK(link.st_mode)) {
        struct stat target;
        return ::stat(path.c_str(), &target) != 0 ? "a dangling symbolic link, not a folder"
                                                  : "a symbolic link, not a folder";
    }
    if (S_ISREG(link.st_mode))
        return "a file, not a folder";
    if (S_ISDIR(link.st_mode))
        return "a folder this run cannot open";
    return "not a folder";
}

// Callers hold folder_mutex.
void release_locked(const std::string& folder)
{
    const auto held = folder_locks.find(with_slash(folder));
    if (held == folder_locks.end())
        return;
    ::close(held->second);
    folder_locks.erase(held);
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

// What became of a wanted name that was taken.
enum class TakenName { next, set_aside, failed };

// The wanted `candidate` exists: held by a live run (take the next name),
// no folder (the next name, said once), or left by a run that never
// finished (set aside under its lock, so the name is free again).
TakenName look_at_taken(const std::string& candidate, bool first, FolderClaim& claim)
{
    const int fd = lock_folder(candidate);
    if (fd == -1) {
        if (first)
            claim.in_use = candidate + "/";
        return TakenName::next;
    }
    if (fd == -2) {
        const std::string what = what_is_at(candidate);
        if (what.empty())
            return TakenName::set_aside;  // gone meanwhile: the name is free
        if (first)
            claim.blocked = candidate + "/ is " + what;
        return TakenName::next;
    }
    if (!still_named(fd, candidate)) {
        // Its run renamed it before our lock: look again.
        ::close(fd);
        return TakenName::set_aside;
    }
    const std::string aside = set_aside_locked(candidate + "/");
    ::close(fd);
    if (aside == candidate + "/") {
        claim.error = candidate + ": a folder left by an unfinished run could not be renamed";
        return TakenName::failed;
    }
    if (claim.set_aside.empty())
        claim.set_aside = aside;
    return TakenName::set_aside;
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
    // Failures name the folder the user knows, never the private name,
    // which is gone once the claim fails.
    const std::string made = private_name(root, base);
    if (::mkdir(made.c_str(), 0755) != 0) {
        claim.error = base + "/: cannot make a folder in " + root + ": " + std::strerror(errno);
        return claim;
    }
    const int fd = lock_folder(made);
    if (fd < 0) {
        claim.error = base + "/: " + std::strerror(errno);
        ::rmdir(made.c_str());
        return claim;
    }
    int set_asides = 0;
    for (int n = 1; n <= max_numbered_names; ++n) {
        const std::string candidate = numbered(base, n);
        if (rename_without_replacing(made, candidate)) {
            claim.folder = candidate + "/";
            std::lock_guard<std::mutex> lock(folder_mutex);
            folder_locks[claim.folder] = fd;
            return claim;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
            claim.error = candidate + ": " + std::strerror(errno);
            break;
        }
        const TakenName taken = look_at_taken(candidate, n == 1, claim);
        if (taken == TakenName::failed)
            break;
        // A freed name is tried again, a bounded number of times.
        if (taken == TakenName::set_aside && ++set_asides < max_numbered_names)
            --n;
    }
    if (claim.error.empty())
        claim.error = base + ": no free folder name";
    ::close(fd);
    ::rmdir(made.c_str());
    return claim;
}

std::string finish_run_folder(const std::string& folder, const std::string& final_name,
                              const std::function<void(const std::string&)>& renamed)
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    const std::string name = rename_to_free_name(without_slash(folder), final_name);
    if (name.empty())
        return name;
    const int error = errno;
    if (interruptible_folder == folder)
        interruptible_folder.clear();
    release_locked(folder);
    if (renamed)
        renamed(name);
    errno = error;
    return name;
}

std::string set_aside_run_folder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    if (interruptible_folder == folder)
        interruptible_folder.clear();
    // Partial files are the run's own: their writers have ended.
    namespace fs = std::filesystem;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0 &&
            entry.is_regular_file(error))
            fs::remove(entry.path(), error);
    }
    const std::string aside = set_aside_locked(folder);
    release_locked(folder);
    return aside;
}

void discard_run_folder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    if (interruptible_folder == folder)
        interruptible_folder.clear();
    namespace fs = std::filesystem;
    std::error_code error;
    bool only_seed = true;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename() != "seed.txt")
            only_seed = false;
    if (only_seed && !error) {
        fs::remove(folder + "seed.txt", error);
        fs::remove(folder, error);
    }
    release_locked(folder);
}

void release_run_folder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    release_locked(folder);
}

void set_interruptible_folder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    interruptible_folder = folder;
}

void set_interrupt_report(InterruptReport report)
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    interrupt_report = std::move(report);
}

namespace {

pthread_t watcher_thread;

// A broken pipe is raised in the thread that wrote, not in the process:
// sigwait in the watcher would never see it, so a handler passes it on.
void forward_broken_pipe(int)
{
    ::pthread_kill(watcher_thread, SIGPIPE);
}

const char* signal_name(int signal_number)
{
    switch (signal_number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGPIPE:
        return "SIGPIPE";
    default:
        return "a signal";
    }
}

} // namespace

void start_interrupt_watch()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
        return;
    sigset_t watched = signals;
    sigaddset(&watched, SIGPIPE);
    // The watcher starts with SIGPIPE blocked too (it waits for it); every
    // other thread keeps it open for the forwarding handler.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    std::thread watcher([watched] {
        int signal_number = 0;
        while (::sigwait(&watched, &signal_number) != 0) {
        }
        end_running_child();
        // The lock is kept: the process ends while holding it, so no stage
        // can rename the folder back in the meantime.
        folder_mutex.lock();
        const std::string folder = interruptible_folder;
        std::string aside;
        std::string where;
        if (!folder.empty()) {
            aside = set_aside_locked(folder);
            where = "; the unfinished results are in " + shown_name(aside);
        }
        write_error(std::string("\nOmbrila: interrupted by ") + signal_name(signal_number) +
                    where + "\n");
        // What the report cannot do (out of memory) must not keep the
        // process from ending with the signal's status.
        if (interrupt_report) {
            try {
                interrupt_report(signal_number, signal_name(signal_number), aside);
            } catch (...) {
            }
        }
        std::_Exit(128 + signal_number);
    });
    watcher_thread = watcher.native_handle();
    watcher.detach();
    struct sigaction forward {};
    forward.sa_handler = forward_broken_pipe;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &forward, nullptr);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
}

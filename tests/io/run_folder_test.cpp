#include "io/run_folder.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lets a group of threads leave together, round after round.
class Barrier {
public:
    explicit Barrier(int count) : count_(count) {}
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const int round = round_;
        if (++waiting_ == count_) {
            waiting_ = 0;
            ++round_;
            all_here_.notify_all();
            return;
        }
        all_here_.wait(lock, [&] { return round_ != round; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_here_;
    const int count_;
    int waiting_ = 0;
    int round_ = 0;
};

// Lowers the soft limit of open files to `extra` above those open now,
// and restores it on the way out.
class FewOpenFiles {
public:
    explicit FewOpenFiles(int extra)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int open_now = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++open_now;
        }
        rlimit lower = saved_;
        lower.rlim_cur = static_cast<rlim_t>(open_now + extra);
        setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~FewOpenFiles() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Eight runs claim the same name at the same moment, round after round,
// and each writes its files, then gives its folder its final name.
TEST(RunFolder, RunsClaimingAtOnceEachGetAFolderOfTheirOwn)
{
    TempDir dir;
    const std::string root = dir.folder() + "result";
    const std::string wanted = root + "/picture_0.15_3(3)/";
    constexpr int runs = 8;
    constexpr int rounds = 60;
    Barrier start(runs);
    Barrier claimed(runs);
    std::mutex record_mutex;
    std::vector<std::string> problems;
    std::set<std::string> folders;
    std::vector<std::thread> threads;
    for (int run = 0; run < runs; ++run)
        threads.emplace_back([&, run] {
            for (int round = 0; round < rounds; ++round) {
                start.wait();
                const FolderClaim claim = claim_result_folder(root, wanted);
                const std::string mine = "run" + std::to_string(run) + ".txt";
                if (!claim.folder.empty())
                    std::ofstream(claim.folder + mine) << round;
                claimed.wait();
                std::lock_guard<std::mutex> lock(record_mutex);
                if (!claim.error.empty() || !claim.set_aside.empty() || !claim.blocked.empty())
                    problems.push_back("round " + std::to_string(round) + ": error \"" +
                                       claim.error + "\", set aside \"" + claim.set_aside + "\"");
                if (claim.folder.empty())
                    continue;
                if (!folders.insert(claim.folder).second)
                    problems.push_back(claim.folder + " claimed twice in round " +
                                       std::to_string(round));
                if (names_in(claim.folder) != std::vector<std::string>{mine})
                    problems.push_back(claim.folder + " holds another run's files");
                const std::string final_name =
                    root + "/final_" + std::to_string(round) + "_" + std::to_string(run);
                if (finish_run_folder(claim.folder, final_name) != final_name)
                    problems.push_back(claim.folder + " could not take its final name");
                folders.erase(claim.folder);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<std::string>(), problems);
    // Only final folders remain: no private claim name, no "_unfinished".
    const std::vector<std::string> left = names_in(root);
    EXPECT_EQ(static_cast<std::size_t>(runs * rounds), left.size());
    for (const std::string& name : left)
        EXPECT_EQ(0u, name.rfind("final_", 0)) << name;
}

// A batch keeps no descriptor per finished picture: far more folders than
// the limit of open files are claimed one after another.
TEST(RunFolder, AFolderGivesUpItsLockWhenFinishedSetAsideOrDiscarded)
{
    TempDir dir;
    const std::string root = dir.folder() + "result";
    FewOpenFiles limit(24);
    std::vector<std::string> problems;
    for (int i = 0; i < 300; ++i) {
        const std::string base = root + "/p" + std::to_string(i);
        const FolderClaim claim = claim_result_folder(root, base + "/");
        if (claim.folder.empty()) {
            problems.push_back(claim.error);
            break;
        }
        if (i % 3 == 0) {
            if (finish_run_folder(claim.folder, base + "_done").empty())
                problems.push_back("cannot finish " + claim.folder);
        } else if (i % 3 == 1) {
            if (set_aside_run_folder(claim.folder) != base + "_unfinished/")
                problems.push_back("cannot set aside " + claim.folder);
        } else {
            std::ofstream(claim.folder + "seed.txt") << "1\n";
            discard_run_folder(claim.folder);
            if (fs::exists(claim.folder))
                problems.push_back("not discarded: " + claim.folder);
        }
    }
    EXPECT_EQ(std::vector<std::string>(), problems);
}

// A finished folder is free for the next run of the same name: nothing of
// the earlier run holds it, and an unlocked one is taken for a left-over.
TEST(RunFolder, ALeftOverFolderIsSetAsideAndAFinishedOneIsNotInUse)
{
    TempDir dir;
    const std::string root = dir.folder() + "result";
    fs::create_directories(root + "/pic");
    std::ofstream(root + "/pic/seed.txt") << "5\n";
    const FolderClaim first = claim_result_folder(root, root + "/pic/");
    EXPECT_EQ(root + "/pic/", first.folder);
    EXPECT_EQ(root + "/pic_unfinished/", first.set_aside);
    EXPECT_EQ("", first.in_use);
    // Held by this live claim: the next run takes the next name.
    const FolderClaim second = claim_result_folder(root, root + "/pic/");
    EXPECT_EQ(root + "/pic_2/", second.folder);
    EXPECT_EQ(root + "/pic/", second.in_use);
    EXPECT_EQ("", second.set_aside);
    // A final name that is taken gets a number.
    EXPECT_EQ(root + "/pic_2_2", finish_run_folder(first.folder, root + "/pic_2"));
    // Once finished, the first name is free again and nothing holds it.
    const FolderClaim third = claim_result_folder(root, root + "/pic/");
    EXPECT_EQ(root + "/pic/", third.folder);
    EXPECT_EQ("", third.in_use);
    EXPECT_EQ("", third.set_aside);
    release_run_folder(third.folder);
    release_run_folder(second.folder);
}

TEST(RunFolder, AFileOrLinkInTheFolderPlaceIsNamedAsSuch)
{
    TempDir dir;
    const std::string root = dir.folder() + "result";
    fs::create_directories(root);
    std::ofstream(root + "/plain") << "x";
    fs::create_symlink(root + "/nowhere", root + "/dangling");
    fs::create_directories(root + "/elsewhere");
    fs::create_symlink(root + "/elsewhere", root + "/linked");
    struct Case {
        const char* name;
        const char* what;
    } cases[] = {{"plain", "a file, not a folder"},
                 {"dangling", "a dangling symbolic link, not a folder"},
                 {"linked", "a symbolic link, not a folder"}};
    for (const Case& c : cases) {
        const std::string wanted = root + "/" + c.name + "/";
        const FolderClaim claim = claim_result_folder(root, wanted);
        EXPECT_EQ(root + "/" + c.name + "_2/", claim.folder) << c.name;
        EXPECT_EQ(wanted + " is " + c.what, claim.blocked) << c.name;
        EXPECT_EQ("", claim.in_use) << c.name;
        EXPECT_EQ("", claim.set_aside) << c.name;
        release_run_folder(claim.folder);
    }
    // The link's target was neither locked nor moved.
    EXPECT_TRUE(fs::is_directory(root + "/elsewhere"));
}

namespace {

// The private name a claim begins with is gone when the claim fails: the
// cause names the folder wanted and where it was to be made.
TEST(RunFolder, AFailedClaimNamesTheWantedFolderNeverThePrivateOne)
{
    if (!fs::is_directory("/sys") || ::mkdir("/sys/.ombrila_probe", 0700) == 0) {
        ::rmdir("/sys/.ombrila_probe");
        GTEST_SKIP() << "no folder here refuses new folders";
    }
    const FolderClaim claim = claim_result_folder("/sys", "/sys/sky_0.15_3(3)/");
    EXPECT_EQ("", claim.folder);
    EXPECT_EQ(0u, claim.error.find("/sys/sky_0.15_3(3)/: cannot make a folder in /sys: ")) << claim.error;
    EXPECT_EQ(std::string::npos, claim.error.find(".claim.")) << claim.error;
}

} // namespace

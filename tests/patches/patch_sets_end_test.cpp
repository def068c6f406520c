// The patch-set search hands its candidate images to the pool and goes on:
// it neither draws them nor waits for them, and their jobs draw from what
// they own, so that they may end after the search, also after one left by
// an exception, and still write the same files.
#include "io/background_images.h"
#include "io/thread_pool.h"
#include "patches/compute_patch_sets.h"
#include "setup/random_sequence.h"
#include "tiles/tile_rotation.h"
#include "../support/temp_dir.h"
#include "../tiles/built_in_tiles.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace {

// A console that throws once `marker` has been written to it.
class ThrowingConsole : public std::streambuf {
public:
    explicit ThrowingConsole(std::string marker) : marker_(std::move(marker)) {}

protected:
    int_type overflow(int_type ch) override
    {
        if (ch != traits_type::eof()) {
            const char c = traits_type::to_char_type(ch);
            xsputn(&c, 1);
        }
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        seen_.append(text, static_cast<std::size_t>(count));
        if (seen_.find(marker_) != std::string::npos)
            throw std::runtime_error("the console is gone");
        return count;
    }

private:
    std::string marker_;
    std::string seen_;
};

// Takes the only canvas job of a pool of four threads until released (at
// the latest after 20 s), so that every candidate image queued meanwhile
// waits behind it.
class HeldCanvasJobs {
public:
    HeldCanvasJobs(RunOutput& output, const std::string& folder) : state_(std::make_shared<State>())
    {
        draw_in_background(output, folder + "held.png", [state = state_](cv::Mat&) {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state->released; });
        });
    }
    ~HeldCanvasJobs() { release(); }
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

// The candidate images in `folder` by name, with their bytes.
std::map<std::string, std::string> candidate_images(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> images;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("patch", 0) != 0)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        images[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return images;
}

// The patch-set search of three scales into `folder`, seed 1, left by an
// exception after its first ladder when `thrown`; with the canvas jobs
// `held`, none of its candidate images has been drawn when it ends.
// Returns once the images are written.
void search(const std::string& folder, bool thrown, bool held)
{
    const std::string caption = std::string(thrown ? "left by an exception" : "a whole search") +
                                (held ? ", images held" : "");
    const BuiltInTiles& built = built_in_tiles();
    const RotationMaps turns = rotation_maps(built.tiles);
    auto workspace = make_workspace(3);
    RunRecord run;
    run.result_folder = folder;
    // "all i:" follows the first ladder of the 4*4 scale, whose candidate
    // images have just been queued.
    ThrowingConsole throwing("all i:");
    std::ostringstream quiet;
    std::ostream throwing_console(&throwing);
    throwing_console.exceptions(std::ios::badbit);
    run.console = thrown ? &throwing_console : static_cast<std::ostream*>(&quiet);
    RandomSequence random(1);
    std::unique_ptr<HeldCanvasJobs> holding;
    if (held)
        holding = std::make_unique<HeldCanvasJobs>(run.output, folder);
    if (thrown)
        EXPECT_THROW(compute_patch_sets(*workspace, run, built.tiles, built.edges, turns.tiles, random),
                     std::runtime_error)
            << caption;
    else
        compute_patch_sets(*workspace, run, built.tiles, built.edges, turns.tiles, random);
    run.console = &std::cout;
    if (held) {
        // The search is over and has drawn none of its images: they are
        // drawn now, from what their jobs own, the search's tiles and
        // edges gone.
        EXPECT_TRUE(candidate_images(folder).empty()) << caption;
        holding->release();
    }
    finish_background_images();
    EXPECT_FALSE(run.output.failed()) << caption << ": "
                                                  << run.output.first_failure().cause;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".part"))
            << caption << ": " << entry.path();
}

}  // namespace

TEST(PatchSetsEnd, TheSearchGoesOnWhileItsCandidateImagesWaitAndTheyOutliveIt)
{
    set_output_threads_for_tests(4);
    for (const bool thrown : {false, true}) {
        TempDir drawn_at_once, drawn_later;
        search(drawn_at_once.folder(), thrown, false);
        search(drawn_later.folder(), thrown, true);
        const auto expected = candidate_images(drawn_at_once.path());
        EXPECT_GT(expected.size(), thrown ? 1u : 10u);
        EXPECT_TRUE(expected == candidate_images(drawn_later.path()))
            << (thrown ? "left by an exception" : "a whole search") << ": the images differ";
    }
    set_output_threads_for_tests(0);
}

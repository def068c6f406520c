// The patch-set search left by an exception while its candidate images
// are still being drawn on the pool: the jobs read the search's tiles and
// edges, so they must have ended before the exception leaves the search.
#include "io/thread_pool.h"
#include "patches/compute_patch_sets.h"
#include "setup/random_sequence.h"
#include "tiles/tile_rotation.h"
#include "../support/temp_dir.h"
#include "../tiles/built_in_tiles.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <ostream>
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

}  // namespace

TEST(PatchSetsEnd, AnExceptionWaitsForTheCandidateImagesItsSearchQueued)
{
    set_output_threads_for_tests(4);
    TempDir dir;
    {
        const BuiltInTiles& built = built_in_tiles();
        const RotationMaps turns = rotation_maps(built.tiles);
        auto workspace = make_workspace(2);
        RunRecord run;
        run.result_folder = dir.folder();
        // "all i:" follows the first ladder of the 2*2 scale, whose candidate
        // images have just been queued.
        ThrowingConsole buffer("all i:");
        std::ostream console(&buffer);
        console.exceptions(std::ios::badbit);
        run.console = &console;
        RandomSequence random(1);
        EXPECT_THROW(compute_patch_sets(*workspace, run, built.tiles, built.edges, turns.tiles, random),
                     std::runtime_error);
        run.console = &std::cout;

        // Every job had ended when the exception arrived: its images are
        // whole, none is half-written.
        int images = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(std::string::npos, name.find(".part")) << name;
            if (name.rfind("patch_front", 0) == 0) {
                ++images;
                EXPECT_FALSE(cv::imread(entry.path().string()).empty()) << name;
            }
        }
        EXPECT_GT(images, 0);
        EXPECT_FALSE(run.output.failed()) << run.output.first_failure().cause;
    }
    set_output_threads_for_tests(0);
}

#include "io/background_images.h"

#include "io/output_pool.h"
#include "io/platform.h"
#include "io/thread_pool.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

void draw_in_background(RunOutput& output, const std::string& path,
                        std::function<void(cv::Mat& canvas)> draw)
{
    OutputPool& pool = output_pool();
    // A job for every six threads, two at most: each job's encoding takes
    // threads of the same pool, and every running job holds a canvas (up to
    // 112 MiB), so the canvases stay within 224 MiB.
    const int threads = output_thread_count();
    const int running = threads < 2 ? 0 : std::clamp(threads / 6, 1, 2);
    pool.jobs.run(
        [&pool, &output, path, draw = std::move(draw)] {
            std::vector<BufferSet> sets = pool.canvases.take(1);
            sets[0].resize(1);
            cv::Mat& canvas = sets[0][0];
            try {
                draw(canvas);
            } catch (const std::exception&) {
                // Out of memory: the image is recorded as not written, like
                // a failed write, and the canvas is given up.
                canvas.release();
                output.record_failure(path, ENOMEM);
            }
            pool.canvases.give(sets);
        },
        running);
}

void finish_background_images()
{
    OutputPool& pool = output_pool();
    pool.jobs.wait();
    pool.canvases.clear();
    return_free_memory();
}

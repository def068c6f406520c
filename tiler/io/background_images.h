// Images drawn and written on the pool while the run goes on.
#pragma once

#include "io/output_file.h"
#include "io/run_output.h"

#include <opencv2/core.hpp>

#include <functional>
#include <stdexcept>
#include <string>

// Runs `draw` as a job on the process's pool, at most a few at a time
// (one for every four threads, at most 3): the job draws into a canvas kept
// between jobs (so it refills it with create() and setTo() instead of
// allocating) and writes the image with write_png, whose encoding shares
// the same threads. Up to 64 jobs wait, holding no canvas; the caller
// waits while they are all taken and never runs one itself: its thread is
// the computation's. With one thread there is no other thread to run the
// jobs, and each runs in the caller as it is queued. The job prints
// nothing. The job must own copies of what it reads (it may run long after
// the caller has moved on, or left by an exception), but for `output`: the
// output's end waits for its jobs (run_output.h).
// Jobs of the same file take turns in the order they were queued, and one
// that a later job of the same file follows is skipped. What a job throws
// is recorded as a write failure of `path` (the image it writes first), so
// its image is never lost silently: out of memory (std::bad_alloc,
// OpenCV's failed allocation) as ENOMEM; anything else as "internal error:
// " and its text, and finish_background_images then throws it as a
// BackgroundJobError. A job that cannot be queued for want of memory
// throws std::bad_alloc here and is not run.
void draw_in_background(RunOutput& output, const std::string& path,
                        std::function<void(cv::Mat& canvas)> draw);

// The canvases kept between draw_in_background's jobs are given up once the
// jobs queued so far have ended (at once when none is left) rather than at
// finish_background_images: for a stage that queues no more of them, so
// that they do not stay through the rest of the run.
void give_up_canvases_when_drawn();

// Runs `write` (which writes the image `path` through the run's output) as
// a job on the pool like draw_in_background, without a canvas: images
// painted band by band from data the job owns are queued behind the
// computation this way, one for every four threads (rounded up) at a time
// and up to 96 waiting (banded images share the band budget,
// png_band_writer.h); the caller waits while they are all taken.
void write_in_background(RunOutput& output, const std::string& path, std::function<void()> write);

// Runs `write`, which writes the text file `path` through the run's
// output, on the pool like write_in_background (in the file's turn), two
// such files at a time and beside the images rather than in their slots: a
// text file's job mostly waits on the disk's sync.
void write_file_in_background(RunOutput& output, const std::string& path, std::function<void()> write);

// write_text_file of `text` into `path` that way (nothing for a file
// outside the run's output set).
void write_text_in_background(RunOutput& output, const std::string& path, std::string text,
                              WriteMode mode = WriteMode::replace);

// Runs `job`, which writes no file, on the pool as the banded images' jobs
// run (finish_background_images waits for it too).
void prepare_in_background(std::function<void()> job);

// How many banded images are painted at once.
int banded_images_at_once();

// What becomes of the memory the jobs leave free.
enum class FreeMemory { returned, kept };

// What a background job threw that was no lack of memory: its text and
// the name (without its folder) of the file the job was writing.
struct BackgroundJobError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Waits until every job given to draw_in_background, write_in_background
// or write_file_in_background has ended, and gives the canvases up. Their
// memory goes back to the system unless `kept`: at the end of a picture's
// run the exit, or the next picture, takes it; the pages of the band
// buffers kept for later images are then given back, on the pool's threads
// (the buffers stay: an image after them faults their pages in again).
// A job's internal error since the last call is thrown once every job has
// ended.
void finish_background_images(FreeMemory memory = FreeMemory::returned);

// Until every job has ended, without giving anything up; what the jobs
// throw stays for finish_background_images.
void wait_for_background_jobs() noexcept;

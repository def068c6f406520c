// What the output's background jobs do when something throws: the cause
// is recorded as it was, and no job is left unrun or unended.
#include "io/background_images.h"
#include "io/output_file.h"
#include "io/output_pool.h"
#include "io/thread_pool.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Thrower {
    const char* caption;
    std::function<void()> toss;
    bool out_of_memory;  // recorded as ENOMEM; else an internal error
    const char* text;    // of an internal error: in its recorded cause and its exception
};

const std::vector<Thrower>& throwers()
{
    static const std::vector<Thrower> all = {
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, true, ""},
        {"OpenCV out of memory", [] { CV_Error(cv::Error::StsNoMem, "no room"); }, true, ""},
        {"OpenCV assertion", [] { CV_Error(cv::Error::StsAssert, "sizes differ"); }, false,
         "sizes differ"},
        {"std::logic_error", [] { throw std::logic_error("broken invariant"); }, false,
         "broken invariant"},
        {"an int", [] { throw 7; }, false, "an exception of unknown type"},
    };
    return all;
}

enum class Queue { canvas, banded, file };

void queue(Queue kind, RunOutput& output, const std::string& path, std::function<void()> job)
{
    if (kind == Queue::canvas)
        draw_in_background(output, path, [job](cv::Mat&) { job(); });
    else if (kind == Queue::banded)
        write_in_background(output, path, job);
    else
        write_file_in_background(output, path, job);
}

}  // namespace

// Every kind of job, run on the pool and in the caller (one thread): out
// of memory is ENOMEM (the run's status 4), anything else an internal
// error with its text, which finish_background_images throws once. The
// output's jobs all end (its end waits for them) and a later job runs.
TEST(BackgroundJobs, WhatAJobThrowsIsRecordedWithItsCauseAndTheQueueGoesOn)
{
    TempDir dir;
    for (int threads : {4, 1}) {
        set_output_threads_for_tests(threads);
        for (const Queue kind : {Queue::canvas, Queue::banded, Queue::file}) {
            for (const Thrower& thrower : throwers()) {
                const std::string caption = std::string(thrower.caption) + ", queue " +
                                            std::to_string(static_cast<int>(kind)) + ", " +
                                            std::to_string(threads) + " threads";
                const std::string lost = dir.folder() + "lost.png";
                const std::string after = dir.folder() + "after.txt";
                std::filesystem::remove(after);
                {
                    RunOutput output;
                    queue(kind, output, lost, thrower.toss);
                    queue(kind, output, after, [&output, after] { write_text_file(output, after, "done\n"); });
                    bool thrown = false;
                    try {
                        finish_background_images();
                    } catch (const BackgroundJobError& error) {
                        thrown = true;
                        const std::string what = error.what();
                        EXPECT_NE(std::string::npos, what.find(thrower.text)) << caption << ": " << what;
                        EXPECT_NE(std::string::npos, what.find("(in the job writing lost.png)"))
                            << caption << ": " << what;
                    }
                    EXPECT_EQ(!thrower.out_of_memory, thrown) << caption;
                    EXPECT_NO_THROW(finish_background_images()) << caption << ": thrown once";
                    const WriteFailure failure = output.first_failure();
                    EXPECT_EQ(lost, failure.path) << caption;
                    EXPECT_EQ(thrower.out_of_memory ? ENOMEM : 0, failure.error) << caption;
                    if (!thrower.out_of_memory) {
                        EXPECT_EQ(0u, failure.cause.find("internal error: ")) << caption;
                        EXPECT_NE(std::string::npos, failure.cause.find(thrower.text))
                            << caption << ": " << failure.cause;
                    }
                    EXPECT_TRUE(std::filesystem::exists(after)) << caption;
                }
            }
        }
    }
    set_output_threads_for_tests(0);
}

// More jobs than a queue holds: the caller waits for room, while the
// pool's threads run every job (with two threads the one worker does), and
// never runs one itself while queuing; with one thread there is no other,
// and each job has run in the caller when it is queued.
TEST(BackgroundJobs, TheCallerWaitsForRoomAndRunsNoJobButWithOneThread)
{
    TempDir dir;
    for (int threads : {4, 2, 1}) {
        set_output_threads_for_tests(threads);
        for (const Queue kind : {Queue::canvas, Queue::banded, Queue::file}) {
            const std::string caption =
                "queue " + std::to_string(static_cast<int>(kind)) + ", " + std::to_string(threads) + " threads";
            const std::thread::id caller = std::this_thread::get_id();
            std::atomic<int> ran{0}, on_caller{0}, ran_when_queued{0};
            {
                RunOutput output;
                const int jobs = 80;  // more than any queue holds waiting
                for (int i = 0; i < jobs; ++i) {
                    queue(kind, output, dir.folder() + std::to_string(i) + ".png", [&] {
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        if (std::this_thread::get_id() == caller)
                            ++on_caller;
                        ++ran;
                    });
                    if (ran.load() == i + 1)
                        ++ran_when_queued;
                }
                // (The finish may take a job still waiting, as it waits.)
                const int queued_on_caller = on_caller.load();
                finish_background_images();
                EXPECT_EQ(jobs, ran.load()) << caption;
                EXPECT_EQ(threads == 1 ? jobs : 0, queued_on_caller) << caption;
                if (threads == 1) {
                    EXPECT_EQ(jobs, ran_when_queued.load()) << caption;
                }
                EXPECT_FALSE(output.failed()) << caption;
            }
        }
    }
    set_output_threads_for_tests(0);
}

// The recording takes every file that a job queued while it was on
// commits, also after it has stopped and beside the job's own path, and
// no file of a job queued after it.
TEST(BackgroundJobs, TheRecordingTakesTheFilesOfTheJobsQueuedWhileItWasOn)
{
    TempDir dir;
    for (int threads : {4, 1}) {
        set_output_threads_for_tests(threads);
        RunOutput output;
        const std::string a = dir.folder() + "a.txt", b = dir.folder() + "b.txt";
        const std::string c = dir.folder() + "c.txt", d = dir.folder() + "d.txt";
        output.start_recording();
        write_in_background(output, a, [&output, a, b] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            write_text_file(output, a, "a\n");
            write_text_file(output, b, "b\n");
        });
        output.stop_recording();
        write_in_background(output, c, [&output, c] { write_text_file(output, c, "c\n"); });
        write_text_file(output, d, "d\n");
        finish_background_images();
        std::vector<std::string> recorded = output.recorded_files();
        std::sort(recorded.begin(), recorded.end());
        EXPECT_EQ((std::vector<std::string>{a, b}), recorded) << threads << " threads";
    }
    set_output_threads_for_tests(0);
}

// Waiting for a file whose job waits for the pool's one worker (two
// threads), busy with an image: the caller takes the job up instead of
// sleeping until the image is done.
TEST(BackgroundJobs, WaitingForAFileTakesUpItsWaitingJob)
{
    set_output_threads_for_tests(2);
    TempDir dir;
    {
        RunOutput output;
        auto released = std::make_shared<std::atomic<bool>>(false);
        auto holding = std::make_shared<std::atomic<bool>>(true);
        write_in_background(output, dir.folder() + "held.png", [released, holding] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!*released && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            *holding = false;
        });
        const std::string path = dir.folder() + "list.txt";
        write_text_in_background(output, path, "listed\n");
        output.wait_for_file(path);
        EXPECT_TRUE(holding->load()) << "waited for the image";
        EXPECT_TRUE(std::filesystem::exists(path));
        *released = true;
        finish_background_images();
        EXPECT_FALSE(output.failed());
    }
    set_output_threads_for_tests(0);
}

// A job that lets its exception out (against the rule) does not take the
// queue's drainer with it: the jobs behind it run, and wait() throws it once.
TEST(BoundedJobs, AJobThatLetsItsExceptionOutLeavesTheOthersRunning)
{
    set_output_threads_for_tests(4);
    {
        BoundedJobs jobs;
        std::atomic<int> done{0};
        jobs.run([] { throw 7; }, 1, 32);
        for (int i = 0; i < 10; ++i)
            jobs.run([&done] { ++done; }, 1, 32);
        EXPECT_THROW(jobs.wait(), int);
        EXPECT_EQ(10, done.load());
        EXPECT_NO_THROW(jobs.wait());
        jobs.run([&done] { ++done; }, 1, 32);
        jobs.wait();
        EXPECT_EQ(11, done.load());
    }
    set_output_threads_for_tests(0);
}

// A job may queue more jobs than its queue holds: it does not wait for
// room that only it could make.
TEST(BoundedJobs, AJobQueueingIntoItsOwnFullQueueGoesOn)
{
    set_output_threads_for_tests(4);
    {
        BoundedJobs jobs;
        std::atomic<int> done{0};
        jobs.run([&] {
            for (int i = 0; i < 5; ++i)
                jobs.run([&done] { ++done; }, 1, 1);
            ++done;
        }, 1, 1);
        jobs.wait();
        EXPECT_EQ(6, done.load());
    }
    set_output_threads_for_tests(0);
}

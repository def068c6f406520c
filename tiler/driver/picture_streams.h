// The streams of one picture's run, made from the job's.
#pragma once

#include "run_picture.h"
#include "io/tee_buffer.h"

#include <ostream>
#include <sstream>
#include <string>

// The streams of one picture's run. With arguments the stage output and
// the warnings are kept for console.txt besides going where the job's
// streams say; the errors are always kept for the cause of a failure.
class PictureStreams {
public:
    PictureStreams(const JobSettings& job, const JobStreams& job_streams)
        : console_buffer_(kept_.rdbuf(), job_streams.console->rdbuf()),
          warning_buffer_(kept_.rdbuf(), job_streams.warnings->rdbuf()),
          error_buffer_(error_text_.rdbuf(), job_streams.errors->rdbuf()),
          kept_console_(&console_buffer_), kept_warnings_(&warning_buffer_),
          errors_(&error_buffer_), streams_(job_streams)
    {
        streams_.errors = &errors_;
        if (job.with_arguments) {
            streams_.console = &kept_console_;
            streams_.warnings =
                job_streams.warnings == job_streams.console ? &kept_console_ : &kept_warnings_;
        }
    }
    PictureStreams(const PictureStreams&) = delete;
    PictureStreams& operator=(const PictureStreams&) = delete;

    const JobStreams& streams() const { return streams_; }
    std::ostringstream* kept() { return &kept_; }
    std::string errors() const { return error_text_.str(); }

private:
    std::ostringstream kept_;        // console.txt in the making
    std::ostringstream error_text_;  // what went to the error stream
    TeeBuffer console_buffer_;
    TeeBuffer warning_buffer_;
    TeeBuffer error_buffer_;
    std::ostream kept_console_;
    std::ostream kept_warnings_;
    std::ostream errors_;
    JobStreams streams_;
};

// The end of one picture's run: the closing lines, the run's record
// (console.txt, summary.json, the report) and the folder under its final
// name; or, for a run that cannot go on, the folder set aside.
#pragma once

#include "picture_context.h"
#include "run_picture.h"
#include "io/run_output.h"

#include <string>

// Ends a run whose stages are done and whose images' jobs have ended: the
// folder's name and totals, the total time in result_num.txt, the run's
// record, then the folder under its final name (a folder under its final
// name is complete, so the total goes in before the rename). Returns the
// run's status: exit_complete, or that of the failure that set the folder
// aside.
int finish_run(PictureContext& c, const JobSettings& job, PictureRun& result);

// A run that cannot go on: the folder set aside under its "_unfinished"
// name so that it is never taken for a result, then one line with the
// cause and one with the folder. `file`, when given, is the file that
// could not be written: it is named where it now lies, in the set-aside
// folder, and `cause` is what the system said. Returns `status`.
int abandon_run(PictureContext& c, const std::string& file, const std::string& cause, int status);

// The status of a run that could not write `failure`: out of memory when
// the system said so (an image's job that ran out of it records it so).
int write_failure_status(const WriteFailure& failure);

// Fills in how the run ended: its status, time, the cause of a failure
// (for the batch table, from the run's error text `errors`) and its
// summary record.
void describe_end(PictureRun& result, int status, PictureContext& c, const std::string& errors,
                  const JobState& shared, Clock::time_point run_start);

// One run, one folder: the result folder of a run belongs to that run alone.
//
// A run's folder is made under a private name in the output root, locked,
// and only then renamed to its public name without replacing anything, so
// a folder under a public name is locked from the moment it appears. A
// folder of the wanted name that another live run holds is left alone and
// this run takes the next free numbered name ("<name>_2/", ...). A folder
// of the wanted name that no live run holds was left by a run that never
// finished (finished runs rename their folder after their totals): it is
// renamed "<name>_unfinished/" (numbered when taken) so that it is never
// taken for a result. Every rename of a public folder is made while holding
// its lock. Nothing is ever overwritten or deleted, except the folder of a
// run that could not even read its picture, which holds only seed.txt.
//
// The lock of a claimed folder is held until the folder takes its final
// name, is set aside or is discarded, so a batch keeps no descriptor per
// finished picture.
#pragma once

#include <functional>
#include <string>

struct FolderClaim {
    std::string folder;    // the run's own folder, ends with "/"; empty on failure
    std::string set_aside; // a left-over folder renamed "..._unfinished/", else empty
    std::string in_use;    // the wanted folder when a live run holds it, else empty
    std::string blocked;   // e.g. "result/x/ is a file, not a folder" when something
                           // other than a folder has the wanted name, else empty
    std::string error;     // why no folder could be made
};

// Creates `root` (with its parents) when missing and claims a fresh folder
// for `wanted` (a path below `root` ending with "/"). The claimed folder is
// locked until finish_run_folder, set_aside_run_folder or
// discard_run_folder releases it.
FolderClaim claim_result_folder(const std::string& root, const std::string& wanted);

// Renames the claimed `folder` to `final_name` (a path without "/"), or to
// "final_name_2", ... when taken, then releases its lock and stops it being
// the interruptible folder. `renamed`, when given, is called with the name
// used before an interruption can see the folder gone (it must not call
// back into this file). Returns the name used, or an empty string when the
// rename failed (errno tells why; the folder stays claimed and
// interruptible).
std::string finish_run_folder(const std::string& folder, const std::string& final_name,
                              const std::function<void(const std::string&)>& renamed = {});

// Removes the partial files ("*.part") left in the run's folder, renames it
// to its "_unfinished" name (numbered when taken) and returns the new name
// ending with "/", or the old name when the rename failed. Releases the
// folder's lock. Used when a run fails, once its writers have ended.
std::string set_aside_run_folder(const std::string& folder);

// For a run that could not read its picture: stops the folder being the
// interruptible one, removes it when it holds nothing but seed.txt and
// releases its lock.
void discard_run_folder(const std::string& folder);

// Releases the lock of a claimed folder (nothing when not claimed).
void release_run_folder(const std::string& folder);

// Renames `from` to `to` unless `to` exists; false otherwise.
bool rename_without_replacing(const std::string& from, const std::string& to);

// Renames `from` to `name`, or to "name_2", "name_3", ... when taken, never
// replacing anything. Returns the name used, or an empty string when the
// rename failed for another reason (errno tells why).
std::string rename_to_free_name(const std::string& from, const std::string& name);

// The folder an interruption sets aside; empty once the run has finished.
void set_interruptible_folder(const std::string& folder);

// What a job reports when it is interrupted, on the watcher's thread: the
// signal's number and name and the folder just set aside ("" when none
// was). It runs while the folders are locked, so no run can rename its
// folder meanwhile; it must not call back into this file.
using InterruptReport =
    std::function<void(int signal_number, const std::string& signal, const std::string& set_aside)>;

// The report of the job now running; an empty one: none.
void set_interrupt_report(InterruptReport report);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and the threads
// it starts later), routes SIGPIPE to the same watcher, and starts a thread
// that, on any of them, ends the child program started by run_and_wait (if
// one runs), sets the current interruptible folder aside, says so on the
// error stream, runs the job's interrupt report and ends the process with
// status 128 + the signal number. Call once, early in main, before any
// other thread exists.
void start_interrupt_watch();

// One run, one folder: the result folder of a run belongs to that run alone.
//
// A run creates its folder itself and holds an exclusive lock on it until
// the process ends. A folder of the wanted name that another live run holds
// is left alone and this run takes the next free numbered name
// ("<name>_2/", ...). A folder of the wanted name that no live run holds
// was left by a run that never finished (finished runs rename their folder
// after their totals): it is renamed "<name>_unfinished/" (numbered when
// taken) so that it is never taken for a result, and a fresh folder is
// made. Nothing is ever overwritten or deleted, except the folder of a run
// that could not even read its picture, which holds only seed.txt.
#pragma once

#include <string>

struct FolderClaim {
    std::string folder;    // the run's own folder, ends with "/"; empty on failure
    std::string set_aside; // a left-over folder renamed "..._unfinished/", else empty
    std::string in_use;    // the wanted folder when a live run holds it, else empty
    std::string error;     // why no folder could be made
};

// Creates `root` (with its parents) when missing and claims a fresh folder
// for `wanted` (a path below `root` ending with "/").
FolderClaim claim_result_folder(const std::string& root, const std::string& wanted);

// Renames the run's folder to its "_unfinished" name (numbered when taken)
// and returns the new name ending with "/", or the old name when the rename
// failed. Used when a run fails or is interrupted.
std::string set_aside_run_folder(const std::string& folder);

// Renames `from` to `to` unless `to` exists; false otherwise.
bool rename_without_replacing(const std::string& from, const std::string& to);

// Renames `from` to `name`, or to "name_2", "name_3", ... when taken, never
// replacing anything. Returns the name used, or an empty string when the
// rename failed for another reason (errno tells why).
std::string rename_to_free_name(const std::string& from, const std::string& name);

// The folder an interruption sets aside; empty once the run has finished.
void set_interruptible_folder(const std::string& folder);

// Blocks SIGINT and SIGTERM in the calling thread (and the threads it
// starts later) and starts a thread that, on either signal, sets the
// current interruptible folder aside, says so on the error stream and
// ends the process with status 128 + the signal number. Call once, early
// in main, before any other thread exists.
void start_interrupt_watch();

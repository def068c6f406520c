// The one checked writing place of a run.
//
// Every file a run produces is written through OutputFile (PNG images by
// write_png, text files by TextFile, the SVG document): its bytes go to
// "<name>.part" beside the final name, and only a complete, closed file is
// renamed to its final name. A kill therefore never leaves a truncated
// file under a final name. Any failure (open, write, close, rename; disk
// full, permission) is recorded as the run's write failure, with the file
// and the cause, and the partial file is removed; the driver looks at the
// record between stages and ends the run when a write failed.
//
// All functions may be called from several threads at once.
#pragma once

#include "io/run_output.h"

#include <cstddef>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

enum class WriteMode { replace, append };

// One file being written. Nothing appears under `path` before commit()
// succeeds; in append mode the file starts as a copy of the existing one.
class OutputFile {
public:
    OutputFile(RunOutput& output, std::string path, WriteMode mode = WriteMode::replace);
    ~OutputFile();  // without a successful commit() the partial file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends bytes; false (and the failure recorded) once anything failed.
    bool write(const void* data, std::size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }

    // Flushes, syncs (RunOutput::sync), closes and renames the file to its
    // final name. True when the whole file stands under its final name.
    bool commit();

    // Gives the file up, recording `error` as the cause unless an earlier
    // step of this file failed already.
    void fail(int error);

    bool ok() const { return !failed_; }
    const std::string& path() const { return path_; }

private:
    void discard();

    RunOutput& output_;             // the run it belongs to
    std::string path_;              // final name
    std::string part_;              // name while being written
    std::FILE* file_ = nullptr;     // open while writing
    long long written_ = 0;         // bytes written so far
    long long fault_after_ = -1;    // injected fault: fail past this many bytes, -1 none
    bool failed_ = false;           // a step failed; the file will not appear
    bool committed_ = false;        // the file stands under its final name
};

// Writes a whole text file at once through OutputFile; a file outside the
// output set is skipped (true).
bool write_text_file(RunOutput& output, const std::string& path, std::string_view text,
                     WriteMode mode = WriteMode::replace);

// A text file built by stream insertion and written, checked, when the
// object goes out of scope (or at commit()), like a closing file stream.
// An empty path writes nothing.
class TextFile : public std::ostringstream {
public:
    TextFile(RunOutput& output, std::string path, WriteMode mode = WriteMode::replace)
        : output_(output), path_(std::move(path)), mode_(mode) {}
    ~TextFile() override { commit(); }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    bool commit();

private:
    RunOutput& output_;
    std::string path_;
    WriteMode mode_;
    bool done_ = false;
};

// Syncs the folder's entries (names made or renamed in it) to the disk, so
// that the files committed in it keep their names after a power cut; a
// run's folder is synced once before its final rename, and the folder that
// holds it after. False with errno set when the folder could not be
// opened or synced.
bool sync_folder(const std::string& folder);

// The same for a run's folder: nothing when `output.sync` is off, and a
// failure recorded as the run's write failure of `folder`.
bool sync_folder(RunOutput& output, const std::string& folder);

// ---- files outside a result folder ------------------------------------------
//
// A file the program writes outside any result folder (the --summary file)
// may name anything the user owns, so what stands at its path decides how
// it is written, and whether at all:
//   - nothing: the file is made as every other file (NAME.part, renamed);
//     its folder must exist;
//   - a regular file (or a symbolic link to one): replaced the same way,
//     but only when it is empty or `ours` recognises its bytes as a file
//     this program wrote; a link stays and its target is replaced;
//   - a character device or a FIFO (or a link to one): opened for writing
//     as it stands and written in place, never created, truncated or
//     renamed over; a FIFO nobody reads is a failure, not a hang;
//   - /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N: written to
//     that open descriptor, after what was written to it before;
//   - anything else (a folder, a block device, a socket, a link to
//     nothing, some other file): refused.
enum class OutsideKind { create, replace, in_place, descriptor, refused };

struct OutsideFile {
    OutsideKind kind = OutsideKind::refused;
    std::string path;      // what is written: a link's target for `replace`
    int descriptor = -1;   // for `descriptor`
    std::string problem;   // for `refused`: why, e.g. "is a file this program did not write"
};

// Recognises the bytes of a file this program wrote.
using OwnFileTest = bool (*)(const std::string& bytes);

// What writing `path` would do now.
OutsideFile inspect_outside_file(const std::string& path, OwnFileTest ours);

// Writes `text` to `path` by the rule above, looked at again now. False
// (the failure recorded in `output`, naming `path`) when refused or failed.
bool write_outside_file(RunOutput& output, const std::string& path, std::string_view text,
                        OwnFileTest ours);

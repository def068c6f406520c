// A folder of cache entries shared by every run of the user: files named
// after their key's hash, written whole or not at all, checked on reading,
// the oldest removed beyond a limit.
//
// The folder is made private to its user (0700). One that another user
// owns or others may write to is not used: anyone who can write there can
// plant entries, and the run goes on without the cache instead.
//
// An entry file is "OMBRILA-CACHE-1\n", the payload length (8 bytes, least
// significant first), the payload's FNV-1a 64 (8 bytes, same order), then
// the payload. Entries are written to a temporary file in the folder and
// renamed into place, so a reader sees a whole entry or none, and two runs
// storing the same entry at once both succeed (the last rename wins; both
// hold the same bytes).
#pragma once

#include <cstdint>
#include <string>

// The folder in force: $OMBRILA_CACHE_DIR when set, else
// $XDG_CACHE_HOME/ombrila, else $HOME/.cache/ombrila; "" (no cache) when
// OMBRILA_CACHE is "off" or none of the three is set. The folder need not
// exist yet.
std::string cache_folder();

struct CacheLimits {
    int entries = 64;                       // entries kept, newest first
    std::uintmax_t bytes = 512ull << 20;    // total size of the entries kept
    std::uintmax_t entry_bytes = 512ull << 20; // largest payload read or stored
};

// Why the entries of `folder` cannot be trusted: it is not a folder, another
// user owns it, or its group or others may write to it. Empty when it is
// private to this user or does not exist yet.
std::string cache_folder_problem(const std::string& folder);

// The file of entry `name` of `folder`.
std::string cache_entry_path(const std::string& folder, const std::string& name);

// What reading an entry found.
struct CacheEntry {
    bool found = false;    // something has the entry's name
    std::string payload;   // the payload, when found and `problem` is empty
    std::string problem;   // why a found entry is not used, e.g. "is a FIFO (named pipe),
                           // not a regular file" or "fails its checksum"
};

// Entry `name` of `folder`. Only a regular file whose payload is at most
// `limits.entry_bytes` is read, opened without blocking; a file cut short or damaged (length or
// checksum wrong) is a problem. A hit marks the entry as just used, so that
// it is kept longest.
CacheEntry read_cache_entry(const std::string& folder, const std::string& name,
                            const CacheLimits& limits = CacheLimits());

// Stores `payload` as entry `name`, creating the folder (0700) and its
// missing parents when missing, then
// removes the least recently used entries beyond `limits` and temporary
// files left by runs that ended mid-write. Returns false when the entry
// could not be stored (also when the folder has a cache_folder_problem or
// the payload is over `limits.entry_bytes`); the caller goes on without it.
bool write_cache_entry(const std::string& folder, const std::string& name,
                       const std::string& payload, const CacheLimits& limits = CacheLimits());

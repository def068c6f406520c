// A folder of cache entries shared by every run of the user: files named
// after their key's hash, written whole or not at all, checked on reading,
// the oldest removed beyond a limit.
//
// An entry file is "OMBRILA-CACHE-1\n", the payload length (8 bytes, least
// significant first), the payload's FNV-1a 64 (8 bytes, same order), then
// the payload. Entries are written to a temporary file in the folder and
// renamed into place, so a reader sees a whole entry or none, and two runs
// storing the same entry at once both succeed (the last rename wins; both
// hold the same bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The folder in force: $OMBRILA_CACHE_DIR when set, else
// $XDG_CACHE_HOME/ombrila, else $HOME/.cache/ombrila; "" (no cache) when
// OMBRILA_CACHE is "off" or none of the three is set. The folder need not
// exist yet.
std::string cache_folder();

struct CacheLimits {
    int entries = 64;                       // entries kept, newest first
    std::uintmax_t bytes = 512ull << 20;    // total size of the entries kept
};

// The payload of entry `name` of `folder`; nothing when it is missing,
// unreadable, cut short or damaged (length or checksum wrong). A hit marks
// the entry as just used, so that it is kept longest.
std::optional<std::string> read_cache_entry(const std::string& folder, const std::string& name);

// Stores `payload` as entry `name`, creating the folder when missing, then
// removes the least recently used entries beyond `limits` and temporary
// files left by runs that ended mid-write. Returns false when the entry
// could not be stored; the caller goes on without it.
bool write_cache_entry(const std::string& folder, const std::string& name,
                       const std::string& payload, const CacheLimits& limits = CacheLimits());

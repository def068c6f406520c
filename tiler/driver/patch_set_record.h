// The patch sets of a run as bytes, for the patch-set cache.
//
// A compact binary form of its own: whole numbers as variable-length
// (zigzag) bytes, so the many small ids and the zeros of a patch's unused
// tile cells take one byte each; doubles as their 8 bytes, so densities
// come back bit for bit; texts and byte strings with their length first.
// A group's sequence index is left out when it is the inverse of its
// sequence list (as enumeration leaves it) and rebuilt on reading.
#pragma once

#include "shared_patch_sets.h"

#include <optional>
#include <string>

// The groups, presets, console text and files of `sets` (made or not),
// led by `key`.
std::string encode_patch_sets(const SharedPatchSets& sets, const std::string& key);

// What decoding found: the patch sets, marked made, or why there are none.
struct DecodedPatchSets {
    std::optional<SharedPatchSets> sets;
    std::string problem;  // e.g. "was made for other settings"; empty when `sets` is set
};

// The patch sets of `bytes`. Nothing when the bytes are not a whole record
// of this form, were made for another key, or would take more than
// record_memory_limit bytes of records and containers (a count of cheap
// items such as empty lists could otherwise ask for forty times the bytes).
// Only the form is checked here: what the values mean is check_patch_sets'.
DecodedPatchSets decode_patch_sets(const std::string& bytes, const std::string& key);

constexpr std::size_t record_memory_limit = std::size_t(128) << 20;

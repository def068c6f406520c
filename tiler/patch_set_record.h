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

// The patch sets of `bytes`, marked made; nothing when the bytes are not
// a whole record of this form or were made for another key.
std::optional<SharedPatchSets> decode_patch_sets(const std::string& bytes, const std::string& key);

// FNV-1a, 64 bits: a hash that is the same in every build and on every
// machine (std::hash is not), for cache file names and entry checksums.
#pragma once

#include <cstdint>
#include <string_view>

constexpr std::uint64_t fnv1a_basis = 14695981039346656037ull;

// The hash of `bytes`, continuing from `hash` (the basis for a new one).
inline std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = fnv1a_basis)
{
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The deflate of one strip of a PNG's filtered rows into its IDAT chunk,
// by the library a DeflateSetting names (deflate_isal.h, deflate_zlib.h).
#pragma once

#include "io/png_format.h"

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// An allocator whose resize() leaves new bytes unset: a strip's chunk is
// sized for the strip stored as it is, but deflate fills only the
// compressed bytes, so the rest is never touched and its pages never
// become resident.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A strip's chunk: length, type, data and CRC, grown as the data needs.
using StripChunk = std::vector<unsigned char, UnsetAllocator<unsigned char>>;

// How a strip's bytes given to a deflater end: more follow, the strip ends
// (a sync flush to a byte boundary) or the stream ends.
enum class StripEnd { more, strip, stream };

// One raw deflate stream a strip, into a chunk: the data goes from `used`
// on, and the chunk's last 4 bytes stay free for the CRC.
class StripDeflater {
public:
    virtual ~StripDeflater() = default;
    // Starts a new stream; false when the deflater could not be set up.
    virtual bool reset() = 0;
    virtual bool add(const unsigned char* data, std::size_t size, StripEnd end, StripChunk& chunk,
                     std::size_t& used) = 0;
};

// Doubles the chunk when fewer than 64 bytes are left before its CRC.
void make_chunk_room(StripChunk& chunk, std::size_t used);

// The deflater of `setting`'s library; reset() fails on a level the
// library does not have.
std::unique_ptr<StripDeflater> make_strip_deflater(const DeflateSetting& setting);

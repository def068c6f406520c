// Items made in parallel on the pool and used one at a time, in order.
//
// The output's painters and encoders make bands and strips on the pool's
// threads (output_pool.h) while one writer takes them in order; only a
// ring of slots exists at a time, so memory stays bounded whatever the
// size of the image.
#pragma once

#include <cstddef>
#include <functional>

// Makes items 0 .. count-1 with make(item, slot) on the pool's threads and
// hands each to use(item, slot) in order, one at a time. Item i is made
// into slot i % slots, so at most `slots` items exist (and are made) at a
// time; a slot's contents stay the item's until its use returns. `use`
// returns false to stop. Returns false when an item could not be made for
// want of memory (make threw std::bad_alloc or OpenCV's failed allocation)
// or used; anything else make or use throws is thrown again once the
// pipeline has stopped. No call of make or use is running when it returns.
bool make_in_order(long count, std::size_t slots,
                   const std::function<void(long item, std::size_t slot)>& make,
                   const std::function<bool(long item, std::size_t slot)>& use);

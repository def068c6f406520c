// The size of the process's one pool of worker threads (output_pool.h).
#pragma once

#include <cstddef>

// Sizes the pool: `threads` > 0 threads (--threads), or 0 for the default:
// OMBRILA_PNG_THREADS when set to a positive number (benchmarks mimic small
// machines with it), else one per core the process may run on. Only the
// first sizing counts: call it at start-up, before any output; once the
// pool exists later calls change nothing.
void set_output_threads(int threads);

// Threads of the pool (sized by default on first use). Strip plans and band
// heights follow it, so it stays the same for the whole process.
int output_thread_count();

// Bytes the band slots of all banded images in flight may take together,
// for a pool of `threads`.
std::size_t band_budget_bytes(int threads);

// Tests only: makes the pool act as if sized to `threads` (0: its own size
// again). Never while output is in flight.
void set_output_threads_for_tests(int threads);

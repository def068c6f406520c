// The run's random sequence: the numbers rand() gives after srand(seed) in
// the GNU C library (its additive feedback generator of degree 31), so a
// fixed seed keeps its results, drawn inline and without the lock rand()
// takes on every call (the patch search draws tens of millions).
#pragma once

#include <cstdint>

class RandomSequence {
public:
    static constexpr int max = 2147483647; // the largest draw, RAND_MAX there

    explicit RandomSequence(unsigned seed = 1) { reseed(seed); }

    // Starts the sequence again, as srand(seed) does.
    void reseed(unsigned seed);

    // The next number, 0 .. max.
    int next()
    {
        state_[front_] += state_[rear_];
        const int value = static_cast<int>(state_[front_] >> 1);
        front_ = front_ == degree - 1 ? 0 : front_ + 1;
        rear_ = rear_ == degree - 1 ? 0 : rear_ + 1;
        return value;
    }

private:
    static constexpr int degree = 31;
    static constexpr int separation = 3;

    std::uint32_t state_[degree];
    int front_ = separation;
    int rear_ = 0;
};

// The largest seed: a seed is an unsigned 32-bit number, as srand() takes
// it, and is printed and given back (random_seed, --seed) in that form.
constexpr unsigned long long max_seed = 4294967295ULL;

// The seed of a run that names none, from the time in microseconds and the
// process id. For one time every process id gives a seed of its own, and
// for one process every microsecond within about 71 minutes does, so runs
// started together (a parallel batch, a loop) never share a mosaic.
unsigned mixed_seed(std::uint64_t microseconds, std::uint32_t process_id);

// mixed_seed() of the time of day and this process.
unsigned default_seed();

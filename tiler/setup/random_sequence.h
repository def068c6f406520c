// The run's random sequence: the numbers rand() gives after srand(seed) in
// the GNU C library (its additive feedback generator of degree 31), so a
// fixed seed keeps its results, drawn inline and without the lock rand()
// takes on every call (the patch search draws tens of millions).
#pragma once

#include <cstdint>

class RandomSequence {
public:
    static constexpr int max = 2147483647; // the largest draw, RAND_MAX there
    static constexpr int lookahead = 512;  // the most numbers ahead() shows

    explicit RandomSequence(unsigned seed = 1) { reseed(seed); }

    // Starts the sequence again, as srand(seed) does.
    void reseed(unsigned seed);

    // The next number, 0 .. max.
    int next()
    {
        if (position_ == end_)
            draw_ahead();
        return static_cast<int>(word_[position_++] >> 1);
    }

    // The next `count` numbers (1 .. lookahead) without drawing them:
    // ahead(count)[i] is what the (i + 1)-th next() would give. The words
    // are the generator's own, the number is the word shifted right by one.
    // Valid until the next call of a non-const member.
    const std::uint32_t* ahead(int count)
    {
        if (end_ - position_ < count)
            draw_ahead();
        return word_ + position_;
    }

    // Draws `count` numbers, as many next() would, seen before by ahead().
    void skip(int count) { position_ += count; }

private:
    static constexpr int degree = 31;
    static constexpr int separation = 3;
    static constexpr int capacity = degree + lookahead;

    // Moves the last `degree` words drawn and those ahead to the front and
    // fills the rest of the buffer: `lookahead` words are then ahead.
    void draw_ahead();

    // word_[position_ - degree .. position_): the last words drawn, the
    // generator's state; word_[position_ .. end_): words computed ahead.
    // Each word is the sum of those `degree` and `separation` before it.
    std::uint32_t word_[capacity];
    int position_ = degree;
    int end_ = degree;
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

#include "setup/random_sequence.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

void RandomSequence::reseed(unsigned seed)
{
    // Seed 0 would leave the state all zero; it starts as seed 1.
    if (seed == 0)
        seed = 1;
    // The state words follow a multiplicative congruential sequence
    // (16807 * word mod 2^31 - 1, with Schrage's split so nothing
    // overflows), in the signed 32-bit words of the original.
    std::int32_t word = static_cast<std::int32_t>(seed);
    std::uint32_t state[degree];
    state[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < degree; ++i) {
        const long high = word / 127773;
        const long low = word % 127773;
        word = static_cast<std::int32_t>(16807 * low - 2836 * high);
        if (word < 0)
            word += 2147483647;
        state[i] = static_cast<std::uint32_t>(word);
    }
    // The C library keeps these words in a ring and adds word k to word
    // k + separation in place. Read as a sequence in which every word is
    // the sum of the words `degree` and `separation` places before it, the
    // history starts at word `separation` and ends with words 0, 1, 2.
    std::rotate_copy(state, state + separation, state + degree, word_);
    position_ = degree;
    end_ = degree;
    // The first ten rounds of the state are discarded.
    draw_ahead();
    skip(10 * degree);
}

void RandomSequence::draw_ahead()
{
    const int kept = end_ - position_ + degree;
    std::copy(word_ + position_ - degree, word_ + end_, word_);
    position_ = degree;
    // Three sums in registers, one a word in turn, each the word
    // `separation` before the next: no word is read back from memory
    // right after it was stored.
    static_assert(separation == 3, "three running sums");
    std::uint32_t a = word_[kept - 3];
    std::uint32_t b = word_[kept - 2];
    std::uint32_t c = word_[kept - 1];
    int i = kept;
    for (; i + 3 <= capacity; i += 3) {
        a += word_[i - degree];
        word_[i] = a;
        b += word_[i + 1 - degree];
        word_[i + 1] = b;
        c += word_[i + 2 - degree];
        word_[i + 2] = c;
    }
    for (; i < capacity; ++i)
        word_[i] = word_[i - degree] + word_[i - separation];
    end_ = capacity;
}

namespace {

// A bijection of 32-bit words that spreads every input bit over the word
// (multiplications by odd numbers and xor-shifts can each be undone).
std::uint32_t scramble(std::uint32_t word)
{
    word *= 0x9E3779B1u;
    word ^= word >> 16;
    word *= 0x85EBCA6Bu;
    word ^= word >> 13;
    word *= 0xC2B2AE35u;
    word ^= word >> 16;
    return word;
}

} // namespace

unsigned mixed_seed(std::uint64_t microseconds, std::uint32_t process_id)
{
    // For a fixed process id the seed is a one-to-one function of the low
    // time word (xor with the scrambled high word keeps it so), and for a
    // fixed time a one-to-one function of the process id.
    const auto low = static_cast<std::uint32_t>(microseconds);
    const auto high = static_cast<std::uint32_t>(microseconds >> 32);
    const std::uint32_t time_part = scramble(low ^ scramble(high));
    const std::uint32_t process_part = scramble(process_id);
    return time_part ^ process_part;
}

unsigned default_seed()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    return mixed_seed(static_cast<std::uint64_t>(microseconds), static_cast<std::uint32_t>(::getpid()));
}

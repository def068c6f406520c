#include "setup/random_sequence.h"

#include <unistd.h>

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
    state_[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < degree; ++i) {
        const long high = word / 127773;
        const long low = word % 127773;
        word = static_cast<std::int32_t>(16807 * low - 2836 * high);
        if (word < 0)
            word += 2147483647;
        state_[i] = static_cast<std::uint32_t>(word);
    }
    front_ = separation;
    rear_ = 0;
    // The first ten rounds of the state are discarded.
    for (int i = 0; i < 10 * degree; ++i)
        next();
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

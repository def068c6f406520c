#include "setup/random_sequence.h"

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

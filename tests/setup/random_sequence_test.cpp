#include "setup/random_sequence.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The sequence is the C library's rand() after srand(seed), number for
// number, for small, large and wrapping seeds (seeds of 2^31 and above are
// negative words in the state), and again after a reseed.
TEST(RandomSequence, DrawsWhatRandDrawsAfterSrand)
{
    static_assert(RandomSequence::max == RAND_MAX, "the draws span rand()'s range");
    const unsigned seeds[] = {0u,          1u,          7u,          12345u,     127773u,
                              1766690000u, 2147483647u, 2147483648u, 3000000000u, 4294967295u};
    RandomSequence sequence(99);
    for (unsigned seed : seeds) {
        std::srand(seed);
        sequence.reseed(seed);
        for (int i = 0; i < 200000; ++i) {
            const int expected = std::rand();
            const int drawn = sequence.next();
            if (drawn != expected) {
                ADD_FAILURE() << "seed " << seed << ", draw " << i << ": " << drawn << " instead of "
                              << expected;
                break;
            }
        }
    }
}

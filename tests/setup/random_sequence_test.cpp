#include "setup/random_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>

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

// Runs started in the same microsecond (a parallel batch) differ by their
// process ids, and one process's runs by their microseconds.
TEST(DefaultSeed, DiffersBetweenProcessesOfOneMicrosecondAndMicrosecondsOfOneProcess)
{
    const std::uint64_t now = 1767225600123456ULL; // a microsecond of 2026
    std::set<unsigned> by_process;
    for (std::uint32_t pid = 1; pid <= 100000; ++pid)
        by_process.insert(mixed_seed(now, pid));
    EXPECT_EQ(100000u, by_process.size());
    std::set<unsigned> by_time;
    for (std::uint64_t t = now; t < now + 100000; ++t)
        by_time.insert(mixed_seed(t, 4242));
    EXPECT_EQ(100000u, by_time.size());
    // The high time word counts too: 2^32 microseconds later is another seed.
    EXPECT_NE(mixed_seed(now, 4242), mixed_seed(now + (1ULL << 32), 4242));
}

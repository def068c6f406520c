#include "setup/random_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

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

// Numbers seen ahead are those next() gives, and skipping draws them:
// looks of every length, from every position of the buffer, stay on
// rand()'s sequence.
TEST(RandomSequence, AheadShowsAndSkipDrawsTheNextNumbers)
{
    std::srand(31337);
    RandomSequence sequence(31337);
    int drawn = 0;
    for (int step = 0; step < 3000; ++step) {
        const int count = 1 + (step * 37) % RandomSequence::lookahead;
        const std::uint32_t* words = sequence.ahead(count);
        std::vector<int> seen(count);
        for (int i = 0; i < count; ++i)
            seen[i] = static_cast<int>(words[i] >> 1);
        const int taken = step % 3 == 0 ? count : (step * 13) % count;
        sequence.skip(taken);
        for (int i = 0; i < count; ++i) {
            const int expected = std::rand();
            ASSERT_EQ(expected, seen[i]) << "step " << step << ", number " << drawn + i;
            if (i >= taken) {
                ASSERT_EQ(expected, sequence.next()) << "step " << step << ", number " << drawn + i;
            }
        }
        drawn += count;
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

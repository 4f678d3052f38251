#include "cases/near_duplicates.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <tuple>

#include "media/perceptual_hash.h"

namespace quill {
namespace {

std::string hex16(std::uint64_t value, bool upper = false) {
    char text[17];
    std::snprintf(text, sizeof text, upper ? "%016llX" : "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The rule the index must reproduce: every pair, in candidate order.
std::vector<NearPair> all_pairs(const std::vector<std::optional<std::string>>& phashes) {
    std::vector<NearPair> pairs;
    for (std::size_t i = 0; i < phashes.size(); ++i) {
        for (std::size_t j = i + 1; j < phashes.size(); ++j) {
            if (!phashes[i] || !phashes[j]) continue;
            // No distance and distance 0 both leave the pair out.
            const int distance = hash_distance(*phashes[i], *phashes[j]).value_or(0);
            if (distance >= 1 && distance <= kNearDuplicateDistance) pairs.push_back({i, j, distance});
        }
    }
    return pairs;
}

// Every pair of the 64-bit values within the distance, in candidate order.
std::vector<NearPair> near_pairs_of(const std::vector<std::uint64_t>& values) {
    std::vector<NearPair> pairs;
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t j = i + 1; j < values.size(); ++j) {
            const int distance = std::popcount(values[i] ^ values[j]);
            if (distance >= 1 && distance <= kNearDuplicateDistance) pairs.push_back({i, j, distance});
        }
    }
    return pairs;
}

// Whether the search found exactly the expected pairs, in their order.
::testing::AssertionResult same_pairs(const std::vector<NearPair>& found, const std::vector<NearPair>& expected) {
    if (found.size() != expected.size()) {
        return ::testing::AssertionFailure() << found.size() << " pairs instead of " << expected.size();
    }
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (std::tie(found[k].first, found[k].second, found[k].distance) !=
            std::tie(expected[k].first, expected[k].second, expected[k].distance)) {
            return ::testing::AssertionFailure() << "pair " << k << " is (" << found[k].first << ", " << found[k].second
                                                 << ", " << found[k].distance << ") instead of (" << expected[k].first
                                                 << ", " << expected[k].second << ", " << expected[k].distance << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

std::uint64_t flip_bits(std::uint64_t value, int count, std::mt19937_64& random) {
    for (int flipped = 0; flipped < count; ++flipped) value ^= std::uint64_t{1} << (random() % 64);
    return value;
}

TEST(NearDuplicates, IndexedSearchEqualsTheAllPairsRule) {
    std::mt19937_64 random(20260304);
    std::vector<std::optional<std::string>> phashes;
    // Clusters around a few seeds give pairs at every distance from 0 to
    // beyond 10, including pairs close in several blocks at once.
    for (int seed = 0; seed < 12; ++seed) {
        const std::uint64_t centre = random();
        for (int member = 0; member < 25; ++member) {
            const std::uint64_t value = flip_bits(centre, static_cast<int>(random() % 14), random);
            phashes.push_back(hex16(value, member % 5 == 0));
        }
    }
    for (int loose = 0; loose < 200; ++loose) phashes.push_back(hex16(random()));
    // Texts in other forms: junk, other lengths (compared among themselves),
    // none at all.
    phashes.push_back("zzzzzzzzzzzzzzzz");
    phashes.push_back(std::nullopt);
    phashes.push_back("0123456789abcdef0123456789abcdef");
    phashes.push_back("0123456789abcdef0123456789abcdee");
    phashes.push_back("fff");
    phashes.push_back("ffe");
    const std::string repeated = *phashes[3];
    phashes.push_back(repeated);
    std::shuffle(phashes.begin(), phashes.end(), random);

    const auto expected = all_pairs(phashes);
    ASSERT_GT(expected.size(), 100u);
    for (NearKeys keys : {NearKeys::by_count, NearKeys::narrow, NearKeys::wide}) {
        EXPECT_TRUE(same_pairs(find_near_pairs(phashes, 0, keys), expected)) << "keys " << static_cast<int>(keys);
    }
}

TEST(NearDuplicates, ThreadsShareTheWorkAndMissNoPair) {
    std::mt19937_64 random(99);
    std::vector<std::uint64_t> values;
    for (int i = 0; i < 3000; ++i) {
        values.push_back(i % 4 == 0 && i > 0 ? flip_bits(values[random() % values.size()], 1 + random() % 11, random)
                                             : random());
    }
    std::vector<std::optional<std::string>> phashes;
    for (std::uint64_t value : values) phashes.push_back(hex16(value));

    const std::vector<NearPair> expected = near_pairs_of(values);
    ASSERT_GT(expected.size(), 300u);
    for (NearKeys keys : {NearKeys::narrow, NearKeys::wide}) {
        EXPECT_TRUE(same_pairs(find_near_pairs(phashes, 3, keys), expected)) << "keys " << static_cast<int>(keys);
    }
}

TEST(NearDuplicates, DistanceLimitsAndUnreadableTexts) {
    const std::uint64_t base = 0x0123456789abcdefULL;
    const std::uint64_t ten_bits = 0x3ffULL;  // ten low bits
    const std::uint64_t eleven_bits = 0x7ffULL;
    const std::vector<std::optional<std::string>> phashes{
        hex16(base), hex16(base), hex16(base ^ ten_bits), hex16(base ^ eleven_bits << 32), "0123456789abcdeg",
    };
    const auto pairs = find_near_pairs(phashes);
    ASSERT_EQ(pairs.size(), 2u);
    using Found = std::tuple<std::size_t, std::size_t, int>;
    EXPECT_EQ(Found(pairs[0].first, pairs[0].second, pairs[0].distance), Found(0, 2, 10));
    EXPECT_EQ(Found(pairs[1].first, pairs[1].second, pairs[1].distance), Found(1, 2, 10));
}

// Ten differing bits spread as evenly as they go over the blocks of either
// key layout: the pair lies within the radius of only one block, or of none
// when an eleventh bit joins.
TEST(NearDuplicates, PairsSpreadOverEveryBlockAreFound) {
    const std::uint64_t base = 0xfedcba9876543210ULL;
    auto bits_at = [](std::initializer_list<int> positions) {
        std::uint64_t mask = 0;
        for (int position : positions) mask |= std::uint64_t{1} << position;
        return mask;
    };
    // Wide keys: blocks of 16 bits, 3 + 3 + 3 + 1 and 3 + 3 + 2 + 2.
    const std::uint64_t wide_spread = bits_at({0, 5, 9, 16, 20, 31, 32, 40, 47, 63});
    const std::uint64_t wide_even = bits_at({1, 2, 3, 17, 18, 19, 33, 34, 49, 50});
    // Narrow keys: blocks of 11, 11, 11, 11, 10, 10 bits, 2 + 2 + 2 + 2 + 1 + 1.
    const std::uint64_t narrow_even = bits_at({0, 10, 11, 21, 22, 32, 33, 43, 44, 54});
    const std::uint64_t eleven = wide_even | bits_at({60});
    // Narrow keys, 2 + 2 + 2 + 2 + 2 + 0: only the last block, whose radius is 0, holds the pair.
    const std::uint64_t narrow_last = bits_at({0, 1, 11, 12, 22, 23, 33, 34, 44, 45});
    const std::vector<std::optional<std::string>> phashes{hex16(base),
                                                          hex16(base ^ wide_spread),
                                                          hex16(base ^ wide_even),
                                                          hex16(base ^ narrow_even),
                                                          hex16(base ^ eleven),
                                                          hex16(base ^ narrow_last)};
    for (NearKeys keys : {NearKeys::narrow, NearKeys::wide}) {
        const auto pairs = find_near_pairs(phashes, 1, keys);
        std::vector<std::pair<std::size_t, std::size_t>> from_first;
        for (const NearPair& pair : pairs) {
            if (pair.first == 0) from_first.emplace_back(pair.second, static_cast<std::size_t>(pair.distance));
        }
        const std::vector<std::pair<std::size_t, std::size_t>> expected{{1, 10}, {2, 10}, {3, 10}, {5, 10}};
        EXPECT_EQ(from_first, expected) << "keys " << static_cast<int>(keys);
    }
}

// The vector comparisons (where the processor has them) and the plain ones
// against the all-pairs rule, on clusters that fill buckets of every size up
// to beyond 32 hashes, with pairs at distances 10 and 11 and pairs close in
// several blocks at once.
TEST(NearDuplicates, VectorAndPortableComparisonsFindTheSamePairs) {
    std::mt19937_64 random(4242);
    std::vector<std::uint64_t> values;
    for (int cluster = 0; cluster < 8; ++cluster) {
        const std::uint64_t centre = random();
        // Flips above the low 16 bits keep a cluster in one bucket of the
        // first block in both layouts; the first clusters are the largest.
        const int members = 70 - 8 * cluster;
        for (int member = 0; member < members; ++member) {
            std::uint64_t value = centre;
            for (int flip = static_cast<int>(random() % 12); flip > 0; --flip) {
                value ^= std::uint64_t{1} << (16 + random() % 48);
            }
            values.push_back(value);
        }
    }
    const std::uint64_t base = random();
    values.push_back(base);
    values.push_back(base);                       // distance 0: no pair
    values.push_back(base ^ 0x8000810180110221);  // 10 bits, spread over the blocks
    values.push_back(base ^ 0x00000000000003ff);  // 10 bits in one block
    values.push_back(base ^ 0x00000000000007ff);  // 11 bits
    values.push_back(base ^ 0x8004810180110221);  // 11 bits, spread
    for (int loose = 0; loose < 1500; ++loose) {
        values.push_back(loose % 3 == 0 ? flip_bits(values[random() % values.size()], 1 + random() % 12, random)
                                        : random());
    }
    std::shuffle(values.begin(), values.end(), random);
    std::vector<std::optional<std::string>> phashes;
    for (std::uint64_t value : values) phashes.push_back(hex16(value));

    const std::vector<NearPair> expected = near_pairs_of(values);
    std::set<int> distances;
    for (const NearPair& pair : expected) distances.insert(pair.distance);
    ASSERT_GT(expected.size(), 2000u);
    ASSERT_EQ(distances.size(), static_cast<std::size_t>(kNearDuplicateDistance));
    for (NearInstructions instructions : {NearInstructions::best, NearInstructions::portable}) {
        for (NearKeys keys : {NearKeys::narrow, NearKeys::wide}) {
            for (unsigned threads : {1u, 2u}) {
                EXPECT_TRUE(same_pairs(find_near_pairs(phashes, threads, keys, instructions), expected))
                    << "keys " << static_cast<int>(keys) << ", instructions " << static_cast<int>(instructions)
                    << ", threads " << threads;
            }
        }
    }
}

}  // namespace
}  // namespace quill

#include "cases/near_duplicates.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <exception>
#include <map>
#include <string_view>
#include <thread>

#include "media/perceptual_hash.h"

namespace quill {

namespace {

// Multi-index hashing: the 64 bits are cut into six blocks of 11 or 10 bits.
// Two hashes within distance 10 cannot differ in 2 or more bits of all six
// blocks (that would be 12 bits), so in some block they agree or differ in
// one bit. Each hash therefore only meets the hashes filed under its own key
// or a one-bit neighbour of it in some block: 6 x 12 small buckets, scanned
// as contiguous arrays, instead of every other hash.
constexpr int kBlocks = 6;
constexpr std::array<int, kBlocks> kBlockBits{11, 11, 11, 11, 10, 10};
constexpr int kBlockRadius = 1;
static_assert(kBlocks * (kBlockRadius + 1) > kNearDuplicateDistance, "some block must lie within the radius");
static_assert(kBlockBits[0] + kBlockBits[1] + kBlockBits[2] + kBlockBits[3] + kBlockBits[4] + kBlockBits[5] == 64);

constexpr std::array<int, kBlocks> kBlockShift = [] {
    std::array<int, kBlocks> shifts{};
    for (int block = 1; block < kBlocks; ++block) shifts[block] = shifts[block - 1] + kBlockBits[block - 1];
    return shifts;
}();

std::uint32_t block_of(std::uint64_t value, int block) {
    return static_cast<std::uint32_t>((value >> kBlockShift[block]) & ((std::uint64_t{1} << kBlockBits[block]) - 1));
}

enum class UpperCase { digit, other };

int hex_digit(char c, UpperCase upper_case) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (upper_case == UpperCase::digit && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hash as a 64-bit number when its text is exactly 16 hexadecimal digits.
std::optional<std::uint64_t> parse_hash64(std::string_view text, UpperCase upper_case) {
    if (text.size() != 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_digit(c, upper_case);
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// One block's buckets: the hashes sorted by that block's bits, bucket k
// holding entries start[k] .. start[k + 1], each entry a value with its
// position, so that a bucket is scanned without leaving the array.
struct Entry {
    std::uint64_t value;
    std::uint32_t position;
};

struct BlockIndex {
    std::vector<std::uint32_t> start;
    std::vector<Entry> entries;
};

BlockIndex build_block_index(const std::vector<std::uint64_t>& values, int block) {
    const std::size_t buckets = std::size_t{1} << kBlockBits[block];
    BlockIndex index;
    index.start.assign(buckets + 1, 0);
    for (std::uint64_t value : values) ++index.start[block_of(value, block) + 1];
    for (std::size_t k = 0; k < buckets; ++k) index.start[k + 1] += index.start[k];
    index.entries.resize(values.size());
    std::vector<std::uint32_t> fill(index.start.begin(), index.start.end() - 1);
    for (std::uint32_t position = 0; position < values.size(); ++position) {
        index.entries[fill[block_of(values[position], block)]++] = {values[position], position};
    }
    return index;
}

// Whether a pair that lies within the radius in `block` was already met in
// an earlier block; each pair is reported by the first block that finds it.
bool met_in_earlier_block(std::uint64_t difference, int block) {
    for (int earlier = 0; earlier < block; ++earlier) {
        if (std::popcount(block_of(difference, earlier)) <= kBlockRadius) return true;
    }
    return false;
}

void add_pair(const Entry& first, const Entry& second, int distance, const std::vector<std::size_t>& owners,
              std::vector<NearPair>& pairs) {
    const std::size_t a = owners[first.position];
    const std::size_t b = owners[second.position];
    pairs.push_back({std::min(a, b), std::max(a, b), distance});
}

// Compares every entry of one bucket with every entry of another (or, when
// they are the same bucket, every pair within it once). Built twice; the
// variant with the processor's population-count instruction is chosen at
// load time where the processor has one.
__attribute__((target_clones("popcnt", "default"))) void compare_buckets(const Entry* first, const Entry* first_end,
                                                                         const Entry* second, const Entry* second_end,
                                                                         bool same_bucket, int block,
                                                                         const std::vector<std::size_t>& owners,
                                                                         std::vector<NearPair>& pairs) {
    for (const Entry* a = first; a < first_end; ++a) {
        for (const Entry* b = same_bucket ? a + 1 : second; b < second_end; ++b) {
            const std::uint64_t difference = a->value ^ b->value;
            const int distance = __builtin_popcountll(difference);
            if (distance > kNearDuplicateDistance || distance == 0) continue;
            if (met_in_earlier_block(difference, block)) continue;
            add_pair(*a, *b, distance, owners, pairs);
        }
    }
}

// Pairs among the 16-digit hashes; `owners` maps positions back to candidates.
// Bucket by bucket rather than hash by hash: a bucket and its neighbours stay
// in the cache while all their pairs are compared. Worker `part` of `parts`
// takes every parts-th bucket of each block.
void add_indexed_pairs_part(const std::array<BlockIndex, kBlocks>& indexes, const std::vector<std::size_t>& owners,
                            unsigned part, unsigned parts, std::vector<NearPair>& pairs) {
    for (int block = 0; block < kBlocks; ++block) {
        const BlockIndex& index = indexes[block];
        const Entry* entries = index.entries.data();
        const std::uint32_t buckets = std::uint32_t{1} << kBlockBits[block];
        for (std::uint32_t key = part; key < buckets; key += parts) {
            const Entry* first = entries + index.start[key];
            const Entry* first_end = entries + index.start[key + 1];
            if (first == first_end) continue;
            compare_buckets(first, first_end, first, first_end, true, block, owners, pairs);
            // Each one-bit neighbour pair of buckets once, from its lower key.
            for (int bit = 0; bit < kBlockBits[block]; ++bit) {
                const std::uint32_t neighbour = key ^ (std::uint32_t{1} << bit);
                if (neighbour < key) continue;
                compare_buckets(first, first_end, entries + index.start[neighbour],
                                entries + index.start[neighbour + 1], false, block, owners, pairs);
            }
        }
    }
}

// Below this many hashes a second thread costs more than it saves.
constexpr std::size_t kParallelFrom = 20000;
constexpr unsigned kMostThreads = 8;

void add_indexed_pairs(const std::vector<std::uint64_t>& values, const std::vector<std::size_t>& owners,
                       unsigned threads, std::vector<NearPair>& pairs) {
    if (values.size() < 2) return;
    std::array<BlockIndex, kBlocks> indexes;
    for (int block = 0; block < kBlocks; ++block) indexes[block] = build_block_index(values, block);

    unsigned parts = threads;
    if (parts == 0) {
        parts = values.size() < kParallelFrom ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
    }
    std::vector<std::vector<NearPair>> found(parts);
    std::vector<std::exception_ptr> failures(parts);
    {
        std::vector<std::jthread> workers;
        for (unsigned part = 1; part < parts; ++part) {
            workers.emplace_back([&, part] {
                try {
                    add_indexed_pairs_part(indexes, owners, part, parts, found[part]);
                } catch (...) {
                    failures[part] = std::current_exception();
                }
            });
        }
        add_indexed_pairs_part(indexes, owners, 0, parts, found[0]);
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    for (const auto& part : found) pairs.insert(pairs.end(), part.begin(), part.end());
}

void add_pair_if_near(std::size_t first, std::size_t second, std::string_view first_text, std::string_view second_text,
                      std::vector<NearPair>& pairs) {
    // No distance and distance 0 both leave the pair out.
    const int distance = hash_distance(first_text, second_text).value_or(0);
    if (distance >= 1 && distance <= kNearDuplicateDistance) {
        pairs.push_back({std::min(first, second), std::max(first, second), distance});
    }
}

}  // namespace

std::vector<NearPair> find_near_pairs(std::span<const std::optional<std::string>> phashes, unsigned threads) {
    std::vector<std::uint64_t> values;
    std::vector<std::size_t> owners;
    // Texts of any other form (imported hashes of other lengths, stray
    // characters) go by the general distance rule, which only ever pairs
    // texts of equal length.
    std::map<std::size_t, std::vector<std::size_t>> others_by_length;
    // Upper-case texts (imported ones may carry them) join the numbers only
    // if the distance rule reads them as the same digits.
    const UpperCase upper_case =
        hash_distance("0123456789ABCDEF", "0123456789abcdef") == 0 ? UpperCase::digit : UpperCase::other;
    for (std::size_t candidate = 0; candidate < phashes.size(); ++candidate) {
        if (!phashes[candidate]) continue;
        const std::string& text = *phashes[candidate];
        if (auto value = parse_hash64(text, upper_case)) {
            values.push_back(*value);
            owners.push_back(candidate);
        } else if (hash_distance(text, text)) {
            others_by_length[text.size()].push_back(candidate);
        }
    }

    std::vector<NearPair> pairs;
    add_indexed_pairs(values, owners, threads, pairs);
    for (const auto& [length, group] : others_by_length) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            for (std::size_t j = i + 1; j < group.size(); ++j) {
                add_pair_if_near(group[i], group[j], *phashes[group[i]], *phashes[group[j]], pairs);
            }
            if (length != 16) continue;
            for (std::size_t owner : owners) {
                add_pair_if_near(group[i], owner, *phashes[group[i]], *phashes[owner], pairs);
            }
        }
    }

    std::sort(pairs.begin(), pairs.end(), [](const NearPair& left, const NearPair& right) {
        return left.first != right.first ? left.first < right.first : left.second < right.second;
    });
    return pairs;
}

}  // namespace quill

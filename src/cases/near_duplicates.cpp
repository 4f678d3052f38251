#include "cases/near_duplicates.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <string_view>

#include "ingest/perceptual_hash.h"

namespace quill {

namespace {

// Multi-index hashing: the 64 bits split into four blocks of 16. Two hashes
// within distance 10 cannot differ in 3 or more bits of every block (that
// would be 12 bits), so some block of theirs is within 2 bits; probing each
// block's neighbourhood of radius 2 finds every such pair.
constexpr int kBlocks = 4;
constexpr int kBlockBits = 16;
constexpr int kBlockRadius = kNearDuplicateDistance / kBlocks;
static_assert((kBlockRadius + 1) * kBlocks > kNearDuplicateDistance, "a block must stay within the radius");

constexpr std::size_t kBucketCount = std::size_t{1} << kBlockBits;

// The 16-bit masks with at most kBlockRadius bits set: 1 + 16 + 120 of them.
constexpr std::size_t kNeighbourCount = 1 + 16 + 16 * 15 / 2;
constexpr std::array<std::uint16_t, kNeighbourCount> kNeighbourMasks = [] {
    std::array<std::uint16_t, kNeighbourCount> masks{};
    std::size_t count = 0;
    for (std::uint32_t mask = 0; mask < kBucketCount; ++mask) {
        if (std::popcount(mask) <= kBlockRadius) masks[count++] = static_cast<std::uint16_t>(mask);
    }
    return masks;
}();

std::uint32_t block_of(std::uint64_t value, int block) {
    return static_cast<std::uint32_t>((value >> (block * kBlockBits)) & (kBucketCount - 1));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hash as a 64-bit number when its text is exactly 16 hexadecimal digits.
std::optional<std::uint64_t> parse_hash64(std::string_view text) {
    if (text.size() != 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// For each block, the candidates (positions in `values`) sorted by that
// block's 16 bits: bucket k holds members[start[k] .. start[k + 1]).
struct BlockIndex {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> members;
};

BlockIndex build_block_index(const std::vector<std::uint64_t>& values, int block) {
    BlockIndex index;
    index.start.assign(kBucketCount + 1, 0);
    for (std::uint64_t value : values) ++index.start[block_of(value, block) + 1];
    for (std::size_t k = 0; k < kBucketCount; ++k) index.start[k + 1] += index.start[k];
    index.members.resize(values.size());
    std::vector<std::uint32_t> fill(index.start.begin(), index.start.end() - 1);
    for (std::uint32_t position = 0; position < values.size(); ++position) {
        index.members[fill[block_of(values[position], block)]++] = position;
    }
    return index;
}

// Pairs among the 16-digit hashes; `owners` maps positions back to candidates.
void add_indexed_pairs(const std::vector<std::uint64_t>& values, const std::vector<std::size_t>& owners,
                       std::vector<NearPair>& pairs) {
    if (values.size() < 2) return;
    std::array<BlockIndex, kBlocks> indexes;
    for (int block = 0; block < kBlocks; ++block) indexes[block] = build_block_index(values, block);

    for (std::uint32_t position = 0; position < values.size(); ++position) {
        const std::uint64_t value = values[position];
        for (int block = 0; block < kBlocks; ++block) {
            const BlockIndex& index = indexes[block];
            const std::uint32_t key = block_of(value, block);
            for (std::uint16_t mask : kNeighbourMasks) {
                const std::uint32_t bucket = key ^ mask;
                for (std::uint32_t at = index.start[bucket]; at < index.start[bucket + 1]; ++at) {
                    const std::uint32_t other = index.members[at];
                    if (other <= position) continue;
                    const std::uint64_t difference = value ^ values[other];
                    const int distance = std::popcount(difference);
                    if (distance == 0 || distance > kNearDuplicateDistance) continue;
                    // A pair close in several blocks is met once per such block;
                    // only the first of them reports it.
                    bool seen_earlier = false;
                    for (int earlier = 0; earlier < block && !seen_earlier; ++earlier) {
                        seen_earlier = std::popcount(block_of(difference, earlier)) <= kBlockRadius;
                    }
                    if (!seen_earlier) pairs.push_back({owners[position], owners[other], distance});
                }
            }
        }
    }
}

void add_pair_if_near(std::size_t first, std::size_t second, std::string_view first_text,
                      std::string_view second_text, std::vector<NearPair>& pairs) {
    const std::optional<int> distance = hash_distance(first_text, second_text);
    if (distance && *distance >= 1 && *distance <= kNearDuplicateDistance) {
        pairs.push_back({std::min(first, second), std::max(first, second), *distance});
    }
}

}  // namespace

std::vector<NearPair> find_near_pairs(std::span<const std::optional<std::string>> phashes) {
    std::vector<std::uint64_t> values;
    std::vector<std::size_t> owners;
    // Texts of any other form (imported hashes of other lengths, stray
    // characters) go by the general distance rule, which only ever pairs
    // texts of equal length.
    std::map<std::size_t, std::vector<std::size_t>> others_by_length;
    for (std::size_t candidate = 0; candidate < phashes.size(); ++candidate) {
        if (!phashes[candidate]) continue;
        const std::string& text = *phashes[candidate];
        if (auto value = parse_hash64(text)) {
            values.push_back(*value);
            owners.push_back(candidate);
        } else if (hash_distance(text, text)) {
            others_by_length[text.size()].push_back(candidate);
        }
    }

    std::vector<NearPair> pairs;
    add_indexed_pairs(values, owners, pairs);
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

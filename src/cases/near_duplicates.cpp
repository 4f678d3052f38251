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

// Multi-index hashing: the 64 bits are cut into blocks, and two hashes within
// distance 10 must lie within a small radius of each other in some block (if
// they differed by more in every block, the bits would add up past 10). Each
// hash therefore only meets the hashes filed under its own key, or a key
// within the radius, in some block, instead of every other hash. Two layouts:
//  - narrow: six blocks of 11 or 10 bits, radius 1 (6 x 2 = 12 > 10). Few
//    buckets to visit, which suits up to a few hundred thousand hashes.
//  - wide: four blocks of 16 bits, radius 2 (4 x 3 = 12 > 10). More buckets
//    to visit but about 16 times fewer hashes in each, which wins beyond that.
template <int Blocks, int Radius>
struct Layout {
    static constexpr int blocks = Blocks;
    static constexpr int radius = Radius;
    std::array<int, Blocks> bits;
    std::array<int, Blocks> shift;
};

template <int Blocks, int Radius>
constexpr Layout<Blocks, Radius> make_layout(std::array<int, Blocks> bits) {
    Layout<Blocks, Radius> layout{bits, {}};
    for (int block = 1; block < Blocks; ++block) layout.shift[block] = layout.shift[block - 1] + bits[block - 1];
    return layout;
}

constexpr auto kNarrow = make_layout<6, 1>({11, 11, 11, 11, 10, 10});
constexpr auto kWide = make_layout<4, 2>({16, 16, 16, 16});

template <class L>
constexpr bool covers_every_near_pair(const L& layout) {
    int total = 0;
    for (int bits : layout.bits) total += bits;
    return total == 64 && L::blocks * (L::radius + 1) > kNearDuplicateDistance && L::radius >= 1 && L::radius <= 2;
}
static_assert(covers_every_near_pair(kNarrow) && covers_every_near_pair(kWide));

// From this many 16-digit hashes on, the wide layout is the faster one.
constexpr std::size_t kWideFrom = 200000;

template <class L>
inline std::uint32_t block_of(const L& layout, std::uint64_t value, int block) {
    return static_cast<std::uint32_t>((value >> layout.shift[block]) &
                                      ((std::uint64_t{1} << layout.bits[block]) - 1));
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
// holding slots start[k] .. start[k + 1] of `values`, with each value's
// position in `positions`. The values lie alone in their array so that the
// comparisons stream through nothing else.
struct BlockIndex {
    std::vector<std::uint32_t> start;
    std::vector<std::uint64_t> values;
    std::vector<std::uint32_t> positions;
};

template <class L>
BlockIndex build_block_index(const L& layout, const std::vector<std::uint64_t>& values, int block) {
    const std::size_t buckets = std::size_t{1} << layout.bits[block];
    BlockIndex index;
    index.start.assign(buckets + 1, 0);
    for (std::uint64_t value : values) ++index.start[block_of(layout, value, block) + 1];
    for (std::size_t k = 0; k < buckets; ++k) index.start[k + 1] += index.start[k];
    index.values.resize(values.size());
    index.positions.resize(values.size());
    std::vector<std::uint32_t> fill(index.start.begin(), index.start.end() - 1);
    for (std::uint32_t position = 0; position < values.size(); ++position) {
        const std::uint32_t slot = fill[block_of(layout, values[position], block)]++;
        index.values[slot] = values[position];
        index.positions[slot] = position;
    }
    return index;
}

// Whether a pair that lies within the radius in `block` was already met in
// an earlier block; each pair is reported by the first block that finds it.
template <class L>
bool met_in_earlier_block(const L& layout, std::uint64_t difference, int block) {
    for (int earlier = 0; earlier < block; ++earlier) {
        if (std::popcount(block_of(layout, difference, earlier)) <= L::radius) return true;
    }
    return false;
}

// Compares every slot of one bucket with every slot of another (or, when
// they are the same bucket, every pair within it once).
template <class L>
inline __attribute__((always_inline)) void compare_buckets(const L& layout, const BlockIndex& index,
                                                           std::uint32_t first, std::uint32_t first_end,
                                                           std::uint32_t second, std::uint32_t second_end,
                                                           bool same_bucket, int block,
                                                           const std::vector<std::size_t>& owners,
                                                           std::vector<NearPair>& pairs) {
    const std::uint64_t* values = index.values.data();
    for (std::uint32_t a = first; a < first_end; ++a) {
        const std::uint64_t value = values[a];
        for (std::uint32_t b = same_bucket ? a + 1 : second; b < second_end; ++b) {
            const std::uint64_t difference = value ^ values[b];
            const int distance = __builtin_popcountll(difference);
            if (distance > kNearDuplicateDistance || distance == 0) continue;
            if (met_in_earlier_block(layout, difference, block)) continue;
            const std::size_t one = owners[index.positions[a]];
            const std::size_t other = owners[index.positions[b]];
            pairs.push_back({std::min(one, other), std::max(one, other), distance});
        }
    }
}

// Compares one key's bucket with itself and with every bucket within the
// radius whose key is higher, so that each pair of buckets is met once.
template <class L>
inline __attribute__((always_inline)) void compare_key_in(const L& layout, const BlockIndex& index,
                                                          std::uint32_t key, int block,
                                                          const std::vector<std::size_t>& owners,
                                                          std::vector<NearPair>& pairs) {
    const std::uint32_t* start = index.start.data();
    const std::uint32_t first = start[key];
    const std::uint32_t first_end = start[key + 1];
    compare_buckets(layout, index, first, first_end, first, first_end, true, block, owners, pairs);
    const int bits = layout.bits[block];
    for (int bit = 0; bit < bits; ++bit) {
        const std::uint32_t one_bit = key ^ (std::uint32_t{1} << bit);
        if (one_bit > key) {
            compare_buckets(layout, index, first, first_end, start[one_bit], start[one_bit + 1], false, block, owners,
                            pairs);
        }
        if constexpr (L::radius == 2) {
            for (int second_bit = bit + 1; second_bit < bits; ++second_bit) {
                const std::uint32_t two_bits = one_bit ^ (std::uint32_t{1} << second_bit);
                if (two_bits < key) continue;
                compare_buckets(layout, index, first, first_end, start[two_bits], start[two_bits + 1], false, block,
                                owners, pairs);
            }
        }
    }
}

// Each layout's comparisons are built twice; the variant with the
// processor's population-count instruction is chosen at load time where the
// processor has one.
__attribute__((target_clones("popcnt", "default"))) void compare_narrow_key(const BlockIndex& index,
                                                                            std::uint32_t key, int block,
                                                                            const std::vector<std::size_t>& owners,
                                                                            std::vector<NearPair>& pairs) {
    compare_key_in(kNarrow, index, key, block, owners, pairs);
}

__attribute__((target_clones("popcnt", "default"))) void compare_wide_key(const BlockIndex& index, std::uint32_t key,
                                                                          int block,
                                                                          const std::vector<std::size_t>& owners,
                                                                          std::vector<NearPair>& pairs) {
    compare_key_in(kWide, index, key, block, owners, pairs);
}

template <class L>
void compare_key(const L&, const BlockIndex& index, std::uint32_t key, int block,
                 const std::vector<std::size_t>& owners, std::vector<NearPair>& pairs) {
    if constexpr (L::blocks == kWide.blocks) compare_wide_key(index, key, block, owners, pairs);
    else compare_narrow_key(index, key, block, owners, pairs);
}

// Pairs among the 16-digit hashes; `owners` maps positions back to candidates.
// Bucket by bucket rather than hash by hash: a bucket and its neighbours stay
// in the cache while all their pairs are compared. Worker `part` of `parts`
// takes every parts-th bucket of each block.
template <class L>
void add_indexed_pairs_part(const L& layout, const std::vector<BlockIndex>& indexes,
                            const std::vector<std::size_t>& owners, unsigned part, unsigned parts,
                            std::vector<NearPair>& pairs) {
    for (int block = 0; block < L::blocks; ++block) {
        const BlockIndex& index = indexes[block];
        const std::uint32_t buckets = std::uint32_t{1} << layout.bits[block];
        for (std::uint32_t key = part; key < buckets; key += parts) {
            if (index.start[key] == index.start[key + 1]) continue;
            compare_key(layout, index, key, block, owners, pairs);
        }
    }
}

// Below this many hashes a second thread costs more than it saves.
constexpr std::size_t kParallelFrom = 20000;
constexpr unsigned kMostThreads = 8;

template <class L>
void add_indexed_pairs(const L& layout, const std::vector<std::uint64_t>& values,
                       const std::vector<std::size_t>& owners, unsigned threads, std::vector<NearPair>& pairs) {
    if (values.size() < 2) return;
    std::vector<BlockIndex> indexes;
    for (int block = 0; block < L::blocks; ++block) indexes.push_back(build_block_index(layout, values, block));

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
                    add_indexed_pairs_part(layout, indexes, owners, part, parts, found[part]);
                } catch (...) {
                    failures[part] = std::current_exception();
                }
            });
        }
        add_indexed_pairs_part(layout, indexes, owners, 0, parts, found[0]);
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

std::vector<NearPair> find_near_pairs(std::span<const std::optional<std::string>> phashes, unsigned threads,
                                      NearKeys keys) {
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
    const bool wide = keys == NearKeys::wide || (keys == NearKeys::by_count && values.size() >= kWideFrom);
    if (wide) add_indexed_pairs(kWide, values, owners, threads, pairs);
    else add_indexed_pairs(kNarrow, values, owners, threads, pairs);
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

#include "cases/near_duplicates.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <exception>
#include <immintrin.h>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <thread>

#include "media/perceptual_hash.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// Multi-index hashing: the 64 bits are cut into blocks, each with a radius,
// and two hashes within distance 10 must lie within the radius of each other
// in some block (if they differed by more in every block, the bits would add
// up to at least the blocks' radii plus one each, past 10). Each hash
// therefore only meets the hashes filed under its own key, or a key within
// the radius, in some block, instead of every other hash. Two layouts:
//  - narrow: six blocks of 11 or 10 bits, of radius 1 but the last of 0
//    (5 x 2 + 1 = 11 > 10). Few buckets to visit, which suits up to a few
//    hundred thousand hashes.
//  - wide: four blocks of 16 bits, of radius 2 but the last of 1
//    (3 x 3 + 2 = 11 > 10). More buckets to visit but about 16 times fewer
//    hashes in each, which wins beyond that.
// A smaller radius makes a block cheaper by far, so the radii add up to no
// more than they must.
template <int Blocks>
struct Layout {
    static constexpr int blocks = Blocks;
    std::array<int, Blocks> bits;
    std::array<int, Blocks> radius;
    std::array<int, Blocks> shift;
};

template <int Blocks>
constexpr Layout<Blocks> make_layout(std::array<int, Blocks> bits, std::array<int, Blocks> radius) {
    Layout<Blocks> layout{bits, radius, {}};
    for (int block = 1; block < Blocks; ++block) layout.shift[block] = layout.shift[block - 1] + bits[block - 1];
    return layout;
}

constexpr auto kNarrow = make_layout<6>({11, 11, 11, 11, 10, 10}, {1, 1, 1, 1, 1, 0});
constexpr auto kWide = make_layout<4>({16, 16, 16, 16}, {2, 2, 2, 1});

template <class L>
constexpr bool covers_every_near_pair(const L& layout) {
    int total_bits = 0;
    int total_reach = 0;
    for (int block = 0; block < L::blocks; ++block) {
        if (layout.radius[block] < 0 || layout.radius[block] > 2) return false;
        total_bits += layout.bits[block];
        total_reach += layout.radius[block] + 1;
    }
    return total_bits == 64 && total_reach > kNearDuplicateDistance;
}
static_assert(covers_every_near_pair(kNarrow) && covers_every_near_pair(kWide));

// The most keys within the radius of one key: 16 + 16 * 15 / 2 of the wide layout.
constexpr std::size_t kMostFlips = 136;

template <class L>
constexpr bool flips_fit(const L& layout) {
    for (int block = 0; block < L::blocks; ++block) {
        const int bits = layout.bits[block];
        const int radius = layout.radius[block];
        const int flips = (radius >= 1 ? bits : 0) + (radius == 2 ? bits * (bits - 1) / 2 : 0);
        if (flips > static_cast<int>(kMostFlips)) return false;
    }
    return true;
}
static_assert(flips_fit(kNarrow) && flips_fit(kWide));

// From this many 16-digit hashes on, the wide layout is the faster one; the
// vector comparisons go through the narrow layout's large buckets so fast
// that it stays ahead for longer.
constexpr std::size_t kWideFrom = 200000;
constexpr std::size_t kWideWithVectorsFrom = 400000;

template <class L>
inline std::uint32_t block_of(const L& layout, std::uint64_t value, int block) {
    return static_cast<std::uint32_t>((value >> layout.shift[block]) &
                                      ((std::uint64_t{1} << layout.bits[block]) - 1));
}

enum class UpperCase { digit, other };

// Each character's digit value, or 16 where it is no digit: a whole text is
// then read without a branch per character.
using DigitTable = std::array<std::uint8_t, 256>;

constexpr DigitTable make_digit_table(UpperCase upper_case) {
    DigitTable table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = 16;
        if (c >= '0' && c <= '9') table[c] = static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
        if (upper_case == UpperCase::digit && c >= 'A' && c <= 'F') table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return table;
}

constexpr DigitTable kLowerDigits = make_digit_table(UpperCase::other);
constexpr DigitTable kAnyCaseDigits = make_digit_table(UpperCase::digit);

// The hash as a 64-bit number when its text is exactly 16 hexadecimal digits.
std::optional<std::uint64_t> parse_hash64(std::string_view text, UpperCase upper_case) {
    if (text.size() != 16) return std::nullopt;
    const DigitTable& digits = upper_case == UpperCase::digit ? kAnyCaseDigits : kLowerDigits;
    std::uint64_t value = 0;
    unsigned stray = 0;
    for (char c : text) {
        const unsigned digit = digits[static_cast<unsigned char>(c)];
        stray |= digit;
        value = (value << 4) | (digit & 15);
    }
    if (stray & 16) return std::nullopt;
    return value;
}

// One block's buckets: the hashes sorted by that block's bits, bucket k
// holding slots start[k] .. start[k + 1] of `values`, with each value's
// position in `positions`. The values lie alone in their array so that the
// comparisons stream through nothing else.
struct BlockIndex {
    std::vector<std::uint32_t> start;
    std::unique_ptr<std::uint64_t[]> values;
    std::unique_ptr<std::uint32_t[]> positions;
};

template <class L>
BlockIndex build_block_index(const L& layout, const std::vector<std::uint64_t>& values, int block) {
    const std::size_t buckets = std::size_t{1} << layout.bits[block];
    BlockIndex index;
    index.start.assign(buckets + 1, 0);
    for (std::uint64_t value : values) ++index.start[block_of(layout, value, block) + 1];
    for (std::size_t k = 0; k < buckets; ++k) index.start[k + 1] += index.start[k];
    // Every slot is written below, so none is filled beforehand.
    index.values = std::make_unique_for_overwrite<std::uint64_t[]>(values.size());
    index.positions = std::make_unique_for_overwrite<std::uint32_t[]>(values.size());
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
        if (std::popcount(block_of(layout, difference, earlier)) <= layout.radius[earlier]) return true;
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
    const std::uint64_t* values = index.values.get();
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
    const int radius = layout.radius[block];
    if (radius == 0) return;
    const int bits = layout.bits[block];
    for (int bit = 0; bit < bits; ++bit) {
        const std::uint32_t one_bit = key ^ (std::uint32_t{1} << bit);
        if (one_bit > key) {
            compare_buckets(layout, index, first, first_end, start[one_bit], start[one_bit + 1], false, block, owners,
                            pairs);
        }
        if (radius == 2) {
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

// The same comparisons eight hashes at a time, for processors with 512-bit
// vectors and their population count. Only the rare hash within distance 10
// (or equal) leaves the vectors for the checks one pair at a time.
bool has_vector_compare() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
}

// The keys of a block within the radius of key 0, other than 0 itself: the
// neighbours of any key are that key xor one of these.
template <class L>
std::vector<std::uint32_t> flips_within_radius(const L& layout, int block) {
    std::vector<std::uint32_t> flips;
    const int bits = layout.bits[block];
    const int radius = layout.radius[block];
    for (int bit = 0; bit < bits && radius >= 1; ++bit) {
        flips.push_back(std::uint32_t{1} << bit);
        if (radius == 2) {
            for (int second_bit = bit + 1; second_bit < bits; ++second_bit) {
                flips.push_back((std::uint32_t{1} << bit) | (std::uint32_t{1} << second_bit));
            }
        }
    }
    return flips;
}

// Whether any hash of slots from .. to lies within the distance of the group
// once `less` is taken from each distance (which wraps around for a distance
// below it). The group stays in registers while each hash is compared with
// eight of it at once, and only the smallest distance of each lane is kept.
template <int Registers>
inline __attribute__((target("avx512f,avx512vpopcntdq"), always_inline)) bool any_within(
    const __m512i (&group)[Registers], const __mmask8 (&lanes)[Registers], const std::uint64_t* values,
    std::uint32_t from, std::uint32_t to, std::int64_t less) {
    const __m512i taken = _mm512_set1_epi64(less);
    const __m512i bound = _mm512_set1_epi64(kNearDuplicateDistance + 1 - less);
    __m512i nearest[Registers];
#pragma GCC unroll 4
    for (int r = 0; r < Registers; ++r) nearest[r] = _mm512_set1_epi64(-1);
    for (std::uint32_t b = from; b < to; ++b) {
        const __m512i value = _mm512_set1_epi64(static_cast<long long>(values[b]));
#pragma GCC unroll 4
        for (int r = 0; r < Registers; ++r) {
            const __m512i distances = _mm512_popcnt_epi64(_mm512_xor_si512(group[r], value));
            nearest[r] = _mm512_mask_min_epu64(nearest[r], lanes[r], nearest[r], _mm512_sub_epi64(distances, taken));
        }
    }
    unsigned near = 0;
#pragma GCC unroll 4
    for (int r = 0; r < Registers; ++r) near |= _mm512_cmplt_epu64_mask(nearest[r], bound);
    return near != 0;
}

// The slots first .. first_end (at most 8 * Registers of them) of a bucket
// that ends at bucket_end against every later slot of their own bucket and
// every slot of the buckets `others`, eight at a time (any_within); a
// bucket with any hash within distance 1 to 10 is compared again one pair
// at a time, which decides and
// adds the pairs exactly as the portable comparisons do. Hashes of
// different buckets always differ, so there the smallest distance alone
// tells; within the own bucket, where every hash meets itself, it is the
// smallest less one, which wraps around for equal hashes.
template <int Registers, class L>
inline __attribute__((target("avx512f,avx512vpopcntdq"), always_inline)) void compare_group_vectors(
    const L& layout, const BlockIndex& index, std::uint32_t first, std::uint32_t first_end, std::uint32_t bucket_end,
    std::span<const std::uint32_t> others, int block, const std::vector<std::size_t>& owners,
    std::vector<NearPair>& pairs) {
    const std::uint64_t* values = index.values.get();
    const std::uint32_t* start = index.start.data();
    __m512i group[Registers];
    __mmask8 lanes[Registers];
#pragma GCC unroll 4
    for (int r = 0; r < Registers; ++r) {
        const std::uint32_t from = first + 8 * r;
        const std::uint32_t count = std::min<std::uint32_t>(8, first_end - from);
        lanes[r] = static_cast<__mmask8>((1u << count) - 1);
        group[r] = _mm512_maskz_loadu_epi64(lanes[r], values + from);
    }
    if (any_within<Registers>(group, lanes, values, first, bucket_end, 1)) {
        compare_buckets(layout, index, first, first_end, first, bucket_end, true, block, owners, pairs);
    }
    for (std::uint32_t other : others) {
        const std::uint32_t second = start[other];
        const std::uint32_t second_end = start[other + 1];
        if (any_within<Registers>(group, lanes, values, second, second_end, 0)) {
            compare_buckets(layout, index, first, first_end, second, second_end, false, block, owners, pairs);
        }
    }
}

// One key's comparisons as compare_key_in makes them, with the vectors. A
// bucket of more than 32 hashes is taken 32 at a time; within its own
// bucket, each group meets the hashes after its own, which pairs every two
// hashes of the bucket once.
template <class L>
__attribute__((target("avx512f,avx512vpopcntdq"))) void compare_key_vectors(const L& layout, const BlockIndex& index,
                                                                            std::uint32_t key, int block,
                                                                            const std::vector<std::uint32_t>& flips,
                                                                            const std::vector<std::size_t>& owners,
                                                                            std::vector<NearPair>& pairs) {
    const std::uint32_t first = index.start[key];
    const std::uint32_t first_end = index.start[key + 1];
    // The higher keys within the radius, gathered without a branch per key.
    std::array<std::uint32_t, kMostFlips> higher;
    std::size_t count = 0;
    for (std::uint32_t flip : flips) {
        const std::uint32_t other = key ^ flip;
        higher[count] = other;
        count += other > key ? 1 : 0;
    }
    const std::span<const std::uint32_t> others(higher.data(), count);
    constexpr std::uint32_t kMostInGroup = 32;
    for (std::uint32_t from = first; from < first_end; from += kMostInGroup) {
        const std::uint32_t to = std::min(first_end, from + kMostInGroup);
        switch ((to - from + 7) / 8) {
            case 1:
                compare_group_vectors<1>(layout, index, from, to, first_end, others, block, owners, pairs);
                break;
            case 2:
                compare_group_vectors<2>(layout, index, from, to, first_end, others, block, owners, pairs);
                break;
            case 3:
                compare_group_vectors<3>(layout, index, from, to, first_end, others, block, owners, pairs);
                break;
            default:
                compare_group_vectors<4>(layout, index, from, to, first_end, others, block, owners, pairs);
                break;
        }
    }
}

// Pairs among the 16-digit hashes; `owners` maps positions back to candidates.
// Bucket by bucket rather than hash by hash: a bucket and its neighbours stay
// in the cache while all their pairs are compared. Worker `part` of `parts`
// takes every parts-th bucket of each block.
template <class L>
void add_indexed_pairs_part(const L& layout, const std::vector<BlockIndex>& indexes,
                            const std::vector<std::size_t>& owners, NearInstructions instructions, unsigned part,
                            unsigned parts,
                            std::vector<NearPair>& pairs) {
    for (int block = 0; block < L::blocks; ++block) {
        const BlockIndex& index = indexes[block];
        const std::uint32_t buckets = std::uint32_t{1} << layout.bits[block];
        const bool vectors = instructions == NearInstructions::best;
        const std::vector<std::uint32_t> flips = vectors ? flips_within_radius(layout, block) : std::vector<std::uint32_t>{};
        for (std::uint32_t key = part; key < buckets; key += parts) {
            if (index.start[key] == index.start[key + 1]) continue;
            if (vectors) compare_key_vectors(layout, index, key, block, flips, owners, pairs);
            else compare_key(layout, index, key, block, owners, pairs);
        }
    }
}

// Below this many hashes a second thread costs more than it saves.
constexpr std::size_t kParallelFrom = 20000;
constexpr unsigned kMostThreads = 8;

// Runs work(part) for each part from 0 to parts - 1, each on its own thread
// (the first on this one), and passes on the first failure once all are done.
template <class Work>
void run_parts(unsigned parts, const Work& work) {
    std::vector<std::exception_ptr> failures(parts);
    {
        std::vector<std::jthread> workers;
        for (unsigned part = 1; part < parts; ++part) {
            workers.emplace_back([&, part] {
                try {
                    work(part);
                } catch (...) {
                    failures[part] = std::current_exception();
                }
            });
        }
        try {
            work(0u);
        } catch (...) {
            failures[0] = std::current_exception();
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

template <class L>
void add_indexed_pairs(const L& layout, const std::vector<std::uint64_t>& values,
                       const std::vector<std::size_t>& owners, unsigned threads, NearInstructions instructions,
                       std::vector<NearPair>& pairs) {
    if (values.size() < 2) return;
    unsigned parts = threads;
    if (parts == 0) {
        parts = values.size() < kParallelFrom ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
    }

    // The blocks' indexes are built side by side too.
    std::vector<BlockIndex> indexes(L::blocks);
    const unsigned builders = std::min<unsigned>(parts, L::blocks);
    run_parts(builders, [&](unsigned part) {
        for (int block = static_cast<int>(part); block < L::blocks; block += static_cast<int>(builders)) {
            indexes[block] = build_block_index(layout, values, block);
        }
    });

    std::vector<std::vector<NearPair>> found(parts);
    run_parts(parts, [&](unsigned part) {
        add_indexed_pairs_part(layout, indexes, owners, instructions, part, parts, found[part]);
    });
    for (const auto& part : found) pairs.insert(pairs.end(), part.begin(), part.end());
}

// The 16 lower-case digits of a hash read as a number.
std::string digits_of(std::uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
    return to_hex(bytes, sizeof bytes);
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

void add_near_hash(NearHashes& hashes, std::optional<std::string_view> text) {
    const std::size_t candidate = hashes.count++;
    if (!text) return;
    // Almost every text is 16 lower-case digits, read here without further ado.
    if (auto value = parse_hash64(*text, UpperCase::other)) {
        hashes.values.push_back(*value);
        hashes.value_owners.push_back(candidate);
        return;
    }
    // Upper-case texts (imported ones may carry them) join the numbers only
    // if the distance rule reads them as the same digits.
    const UpperCase upper_case =
        hash_distance("0123456789ABCDEF", "0123456789abcdef") == 0 ? UpperCase::digit : UpperCase::other;
    if (auto value = parse_hash64(*text, upper_case)) {
        hashes.values.push_back(*value);
        hashes.value_owners.push_back(candidate);
    } else if (hash_distance(*text, *text)) {
        hashes.others.emplace_back(candidate, std::string(*text));
    }
}

std::vector<NearPair> find_near_pairs(const NearHashes& hashes, unsigned threads, NearKeys keys,
                                      NearInstructions instructions) {
    const std::vector<std::uint64_t>& values = hashes.values;
    const std::vector<std::size_t>& owners = hashes.value_owners;
    std::vector<NearPair> pairs;
    const NearInstructions used =
        instructions == NearInstructions::best && has_vector_compare() ? NearInstructions::best
                                                                       : NearInstructions::portable;
    const std::size_t wide_from = used == NearInstructions::best ? kWideWithVectorsFrom : kWideFrom;
    const bool wide = keys == NearKeys::wide || (keys == NearKeys::by_count && values.size() >= wide_from);
    if (wide) add_indexed_pairs(kWide, values, owners, threads, used, pairs);
    else add_indexed_pairs(kNarrow, values, owners, threads, used, pairs);

    // Texts of any other form (imported hashes of other lengths, stray
    // characters) go by the general distance rule, which only ever pairs
    // texts of equal length. A number's text is its 16 lower-case digits,
    // which the rule reads as the text it was read from.
    std::map<std::size_t, std::vector<std::size_t>> others_by_length;
    for (std::size_t other = 0; other < hashes.others.size(); ++other) {
        others_by_length[hashes.others[other].second.size()].push_back(other);
    }
    for (const auto& [length, group] : others_by_length) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            const auto& [candidate, text] = hashes.others[group[i]];
            for (std::size_t j = i + 1; j < group.size(); ++j) {
                const auto& [other_candidate, other_text] = hashes.others[group[j]];
                add_pair_if_near(candidate, other_candidate, text, other_text, pairs);
            }
            if (length != 16) continue;
            for (std::size_t k = 0; k < values.size(); ++k) {
                add_pair_if_near(candidate, owners[k], text, digits_of(values[k]), pairs);
            }
        }
    }

    std::sort(pairs.begin(), pairs.end(), [](const NearPair& left, const NearPair& right) {
        return left.first != right.first ? left.first < right.first : left.second < right.second;
    });
    return pairs;
}

std::vector<NearPair> find_near_pairs(std::span<const std::optional<std::string>> phashes, unsigned threads,
                                      NearKeys keys, NearInstructions instructions) {
    NearHashes hashes;
    hashes.values.reserve(phashes.size());
    hashes.value_owners.reserve(phashes.size());
    for (const std::optional<std::string>& text : phashes) {
        add_near_hash(hashes, text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
    return find_near_pairs(hashes, threads, keys, instructions);
}

}  // namespace quill

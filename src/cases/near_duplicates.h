// The near-duplicate pair search over perceptual hash texts. It owns only the
// search: its answer is exactly the all-pairs rule (every pair in candidate
// order whose hash distance is 1 to 10) without paying for every pair. It
// never reads the database and never throws on odd hash texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill {

// The largest hash distance that still makes a near duplicate.
inline constexpr int kNearDuplicateDistance = 10;

struct NearPair {
    std::size_t first;   // candidate index, always before `second`
    std::size_t second;  // candidate index
    int distance;        // 1 to kNearDuplicateDistance
};

// How the search files the hashes: in narrow keys (faster for smaller sets),
// wide keys (faster from a few hundred thousand on), or chosen by the count.
// The answer is the same either way.
enum class NearKeys { by_count, narrow, wide };

// Which instructions compare the hashes: the widest the processor offers, or
// the plain ones every processor has. The answer is the same either way.
enum class NearInstructions { best, portable };

// Hash texts as the search reads them, one candidate after another: those
// of 16 digits as numbers, any other text with a distance as it is.
struct NearHashes {
    std::size_t count = 0;                                    // candidates added
    std::vector<std::uint64_t> values;                        // the 16-digit hashes
    std::vector<std::size_t> value_owners;                    // the candidate of each value
    std::vector<std::pair<std::size_t, std::string>> others;  // candidate and text
};

// Adds the next candidate: its hash text, or none (a candidate in no pair).
void add_near_hash(NearHashes& hashes, std::optional<std::string_view> text);

// The pairs of the candidates added, as find_near_pairs of their texts.
std::vector<NearPair> find_near_pairs(const NearHashes& hashes, unsigned threads = 0,
                                      NearKeys keys = NearKeys::by_count,
                                      NearInstructions instructions = NearInstructions::best);

// Every pair of candidates with a hash distance from 1 to 10, ordered as a loop
// over i, then j > i, would list them. A candidate without a text (nullopt),
// or whose text has no distance, takes part in no pair. `threads` 0 lets the
// size of the set and the processor decide how many threads search.
std::vector<NearPair> find_near_pairs(std::span<const std::optional<std::string>> phashes, unsigned threads = 0,
                                      NearKeys keys = NearKeys::by_count,
                                      NearInstructions instructions = NearInstructions::best);

}  // namespace quill

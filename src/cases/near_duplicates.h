// The near-duplicate pair search over perceptual hash texts. It owns only the
// search: its answer is exactly the all-pairs rule (every pair in candidate
// order whose hash distance is 1 to 10) without paying for every pair. It
// never reads the database and never throws on odd hash texts.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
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

// Every pair of candidates with a hash distance from 1 to 10, ordered as a loop
// over i, then j > i, would list them. A candidate without a text (nullopt),
// or whose text has no distance, takes part in no pair. `threads` 0 lets the
// size of the set and the processor decide how many threads search.
std::vector<NearPair> find_near_pairs(std::span<const std::optional<std::string>> phashes, unsigned threads = 0,
                                      NearKeys keys = NearKeys::by_count,
                                      NearInstructions instructions = NearInstructions::best);

}  // namespace quill

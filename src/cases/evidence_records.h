// Evidence records as the investigator maintains them: the paged and filtered
// list, the detail with its frames, the change of suspect link, tags and
// notes, and the deletion of an item with its files and dependent rows.
// Knows nothing of HTTP; every database access is one unit of work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_stream.h"
#include "core/settings.h"

namespace quill {

// The list's arguments as texts, each absent when the request lacks it.
struct EvidenceListArguments {
    std::optional<std::string> page;
    std::optional<std::string> per_page;
    std::optional<std::string> suspect_id;
    std::optional<std::string> media_type;
    std::optional<std::string> has_gps;
    std::optional<std::string> stripped;
    std::optional<std::string> q;
};

// {"items", "total", "page", "per_page"}, with items streamed. A page of up
// to 1000 rows is read whole before this returns; a larger one (a negative
// per_page asks for every row) is read while it is written, in the read unit
// of work that counted it, which lives as long as the stream. A page,
// per_page or non-empty suspect_id that is not a whole number throws
// std::invalid_argument before anything is read.
JsonArrayStream list_evidence(const std::filesystem::path& db_path, const EvidenceListArguments& arguments);

// The search index's query for a list search's LIKE pattern: every literal
// run of three characters or more between "%" and "_", each as a phrase, all
// of them required. None when the pattern has no such run or is not plain
// UTF-8; the list then tests every row.
std::optional<std::string> search_index_query(std::string_view pattern);

// The characters that follow a two-character prefix in the search index's
// trigrams, each as its UTF-8 text; none when there are too many to list.
using CharactersAfter = std::function<std::optional<std::vector<std::string>>(std::string_view prefix)>;

// The search index's query for a pattern with a "_" between a literal run of
// two characters or more (whose last two are ASCII) and one of at least one
// character: the other runs as search_index_query takes them, and one of the
// phrases made of the two runs joined by a character that characters_after
// lists for the run's last two characters, folded. Only the first four such
// "_" are tried. None when no "_" can be spelled out so, or the pattern is
// not plain UTF-8.
std::optional<std::string> spelled_out_index_query(std::string_view pattern, const CharactersAfter& characters_after);

// The row with metadata_json and stripping_indicators decoded and its
// frames; none when no row has the id.
std::optional<Json> evidence_detail(const std::filesystem::path& db_path, std::int64_t evidence_id);

// Sets suspect_id, tags and notes from those members that `changes` holds,
// null included. A value a column cannot take (a suspect that does not exist,
// an object, an array) throws and changes nothing.
void update_evidence(const std::filesystem::path& db_path, std::int64_t evidence_id, const Json& changes);

// Removes the item's upload, thumbnail, frame folder and preview, then its
// rows, in one unit of work. An upload that another row still names is kept.
// A file that cannot be removed throws, and every row stays.
void delete_evidence(const Settings& settings, std::int64_t evidence_id);

}  // namespace quill

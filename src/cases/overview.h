// The read-only overviews of a case: the dashboard, the map points, the
// timeline, the lookup by digest or perceptual hash, and the items still
// without forensic results. Each reads in one unit of work and writes
// nothing. The lists that may hold every row (the map points, the video
// positions, the timeline, the hash lookup) are streams read while they are
// written; their unit of work lives as long as the stream. Knows nothing of
// HTTP.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "cases/arguments.h"
#include "core/json.h"
#include "core/json_stream.h"

namespace quill {


// The eleven dashboard members, each from its own statement.
Json dashboard(const std::filesystem::path& db_path);

// Every item with has_gps 1, ascending id, as a streamed array. The first row
// is read before this returns.
JsonArrayStream gps_points(const std::filesystem::path& db_path);

// Every video without EXIF GPS whose container carries a valid ISO 6709
// position (media/container_position.h), ascending id: the columns of the map
// points with the position in gps_lat, gps_lon and gps_alt (null without an
// altitude), then "source" ("video container"), the "tag" it was read from
// and its "text" as the file gives it. A streamed array; the rows up to the
// first position are read before this returns.
JsonArrayStream video_positions(const std::filesystem::path& db_path);

// The arguments of the binned map as the request gives them (nullopt: absent).
struct GpsBinArguments {
    std::optional<std::string> west, south, east, north, zoom;
};

// The photos (has_gps 1) inside a box of the map, counted per cell of a grid
// fixed to the world: at zoom z a cell is 360 / (64 * 2^z) degrees square,
// so a box of the world's width at zoom 0 (and half of it at zoom 1, ...)
// is about 64 cells across, and panning keeps every cell where it was. The
// box is west..east, south..north in degrees, edges included; zoom is a
// whole number from 0 to 20 (default 0). One read unit of work:
//   {"zoom", "cell_degrees", "total" (photos in the box), "all" (photos in
//    the case), "bins": [{"count", "lat", "lon" (the cell's mean position),
//    "item" (for a cell holding one photo: its map point as gps_points gives
//    it, else null)}] in cell order (south to north, then west to east)}.
// Throws OverviewArgumentError for a missing, unreadable or out-of-range
// argument, or a box whose edges are the wrong way round.
Json gps_bins(const std::filesystem::path& db_path, const GpsBinArguments& arguments);

// The sort date of the timeline reduced to a period: its first ten
// characters must read YYYY?MM?DD with '-' or ':' between (the ISO and the
// EXIF form); the period key is YYYY, YYYY-MM or YYYY-MM-DD.
// unit: "day", "month" or "year" (default "month"). One read unit of work:
//   {"unit", "periods": [{"period", "count"}] ascending, "dated" (every item
//    /api/timeline lists), "unrecognised" (those of them whose sort date has
//    no period)}.
Json timeline_counts(const std::filesystem::path& db_path, const std::optional<std::string>& unit);

struct TimelineItemArguments {
    std::optional<std::string> from, to;  // period keys; the span holds both ends
    std::optional<std::string> limit;     // 1 to 1000, default 200
    std::optional<std::string> offset;    // 0 or more, default 0
    std::optional<std::string> form;      // "unrecognised": the items without a period instead
};

// The items of a span of periods with the columns of timeline(), in date
// order (an EXIF and an ISO text of one day side by side, then by the rest of
// the text, then id), paged: {"total", "offset", "limit", "items"}. Without
// from or to the span is open on that side.
Json timeline_items(const std::filesystem::path& db_path, const TimelineItemArguments& arguments);

struct PendingForensicArguments {
    std::optional<std::string> after;  // an item id: the page starts after it; default 0
    std::optional<std::string> limit;  // 1 to 1000, default 200
};

// The photos and videos (media_type "image" or "video") without any stored
// forensic result, in ascending id (the order a batch run takes them), a page
// at a time, with the counts of the whole case. One read unit of work:
//   {"analysable" (photos and videos), "pending" (those of them without a
//    stored result), "others" (every other item), "after", "limit",
//    "items": [{"id", "file_name", "media_type"}] (ids above after)}.
// The counts come from the case's tallies and the stored results; only the
// page's items are read from the rows.
Json pending_forensics(const std::filesystem::path& db_path, const PendingForensicArguments& arguments);

// Every dated item in ascending byte order of its sort date (the first of
// original_date and creation_date that is set, else modify_date), as a
// streamed array. The first row is read before this returns.
JsonArrayStream timeline(const std::filesystem::path& db_path);

// The rows whose md5, sha256 or phash is exactly `hash` (many rows may share
// the pHash of a blank picture), as a streamed array whose first row is read
// before this returns; an empty `hash` answers an empty array without reading
// the database.
JsonArrayStream hash_lookup(const std::filesystem::path& db_path, const std::string& hash);

}  // namespace quill

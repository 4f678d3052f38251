/*
 * Maps each method and path pattern to its handler, in a constant array that dispatch scans from
 * top to bottom. The first row that fits both method and path wins, and the rows that fit the path
 * supply the Allow header in table order: /api/evidence/7 gives "GET, PUT, DELETE". A row without
 * a BodyKind takes the default none, so its handler gets neither call.body nor call.reader; one
 * that needs the body must say json or stream. HEAD is looked up as GET and needs no row of its
 * own.
 */
#include "app/routes.h"

#include <array>

#include "app/handlers.h"

namespace quill {

namespace {

// Every route of the service. A path may appear once per method.
constexpr std::array kRoutes{
    Route{"GET", "/", index},
    Route{"GET", "/thumbnails/<path:fn>", serve_thumb},
    Route{"GET", "/uploads/<path:fn>", serve_upload},
    Route{"GET", "/frames/<path:fn>", serve_frame},
    Route{"GET", "/previews/<path:fn>", serve_preview},
    Route{"GET", "/exports/<path:fn>", serve_export},
    Route{"GET", "/favicon.ico", serve_favicon},
    Route{"GET", "/icon.ico", serve_icon},
    Route{"POST", "/api/analyze", api_analyze, BodyKind::stream},
    Route{"POST", "/api/analyze/batch", api_analyze_batch, BodyKind::stream},
    Route{"GET", "/api/info", api_info},
    Route{"GET", "/api/dashboard", api_dashboard},
    Route{"GET", "/api/evidence", api_evidence_list},
    Route{"GET", "/api/evidence/<int:eid>", api_evidence_detail},
    Route{"PUT", "/api/evidence/<int:eid>", api_evidence_update, BodyKind::json},
    Route{"DELETE", "/api/evidence/<int:eid>", api_evidence_delete},
    Route{"GET", "/api/evidence/<int:eid>/readings", api_evidence_readings},
    Route{"GET", "/api/evidence/<int:eid>/times", api_evidence_times},
    Route{"GET", "/api/suspects", api_suspects},
    Route{"POST", "/api/suspects", api_suspects, BodyKind::json},
    Route{"GET", "/api/suspects/<int:sid>", api_suspect_detail},
    Route{"PUT", "/api/suspects/<int:sid>", api_suspect_detail, BodyKind::json},
    Route{"DELETE", "/api/suspects/<int:sid>", api_suspect_detail},
    Route{"GET", "/api/gps", api_gps_data},
    Route{"GET", "/api/gps/videos", api_gps_videos},
    Route{"GET", "/api/gps/bins", api_gps_bins},
    Route{"POST", "/api/compare", api_compare, BodyKind::json},
    Route{"GET", "/api/duplicates", api_duplicates},
    Route{"GET", "/api/duplicates/pages", api_duplicate_pages},
    Route{"GET", "/api/hash_lookup", api_hash_lookup},
    Route{"GET", "/api/timeline", api_timeline},
    Route{"GET", "/api/timeline/counts", api_timeline_counts},
    Route{"GET", "/api/timeline/items", api_timeline_items},
    Route{"POST", "/api/forensics/run/<int:eid>", api_forensics_run},
    Route{"GET", "/api/forensics/results/<int:eid>", api_forensics_results},
    Route{"GET", "/api/forensics/scene_matches", api_forensics_scene_matches},
    Route{"GET", "/api/forensics/audio_matches", api_forensics_audio_matches},
    Route{"POST", "/api/forensics/batch", api_forensics_batch},
    Route{"GET", "/api/forensics/pending", api_forensics_pending},
    Route{"GET", "/api/export/json", export_json},
    Route{"GET", "/api/export/csv", export_csv},
    Route{"GET", "/api/export/markdown", export_markdown},
    Route{"GET", "/api/export/html", export_html_report},
    Route{"GET", "/api/export/pdf", export_pdf},
    Route{"GET", "/api/export/kml", export_kml},
    Route{"GET", "/api/export/gpx", export_gpx},
    Route{"POST", "/api/import/quillhaven", import_quillhaven, BodyKind::stream},
};

}  // namespace

// The span points into the constant array without copying it. That array lasts for the whole
// program, as do the string literals behind its patterns, so bind_service can keep copies of the
// span in its request callbacks. The array's length is deduced from its rows, so adding one needs
// no count to be changed.
std::span<const Route> route_table() { return kRoutes; }

}  // namespace quill

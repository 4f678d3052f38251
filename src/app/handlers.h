// One handler per route of the route table. Handlers are thin: they read the
// request, call one function of their subsystem and shape the reply.
#pragma once

#include "app/router.h"

namespace quill {

// Page, icon and stored files.
void index(Call& call);
void serve_favicon(Call& call);
void serve_icon(Call& call);
void serve_thumb(Call& call);
void serve_upload(Call& call);
void serve_frame(Call& call);
void serve_preview(Call& call);
void serve_export(Call& call);

void api_info(Call& call);

// Ingest.
void api_analyze(Call& call);
void api_analyze_batch(Call& call);

// Case management: evidence records, suspects, overviews, comparison.
void api_evidence_list(Call& call);
void api_evidence_detail(Call& call);
void api_evidence_update(Call& call);
void api_evidence_delete(Call& call);
void api_suspects(Call& call);
void api_suspect_detail(Call& call);
void api_dashboard(Call& call);
void api_gps_data(Call& call);
void api_gps_videos(Call& call);
void api_gps_bins(Call& call);
void api_evidence_readings(Call& call);
void api_evidence_times(Call& call);
void api_timeline(Call& call);
void api_timeline_counts(Call& call);
void api_timeline_items(Call& call);
void api_hash_lookup(Call& call);
void api_compare(Call& call);
void api_duplicates(Call& call);
void api_duplicate_pages(Call& call);
void api_forensics_pending(Call& call);

// Forensic runs, their stored results, and matching across evidence.
void api_forensics_run(Call& call);
void api_forensics_results(Call& call);
void api_forensics_batch(Call& call);
void api_forensics_scene_matches(Call& call);
void api_forensics_audio_matches(Call& call);

// Evidence packages: exports and the import of an interchange document.
void export_json(Call& call);
void import_quillhaven(Call& call);
void export_csv(Call& call);
void export_markdown(Call& call);
void export_html_report(Call& call);
void export_pdf(Call& call);
void export_kml(Call& call);
void export_gpx(Call& call);

}  // namespace quill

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

}  // namespace quill

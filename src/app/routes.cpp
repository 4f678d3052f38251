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
};

}  // namespace

std::span<const Route> route_table() { return kRoutes; }

}  // namespace quill

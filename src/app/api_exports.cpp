// Handlers of the four reports and the two position exports: each writes one
// file into the exports folder for the optional suspect_id argument and
// answers with the file download reply. A bad suspect_id fails the request as a server error, before any
// file is written.
#include <chrono>
#include <optional>
#include <string>

#include "app/handlers.h"
#include "core/layout.h"
#include "reports/csv_report.h"
#include "reports/html_report.h"
#include "reports/markdown_report.h"
#include "reports/pdf_report.h"
#include "reports/position_exports.h"

namespace quill {

namespace {

std::optional<std::string> suspect_argument(const Call& call) {
    if (!call.request.has_param("suspect_id")) return std::nullopt;
    return call.request.get_param_value("suspect_id");
}

using ReportWriter = std::string (*)(const Settings&, const std::optional<std::string>&,
                                     std::chrono::system_clock::time_point);

void reply_report(Call& call, ReportWriter write) {
    const std::string file_name = write(call.settings, suspect_argument(call), std::chrono::system_clock::now());
    reply_download(call.request, call.response, export_path(call.settings, file_name), file_name);
}

}  // namespace

void export_csv(Call& call) { reply_report(call, write_csv_export); }

void export_markdown(Call& call) { reply_report(call, write_markdown_export); }

void export_html_report(Call& call) { reply_report(call, write_html_export); }

void export_pdf(Call& call) {
    if (!call.settings.capabilities.has_pdf) {
        reply_error(call.response, 500, "PDF support is not installed: the cairo PDF library is missing.");
        return;
    }
    reply_report(call, write_pdf_export);
}

void export_kml(Call& call) { reply_report(call, write_kml_export); }

void export_gpx(Call& call) { reply_report(call, write_gpx_export); }

}  // namespace quill

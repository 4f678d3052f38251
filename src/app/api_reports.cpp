// Handlers of the evidence packages: the exports, which write one file into
// the exports folder and answer with the file download reply, and the import
// of an interchange document.
#include <fstream>
#include <iterator>

#include "app/handlers.h"
#include "app/upload_form.h"
#include "core/layout.h"
#include "reports/interchange.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// The export's suspect_id query argument: absent or empty selects all
// evidence. Any other text must be a whole number; a text that is not one
// fails the request as a server error, as a suspect that does not exist does.
std::optional<std::int64_t> export_suspect_id(const Call& call) {
    if (!call.request.has_param("suspect_id")) return std::nullopt;
    const std::string text = call.request.get_param_value("suspect_id");
    if (text.empty()) return std::nullopt;
    bool out_of_range = false;
    const std::optional<std::int64_t> number = parse_whole_number(text, &out_of_range);
    if (out_of_range) throw std::invalid_argument("The suspect_id \"" + text + "\" is too large for a whole number.");
    if (!number) throw std::invalid_argument("The suspect_id \"" + text + "\" is not a whole number.");
    return number;
}

void reply_export(Call& call, const std::string& file_name) {
    reply_download(call.request, call.response, export_path(call.settings, file_name), file_name);
}

std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) throw std::runtime_error("The uploaded document cannot be read.");
    std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    if (input.bad()) throw std::runtime_error("The uploaded document cannot be read.");
    return bytes;
}

}  // namespace

void export_json(Call& call) { reply_export(call, export_interchange(call.settings, export_suspect_id(call))); }

void import_quillhaven(Call& call) {
    ReceivedForm form;
    std::string error;
    switch (receive_form(call.request, *call.reader, call.settings.upload_dir, {"file"}, &form, &error)) {
        case FormOutcome::received: break;
        case FormOutcome::interrupted: throw ClientError(400, error);
        case FormOutcome::storage_failed: throw std::runtime_error(error);
    }
    if (form.files.empty()) throw ClientError(400, "No file");
    const ReceivedFile& file = form.files.front();
    // A part without a file name arrives without its bytes: an empty upload.
    const std::string bytes = file.file.path().empty() ? std::string() : read_whole_file(file.file.path());

    const ImportCounts counts = import_interchange(call.settings.db_path, bytes, std::chrono::system_clock::now());
    switch (counts.outcome) {
        case ImportOutcome::imported: break;
        case ImportOutcome::invalid_json: throw ClientError(400, std::string(kInvalidJsonFile));
        case ImportOutcome::not_an_export: throw ClientError(400, std::string(kNotAnExport));
    }
    reply_json(call.response, Json{{"imported", counts.imported},
                                   {"skipped", counts.skipped},
                                   {"total", counts.total},
                                   {"message", import_message(counts)}});
}

}  // namespace quill

/*
 * Takes uploaded files from a multipart form and hands them to the ingest functions, one at a time
 * or as a batch. Both handlers first receive the whole form, then check that it holds a file and
 * that its suspect_id can be read, and only then ingest, so a bad form fails before any record is
 * made. The single upload answers with full hashes and metadata, the batch with a compact entry
 * per file.
 */
#include "app/handlers.h"
#include "app/upload_form.h"
#include "ingest/ingest.h"
#include "util/text_forms.h"

namespace quill {

namespace {

ReceivedForm receive(Call& call, const char* file_field) {
    ReceivedForm form;
    std::string error;
    // Needs a call that carries a content reader. An interrupted upload is answered as a client
    // error, whereas a storage failure is thrown as a plain runtime_error because the client did
    // not cause it.
    switch (receive_form(call.request, *call.reader, call.settings.upload_dir, {file_field}, &form, &error)) {
        case FormOutcome::received: break;
        case FormOutcome::interrupted: throw ClientError(400, error);
        case FormOutcome::storage_failed: throw std::runtime_error(error);
    }
    return form;
}

// The form's suspect_id: absent or empty gives none; any other text must be a
// whole number, or the request fails with nothing stored.
std::optional<std::int64_t> read_suspect_id(const ReceivedForm& form) {
    const std::string* text = form_field(form, "suspect_id");
    if (text == nullptr || text->empty()) return std::nullopt;
    bool out_of_range = false;
    auto number = parse_whole_number(*text, &out_of_range);
    // Tested before the missing number so that a numeral that is too large gets its own message
    // instead of being called "not a whole number".
    if (out_of_range) throw ArgumentOutOfRange("The suspect_id \"" + *text + "\" is too large for a whole number.");
    if (!number) throw std::invalid_argument("The suspect_id \"" + *text + "\" is not a whole number.");
    return number;
}

// The compact entry of one file of a batch.
Json batch_entry(const IngestResult& result) {
    const Json& duration = record_member(result.metadata, "duration");
    // Comparing with true accepts only a JSON true; a null or a value of another type counts as
    // not detected and raises no error.
    const bool detected = record_member(result.metadata, "stripping", "detected") == true;
    return Json{{"id", result.id},
                {"file_name", result.file_name},
                {"media_type", result.media_type},
                {"duration", duration.is_null() ? Json(0) : duration},
                {"stripping_detected", detected}};
}

}  // namespace

void api_analyze(Call& call) {
    ReceivedForm form = receive(call, "file");
    if (form.files.empty()) throw ClientError(400, "No file");
    // Only the first file is used; front() relies on the check for an empty list above.
    ReceivedFile& file = form.files.front();
    if (file.client_name.empty()) throw ClientError(400, "Empty filename");

    IngestOptions options;
    options.suspect_id = read_suspect_id(form);
    const std::string* tags = form_field(form, "tags");
    const std::string* notes = form_field(form, "notes");
    // A missing tags or notes field is stored in the options as an empty string, the same as a
    // field sent empty.
    options.tags = tags ? *tags : std::string();
    options.notes = notes ? *notes : std::string();

    IngestResult result = ingest_file(call.settings, file, options);
    reply_json(call.response, Json{{"id", result.id},
                                   {"file_name", result.file_name},
                                   {"media_type", result.media_type},
                                   {"file_size", result.file_size},
                                   {"hashes", result.hashes},
                                   {"metadata", result.metadata}});
}

void api_analyze_batch(Call& call) {
    ReceivedForm form = receive(call, "files");
    if (form.files.empty()) throw ClientError(400, "No files");

    IngestOptions options;
    options.suspect_id = read_suspect_id(form);
    // One suspect_id applies to every file of the batch; tags and notes are not read from this
    // form.
    options.batch = true;

    Json entries = Json::array();
    for (const IngestResult& result : ingest_batch(call.settings, form.files, options)) {
        entries.push_back(batch_entry(result));
    }
    // The count is taken from the entries themselves, so it always agrees with the results sent.
    reply_json(call.response, Json{{"results", entries}, {"count", entries.size()}});
}

}  // namespace quill

#include "app/handlers.h"
#include "ingest/ingest.h"
#include "ingest/upload_form.h"

namespace quill {

namespace {

ReceivedForm receive(Call& call, const char* file_field) {
    ReceivedForm form;
    std::string error;
    switch (receive_form(call.request, *call.reader, call.settings.upload_dir, {file_field}, &form, &error)) {
        case FormOutcome::received: break;
        case FormOutcome::interrupted: throw ClientError(400, error);
        case FormOutcome::storage_failed: throw std::runtime_error(error);
    }
    return form;
}

}  // namespace

void api_analyze(Call& call) {
    ReceivedForm form = receive(call, "file");
    if (form.files.empty()) throw ClientError(400, "No file");
    ReceivedFile& file = form.files.front();
    if (file.client_name.empty()) throw ClientError(400, "Empty filename");

    IngestOptions options;
    options.suspect_id = read_suspect_id(form_field(form, "suspect_id"));
    const std::string* tags = form_field(form, "tags");
    const std::string* notes = form_field(form, "notes");
    options.tags = tags ? *tags : std::string();
    options.notes = notes ? *notes : std::string();

    IngestResult result = ingest_file(call.settings, file, options);
    reply_json(call.response, Json{{"id", result.id},
                                   {"file_name", file.client_name},
                                   {"media_type", result.media_type},
                                   {"file_size", result.file_size},
                                   {"hashes", result.hashes},
                                   {"metadata", result.metadata}});
}

void api_analyze_batch(Call& call) {
    ReceivedForm form = receive(call, "files");
    if (form.files.empty()) throw ClientError(400, "No files");

    IngestOptions options;
    options.suspect_id = read_suspect_id(form_field(form, "suspect_id"));
    options.batch = true;

    Json results = ingest_batch(call.settings, form.files, options);
    reply_json(call.response, Json{{"results", results}, {"count", results.size()}});
}

}  // namespace quill

// Receiving a multipart upload form without holding its files in memory:
// each file part is streamed into a hidden temporary file in the upload
// folder while its digests are computed; text fields are kept in memory.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ingest/received_file.h"

namespace quill {

struct ReceivedForm {
    std::vector<ReceivedFile> files;                 // in form order
    std::multimap<std::string, std::string> fields;  // text fields
};

// The first value of a text field, or none.
const std::string* form_field(const ReceivedForm& form, const std::string& name);

enum class FormOutcome {
    received,
    interrupted,     // the client's body broke off, or a text field was too large
    storage_failed,  // the disk refused the bytes
};

// Reads the whole form. Parts named in `file_fields` are files; their bytes go
// to temporary files (a part with an empty file name is drained and kept only
// as a name). Other parts are text fields, each limited in size. A body that
// is not a multipart form is drained and gives an empty form. On any other
// outcome `error` holds a sentence and every temporary file is gone.
FormOutcome receive_form(const httplib::Request& request, const httplib::ContentReader& reader,
                  const std::filesystem::path& upload_dir, const std::set<std::string>& file_fields,
                  ReceivedForm* form, std::string* error);

}  // namespace quill

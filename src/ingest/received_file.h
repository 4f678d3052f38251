// A file as it arrives for ingest: its bytes already in a temporary file of
// the upload folder, their size and digests computed while they were written,
// and what the client said of it. How it arrived (an HTTP form) is no concern
// of ingest.
#pragma once

#include <cstdint>
#include <string>

#include "ingest/digests.h"
#include "util/temp_file.h"

namespace quill {

struct ReceivedFile {
    std::string field;         // the form part's name
    std::string client_name;   // the file name as the client sent it
    std::string content_type;  // as declared, "" when none
    TempFile file;             // empty when the client name is empty
    std::uint64_t size = 0;
    Digests digests;
};

}  // namespace quill

#include "app/upload_form.h"

#include <deque>
#include <memory>
#include <optional>

#include "app/multipart.h"
#include "core/layout.h"

namespace quill {

namespace {

// Text fields (tags, notes, a suspect id) are small; a larger one is refused.
constexpr std::size_t kTextFieldLimit = 16 * 1024 * 1024;

// Files whose digests may still be running while the next part is read. The
// slower digest lags the bytes by up to a ring of blocks at a part's end;
// reading on meanwhile keeps a form of many files from waiting for it at each
// one. Each file in flight holds its ring of blocks.
constexpr std::size_t kFilesDigestedInFlight = 1;

}  // namespace

const std::string* form_field(const ReceivedForm& form, const std::string& name) {
    auto found = form.fields.find(name);
    return found == form.fields.end() ? nullptr : &found->second;
}

FormOutcome receive_form(const httplib::Request& request, const httplib::ContentReader& reader,
                         const std::filesystem::path& upload_dir, const std::set<std::string>& file_fields,
                         ReceivedForm* form, std::string* error) {
    const std::optional<std::string> boundary = multipart_boundary(request.get_header_value("Content-Type"));
    if (!boundary) {
        // Nothing to store; the body is drained so the connection stays usable.
        read_body_bytes(request, reader, [](const char*, std::size_t) { return true; });
        return FormOutcome::received;
    }

    enum class PartKind { file, drained, text };
    PartKind kind = PartKind::drained;
    std::unique_ptr<DigestingWriter> writer;
    struct Digesting {
        std::size_t file_index;
        std::unique_ptr<DigestingWriter> writer;
    };
    std::deque<Digesting> digesting;
    std::string text_name;
    std::string text_value;
    bool failed = false;
    bool storage_failed = false;
    bool any_part = false;

    // Waits for the digests of the earliest file still being digested.
    auto collect_digests = [&]() -> bool {
        Digesting& oldest = digesting.front();
        if (!oldest.writer->finish(&form->files[oldest.file_index].digests, error)) return false;
        digesting.pop_front();
        return true;
    };

    // Completes the part in progress: all its bytes written for a file, whose
    // digests finish later; the value for a field.
    auto finish_part = [&]() -> bool {
        if (kind == PartKind::file && writer) {
            ReceivedFile& file = form->files.back();
            file.size = writer->size();
            if (!writer->close_input(error)) return false;
            file.file.close();
            digesting.push_back(Digesting{form->files.size() - 1, std::move(writer)});
            if (digesting.size() > kFilesDigestedInFlight && !collect_digests()) return false;
        } else if (kind == PartKind::text) {
            form->fields.emplace(std::move(text_name), std::move(text_value));
            text_name.clear();
            text_value.clear();
        }
        kind = PartKind::drained;
        return true;
    };

    MultipartReader multipart(
        *boundary,
        [&](const PartHeader& part) {
            any_part = true;
            // Once storing has failed, the rest of the body is read and
            // dropped, so that the client gets the answer rather than a
            // connection closed in the middle of its upload.
            if (storage_failed) return true;
            if (!finish_part()) {
                storage_failed = failed = true;
                kind = PartKind::drained;
                return true;
            }
            if (file_fields.count(part.name) != 0) {
                ReceivedFile file;
                file.field = part.name;
                file.client_name = part.filename;
                file.content_type = part.content_type;
                if (!part.filename.empty()) {
                    try {
                        file.file = TempFile(upload_dir, std::string(kIncomingPrefix));
                    } catch (const std::exception& failure) {
                        *error = failure.what();
                        failed = storage_failed = true;
                        kind = PartKind::drained;
                        return true;
                    }
                    writer = std::make_unique<DigestingWriter>(file.file.descriptor());
                    kind = PartKind::file;
                } else {
                    kind = PartKind::drained;
                }
                form->files.push_back(std::move(file));
            } else if (part.filename.empty()) {
                kind = PartKind::text;
                text_name = part.name;
            } else {
                kind = PartKind::drained;  // a file under a name this route does not read
            }
            return true;
        },
        [&](const char* data, std::size_t length) {
            switch (kind) {
                case PartKind::file:
                    if (!writer->write(data, length, error)) {
                        failed = storage_failed = true;
                        writer.reset();
                        kind = PartKind::drained;
                    }
                    return true;
                case PartKind::text:
                    if (text_value.size() + length > kTextFieldLimit) {
                        *error = "The form field " + text_name + " is too large.";
                        failed = true;
                        return false;
                    }
                    text_value.append(data, length);
                    return true;
                case PartKind::drained:
                    return true;
            }
            return true;
        });
    // The body is read raw and taken apart here: the form reader is fed
    // every piece as it arrives and stops the transfer when it gives up.
    const bool received = read_body_bytes(
        request, reader, [&](const char* data, std::size_t length) { return multipart.feed(data, length); });
    const bool complete = received && multipart.complete();

    if (!failed && complete) {
        bool finished = finish_part();
        while (finished && !digesting.empty()) finished = collect_digests();
        if (finished) return FormOutcome::received;
        storage_failed = true;
    }
    // A form without a single part (just its closing boundary) is an empty
    // form, not a broken one; the routes answer it as such.
    if (!failed && !any_part) return FormOutcome::received;
    if (error->empty()) error->assign("The upload was interrupted before it was complete.");
    writer.reset();
    digesting.clear();
    form->files.clear();  // removes every temporary file
    return storage_failed ? FormOutcome::storage_failed : FormOutcome::interrupted;
}

}  // namespace quill

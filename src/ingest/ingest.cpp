#include "ingest/ingest.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/layout.h"
#include "ingest/evidence_row.h"
#include "ingest/frames.h"
#include "ingest/image_metadata.h"
#include "ingest/isolated.h"
#include "ingest/records.h"
#include "ingest/media_type.h"
#include "media/perceptual_hash.h"
#include "media/picture.h"
#include "ingest/preview.h"
#include "ingest/stored_name.h"
#include "ingest/thumbnail.h"
#include "ingest/video_metadata.h"
#include "store/db.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// Moves the received bytes to their stored name; when that name is taken
// (two uploads of one name in one second) a number is added, never replacing.
std::string store_upload(const Settings& settings, ReceivedFile& file, bool batch) {
    const std::string base = make_stored_name(file.client_name, std::chrono::system_clock::now(), batch);
    std::string name = base;
    for (int number = 2; !file.file.keep_as(upload_path(settings, name)); ++number) {
        if (number > 100000) throw std::runtime_error("No free stored name for " + base + ".");
        name = numbered_stored_name(base, number);
    }
    return name;
}

void store_frames(const Settings& settings, std::int64_t evidence_id, const Json& frames) {
    get_db(settings.db_path, Access::write, [&](Db& db) {
        for (const Json& frame : frames) {
            execute(db,
                    "INSERT INTO extracted_frames (evidence_id,frame_number,timestamp_sec,file_path,phash) "
                    "VALUES (?,?,?,?,?)",
                    evidence_id, frame["frame_number"], frame["timestamp_sec"], frame["file_path"], frame["phash"]);
        }
        execute(db, "UPDATE evidence SET frames_extracted=? WHERE id=?", static_cast<std::int64_t>(frames.size()),
                evidence_id);
    });
}

// A file stored and analysed, before its row exists.
struct Analysed {
    std::string stored_name;
    std::filesystem::path stored_path;
    IngestResult result;
    // A still picture is decoded once, reduced, for its hashes and its
    // thumbnail: here (the picture) or in a worker (the thumbnail it wrote).
    std::optional<vips::VImage> picture;
    std::optional<TempFile> thumbnail_draft;
    // A video's preview transcode, running from the moment the file is
    // stored while the rest is analysed; stopped and removed if the file
    // goes no further.
    std::optional<PreviewDraft> preview;
};

// Stores the received file, starts a video's preview transcode and fills its
// hashes and metadata record. Throws only when the file cannot be stored.
Analysed store_and_analyse(const Settings& settings, ReceivedFile& file, const IngestOptions& options) {
    Analysed analysed;
    analysed.stored_name = store_upload(settings, file, options.batch);
    analysed.stored_path = upload_path(settings, analysed.stored_name);
    const std::filesystem::path& stored_path = analysed.stored_path;
    IngestResult& result = analysed.result;
    result.file_size = file.size;
    result.file_name = file.client_name;
    result.media_type = classify_file(file.client_name);
    // The transcode takes longest of all; it runs beside everything else.
    if (result.media_type == "video") analysed.preview = start_preview(settings, stored_path);

    result.hashes = hashes_record();
    result.hashes["md5"] = file.digests.md5;
    result.hashes["sha256"] = file.digests.sha256;
    if (result.media_type == "video") {
        result.hashes = isolated_video_hashes(settings, stored_path, result.hashes);
    } else {
        const bool image = result.media_type == "image";
        StillPicture still = isolated_still_picture(settings, stored_path, result.media_type, result.hashes, image);
        result.hashes = std::move(still.hashes);
        analysed.picture = std::move(still.picture);
        analysed.thumbnail_draft = std::move(still.thumbnail_draft);
        if (still.metadata) result.metadata = std::move(*still.metadata);
        else if (image) result.metadata = isolated_record(settings, kImageMetadataJob, stored_path);
        else result.metadata = Json::object();
    }
    if (result.media_type == "video") result.metadata = isolated_record(settings, kVideoMetadataJob, stored_path);
    return analysed;
}

void insert_row(const Settings& settings, const ReceivedFile& file, const IngestOptions& options, Analysed& analysed) {
    IngestResult& result = analysed.result;
    EvidenceInput input;
    input.stored_name = analysed.stored_name;
    input.client_name = file.client_name;
    input.file_size = file.size;
    input.media_type = result.media_type;
    input.content_type = file.content_type;
    input.hashes = &result.hashes;
    input.metadata = &result.metadata;
    input.suspect_id = options.suspect_id;
    input.tags = options.tags.value_or("");
    input.notes = options.notes.value_or("");
    input.added_at = timestamp_now();
    result.id = insert_evidence(settings.db_path, input);
}

// The derived media up to the last step that can still fail the request: a
// video's thumbnail, sample frames and frame rows. Nothing for other files.
void derive_media_that_may_fail(const Settings& settings, Analysed& analysed) {
    const IngestResult& result = analysed.result;
    if (result.media_type != "video") return;
    Json frames = isolated_video_media(settings, analysed.stored_path, result.id);
    if (!frames.empty()) store_frames(settings, result.id, frames);
}

// The rest, which never fails: an image's thumbnail, a video's preview (the
// transcode started at storing, waited for and named). The decoded picture
// is released here.
void derive_remaining_media(const Settings& settings, Analysed& analysed) {
    const IngestResult& result = analysed.result;
    if (result.media_type == "video") {
        finish_preview(settings, std::move(analysed.preview), result.id);
    } else if (analysed.thumbnail_draft) {
        analysed.thumbnail_draft->keep_as(thumbnail_path(settings, result.id), TempFile::Existing::replace);
    } else {
        generate_thumbnail(settings, analysed.stored_path, result.id, result.media_type, analysed.picture);
    }
    analysed.picture.reset();
    analysed.thumbnail_draft.reset();
}

// The files of a batch take turns, in form order, for their rows and for
// every step that can fail, so that ids follow the form and a failure stops
// the batch exactly where ingesting one file after the other would.
class FormOrderTurns {
public:
    // Waits until every earlier file has passed its turn. False once the
    // batch has stopped: this file must leave no trace.
    bool wait_for(std::size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || turn_ == index; });
        return !stopped_;
    }

    void pass(std::size_t index) {
        {
            std::lock_guard lock(mutex_);
            turn_ = index + 1;
        }
        changed_.notify_all();
    }

    // Stops the batch with its failure; the first failure is the one kept.
    void stop(std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex_);
            if (!stopped_) failure_ = std::move(failure);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    std::exception_ptr failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t turn_ = 0;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

// The cores this process may run on.
std::size_t usable_cores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&cores)));
    return std::max(1u, std::thread::hardware_concurrency());
}

struct BatchFile {
    ReceivedFile* file = nullptr;
    IngestResult result;  // once the file is ingested
};

// Takes the batch's files one at a time, in form order, until none is left
// or the batch stops. A worker holds at most one decoded picture.
void run_batch_worker(const Settings& settings, const IngestOptions& options, std::vector<BatchFile>& files,
                      std::atomic<std::size_t>& next, FormOrderTurns& turns) {
    for (std::size_t index = next++; index < files.size() && !turns.stopped(); index = next++) {
        BatchFile& batch_file = files[index];
        std::optional<Analysed> analysed;
        std::exception_ptr failure;
        try {
            analysed = store_and_analyse(settings, *batch_file.file, options);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!turns.wait_for(index)) {
            // An earlier file failed, and a batch processes no file after the
            // failing one: this file's stored copy goes again.
            if (analysed) {
                analysed->preview.reset();
                std::error_code ignored;
                std::filesystem::remove(analysed->stored_path, ignored);
            }
            return;
        }
        try {
            if (failure) std::rethrow_exception(failure);
            insert_row(settings, *batch_file.file, options, *analysed);
            derive_media_that_may_fail(settings, *analysed);
            turns.pass(index);
            derive_remaining_media(settings, *analysed);
            batch_file.result = std::move(analysed->result);
        } catch (...) {
            turns.stop(std::current_exception());
            return;
        }
    }
}

}  // namespace

IngestResult ingest_file(const Settings& settings, ReceivedFile& file, const IngestOptions& options) {
    Analysed analysed = store_and_analyse(settings, file, options);
    insert_row(settings, file, options, analysed);
    derive_media_that_may_fail(settings, analysed);
    derive_remaining_media(settings, analysed);
    return std::move(analysed.result);
}

std::vector<IngestResult> ingest_batch(const Settings& settings, std::vector<ReceivedFile>& received,
                                       const IngestOptions& options) {
    std::vector<BatchFile> files;
    for (ReceivedFile& file : received) {
        if (!file.client_name.empty()) files.push_back(BatchFile{&file, IngestResult()});
    }
    // One worker per core: decoding a photo keeps a core busy, and more
    // workers would only hold more decoded pictures at once.
    const std::size_t worker_count = std::min(usable_cores(), files.size());
    std::atomic<std::size_t> next{0};
    FormOrderTurns turns;
    // The batch's rows are in the database file itself once it ends.
    const FoldedLog log(settings.db_path);
    {
        std::vector<std::jthread> helpers;
        for (std::size_t count = 1; count < worker_count; ++count) {
            try {
                helpers.emplace_back([&] { run_batch_worker(settings, options, files, next, turns); });
            } catch (const std::system_error&) {
                break;  // fewer helpers only make the batch slower
            }
        }
        run_batch_worker(settings, options, files, next, turns);
    }
    if (std::exception_ptr failure = turns.failure()) std::rethrow_exception(failure);

    std::vector<IngestResult> results;
    for (BatchFile& file : files) results.push_back(std::move(file.result));
    return results;
}

}  // namespace quill

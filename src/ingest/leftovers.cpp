/*
 * Cleans the data folders in two passes. The first deletes temporaries, recognised by name alone;
 * the second compares the upload folder with the paths in the evidence table and moves the files
 * no row claims into a separate folder. Both work from a list of names taken beforehand, and a
 * file that cannot be deleted or renamed is passed over through an error code, so it does not hold
 * up the others.
 */
#include "ingest/leftovers.h"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/layout.h"
#include "store/db.h"

namespace quill {

namespace {

namespace fs = std::filesystem;

// The names of the regular files of `folder`, read before anything in it
// is moved or removed.
std::vector<std::string> file_names(const fs::path& folder) {
    // Changing a folder during iteration leaves it unspecified whether the iterator sees the
    // change, hence the copied list. A missing or unreadable folder gives an empty list, and an
    // error midway ends it with the names gathered so far.
    std::vector<std::string> names;
    std::error_code failure;
    for (fs::directory_iterator entry(folder, failure), end; !failure && entry != end; entry.increment(failure)) {
        std::error_code kind;
        if (entry->is_regular_file(kind)) names.push_back(entry->path().filename().string());
    }
    return names;
}

// Removes the files of `folder` whose name `unfinished` accepts.
template <class Test>
std::size_t remove_unfinished(const fs::path& folder, Test unfinished) {
    std::size_t removed = 0;
    for (const std::string& name : file_names(folder)) {
        if (!unfinished(name)) continue;
        std::error_code removal;
        // A file that is already gone also gives false, so the count covers real deletions only.
        if (fs::remove(folder / name, removal)) ++removed;
    }
    return removed;
}

// Which of `names` (files of the upload folder) rows hold. Only the folder's
// names are kept, whatever the number of rows.
std::set<std::string> claimed_names(const Settings& settings, const std::vector<std::string>& names) {
    std::set<std::string> claimed;
    if (names.empty()) return claimed;
    const std::set<std::string> present(names.begin(), names.end());
    get_db(settings.db_path, Access::read, [&](Db& db) {
        SQLite::Statement statement(db, "SELECT file_path FROM evidence");
        while (statement.executeStep()) {
            const std::string stored = statement.getColumn(0).getString();
            const auto path = resolve_stored_name(settings, stored);
            if (!path) continue;
            // Only final names are compared, whatever folder the row's path resolves to.
            std::string name = path->filename().string();
            if (present.contains(name)) claimed.insert(std::move(name));
        }
    });
    return claimed;
}

// A free name in `folder` for `name`: the name itself, else "{n}_{name}".
fs::path free_name(const fs::path& folder, const std::string& name) {
    fs::path target = folder / name;
    // With "a.jpg" and "1_a.jpg" both taken, the loop stops at "2_a.jpg". The search matters
    // because a POSIX rename silently replaces an existing target.
    for (int n = 1; fs::exists(target); ++n) target = folder / (std::to_string(n) + "_" + name);
    return target;
}

std::size_t set_aside_unclaimed(const Settings& settings) {
    std::vector<std::string> names;
    for (std::string& name : file_names(settings.upload_dir)) {
        // A temporary that could not be deleted is still not treated as a stored upload.
        if (!name.starts_with(kIncomingPrefix)) names.push_back(std::move(name));
    }
    std::set<std::string> claimed;
    try {
        claimed = claimed_names(settings, names);
    } catch (const std::exception&) {
        return 0;  // without the rows nothing can be told unclaimed
    }
    std::size_t moved = 0;
    const fs::path folder = unclaimed_uploads_folder(settings);
    for (const std::string& name : names) {
        if (claimed.contains(name)) continue;
        std::error_code move;
        // Made inside the loop, so the folder appears only once there is something to move; an
        // existing folder is no error.
        fs::create_directories(folder, move);
        if (move) return moved;
        fs::rename(settings.upload_dir / name, free_name(folder, name), move);
        if (!move) ++moved;
    }
    return moved;
}

}  // namespace

Leftovers tidy_leftovers(const Settings& settings) {
    Leftovers leftovers;
    const auto incoming = [](const std::string& name) { return name.starts_with(kIncomingPrefix); };
    leftovers.temporaries_removed =
        remove_unfinished(settings.upload_dir, incoming) + remove_unfinished(settings.thumb_dir, incoming) +
        remove_unfinished(settings.preview_dir, incoming) +
        remove_unfinished(settings.export_dir,
                          [](const std::string& name) { return name.starts_with(kExportWritingPrefix); }) +
        remove_unfinished(settings.frames_dir, [](const std::string& name) { return is_audio_wav_name(name); });
    leftovers.uploads_set_aside = set_aside_unclaimed(settings);
    return leftovers;
}

}  // namespace quill

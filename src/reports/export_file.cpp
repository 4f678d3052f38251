/*
 * Puts an export in place in steps: create a temporary file in the exports folder, let the
 * callback fill it, set its permissions, then move it to its final name. The stream form is built
 * on the path form and opens the temporary path itself. An exception before the last step leaves
 * an earlier export of that name as it was.
 */
#include "reports/export_file.h"

#include <fstream>
#include <stdexcept>

#include "util/temp_file.h"

namespace quill {

std::string write_export_file_at(const Settings& settings, ExportKind kind, std::chrono::system_clock::time_point when,
                                 const std::function<void(const std::filesystem::path& temporary)>& write) {
    const std::string name = export_file_name(kind, when);
    std::filesystem::create_directories(settings.export_dir);
    TempFile temporary(settings.export_dir, std::string(kExportWritingPrefix));
    temporary.close();
    write(temporary.path());
    // A writer given a path may return without throwing and still leave no file there.
    if (!std::filesystem::is_regular_file(temporary.path())) {
        throw std::runtime_error("The export " + name + " was not written.");
    }
    // Temporary files are private to their owner; an export is an ordinary
    // file of the folder, readable like the reports beside it.
    namespace fs = std::filesystem;
    fs::permissions(temporary.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    temporary.keep_as(export_path(settings, name), TempFile::Existing::replace);
    return name;
}

std::string write_export_file(const Settings& settings, ExportKind kind, std::chrono::system_clock::time_point when,
                              const std::function<void(std::ostream&)>& write) {
    return write_export_file_at(settings, kind, when, [&](const std::filesystem::path& temporary) {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("Cannot open " + temporary.filename().string() + " for writing.");
        write(out);
        // A buffered write can fail as late as the flush. Flushing here shows that failure in the
        // stream state while a throw can still prevent the rename.
        out.flush();
        if (!out) throw std::runtime_error("Cannot write the export file " + temporary.filename().string() + ".");
    });
}

}  // namespace quill

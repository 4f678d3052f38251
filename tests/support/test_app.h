// Runs the whole service in-process on an ephemeral port, in a fresh base
// folder, with chosen capability flags; removed again when the test ends.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/json.h"

#include "app/server.h"
#include "core/settings.h"

namespace quill::testing {


// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Flags as on a machine with every component; FFmpeg found on the search path.
Capabilities all_capabilities();

class TestApp {
public:
    // `adjust` may change the settings after the base folder is prepared and
    // before the service binds (start workers, change bounds).
    explicit TestApp(Capabilities capabilities = all_capabilities(),
                     const std::function<void(Settings&)>& adjust = {});
    ~TestApp();

    const Settings& settings() const { return settings_; }
    const std::filesystem::path& base() const { return base_.path(); }
    int port() const { return service_->port; }
    // A client addressed as the page addresses the service.
    httplib::Client client() const;

    // A JSON reply's body, parsed (null when it is not JSON).
    static Json json_of(const httplib::Result& result);

private:
    TempDir base_;
    Settings settings_;
    std::unique_ptr<Service> service_;
    std::thread thread_;
};

// Multipart upload helpers.
httplib::MultipartFormData file_part(const std::string& field, const std::string& name, const std::string& bytes,
                                     const std::string& content_type = "application/octet-stream");
httplib::MultipartFormData text_part(const std::string& field, const std::string& value);

// Reads a whole file into memory.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace quill::testing

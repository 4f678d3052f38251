/*
 * Sets up and takes down what a test runs against. TestApp derives its settings from a TempDir,
 * prepares the base folder, lets the test adjust the settings, binds, and then serves on a second
 * thread. The constructor returns only once the server is running, so a test can send requests at
 * once. The small helpers below it build upload parts and move whole files in and out of memory.
 */
#include "support/test_app.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "app/startup.h"

namespace quill::testing {

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("quillhaven-test-" + std::to_string(random()));
        // create_directory returns false when the folder already exists, so a name in use is never
        // adopted, and later deleted, by this object; another number is tried instead.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("Cannot create a temporary folder.");
}

TempDir::~TempDir() {
    // The overload with an error code reports a failed removal without throwing, which would end
    // the program from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Capabilities all_capabilities() {
    Capabilities flags;
    flags.has_ffmpeg = true;
    return flags;
}

TestApp::TestApp(Capabilities capabilities, const std::function<void(Settings&)>& adjust) {
    settings_ = settings_for_base(base_.path());
    settings_.capabilities = capabilities;
    // Port 0 makes the system pick a free port; port() reads the chosen one from the service.
    settings_.port = 0;
    settings_.open_browser = false;
    std::ostringstream console;
    std::string error;
    const bool wanted_ffmpeg = capabilities.has_ffmpeg;
    if (!prepare_base(settings_, "/usr/bin:/bin", console, &error)) throw std::runtime_error(error);
    // FFmpeg counts as present only if the test asked for it and the flag still holds after
    // preparation.
    settings_.capabilities.has_ffmpeg = wanted_ffmpeg && settings_.capabilities.has_ffmpeg;
    if (adjust) adjust(settings_);
    service_ = bind_service(settings_, &error);
    if (!service_) throw std::runtime_error(error);
    thread_ = std::thread([this] { serve(*service_); });
    while (!service_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestApp::~TestApp() {
    // The service must stop first, since join() waits until serve() returns. base_ is declared
    // first and so destroyed last, after the service.
    stop_service(*service_);
    thread_.join();
}

httplib::Client TestApp::client() const {
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(std::chrono::seconds(120));
    client.set_write_timeout(std::chrono::seconds(120));
    return client;
}

Json TestApp::json_of(const httplib::Result& result) {
    if (!result) return nullptr;
    // With exceptions off, bad JSON gives a discarded value, which becomes null here.
    Json value = Json::parse(result->body, nullptr, false);
    return value.is_discarded() ? Json() : value;
}

httplib::MultipartFormData file_part(const std::string& field, const std::string& name, const std::string& bytes,
                                     const std::string& content_type) {
    return {field, bytes, name, content_type};
}

httplib::MultipartFormData text_part(const std::string& field, const std::string& value) {
    return {field, value, "", ""};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << input.rdbuf();
    return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream output(path, std::ios::binary);
    output << bytes;
}

}  // namespace quill::testing

// Quillhaven: start-up, then serve on 127.0.0.1:7700 until ended from outside.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/server.h"
#include "app/startup.h"
#include "app/workers.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: quillhaven [--no-browser]\n"
    "\n"
    "Serves the investigator's page and the JSON interface on http://127.0.0.1:7700\n"
    "and keeps the case in quillhaven.db and the data folders beside the program.\n"
    "\n"
    "  --no-browser  do not open the page in the desktop's browser at start\n"
    "  --help        print this text and end\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace quill;
    // The service starts copies of itself in this mode to analyse uploads.
    if (argc >= 2 && std::string_view(argv[1]) == "--worker")
        return run_worker_mode(std::vector<std::string>(argv + 2, argv + argc));
    bool open_browser = true;
    for (int index = 1; index < argc; ++index) {
        const std::string_view option = argv[index];
        if (option == "--no-browser") {
            open_browser = false;
        } else if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "Unknown option " << option << ".\n\n" << kUsage;
            return 2;
        }
    }

    Settings settings = settings_for_base(executable_folder());
    settings.open_browser = open_browser;
    // The workers load their libraries while the service loads its own and
    // prepares the case.
    std::error_code no_path;
    LaunchedWorkers launched =
        launch_workers(settings, std::filesystem::read_symlink("/proc/self/exe", no_path).string(), {});
    settings.capabilities = probe_capabilities(std::cout);

    const char* search_path = std::getenv("PATH");
    std::string error;
    if (!prepare_base(settings, search_path ? search_path : "", std::cout, &error)) {
        std::cout << "[!] " << error << std::endl;
        return 1;
    }
    print_report(settings, std::cout);
    // The service answers while the workers finish loading; an upload that
    // comes first waits for them.
    const std::function<void()> await_workers = use_workers_once_started(settings, std::move(launched), std::cout);

    auto service = bind_service(settings, &error);
    if (!service) {
        std::cout << "[!] " << error << std::endl;
        return 1;
    }
    tidy_after_interruption(settings, std::cout);
    try {
        std::thread(await_workers).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the first job waits for the workers instead.
    }
    if (settings.open_browser) start_browser_opener("http://" + settings.host + ":" + std::to_string(settings.port));
    serve(*service);
    return 0;
}

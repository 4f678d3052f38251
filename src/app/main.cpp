// Quillhaven: start-up, then serve on 127.0.0.1:7700 until ended from outside.
#include <cstdlib>
#include <iostream>

#include "app/server.h"
#include "app/startup.h"

int main() {
    using namespace quill;
    Capabilities capabilities = probe_capabilities(std::cout);
    Settings settings = settings_for_base(executable_folder());
    settings.capabilities = capabilities;

    const char* search_path = std::getenv("PATH");
    std::string error;
    if (!prepare_base(settings, search_path ? search_path : "", std::cout, &error)) {
        std::cout << "[!] " << error << std::endl;
        return 1;
    }
    print_report(settings, std::cout);

    auto service = bind_service(settings, &error);
    if (!service) {
        std::cout << "[!] " << error << std::endl;
        return 1;
    }
    start_browser_opener("http://" + settings.host + ":" + std::to_string(settings.port));
    serve(*service);
    return 0;
}

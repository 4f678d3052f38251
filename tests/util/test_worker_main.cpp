// A worker for the worker pool's tests. Each request names what to do:
// "echo:{text}" answers the text, "abort" aborts, "allocate" allocates without
// end, "sleep" waits without end, "spin" computes without end, "exit" ends
// without answering, "hold:{MiB}" keeps that much memory touched until the
// worker ends, "pid" answers the worker's process id.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "util/worker_pool.h"

namespace {

std::string handle(std::string_view request, void*) {
    if (request.starts_with("echo:")) return std::string(request.substr(5));
    if (request == "abort") std::abort();
    if (request == "allocate") {
        std::vector<char*> blocks;
        for (;;) {
            char* block = new char[std::size_t{16} << 20];
            for (std::size_t i = 0; i < (std::size_t{16} << 20); i += 4096) block[i] = 1;
            blocks.push_back(block);
        }
    }
    if (request == "sleep") std::this_thread::sleep_for(std::chrono::hours(1));
    if (request == "spin") {
        volatile unsigned long long n = 0;
        for (;;) n = n + 1;
    }
    if (request == "exit") std::_Exit(3);
    if (request.starts_with("hold:")) {
        static std::vector<std::vector<char>> held;
        held.emplace_back(std::stoull(std::string(request.substr(5))) << 20, '\1');
        return "held";
    }
    if (request == "pid") return std::to_string(::getpid());
    return "unknown request";
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t memory = argc > 1 ? std::stoull(argv[1]) : (std::uint64_t{512} << 20);
    const long cpu = argc > 2 ? std::stol(argv[2]) : 60;
    return quill::serve_worker_requests(memory, std::chrono::seconds(cpu), handle, nullptr);
}

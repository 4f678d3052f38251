/*
 * Both readers open the file, gather its bytes through one shared loop and close the descriptor
 * again. They differ in how they take a short count: one trims its result to it, the other reports
 * failure.
 */
#include "util/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace quill {

namespace {

// Reads until `size` bytes are in, the file ends or a read fails; a read that
// a signal interrupts is made again. How many bytes came in.
std::size_t read_up_to(int descriptor, void* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = ::read(descriptor, static_cast<char*>(data) + got, size - got);
        if (read < 0 && errno == EINTR) continue;
        // End of file and a real error both stop here; callers see either one just as a smaller
        // count.
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    return got;
}

}  // namespace

std::string read_leading_bytes(const std::filesystem::path& path, std::size_t count) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return {};
    std::string bytes(count, '\0');
    bytes.resize(read_up_to(descriptor, bytes.data(), count));
    ::close(descriptor);
    return bytes;
}

bool read_small_file(const std::filesystem::path& path, std::size_t most, std::vector<unsigned char>* bytes) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat status {};
    // Asking the open descriptor, not the path, ties the type and size to the very file that is
    // read.
    bool whole = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                 static_cast<std::size_t>(status.st_size) <= most;
    if (whole) {
        try {
            bytes->resize(static_cast<std::size_t>(status.st_size));
            // A file that shrank since the size was taken comes up short and fails.
            whole = read_up_to(descriptor, bytes->data(), bytes->size()) == bytes->size();
        } catch (const std::exception&) {
            // A failed allocation ends as false, and the descriptor is still closed below.
            whole = false;
        }
    }
    ::close(descriptor);
    return whole;
}

}  // namespace quill

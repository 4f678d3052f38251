#include "forensics/shared_reading.h"

#include <map>
#include <thread>
#include <utility>

#include "media/video_capture.h"

namespace quill {

namespace {

struct Wanted {
    FrameUser* user;
    std::size_t index;
};

struct Reading {
    std::int64_t position;
    std::vector<Wanted> wanted;
};

// Reads each position once, in the order given, and measures its frame for
// every analysis that wants it. A position whose frame cannot be read gives
// nothing; one whose reading fails fails for each of them.
void read_positions(cv::VideoCapture& capture, const std::vector<const Reading*>& readings) {
    for (const Reading* reading : readings) {
        cv::Mat frame;
        std::exception_ptr failure;
        try {
            frame = read_frame_at(capture, reading->position);
        } catch (...) {
            failure = std::current_exception();
        }
        for (const Wanted& wanted : reading->wanted) {
            if (failure) {
                wanted.user->fail(wanted.index, failure);
            } else if (!frame.empty()) {
                wanted.user->measure(SampledFrame{wanted.index, reading->position, frame});
            }
        }
    }
}

}  // namespace

void read_shared(cv::VideoCapture& capture, const std::filesystem::path& file_path,
                 const std::vector<FrameUser*>& users) {
    std::map<std::int64_t, std::vector<Wanted>> by_position;
    for (FrameUser* user : users) {
        const std::vector<std::int64_t>& positions = user->positions();
        for (std::size_t index = 0; index < positions.size(); ++index) {
            by_position[positions[index]].push_back(Wanted{user, index});
        }
    }
    std::vector<Reading> readings;
    for (auto& [position, wanted] : by_position) readings.push_back(Reading{position, std::move(wanted)});

    // Alternate positions, ascending on each capture, share the seeking evenly.
    std::vector<const Reading*> first;
    std::vector<const Reading*> second;
    for (std::size_t index = 0; index < readings.size(); ++index) {
        (index % 2 == 0 ? first : second).push_back(&readings[index]);
    }
    bool second_read = false;
    {
        std::jthread helper;
        if (!second.empty()) {
            run_guarded([&] {
                helper = std::jthread([&] {
                    run_guarded([&] {
                        cv::VideoCapture own;
                        if (!open_video_capture(own, file_path)) return;
                        read_positions(own, second);
                        second_read = true;
                    });
                });
            });
        }
        read_positions(capture, first);
    }
    // Without a second capture the first reads those positions too; for a
    // video of more than one frame the order of seeks does not matter.
    if (!second_read) read_positions(capture, second);
}

}  // namespace quill

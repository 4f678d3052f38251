// Why the shared reading gives every analysis its own frames: a seek of the
// frame sampler always starts again from a key frame found anew, so the frame
// read at a position does not depend on what the capture read before (a
// video of at most one frame is only ever read at position 0, first). Each
// distinct position is therefore read once, by one of two captures reading
// in parallel, and measured there for every analysis that wants it; the
// measured frames are then handed to each analysis in its own position order,
// a failure standing where it happened, so that each record comes out as its
// own reading would have left it.
#include "forensics/video_run.h"

#include <exception>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/analysis.h"
#include "forensics/analyses.h"
#include "forensics/encoding.h"
#include "forensics/frame_steps.h"
#include "forensics/lighting.h"
#include "forensics/overlay.h"
#include "forensics/scene.h"
#include "forensics/screen_recording.h"
#include "media/frame_sampler.h"
#include "media/video_capture.h"

namespace quill {

namespace {

// An analysis' share of the reading, without its types.
class FrameUser {
public:
    FrameUser() = default;
    FrameUser(const FrameUser&) = delete;
    FrameUser& operator=(const FrameUser&) = delete;
    virtual ~FrameUser() = default;
    // Empty when planning failed or was not reached.
    virtual const std::vector<std::int64_t>& positions() const = 0;
    // Called at most once per index, from any thread, never twice at once
    // for the same index.
    virtual void measure(const SampledFrame& sampled) noexcept = 0;
    virtual void fail(std::size_t index, std::exception_ptr failure) noexcept = 0;
};

template <class Steps>
class SharedAnalysis final : public FrameUser {
public:
    explicit SharedAnalysis(Json& record) : record_(record) {}

    void plan(const CaptureFacts& facts, const std::filesystem::path& file_path) {
        run_analysis(record_, FailureNote::error_entry, [&](Json& record) {
            plan_.emplace(Steps::plan(facts, file_path, record));
            frames_.resize(plan_->positions.size());
            failures_.resize(plan_->positions.size());
        });
    }

    const std::vector<std::int64_t>& positions() const override {
        static const std::vector<std::int64_t> kNone;
        return plan_ ? plan_->positions : kNone;
    }

    void measure(const SampledFrame& sampled) noexcept override {
        try {
            frames_[sampled.index].emplace(Steps::measure(*plan_, sampled));
        } catch (...) {
            failures_[sampled.index] = std::current_exception();
        }
    }

    void fail(std::size_t index, std::exception_ptr failure) noexcept override { failures_[index] = failure; }

    // In position order, as its own reading would have gone.
    void conclude() {
        if (!plan_) return;
        run_analysis(record_, FailureNote::error_entry, [&](Json& record) {
            for (std::size_t index = 0; index < frames_.size(); ++index) {
                if (failures_[index]) std::rethrow_exception(failures_[index]);
                if (frames_[index]) Steps::take(*plan_, std::move(*frames_[index]), record);
            }
            Steps::conclude(*plan_, record);
        });
    }

private:
    Json& record_;
    std::optional<typename Steps::Plan> plan_;
    std::vector<std::optional<typename Steps::Frame>> frames_;
    std::vector<std::exception_ptr> failures_;
};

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
    if (!second.empty()) {
        std::jthread helper;
        run_guarded([&] {
            helper = std::jthread([&] {
                cv::VideoCapture own;
                if (!open_video_capture(own, file_path)) return;
                read_positions(own, second);
                second_read = true;
            });
        });
        read_positions(capture, first);
    } else {
        read_positions(capture, first);
    }
    // Without a second capture the first reads those positions too; for a
    // video of more than one frame the order of seeks does not matter.
    if (!second_read) read_positions(capture, second);
}

}  // namespace

Json forensic_video_run(const std::filesystem::path& file_path, std::int64_t evidence_id, const Settings& settings) {
    std::future<Json> audio_running;
    run_guarded([&] {
        audio_running = std::async(std::launch::async,
                                   [&] { return forensic_audio_analysis(file_path, evidence_id, settings); });
    });

    Json scene = scene_record();
    Json watermark = overlay_record();
    Json encoding = encoding_record();
    Json screen_recording = screen_recording_record();
    Json lighting = lighting_record();
    const Capabilities& capabilities = settings.capabilities;
    cv::VideoCapture capture;
    if (capabilities.has_opencv && capabilities.has_numeric && open_video_capture(capture, file_path)) {
        SharedAnalysis<SceneSteps> scene_steps(scene);
        SharedAnalysis<OverlaySteps> overlay_steps(watermark);
        SharedAnalysis<EncodingSteps> encoding_steps(encoding);
        SharedAnalysis<ScreenRecordingSteps> screen_steps(screen_recording);
        SharedAnalysis<LightingSteps> lighting_steps(lighting);
        const CaptureFacts facts = read_capture_facts(capture);
        scene_steps.plan(facts, file_path);
        overlay_steps.plan(facts, file_path);
        encoding_steps.plan(facts, file_path);
        screen_steps.plan(facts, file_path);
        lighting_steps.plan(facts, file_path);
        run_guarded([&] {
            read_shared(capture, file_path,
                        {&scene_steps, &overlay_steps, &encoding_steps, &screen_steps, &lighting_steps});
        });
        capture.release();
        scene_steps.conclude();
        overlay_steps.conclude();
        encoding_steps.conclude();
        screen_steps.conclude();
        lighting_steps.conclude();
    }

    Json results = Json::object();
    results["scene"] = std::move(scene);
    results["watermark"] = std::move(watermark);
    results["encoding"] = std::move(encoding);
    results["screen_recording"] = std::move(screen_recording);
    results["lighting"] = std::move(lighting);
    results["audio"] = audio_running.valid() ? audio_running.get()
                                             : forensic_audio_analysis(file_path, evidence_id, settings);
    return results;
}

}  // namespace quill

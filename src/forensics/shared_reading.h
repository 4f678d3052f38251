// One reading of a video shared by several frame analyses (see
// frame_steps.h): every sample position that any of them wants is sought and
// read once, its frame measured there for each of them, and each analysis
// then takes its measured frames in its own position order and concludes, a
// failure standing where it happened, so that its record comes out as its own
// reading would have left it. Sharing is sound because a seek of the frame
// sampler starts again from a key frame found anew: the frame read at a
// position does not depend on what the capture read before (a video of at
// most one frame is only ever read at position 0, first).
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <opencv2/videoio.hpp>
#include <optional>
#include <vector>

#include "core/analysis.h"
#include "core/json.h"
#include "forensics/frame_steps.h"
#include "media/frame_sampler.h"

namespace quill {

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

// One analysis in a shared reading: planned, measured by the reading, concluded
// into its record (which it must not outlive).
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

// Reads, on `capture` and on a second capture of `file_path` in parallel,
// every position the users want, once each, and measures its frame for every
// user that wants it. A position whose frame cannot be read gives nothing; a
// reading that fails fails for each user that wanted it. Throws only when
// memory runs out.
void read_shared(cv::VideoCapture& capture, const std::filesystem::path& file_path,
                 const std::vector<FrameUser*>& users);

}  // namespace quill

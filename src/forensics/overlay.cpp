// Steady overlays: the edge density of six fixed border regions across a
// handful of frames, and the regions where it is both high and steady, as a
// channel logo, a bot stamp or burned-in text would leave it.
#include "forensics/overlay.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "core/analysis.h"
#include "forensics/analyses.h"
#include "forensics/frame_steps.h"
#include "media/frame_sampler.h"
#include "util/statistics.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// The sampler gets this as its limit; each frame it yields gives one ratio per region at most.
constexpr int kOverlaySamples = 6;
// A region with a single ratio would have a deviation of 0 and pass as perfectly steady, so fewer
// than three ratios decide nothing.
constexpr std::size_t kFewestRatios = 3;

// Rounds towards minus infinity where the language rounds towards zero: -7 by 4 has quotient -1
// and remainder -3 with unlike signs, so the result is -2, while 7 by 4 stays 1. The denominator
// must not be zero.
std::int64_t floor_divide(std::int64_t numerator, std::int64_t denominator) {
    const std::int64_t quotient = numerator / denominator;
    return (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) ? quotient - 1 : quotient;
}

// The rectangle of columns x1 <= x < x2 and rows y1 <= y < y2; empty when it
// has no extent. Coordinates beyond the int range cannot meet any frame.
cv::Rect rectangle(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    // The clamp comes before the casts to int, so a huge coordinate stays far away instead of
    // wrapping round to one that could meet a frame.
    constexpr std::int64_t kLimit = 1 << 30;
    x1 = std::clamp<std::int64_t>(x1, -kLimit, kLimit);
    y1 = std::clamp<std::int64_t>(y1, -kLimit, kLimit);
    x2 = std::clamp<std::int64_t>(x2, -kLimit, kLimit);
    y2 = std::clamp<std::int64_t>(y2, -kLimit, kLimit);
    if (x2 <= x1 || y2 <= y1) return cv::Rect();
    return cv::Rect(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1), static_cast<int>(y2 - y1));
}

// The six regions in their fixed order, from the width and height the
// capture reports.
std::array<OverlayRegion, 6> overlay_regions(std::int64_t w, std::int64_t h) {
    // No frame comes near these sizes; the bound keeps 3w and 7h in range.
    constexpr std::int64_t kLargest = std::int64_t{1} << 40;
    w = std::clamp(w, -kLargest, kLargest);
    h = std::clamp(h, -kLargest, kLargest);
    // For 1920 by 1080 the cuts fall at columns 480 and 1440 and rows 135 and 945, so
    // bottom_center is 960 wide and 135 high. A reported width or height of 0 makes all six
    // regions empty.
    const std::int64_t quarter = floor_divide(w, 4);
    const std::int64_t three_quarters = floor_divide(3 * w, 4);
    const std::int64_t eighth = floor_divide(h, 8);
    const std::int64_t seven_eighths = floor_divide(7 * h, 8);
    // The place in this array ties a region to its ratios in both Plan and Frame, and conclude
    // reports regions in this order.
    return {{
        {"top_left", rectangle(0, 0, quarter, eighth)},
        {"top_right", rectangle(three_quarters, 0, w, eighth)},
        {"bottom_left", rectangle(0, seven_eighths, quarter, h)},
        {"bottom_right", rectangle(three_quarters, seven_eighths, w, h)},
        {"bottom_center", rectangle(quarter, seven_eighths, three_quarters, h)},
        {"top_center", rectangle(quarter, 0, three_quarters, eighth)},
    }};
}

}  // namespace

// conclude reads has_overlay back as a boolean even when no region qualified, so the default has
// to be present before the steps run.
Json overlay_record() {
    return Json{{"has_overlay", false},
                {"overlay_regions", Json::array()},
                {"flags", Json::array()},
                {"overlay_frames", Json::array()}};
}

// The regions come from the reported size, before any frame is decoded; measure then fits them to
// the frame it gets.
OverlaySteps::Plan OverlaySteps::plan(const CaptureFacts& facts, const std::filesystem::path&, Json&) {
    Plan plan;
    plan.regions = overlay_regions(facts.width, facts.height);
    plan.positions = sample_positions(facts.total, kOverlaySamples, SampleCount::at_most_total);
    return plan;
}

// Reads the plan without changing it and returns the frame's numbers; take is the step that adds
// them to the plan.
OverlaySteps::Frame OverlaySteps::measure(const Plan& plan, const SampledFrame& sampled) {
    Frame measured;
    cv::Mat grey;
    cv::cvtColor(sampled.frame, grey, cv::COLOR_BGR2GRAY);
    const cv::Rect frame_area(0, 0, grey.cols, grey.rows);
    for (std::size_t region = 0; region < plan.regions.size(); ++region) {
        // A decoded frame may be smaller than the reported size, and cutting a region that reaches
        // outside it would throw. A region that misses the frame keeps no ratio, since a 0 would
        // pull its average down.
        const cv::Rect area = plan.regions[region].area & frame_area;
        if (area.empty()) continue;
        cv::Mat edges;
        cv::Canny(grey(area), edges, 100, 200);
        // The share is of the clipped area: 6480 edge pixels in a region of 480 by 135 give 0.1.
        measured.ratios[region] = static_cast<double>(cv::countNonZero(edges)) / static_cast<double>(area.area());
    }
    return measured;
}

// Regions can end up with lists of different lengths, because a frame adds nothing for a region it
// did not cover.
void OverlaySteps::take(Plan& plan, Frame&& frame, Json&) {
    for (std::size_t region = 0; region < plan.regions.size(); ++region) {
        if (frame.ratios[region]) plan.ratios[region].push_back(*frame.ratios[region]);
    }
}

void OverlaySteps::conclude(Plan& plan, Json& record) {
    const std::array<OverlayRegion, 6>& regions = plan.regions;
    const std::array<std::vector<double>, 6>& ratios = plan.ratios;
    std::string positions_text;
    for (std::size_t region = 0; region < regions.size(); ++region) {
        if (ratios[region].size() < kFewestRatios) continue;
        const double average = mean(ratios[region]);
        const double deviation = population_std_dev(ratios[region]);
        // Written as a negation so that a value that is not a number also rejects the region.
        if (!(average > 0.05 && deviation < 0.03)) continue;
        record["has_overlay"] = true;
        // Confidence grows with the average and is full from 0.1 on: 0.08 gives 80. Consistency
        // falls as the deviation grows: 0.01 gives 80, and the limit of 0.03 keeps it from
        // dropping under 40.
        record["overlay_regions"].push_back(Json{
            {"position", regions[region].position},
            {"confidence", static_cast<std::int64_t>(round_half_even(std::min(average * 10, 1.0) * 100, 0))},
            {"consistency", static_cast<std::int64_t>(round_half_even((1 - std::min(deviation * 20, 1.0)) * 100, 0))},
        });
        if (!positions_text.empty()) positions_text += ", ";
        positions_text += regions[region].position;
    }
    if (record["has_overlay"].get<bool>()) {
        record["flags"].push_back("Consistent overlay detected in: " + positions_text);
        record["flags"].push_back("This may be a channel watermark, bot stamp, or redistribution mark");
    }
}

// Without OpenCV or numeric support the default record comes back, in the same shape as a run that
// found no overlay.
Json forensic_watermark_detection(const std::filesystem::path& file_path, const Capabilities& capabilities) {
    Json record = overlay_record();
    if (!capabilities.has_opencv || !capabilities.has_numeric) return record;
    run_analysis(record, FailureNote::error_entry,
                 [&](Json& overlay) { sample_with_own_capture<OverlaySteps>(file_path, overlay); });
    return record;
}

}  // namespace quill

/*
 * Runs six analyses of one video and gathers their records in one JSON object. The audio analysis
 * has a thread of its own while five frame analyses share a single capture: each is planned from
 * the same capture facts, read_shared feeds them together, and each then concludes. Plans must
 * come before the shared read, and conclusions before the records are moved into the results.
 */
#include "forensics/video_run.h"

#include <future>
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
#include "forensics/shared_reading.h"
#include "media/frame_sampler.h"
#include "media/video_capture.h"

namespace quill {

Json forensic_video_run(const std::filesystem::path& file_path, std::int64_t evidence_id, const Settings& settings) {
    std::future<Json> audio_running;
    run_guarded([&] {
        // std::async throws when no thread can be started; the future then stays invalid and the
        // audio is analysed on this thread at the end. The captured references stay good because
        // the destructor of such a future waits for its task.
        audio_running =
            std::async(std::launch::async, [&] { return forensic_audio_analysis(file_path, evidence_id, settings); });
    });

    Json scene = scene_record();
    Json watermark = overlay_record();
    Json encoding = encoding_record();
    Json screen_recording = screen_recording_record();
    Json lighting = lighting_record();
    const Capabilities& capabilities = settings.capabilities;
    cv::VideoCapture capture;
    // Without both capabilities the file is not even opened, and the five records go into the
    // results as they were made.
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
        // Guarded apart from the conclusions, so that a failure while reading frames still lets
        // each analysis conclude.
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
    results["audio"] =
        audio_running.valid() ? audio_running.get() : forensic_audio_analysis(file_path, evidence_id, settings);
    return results;
}

}  // namespace quill

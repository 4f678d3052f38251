/*
 * Gathers the properties that the analyses plan from before the first frame is read, with the
 * counts and sizes as integers and the rate unchanged.
 */
#include "forensics/frame_steps.h"

namespace quill {

CaptureFacts read_capture_facts(const cv::VideoCapture& capture) {
    CaptureFacts facts;
    facts.total = capture_integer(capture, cv::CAP_PROP_FRAME_COUNT);
    facts.width = capture_integer(capture, cv::CAP_PROP_FRAME_WIDTH);
    facts.height = capture_integer(capture, cv::CAP_PROP_FRAME_HEIGHT);
    facts.fps = capture.get(cv::CAP_PROP_FPS);
    facts.fourcc = capture_integer(capture, cv::CAP_PROP_FOURCC);
    return facts;
}

}  // namespace quill

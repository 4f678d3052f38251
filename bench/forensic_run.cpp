// A video's forensic run two ways on one clip: the six analyses one after
// the other (each opening the file and seeking its own frames, then FFmpeg
// for the sound) and forensic_video_run in one pass. Prints wall and CPU time
// of each round and the medians, and checks that both give the same records.
// Usage: forensic_run CLIP WORK_FOLDER [ROUNDS]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "forensics/analyses.h"
#include "forensics/video_run.h"
#include "util/text_forms.h"

using namespace quill;

namespace {

struct Cost {
    double wall = 0;
    double cpu = 0;  // this process' threads and its reaped children, user + system
};

// Adds user and system time, with microseconds brought to seconds: 1 s 250,000 us of user and 0 s
// 500,000 us of system time give 1.75.
double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The children's figure covers only processes already waited for, so FFmpeg's time counts only if
// work waits for it before returning. CPU time may exceed wall time when several threads or
// processes run at once.
Cost cost_of(const std::function<void()>& work) {
    const double cpu_before = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    work();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Cost{wall, cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) - cpu_before};
}

// The keys must be those that forensic_video_run uses, since main compares the two results as
// whole texts. The audio analysis takes the full settings, the others just the capabilities.
Json one_after_another(const std::filesystem::path& clip, std::int64_t evidence_id, const Settings& settings) {
    const Capabilities& capabilities = settings.capabilities;
    Json results = Json::object();
    results["scene"] = forensic_scene_analysis(clip, evidence_id, capabilities);
    results["watermark"] = forensic_watermark_detection(clip, capabilities);
    results["encoding"] = forensic_encoding_analysis(clip, evidence_id, capabilities);
    results["screen_recording"] = forensic_screen_recording_detection(clip, capabilities);
    results["lighting"] = forensic_lighting_analysis(clip, capabilities);
    results["audio"] = forensic_audio_analysis(clip, evidence_id, settings);
    return results;
}

// Takes a copy, so sorting leaves the caller's rounds in order. The list must not be empty, which
// main ensures by running at least one round. {3, 1, 2} gives 2; {4, 1, 3, 2} gives the mean of
// the middle two, 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string seconds_text(double seconds) { return format_fixed(seconds, 3) + " s"; }

}  // namespace

// Status 2 means a wrong argument count, 1 that the records differed in some round, 0 that they
// agreed in each.
int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "Usage: forensic_run CLIP WORK_FOLDER [ROUNDS]\n";
        return 2;
    }
    const std::filesystem::path clip = std::filesystem::absolute(argv[1]);
    Settings settings = settings_for_base(std::filesystem::absolute(argv[2]));
    // The sound is extracted into the frames folder.
    std::filesystem::create_directories(settings.frames_dir);
    // Set by hand instead of probed, so the clip's sound is meant to be analysed. Both ways get
    // the same settings, so neither has an advantage from them.
    settings.capabilities.has_ffmpeg = true;
    settings.ffmpeg_path = "ffmpeg";
    // Zero or a negative count becomes one round, which keeps the medians defined.
    const int rounds = argc == 4 ? std::max(1, std::stoi(argv[3])) : 3;

    std::vector<double> straight_wall, straight_cpu, pass_wall, pass_cpu, round_ratios;
    bool identical = true;
    std::cout << "Clip: " << clip.string() << "\n";
    std::cout << "round  in turn: wall / CPU          one pass: wall / CPU         wall ratio  records\n";
    for (int round = 1; round <= rounds; ++round) {
        Json straight;
        Json pass;
        Cost straight_cost;
        Cost pass_cost;
        // Alternate which goes first, so that neither always finds the file cached.
        if (round % 2 == 1) {
            // The records are assigned through references, so they are still there for the
            // comparison after the timed work. Both ways must get the same evidence id, or records
            // that contain it would differ.
            straight_cost = cost_of([&] { straight = one_after_another(clip, 1, settings); });
            pass_cost = cost_of([&] { pass = forensic_video_run(clip, 1, settings); });
        } else {
            // With the default three rounds, the analyses in turn go first in rounds 1 and 3, the
            // single pass in round 2.
            pass_cost = cost_of([&] { pass = forensic_video_run(clip, 1, settings); });
            straight_cost = cost_of([&] { straight = one_after_another(clip, 1, settings); });
        }
        // Comparing the texts covers the values and the order in which they are written. It
        // happens outside both timings.
        const bool same = straight.dump() == pass.dump();
        identical = identical && same;
        straight_wall.push_back(straight_cost.wall);
        straight_cpu.push_back(straight_cost.cpu);
        pass_wall.push_back(pass_cost.wall);
        pass_cpu.push_back(pass_cost.cpu);
        // Below 1 the single pass was faster: 2 s against 5 s gives 0.4.
        round_ratios.push_back(pass_cost.wall / straight_cost.wall);
        std::cout << "  " << round << "    " << seconds_text(straight_cost.wall) << " / "
                  << seconds_text(straight_cost.cpu) << "      " << seconds_text(pass_cost.wall) << " / "
                  << seconds_text(pass_cost.cpu) << "      " << format_fixed(pass_cost.wall / straight_cost.wall, 3)
                  << "      " << (same ? "identical" : "DIFFERENT") << "\n";
        // The full records are printed for the first round only, as they can be long; later rounds
        // just say DIFFERENT.
        if (round == 1 && !same) {
            std::cout << "in turn:  " << straight.dump() << "\none pass: " << pass.dump() << "\n";
        }
        // Shows that the clip gave the analyses something to work on: two sets of nearly empty
        // records would also be identical.
        if (round == 1) {
            std::cout << "  flags: "
                      << pass["scene"]["flags"].size() + pass["watermark"]["flags"].size() +
                             pass["encoding"]["flags"].size() + pass["screen_recording"]["flags"].size() +
                             pass["lighting"]["flags"].size() + pass["audio"]["flags"].size()
                      << ", audio: has_audio " << pass["audio"]["has_audio"].dump() << ", duration "
                      << pass["audio"]["duration"].dump() << ", lighting samples "
                      << pass["lighting"]["brightness_over_time"].size() << "\n";
        }
    }
    // The medians are taken for each way on its own, so the two may come from different rounds. In
    // turn 4, 10 and 6 s against 2, 4 and 5 s give medians of 6 and 4 and a ratio of 0.667, while
    // the rounds' own ratios 0.5, 0.4 and 0.833 have the median 0.5.
    const double wall_in_turn = median(straight_wall);
    const double wall_pass = median(pass_wall);
    std::cout << "median  in turn " << seconds_text(wall_in_turn) << " wall, " << seconds_text(median(straight_cpu))
              << " CPU;  one pass " << seconds_text(wall_pass) << " wall, " << seconds_text(median(pass_cpu))
              << " CPU\n";
    std::cout << "wall ratio (one pass / in turn): " << format_fixed(wall_pass / wall_in_turn, 3)
              << " (target at most 0.500)\n";
    // The machine may be shared: a round's two runs see the same load, so the
    // ratio within a round is the steadier figure.
    std::cout << "median of the rounds' wall ratios: " << format_fixed(median(round_ratios), 3) << "\n";
    // Tells less work from work spread over more threads: a single pass that only ran more in
    // parallel would lower the wall ratio but not this one.
    std::cout << "CPU ratio:                       " << format_fixed(median(pass_cpu) / median(straight_cpu), 3)
              << "\n";
    std::cout << "records: " << (identical ? "identical in every round" : "DIFFERENT") << "\n";
    // Only the records decide the status; missing the wall target does not.
    return identical ? 0 : 1;
}

#!/bin/sh
# Ingest cost of a 60-second 1080p H.264 clip with audio, split into the
# preview transcode and everything else, beside the floor that no ingest can
# avoid (seeking to and decoding the eight sample frames); then the whole
# ingest beside the preview transcode alone, in wall and CPU time. The machine
# may be shared: the CPU times move less than the wall times.
# Usage: bench/videos.sh [BUILD_FOLDER]   (default: build)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
work=${BENCH_WORK:-/tmp/quillhaven-bench}
mkdir -p "$work"
clip="$work/clip_1080p_60s.mp4"

if [ ! -s "$clip" ]; then
    echo "Making $clip (once; it is kept for later runs) ..."
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30" -f lavfi -i "sine=f=440:sample_rate=48000" \
        -t 60 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$clip"
fi

cmake --build "$build" --target video_stages >/dev/null

seconds() {
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

echo "ffprobe of the clip:                          $(seconds ffprobe -v error -show_format -show_streams "$clip") s"
echo "Stage timings:"
"$build/bench/video_stages" "$clip" "$work/base"
/usr/bin/time -f "%e %U %S" -o "$work/alone.time" ffmpeg -i "$clip" -c:v libx264 -preset fast -crf 23 \
    -c:a aac -b:a 128k -movflags +faststart -y "$work/alone.mp4" >/dev/null 2>&1
read -r wall user system <"$work/alone.time"
echo "The same ffmpeg command run alone:            $wall s"
echo "    its CPU time (user + system)              $(echo "$user + $system" | bc) s"

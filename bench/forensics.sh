#!/bin/sh
# A forensic run of a 60-second 1080p H.264 clip with AAC sound: the six
# analyses one after the other against forensic_video_run in one pass, side
# by side in one process (wall and CPU time, their ratio), with a check that
# both give identical records.
# Usage: bench/forensics.sh [BUILD_FOLDER] [ROUNDS]   (defaults: build, 3)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
work=${BENCH_WORK:-/tmp/quillhaven-bench}
mkdir -p "$work"
clip="$work/clip_1080p_60s.mp4"

if [ ! -s "$clip" ]; then
    echo "Making $clip (once; it is kept for later runs) ..."
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30" -f lavfi -i "sine=f=440:sample_rate=48000" \
        -t 60 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$clip"
fi
ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,nb_frames,avg_frame_rate \
    -of compact=p=0 "$clip"

cmake --build "$build" --target bench_forensic_run >/dev/null
"$build/bench/bench_forensic_run" "$clip" "$work/forensics" "$rounds"

#!/bin/sh
# Every large-case figure in one run, each beside what a user would otherwise
# run for the same facts:
#   1. a 1 GiB upload beside `openssl dgst` md5 then sha256 (ingest_shell.sh);
#   2. 2,000 small PNGs sent as single uploads on one connection: the
#      service's CPU per file (with and without its workers) beside the CLI
#      chain (exiftool, vipsthumbnail, md5sum, sha256sum) over the same files,
#      then again on each processor in turn and with the folders on tmpfs;
#   3. a 60-second 1080p clip: the whole ingest beside its transcode alone
#      (videos.sh);
#   4. a planted case of ROWS rows (default 1,000,000): every list, search,
#      overview and duplicates figure beside the same SQL through sqlite3;
#   5. the page on that case in headless Chromium (page_scale.mjs).
# Uses port 7700, which must be free. The planted case and the fixtures are
# kept in $SCALE_DIR (default /tmp/quillhaven-scale) for later runs.
# Usage: bench/scale.sh [ROWS]
set -eu
cd "$(dirname "$0")/.."
ROWS=${1:-1000000}
SCALE_DIR=${SCALE_DIR:-/tmp/quillhaven-scale}
mkdir -p "$SCALE_DIR/small" "$SCALE_DIR/thumbs"

./scripts/deps.sh --bench
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target quillhaven bench_cases bench_photo_ingest >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

echo
echo "== 1. a 1 GiB upload beside openssl dgst"
bench/ingest_shell.sh 1024

echo
echo "== 2. 2,000 small PNGs, one upload each"
if [ "$(find "$SCALE_DIR/small" -name '*.png' | wc -l)" -ne 2000 ]; then
    rm -f "$SCALE_DIR"/small/*.png
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=160x120:r=25" -vf "noise=alls=40:allf=t" -frames:v 2000 \
        "$SCALE_DIR/small/p_%04d.png"
fi
# The services' folders of every run stay until the end of this script: on
# a file system that looks past recently freed inodes each time it makes a
# file (ext4 without a journal), one run's thousands of removed files would
# be paid for by the next run's uploads.
filesystem_of() { df -T "$1" | awk 'NR == 2 {print $2}'; }
KEPT="$SCALE_DIR/small-runs"
rm -rf "$KEPT"
mkdir -p "$KEPT"
trap 'rm -rf "$KEPT"' EXIT
echo "files: 2000, $(du -sb "$SCALE_DIR/small" | cut -f1) bytes; the service's folders on $(filesystem_of "$KEPT")"
# Analysed inside the service, then as the program runs by default: in its
# worker processes, whose CPU is counted beside the service's.
build/bench/bench_photo_ingest small "$SCALE_DIR/small" "$PWD/dist/quillhaven" "$KEPT"
/usr/bin/time -o "$SCALE_DIR/chain.time" -f "%e %U %S" sh -c '
    exiftool -j "$1"/*.png >/dev/null
    vipsthumbnail -s 200 -o "$2/%s.jpg" "$1"/*.png
    md5sum "$1"/*.png >/dev/null
    sha256sum "$1"/*.png >/dev/null' chain "$SCALE_DIR/small" "$SCALE_DIR/thumbs" >/dev/null 2>&1
tail -1 "$SCALE_DIR/chain.time" | awk '{printf "CLI chain: wall_ms_per_file=%.2f cpu_ms_per_file=%.2f\n", $1 * 1000 / 2000, ($2 + $3) * 1000 / 2000}'
# A processor of a virtual machine can cost more than its neighbour for the
# same work (one that takes the disk's interrupts, say), and the scheduler
# moves the figures above between them. The same uploads again with the
# service, its workers and curl held on one processor at a time, beside the
# in-process work on that processor.
if command -v taskset >/dev/null && [ "$(nproc)" -gt 1 ]; then
    cpu=0
    while [ "$cpu" -lt "$(nproc)" ]; do
        taskset -c "$cpu" build/bench/bench_photo_ingest small "$SCALE_DIR/small" "$PWD/dist/quillhaven" "$KEPT" |
            sed "s/^/processor $cpu: /"
        cpu=$((cpu + 1))
    done
fi
# And with the service's folders in memory, which leaves out what the disk
# costs (each upload's commit waits for its write-ahead log to reach the disk).
if [ -d /dev/shm ] && [ "$(filesystem_of /dev/shm)" = tmpfs ]; then
    TMPDIR=/dev/shm build/bench/bench_photo_ingest small "$SCALE_DIR/small" "$PWD/dist/quillhaven" |
        sed "s/^/folders on tmpfs: /"
fi

echo
echo "== 3. a 60-second 1080p clip"
bench/videos.sh build

echo
echo "== 4. a case of $ROWS rows"
build/bench/bench_cases "$ROWS" "$SCALE_DIR/case"

echo
echo "== 5. the page on that case"
node bench/page_scale.mjs "$SCALE_DIR/case"

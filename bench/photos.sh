#!/bin/sh
# Photo ingest against the tools a user would otherwise chain for the same
# facts (exiftool -j, vipsthumbnail -s 200, md5sum, sha256sum), on:
#   - one 24-megapixel JPEG with EXIF, through POST /api/analyze;
#   - a folder of 200 12-megapixel JPEGs with EXIF, through POST /api/analyze/batch.
# Prints wall-clock and CPU seconds of both sides and their ratios, then the
# hash figures for the photos of ../shared/corpus when that folder exists.
# Fixtures are made once with ffmpeg and exiftool in $BENCH_DIR (default
# /tmp/quillhaven-bench-photos). Usage: bench/photos.sh [REPEATS]
set -eu
cd "$(dirname "$0")/.."
REPEATS=${1:-5}
BENCH_DIR=${BENCH_DIR:-/tmp/quillhaven-bench-photos}

./scripts/deps.sh --bench
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target bench_photo_ingest >/dev/null
BENCH=./build/bench/bench_photo_ingest

mkdir -p "$BENCH_DIR/batch" "$BENCH_DIR/thumbs"
add_exif() {
    exiftool -q -overwrite_original -Make=Canon "-Model=Canon EOS R6" -Software=Firmware\ 1.8 \
        "-DateTimeOriginal=2024:05:01 10:00:00" "-DateTime=2024:05:01 10:00:00" \
        -ExposureTime=1/250 -FNumber=5.6 -ISO=400 -FocalLength=35 \
        -GPSLatitude=51.5 -GPSLatitudeRef=N -GPSLongitude=0.125 -GPSLongitudeRef=W -GPSAltitude=35 "$@"
}
# A moving test pattern with sensor-like noise, encoded as a camera would
# (about 0.4 bytes per pixel).
if [ ! -f "$BENCH_DIR/photo24.jpg" ]; then
    echo "Making the 24-megapixel photo..."
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=6000x4000:r=1" -vf "noise=alls=8:allf=t" -frames:v 1 -q:v 2 \
        "$BENCH_DIR/photo24.jpg"
    add_exif "$BENCH_DIR/photo24.jpg"
fi
if [ "$(find "$BENCH_DIR/batch" -name '*.jpg' | wc -l)" -ne 200 ]; then
    echo "Making 200 12-megapixel photos..."
    rm -f "$BENCH_DIR"/batch/*.jpg
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=4000x3000:r=25" -vf "noise=alls=8:allf=t" -frames:v 200 -q:v 2 \
        "$BENCH_DIR/batch/photo_%03d.jpg"
    add_exif "$BENCH_DIR/batch"
fi
echo "photo24.jpg: $(stat -c %s "$BENCH_DIR/photo24.jpg") bytes; batch: $(du -sb "$BENCH_DIR/batch" | cut -f1) bytes"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# Runs the chain on its arguments once; prints "wall cpu" in seconds.
chain() {
    /usr/bin/time -f "%e %U %S" sh -c '
        exiftool -j "$@" >/dev/null
        vipsthumbnail -s 200 -o "'"$BENCH_DIR"'/thumbs/%s.jpg" "$@"
        md5sum "$@" >/dev/null
        sha256sum "$@" >/dev/null' chain "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.3f %.3f\n", $1, $2 + $3}'
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

echo
echo "== one 24-megapixel JPEG, $REPEATS runs each, interleaved"
: >"$BENCH_DIR/chain.txt"
: >"$BENCH_DIR/ours.txt"
run=0
while [ "$run" -lt "$REPEATS" ]; do
    chain "$BENCH_DIR/photo24.jpg" >>"$BENCH_DIR/chain.txt"
    $BENCH single "$BENCH_DIR/photo24.jpg" 1 | sed 's/.*wall_s=\([0-9.]*\) cpu_s=\([0-9.]*\)/\1 \2/' >>"$BENCH_DIR/ours.txt"
    run=$((run + 1))
done
chain_wall=$(cut -d' ' -f1 "$BENCH_DIR/chain.txt" | median)
chain_cpu=$(cut -d' ' -f2 "$BENCH_DIR/chain.txt" | median)
ours_wall=$(cut -d' ' -f1 "$BENCH_DIR/ours.txt" | median)
ours_cpu=$(cut -d' ' -f2 "$BENCH_DIR/ours.txt" | median)
echo "chain (median): wall ${chain_wall}s cpu ${chain_cpu}s"
echo "ingest (median): wall ${ours_wall}s cpu ${ours_cpu}s"
echo "ratio ingest/chain: wall $(echo "$ours_wall $chain_wall" | awk '{printf "%.2f", $1 / $2}')" \
     "cpu $(echo "$ours_cpu $chain_cpu" | awk '{printf "%.2f", $1 / $2}')"

echo
echo "== 200 12-megapixel JPEGs, batch route against one chain over the folder"
set -- "$BENCH_DIR"/batch/*.jpg
chain_line=$(chain "$@")
ours_line=$($BENCH batch "$BENCH_DIR/batch" | sed -n 's/.*wall_s=\([0-9.]*\) cpu_s=\([0-9.]*\)/\1 \2/p')
echo "chain: wall $(echo "$chain_line" | cut -d' ' -f1)s cpu $(echo "$chain_line" | cut -d' ' -f2)s"
echo "ingest: wall $(echo "$ours_line" | cut -d' ' -f1)s cpu $(echo "$ours_line" | cut -d' ' -f2)s"
echo "ratio ingest/chain: wall $(echo "$ours_line $chain_line" | awk '{printf "%.2f", $1 / $3}')" \
     "cpu $(echo "$ours_line $chain_line" | awk '{printf "%.2f", $2 / $4}')"

if [ -d ../shared/corpus ]; then
    echo
    echo "== hashes of the corpus photos: reduced against full decode, and pHash under re-encoding"
    find ../shared/corpus/exif-samples ../shared/corpus/media -type f \
        \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.webp' -o -iname '*.tif*' \
           -o -iname '*.heic' -o -iname '*.heif' -o -iname '*.gif' -o -iname '*.bmp' \) \
        ! -path '*/invalid/*' -print0 | sort -z | xargs -0 $BENCH hashes
fi

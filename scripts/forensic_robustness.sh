#!/bin/sh
# Runs the forensic analyses of every file of the given folders, and of a few
# damaged files made here, through a sanitizer build (AddressSanitizer and
# UBSan), one process per file under a wall-clock limit, then checks what each
# run left behind: FFmpeg children still running, WAV files, other files in
# the data folders.
#   scripts/forensic_robustness.sh [FOLDER ...]
# Environment: BUILD (default build-asan; configured here when missing),
# LIMIT (seconds per file, default 300), JOBS (default 2), RECORDS (a folder
# that keeps each file's printed records, numbered in the order of the run).
# Prints one line per file (status, seconds, media type, children left, WAVs
# left, other files left, records with an error entry, name),
# then the totals and the slowest files; ends with status 1 when any file
# crashed, hung, drew a sanitizer finding or left something behind.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-asan}
LIMIT=${LIMIT:-300}
JOBS=${JOBS:-2}
WORK=$(mktemp -d /tmp/quillhaven-forensic-robustness.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM

if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" \
        -DQUILLHAVEN_SANITIZE=ON -DQUILLHAVEN_DIST_DIR="$PWD/$BUILD/dist" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fi
ninja -C "$BUILD" -j"$JOBS" forensic_robustness >/dev/null
PROGRAM="$PWD/$BUILD/bench/forensic_robustness"

# Damaged files: halves of a clip, copies with flipped bytes, an empty file and
# a text file under a video's name.
mkdir -p "$WORK/hostile"
ffmpeg -v error -y -f lavfi -i "testsrc2=s=320x240:r=25" -f lavfi -i "sine=f=440" -t 4 \
    -c:v libx264 -c:a aac "$WORK/clip.mp4"
size=$(stat -c %s "$WORK/clip.mp4")
head -c "$((size / 2))" "$WORK/clip.mp4" >"$WORK/hostile/first_half.mp4"
tail -c "$((size - size / 2))" "$WORK/clip.mp4" >"$WORK/hostile/second_half.mp4"
for seed in 1 2 3 4; do
    copy="$WORK/hostile/flipped_$seed.mp4"
    cp "$WORK/clip.mp4" "$copy"
    awk -v seed="$seed" -v size="$size" 'BEGIN { srand(seed); for (i = 0; i < 16 * seed; i++)
        printf "%d %d\n", int(rand() * size), int(rand() * 256) }' |
        while read -r offset value; do
            printf "$(printf '\\%03o' "$value")" | dd of="$copy" bs=1 seek="$offset" conv=notrunc 2>/dev/null
        done
done
: >"$WORK/hostile/empty.mp4"
echo "This is not a video." >"$WORK/hostile/text.mp4"
: >"$WORK/hostile/empty.jpg"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0:exitcode=86"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87"

find "$@" "$WORK/hostile" -type f | sort >"$WORK/files"
: >"$WORK/results"
number=0
while IFS= read -r file; do
    number=$((number + 1))
    base="$WORK/base/$number"
    mkdir -p "$base"
    start=$(date +%s.%N)
    status=0
    timeout -k 10 "$LIMIT" "$PROGRAM" "$file" "$base" >"$WORK/out.txt" 2>"$WORK/err.txt" </dev/null || status=$?
    end=$(date +%s.%N)
    seconds=$(echo "$end - $start" | bc)
    # Children of this run carry its private base folder on their command line.
    children=$(pgrep -f -- "$base/" | wc -l)
    for pid in $(pgrep -f -- "$base/"); do kill -9 "$pid" 2>/dev/null || true; done
    wavs=$(find "$base" -name '*.wav' | wc -l)
    # Anything but the database and the empty data folders is a leftover.
    others=$(find "$base" -type f ! -name '*.wav' ! -name 'quillhaven.db*' ! -name '*.db' | wc -l)
    expected=$(sed -n 's/^media_type \([a-z]*\).*/\1/p' "$WORK/out.txt")
    if [ -n "${RECORDS:-}" ]; then
        mkdir -p "$RECORDS"
        { echo "$file"; cat "$WORK/out.txt" "$WORK/err.txt"; } >"$RECORDS/$number.txt"
    fi
    records=$(grep -c -E '^(scene|watermark|encoding|screen_recording|lighting|audio) ' "$WORK/out.txt" || true)
    errors=$(grep -c -E '^[a-z_]+ [0-9.]+ s error ' "$WORK/out.txt" || true)
    if grep -q -E "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:" "$WORK/err.txt"; then
        verdict=FINDING
    elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        verdict=HANG
    elif [ "$status" -ne 0 ]; then
        verdict=CRASH
    elif { [ "$expected" = video ] && [ "$records" -ne 6 ]; } || { [ "$expected" = image ] && [ "$records" -ne 2 ]; }; then
        verdict=CRASH
    else
        verdict=ok
    fi
    if [ "$verdict" != ok ] || [ "$children" -ne 0 ] || [ "$wavs" -ne 0 ] || [ "$others" -ne 0 ]; then
        {
            echo "---- $file (status $status, $verdict)"
            cut -c1-200 "$WORK/out.txt"
            tail -60 "$WORK/err.txt"
            find "$base" -type f ! -name '*.db'
        } >>"$WORK/problems"
    fi
    printf '%-7s %7.1f s  %-5s  children %d  wavs %d  others %d  errors %d  %s\n' \
        "$verdict" "$seconds" "${expected:-none}" "$children" "$wavs" "$others" "$errors" "$file" |
        tee -a "$WORK/results"
    rm -rf "$base"
done <"$WORK/files"

echo
awk '{ n++; v[$1]++; t[$4]++; c += $6; w += $8; o += $10; e += $12 }
     END { printf "files %d (video %d, image %d, other %d, type not reached %d)  ok %d  crashes %d  hangs %d  sanitizer findings %d\n",
                  n, t["video"], t["image"], t["other"], t["none"], v["ok"], v["CRASH"], v["HANG"], v["FINDING"];
           printf "children left %d  WAVs left %d  other files left %d  records with an error entry %d\n", c, w, o, e }' \
    "$WORK/results"
echo "slowest files:"
sort -k2 -n -r "$WORK/results" | head -10 | sed -E 's/^\S+\s+(\S+)\s+s(\s+\S+){9}\s+/  \1 s  /'
if [ -s "$WORK/problems" ]; then
    echo
    echo "problems:"
    cat "$WORK/problems"
    exit 1
fi

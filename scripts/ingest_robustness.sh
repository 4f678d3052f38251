#!/bin/sh
# Uploads every file of the given folders, and truncated copies of freshly
# made clips, to a private copy of a built program, then checks that it still
# serves. Meant for a sanitizer build:
#   cmake -S . -B build-asan -G Ninja -DQUILLHAVEN_SANITIZE=ON -DQUILLHAVEN_DIST_DIR="$PWD/build-asan/dist"
#   cmake --build build-asan --target quillhaven
#   scripts/ingest_robustness.sh build-asan/dist [FOLDER ...]
# Prints one line per file (status, seconds, name) and the sanitizer's findings.
set -eu
cd "$(dirname "$0")/.."
DIST=${1:?the folder of the program to check}
shift
WORK=$(mktemp -d)
PID=""
trap 'if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; fi; rm -rf "$WORK"' EXIT INT TERM

# Clips in several containers, each cut at several lengths.
mkdir -p "$WORK/cut"
make_clip() {
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=160x120:r=25" -f lavfi -i "sine=f=440" -t 3 "$@"
}
make_clip -c:v libx264 -c:a aac -movflags +faststart "$WORK/whole_fast.mp4"
make_clip -c:v libx264 -c:a aac "$WORK/whole.mov"
make_clip -c:v libx264 -c:a aac "$WORK/whole.mkv"
make_clip -c:v mpeg4 -c:a mp3 "$WORK/whole.avi"
make_clip -c:v mpeg2video -c:a mp2 "$WORK/whole.ts"
make_clip -c:v libvpx-vp9 -c:a libopus -deadline realtime "$WORK/whole.webm"
for whole in "$WORK"/whole*; do
    size=$(stat -c %s "$whole")
    name=$(basename "$whole")
    for percent in 0 1 5 20 50 80 99; do
        head -c "$((size * percent / 100))" "$whole" >"$WORK/cut/${percent}pct_$name"
    done
    # Damage in the middle instead of a missing end.
    cp "$whole" "$WORK/cut/holed_$name"
    dd if=/dev/urandom of="$WORK/cut/holed_$name" bs=1 seek="$((size / 3))" count=4096 conv=notrunc 2>/dev/null
done

cp -r "$DIST" "$WORK/app"
"$WORK/app/quillhaven" --no-browser >"$WORK/console.log" 2>&1 &
PID=$!
until curl -sf http://127.0.0.1:7700/api/info >/dev/null 2>&1; do
    kill -0 "$PID" 2>/dev/null || { echo "the program did not start:"; cat "$WORK/console.log"; exit 1; }
    sleep 0.1
done

failures=0
find "$@" "$WORK/cut" -type f | sort >"$WORK/files"
while IFS= read -r file; do
    start=$(date +%s.%N)
    status=$(curl -s -o "$WORK/reply.json" -w '%{http_code}' -F "file=@\"$file\"" \
        http://127.0.0.1:7700/api/analyze || echo "---")
    end=$(date +%s.%N)
    printf '%s %6.1f s  %s\n' "$status" "$(echo "$end - $start" | bc)" "$file"
    [ "$status" = "200" ] || failures=$((failures + 1))
    kill -0 "$PID" 2>/dev/null || { echo "the program ended:"; tail -40 "$WORK/console.log"; exit 1; }
done <"$WORK/files"

echo "uploads not answered with 200: $failures"
curl -sf http://127.0.0.1:7700/api/info >/dev/null && echo "still serving"
if grep -q "ERROR: AddressSanitizer\|runtime error:" "$WORK/console.log"; then
    echo "sanitizer findings:"
    grep -A30 "ERROR: AddressSanitizer\|runtime error:" "$WORK/console.log"
    exit 1
fi
echo "no sanitizer findings"

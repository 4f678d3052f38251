#!/bin/sh
# Start-up latency, and the ingest of a large "other" file against the two
# digest tools run alone on the same file. Prints figures; changes nothing.
#   bench/ingest_shell.sh [size in MiB, default 1024]
set -eu
cd "$(dirname "$0")/.."
SIZE_MIB=${1:-1024}
WORK=$(mktemp -d)
trap 'kill "$PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT INT TERM
PID=""

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }
hwm_kib() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

cp -r dist "$WORK/app"
start=$(now)
"$WORK/app/quillhaven" --no-browser >"$WORK/console.log" 2>&1 &
PID=$!
until curl -sf http://127.0.0.1:7700/api/info >/dev/null 2>&1; do
    kill -0 "$PID" 2>/dev/null || { echo "the program did not start:"; cat "$WORK/console.log"; exit 1; }
    sleep 0.005
done
ready=$(now)
kill -0 "$PID" 2>/dev/null || { echo "another program answers on port 7700"; exit 1; }
echo "start-up to first answer: $(elapsed "$start" "$ready") s"

head -c "$((SIZE_MIB * 1048576))" /dev/urandom >"$WORK/big.bin"
sync
cat "$WORK/big.bin" >/dev/null  # warm the page cache for every contender

t0=$(now); openssl dgst -md5 "$WORK/big.bin" >/dev/null; t1=$(now)
openssl dgst -sha256 "$WORK/big.bin" >/dev/null; t2=$(now)
md5_s=$(elapsed "$t0" "$t1"); sha_s=$(elapsed "$t1" "$t2")
tools=$(echo "$md5_s + $sha_s" | bc)
echo "openssl dgst -md5: $md5_s s, -sha256: $sha_s s, together: $tools s"

before=$(hwm_kib "$PID")
t0=$(now)
curl -sf -F "file=@$WORK/big.bin;type=application/octet-stream" http://127.0.0.1:7700/api/analyze >"$WORK/reply.json"
t1=$(now)
after=$(hwm_kib "$PID")
ingest=$(elapsed "$t0" "$t1")
echo "ingest of ${SIZE_MIB} MiB through /api/analyze: $ingest s (ratio to the digest tools: $(echo "scale=2; $ingest / $tools" | bc))"
echo "server peak resident memory: before ${before} KiB, after ${after} KiB, growth $(( (after - before) / 1024 )) MiB"
# What storing the same bytes costs this machine right now, with nothing else
# done: a virtual machine may charge for every page of memory the kernel
# touches for the first time, and the upload's file takes as many fresh pages.
t0=$(now)
dd if=/dev/zero of="$WORK/stored.bin" bs=1M count="$SIZE_MIB" status=none
t1=$(now)
rm -f "$WORK/stored.bin"
echo "storing ${SIZE_MIB} MiB alone (dd into the same folder, after the upload): $(elapsed "$t0" "$t1") s"
grep -o '"md5":"[0-9a-f]*"' "$WORK/reply.json"

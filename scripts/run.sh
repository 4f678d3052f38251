#!/bin/sh
# Installs what is missing, builds dist/ and starts Quillhaven from it.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target quillhaven
exec ./dist/quillhaven

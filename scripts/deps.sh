#!/bin/sh
# Installs every Debian 12 package that Quillhaven needs to build, run and test.
# With --bench it also installs the tools the benchmarks compare against (the
# command-line chain a user would otherwise run), which nothing else needs.
# Idempotent: when everything is already installed it returns without touching apt.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config git
libcpp-httplib-dev nlohmann-json3-dev rapidjson-dev
libsqlite3-dev libsqlitecpp-dev libssl-dev libglib2.0-dev
libvips-dev libjpeg-dev libpng-dev libexiv2-dev libheif-dev libopencv-dev
libavformat-dev libavcodec-dev libavutil-dev ffmpeg
libsndfile1-dev libcairo2-dev libpango1.0-dev libxml2-dev libgoogle-perftools-dev
libgtest-dev libgmock-dev poppler-utils
chromium xdg-utils
bc time
"

if [ "${1:-}" = "--bench" ]; then
    PACKAGES="$PACKAGES libimage-exiftool-perl libvips-tools sqlite3"
fi

# Node.js may come from outside Debian (its own npm included); only fall back to
# Debian's packages when there is no node at all.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    PACKAGES="$PACKAGES nodejs npm"
fi

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
fi

#!/bin/sh
# Installs the Debian 12 packages that the benchmarks compare against: the
# tools a user would otherwise chain (exiftool, vipsthumbnail). Not needed to
# build, run or test the program. Idempotent.
set -eu

PACKAGES="libimage-exiftool-perl libvips-tools"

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

#!/usr/bin/env bash
# Configures and builds the project in build/ (a complete install root). Extra arguments go to cmake.
# FMK_BUILD_TARGETS (names separated by spaces) builds only those targets and what they need.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/setup.sh"
build=${FMK_BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
targets=()
for t in ${FMK_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"

#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test through CTest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/build.sh"
build=${FMK_BUILD_DIR:-$here/build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Nothing a test writes by default may land in the checkout or the build root.
export TAMSEL_DATA_DIR="$scratch/data"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
# The programs again under AddressSanitizer and UndefinedBehaviorSanitizer (a build folder of their own).
FMK_BUILD_DIR="$build" "$here/tools/sanitize.sh"

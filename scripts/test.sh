#!/usr/bin/env bash
# Set-up, build, then run every test (GoogleTest and Octave scripts) under CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" --timeout 1200

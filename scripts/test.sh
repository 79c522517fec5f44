#!/usr/bin/env bash
# Set-up, build, check that every C++ file is formatted, then run every test (GoogleTest and
# Octave scripts) under CTest; then the same suite built with AddressSanitizer and UBSan into
# <build>-san (a report fails its test), and a short fixed fuzz run of the file reader
# (scripts/fuzz.sh --ci).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
bash "$root/scripts/format.sh" --check
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" --timeout 1200
cmake -S "$root" -B "$build-san" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
  -DBRINDLECOVE_SANITIZE=ON >/dev/null
cmake --build "$build-san" -j "$(nproc)"
ctest --test-dir "$build-san" --output-on-failure --no-tests=error -j "$(nproc)" --timeout 1200
bash "$root/scripts/fuzz.sh" --ci

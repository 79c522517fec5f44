#!/usr/bin/env bash
# Fuzzes the file reader: any bytes, opened as a container through r4::Open, every dataset read
# whole and in ranges, every attribute looked up. Builds <build>-fuzz/ (clang, AddressSanitizer,
# UBSan, libFuzzer) and writes the seed corpus there (files the library's writer makes).
#   bash scripts/fuzz.sh [SECONDS]  fuzz for SECONDS (default 3600) in two processes; the corpus
#                                   grows in <build>-fuzz/corpus, inputs that crash, hang or
#                                   exhaust memory go to <build>-fuzz/artifacts.
#                                   FUZZ_TARGET=page_codec_fuzzer fuzzes the one-pass page reader
#                                   against the message parser instead (corpus in
#                                   <build>-fuzz/corpus-page_codec_fuzzer)
#   bash scripts/fuzz.sh --ci       the test command's short run: each seed once, then a fixed
#                                   number of mutations from a fixed seed in one process, then
#                                   the same for the block log reader alone and for the page
#                                   reader; any finding fails it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}-fuzz
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DBRINDLECOVE_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ruzur_open_fuzzer log_reader_fuzzer \
  page_codec_fuzzer ruzur_fuzz_seeds
bin=$build/lib/r4/backend/ruzur
rm -rf "$build/seeds" "$build/seeds-page_codec_fuzzer"
"$bin/ruzur_fuzz_seeds" "$build/seeds" "$build/seeds-page_codec_fuzzer"
mkdir -p "$build/artifacts"
# The fuzzer writes each input to a file of its own under TMPDIR.
export TMPDIR=${TMPDIR:-/tmp}
options=(-timeout=60 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/")
if [ "${1:-}" = --ci ]; then
  # The largest seed exceeds the default input limit of the mutating run, which cuts it.
  "$bin/ruzur_open_fuzzer" "${options[@]}" -max_len=16777216 "$build/seeds"/*
  rm -rf "$build/ci-corpus"
  mkdir "$build/ci-corpus"
  "$bin/ruzur_open_fuzzer" "${options[@]}" -seed=1 -runs=${FUZZ_RUNS:-50000} \
    "$build/ci-corpus" "$build/seeds"
  # The block log alone, against finding records in bytes already read.
  rm -rf "$build/ci-corpus"
  mkdir "$build/ci-corpus"
  "$bin/log_reader_fuzzer" "${options[@]}" -seed=1 -runs=30000 "$build/ci-corpus" "$build/seeds"
  # Page records, read in one pass and by the message parser.
  rm -rf "$build/ci-corpus"
  mkdir "$build/ci-corpus"
  "$bin/page_codec_fuzzer" "${options[@]}" -seed=1 -runs=100000 "$build/ci-corpus" \
    "$build/seeds-page_codec_fuzzer"
else
  target=${FUZZ_TARGET:-ruzur_open_fuzzer}
  case $target in
    ruzur_open_fuzzer) corpus=$build/corpus seeds=$build/seeds ;;
    page_codec_fuzzer) corpus=$build/corpus-$target seeds=$build/seeds-$target ;;
    *) echo "fuzz: FUZZ_TARGET must be ruzur_open_fuzzer or page_codec_fuzzer" >&2; exit 2 ;;
  esac
  mkdir -p "$corpus"
  "$bin/$target" "${options[@]}" -fork=2 -ignore_crashes=1 -ignore_timeouts=1 \
    -ignore_ooms=1 -max_total_time="${1:-3600}" "$corpus" "$seeds"
  echo "fuzz: findings in $build/artifacts:"
  ls "$build/artifacts"
fi

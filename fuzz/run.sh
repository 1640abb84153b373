#!/usr/bin/env bash
# Builds the fuzz targets with clang and fuzzes each for a bounded time from its seed corpus.
# Usage: fuzz/run.sh [SECONDS [BUILD_DIR]]   (defaults: 90 seconds, build-fuzz)
# New inputs go to BUILD_DIR/corpus (corpus_table for the table reader), failing
# inputs to BUILD_DIR/artifacts; the committed seeds in fuzz/corpus* are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-90}
build=${2:-build-fuzz}

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
mkdir -p "$build/corpus" "$build/corpus_table" "$build/artifacts"

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$build/fuzz_run" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
  -dict=fuzz/matriline.dict -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus" fuzz/corpus tests/golden/bad_input/cases

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$build/fuzz_table" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
  -dict=fuzz/table.dict -print_final_stats=1 -artifact_prefix="$build/artifacts/table-" \
  "$build/corpus_table" fuzz/corpus_table

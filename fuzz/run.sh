#!/usr/bin/env bash
# Builds the fuzz targets with clang and fuzzes one of them for a bounded time from its seeds.
# Usage: fuzz/run.sh [SECONDS [BUILD_DIR [TARGET]]]   (defaults: 90 seconds, build-fuzz, fuzz_run;
# the other targets are fuzz_fam and fuzz_gedcom)
# New inputs go to BUILD_DIR/corpus (BUILD_DIR/corpus_fam, ... for the others), failing inputs
# to BUILD_DIR/artifacts; the committed seeds are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-90}
build=${2:-build-fuzz}
target=${3:-fuzz_run}

case "$target" in
  fuzz_run) seeds=(fuzz/corpus tests/golden/bad_input/cases) dict=fuzz/matriline.dict corpus=corpus ;;
  fuzz_fam) seeds=(fuzz/corpus_fam) dict=fuzz/fam.dict corpus=corpus_fam ;;
  fuzz_gedcom) seeds=(fuzz/corpus_gedcom) dict=fuzz/gedcom.dict corpus=corpus_gedcom ;;
  *) echo "fuzz/run.sh: no fuzz target $target (fuzz_run, fuzz_fam, fuzz_gedcom)" >&2; exit 2 ;;
esac

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
mkdir -p "$build/$corpus" "$build/artifacts"

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$build/$target" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
  -dict="$dict" -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/$corpus" "${seeds[@]}"

#!/usr/bin/env bash
# Builds the fuzz targets with clang and fuzzes each for a bounded time from its seeds.
# Usage: fuzz/run.sh [SECONDS [BUILD_DIR [TARGET]]]   (defaults: 90 seconds, build-fuzz, every
# target in turn, SECONDS each: fuzz_run, fuzz_forms, fuzz_table, fuzz_fam, fuzz_gedcom)
# New inputs go to BUILD_DIR/corpus (BUILD_DIR/corpus_forms, ... for the others), failing
# inputs to BUILD_DIR/artifacts; the committed seeds are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-90}
build=${2:-build-fuzz}
all_targets="fuzz_run fuzz_forms fuzz_table fuzz_fam fuzz_gedcom"
targets=${3:-$all_targets}
for target in $targets; do
  case " $all_targets " in
    *" $target "*) ;;
    *) echo "fuzz/run.sh: no fuzz target $target (${all_targets// /, })" >&2; exit 2 ;;
  esac
done

# The main project with MATRILINE_FUZZ: every layer library built with the fuzzer's coverage and
# the sanitizers, and the fuzz targets of fuzz/CMakeLists.txt; only the targets asked for are built.
# A build directory from the time fuzz/ was a project of its own loses its cache (not its corpora).
if [ -f "$build/CMakeCache.txt" ] && grep -q '^CMAKE_HOME_DIRECTORY:INTERNAL=.*/fuzz$' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMATRILINE_FUZZ=ON -DMATRILINE_TESTS=OFF -DMATRILINE_BENCH=OFF
# shellcheck disable=SC2086 # one word per target
cmake --build "$build" --target $targets
mkdir -p "$build/artifacts"

for target in $targets; do
  case "$target" in
    fuzz_run) seeds=(fuzz/corpus tests/golden/bad_input/cases) dict=(-dict=fuzz/matriline.dict) corpus=corpus ;;
    fuzz_forms) seeds=(fuzz/corpus_forms) dict=() corpus=corpus_forms ;;
    fuzz_table) seeds=(fuzz/corpus_table) dict=(-dict=fuzz/table.dict) corpus=corpus_table ;;
    fuzz_fam) seeds=(fuzz/corpus_fam) dict=(-dict=fuzz/fam.dict) corpus=corpus_fam ;;
    fuzz_gedcom) seeds=(fuzz/corpus_gedcom) dict=(-dict=fuzz/gedcom.dict) corpus=corpus_gedcom ;;
  esac
  mkdir -p "$build/$corpus"
  echo "+ $target for $seconds s"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/$target" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    "${dict[@]}" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$build/$corpus" "${seeds[@]}"
done

#!/usr/bin/env bash
# One command for the matriline benchmark: Release build, generated cases, timing table; options go to matriline_bench.
#
#   bench/run.sh                 all cases, 9 timed runs each
#   bench/run.sh --quick         tiny cases, one run: a smoke test in seconds
#   bench/run.sh --runs 15 --cases 1m,clan
#   bench/run.sh --cases small --baseline OLD/matriline
#                                another build on the same cases, in turns
#                                with this one: a row each and their ratio
#   bench/run.sh --cores 2       the program, the baseline and the floor on
#                                CPUs 0 and 1 only: the figures of 2 cores
#
# MATRILINE_BENCH_BUILD (default: <repo>/build-release) and
# MATRILINE_BENCH_SCRATCH (default: <build>/bench-scratch) move the build and
# the generated pedigrees and outputs elsewhere.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
build=${MATRILINE_BENCH_BUILD:-$root/build-release}
scratch=${MATRILINE_BENCH_SCRATCH:-$build/bench-scratch}

mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$build/bench-configure.log" 2>&1; then
    cat "$build/bench-configure.log" >&2
    echo "run.sh: configuring $root failed" >&2
    exit 1
fi
# Only what the benchmark runs: the test suite is not needed here.
cmake --build "$build" --target matriline make_pedigree matriline_bench

# The bench tools land in <build>/bench unless the top level collects all
# executables in one output directory.
find_tool() {
    local d
    for d in "$build/bench" "$build" "$build/bin"; do
        if [[ -x $d/$1 ]]; then echo "$d/$1"; return 0; fi
    done
    echo "run.sh: $1 was not built in $build: the top-level CMakeLists.txt needs add_subdirectory(bench)" >&2
    return 1
}
generator=$(find_tool make_pedigree)
driver=$(find_tool matriline_bench)

exec "$driver" \
    --program "$build/matriline" \
    --generator "$generator" \
    --scratch "$scratch" \
    "$@"

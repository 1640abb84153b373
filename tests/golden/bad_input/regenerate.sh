#!/usr/bin/env bash
# Rewrites the bad-input golden files from the program as it now behaves; review the diff before committing.
# Usage: tests/golden/bad_input/regenerate.sh [BUILD_DIR]   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=${1:-build}
cmake --build "$build" --target matriline matriline_tests
MATRILINE_REGENERATE_GOLDEN=1 "$build/tests/matriline_tests" --gtest_filter='Corpus/BadInput.*' --gtest_brief=1
git status --short -- tests/golden/bad_input/expected

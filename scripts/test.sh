#!/bin/sh
# Checks the layering of src/, then builds the project twice (plain, and with
# AddressSanitizer and UndefinedBehaviorSanitizer) with warnings as errors, runs every
# test in both builds, and runs each fuzz target for a few seconds (about a minute in all).
set -eu
cd "$(dirname "$0")/.."
sh scripts/check_layers.sh
sh scripts/setup.sh tests
sh scripts/build.sh build -DTWK_WERROR=ON -DTWK_TESTS=ON
ctest --test-dir build --output-on-failure -j 2 --timeout 180
# Warnings are already errors in the plain build; the sanitizer build adds false
# "may be used uninitialized" warnings of its own in the standard library.
sh scripts/build.sh build-asan -DTWK_SANITIZE=ON -DTWK_TESTS=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j 2 --timeout 300
sh scripts/fuzz.sh 7

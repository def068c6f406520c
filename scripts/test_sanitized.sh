#!/bin/sh
# Builds everything with AddressSanitizer and UBSan into build-sanitize/ and
# runs the tests there; the first sanitizer report fails its test.
# Arguments go to ctest, e.g.: scripts/test_sanitized.sh -R 'ReadParameters|BoxSelection'
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRILA_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
QT_QPA_PLATFORM=offscreen ctest --test-dir build-sanitize --output-on-failure -j "$jobs" \
    --timeout 3600 "$@"

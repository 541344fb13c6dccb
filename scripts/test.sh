#!/usr/bin/env bash
# Builds KadEX with AddressSanitizer and UndefinedBehaviorSanitizer, warnings
# as errors, and runs every test; then builds the tests of the threaded
# libraries (label "threads") with ThreadSanitizer in a second folder and runs
# them again; then builds the Debian package from a Release build and checks
# it (scripts/package_test.sh; KADEX_PACKAGE_TEST=0 skips that).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build/test}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKADEX_SANITIZE=ON -DKADEX_WERROR=ON -DKADEX_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"

TSAN_DIR=${TSAN_DIR:-build/tsan}
cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKADEX_TSAN=ON -DKADEX_WERROR=ON -DKADEX_QT=OFF >/dev/null
cmake --build "$TSAN_DIR" -j"$(nproc)" --target thread_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir "$TSAN_DIR" --output-on-failure -j"$(nproc)" -L threads

if [ "${KADEX_PACKAGE_TEST:-1}" != 0 ]; then
  bash scripts/package_test.sh
fi

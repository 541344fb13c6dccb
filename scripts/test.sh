#!/usr/bin/env bash
# Builds KadEX with AddressSanitizer and UndefinedBehaviorSanitizer, warnings
# as errors, and runs every test.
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

# The model machine's threads (the link's rings, the operator toggles, the
# stop flag) once more under ThreadSanitizer, in a small build of their own.
TSAN_DIR=${TSAN_DIR:-build/tsan}
cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKADEX_TSAN=ON -DKADEX_WERROR=ON -DKADEX_QT=OFF >/dev/null
cmake --build "$TSAN_DIR" -j"$(nproc)" --target test_model
TSAN_OPTIONS=halt_on_error=1 "$TSAN_DIR/tests/test_model" --gtest_filter='ModelMachineThread.*'

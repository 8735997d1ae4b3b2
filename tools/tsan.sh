#!/usr/bin/env bash
# Builds the core tests with the thread sanitizer in a build folder of its own
# (it cannot share one with the address sanitizer) and runs them; the first
# race a test meets fails it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARROW_TSAN_BUILD_DIR:-$here/build/tsan}"
jobs="${TARROW_JOBS:-$(nproc)}"

# The core links nothing of the window, so this build needs no page either.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARROW_WERROR=ON \
  -DTARROW_SANITIZE_THREAD=ON -DTARROW_BUILD_PAGE=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target core_tests

export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tools/tsan.supp}"
ctest --test-dir "$build" -L '^core$' --output-on-failure -j "$jobs" --timeout 600

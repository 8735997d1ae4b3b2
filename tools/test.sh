#!/usr/bin/env bash
# Builds everything with warnings as errors and the address and undefined-
# behaviour sanitizers, then runs every test under a virtual display and a
# private session bus with an unlocked Secret Service.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARROW_BUILD_DIR:-$here/build/test}"

bash "$here/tools/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARROW_WERROR=ON -DTARROW_SANITIZE=ON
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec dbus-run-session -- bash "$here/tools/with-keyring.sh" \
  xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300

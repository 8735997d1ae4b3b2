#!/usr/bin/env bash
# Builds everything with warnings as errors and the address and undefined-
# behaviour sanitizers, then runs every test under a virtual display and a
# private session bus with an unlocked Secret Service; the tests without a
# window check for leaks as well. Then the core tests under the thread
# sanitizer, the fuzz targets for a few seconds each, clang-tidy and the
# format check. Every step after the build runs
# even when one before it failed, so one run shows every failure.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARROW_BUILD_DIR:-$here/build/test}"
export TARROW_JOBS="${TARROW_JOBS:-$(nproc)}"

failed=()
timings=()
step() {
  local name="$1" start=$SECONDS status=0
  shift
  echo "test: == $name"
  "$@" || status=$?
  timings+=("$(printf '%-12s %5d s  %s' "$name" $((SECONDS - start)) "$([ $status -eq 0 ] && echo ok || echo FAILED)")")
  echo "test: == $name took $((SECONDS - start)) s"
  [ $status -eq 0 ] || failed+=("$name")
}
summary() {
  echo "test: steps:"
  printf 'test:   %s\n' "${timings[@]}"
}

configure_and_build() {
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARROW_WERROR=ON -DTARROW_SANITIZE=ON &&
    cmake --build "$build" -j "$TARROW_JOBS"
}
run_tests() {
  # Leaks are checked; the tests that run the launcher's window turn that off
  # for themselves (tests/CMakeLists.txt).
  ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    dbus-run-session -- bash "$here/tools/with-keyring.sh" \
    xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$build" --output-on-failure -j "$TARROW_JOBS" --timeout 300
}

step setup bash "$here/tools/setup.sh"
step build configure_and_build
if [ ${#failed[@]} -gt 0 ]; then
  summary
  exit 1
fi
step tests run_tests
step tsan bash "$here/tools/tsan.sh"
step fuzz bash "$here/tools/fuzz.sh" --quick
step tidy env TARROW_TIDY_JOBS="$TARROW_JOBS" bash "$here/tools/tidy.sh"
step format bash "$here/tools/format.sh" --check

summary
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed: ${failed[*]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# Builds the Release launcher and the window bench, then runs the bench on an X
# server of its own, with a private session bus and an unlocked Secret Service
# (signed out: the keyring is empty). Options go to the bench, e.g.
#   bash bench/window/window_bench.sh --rounds 3 --env WEBKIT_DISABLE_DMABUF_RENDERER=1
# and --help lists them.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TARROW_BENCH_BUILD_DIR:-$here/build/rel}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tarrow-launcher tarrow_window_bench

x_server=""
session=""
x_log="$(mktemp)"
bench_pid_file="$(mktemp)"
cleanup() {
  if [ -n "$x_server" ]; then
    kill "$x_server" 2>/dev/null || true
    wait "$x_server" 2>/dev/null || true
  fi
  rm -f "$x_log" "$bench_pid_file"
}
# The bench stops the program of its round and prints what it has when it gets
# SIGTERM; the X server goes once it has.
stop_bench() {
  local bench
  bench="$(cat "$bench_pid_file" 2>/dev/null || true)"
  if [ -n "$bench" ]; then kill "$bench" 2>/dev/null || true; fi
  if [ -n "$session" ]; then wait "$session" 2>/dev/null || true; fi
  exit 130
}
trap cleanup EXIT
trap stop_bench INT TERM HUP

free_display() {
  for n in $(seq 90 199); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      echo "$n"
      return 0
    fi
  done
  return 1
}

# Another X server may take the same number between the look and the start:
# then this one ends at once and the next free number is tried.
start_x_server() {
  local display
  for _ in 1 2 3 4 5; do
    display="$(free_display)" || break
    Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >"$x_log" 2>&1 &
    x_server=$!
    for _ in $(seq 1 100); do
      if [ -S "/tmp/.X11-unix/X$display" ]; then
        export DISPLAY=":$display"
        return 0
      fi
      [ -d "/proc/$x_server" ] || break
      sleep 0.1
    done
    kill "$x_server" 2>/dev/null || true
    wait "$x_server" 2>/dev/null || true
    x_server=""
  done
  echo "window_bench: couldn't start an X server:" >&2
  cat "$x_log" >&2
  return 1
}

# A desktop session has its accessibility bus running before any program
# starts; here the first GTK program would start it and pay for it, so it is
# started first. The bench then takes this shell's pid, which it writes down.
in_session='dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null || true
echo $$ >"$0"
exec "$@"'
start_x_server
# In the background, so that a signal reaches the trap at once rather than
# after the last round.
dbus-run-session -- bash "$here/tools/with-keyring.sh" bash -c "$in_session" "$bench_pid_file" \
  "$build/bench/tarrow_window_bench" --launcher "$build/app/tarrow-launcher" --x-server-pid "$x_server" "$@" &
session=$!
status=0
wait "$session" || status=$?
session=""
: >"$bench_pid_file"
exit "$status"

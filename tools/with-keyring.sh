#!/usr/bin/env bash
# Inside a session bus: starts an unlocked Secret Service, waits until it owns
# its bus name, then runs the given command.
set -euo pipefail
keyring_dir="$(mktemp -d)"
trap 'rm -rf "$keyring_dir"' EXIT
export XDG_DATA_HOME="${XDG_DATA_HOME:-$keyring_dir}"
# The test keyring always lives in the temporary folder, never among the
# user's own keyrings, whatever XDG_DATA_HOME the caller has.
echo -n "tarrow-test" | XDG_DATA_HOME="$keyring_dir" gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done
"$@"

#!/usr/bin/env bash
# Inside a session bus: starts an unlocked Secret Service, waits until it owns
# its bus name, then runs the given command.
set -euo pipefail
keyring_dir="$(mktemp -d)"
export XDG_DATA_HOME="${XDG_DATA_HOME:-$keyring_dir}"
echo -n "tarrow-test" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done
"$@"

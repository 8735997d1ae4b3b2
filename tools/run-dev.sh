#!/usr/bin/env bash
# Builds the launcher and runs it against the local development backend.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARROW_BUILD_DIR:-$here/build/dev}"

bash "$here/tools/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

data="${TARROW_DEV_DATA:-$here/build/dev-data}"
mkdir -p "$data"
export TARROW_LAUNCHER_DEBUG_PORT="${TARROW_LAUNCHER_DEBUG_PORT:-9222}"
export TARROW_LAUNCHER_HEADLESS=0
export TARROW_LAUNCHER_DATA="$data"
export TARROW_LAUNCHER_LOG="$data/launcher.log"

backend=""
handler_entry=""
cleanup() {
  if [ -n "$backend" ]; then kill "$backend" 2>/dev/null || true; fi
  if [ -n "$handler_entry" ]; then rm -f "$handler_entry"; fi
}
trap cleanup EXIT

# The development backend: loopback stand-ins of the outside services. It
# writes one "name=address" line per service once it listens.
addresses="$data/dev-backend.addresses"
rm -f "$addresses"
"$build/tools/dev_backend/tarrow-dev-backend" --address-file "$addresses" &
backend=$!
for _ in $(seq 1 100); do
  [ -s "$addresses" ] && break
  sleep 0.1
done
if [ ! -s "$addresses" ]; then
  echo "run-dev: the development backend didn't start" >&2
  exit 1
fi
address_of() { sed -n "s/^$1=//p" "$addresses"; }
export TARROW_LAUNCHER_IDENTITY_URL="$(address_of identity)"
export TARROW_LAUNCHER_API_URL="$(address_of api)"
export TARROW_LAUNCHER_LIST_KEY="$(address_of list_key)"

# The sign-in page hands its result back as a greywick-tarrow: link, which the
# desktop opens with a second copy of the launcher. That copy needs this run's
# settings to find the running one, so while this script runs, links go to a
# wrapper that sets them.
wrapper="$data/tarrow-launcher-dev"
{
  echo '#!/usr/bin/env bash'
  for name in $(compgen -e | grep '^TARROW_LAUNCHER_'); do
    printf 'export %s=%q\n' "$name" "${!name}"
  done
  printf 'exec %q "$@"\n' "$build/app/tarrow-launcher"
} > "$wrapper"
chmod 700 "$wrapper"
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
handler_entry="$applications/com.greywick.tarrow.launcher-dev.desktop"
printf '[Desktop Entry]\nType=Application\nName=Tarrow Launcher (development)\nExec="%s" %%u\nMimeType=x-scheme-handler/greywick-tarrow;\nNoDisplay=true\n' \
  "$wrapper" > "$handler_entry"
gio mime x-scheme-handler/greywick-tarrow "$(basename "$handler_entry")" >/dev/null 2>&1 ||
  echo "run-dev: couldn't make the wrapper the handler of greywick-tarrow: links" >&2

echo "run-dev: development sign-in domain at $TARROW_LAUNCHER_IDENTITY_URL (any email, no password)"
echo "run-dev: development launcher API at $TARROW_LAUNCHER_API_URL with four demo servers"
"$build/app/tarrow-launcher" "$@"

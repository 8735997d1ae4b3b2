#!/usr/bin/env bash
# Builds the launcher and runs it against the local development backend.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARROW_BUILD_DIR:-$here/build/dev}"

# --offer-update is this script's own: the backend then offers a newer
# launcher release. Every other argument goes to the launcher.
backend_options=()
launcher_arguments=()
for argument in "$@"; do
  if [ "$argument" = "--offer-update" ]; then
    backend_options+=(--offer-update)
  else
    launcher_arguments+=("$argument")
  fi
done

bash "$here/tools/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what a run needs: the launcher (with the page it embeds) and the
# development backend, not the tests.
cmake --build "$build" -j "$(nproc)" --target tarrow-launcher tarrow-dev-backend

data="${TARROW_DEV_DATA:-$here/build/dev-data}"
mkdir -p "$data"
export TARROW_LAUNCHER_DEBUG_PORT="${TARROW_LAUNCHER_DEBUG_PORT:-9222}"
export TARROW_LAUNCHER_HEADLESS=0
export TARROW_LAUNCHER_DATA="$data"
export TARROW_LAUNCHER_LOG="$data/launcher.log"

# While this script runs, the user's mimeapps.list names the wrapper below as
# the handler of greywick-tarrow: links. On exit the file comes back as it
# was; when something else changed it meanwhile, only the scheme's line in
# [Default Applications] goes back to what it was (or away, if there was none).
mimeapps="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
export RUN_DEV_SCHEME_KEY="x-scheme-handler/greywick-tarrow"
mimeapps_before="$data/mimeapps.list.before"
mimeapps_ours="$data/mimeapps.list.ours"
handler_was_set=""
previous_handler_line=""

# The scheme's line in [Default Applications], verbatim; nothing when there is none.
default_handler_line() {
  [ -f "$mimeapps" ] || return 0
  awk '
    function is_scheme_line(line) {
      sub(/^[ \t]+/, "", line)
      return index(line, key) == 1 && substr(line, length(key) + 1) ~ /^[ \t]*=/
    }
    BEGIN { key = ENVIRON["RUN_DEV_SCHEME_KEY"] }
    /^[ \t]*\[/ { in_group = ($0 ~ /^[ \t]*\[Default Applications\][ \t]*$/); next }
    in_group && is_scheme_line($0) { print; exit }
  ' "$mimeapps"
}

# Puts $1 in place of the scheme's line in [Default Applications], making
# the group when there is none; an empty $1 removes the line. Every other
# line stays as it is.
set_default_handler_line() {
  local temporary
  mkdir -p "$(dirname "$mimeapps")"
  temporary="$(mktemp "$mimeapps.XXXXXX")"
  { if [ -f "$mimeapps" ]; then cat "$mimeapps"; fi; } | RUN_DEV_NEW_LINE="$1" awk '
    function is_scheme_line(line) {
      sub(/^[ \t]+/, "", line)
      return index(line, key) == 1 && substr(line, length(key) + 1) ~ /^[ \t]*=/
    }
    BEGIN { key = ENVIRON["RUN_DEV_SCHEME_KEY"]; new = ENVIRON["RUN_DEV_NEW_LINE"] }
    /^[ \t]*\[/ {
      if (in_group && !done && new != "") { print new; done = 1 }
      in_group = ($0 ~ /^[ \t]*\[Default Applications\][ \t]*$/)
      print
      next
    }
    in_group && !done && is_scheme_line($0) { if (new != "") print new; done = 1; next }
    { print }
    END {
      if (done || new == "") exit
      if (!in_group) { if (NR > 0) print ""; print "[Default Applications]" }
      print new
    }
  ' > "$temporary"
  if [ -f "$mimeapps" ]; then chmod --reference="$mimeapps" "$temporary"; else chmod 644 "$temporary"; fi
  mv -f "$temporary" "$mimeapps"
}

restore_default_handler() {
  if cmp -s "$mimeapps" "$mimeapps_ours"; then
    if [ -f "$mimeapps_before" ]; then
      cp -p "$mimeapps_before" "$mimeapps.run-dev" && mv -f "$mimeapps.run-dev" "$mimeapps"
    else
      rm -f "$mimeapps"
    fi
  elif [ "$(default_handler_line)" = "$handler_line" ]; then
    set_default_handler_line "$previous_handler_line"
  fi
  rm -f "$mimeapps_before" "$mimeapps_ours"
}

backend=""
handler_entry=""
cleanup() {
  if [ -n "$backend" ]; then kill "$backend" 2>/dev/null || true; fi
  if [ -n "$handler_was_set" ]; then restore_default_handler; fi
  if [ -n "$handler_entry" ]; then rm -f "$handler_entry"; fi
}
trap cleanup EXIT

# The development backend: loopback stand-ins of the outside services. It
# writes one "name=address" line per service once it listens, and keeps its
# keys, accounts and list sequences in its state folder, so the login the
# launcher stored in the last run and the list key stay good.
addresses="$data/dev-backend.addresses"
rm -f "$addresses"
"$build/tools/dev_backend/tarrow-dev-backend" --address-file "$addresses" --state-folder "$data/dev-backend" \
  "${backend_options[@]}" &
backend=$!
for _ in $(seq 1 100); do
  [ -s "$addresses" ] && break
  kill -0 "$backend" 2>/dev/null || break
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
export TARROW_LAUNCHER_UPDATE_URL="$(address_of update)"
export TARROW_LAUNCHER_UPDATE_KEY="$(address_of update_key)"
# A launcher with a debug port installs no update: with this file it writes
# down the version it would have installed, and the footer says "Restarting
# to update" while nothing is replaced.
if [ ${#backend_options[@]} -gt 0 ]; then
  export TARROW_LAUNCHER_INSTALLS="$data/installs"
fi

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
handler_line="$RUN_DEV_SCHEME_KEY=$(basename "$handler_entry");"
previous_handler_line="$(default_handler_line)"
rm -f "$mimeapps_before"
if [ -f "$mimeapps" ]; then cp -p "$mimeapps" "$mimeapps_before"; fi
handler_was_set=yes
if set_default_handler_line "$handler_line" && cp -p "$mimeapps" "$mimeapps_ours"; then
  :
else
  echo "run-dev: couldn't make the wrapper the handler of greywick-tarrow: links" >&2
fi

echo "run-dev: development sign-in domain at $TARROW_LAUNCHER_IDENTITY_URL (any email, no password)"
echo "run-dev: development launcher API at $TARROW_LAUNCHER_API_URL with four demo servers"
if [ ${#backend_options[@]} -gt 0 ]; then
  echo "run-dev: development update host at $TARROW_LAUNCHER_UPDATE_URL offering a newer launcher (versions it would install go to $TARROW_LAUNCHER_INSTALLS)"
else
  echo "run-dev: development update host at $TARROW_LAUNCHER_UPDATE_URL offering this version"
fi
"$build/app/tarrow-launcher" "${launcher_arguments[@]}"

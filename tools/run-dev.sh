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
cmake --build "$build" -j "${TARROW_JOBS:-$(nproc)}" --target tarrow-launcher tarrow-dev-backend

data="${TARROW_DEV_DATA:-$here/build/dev-data}"
mkdir -p "$data"
export TARROW_LAUNCHER_DEBUG_PORT="${TARROW_LAUNCHER_DEBUG_PORT:-9222}"
export TARROW_LAUNCHER_HEADLESS=0
export TARROW_LAUNCHER_DATA="$data"
export TARROW_LAUNCHER_LOG="$data/launcher.log"
# What the backend, the launcher and the browser it opens write on their
# standard streams goes here, not to the terminal.
messages="$data/run-dev.log"
: > "$messages"
# The store and the update package go out at this many bytes a second, so
# that an install shows its speed and time left for some seconds; 0 sends at
# once.
store_rate="${TARROW_DEV_STORE_RATE:-3145728}"

# While this script runs, the user's mimeapps.list names the wrapper below as
# the handler of greywick-tarrow: links, in [Default Applications] and first
# in [Added Associations], and the applications folder's mimeinfo.cache
# lists it, which is where the desktop portal looks. On exit each file comes
# back as it was; when something else changed mimeapps.list meanwhile, only
# the scheme's lines go back to what they were (or away, if there were none),
# and a changed mimeinfo.cache is made anew without the wrapper.
mimeapps="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
export RUN_DEV_SCHEME_KEY="x-scheme-handler/greywick-tarrow"
mimeapps_before="$data/mimeapps.list.before"
mimeapps_ours="$data/mimeapps.list.ours"
handler_was_set=""
previous_default_line=""
previous_added_line=""
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mimeinfo="$applications/mimeinfo.cache"
mimeinfo_before="$data/mimeinfo.cache.before"
mimeinfo_ours="$data/mimeinfo.cache.ours"
mimeinfo_was_made=""

# Shared by the two awk programs below: whether a line is the scheme's key
# line ($key), and whether it opens the group [$group].
key_file_awk='
    function is_scheme_line(line) {
      sub(/^[ \t]+/, "", line)
      return index(line, key) == 1 && substr(line, length(key) + 1) ~ /^[ \t]*=/
    }
    function is_group_line(line) {
      sub(/^[ \t]+/, "", line)
      sub(/[ \t]+$/, "", line)
      return line == "[" group "]"
    }
'

# The scheme's line in the group [$1], verbatim; nothing when there is none.
handler_line_in() {
  [ -f "$mimeapps" ] || return 0
  RUN_DEV_GROUP="$1" awk "$key_file_awk"'
    BEGIN { key = ENVIRON["RUN_DEV_SCHEME_KEY"]; group = ENVIRON["RUN_DEV_GROUP"] }
    /^[ \t]*\[/ { in_group = is_group_line($0); next }
    in_group && is_scheme_line($0) { print; exit }
  ' "$mimeapps"
}

# Puts $2 in place of the scheme's line in the group [$1], making the group
# when there is none; an empty $2 removes the line. Every other line stays as
# it is.
set_handler_line() {
  local temporary
  mkdir -p "$(dirname "$mimeapps")"
  temporary="$(mktemp "$mimeapps.XXXXXX")"
  { if [ -f "$mimeapps" ]; then cat "$mimeapps"; fi; } | RUN_DEV_GROUP="$1" RUN_DEV_NEW_LINE="$2" awk "$key_file_awk"'
    BEGIN { key = ENVIRON["RUN_DEV_SCHEME_KEY"]; group = ENVIRON["RUN_DEV_GROUP"]; new = ENVIRON["RUN_DEV_NEW_LINE"] }
    /^[ \t]*\[/ {
      if (in_group && !done && new != "") { print new; done = 1 }
      in_group = is_group_line($0)
      print
      next
    }
    in_group && !done && is_scheme_line($0) { if (new != "") print new; done = 1; next }
    { print }
    END {
      if (done || new == "") exit
      if (!in_group) { if (NR > 0) print ""; print "[" group "]" }
      print new
    }
  ' > "$temporary"
  if [ -f "$mimeapps" ]; then chmod --reference="$mimeapps" "$temporary"; else chmod 644 "$temporary"; fi
  mv -f "$temporary" "$mimeapps"
}

# The [Added Associations] line with $1 first, then the entries the line
# $2 (verbatim, or empty) listed besides it.
added_line_with() {
  local others="${2#*=}"
  others="$(printf '%s' "$others" | tr ';' '\n' | sed 's/^[ \t]*//; s/[ \t]*$//' | { grep -vxF -e "$1" -e '' || true; } | tr '\n' ';')"
  printf '%s=%s;%s' "$RUN_DEV_SCHEME_KEY" "$1" "$others"
}

# When FILE is still as this script left it (OURS), puts back BEFORE, or
# removes FILE when there was none; false when something else changed it.
put_back_if_ours() {
  local file="$1" ours="$2" before="$3"
  cmp -s "$file" "$ours" || return 1
  if [ -f "$before" ]; then
    cp -p "$before" "$file.run-dev" && mv -f "$file.run-dev" "$file"
  else
    rm -f "$file"
  fi
}

restore_handler_lines() {
  if ! put_back_if_ours "$mimeapps" "$mimeapps_ours" "$mimeapps_before"; then
    if [ "$(handler_line_in "Default Applications")" = "$default_line" ]; then
      set_handler_line "Default Applications" "$previous_default_line"
    fi
    if [ "$(handler_line_in "Added Associations")" = "$added_line" ]; then
      set_handler_line "Added Associations" "$previous_added_line"
    fi
  fi
  rm -f "$mimeapps_before" "$mimeapps_ours"
}

# Run once the wrapper's entry is gone.
restore_mimeinfo() {
  if put_back_if_ours "$mimeinfo" "$mimeinfo_ours" "$mimeinfo_before"; then
    :
  elif command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$applications" >>"$messages" 2>&1 || true
  fi
  rm -f "$mimeinfo_before" "$mimeinfo_ours"
}

backend=""
handler_entry=""
cleanup() {
  if [ -n "$backend" ]; then kill "$backend" 2>/dev/null || true; fi
  if [ -n "$handler_was_set" ]; then restore_handler_lines; fi
  if [ -n "$handler_entry" ]; then rm -f "$handler_entry"; fi
  if [ -n "$mimeinfo_was_made" ]; then restore_mimeinfo; fi
}
trap cleanup EXIT

# The development backend: loopback stand-ins of the outside services. It
# writes one "name=address" line per service once it listens, and keeps its
# keys, accounts and list sequences in its state folder, so the login the
# launcher stored in the last run and the list key stay good.
addresses="$data/dev-backend.addresses"
rm -f "$addresses"
"$build/tools/dev_backend/tarrow-dev-backend" --address-file "$addresses" --state-folder "$data/dev-backend" \
  --store-rate "$store_rate" "${backend_options[@]}" >>"$messages" 2>&1 &
backend=$!
for _ in $(seq 1 100); do
  [ -s "$addresses" ] && break
  kill -0 "$backend" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$addresses" ]; then
  echo "run-dev: the development backend didn't start; the end of $messages:" >&2
  tail -n 20 "$messages" >&2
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
mkdir -p "$applications"
handler_entry="$applications/com.greywick.tarrow.launcher-dev.desktop"
# Debian's xdg-open, outside GNOME and KDE, takes the Exec line's first word
# literally, quotes and all: the path is quoted only when it must be.
exec_path="$wrapper"
if [[ "$wrapper" =~ [^A-Za-z0-9/._+-] ]]; then
  exec_path="\"$(printf '%s' "$wrapper" | sed 's/[\\"`$]/\\\\&/g')\""
fi
printf '[Desktop Entry]\nType=Application\nName=Tarrow Launcher (development)\nExec=%s %%u\nMimeType=x-scheme-handler/greywick-tarrow;\nNoDisplay=true\n' \
  "$exec_path" > "$handler_entry"
entry_name="$(basename "$handler_entry")"
default_line="$RUN_DEV_SCHEME_KEY=$entry_name;"
previous_default_line="$(handler_line_in "Default Applications")"
previous_added_line="$(handler_line_in "Added Associations")"
added_line="$(added_line_with "$entry_name" "$previous_added_line")"
rm -f "$mimeapps_before"
if [ -f "$mimeapps" ]; then cp -p "$mimeapps" "$mimeapps_before"; fi
handler_was_set=yes
if set_handler_line "Default Applications" "$default_line" &&
  set_handler_line "Added Associations" "$added_line" && cp -p "$mimeapps" "$mimeapps_ours"; then
  :
else
  echo "run-dev: couldn't make the wrapper the handler of greywick-tarrow: links" >&2
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  rm -f "$mimeinfo_before"
  if [ -f "$mimeinfo" ]; then cp -p "$mimeinfo" "$mimeinfo_before"; fi
  mimeinfo_was_made=yes
  if update-desktop-database "$applications" >>"$messages" 2>&1; then
    cp -p "$mimeinfo" "$mimeinfo_ours"
  else
    echo "run-dev: couldn't list the wrapper in $mimeinfo" >&2
  fi
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "run-dev: this runs as root, and browsers refuse to run as root: the sign-in page won't open. Do the browser sign-in as an ordinary user (the set-up asks sudo for the packages)." >&2
fi
echo "run-dev: \"Sign in\" in the launcher's window opens the development sign-in page ($TARROW_LAUNCHER_IDENTITY_URL) in your browser: any email, no password"
if [ ${#backend_options[@]} -gt 0 ]; then
  echo "run-dev: the update host offers a newer launcher; the version it would install goes to $TARROW_LAUNCHER_INSTALLS"
fi
echo "run-dev: the launcher's log is $TARROW_LAUNCHER_LOG; what the backend, the launcher and the browser print goes to $messages"
status=0
"$build/app/tarrow-launcher" "${launcher_arguments[@]}" >>"$messages" 2>&1 || status=$?
# Ended by Ctrl-C or a kill, it has nothing to explain.
if [ $status -ne 0 ] && [ $status -ne 130 ] && [ $status -ne 143 ]; then
  echo "run-dev: the launcher ended with status $status; the end of $messages:" >&2
  tail -n 20 "$messages" >&2
fi
exit $status

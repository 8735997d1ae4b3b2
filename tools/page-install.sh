#!/usr/bin/env bash
# Installs the page's npm packages into page/node_modules unless they are
# already installed from the current package-lock.json.
#
# Every build folder shares that one node_modules, so two builds configured at
# once would run `npm ci` side by side, and one fails with ENOTEMPTY and leaves
# a broken tree. The lock serialises them, and the stamp lets the second one
# find the work done rather than wipe the tree the first one is building with.
set -euo pipefail
page="$(cd "$(dirname "$0")/../page" && pwd)"
npm_bin="${1:-npm}"
lock_file="$page/package-lock.json"
stamp="$page/node_modules/.tarrow-installed"

# npm ci only reads package-lock.json, so it is a lock file no run removes.
exec {lock_fd}<"$lock_file"
flock "$lock_fd"

wanted="$(sha256sum "$lock_file" | cut -d' ' -f1) node $(node --version)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi
(cd "$page" && "$npm_bin" ci --no-audit --no-fund)
printf '%s\n' "$wanted" > "$stamp"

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
exec "$build/app/tarrow-launcher" "$@"

#!/usr/bin/env bash
# Installs what the build and the tests need, by package name. Safe to run again.
# Run as an ordinary user, it asks sudo for the package installation only;
# everything else it does, and the builds after it, stay the user's.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libssl-dev
  libzstd-dev libbrotli-dev libsecret-1-dev libwebkit2gtk-4.1-dev
  libcpp-httplib-dev libicu-dev libfmt-dev
  xvfb xauth webkit2gtk-driver
  # The window tests move and click the pointer through the X server.
  xdotool
  # The window bench clicks through XTest.
  libxtst-dev
  dbus dbus-x11 gnome-keyring libsecret-tools libglib2.0-bin xdg-utils
  # run-dev.sh lists its link handler in the applications folder's
  # mimeinfo.cache, where the desktop portal looks.
  desktop-file-utils
  # The portal a browser hands links to, and the keyring's prompt, both met
  # by the tests as a desktop has them.
  xdg-desktop-portal xdg-desktop-portal-gtk gcr
  chromium chromium-driver
  fonts-dejavu-core
  # The install benchmark sets the launcher beside these.
  curl zstd openssl
  # The durability tests read the order of syncs and renames from a trace.
  strace
  clang-tidy-16 clang-format-14
  # The fuzz targets: Debian 12's clang 14 cannot compile C++23; clang 19's
  # runtime package brings libFuzzer and the sanitizers.
  clang-19 libclang-rt-19-dev
)

missing=()
# The machine image may bring its own Node.js; take Debian's only when there is none.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: installing ${missing[*]} needs root: install sudo (and give yourself sudo rights), or run this once as root" >&2
      exit 1
    fi
    sudo_cmd="sudo"
  fi
  # sudo starts with a clean environment: the setting goes in by env.
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get update
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's build tools (Vite 8, Playwright) need Node.js 20.19 or newer;
# say so plainly rather than fail deep inside the page build.
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "setup: the page needs Node.js 20.19 or newer; this machine has $(node --version)" >&2
  exit 1
fi

if [ -f "$here/page/package-lock.json" ]; then
  bash "$here/tools/page-install.sh"
fi

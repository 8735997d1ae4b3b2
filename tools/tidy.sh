#!/usr/bin/env bash
# Runs clang-tidy-16 with the checks of .clang-tidy over core/ and app/, and
# fails on any finding. Debian's clang-tidy 14 cannot read -std=c++23.
#
# It reads the compile database of a build folder of its own, configured but
# not built: the headers the sources include are made when cmake configures.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARROW_TIDY_BUILD_DIR:-$here/build/tidy}"
jobs="${TARROW_TIDY_JOBS:-3}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARROW_BUILD_PAGE=OFF >/dev/null

extra=(
  # clang 16 knows C++23 as c++2b.
  -extra-arg=-std=c++2b
  # g++ 12's libstdc++ declares std::expected only for compilers that report
  # C++20 concepts in full; clang 16 implements what it needs but reports an
  # older value.
  -extra-arg=-U__cpp_concepts
  -extra-arg=-D__cpp_concepts=202002L
  # Asio looks for clang's coroutines in <experimental/coroutine>, which
  # libstdc++ 12 doesn't have; its <coroutine> serves clang as well.
  -extra-arg=-DASIO_HAS_CO_AWAIT=1
  -extra-arg=-Wno-unknown-warning-option
)
run-clang-tidy-16 -quiet -p "$build" -j "$jobs" "${extra[@]}" \
  -header-filter="^$here/(core|app|tests/support)/" \
  "^$here/(core|app)/.*\\.cpp\$"

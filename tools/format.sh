#!/usr/bin/env bash
# Formats the C++ sources with .clang-format, or with --check lists the files
# that differ from it and fails. The binary is pinned: another clang-format
# version lays the same code out differently.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
clang_format="${TARROW_CLANG_FORMAT:-clang-format-14}"
mode="${1:-}"

cd "$here"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h' ':!:page/*')
else
  mapfile -t files < <(find app bench core fuzz tests tools -name '*.cpp' -o -name '*.hpp' -o -name '*.h' | sort)
fi

case "$mode" in
  "")
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$clang_format" -i
    ;;
  --check)
    unformatted=()
    for f in "${files[@]}"; do
      "$clang_format" --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
    done
    if [ ${#unformatted[@]} -gt 0 ]; then
      printf 'format: not formatted: %s\n' "${unformatted[@]}" >&2
      echo "format: run 'bash tools/format.sh' to format them" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of
# it, and names the files; scripts/check-format.sh --fix formats them. Fails
# too on an include that climbs out of its folder ("../"): a quoted include
# looks in the file's own folder first, so that one would reach past the
# layers' views and an upward include would compile.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/dev/null; then
  echo "not formatted (scripts/check-format.sh --fix formats them):" >&2
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" 2>/dev/null || echo "  $f" >&2
  done
  exit 1
fi
if climbing=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*/)?\.\./' "${files[@]}"); then
  echo "includes that climb out of their folder (name the layer instead: \"os/os.h\"):" >&2
  echo "$climbing" >&2
  exit 1
fi

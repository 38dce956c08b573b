#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of
# it, and names the files; scripts/check-format.sh --fix formats them.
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

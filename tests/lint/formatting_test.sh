#!/usr/bin/env bash
# Fails, listing the files, when a C++ file of the project differs from what .clang-format makes of it.
set -euo pipefail
clang_format=$1 root=$2
cd "$root"
mapfile -d '' files < <(find src tests bench cmake \( -name '*.cpp' -o -name '*.hpp' \) -not -path 'tests/data/*' -print0)
unformatted=()
for file in "${files[@]}"; do
  "$clang_format" --style=file --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if ((${#unformatted[@]})); then
  printf 'not formatted as .clang-format says (run clang-format -i on them):\n' >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"

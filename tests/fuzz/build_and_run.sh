#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for a bounded time; a crash, a leak or a
# broken invariant fails the run and leaves the input that caused it in the work folder.
# Usage: build_and_run.sh <clang++> <work folder> <seconds> <fuzz source> -- <more sources...> -- <link flags...>
set -euo pipefail
compiler=$1 work=$2 seconds=$3 target=$4
shift 4
[[ ${1:-} == -- ]] && shift
sources=()
while (($#)) && [[ $1 != -- ]]; do sources+=("$1"); shift; done
[[ ${1:-} == -- ]] && shift
link=("$@")

here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$target" .cpp)
mkdir -p "$work/corpus"
"$compiler" -std=c++23 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$here/../../src" "$target" "${sources[@]}" "${link[@]}" -o "$work/$name"

seeds=$here/${name%_fuzz}_seeds.txt
if [[ -f $seeds && -z $(ls -A "$work/corpus") ]]; then
  i=0
  while IFS= read -r line; do printf '%s' "$line" >"$work/corpus/seed$((i++))"; done <"$seeds"
fi
dict=()
[[ -f $here/${name%_fuzz}.dict ]] && dict=(-dict="$here/${name%_fuzz}.dict")

cd "$work"
exec "./$name" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 corpus

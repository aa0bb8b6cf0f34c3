#!/usr/bin/env bash
# Builds one libFuzzer target with clang and its sanitizers, then runs it for a bounded time; a
# crash, a leak, a sanitizer report or a broken invariant fails the run and leaves the input that
# caused it in the work folder.
# Usage: build_and_run.sh <clang++> <work folder> <seconds> <fuzz source>
#          -- <more sources...> -- <link flags...> [-- <libFuzzer options...>]
# Seeds come from <name>_seeds.txt (one input a line) or the folder <name>_corpus, and the
# dictionary from <name>.dict, beside the fuzz source, <name> being the source's without "_fuzz".
set -euo pipefail
compiler=$1 work=$2 seconds=$3 target=$4
shift 4
[[ ${1:-} == -- ]] && shift
sources=()
while (($#)) && [[ $1 != -- ]]; do sources+=("$1"); shift; done
[[ ${1:-} == -- ]] && shift
link=()
while (($#)) && [[ $1 != -- ]]; do link+=("$1"); shift; done
[[ ${1:-} == -- ]] && shift
options=("$@")

here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$target" .cpp)
stem=${name%_fuzz}
mkdir -p "$work/corpus"
"$compiler" -std=c++23 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Wall -Wextra -Wpedantic -Werror -I "$here/../../src" "$target" "${sources[@]}" "${link[@]}" -o "$work/$name"

corpora=("$work/corpus")
if [[ -f $here/${stem}_seeds.txt && -z $(ls -A "$work/corpus") ]]; then
  i=0
  while IFS= read -r line; do printf '%s' "$line" >"$work/corpus/seed$((i++))"; done <"$here/${stem}_seeds.txt"
fi
[[ -d $here/${stem}_corpus ]] && corpora+=("$here/${stem}_corpus")
dict=()
[[ -f $here/$stem.dict ]] && dict=(-dict="$here/$stem.dict")

exec "$work/$name" "${dict[@]}" "${options[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/" "${corpora[@]}"

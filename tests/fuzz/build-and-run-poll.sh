#!/usr/bin/env bash
# Builds the poll reply fuzzer with clang's libFuzzer and sanitizers, then runs it for a bounded
# time. A crash, a leak or a sanitizer report fails the run.
set -euo pipefail
clangxx=$1
source_dir=$2
work_dir=$3
seconds=${4:-60}

here="$source_dir/tests/fuzz"
mkdir -p "$work_dir/corpus" "$work_dir/artifacts"
"$clangxx" -std=c++23 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Wall -Wextra -Wpedantic -Werror -I "$source_dir/src" \
  "$here/poll_response_fuzz.cpp" \
  "$source_dir/src/services/poll_response.cpp" \
  "$source_dir/src/platform/json_writer.cpp" \
  "$source_dir/src/platform/json_reader.cpp" \
  "$source_dir/src/platform/utf8.cpp" \
  -o "$work_dir/poll_response_fuzz"
exec "$work_dir/poll_response_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
  -max_len=8192 -print_final_stats=1 -dict="$here/poll_response.dict" \
  -artifact_prefix="$work_dir/artifacts/" "$work_dir/corpus" "$here/poll_corpus"

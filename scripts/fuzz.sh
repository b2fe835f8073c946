#!/usr/bin/env bash
# Builds the configuration blob fuzz target with clang (libFuzzer, ASan, UBSan) and runs it for a
# fixed time over the committed corpus.
#   scripts/fuzz.sh [seconds]        default 60
# New inputs go to a scratch directory; crashers are written to build-fuzz/ (add them to
# tests/fuzz/corpus/config_blob/ once fixed).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz
mkdir -p "$out/new"
# The loader and what it calls: the framework's logger and memory wrappers, the memory manager.
srcs=(tests/fuzz/config_blob_fuzz.cpp
      engine/framework/config_blob.cpp engine/framework/config_descramble.cpp
      engine/framework/hooks.cpp engine/framework/qvl_mem.cpp
      engine/mmem/mmem.cpp)
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I. -Iinclude "${srcs[@]}" -o "$out/config_blob_fuzz"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$out/config_blob_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$out/" "$out/new" tests/fuzz/corpus/config_blob
echo "fuzzing clean for ${seconds} s"

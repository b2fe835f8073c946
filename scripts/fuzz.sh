#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (libFuzzer, ASan, UBSan) and runs each for a fixed time
# over its committed seed corpus:
#   config_blob_fuzz      the configuration blob loader, built from its sources alone;
#   engine_preview_fuzz   the engine's preview road (Init, SetProperty, GetProperty, Process, UnInit);
#   engine_capture_fuzz   the capture road (BeautyForCapture mixed with preview calls);
#   reshape_fuzz          the reshaping calls of knt.h;
#   framework_pool_fuzz   the framework, the still detector and the feature points on a host
#                         memory pool of any size, so that their memory-failure roads run.
# The last four link the engine's static libraries, built with the project's CMake in
# build-fuzz/libs, and read the test photos from tests/data. The blob target runs first, then the
# other four side by side: about twice the given time in all, plus the builds.
#   scripts/fuzz.sh [seconds]        seconds per target, default 60
# New inputs go to scratch directories in build-fuzz/, and so do crashers (crash-* of the blob
# target, <target>-crash-* of the others; add them to the target's folder in tests/fuzz/corpus/
# once fixed). Any crash fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$out/new"
# The loader and what it calls: the framework's logger and memory wrappers, the memory manager.
srcs=(tests/fuzz/config_blob_fuzz.cpp
      engine/framework/config_blob.cpp engine/framework/config_descramble.cpp
      engine/framework/hooks.cpp engine/framework/qvl_mem.cpp
      engine/mmem/mmem.cpp)
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I. -Iinclude "${srcs[@]}" -o "$out/config_blob_fuzz"
"$out/config_blob_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$out/" "$out/new" tests/fuzz/corpus/config_blob

# The engine's libraries with coverage and the sanitizers: only the archives the targets link (the
# shared library links with --no-undefined, which clang's sanitizer runtimes cannot satisfy).
CC=clang CXX=clang++ cmake -S . -B "$out/libs" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNCE_SANITIZE=address,undefined \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DNCE_BUILD_TESTS=OFF -DNCE_BUILD_BENCH=OFF -DNCE_BUILD_TOOLS=ON >/dev/null
cmake --build "$out/libs" -j"$jobs" --target nce_engine nce_imageio
libs=("$out"/libs/libnce_*.a "$out/libs/tools/imageio/libnce_imageio.a")
targets=(engine_preview_fuzz engine_capture_fuzz reshape_fuzz framework_pool_fuzz)
pids=()
for t in "${targets[@]}"; do
  clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -DNCE_TEST_DATA_DIR="\"$PWD/tests/data\"" -I. -Iinclude "tests/fuzz/$t.cpp" \
    -Wl,--start-group "${libs[@]}" -Wl,--end-group -lpng -ljpeg -lpthread -lm -o "$out/$t" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/new-$t"
  "$out/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -artifact_prefix="$out/$t-" \
    "$out/new-$t" "tests/fuzz/corpus/${t%_fuzz}" >"$out/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    # The engine's own log lines come first; the report starts at the sanitizer's or check's line.
    echo "${targets[$i]} failed (full log in $out/${targets[$i]}.log):" >&2
    awk '/ERROR|runtime error|check failed|Timeout|out-of-memory/ { p = 1 } p' "$out/${targets[$i]}.log" |
      head -n 80 >&2
    failed=1
  else
    echo "${targets[$i]}: $(grep -aE "^#[0-9]+[[:space:]]+DONE" "$out/${targets[$i]}.log" || true)"
  fi
done
[ "$failed" -eq 0 ]
echo "fuzzing clean for ${seconds} s per target"

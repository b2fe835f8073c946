#!/usr/bin/env bash
# Configure, build and run the test suite.
#   scripts/test.sh                 plain build in build/
#   scripts/test.sh asan            AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh tsan            ThreadSanitizer on the thread-labelled programs in build-tsan/
#   scripts/test.sh arm             cross build for 64-bit Arm in build-arm/, run under user-mode emulation
#   scripts/test.sh arm-asan        the Arm vector twins' tests under AddressSanitizer + UBSan, emulated
#   scripts/test.sh clang           the suite built with clang in build-clang/, and the library cross-built
#                                   for 64-bit Arm with clang in build-clang-arm/
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-plain}
jobs=$(nproc)
case "$mode" in
  plain)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build -j"$jobs"
    ctest --test-dir build --output-on-failure -j"$jobs"
    ;;
  asan)
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNCE_SANITIZE=address,undefined -DNCE_BUILD_BENCH=OFF
    cmake --build build-asan -j"$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE slow
    ;;
  tsan)
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNCE_SANITIZE=thread -DNCE_BUILD_BENCH=OFF -DNCE_BUILD_TOOLS=OFF
    cmake --build build-tsan -j"$jobs"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L thread -LE slow
    ;;
  arm)
    # The emulator takes the target's libraries from / (Debian's arm64 multiarch packages).
    cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DNCE_BUILD_BENCH=OFF
    cmake --build build-arm -j"$jobs"
    ctest --test-dir build-arm --output-on-failure -j"$jobs"
    ;;
  arm-asan)
    # Only the programs with Arm vector twins; the leak checker does not run under emulation.
    cmake -S . -B build-arm-asan -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DNCE_SANITIZE=address,undefined -DNCE_BUILD_BENCH=OFF
    cmake --build build-arm-asan -j"$jobs" --target test_detect test_skin
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-arm-asan --output-on-failure -j"$jobs" \
      -R '^(SparseRowRunner|ZoomRows|StillRowRuns|SparsePin|SoftenerKernels|SoftenerOutput)\.'
    ;;
  clang)
    CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNCE_BUILD_BENCH=OFF
    cmake --build build-clang -j"$jobs"
    ctest --test-dir build-clang --output-on-failure -j"$jobs"
    cmake -S . -B build-clang-arm -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu-clang.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNCE_BUILD_TESTS=OFF -DNCE_BUILD_BENCH=OFF -DNCE_BUILD_TOOLS=OFF
    cmake --build build-clang-arm -j"$jobs"
    ;;
  *)
    echo "usage: scripts/test.sh [plain|asan|tsan|arm|arm-asan|clang]" >&2
    exit 2
    ;;
esac

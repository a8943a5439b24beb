#!/usr/bin/env bash
# ./test.sh — installs what is missing, builds and runs every test: a Release build, an
# address + undefined-behaviour sanitizer build, and a thread-sanitizer run of the job tests.
set -euo pipefail
cd "$(dirname "$0")"
source cmake/ensure_packages.sh
ensure_packages "${QUV_BUILD_PACKAGES[@]}" "${QUV_TEST_PACKAGES[@]}"

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "build/$dir" -G Ninja "$@" >/dev/null
  cmake --build "build/$dir"
}
run_tests() {
  local dir=$1; shift
  ctest --test-dir "build/$dir" --output-on-failure --timeout 600 -j "$(nproc)" "$@"
}

echo "== Release build"
configure_and_build release -DCMAKE_BUILD_TYPE=Release -DQUVCHECKSUM_BUILD_TESTS=ON \
                            -DQUVCHECKSUM_BUILD_BENCHMARKS=ON
run_tests release

echo "== Address and undefined-behaviour sanitizers"
configure_and_build asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVCHECKSUM_SANITIZE=address -DQUVCHECKSUM_BUILD_TESTS=ON \
                         -DQUVCHECKSUM_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests asan

echo "== Thread sanitizer (job tests)"
configure_and_build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVCHECKSUM_SANITIZE=thread -DQUVCHECKSUM_BUILD_TESTS=ON \
                         -DQUVCHECKSUM_BUILD_BENCHMARKS=OFF
TSAN_OPTIONS=halt_on_error=1 run_tests tsan -L job

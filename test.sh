#!/usr/bin/env bash
# ./test.sh — installs what is missing, builds and runs every test: a Release build (the
# engine tests twice: on the best code paths of this CPU, then on the portable ones), an
# address + undefined-behaviour sanitizer build, as root the Debian packages (made, installed,
# used, removed), short libFuzzer runs of the engine's two differential fuzz targets (the code
# paths, the hashing lanes) where clang can build them, and a thread-sanitizer run of the job,
# control and stress tests.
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

# Runs "$@" with a display of its own: a virtual X server with a small window manager, for
# the About screens' tests (label about). The other tests need no display.
with_display() {
  local dir xvfb wm display status=0 tries=0
  dir=$(mktemp -d)
  printf 'ShowTaskBar=0\n' > "$dir/preferences"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/number" >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  until [ -s "$dir/number" ] || [ $((tries += 1)) -gt 100 ]; do sleep 0.1; done
  if [ ! -s "$dir/number" ]; then
    echo "Xvfb did not start:"; cat "$dir/xvfb.log"; kill "$xvfb" 2>/dev/null; rm -rf "$dir"; return 1
  fi
  display=":$(cat "$dir/number")"
  DISPLAY=$display ICEWM_PRIVCFG=$dir icewm >"$dir/icewm.log" 2>&1 &
  wm=$!
  tries=0
  until DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
        [ $((tries += 1)) -gt 100 ]; do sleep 0.1; done
  # The tests fail, rather than skip, if this display cannot be opened.
  DISPLAY=$display WAYLAND_DISPLAY= GDK_BACKEND=x11 QUVCHECKSUM_TEST_DISPLAY_REQUIRED=1 "$@" ||
    status=$?
  kill "$wm" "$xvfb" 2>/dev/null || true
  wait "$wm" "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
  return "$status"
}

echo "== Release build"
configure_and_build release -DCMAKE_BUILD_TYPE=Release -DQUVCHECKSUM_BUILD_TESTS=ON \
                            -DQUVCHECKSUM_BUILD_BENCHMARKS=ON
run_tests release -LE about
with_display run_tests release -L about
echo "About screens as shown: build/release/tests/about_artefacts/form1_over_splash.png"

echo "== Release build, engine tests again on the portable code paths (QUVSUM_FORCE_PORTABLE=1)"
QUVSUM_FORCE_PORTABLE=1 run_tests release -L 'engine|job'

echo "== Debian packages: made, checked by lintian, installed, used, removed (tests/packages_test.sh)"
if [ "$(id -u)" -eq 0 ]; then
  tests/packages_test.sh build/package
else
  echo "Skipped: the test installs and removes packages, which needs root"
fi

echo "== Address and undefined-behaviour sanitizers"
configure_and_build asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVCHECKSUM_SANITIZE=address -DQUVCHECKSUM_BUILD_TESTS=ON \
                         -DQUVCHECKSUM_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests asan -LE about
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  with_display run_tests asan -L about


# The engine's differential fuzz targets under libFuzzer, when clang and its fuzzer run time
# are at hand (Debian's clang and libclang-rt-14-dev): short runs that start from the saved
# corpora, the code paths' (checksum_fuzzer, fuzz/corpus), the hashing lanes'
# (lanes_fuzzer, fuzz/corpus_lanes) and the batch run's (batch_fuzzer, fuzz/corpus_batch).
# The corpora themselves are replayed in every build above (tests fuzz_corpus_replay,
# fuzz_lanes_corpus_replay, fuzz_batch_corpus_replay).
if command -v clang++ >/dev/null &&
   echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
  echo "== Fuzzer (clang, libFuzzer, address and undefined-behaviour sanitizers)"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQUVCHECKSUM_BUILD_FUZZERS=ON -DQUVCHECKSUM_BUILD_TESTS=OFF \
      -DQUVCHECKSUM_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build build/fuzz --target checksum_fuzzer lanes_fuzzer batch_fuzzer
  # target, seconds, longest input, corpus; a crash's input is kept as build/fuzz/TARGET-crash-*.
  for run in "checksum_fuzzer 30 9000 fuzz/corpus" "lanes_fuzzer 20 4096 fuzz/corpus_lanes" \
             "batch_fuzzer 20 512 fuzz/corpus_batch"; do
    read -r target seconds max_len corpus <<<"$run"
    new_inputs=$(mktemp -d)
    "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="build/fuzz/$target-" "$new_inputs" "$corpus"
    rm -rf "$new_inputs"
  done
else
  echo "== Fuzzer skipped: no clang with libFuzzer (Debian packages clang, libclang-rt-14-dev)"
fi

echo "== Thread sanitizer (the job, the control and the stress tests)"
configure_and_build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVCHECKSUM_SANITIZE=thread -DQUVCHECKSUM_BUILD_TESTS=ON \
                         -DQUVCHECKSUM_BUILD_BENCHMARKS=OFF
TSAN_OPTIONS=halt_on_error=1 run_tests tsan -L 'job|control|robustness'

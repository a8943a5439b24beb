#!/usr/bin/env bash
# fuzz/run_long.sh [SECONDS]: builds every fuzz target with clang and libFuzzer (address and
# undefined-behaviour sanitizers) and runs each for SECONDS (600 unless given), starting from
# the saved corpora. Prints, per target, the executions, the coverage reached and whether it
# crashed; crash inputs are kept under build/fuzz/ for a regression test.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUVCHECKSUM_BUILD_FUZZERS=ON -DQUVCHECKSUM_BUILD_TESTS=OFF \
    -DQUVCHECKSUM_BUILD_BENCHMARKS=OFF >/dev/null || exit 1
targets=(checksum_fuzzer interface1_fuzzer bridge_fuzzer invoke_fuzzer sum_file_fuzzer lanes_fuzzer)
cmake --build build/fuzz --target "${targets[@]}" >/dev/null || exit 1

printf '%-18s %12s %8s %8s  %s\n' target executions coverage features result
for target in "${targets[@]}"; do
  corpus=fuzz/corpus
  [ "$target" = checksum_fuzzer ] || corpus=fuzz/corpus_${target%_fuzzer}
  mkdir -p "$corpus"
  work=$(mktemp -d)
  build/fuzz/fuzz/$target -max_total_time="$seconds" -print_final_stats=1 -timeout=30 \
      -artifact_prefix="build/fuzz/$target-" "$work" "$corpus" >"build/fuzz/$target.log" 2>&1
  status=$?
  executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/$target.log" | grep -o '[0-9]*$')
  coverage=$(grep -o 'cov: [0-9]*' "build/fuzz/$target.log" | tail -1 | grep -o '[0-9]*')
  features=$(grep -o 'ft: [0-9]*' "build/fuzz/$target.log" | tail -1 | grep -o '[0-9]*')
  result=$([ $status -eq 0 ] && echo "no crash" || echo "CRASH (see build/fuzz/$target.log)")
  printf '%-18s %12s %8s %8s  %s\n' "$target" "${executions:-?}" "${coverage:-?}" "${features:-?}" "$result"
  rm -rf "$work"
done

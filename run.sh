#!/usr/bin/env bash
# ./run.sh [FILE]...  — installs what is missing, builds (Release) and prints the seven
# checksums of each FILE through the engine (with no FILE: of a sample file and of "abc").
set -euo pipefail
cd "$(dirname "$0")"
source cmake/ensure_packages.sh
ensure_packages "${QUV_BUILD_PACKAGES[@]}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQUVCHECKSUM_BUILD_TESTS=OFF -DQUVCHECKSUM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/release --target quvsum-probe >/dev/null
exec build/release/apps/quvsum-probe "$@"

#!/usr/bin/env bash
# ./run.sh [ARGS]...  — installs what is missing, builds (Release) and runs
# `quvchecksum ARGS`, the command that prints and checks checksums with the QUVChecksum
# control (see `./run.sh --help`). With no ARGS it writes a sample file of 512 MiB and shows
# its seven checksums, with a progress bar when run on a terminal.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
source "$root/cmake/ensure_packages.sh"
ensure_packages "${QUV_BUILD_PACKAGES[@]}"

# The Release tree that ./test.sh uses too; a tree that test.sh configured keeps its tests.
build=$root/build/release
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" >/dev/null
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQUVCHECKSUM_BUILD_TESTS=OFF -DQUVCHECKSUM_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" --target quvchecksum-cli >/dev/null
quvchecksum=$build/apps/quvchecksum/quvchecksum

# Names in ARGS are taken from the folder run.sh was started in.
if [ $# -gt 0 ]; then
  exec "$quvchecksum" "$@"
fi

# The sample: a little text at the start and at the end, and holes (zeros that take no disk
# space) in between, so that writing it is instant and reading it takes long enough to watch.
folder=$(mktemp -d "${TMPDIR:-/tmp}/quvchecksum-sample.XXXXXX")
trap 'rm -rf "$folder"' EXIT
# yes is cut off by head: with SIGPIPE ignored (a caller's trap, some CI shells) it would
# complain of a broken pipe, which says nothing here.
head -c 1048576 < <(yes "QUV Checksum sample file" 2>/dev/null) > "$folder/sample.bin"
truncate -s 512M "$folder/sample.bin"
printf 'the end of the sample\n' >> "$folder/sample.bin"
echo "The seven checksums of a sample file of 512 MiB ($folder/sample.bin):"
(cd "$folder" && "$quvchecksum" --all sample.bin)
echo
echo "More: ./run.sh --help, ./run.sh -c SHA256SUMS, ./run.sh -a md5 FILE..."

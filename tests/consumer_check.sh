#!/usr/bin/env bash
# consumer_check.sh SOURCE_DIR [PREFIX]
# Builds the host program of tests/consumer/ against the installed component, as the README
# shows it (the same files, its pkg-config command), with CMake and with pkg-config and
# nothing else, and runs both: they must load the library from PREFIX (default: the system,
# /usr) and print the right SHA-256 of a text and of a file.
set -euo pipefail
source=$1 prefix=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "consumer_check: $*" >&2; exit 1; }

# The README's section on hosts: its CMake and C++ blocks are tests/consumer/ as it is.
readme_section() {
  awk '/^## / { in_section = ($0 == "## Using the control from a program") } in_section' \
      "$source/../README.md"
}
readme_block() {
  readme_section | awk -v fence="\`\`\`$1" '
    !grab && $0 == fence { grab = 1; next }
    grab && $0 == "```" { exit }
    grab { print }'
}
diff -u <(readme_block cmake) "$source/consumer/CMakeLists.txt" ||
  fail "the README's CMakeLists.txt is not tests/consumer/CMakeLists.txt"
diff -u <(readme_block cpp) "$source/consumer/main.cpp" ||
  fail "the README's main.cpp is not tests/consumer/main.cpp"
pkg_config_command=$(readme_section | sed -n 's/^    \(c++ .*pkg-config .*\)$/\1/p')
[ -n "$pkg_config_command" ] || fail "the README shows no pkg-config command"

# Only the installed files: no search paths from the caller's environment.
unset CMAKE_PREFIX_PATH PKG_CONFIG_PATH CPATH CPLUS_INCLUDE_PATH LIBRARY_PATH LD_LIBRARY_PATH
cmake_args=()
if [ -n "$prefix" ]; then
  cmake_args=(-DCMAKE_PREFIX_PATH="$prefix")
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$(echo "$prefix"/lib/*-linux-gnu/pkgconfig | tr ' ' ':')"
  export PKG_CONFIG_PATH
fi
cmake -S "$source/consumer" -B "$work/cmake" -G Ninja "${cmake_args[@]}" \
      -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/cmake" >/dev/null
mkdir "$work/pkg-config"
cp "$source/consumer/main.cpp" "$work/pkg-config/"
(cd "$work/pkg-config" && eval "$pkg_config_command")
# The README's command sets no run-time search path: a private prefix is named here.
if [ -n "$prefix" ]; then
  LD_LIBRARY_PATH=$(pkg-config --variable=libdir quvchecksum)
  export LD_LIBRARY_PATH
fi

expected_library=$(realpath "${prefix:-/usr}")
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
unset DISPLAY WAYLAND_DISPLAY
head -c 3000000 /dev/urandom > "$work/data"
file_sum=$(sha256sum < "$work/data" | cut -d' ' -f1)
abc_sum=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
for host in "$work/cmake/my_host" "$work/pkg-config/my_host"; do
  library=$(ldd "$host" | awk '$1 == "libquvchecksum.so.2" { print $3 }')
  case $(realpath -q "$library") in
    "$expected_library"/*) ;;
    *) fail "$host loads libquvchecksum.so.2 from '$library', not from $expected_library" ;;
  esac
  "$host" "$work/data" > "$work/output" || fail "$host failed: $(cat "$work/output")"
  grep -qxF "abc: $abc_sum" "$work/output" || fail "$host: wrong text sum: $(cat "$work/output")"
  grep -qxF "$work/data: $file_sum" "$work/output" ||
    fail "$host: wrong file sum: $(cat "$work/output")"
  grep -qxF "100 %" "$work/output" || fail "$host: no Progress 100: $(cat "$work/output")"
  # A file it cannot read: the events end the job at once, and the host ends without its loop.
  status=0
  timeout 60 "$host" "$work/missing" > /dev/null 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$host: a missing file ended with $status, not 1 (124: it hung)"
done
echo "the host of tests/consumer builds with CMake and pkg-config against ${prefix:-/usr}, and works"

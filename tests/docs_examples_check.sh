#!/usr/bin/env bash
# docs_examples_check.sh DOC_DIR [PREFIX]
# The host developer's documentation as installed in DOC_DIR (share/doc/libquvchecksum-dev):
# the guide and the example hosts are there; the C host builds with its CMakeLists.txt and
# with the guide's pkg-config command (warnings as errors, C99), the C++ host with its
# CMakeLists.txt; the C host, the Python and GJS hosts of the GObject class and the guide's
# Python and JavaScript lines give the right checksums and the control's errors, against the
# library installed in PREFIX (default: the system, /usr, where no search path is set).
set -euo pipefail
doc=$1 prefix=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "docs_examples_check: $*" >&2; exit 1; }

for file in hosts.md internals.md examples/c_host/main.c examples/c_host/CMakeLists.txt \
            examples/cpp_host/main.cpp examples/cpp_host/CMakeLists.txt \
            examples/python_host/host.py examples/python_host/form.py \
            examples/python_host/checksum-form.ui examples/gjs_host/host.js; do
  [ -f "$doc/$file" ] || fail "$doc/$file is not installed"
done

# Only the installed files: no search paths from the caller's environment.
unset CMAKE_PREFIX_PATH PKG_CONFIG_PATH CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH LIBRARY_PATH \
      LD_LIBRARY_PATH GI_TYPELIB_PATH
cmake_args=()
if [ -n "$prefix" ]; then
  cmake_args=(-DCMAKE_PREFIX_PATH="$prefix")
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$(echo "$prefix"/lib/*-linux-gnu/pkgconfig | tr ' ' ':')"
  export PKG_CONFIG_PATH
fi
for example in "c_host|-DCMAKE_C_FLAGS=-std=c99 -pedantic -Wall -Wextra -Werror" \
               "cpp_host|-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"; do
  IFS='|' read -r name flags <<< "$example"
  cp -r "$doc/examples/$name" "$work/$name"
  cmake -S "$work/$name" -B "$work/$name/build" -G Ninja "${cmake_args[@]}" "$flags" >/dev/null ||
    fail "cmake cannot configure the installed $name"
  cmake --build "$work/$name/build" >/dev/null || fail "the installed $name does not build"
done
# The guide's pkg-config command for a C host, as it stands there.
c_command=$(sed -n 's/^    \(cc main\.c .*pkg-config .*\)$/\1/p' "$doc/hosts.md")
[ -n "$c_command" ] || fail "the guide shows no pkg-config command for a C host"
mkdir "$work/pkg-config"
cp "$doc/examples/c_host/main.c" "$work/pkg-config/"
(cd "$work/pkg-config" && eval "cc -std=c99 -pedantic -Wall -Wextra -Werror ${c_command#cc }") ||
  fail "the guide's command does not build c_host"
if [ -n "$prefix" ]; then
  LD_LIBRARY_PATH=$(pkg-config --variable=libdir quvchecksum)
  GI_TYPELIB_PATH=$LD_LIBRARY_PATH/girepository-1.0
  export LD_LIBRARY_PATH GI_TYPELIB_PATH
fi
# PyGObject is Debian's, for its python3. A prefix of a build without introspection data has
# no typelib: its GObject hosts are skipped (on the system they must run).
gi_python=${QUV_GI_PYTHON:-/usr/bin/python3}
gobject=yes
if [ -n "$prefix" ] && [ ! -f "$GI_TYPELIB_PATH/QUV-2.7.typelib" ]; then
  gobject=
  echo "No QUV-2.7.typelib in $prefix: the hosts of the GObject class are skipped"
fi

mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
unset DISPLAY WAYLAND_DISPLAY
head -c 3000000 /dev/urandom > "$work/data"
sum=$(sha256sum < "$work/data" | cut -d' ' -f1)
abc=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
# Each host: its command, the name in its error lines, and whether it also computes the file
# on a worker thread (the GObject class's async call: to its end, and cancelled).
for host in "$work/c_host/build/c_host|c_host|" "$work/pkg-config/c_host|c_host|" \
            "$gi_python $doc/examples/python_host/host.py|python_host|async" \
            "gjs $doc/examples/gjs_host/host.js|gjs_host|async"; do
  IFS='|' read -r command name async <<< "$host"
  [ -n "$gobject" ] || [ -z "$async" ] || continue
  lines=("abc: $abc" "$work/data: $sum" "0 %" "100 %" "$work/data (job): $sum")
  [ -z "$async" ] ||
    lines+=("$work/data (async): $sum" "$work/data (async, cancelled): cancelled")
  # shellcheck disable=SC2086  # the command may be an interpreter and its script
  $command "$work/data" > "$work/output" 2>&1 || fail "$command failed: $(cat "$work/output")"
  for line in "${lines[@]}"; do
    grep -qxF "$line" "$work/output" || fail "$command: no line '$line' in: $(cat "$work/output")"
  done
  # The errors: the C host's as the calls' results with quvchecksum_last_error's description,
  # the others' as the error-code signal gives them.
  for case in "$work/missing|5|The input file or path is invalid" \
              "|3|The input file is empty "; do
    IFS='|' read -r path number description <<< "$case"
    status=0
    # shellcheck disable=SC2086
    timeout 60 $command "$path" > "$work/output" 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "$command '$path' ended with $status, not 1: $(cat "$work/output")"
    grep -qxF "$name: $path: error $number: $description" "$work/output" ||
      fail "$command '$path': not error $number: $(cat "$work/output")"
  done
done

# The guide's Python lines through the C interface, as they stand there (the first Python
# block), then its lines of the GObject class.
awk '!grab && $0 == "```python" { grab = 1; next } grab && $0 == "```" { exit } grab' \
    "$doc/hosts.md" > "$work/host.py"
grep -q '^import ctypes' "$work/host.py" || fail "the guide's first Python host is not the ctypes one"
python3 "$work/host.py" > "$work/output" 2>&1 || fail "the guide's Python host: $(cat "$work/output")"
diff -u <(printf 'abc: %s\nerror 5 The input file or path is invalid\n' "$abc") "$work/output" ||
  fail "the guide's Python host prints other lines"
[ -z "$gobject" ] ||
  QUV_GI_PYTHON=$gi_python "$(dirname "$0")/guide_gobject_hosts_check.sh" "$doc/hosts.md"
echo "the guide and the example hosts in $doc build and work against ${prefix:-/usr}"

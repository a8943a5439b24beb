#!/usr/bin/env bash
# Installs the build into a private prefix, builds a small host against the installed
# package with CMake and with pkg-config, and runs it.
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib/x86_64-linux-gnu/pkgconfig"
c++ -std=c++20 "$source/consumer/main.cpp" -o "$work/consumer-pc" \
    $(pkg-config --cflags --libs quvchecksum glib-2.0) -Wl,-rpath,"$(pkg-config --variable=libdir quvchecksum)"
test -f "$work/prefix/share/quvchecksum/QUVChecksum.idl"

mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
head -c 5000000 /dev/urandom > "$work/data"
unset DISPLAY WAYLAND_DISPLAY
"$work/consumer/consumer" "$work/data"
"$work/consumer-pc" "$work/data" > /dev/null
echo "the installed package works"

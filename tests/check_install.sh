#!/usr/bin/env bash
# Installs the build into a private prefix, then builds and runs the host of tests/consumer/
# against it, with CMake and with pkg-config (consumer_check.sh), and the installed guide's
# example hosts (docs_examples_check.sh).
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/share/quvchecksum/QUVChecksum.idl"
test -f "$work/prefix/share/man/man1/quvchecksum.1.gz"
"$source/consumer_check.sh" "$source" "$work/prefix"
"$source/docs_examples_check.sh" "$work/prefix/share/doc/libquvchecksum-dev" "$work/prefix"

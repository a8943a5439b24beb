#!/usr/bin/env bash
# A setuid-root host run by nobody, with every variable that names a folder, a module or a
# setting pointing at nobody's own things: the host takes none of them. Its engine lies in
# root's own cache folder (home from the password database), nobody's planted engine copy
# and About module never run, and nothing of root's appears in nobody's folder.
# Needs root (to make a setuid program and become nobody); skipped (77) otherwise.
set -euo pipefail
host=$1 foreign=$2
[ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null && id nobody >/dev/null 2>&1 || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
install -o root -g root -m 4755 "$host" "$work/host"
install -o root -g root -m 0755 "$foreign" "$work/foreign.so"
theirs=$work/theirs
mkdir -m 0700 "$theirs" && chown nobody "$theirs"
runuser -u nobody -- sh -c "mkdir -m 0700 '$theirs/QUVSoftware' &&
  cp '$work/foreign.so' '$theirs/QUVSoftware/quvsumr260.quv'"

output=$(runuser -u nobody -- env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$theirs" \
  XDG_CACHE_HOME="$theirs" HOME="$theirs" TMPDIR="$theirs" DISPLAY=:97 QUVSUM_DEBUG=1 \
  QUVCHECKSUM_ABOUT_MODULE="$work/foreign.so" "$work/host")
echo "$output"
root_home=$(getent passwd 0 | cut -d: -f6)
expected="euid=0
folder=$root_home/.cache/QUVSoftware/
crc=352441c2
foreign=0"
if [ "$output" != "$expected" ]; then
  echo "expected:"; echo "$expected"; exit 1
fi
strays=$(find "$theirs" -user root)
if [ -n "$strays" ]; then
  echo "created in nobody's folder:"; echo "$strays"; exit 1
fi
echo "setuid host: engine from $root_home/.cache/QUVSoftware/, nothing taken from the environment"

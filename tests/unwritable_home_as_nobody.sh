#!/usr/bin/env bash
# A user whose home cannot be written and who has no runtime folder (nobody, as runuser
# makes them) still gets checksums: the control keeps its engine in a folder of the user's
# own in the temporary folder, created 0700. A folder of that name that belongs to someone
# else is never used.
# Needs root (to become nobody); skipped (77) otherwise.
set -euo pipefail
quvchecksum=$(realpath "$1")
[ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null && id nobody >/dev/null 2>&1 || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
mkdir -m 1777 "$work/tmp"
printf 'hello\n' > "$work/a.txt" && chmod 0644 "$work/a.txt"
uid=$(id -u nobody)
as_nobody() {
  runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME=/nonexistent TMPDIR="$work/tmp" "$@"
}

expected=$(cd "$work" && sha256sum a.txt)
actual=$(cd "$work" && as_nobody "$quvchecksum" a.txt)
[ "$actual" = "$expected" ] || { echo "got '$actual', expected '$expected'"; exit 1; }
folder=$work/tmp/quvchecksum-$uid
[ "$(stat -c '%U %a' "$folder")" = "nobody 700" ] || { stat "$folder"; exit 1; }
[ -f "$folder/QUVSoftware/quvsumr260.quv" ] || { echo "no engine copy in $folder"; exit 1; }

# Someone else's folder of that name: refused (error 70), never used.
rm -rf "$folder" && mkdir -m 0777 "$folder"
status=0
output=$(cd "$work" && as_nobody "$quvchecksum" a.txt 2>&1) || status=$?
[ "$status" -ne 0 ] || { echo "a folder of root's was used: $output"; exit 1; }
[ -z "$(find "$folder" -mindepth 1)" ] || { echo "written into root's folder"; exit 1; }
echo "nobody: $actual"

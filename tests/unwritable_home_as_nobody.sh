#!/usr/bin/env bash
# A user whose home cannot be written and who has no runtime folder (nobody, as runuser
# makes them) still gets checksums: the control keeps its engine in a folder of the user's
# own in the temporary folder, created 0700 whatever the umask. A folder, link, file or FIFO
# of that name that someone else made first is never used and blocks nothing: the user gets
# a folder of an unguessable name beside it. When nothing can be had, the message names the
# folder tried and says why.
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
fail() { echo "$@"; exit 1; }

expected=$(cd "$work" && sha256sum a.txt)
actual=$(cd "$work" && as_nobody "$quvchecksum" a.txt)
[ "$actual" = "$expected" ] || fail "got '$actual', expected '$expected'"
folder=$work/tmp/quvchecksum-$uid
[ "$(stat -c '%U %a' "$folder")" = "nobody 700" ] || { stat "$folder"; exit 1; }
[ -f "$folder/QUVSoftware/quvsumr260.quv" ] || fail "no engine copy in $folder"

# Under a umask of 0277, run after run: every folder and the copy keep their modes.
rm -rf "$folder"
for run in 1 2; do
  actual=$(cd "$work" && as_nobody sh -c 'umask 0277; exec "$@"' sh "$quvchecksum" a.txt) ||
    fail "run $run under umask 0277 failed"
  [ "$actual" = "$expected" ] || fail "run $run under umask 0277: got '$actual'"
done
modes=$(stat -c '%a' "$folder" "$folder/QUVSoftware" "$folder/QUVSoftware/quvsumr260.quv" | xargs)
[ "$modes" = "700 700 700" ] || fail "modes under umask 0277: $modes"

# Someone else's folder, link, file or FIFO of that name: left alone, and a folder of
# nobody's own beside it serves, found again by the next run.
mkdir -m 0700 "$work/decoy"
for kind in folder link file fifo; do
  rm -rf "$folder" "$work/tmp/quvchecksum-$uid-"*
  case $kind in
    folder) mkdir -m 0777 "$folder" ;;
    link) ln -s "$work/decoy" "$folder" ;;
    file) : > "$folder" && chmod 0666 "$folder" ;;
    fifo) mkfifo -m 0666 "$folder" ;;
  esac
  for run in 1 2; do
    actual=$(cd "$work" && as_nobody timeout 20 "$quvchecksum" a.txt) ||
      fail "$kind of root's: run $run failed"
    [ "$actual" = "$expected" ] || fail "$kind of root's: got '$actual'"
  done
  own=$(find "$work/tmp" -maxdepth 1 -name "quvchecksum-$uid-??????" -user nobody -perm 0700)
  [ "$(echo "$own" | wc -w)" -eq 1 ] || fail "$kind of root's: private folders: '$own'"
  [ -f "$own/QUVSoftware/quvsumr260.quv" ] || fail "$kind of root's: no copy in $own"
  [ "$(stat -c %U "$folder")" = root ] || fail "$kind of root's was taken over"
  [ -z "$(find "$work/decoy" -mindepth 1)" ] || fail "written through root's link"
  if [ -d "$folder" ] && [ ! -L "$folder" ]; then
    [ -z "$(find "$folder" -mindepth 1)" ] || fail "written into root's folder"
  fi
done

# No folder can be made in the temporary folder: the message names the one tried, and why.
mkdir -m 0755 "$work/closed"
status=0
output=$(cd "$work" && runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME=/nonexistent \
  TMPDIR="$work/closed" "$quvchecksum" a.txt 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "no folder could be had, yet: $output"
case $output in
  *"$work/closed/quvchecksum-$uid/QUVSoftware/"*"Permission denied"*) ;;
  *) fail "the message does not name the folder tried and why: $output" ;;
esac
echo "nobody: $actual"

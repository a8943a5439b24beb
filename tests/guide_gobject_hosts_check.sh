#!/usr/bin/env bash
# guide_gobject_hosts_check.sh HOSTS_MD — the guide's Python and JavaScript lines of the
# GObject class, as they stand in HOSTS_MD (the first ```python block that requires QUV and
# the first ```js block), run with Debian's python3 (QUV_GI_PYTHON) and gjs, each printing
# what the guide says: a text's SHA-256, error-code 5 and the empty text of a missing file,
# then the checksum of a file as a job and on a worker thread. The typelib and the library are
# found as the environment says: on a system with the packages, with no search path at all.
set -euo pipefail
guide=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "guide_gobject_hosts_check: $*" >&2; exit 1; }

# The first block of LANGUAGE that holds MARKER.
code_block() {
  awk -v language="$1" -v marker="$2" '
    $0 == "```" language { grab = 1; block = ""; next }
    grab && $0 == "```" { grab = 0; if (index(block, marker)) { printf "%s", block; exit } next }
    grab { block = block $0 "\n" }' "$guide"
}
abc=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
for host in "python|gi.require_version(\"QUV\"|${QUV_GI_PYTHON:-/usr/bin/python3}|''" \
            "js|imports.gi.versions.QUV|gjs|\"\""; do
  IFS='|' read -r language marker interpreter empty <<< "$host"
  code_block "$language" "$marker" > "$work/host.$language"
  [ -s "$work/host.$language" ] || fail "$guide shows no $language host holding '$marker'"
  (cd "$work" && "$interpreter" "host.$language") > "$work/output" 2>&1 ||
    fail "the guide's $language host: $(cat "$work/output")"
  diff -u <(printf 'abc: %s\nerror 5 The input file or path is invalid\n%s\njob: %s\nasync: %s\n' \
                   "$abc" "$empty" "$abc" "$abc") "$work/output" ||
    fail "the guide's $language host prints other lines"
done
echo "the guide's Python and JavaScript hosts of the GObject class work"

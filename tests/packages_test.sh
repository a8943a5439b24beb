#!/usr/bin/env bash
# tests/packages_test.sh [BUILD_DIR] — the Debian packages, end to end. As root: makes them
# with ./package.sh (in BUILD_DIR, default build/package), runs lintian (no errors), checks
# their fields and contents against the tables below, resolves each one's dependencies as on
# a machine with nothing installed (apt-get -s over an empty dpkg status) and counts what the
# command and the library pull in (no GTK: the About screens are a package of their own),
# installs the command and the library and asks for the About screens (a line that names
# their package), installs the library with the typelib and runs the guide's Python and GJS
# lines of the GObject class with no search path set, installs the rest, builds and runs the host of tests/consumer/ and the
# example hosts of the installed guide against the installed files with CMake and
# pkg-config, runs the installed command and reads its manual, then removes them and checks
# that nothing is left. The machine ends as it was, also when a step fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/package}")
packages=(libquvchecksum2 gir1.2-quv-2.7 quvchecksum-about libquvchecksum-dev quvchecksum
          quvchecksum-demo)
# What `apt-get install --no-install-recommends` of the command and the library may pull in
# on a machine with nothing installed, themselves and the C library included.
max_command_packages=15
fail() { echo "packages_test: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root: it installs and removes the packages"
export DEBIAN_FRONTEND=noninteractive LC_ALL=C

status_of() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | tr -d ' ' || true; }
installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }

# Never touch what this test did not install.
for package in "${packages[@]}"; do
  status=$(status_of "$package")
  case $status in ''|un|pn) ;; *) fail "$package is on this machine already ($status): remove it first" ;; esac
done

echo "== Making the packages (./package.sh $build)"
"$root/package.sh" "$build" >/dev/null
version=$(sed -n 's/^project(QUVChecksum VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
architecture=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
declare -A deb
for package in "${packages[@]}"; do
  deb[$package]=$build/packages/${package}_${version}_${architecture}.deb
  [ -f "${deb[$package]}" ] || fail "no ${deb[$package]}"
done
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq ${#packages[@]} ] || fail "other packages than ${packages[*]}: ${debs[*]}"

# The files of each package (absolute paths, directories with their trailing slash removed).
paths_of() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed -e 's|^\.||' -e 's|/$||' | grep .; }
# What is there before: folders only (a file of the packages already here is refused), which
# may stay after the removal; everything else must go with the packages.
declare -A there_before
for package in "${packages[@]}"; do
  mapfile -t paths < <(paths_of "${deb[$package]}")
  for path in "${paths[@]}"; do
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      there_before[$path]=1
    elif [ -e "$path" ] || [ -L "$path" ]; then
      fail "$path is on this machine already, not from $package: remove it first"
    fi
  done
done

echo "== lintian"
# Errors fail; warnings and the overrides the packages carry (with their reasons) are shown.
status=0
lintian_output=$(lintian --fail-on error --show-overrides "${deb[@]}" 2>&1) || status=$?
grep -v '^running with root privileges' <<< "$lintian_output" || true
[ "$status" -eq 0 ] || fail "lintian reports errors"

echo "== Fields and contents"
lib=/usr/lib/$multiarch
# package | Depends must name (";") | files it must hold | files it must not hold (globs)
table=(
  "libquvchecksum2|libc6;libglib2.0-0;libisal2;zlib1g|\
$lib/libquvchecksum.so.2 $lib/libquvchecksum.so.$version \
$lib/libquvchecksum-gobject.so.2 $lib/libquvchecksum-gobject.so.$version|\
$lib/libquvchecksum.so $lib/libquvchecksum-gobject.so $lib/quvchecksum-about.so /usr/include/* \
/usr/bin/* */pkgconfig/* */cmake/* */quvsum.so /usr/share/doc/libquvchecksum-dev/* \
*/girepository-1.0/* */gir-1.0/*"
  "gir1.2-quv-2.7|libquvchecksum2 (= $version);gir1.2-glib-2.0|\
$lib/girepository-1.0/QUV-2.7.typelib|\
$lib/lib* /usr/include/* /usr/bin/* /usr/share/gir-1.0/* /usr/share/doc/libquvchecksum-dev/*"
  "quvchecksum-about|libquvchecksum2 (= $version);libgtk-3-0;libglib2.0-0|\
$lib/quvchecksum-about.so /usr/share/lintian/overrides/quvchecksum-about|\
$lib/libquvchecksum.so* /usr/include/* /usr/bin/* /usr/share/doc/libquvchecksum-dev/*"
  "libquvchecksum-dev|libquvchecksum2 (= $version);gir1.2-quv-2.7 (= $version);libglib2.0-dev;pkg-config|\
$lib/libquvchecksum.so /usr/include/quvchecksum/QUVChecksum.h /usr/include/quvchecksum/quvchecksum.h \
$lib/libquvchecksum-gobject.so /usr/include/quvchecksum/quv-checksum.h \
$lib/pkgconfig/quvchecksum-gobject.pc /usr/share/gir-1.0/QUV-2.7.gir \
$lib/pkgconfig/quvchecksum.pc $lib/cmake/QUVChecksum/QUVChecksumConfig.cmake \
$lib/cmake/QUVChecksum/QUVChecksumConfigVersion.cmake $lib/cmake/QUVChecksum/QUVChecksumTargets.cmake \
/usr/share/quvchecksum/QUVChecksum.idl /usr/share/doc/libquvchecksum-dev/hosts.md \
/usr/share/doc/libquvchecksum-dev/internals.md \
/usr/share/doc/libquvchecksum-dev/examples/c_host/main.c \
/usr/share/doc/libquvchecksum-dev/examples/c_host/CMakeLists.txt \
/usr/share/doc/libquvchecksum-dev/examples/cpp_host/main.cpp \
/usr/share/doc/libquvchecksum-dev/examples/cpp_host/CMakeLists.txt \
/usr/share/doc/libquvchecksum-dev/examples/python_host/host.py \
/usr/share/doc/libquvchecksum-dev/examples/python_host/form.py \
/usr/share/doc/libquvchecksum-dev/examples/python_host/checksum-form.ui \
/usr/share/doc/libquvchecksum-dev/examples/gjs_host/host.js|\
$lib/libquvchecksum.so.* $lib/libquvchecksum-gobject.so.* $lib/quvchecksum-about.so /usr/bin/* \
*/girepository-1.0/*"
  "quvchecksum|libquvchecksum2 (= $version)|\
/usr/bin/quvchecksum /usr/share/man/man1/quvchecksum.1.gz|\
/usr/share/man/man1/*.1 /usr/bin/quvchecksum-* /usr/lib/* /usr/include/* \
/usr/share/doc/libquvchecksum-dev/*"
  "quvchecksum-demo|libquvchecksum2 (= $version);quvchecksum-about (= $version);libgtk-3-0|\
/usr/bin/quvchecksum-demo /usr/bin/quvchecksum-about-demo /usr/share/man/man1/quvchecksum-demo.1.gz \
/usr/share/man/man1/quvchecksum-about-demo.1.gz /usr/share/applications/quvchecksum-demo.desktop \
/usr/share/icons/hicolor/32x32/apps/quvchecksum-demo.png /usr/share/glade/catalogs/quvchecksum.xml \
/usr/share/glade/pixmaps/hicolor/16x16/actions/widget-quv-checksum.png \
/usr/share/glade/pixmaps/hicolor/22x22/actions/widget-quv-checksum.png|\
/usr/bin/quvchecksum /usr/bin/quvsum-probe /usr/share/man/man1/*.1 /usr/lib/* /usr/include/* \
/usr/share/doc/libquvchecksum-dev/*"
)
for row in "${table[@]}"; do
  IFS='|' read -r package depends must must_not <<< "$row"
  # Split into words without expanding the globs against this machine's files.
  read -r -a must <<< "$must"
  read -r -a must_not <<< "$must_not"
  file=${deb[$package]}
  [ "$(dpkg-deb -f "$file" Package)" = "$package" ] || fail "$file is not $package"
  [ "$(dpkg-deb -f "$file" Version)" = "$version" ] || fail "$package: version is not $version"
  [ "$(dpkg-deb -f "$file" Architecture)" = "$architecture" ] || fail "$package: architecture"
  [ -n "$(dpkg-deb -f "$file" Maintainer)" ] || fail "$package: no Maintainer"
  description=$(dpkg-deb -f "$file" Description)
  [ "$(wc -l <<< "$description")" -ge 3 ] || fail "$package: no long description"
  # Depends: every entry named in the table, as a whole entry ("name" or "name (op version)").
  mapfile -t entries < <(dpkg-deb -f "$file" Depends | sed 's/, /\n/g')
  IFS=';' read -r -a wanted <<< "$depends"
  for want in "${wanted[@]}"; do
    found=no
    for entry in "${entries[@]}"; do
      if [ "$entry" = "$want" ] || [ "${entry%% (*}" = "$want" ]; then found=yes; fi
    done
    [ $found = yes ] || fail "$package: Depends has no '$want': ${entries[*]}"
  done
  mapfile -t paths < <(paths_of "$file")
  # Looked up in a string, not through a pipe: under pipefail, a `grep -q` that stops at its
  # match leaves the writer of the rest to die of SIGPIPE, and the pipe then fails.
  held=$(printf '%s\n' "${paths[@]}")
  listing=$(dpkg-deb -c "$file")
  for path in "${must[@]}" "/usr/share/doc/$package/copyright" \
              "/usr/share/doc/$package/changelog.gz"; do
    grep -qxF "$path" <<< "$held" || fail "$package does not hold $path"
  done
  for path in "${paths[@]}"; do
    case $path in /usr|/usr/*) ;; *) fail "$package holds $path, outside /usr" ;; esac
    case $path in /usr/local|/usr/local/*) fail "$package holds $path, in /usr/local" ;; esac
    for pattern in "${must_not[@]}"; do
      # shellcheck disable=SC2053  # the pattern is a glob on purpose
      [[ $path != $pattern ]] || fail "$package holds $path, which belongs elsewhere ($pattern)"
    done
  done
  ! grep -v ' root/root ' <<< "$listing" | grep -q . || fail "$package: files not owned by root"
  control_files=$(dpkg-deb --ctrl-tarfile "$file" | tar -t | sed 's|^\./||' | grep . | sort | tr '\n' ' ')
  case $package in
    libquvchecksum2) [ "$control_files" = "control md5sums shlibs triggers " ] ||
                       fail "$package: control files are: $control_files" ;;
    quvchecksum-about) [ "$control_files" = "control md5sums triggers " ] ||
                         fail "$package: control files are: $control_files" ;;
    *) [ "$control_files" = "control md5sums " ] || fail "$package: control files are: $control_files" ;;
  esac
done
# Both libraries of the package, by their SONAMEs.
[ "$(dpkg-deb -I "${deb[libquvchecksum2]}" shlibs | sort)" = \
  "$(printf '%s 2 libquvchecksum2 (>= %s)\n' libquvchecksum "$version" libquvchecksum-gobject "$version")" ] ||
  fail "libquvchecksum2: wrong shlibs: $(dpkg-deb -I "${deb[libquvchecksum2]}" shlibs)"
for package in libquvchecksum2 quvchecksum-about; do
  dpkg-deb -I "${deb[$package]}" triggers | grep -qx 'activate-noawait ldconfig' ||
    fail "$package: no ldconfig trigger"
done
# No graphical library for the library and the command, which only suggest the About package.
for package in libquvchecksum2 quvchecksum; do
  depends=$(dpkg-deb -f "${deb[$package]}" Depends)
  ! grep -qE '(^|, )lib(gtk|gdk|x11|xcb|wayland|cairo|pango)' <<< "$depends" ||
    fail "$package depends on a graphical library: $depends"
  [ "$(dpkg-deb -f "${deb[$package]}" Suggests)" = quvchecksum-about ] ||
    fail "$package does not suggest quvchecksum-about: $(dpkg-deb -f "${deb[$package]}" Suggests)"
  [ -z "$(dpkg-deb -f "${deb[$package]}" Recommends)" ] || fail "$package recommends packages"
done

echo "== Dependencies, as on a machine with nothing installed (apt-get install -s)"
work=$(mktemp -d)
before=$(installed_packages)
cleanup() {
  local status=$? ours=()
  # The four, in whatever state, and what their installation pulled in.
  mapfile -t ours < <({
    for package in "${packages[@]}"; do
      case $(status_of "$package") in ''|un|pn) ;; *) echo "$package" ;; esac
    done
    comm -13 <(echo "$before") <(installed_packages)
  } | sort -u)
  if [ ${#ours[@]} -gt 0 ]; then
    echo "Removing what the test installed: ${ours[*]}"
    apt-get purge -y -qq "${ours[@]}" > /dev/null 2>&1 || status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
: > "$work/empty-status"
if ! apt-cache policy libglib2.0-dev | grep -q 'Candidate: [0-9]'; then apt-get update -qq; fi
for package in "${packages[@]}"; do
  # Each with the packages of this build that it depends on.
  set -- "${deb[libquvchecksum2]}"
  [ "$package" != quvchecksum-demo ] || set -- "$@" "${deb[quvchecksum-about]}"
  [ "$package" != libquvchecksum-dev ] || set -- "$@" "${deb[gir1.2-quv-2.7]}"
  [ "$package" = libquvchecksum2 ] || set -- "$@" "${deb[$package]}"
  apt-get install -s -o Dir::State::status="$work/empty-status" "$@" > "$work/simulation" 2>&1 ||
    { cat "$work/simulation"; fail "the dependencies of $package do not resolve"; }
  grep -q "^Inst $package " "$work/simulation" || fail "apt-get -s does not install $package"
done
# What a user who wants the command gets, counted as apt-get would install it.
apt-get install -s --no-install-recommends -o Dir::State::status="$work/empty-status" \
  "${deb[libquvchecksum2]}" "${deb[quvchecksum]}" > "$work/simulation" 2>&1 ||
  { cat "$work/simulation"; fail "the dependencies of quvchecksum do not resolve"; }
mapfile -t pulled < <(awk '$1 == "Inst" { print $2 }' "$work/simulation" | sort)
echo "quvchecksum and libquvchecksum2 on an empty machine: ${#pulled[@]} packages: ${pulled[*]}"
[ "${#pulled[@]}" -le "$max_command_packages" ] ||
  fail "quvchecksum and libquvchecksum2 pull in ${#pulled[@]} packages, more than $max_command_packages"
! grep -qE '^(lib(gtk|gdk|x11|xcb|wayland|cairo|pango)|quvchecksum-about)' <<< "$(printf '%s\n' "${pulled[@]}")" ||
  fail "quvchecksum and libquvchecksum2 pull in graphical packages: ${pulled[*]}"
# Nor does the typelib: a Python host of the class needs no GTK.
apt-get install -s --no-install-recommends -o Dir::State::status="$work/empty-status" \
  "${deb[libquvchecksum2]}" "${deb[gir1.2-quv-2.7]}" python3-gi > "$work/simulation" 2>&1 ||
  { cat "$work/simulation"; fail "the dependencies of gir1.2-quv-2.7 and python3-gi do not resolve"; }
! awk '$1 == "Inst" { print $2 }' "$work/simulation" |
  grep -qE '^(lib(gtk|gdk|x11|xcb|wayland|cairo|pango)|gir1.2-gtk|quvchecksum-about)' ||
  fail "gir1.2-quv-2.7 pulls in graphical packages: $(awk '$1 == "Inst" { print $2 }' "$work/simulation")"

# A user's run: the command deploys the engine into the user's own runtime folder.
mkdir -m 0700 "$work/runtime"
chown nobody "$work/runtime"
chmod 0755 "$work"
as_user() {
  runuser -u nobody -- env -u DISPLAY -u WAYLAND_DISPLAY -u GI_TYPELIB_PATH -u LD_LIBRARY_PATH \
    XDG_RUNTIME_DIR="$work/runtime" "$@"
}

echo "== The command and the library alone: --about names the package of the About screens"
apt-get install -y -qq --no-install-recommends "${deb[libquvchecksum2]}" "${deb[quvchecksum]}" \
  > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install quvchecksum"; }
[ "$(status_of quvchecksum-about)" != ii ] || fail "quvchecksum-about came with the command"
# Without a display, and with one (which About never opens without its module).
for display in "" :4719; do
  status=0
  as_user ${display:+DISPLAY=$display} quvchecksum --about > "$work/out" 2> "$work/err" || status=$?
  [ "$status" -eq 1 ] && [ ! -s "$work/out" ] &&
    [ "$(cat "$work/err")" = "quvchecksum: The About screens are not installed: install the package quvchecksum-about" ] ||
    fail "quvchecksum --about without quvchecksum-about (DISPLAY=$display): status $status, $(cat "$work/out" "$work/err")"
done

echo "== The GObject class alone: the guide's Python and GJS lines, as a user, no search path"
apt-get install -y -qq --no-install-recommends "${deb[libquvchecksum2]}" "${deb[gir1.2-quv-2.7]}" \
  python3-gi gjs > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install gir1.2-quv-2.7"; }
[ "$(status_of libquvchecksum-dev)" != ii ] || fail "libquvchecksum-dev came with the typelib"
cp "$root/docs/hosts.md" "$root/tests/guide_gobject_hosts_check.sh" "$work/"
chmod 0644 "$work/hosts.md"
as_user "$work/guide_gobject_hosts_check.sh" "$work/hosts.md"

echo "== Installing them all (apt-get install ./*.deb)"
apt-get install -y -qq "${deb[@]}" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
for package in "${packages[@]}"; do
  [ "$(status_of "$package")" = ii ] || fail "$package is not installed"
done
# The cache's listing is read whole: grep -q leaves at its match, and ldconfig, still
# writing a listing longer than a pipe holds, would die of SIGPIPE and fail the pipeline.
ldconfig -p > "$work/ldconfig.txt"
grep -q "libquvchecksum.so.2 (" "$work/ldconfig.txt" ||
  fail "the ldconfig trigger did not put libquvchecksum.so.2 in the cache"
! ldd "$lib/quvchecksum-about.so" | grep -q 'not found' || fail "the About module misses a library"

echo "== The installed command, its manual, a host built against the installed files"
quvchecksum --version | grep -qF "$version" || fail "quvchecksum --version does not say $version"
for page in quvchecksum quvchecksum-demo quvchecksum-about-demo; do
  [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page: $(man -w "$page")"
done
# The demo's menu entry: valid, its program and its icon installed.
entry=/usr/share/applications/quvchecksum-demo.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
[ "$(command -v "$program")" = /usr/bin/quvchecksum-demo ] || fail "$entry: Exec names '$program'"
[ "$(file -b --mime-type "/usr/share/icons/hicolor/32x32/apps/$icon.png")" = image/png ] ||
  fail "$entry: no icon $icon in the hicolor theme"
# The library finds the installed module beside itself: with a display that no X server
# serves, About loads it (and GTK, finding no display, shows nothing).
as_user DISPLAY=:4719 NO_AT_BRIDGE=1 LD_DEBUG=files quvchecksum --about > "$work/out" 2> "$work/err" ||
  { cat "$work/err"; fail "quvchecksum --about with quvchecksum-about installed"; }
# (found as /lib/... or /usr/lib/..., as ld.so.cache names the library)
grep -qE "file=(/usr)?/lib/$multiarch/quvchecksum-about\.so .*dynamically loaded by .*libquvchecksum\.so\.2" "$work/err" ||
  { grep -F quvchecksum "$work/err"; fail "libquvchecksum.so.2 did not load $lib/quvchecksum-about.so"; }
! grep -q 'not installed' "$work/err" || fail "quvchecksum --about: $(grep 'not installed' "$work/err")"
status=0
as_user quvchecksum --about 2> "$work/err" || status=$?
[ "$status" -eq 1 ] && [ "$(cat "$work/err")" = \
  "quvchecksum: --about needs a display (DISPLAY or WAYLAND_DISPLAY)" ] ||
  fail "quvchecksum --about without a display: status $status, $(cat "$work/err")"
head -c 1000000 /dev/urandom > "$work/data"
chmod 0644 "$work/data"
[ "$(as_user quvchecksum --no-progress "$work/data")" = \
  "$(sha256sum "$work/data")" ] || fail "the installed quvchecksum, run by a user, gives a wrong line"
"$root/tests/consumer_check.sh" "$root/tests"
"$root/tests/docs_examples_check.sh" /usr/share/doc/libquvchecksum-dev

echo "== Removing them (apt-get remove)"
apt-get remove -y -qq "${packages[@]}" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove"; }
for package in "${packages[@]}"; do
  status=$(status_of "$package")
  case $status in ''|un|pn) ;; *) fail "$package is still on the machine after its removal ($status)" ;; esac
  mapfile -t paths < <(paths_of "${deb[$package]}")
  for path in "${paths[@]}"; do
    if [ -z "${there_before[$path]:-}" ] && { [ -e "$path" ] || [ -L "$path" ]; }; then
      fail "$path is left after the removal of $package"
    fi
  done
done
ldconfig -p > "$work/ldconfig.txt"
! grep -q libquvchecksum "$work/ldconfig.txt" || fail "libquvchecksum is left in the ldconfig cache"
echo "the ${#packages[@]} packages install, work and leave nothing behind"

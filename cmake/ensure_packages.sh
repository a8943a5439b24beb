# Sourced by run.sh and test.sh: installs the Debian packages that are missing, and only
# those, so a second run is quick. Needs root, or a user with sudo.

ensure_packages() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Missing packages: ${missing[*]} (run as root or install sudo)" >&2; return 1; }
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What the build needs.
QUV_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config zlib1g-dev libisal-dev liburing-dev libglib2.0-dev
                    libglib2.0-dev-bin)
# The GObject class's introspection data (g-ir-scanner, g-ir-compiler) and its Vala bindings
# (vapigen).
QUV_BUILD_PACKAGES+=(gobject-introspection libgirepository1.0-dev valac)
# What ./package.sh needs on top: CPack's DEB generator runs dpkg-shlibdeps and file.
QUV_PACKAGING_PACKAGES=(dpkg-dev file)
# What the tests and benchmarks need on top.
QUV_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev libssl-dev binutils
                   python3 python3-cryptography-vectors)

# The About screens: GTK 3 for their module; for their tests a virtual X server, a small
# window manager that honours the windows' hints, xprop, the X test extension (clicks) and
# the fonts the About dialog asks for.
QUV_BUILD_PACKAGES+=(libgtk-3-dev)
QUV_TEST_PACKAGES+=(xvfb xauth icewm x11-utils libxtst-dev fonts-liberation fonts-dejavu-core)

# The quvchecksum command's tests compare it with rhash (CRC-32), check the sum files of rhash,
# hashdeep (md5deep) and b3sum, and drive it on a terminal
# (tmux, and `script` from the essential bsdutils); the demo window's test runs under xvfb-run
# and checks its menu entry with desktop-file-validate.
QUV_TEST_PACKAGES+=(rhash hashdeep b3sum tmux xvfb xauth desktop-file-utils)

# The GObject class from Python and JavaScript, through its typelib.
QUV_TEST_PACKAGES+=(python3-gi gjs)

# The Debian packages' test (tests/packages_test.sh): it makes them, checks them with lintian,
# installs them and reads the command's manual page with man.
QUV_TEST_PACKAGES+=("${QUV_PACKAGING_PACKAGES[@]}" lintian man-db)

# Glade's palette icons are made from the toolbox bitmap by a Python script.
QUV_BUILD_PACKAGES+=(python3)
# The GObject class in a GtkBuilder form (GTK 3's typelib, for Python), and Glade's catalog of
# it, checked with xmllint.
QUV_TEST_PACKAGES+=(gir1.2-gtk-3.0 libxml2-utils)

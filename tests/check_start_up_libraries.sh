#!/usr/bin/env bash
# check_start_up_libraries.sh LIBRARY COMMAND
# What the control library and the command load at start, with everything those load in
# turn (ldd): GLib, and none of GIO, GObject, GModule or GTK. Each of those costs every run
# of the command its loading, relocations and constructors (GIO's read /proc/filesystems
# and probe SELinux); the resources are plain data in the library, and GTK is the About
# module's, loaded with dlopen on first need.
set -euo pipefail
refused='lib(gio|gobject|gmodule)-2\.0\.so|lib(gtk|gdk)-3\.so|libquvchecksum-about|quvchecksum-about\.so'
status=0
for object in "$@"; do
  loaded=$(ldd "$object") || { echo "ldd $object failed"; exit 1; }
  grep -q 'libglib-2\.0\.so' <<< "$loaded" || { echo "$object does not load GLib:"; echo "$loaded"; status=1; }
  if found=$(grep -E "$refused" <<< "$loaded"); then
    echo "$object loads at start what it does not need:"; echo "$found"; status=1
  fi
done
[ "$status" -eq 0 ] && echo "loaded at start: GLib, no GIO, GObject, GModule or GTK"
exit "$status"

#!/usr/bin/env bash
# The control library links no GTK (headless hosts and GTK 4 or Qt hosts must not get it);
# the About module exports its entry table and nothing else.
set -euo pipefail
library=$1 module=$2
gui=$(objdump -p "$library" | awk '/NEEDED/ {print $2}' | grep -E '^lib(gtk|gdk|X11|xcb|wayland|cairo|pango)' || true)
if [ -n "$gui" ]; then
  echo "$library needs graphical libraries: $gui"; exit 1
fi
exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
if [ "$exports" != "quv_about_module" ]; then
  echo "exported symbols of $module are not exactly quv_about_module:"; echo "$exports"; exit 1
fi
grep -q 'NEEDED *libgtk-3\.so\.0' <<< "$(objdump -p "$module")" || { echo "$module does not use GTK 3"; exit 1; }
echo "library needs no GTK; module exports: $exports"

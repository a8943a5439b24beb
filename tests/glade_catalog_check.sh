#!/usr/bin/env bash
# glade_catalog_check.sh CATALOG LIBRARY ICON_DIR — Glade's catalog of the control against
# what Glade will meet: well-formed XML (xmllint); the library it names is LIBRARY by its
# SONAME (the name that resolves without the development package); its get-type function is
# exported by LIBRARY and registers the class the catalog names; the palette icon Glade derives
# (widget-ICON-PREFIX-GENERIC-NAME) is a PNG of 16 and of 22 pixels in ICON_DIR/SIZExSIZE/.
set -euo pipefail
catalog=$1 library=$2 icons=$3
fail() { echo "glade_catalog_check: $*" >&2; exit 1; }

xmllint --noout "$catalog" || fail "$catalog is not well-formed XML"
attribute() { xmllint --xpath "string($1)" "$catalog"; }
[ "$(attribute 'name(/*)')" = glade-catalog ] || fail "the root is not glade-catalog"
class=$(attribute '/glade-catalog/glade-widget-classes/glade-widget-class[1]/@name')
[ "$class" = QUVChecksum ] || fail "the class is '$class', not QUVChecksum"
[ "$(attribute "count(//glade-widget-group/glade-widget-class-ref[@name='$class'])")" = 1 ] ||
  fail "no palette group holds $class"

soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
named=$(attribute '/glade-catalog/@library')
[ "$named" = "$soname" ] || fail "the catalog opens '$named', the library's SONAME is '$soname'"
get_type=$(attribute "//glade-widget-class[@name='$class']/@get-type-function")
grep -qxF "$get_type" <<< "$(nm -D --defined-only "$library" | awk '{ print $3 }')" ||
  fail "$library exports no $get_type"
# The function registers the type under the name the catalog gives.
registered=$(/usr/bin/python3 - "$library" "$get_type" <<'PYTHON'
import ctypes, sys
library = ctypes.CDLL(sys.argv[1])
get_type = getattr(library, sys.argv[2])
get_type.restype = ctypes.c_size_t
gobject = ctypes.CDLL("libgobject-2.0.so.0")
gobject.g_type_name.argtypes = [ctypes.c_size_t]
gobject.g_type_name.restype = ctypes.c_char_p
print(gobject.g_type_name(get_type()).decode())
PYTHON
)
[ "$registered" = "$class" ] || fail "$get_type registers '$registered', not $class"

icon=widget-$(attribute '/glade-catalog/@icon-prefix')-$(attribute "//glade-widget-class[@name='$class']/@generic-name")
for size in 16 22; do
  file=$icons/${size}x$size/$icon.png
  [ -f "$file" ] || fail "no palette icon $file"
  description=$(file -b "$file")
  [[ $description == "PNG image data, $size x $size, "* ]] || fail "$file: $description"
done
echo "the catalog names $class of $soname, with its icon $icon"

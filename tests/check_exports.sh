#!/usr/bin/env bash
# The engine exports interface1 and nothing else, and needs no library beyond the C/C++
# run time, zlib, ISA-L and threads.
set -euo pipefail
engine=$1
exports=$(nm -D --defined-only "$engine" | awk '{print $3}' | sort)
if [ "$exports" != "interface1" ]; then
  echo "exported symbols of $engine are not exactly interface1:"; echo "$exports"; exit 1
fi
needed=$(objdump -p "$engine" | awk '/NEEDED/ {print $2}')
for library in $needed; do
  case "$library" in
    libz.so.*|libisal.so.*|libstdc++.so.*|libgcc_s.so.*|libc.so.*|libm.so.*|libpthread.so.*|ld-linux*) ;;
    # Sanitizer builds link their run-time libraries.
    libasan.so.*|libubsan.so.*|libtsan.so.*) ;;
    *) echo "$engine needs an unexpected library: $library"; exit 1 ;;
  esac
done
echo "exports: $exports; needs: $(echo $needed)"

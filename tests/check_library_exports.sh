#!/usr/bin/env bash
# The control library exports its public C++ interface (namespace quv) and its C interface
# (quvchecksum_*), and nothing else of its own. Weak copies of the standard library's
# templates and type information (vague linkage) are the C++ run time's, not ours.
set -euo pipefail
library=$1
symbols=$(nm -D --defined-only "$library")
[ -n "$symbols" ] || { echo "$library exports nothing"; exit 1; }
unexpected=$(echo "$symbols" | awk '$2 !~ /^[VWu]$/ || $3 !~ /St|NSt/ {print $3}' | c++filt |
  grep -v -E '^(quv::|quvchecksum_|typeinfo for quv::|typeinfo name for quv::|vtable for quv::|non-virtual thunk to quv::)' || true)
if [ -n "$unexpected" ]; then
  echo "$library exports more than its interface:"; echo "$unexpected"; exit 1
fi
echo "exports: $(echo "$symbols" | wc -l) symbols, all of the public interface"
